// ScsiCommand: the command block a SCSI device fills for each command and
// hands to the pass-through request. One per device object, reused.
#ifndef DRAVO_SCSI_SCSICOMMAND_H
#define DRAVO_SCSI_SCSICOMMAND_H

#include <cstdint>

namespace DravoScsiLib {

const uint32_t kCdbCapacity = 12;
const uint8_t kDirectionFromDevice = 0; // data in
const uint8_t kDirectionToDevice = 1;   // data out

struct ScsiCommand
{
    uint8_t cdb[kCdbCapacity];
    uint32_t cdbLength;  // CDB bytes to send (6 or 10)
    uint8_t direction;   // kDirectionFromDevice or kDirectionToDevice
    void* data;          // caller's buffer, or null
    uint32_t dataLength; // bytes asked for; after completion, bytes the system moved
    uint32_t timeout;    // seconds
    // Bytes that must arrive for the command to count as done; 0 means all of
    // dataLength. Commands whose length is only an allocation length (INQUIRY)
    // may be answered with less than was asked for.
    uint32_t minimumTransfer;
};

} // namespace DravoScsiLib

#endif
