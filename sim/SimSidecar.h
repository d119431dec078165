// The sidecar file NAME.kvxdisk.json next to an emulated disk image: a JSON
// object whose fields override a healthy Kalvix's configuration (see
// README.md). Missing fields keep their defaults.
#ifndef KALVIX_SIM_SIMSIDECAR_H
#define KALVIX_SIM_SIMSIDECAR_H

#include <string>

#include "SimConfig.h"

namespace KalvixSim {

// The sidecar path of an image: imagePath + ".json".
std::string SidecarPath(const std::string& imagePath);

// Reads a sidecar into config (starting from config as given). True when the
// file does not exist (config unchanged) or was read; false with a one-line
// reason when it cannot be read or holds a bad value.
bool LoadSidecar(const std::string& sidecarPath, SimConfig& config, std::string* error = nullptr);

// Writes every field of config; false with a reason when the file cannot be written.
bool SaveSidecar(const std::string& sidecarPath, const SimConfig& config, std::string* error = nullptr);

} // namespace KalvixSim

#endif
