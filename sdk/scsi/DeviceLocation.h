// DeviceLocation: how to reach one disk. It holds the device path and names
// the transport that opens it: the operating system's by default; the device
// emulator supplies a location kind of its own.
#ifndef DRAVO_SCSI_DEVICELOCATION_H
#define DRAVO_SCSI_DEVICELOCATION_H

#include <string>

#include "scsi/ScsiTransport.h"

namespace DravoScsiLib {

class DeviceLocation
{
public:
    explicit DeviceLocation(std::string path) : path_(std::move(path)) {}
    virtual ~DeviceLocation() = default;

    DeviceLocation(const DeviceLocation&) = delete;
    DeviceLocation& operator=(const DeviceLocation&) = delete;

    virtual std::string GetPath() const { return path_; }
    virtual ScsiTransport& GetTransport() const { return PlatformTransport(); }

private:
    std::string path_;
};

// An operating-system disk found by the platform's disk enumeration.
class DiskInterfaceLocation : public DeviceLocation
{
public:
    using DeviceLocation::DeviceLocation;
};

} // namespace DravoScsiLib

#endif
