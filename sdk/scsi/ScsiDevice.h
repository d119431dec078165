// ScsiDevice: sends SCSI command blocks to one enumerated disk through the
// transport of its location. The device opens the disk's path when a command
// needs it and closes it again after every completed request, so no handle
// outlives a command; a request the system refused leaves the handle open for
// the next one.
#ifndef DRAVO_SCSI_SCSIDEVICE_H
#define DRAVO_SCSI_SCSIDEVICE_H

#include <cstdint>
#include <vector>

#include "scsi/DriveInfo.h"
#include "scsi/ScsiCommand.h"
#include "scsi/ScsiFailure.h"
#include "scsi/ScsiResult.h"
#include "scsi/ScsiTransport.h"
#include "smartpointer"

namespace DravoScsiLib {

// Every command of this library allows the device two seconds.
const uint32_t kCommandTimeoutSeconds = 2;

class ScsiDevice
{
public:
    explicit ScsiDevice(const spDriveInfo& drive);
    virtual ~ScsiDevice();

    ScsiDevice(const ScsiDevice&) = delete;
    ScsiDevice& operator=(const ScsiDevice&) = delete;

    // Opens the location's path; true at once when already open.
    virtual bool Open();
    // True when not open; otherwise closes and reports whether that worked.
    // The handle is invalid afterwards either way.
    virtual bool Close();
    // Ejects the medium; opens the handle first when needed and leaves it open.
    virtual bool Eject();
    // One pass-through request. True only when the system completed it, the
    // adapter and driver reported no error, the SCSI status is GOOD (or CHECK
    // CONDITION with valid sense data whose key is NO SENSE or RECOVERED
    // ERROR), every byte asked for was moved, and the handle closed
    // afterwards. Status and sense are stored whenever the request completed.
    virtual bool SendCommand(ScsiCommand& command, ScsiResult& status);
    // Each class appends the opcodes it implements and passes the list on.
    virtual bool CheckCommandSet(std::vector<uint8_t> opcodes);

    // Zeroes the device's command and status blocks.
    void ClearCommand();
    // SendCommand on the device's own blocks.
    bool Execute();

    bool IsOpen() const { return handle_ != kInvalidHandle; }
    const spDriveInfo& GetDrive() const { return drive_; }
    const ScsiCommand& GetCommand() const { return command_; }
    const ScsiResult& GetStatus() const { return status_; }
    // Why the last command sent failed; its kind is None when it succeeded.
    const ScsiFailure& GetLastFailure() const { return lastFailure_; }
    // Whether the disk's path opens now: any handle is closed, the path is
    // opened afresh and closed again. A disk that went away no longer opens.
    bool Reachable();
    // The transport's limit for one request in bytes, as read when the handle
    // was last opened; 0 when unknown or never opened.
    uint32_t GetMaxTransferLength() const { return maxTransferLength_; }

protected:
    SystemHandle handle_;
    spDriveInfo drive_;
    ScsiCommand command_;
    ScsiResult status_;
    ScsiFailure lastFailure_;

private:
    ScsiTransport* transport_; // the transport that opened handle_
    uint32_t maxTransferLength_;
};

typedef SmartPointer<ScsiDevice> spScsiDevice;

} // namespace DravoScsiLib

#endif
