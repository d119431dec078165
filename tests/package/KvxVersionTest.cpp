/*
 * Checks the conversion between a version byte and its text in both directions, first with tables
 * of chosen cases and then with a round trip over all 256 bytes. The high four bits are the major
 * number and the low four the minor.
 */
#include <gtest/gtest.h>

#include "KvxVersion.h"

TEST(KvxVersion, FormatsMajorDotMinorInDecimal)
{
    const struct
    {
        quint8 byte;
        const char* text;
    } cases[] = {{0x00, "0.0"}, {0x15, "1.5"},  {0x1A, "1.10"},
                 {0x20, "2.0"}, {0xF0, "15.0"}, {0xFF, "15.15"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatVersion(c.byte), QString::fromLatin1(c.text)) << int(c.byte);
}

// Both parts are decimal and at most 15, so "1.10" is 0x1A and "1.16" is refused. Spaces are
// tolerated around the text but not inside it.
TEST(KvxVersion, ParsesDottedAndHexForms)
{
    const struct
    {
        const char* text;
        bool ok;
        quint8 byte;
    } cases[] = {
        {"1.5", true, 0x15},   {"1.10", true, 0x1A},  {"15.15", true, 0xFF}, {"0.0", true, 0x00},
        {" 2.3 ", true, 0x23}, {"01.05", true, 0x15}, {"0x1A", true, 0x1A},  {"0X1a", true, 0x1A},
        {"0x5", true, 0x05},   {"0xff", true, 0xFF},  {"16.0", false, 0},    {"1.16", false, 0},
        {"1", false, 0},       {"26", false, 0},      {"1.", false, 0},      {".5", false, 0},
        {"1.5.3", false, 0},   {"-1.5", false, 0},    {"+1.5", false, 0},    {"1.5x", false, 0},
        {"0x", false, 0},      {"0x123", false, 0},   {"0xg1", false, 0},    {"", false, 0},
        {"1 .5", false, 0},    {"١.٥", false, 0},
    };
    for (const auto& c : cases) {
        // The marker shows that a refused text leaves out untouched.
        quint8 out = 0x77;
        EXPECT_EQ(parseVersion(QString::fromUtf8(c.text), &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.byte : quint8(0x77)) << c.text;
    }
}

TEST(KvxVersion, ParseInvertsFormat)
{
    // An int counter, since a quint8 would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        quint8 out = 0;
        ASSERT_TRUE(parseVersion(formatVersion(quint8(b)), &out)) << b;
        EXPECT_EQ(out, quint8(b));
    }
}
