// DeviceLocation: how to reach one disk. It holds the device path and names
// the transport that opens it: the operating system's by default; the device
// emulator supplies a location kind of its own.
#ifndef DRAVO_SCSI_DEVICELOCATION_H
#define DRAVO_SCSI_DEVICELOCATION_H

#include <atomic>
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

    // What the disk refused this process for lack of rights, as the SCSI
    // devices bound to it found out: its node could not be opened, or the
    // system refused a command. Kept so that callers can tell "no right" from
    // "no device" after a scan.
    enum class Denial : uint8_t
    {
        None = 0,
        Open = 1,
        Command = 2,
    };
    void NoteDenial(Denial denial) { denial_ = denial; }
    Denial GetDenial() const { return denial_; }

private:
    std::string path_;
    std::atomic<Denial> denial_{Denial::None};
};

// An operating-system disk found by the platform's disk enumeration.
class DiskInterfaceLocation : public DeviceLocation
{
public:
    using DeviceLocation::DeviceLocation;
};

} // namespace DravoScsiLib

#endif
