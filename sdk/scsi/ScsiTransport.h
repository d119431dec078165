// ScsiTransport: the narrow platform interface under the SCSI layer. It opens
// a device path, closes and ejects it, and performs one SCSI pass-through
// request. It reports what happened (completion, status, sense, bytes moved);
// deciding whether a command succeeded is the SCSI layer's job.
#ifndef DRAVO_SCSI_SCSITRANSPORT_H
#define DRAVO_SCSI_SCSITRANSPORT_H

#include <cstdint>
#include <string>

namespace DravoScsiLib {

// A platform handle: a file descriptor on Linux, a HANDLE on Windows.
typedef intptr_t SystemHandle;
const SystemHandle kInvalidHandle = -1;

enum class DataDirection : uint8_t
{
    FromDevice = 0, // data in
    ToDevice = 1,   // data out
    None = 2,
};

const uint32_t kSenseLength = 18;

struct PassThroughRequest
{
    const uint8_t* cdb = nullptr;
    uint32_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    void* data = nullptr;
    uint32_t dataLength = 0;
    uint32_t timeoutSeconds = 0;
};

struct PassThroughReply
{
    uint8_t scsiStatus = 0;   // SCSI status byte (00h GOOD, 02h CHECK CONDITION, ...)
    uint8_t hostStatus = 0;   // transport/adapter error, 0 when none
    uint8_t driverStatus = 0; // driver error, 0 when none
    uint8_t sense[kSenseLength] = {};
    uint8_t senseLength = 0;  // sense bytes the device returned (0: none), at most kSenseLength
    uint32_t transferred = 0; // bytes actually moved
    bool timedOut = false;    // the system gave up waiting for the device
};

class ScsiTransport
{
public:
    virtual ~ScsiTransport() = default;

    // Opens a device path for shared reading and writing; kInvalidHandle on failure.
    virtual SystemHandle OpenPath(const std::string& path) = 0;
    virtual bool ClosePath(SystemHandle handle) = 0;
    virtual bool Eject(SystemHandle handle) = 0;
    // One request. False when the system refused or could not complete it (the
    // reply is then meaningless); true when it completed, whatever its SCSI status.
    virtual bool PassThrough(SystemHandle handle, const PassThroughRequest& request,
                             PassThroughReply& reply) = 0;
    // The largest data transfer one request may carry, in bytes (0 when unknown).
    virtual uint32_t MaxTransferLength(SystemHandle handle) = 0;
    // Whether the calling thread's last failed OpenPath or PassThrough on this
    // transport failed because the process lacks a right (the disk node may
    // not be opened, or the system refuses the command to this process), as
    // opposed to a missing or broken device.
    virtual bool LastFailureWasDenied() const { return false; }
};

// The operating system's transport (SG_IO on Linux, DeviceIoControl on Windows).
ScsiTransport& PlatformTransport();

} // namespace DravoScsiLib

#endif
