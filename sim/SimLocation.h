// SimLocation: the location of an emulated disk. Its transport is the
// emulated device itself; the location shares ownership of the device, so a
// drive that still holds the location keeps talking to the same device even
// after a rescan dropped it.
#ifndef KALVIX_SIM_SIMLOCATION_H
#define KALVIX_SIM_SIMLOCATION_H

#include <memory>

#include "SimDevice.h"
#include "scsi/DeviceLocation.h"

namespace KalvixSim {

class SimLocation : public DravoScsiLib::DeviceLocation
{
public:
    explicit SimLocation(std::shared_ptr<SimDevice> device)
        : DravoScsiLib::DeviceLocation(device->ImagePath()), device_(std::move(device))
    {
    }

    DravoScsiLib::ScsiTransport& GetTransport() const override { return *device_; }
    const std::shared_ptr<SimDevice>& Device() const { return device_; }

private:
    std::shared_ptr<SimDevice> device_;
};

} // namespace KalvixSim

#endif
