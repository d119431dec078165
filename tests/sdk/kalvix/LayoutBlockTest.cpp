// The layout block in block 1: its identifier and the four entries.
#include <gtest/gtest.h>

#include <cstring>

#include "kalvix/LayoutBlock.h"

using DravoKalvix::LayoutBlock;
using DravoKalvix::LayoutEntry;

namespace {
// Stores the lowest byte first: 40 becomes 28 00 00 00 in hexadecimal.
void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}
} // namespace

TEST(LayoutBlockTest, ParsesIdentifierAndEntries)
{
    uint8_t block[512];
    // The filler is not zero, so Parse must accept a block whose unused bytes hold other data.
    std::memset(block, 0xEE, sizeof(block));
    for (uint32_t entry = 0; entry < 4; ++entry) {
        // The four bytes of each value differ, so a wrong byte order shows, and adding the index
        // exposes a mixed-up entry.
        PutLe32(block + entry * 8, 0x01020300u + entry);
        PutLe32(block + entry * 8 + 4, 0xA0B0C000u + entry);
    }
    const uint8_t identifier[4] = {0x00, 0x00, 0x6A, 0xA6};
    std::memcpy(block + 508, identifier, 4);

    LayoutBlock layout;
    ASSERT_TRUE(layout.Parse(block));
    // A selector is a byte offset, not an index: 16 means entry 2, whose first block is
    // 0x01020302.
    for (uint32_t selector : {0u, 8u, 16u, 24u}) {
        LayoutEntry entry;
        ASSERT_TRUE(layout.GetEntry(selector, entry)) << selector;
        EXPECT_EQ(entry.firstBlock, 0x01020300u + selector / 8);
        EXPECT_EQ(entry.lastBlock, 0xA0B0C000u + selector / 8);
    }
    // Refused are offsets inside an entry (1, 4, 12) and those past the last entry at 24.
    for (uint32_t selector : {1u, 4u, 12u, 32u, 508u}) {
        LayoutEntry entry;
        EXPECT_FALSE(layout.GetEntry(selector, entry)) << selector;
    }

    // The identifier in the other byte order is not the identifier.
    const uint8_t swapped[4] = {0xA6, 0x6A, 0x00, 0x00};
    std::memcpy(block + 508, swapped, 4);
    EXPECT_FALSE(layout.Parse(block));
}

TEST(LayoutBlockTest, NullBlockKeepsThePreviousCopy)
{
    uint8_t block[512] = {};
    PutLe32(block + 16, 40);
    PutLe32(block + 20, 47);
    PutLe32(block + 508, LayoutBlock::kIdentifier);

    LayoutBlock layout;
    EXPECT_FALSE(layout.HasIdentifier());
    ASSERT_TRUE(layout.Parse(block));
    // The failed call must leave both the identifier state and the entries from the Parse before
    // it.
    EXPECT_FALSE(layout.Parse(nullptr));
    EXPECT_TRUE(layout.HasIdentifier());
    LayoutEntry entry;
    ASSERT_TRUE(layout.GetEntry(LayoutBlock::kSettingsEntry, entry));
    EXPECT_EQ(entry.firstBlock, 40u);
    EXPECT_EQ(entry.lastBlock, 47u);
}
