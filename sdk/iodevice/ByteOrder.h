// ByteOrder: 32-bit numbers in the records the SDK reads and writes. SCSI
// command blocks and replies and the settings block are big-endian; the DOS
// partition table and the layout block are little-endian.
#ifndef DRAVO_IODEVICE_BYTEORDER_H
#define DRAVO_IODEVICE_BYTEORDER_H

#include <cstdint>

namespace DravoIODevice {

inline uint32_t GetBigEndian32(const uint8_t* in)
{
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

inline void PutBigEndian32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

inline uint32_t GetLittleEndian32(const uint8_t* in)
{
    return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
}

} // namespace DravoIODevice

#endif
