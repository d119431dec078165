/*
 * Turns each block operation into a CDB in the inherited command block and runs it through
 * Execute. PrepareCommand has to come first because it wipes that block; the bytes particular to a
 * command are filled in after it. The capacity and transfer helpers take the opcode as a
 * parameter, so that commands of the same layout can share them.
 */
#include "scsi/ScsiBlockDevice.h"

#include <cstring>

#include "iodevice/ByteOrder.h"

namespace DravoScsiLib {

using DravoIODevice::GetBigEndian32;
using DravoIODevice::PutBigEndian32;

ScsiBlockDevice::~ScsiBlockDevice() = default;

bool ScsiBlockDevice::CheckCommandSet(std::vector<uint8_t> opcodes)
{
    for (uint8_t opcode :
         {kOpInquiry, kOpStartStopUnit, kOpPreventAllowRemoval, kOpReadCapacity10, kOpRead10, kOpWrite10}) {
        opcodes.push_back(opcode);
    }
    return ScsiDevice::CheckCommandSet(opcodes);
}

bool ScsiBlockDevice::Inquiry(uint8_t* buffer)
{
    if (buffer == nullptr) {
        return false;
    }
    std::memset(buffer, 0, kInquiryLength);
    PrepareCommand(kOpInquiry, 6, kDirectionFromDevice, buffer, kInquiryLength);
    command_.cdb[4] = static_cast<uint8_t>(kInquiryLength);
    // A reply of 36 bytes or more counts as success although 255 were asked for. Whatever the disk
    // leaves out still reads as zero from the memset above.
    command_.minimumTransfer = kStandardInquiryLength;
    return Execute();
}

bool ScsiBlockDevice::ReadCapacity(uint32_t& blockCount, uint32_t& blockSize)
{
    return CapacityCommand(kOpReadCapacity10, blockCount, blockSize);
}

bool ScsiBlockDevice::Read10(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength)
{
    return TransferCommand(kOpRead10, kDirectionFromDevice, lba, count, buffer, byteLength);
}

bool ScsiBlockDevice::Write10(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength)
{
    // The buffer is only read: the command block's data pointer serves both directions.
    return TransferCommand(kOpWrite10, kDirectionToDevice, lba, count, const_cast<void*>(buffer), byteLength);
}

bool ScsiBlockDevice::CapacityCommand(uint8_t opcode, uint32_t& blockCount, uint32_t& blockSize)
{
    uint8_t reply[kCapacityReplyLength] = {};
    PrepareCommand(opcode, 10, kDirectionFromDevice, reply, kCapacityReplyLength);
    const bool ok = Execute();
    // The command block must not keep a pointer to this stack buffer.
    command_.data = nullptr;
    if (!ok) {
        blockCount = 0;
        blockSize = 0;
        return false;
    }
    // Last address + 1 in 32 bits: a reported FFFFFFFFh gives 0.
    blockCount = GetBigEndian32(reply) + 1;
    // Reply bytes 4 to 7, high byte first: 00 00 02 00 gives 512.
    blockSize = GetBigEndian32(reply + 4);
    return true;
}

bool ScsiBlockDevice::TransferCommand(uint8_t opcode, uint8_t direction, uint32_t lba, uint32_t count,
                                      void* buffer, uint32_t byteLength)
{
    PrepareCommand(opcode, 10, direction, buffer, byteLength);
    // Block 12345h goes into CDB bytes 2 to 5 as 00 01 23 45.
    PutBigEndian32(command_.cdb + 2, lba);
    // Only the low 16 bits of the count fit the command.
    command_.cdb[7] = static_cast<uint8_t>(count >> 8);
    // A count of 300 (12Ch) is sent as 01h, 2Ch.
    command_.cdb[8] = static_cast<uint8_t>(count);
    if (Execute()) {
        return true;
    }
    // SendCommand resets lastFailure_ when it starts, so the address can only be added once
    // Execute has returned.
    lastFailure_.lba = lba;
    lastFailure_.hasLba = true;
    return false;
}

void ScsiBlockDevice::PrepareCommand(uint8_t opcode, uint32_t cdbLength, uint8_t direction, void* data,
                                     uint32_t dataLength)
{
    // Without this, the minimumTransfer of an earlier INQUIRY would carry over and let a short
    // read of a later command pass as complete.
    ClearCommand();
    command_.cdb[0] = opcode;
    command_.cdbLength = cdbLength;
    command_.direction = direction;
    command_.data = data;
    command_.dataLength = dataLength;
    command_.timeout = kCommandTimeoutSeconds;
}

} // namespace DravoScsiLib
