// WindowsScsiTransport: SCSI pass-through on Windows through DeviceIoControl
// with IOCTL_SCSI_PASS_THROUGH_DIRECT on a disk opened with CreateFileA.
#ifndef DRAVO_SCSI_WINDOWS_WINDOWSSCSITRANSPORT_H
#define DRAVO_SCSI_WINDOWS_WINDOWSSCSITRANSPORT_H

#include "scsi/ScsiTransport.h"
#include "scsi/windows/DeviceControl.h"

namespace DravoScsiLib {

class WindowsScsiTransport : public ScsiTransport
{
public:
    // Requests go through control (DeviceIoControl unless a test stands in).
    explicit WindowsScsiTransport(DeviceControl& control = SystemDeviceControl());

    SystemHandle OpenPath(const std::string& path) override;
    bool ClosePath(SystemHandle handle) override;
    bool Eject(SystemHandle handle) override;
    bool PassThrough(SystemHandle handle, const PassThroughRequest& request,
                     PassThroughReply& reply) override;
    // The adapter's MaximumTransferLength, further bounded by the pages one
    // transfer may span.
    uint32_t MaxTransferLength(SystemHandle handle) override;

private:
    DeviceControl& control_;
};

} // namespace DravoScsiLib

#endif
