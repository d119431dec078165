// The sidecar file NAME.kvxdisk.json next to an emulated disk image: a JSON
// object whose fields override a healthy Kalvix's configuration (see
// README.md). Missing fields keep their defaults.
#ifndef KALVIX_SIM_SIMSIDECAR_H
#define KALVIX_SIM_SIMSIDECAR_H

#include <cstdint>
#include <string>

#include "SimConfig.h"

namespace KalvixSim {

// The most bytes a sidecar may have: its few fields take about 1 KiB.
constexpr uint64_t kMaxSidecarBytes = 1024 * 1024;

// The sidecar path of an image: imagePath + ".json".
std::string SidecarPath(const std::string& imagePath);

// Reads a sidecar into config (starting from config as given). True when
// nothing is at the path (config unchanged) or the file was read; false with
// a one-line reason when it cannot be read, is a link, is not a regular file,
// is larger than kMaxSidecarBytes or holds a bad value.
bool LoadSidecar(const std::string& sidecarPath, SimConfig& config, std::string* error = nullptr);

// Writes every field of config; false with a reason when the file cannot be written.
bool SaveSidecar(const std::string& sidecarPath, const SimConfig& config, std::string* error = nullptr);

} // namespace KalvixSim

#endif
