/*
 * Keeps the raw commands behind a mode flag held in this object: until SetRawMode(true) has
 * succeeded, they return false without sending anything. After that they run through the inherited
 * capacity and transfer helpers under their own opcodes. A call turned away by the flag leaves
 * GetLastFailure describing the command before it.
 */
#include "scsi/ScsiRawDevice.h"

#include "scsi/Crc8.h"

namespace DravoScsiLib {

ScsiRawDevice::ScsiRawDevice(const spDriveInfo& drive) : ScsiBlockDevice(drive), rawMode_(false) {}

ScsiRawDevice::~ScsiRawDevice() = default;

bool ScsiRawDevice::CheckCommandSet(std::vector<uint8_t> opcodes)
{
    for (uint8_t opcode : {kOpRawStatus, kOpSetRawMode, kOpRawRead, kOpRawWrite, kOpRawReadCapacity}) {
        opcodes.push_back(opcode);
    }
    return ScsiBlockDevice::CheckCommandSet(opcodes);
}

void ScsiRawDevice::BuildRawModeCdb(bool on, uint8_t cdb[kRawModeCdbLength])
{
    cdb[0] = kOpSetRawMode;
    cdb[1] = static_cast<uint8_t>(on ? (kRawModeSelect | kRawModeOnBit) : kRawModeSelect);
    cdb[2] = kRawModeKey;
    cdb[3] = static_cast<uint8_t>(cdb[1] ^ kRawModeGuardMask);
    // The checksum covers bytes 0 to 3, so it has to be computed after they are set.
    cdb[4] = Crc8::Compute(cdb, 4);
    cdb[5] = 0;
}

bool ScsiRawDevice::SetRawMode(bool on)
{
    // No data moves with this command.
    PrepareCommand(kOpSetRawMode, kRawModeCdbLength, kDirectionFromDevice, nullptr, 0);
    // Must follow PrepareCommand, which clears the CDB.
    BuildRawModeCdb(on, command_.cdb);
    if (!Execute()) {
        return false;
    }
    // Changed only on success: a failed switch in either direction keeps the previous mode.
    rawMode_ = on;
    return true;
}

bool ScsiRawDevice::RawReadCapacity(uint32_t& blockCount, uint32_t& blockSize)
{
    if (!rawMode_) {
        return false;
    }
    return CapacityCommand(kOpRawReadCapacity, blockCount, blockSize);
}

bool ScsiRawDevice::RawRead(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength)
{
    if (!rawMode_) {
        return false;
    }
    return TransferCommand(kOpRawRead, kDirectionFromDevice, lba, count, buffer, byteLength);
}

bool ScsiRawDevice::RawWrite(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength)
{
    if (!rawMode_) {
        return false;
    }
    return TransferCommand(kOpRawWrite, kDirectionToDevice, lba, count, const_cast<void*>(buffer),
                           byteLength);
}

} // namespace DravoScsiLib
