// WindowsScsiTransport: SCSI pass-through on Windows through DeviceIoControl
// with IOCTL_SCSI_PASS_THROUGH_DIRECT on a disk opened with CreateFileA.
// The adapter's limits (transfer length, pages, alignment) are asked once
// per open handle and kept until the handle is closed.
#ifndef DRAVO_SCSI_WINDOWS_WINDOWSSCSITRANSPORT_H
#define DRAVO_SCSI_WINDOWS_WINDOWSSCSITRANSPORT_H

#include <map>
#include <mutex>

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
    // The data moves through a buffer meeting the adapter's alignment mask:
    // the caller's own when it does, else an aligned copy.
    bool PassThrough(SystemHandle handle, const PassThroughRequest& request,
                     PassThroughReply& reply) override;
    // The adapter's MaximumTransferLength, further bounded by the pages one
    // transfer may span; 0 when the adapter does not say.
    uint32_t MaxTransferLength(SystemHandle handle) override;
    // ERROR_ACCESS_DENIED: the disk may not be opened by this process, or its
    // drivers refuse the pass-through to it (an administrator's right).
    bool LastFailureWasDenied() const override;

private:
    struct AdapterLimits
    {
        uint32_t maxTransferLength = 0; // 0: unknown
        uint32_t alignmentMask = 0;     // address bits a data buffer must have clear
    };

    AdapterLimits LimitsFor(SystemHandle handle);
    AdapterLimits QueryAdapter(SystemHandle handle);

    DeviceControl& control_;
    std::mutex mutex_; // the transport is shared by every thread's devices
    std::map<SystemHandle, AdapterLimits> limits_;
};

} // namespace DravoScsiLib

#endif
