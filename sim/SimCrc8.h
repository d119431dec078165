// The check byte of the raw-mode command: a reflected CRC-8 with polynomial
// 31h (8Ch reflected), initial value 0 and no final exclusive-or, computed bit
// by bit as the firmware does.
#ifndef KALVIX_SIM_SIMCRC8_H
#define KALVIX_SIM_SIMCRC8_H

#include <cstddef>
#include <cstdint>

namespace KalvixSim {

uint8_t SimCrc8(const uint8_t* data, size_t length);

} // namespace KalvixSim

#endif
