/*
 * Extends its own copy of the opcode list, then defers to the raw device.
 */
#include "scsi/KalvixScsiDevice.h"

namespace DravoScsiLib {

KalvixScsiDevice::~KalvixScsiDevice() = default;

bool KalvixScsiDevice::CheckCommandSet(std::vector<uint8_t> opcodes)
{
    opcodes.push_back(kOpKalvixVendor);
    return ScsiRawDevice::CheckCommandSet(opcodes);
}

} // namespace DravoScsiLib
