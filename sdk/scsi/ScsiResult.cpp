/*
 * Decodes the returned sense bytes by response code: fixed format keeps the sense key in byte 2,
 * descriptor format in byte 1.
 */
#include "scsi/ScsiResult.h"

namespace DravoScsiLib {

bool ScsiResult::SenseValid() const
{
    // Bit 7 is not part of the response code, so F0h reads as 70h.
    const uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == 0x70 || responseCode == 0x71) {
        return senseLength > 2;
    }
    if (responseCode == 0x72 || responseCode == 0x73) {
        return senseLength > 1;
    }
    return false;
}

uint8_t ScsiResult::SenseKey() const
{
    const uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == 0x70 || responseCode == 0x71) {
        return sense[2] & 0x0F;
    }
    if (responseCode == 0x72 || responseCode == 0x73) {
        return sense[1] & 0x0F;
    }
    return kSenseKeyNoSense;
}

} // namespace DravoScsiLib
