/*
 * Keeps a MAC value as two 32-bit halves beside its text, and SetValue renews both together.
 */
#include "settings/MacAddress.h"

#include <cstdio>

namespace DravoKalvix {

MacAddress::MacAddress() : low_(0), high_(0), text_() {}

MacAddress MacAddress::FromValue(uint32_t low, uint32_t high)
{
    MacAddress address;
    address.SetValue(low, high);
    return address;
}

void MacAddress::SetValue(uint32_t low, uint32_t high)
{
    low_ = low;
    high_ = high;
    // Must follow both assignments, since GetValue joins the stored halves.
    text_ = FormatValue(GetValue());
}

std::string MacAddress::FormatValue(uint64_t value)
{
    // Twelve hex digits, five colons and the NUL make 18; masking each byte keeps it to two
    // digits.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x",
                  static_cast<unsigned>((value >> 40) & 0xFF), static_cast<unsigned>((value >> 32) & 0xFF),
                  static_cast<unsigned>((value >> 24) & 0xFF), static_cast<unsigned>((value >> 16) & 0xFF),
                  static_cast<unsigned>((value >> 8) & 0xFF), static_cast<unsigned>(value & 0xFF));
    return text;
}

} // namespace DravoKalvix
