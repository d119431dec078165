/*
 * Shifts each byte out bit by bit, folding in 8Ch whenever a set bit drops out; empty data gives
 * 0.
 */
#include "SimCrc8.h"

namespace KalvixSim {

uint8_t SimCrc8(const uint8_t* data, size_t length)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

} // namespace KalvixSim
