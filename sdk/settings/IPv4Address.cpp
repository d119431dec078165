#include "settings/IPv4Address.h"

#include <cctype>
#include <cstdio>

namespace DravoKalvix {

namespace {

// One "%u" conversion: white space skipped, an optional sign, at least one
// decimal digit. The number is accumulated in 32 bits (longer numbers keep
// their low 32 bits) and a minus sign negates it modulo 2^32, as the scanf
// conversion does.
bool ReadUnsigned(const std::string& text, size_t& pos, uint32_t& value)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || std::isdigit(static_cast<unsigned char>(text[pos])) == 0) {
        return false;
    }
    uint32_t number = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
        number = number * 10u + static_cast<uint32_t>(text[pos] - '0');
        ++pos;
    }
    value = negative ? 0u - number : number;
    return true;
}

} // namespace

IPv4Address::IPv4Address() : value_(0), text_() {}

IPv4Address IPv4Address::FromValue(uint32_t value)
{
    IPv4Address address;
    address.SetValue(value);
    return address;
}

IPv4Address IPv4Address::FromText(const std::string& text)
{
    IPv4Address address;
    address.value_ = ParseText(text);
    address.text_ = text;
    return address;
}

void IPv4Address::SetValue(uint32_t value)
{
    value_ = value;
    text_ = FormatValue(value);
}

std::string IPv4Address::FormatValue(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu,
                  (value >> 8) & 0xFFu, value & 0xFFu);
    return text;
}

uint32_t IPv4Address::ParseText(const std::string& text)
{
    uint32_t numbers[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                break;
            }
            ++pos;
        }
        if (!ReadUnsigned(text, pos, numbers[i])) {
            break;
        }
    }
    return (numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3];
}

} // namespace DravoKalvix
