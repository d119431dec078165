/*
 * Keeps its own copy of the layout block and decodes from it on request. Before a Parse the copy
 * is all zeros, so HasIdentifier is false.
 */
#include "kalvix/LayoutBlock.h"

#include <cstring>

#include "iodevice/ByteOrder.h"

namespace DravoKalvix {

LayoutBlock::LayoutBlock()
{
    std::memset(data_, 0, sizeof(data_));
}

bool LayoutBlock::Parse(const uint8_t* block)
{
    if (!block)
        return false;
    // Copied before the check, so a block without the identifier still replaces the previous copy.
    std::memcpy(data_, block, kSize);
    return HasIdentifier();
}

bool LayoutBlock::GetEntry(uint32_t selector, LayoutEntry& entry) const
{
    if (selector != kEntry0 && selector != kEntry1 && selector != kSettingsEntry && selector != kUsersEntry)
        return false;
    // Selector 16 reads the first block from bytes 16 to 19 and the last from 20 to 23.
    entry.firstBlock = DravoIODevice::GetLittleEndian32(data_ + selector);
    entry.lastBlock = DravoIODevice::GetLittleEndian32(data_ + selector + 4);
    return true;
}

bool LayoutBlock::HasIdentifier() const
{
    return DravoIODevice::GetLittleEndian32(data_ + kIdentifierOffset) == kIdentifier;
}

} // namespace DravoKalvix
