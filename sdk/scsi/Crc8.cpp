/*
 * Works out the 256 remainders at compile time, so Compute costs one lookup per byte and nothing
 * has to be set up at run time.
 */
#include "scsi/Crc8.h"

#include <array>

namespace DravoScsiLib {

namespace {

// Reflected form of the polynomial x^8 + x^5 + x^4 + 1 (31h).
const uint8_t kReflectedPolynomial = 0x8C;

constexpr std::array<uint8_t, 256> MakeTable()
{
    std::array<uint8_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned value = index;
        for (int bit = 0; bit < 8; ++bit) {
            // Index 1 passes through 8C, 46, 23, 9D, C2, 61 and BC to 5Eh.
            value = (value & 1) ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
        }
        table[index] = static_cast<uint8_t>(value);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();

} // namespace

uint8_t Crc8::Compute(const uint8_t* data, size_t length)
{
    uint8_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        // An empty input skips the loop and gives 0.
        value = kTable[value ^ data[i]];
    }
    return value;
}

const uint8_t* Crc8::Table()
{
    return kTable.data();
}

} // namespace DravoScsiLib
