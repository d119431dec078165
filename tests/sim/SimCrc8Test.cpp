#include <gtest/gtest.h>

#include <string>

#include "SimCrc8.h"

namespace {

struct CrcCase
{
    std::string input;
    uint8_t expected;
};

// Known answers of the reflected CRC-8, polynomial 31h, init 0, no final xor.
TEST(SimCrc8, KnownAnswers)
{
    const CrcCase cases[] = {
        {"123456789", 0xA1},            // the catalogue's check value
        {"", 0x00},                     // nothing: the initial value
        {std::string(1, '\x00'), 0x00}, // a zero byte leaves the register at 0
        {std::string(1, '\x01'), 0x5E},
        {std::string(1, '\x80'), 0x8C}, // the reflected polynomial itself
        {std::string(1, '\xFF'), 0x35},
        {std::string("\xDE\x17\x12\x4D", 4), 0xE2}, // raw mode on: DE 17 12 (17h xor 5Ah)
        {std::string("\xDE\x07\x12\x5D", 4), 0x35}, // raw mode off
    };
    for (const CrcCase& c : cases) {
        EXPECT_EQ(KalvixSim::SimCrc8(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()),
                  c.expected)
            << "input of " << c.input.size() << " bytes";
    }
}

} // namespace
