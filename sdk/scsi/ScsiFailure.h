// ScsiFailure: why the last command of a SCSI device failed, kept so that a
// caller several layers up (a partition write that returned false) can tell
// the user what went wrong: the disk did not open, the system refused or
// could not complete the request, or the device answered with an error
// status (its sense data says which).
#ifndef DRAVO_SCSI_SCSIFAILURE_H
#define DRAVO_SCSI_SCSIFAILURE_H

#include <cstdint>

#include "scsi/ScsiResult.h"

namespace DravoScsiLib {

const uint8_t kSenseKeyNotReady = 0x2;
const uint8_t kSenseKeyMediumError = 0x3;
const uint8_t kSenseKeyHardwareError = 0x4;
const uint8_t kSenseKeyIllegalRequest = 0x5;
const uint8_t kSenseKeyUnitAttention = 0x6;
const uint8_t kSenseKeyDataProtect = 0x7;
const uint8_t kSenseKeyAbortedCommand = 0xB;

struct ScsiFailure
{
    enum class Kind : uint8_t
    {
        None,          // the last command succeeded
        NotSent,       // no disk behind the device, or an invalid command block
        OpenFailed,    // the disk's path did not open
        SystemRefused, // the system refused or could not complete the request
        Completed,     // the device answered, but not with success (status holds why)
    };

    Kind kind = Kind::None;
    // The system refused the open or the request for lack of rights.
    bool denied = false;
    // The failed command's operation code and, for a data command of ten
    // bytes, the first block it addressed.
    uint8_t opcode = 0;
    uint32_t lba = 0;
    bool hasLba = false;
    // For Completed: status and sense, and whether fewer bytes moved than asked.
    ScsiResult status = ScsiResult();
    bool shortTransfer = false;

    bool Failed() const { return kind != Kind::None; }
    bool TimedOut() const { return kind == Kind::Completed && status.timedOut; }
    // The sense key, additional sense code and qualifier of readable sense
    // data; all 0 when there is none.
    uint8_t SenseKey() const;
    uint8_t Asc() const;
    uint8_t Ascq() const;
    // The block the failure concerns: the sense data's information field
    // when the device set it, else the command's first block. False when
    // neither is known.
    bool Block(uint64_t& block) const;
};

} // namespace DravoScsiLib

#endif
