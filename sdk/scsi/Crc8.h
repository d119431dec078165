// Crc8: the reflected CRC-8 with polynomial 31h (reflected form 8Ch), initial
// value 0 and no final exclusive-or, computed through a 256-entry table. It
// is the check byte of the raw-mode command.
#ifndef DRAVO_SCSI_CRC8_H
#define DRAVO_SCSI_CRC8_H

#include <cstddef>
#include <cstdint>

namespace DravoScsiLib {

class Crc8
{
public:
    static uint8_t Compute(const uint8_t* data, size_t length);
    static const uint8_t* Table();
};

} // namespace DravoScsiLib

#endif
