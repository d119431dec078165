// Byte-order helpers of the emulator, shared by the device (command decoding,
// DOS table walk) and the image writer.
#ifndef KALVIX_SIM_SIMBYTES_H
#define KALVIX_SIM_SIMBYTES_H

#include <cstddef>
#include <cstdint>

namespace KalvixSim {

// Each byte is widened to 32 bits before its shift, because a byte of 80h or more moved up by 24
// would not fit a plain int. Four bytes must be readable at p.
inline uint32_t GetBig32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint16_t GetBig16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void PutBig32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

inline uint32_t GetLittle32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The lowest byte goes first: block 128 (80h) is stored as 80 00 00 00, the order DOS table fields
// use.
inline void PutLittle32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

} // namespace KalvixSim

#endif
