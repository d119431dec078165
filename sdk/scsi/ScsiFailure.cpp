/*
 * Interprets the status kept from a failed command and answers 0 or false when it holds nothing
 * usable. Sense data comes in two layouts, told apart by the response code: the fixed one keeps
 * the additional code and qualifier in bytes 12 and 13, the other in bytes 2 and 3.
 */
#include "scsi/ScsiFailure.h"

namespace DravoScsiLib {

namespace {

bool FixedFormat(const ScsiResult& status)
{
    // The mask removes the VALID bit, so F0h is recognised as 70h.
    const uint8_t responseCode = status.sense[0] & 0x7F;
    return responseCode == 0x70 || responseCode == 0x71;
}

// A sense byte of fixed-format data, 0 when the device did not return it.
uint8_t FixedByte(const ScsiFailure& failure, uint32_t index)
{
    if (failure.kind != ScsiFailure::Kind::Completed || !failure.status.SenseValid() ||
        !FixedFormat(failure.status) || index >= failure.status.senseLength) {
        return 0;
    }
    return failure.status.sense[index];
}

} // namespace

uint8_t ScsiFailure::SenseKey() const
{
    if (kind != Kind::Completed || !status.SenseValid()) {
        return 0;
    }
    return status.SenseKey();
}

uint8_t ScsiFailure::Asc() const
{
    if (kind == Kind::Completed && status.SenseValid() && !FixedFormat(status)) {
        return status.senseLength > 2 ? status.sense[2] : 0;
    }
    // Also reached when no sense data is readable; FixedByte then returns 0.
    return FixedByte(*this, 12);
}

uint8_t ScsiFailure::Ascq() const
{
    if (kind == Kind::Completed && status.SenseValid() && !FixedFormat(status)) {
        return status.senseLength > 3 ? status.sense[3] : 0;
    }
    return FixedByte(*this, 13);
}

bool ScsiFailure::Block(uint64_t& block) const
{
    // Fixed format: the VALID bit of byte 0 marks bytes 3-6 as the information field.
    if (FixedByte(*this, 0) & 0x80 && status.senseLength >= 7) {
        // Bytes 00 01 23 45 give block 74565.
        block = (uint64_t(status.sense[3]) << 24) | (uint64_t(status.sense[4]) << 16) |
                (uint64_t(status.sense[5]) << 8) | uint64_t(status.sense[6]);
        return true;
    }
    if (hasLba) {
        block = lba;
        return true;
    }
    return false;
}

} // namespace DravoScsiLib
