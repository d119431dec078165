// IPv4Address: an IPv4 address value with its dotted text form. The first
// dotted number is the most significant byte ("192.168.1.100" is C0A80164h).
// A default-made address has value 0 and an empty text.
#ifndef DRAVO_SETTINGS_IPV4ADDRESS_H
#define DRAVO_SETTINGS_IPV4ADDRESS_H

#include <cstdint>
#include <string>

namespace DravoKalvix {

class IPv4Address
{
public:
    IPv4Address();

    // The value, text formatted from it.
    static IPv4Address FromValue(uint32_t value);
    // The text kept exactly as given, the value parsed from it (see ParseText).
    static IPv4Address FromText(const std::string& text);

    // Sets the value and re-formats the text.
    void SetValue(uint32_t value);
    uint32_t GetValue() const { return value_; }
    const std::string& GetText() const { return text_; }

    // "%u.%u.%u.%u" of bits 31-24, 23-16, 15-8, 7-0.
    static std::string FormatValue(uint32_t value);
    // Reads up to four unsigned decimal numbers separated by dots from the start
    // of the text (white space before a number skipped, rest ignored) and
    // combines them as (a << 24) | (b << 16) | (c << 8) | d in 32 bits. There
    // is no range test. Numbers that are not there (the text stops matching
    // before the fourth) count as 0; a number too long for 32 bits keeps its
    // low 32 bits.
    static uint32_t ParseText(const std::string& text);

private:
    uint32_t value_;
    std::string text_;
};

} // namespace DravoKalvix

#endif
