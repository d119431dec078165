// LayoutBlock: the 512-byte record in block 1 of a Kalvix disk. It names the
// blocks of the system areas (entry 2: settings, entry 3: users) and carries
// the identifier 0xA66A0000 at offset 508 that marks the disk as a Kalvix
// disk. All numbers are little-endian.
#ifndef DRAVO_KALVIX_LAYOUTBLOCK_H
#define DRAVO_KALVIX_LAYOUTBLOCK_H

#include <cstdint>

namespace DravoKalvix {

// One entry of the layout block: first and last block, both inclusive.
struct LayoutEntry
{
    uint32_t firstBlock = 0;
    uint32_t lastBlock = 0;
};

class LayoutBlock
{
public:
    static constexpr uint32_t kSize = 512;
    static constexpr uint32_t kIdentifier = 0xA66A0000u;
    static constexpr uint32_t kIdentifierOffset = 508;

    // Entry selectors are the entries' byte offsets in the block.
    static constexpr uint32_t kEntry0 = 0;
    static constexpr uint32_t kEntry1 = 8;
    static constexpr uint32_t kSettingsEntry = 16;
    static constexpr uint32_t kUsersEntry = 24;

    LayoutBlock();

    // Copies kSize bytes from block (false for a null block, which leaves the
    // copy as it was) and returns whether the identifier is present.
    bool Parse(const uint8_t* block);

    // The entry at offset selector (0, 8, 16 or 24); false for any other selector.
    bool GetEntry(uint32_t selector, LayoutEntry& entry) const;

    bool HasIdentifier() const;

private:
    uint8_t data_[kSize];
};

} // namespace DravoKalvix

#endif
