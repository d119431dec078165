// Text forms of IPv4 and MAC addresses.
#include <gtest/gtest.h>

#include <ostream>

#include "settings/IPv4Address.h"
#include "settings/MacAddress.h"

namespace {

using DravoKalvix::IPv4Address;
using DravoKalvix::MacAddress;

// One row: a text to parse, the value expected from it, and the text that value formats to. The
// last differs from the first wherever parsing drops something, such as leading zeros, blanks or a
// sign.
struct ParseCase
{
    const char* text;
    uint32_t value;
    const char* formatted;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << "\"" << c.text << "\"";
}

class IPv4FromText : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(IPv4FromText, KeepsTheTextAndParsesTheValue)
{
    const ParseCase& c = GetParam();
    const IPv4Address address = IPv4Address::FromText(c.text);
    EXPECT_EQ(address.GetText(), c.text) << "the given text is kept unchanged";
    EXPECT_EQ(address.GetValue(), c.value);
    // The formatted text is checked on a second address built from the value, because one built
    // from text hands back the text it was given.
    EXPECT_EQ(IPv4Address::FromValue(c.value).GetText(), c.formatted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IPv4FromText,
    ::testing::Values(ParseCase{"192.168.1.100", 0xC0A80164u, "192.168.1.100"},
                      ParseCase{"192.168.001.100", 0xC0A80164u, "192.168.1.100"},
                      ParseCase{"255.255.255.255", 0xFFFFFFFFu, "255.255.255.255"},
                      // No range test: a number above 255 overlaps its neighbour.
                      ParseCase{"1.256.3.4", 0x01000304u, "1.0.3.4"},
                      ParseCase{"300.1.1.1", 0x2C010101u, "44.1.1.1"},
                      // White space before a number is skipped, text after the fourth ignored.
                      ParseCase{" 10.\t2. 3.4 trailing", 0x0A020304u, "10.2.3.4"},
                      // Numbers not read count as 0.
                      ParseCase{"10.1", 0x0A010000u, "10.1.0.0"}, ParseCase{"1..2.3", 0x01000000u, "1.0.0.0"},
                      ParseCase{"1 .2.3.4", 0x01000000u, "1.0.0.0"}, ParseCase{"", 0u, "0.0.0.0"},
                      ParseCase{"host.example", 0u, "0.0.0.0"},
                      // The scanf conversion's sign and 32-bit wrap.
                      ParseCase{"-1.0.0.0", 0xFF000000u, "255.0.0.0"},
                      ParseCase{"4294967297.0.0.2", 0x01000002u, "1.0.0.2"}));

TEST(IPv4Address, DefaultHasAnEmptyTextAndSetValueFormats)
{
    IPv4Address address;
    EXPECT_EQ(address.GetValue(), 0u);
    EXPECT_EQ(address.GetText(), "");
    // An address never set and the address zero share the value 0; only the text tells them apart.
    EXPECT_EQ(IPv4Address::FromValue(0).GetText(), "0.0.0.0");

    address = IPv4Address::FromText("192.168.001.100");
    // The value is the one already held, yet the text must be formatted anew: "001" becomes "1".
    address.SetValue(0xC0A80164u);
    EXPECT_EQ(address.GetText(), "192.168.1.100");
    IPv4Address copy = address;
    EXPECT_EQ(copy.GetText(), "192.168.1.100");
    EXPECT_EQ(copy.GetValue(), 0xC0A80164u);
}

TEST(MacAddress, TextShowsTheLow48BitsAndTheValueKeepsTheTop)
{
    const MacAddress empty;
    EXPECT_EQ(empty.GetValue(), 0u);
    EXPECT_EQ(empty.GetText(), "");
    EXPECT_EQ(MacAddress::FromValue(0, 0).GetText(), "00:00:00:00:00:00");

    // The low 32 bits come first, then the high part: 0x56789ABC gives the last four bytes of the
    // text and 0x1234 the first two.
    const MacAddress plain = MacAddress::FromValue(0x56789ABCu, 0x1234u);
    EXPECT_EQ(plain.GetText(), "12:34:56:78:9a:bc");
    EXPECT_EQ(plain.GetValue(), 0x123456789ABCull);

    MacAddress top;
    // The upper half of the high word, 0xABCD, has no place in a six-byte text, but GetValue must
    // still return it.
    top.SetValue(0x56789ABCu, 0xABCD1234u);
    EXPECT_EQ(top.GetText(), "12:34:56:78:9a:bc");
    EXPECT_EQ(top.GetValue(), 0xABCD123456789ABCull);
    EXPECT_EQ(MacAddress::FromValue(0xFFFFFFFFu, 0xFFFFFFFFu).GetText(), "ff:ff:ff:ff:ff:ff");
}

} // namespace
