// ScsiBlockDevice: the standard block commands of a disk: INQUIRY,
// READ CAPACITY(10), READ(10) and WRITE(10).
#ifndef DRAVO_SCSI_SCSIBLOCKDEVICE_H
#define DRAVO_SCSI_SCSIBLOCKDEVICE_H

#include "scsi/ScsiDevice.h"

namespace DravoScsiLib {

const uint32_t kInquiryLength = 255;
// The standard INQUIRY data every disk returns (vendor, product and revision
// lie inside it); many USB bridges answer this much and no more.
const uint32_t kStandardInquiryLength = 36;
const uint32_t kCapacityReplyLength = 8;

const uint8_t kOpInquiry = 0x12;
const uint8_t kOpStartStopUnit = 0x1B;
const uint8_t kOpPreventAllowRemoval = 0x1E;
const uint8_t kOpReadCapacity10 = 0x25;
const uint8_t kOpRead10 = 0x28;
const uint8_t kOpWrite10 = 0x2A;

class ScsiBlockDevice : public ScsiDevice
{
public:
    using ScsiDevice::ScsiDevice;
    ~ScsiBlockDevice() override;

    bool CheckCommandSet(std::vector<uint8_t> opcodes) override;

    // Standard INQUIRY data into `buffer`, which must hold kInquiryLength
    // bytes; they are zeroed before the command is sent.
    bool Inquiry(uint8_t* buffer);
    // blockCount = last logical block address + 1 (32 bits), blockSize = block
    // length. Both are 0 on failure.
    bool ReadCapacity(uint32_t& blockCount, uint32_t& blockSize);
    // `count` blocks (low 16 bits reach the CDB) at `lba`; `byteLength` is the
    // transfer size, count x block size.
    bool Read10(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength);
    bool Write10(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength);

protected:
    // Clears the command and status blocks and starts a command: opcode in CDB
    // byte 0, CDB length, data direction and buffer, the common timeout.
    void PrepareCommand(uint8_t opcode, uint32_t cdbLength, uint8_t direction, void* data,
                        uint32_t dataLength);
    // Shared by the standard and the raw commands of the same layouts.
    bool CapacityCommand(uint8_t opcode, uint32_t& blockCount, uint32_t& blockSize);
    bool TransferCommand(uint8_t opcode, uint8_t direction, uint32_t lba, uint32_t count, void* buffer,
                         uint32_t byteLength);
};

typedef SmartPointer<ScsiBlockDevice> spScsiBlockDevice;

} // namespace DravoScsiLib

#endif
