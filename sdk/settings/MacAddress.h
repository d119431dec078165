// MacAddress: a 64-bit value whose low 48 bits are a MAC address, with the
// text form "aa:bb:cc:dd:ee:ff". The top 16 bits are kept and passed on but
// never shown. A default-made address has value 0 and an empty text.
#ifndef DRAVO_SETTINGS_MACADDRESS_H
#define DRAVO_SETTINGS_MACADDRESS_H

#include <cstdint>
#include <string>

namespace DravoKalvix {

class MacAddress
{
public:
    MacAddress();

    // value = high * 2^32 + low, text formatted from it.
    static MacAddress FromValue(uint32_t low, uint32_t high);
    void SetValue(uint32_t low, uint32_t high);

    uint64_t GetValue() const { return (static_cast<uint64_t>(high_) << 32) | low_; }
    uint32_t GetLow() const { return low_; }
    uint32_t GetHigh() const { return high_; }
    const std::string& GetText() const { return text_; }

    // Six lowercase hex pairs of bits 47-0, most significant first.
    static std::string FormatValue(uint64_t value);

private:
    uint32_t low_;
    uint32_t high_;
    std::string text_;
};

} // namespace DravoKalvix

#endif
