#include "kalvix/LayoutBlock.h"

#include <cstring>

namespace DravoKalvix {

LayoutBlock::LayoutBlock()
{
    std::memset(data_, 0, sizeof(data_));
}

bool LayoutBlock::Parse(const uint8_t* block)
{
    if (!block)
        return false;
    std::memcpy(data_, block, kSize);
    return HasIdentifier();
}

bool LayoutBlock::GetEntry(uint32_t selector, LayoutEntry& entry) const
{
    if (selector != kEntry0 && selector != kEntry1 && selector != kSettingsEntry && selector != kUsersEntry)
        return false;
    entry.firstBlock = ReadLe32(selector);
    entry.lastBlock = ReadLe32(selector + 4);
    return true;
}

bool LayoutBlock::HasIdentifier() const
{
    return ReadLe32(kIdentifierOffset) == kIdentifier;
}

uint32_t LayoutBlock::ReadLe32(uint32_t offset) const
{
    return uint32_t(data_[offset]) | uint32_t(data_[offset + 1]) << 8 | uint32_t(data_[offset + 2]) << 16 |
           uint32_t(data_[offset + 3]) << 24;
}

} // namespace DravoKalvix
