// The settings block: what a stored block reads as, what a write stores, and
// failures that must leave the record alone.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <functional>
#include <string>

#include "MemoryBlockDevice.h"
#include "iodevice/ChunkIODevice.h"
#include "settings/KalvixSettings.h"

namespace {

using DravoKalvix::IPv4Address;
using DravoKalvix::KalvixSettings;
using Block = std::array<uint8_t, 512>;

// Stores v with its high byte first whatever the host's byte order: 0xC0A80164 at 8 puts C0 A8 01
// 64 into bytes 8 to 11. There is no range check, so at + 3 must stay below 512.
void PutBE32(Block& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// Copies the characters without a terminator and leaves the bytes after them as they were. A
// shorter text over a longer one therefore needs the field cleared first, and at plus the length
// must not exceed 512.
void PutText(Block& b, size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at));
}

// A block as the device keeps it: every field set.
void FullRecord(Block& b)
{
    // Layout as the cases use it: version in byte 0, change mask in byte 3, then big-endian words
    // for address mode (4), address (8), netmask (12), gateway (16) and the address list (from
    // 20), the name from 64 and the MAC from 129. Only these bytes are assigned, so the block must
    // come in zeroed; the zero word at 28 is what ends the two-entry list.
    b[0] = 0x15;
    b[3] = 0x1F;
    PutBE32(b, 4, 1);
    PutBE32(b, 8, 0xC0A80164u);
    PutBE32(b, 12, 0xFFFFFF00u);
    PutBE32(b, 16, 0xC0A80101u);
    PutBE32(b, 20, 0x0A000001u);
    PutBE32(b, 24, 0x0A000002u);
    PutText(b, 64, "Kalvix-42");
    // The MAC takes eight bytes, high byte first, in bytes 129 to 136; its text shows only the
    // last six.
    const uint8_t mac[8] = {0x00, 0x00, 0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::copy(mac, mac + 8, b.begin() + 129);
}

// The functions are called in the order of their fields, around one Write. The last one gets a
// second KalvixSettings, so it can see only what went through the block.
struct RoundTrip
{
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(Block&)> stored;                   // the block on the device before Read
    std::function<void(const KalvixSettings&)> afterRead; // what Read made of it
    std::function<void(KalvixSettings&)> change;          // setters before Write
    std::function<void(Block&)> written;                  // expected block, built on zeros
    std::function<void(const KalvixSettings&)> reread;    // a fresh record reading the written block
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(SettingsRoundTrip, ReadChangeWriteReadBack)
{
    const RoundTrip& c = GetParam();
    // The plain pointer is kept beside the device handle to reach the stored bytes directly; the
    // test never deletes it itself.
    MemoryBlockDevice* memory = new MemoryBlockDevice(512, 2);
    DravoIODevice::spBaseIODevice partition(memory);
    ASSERT_TRUE(partition->Open());
    Block stored{};
    c.stored(stored);
    std::copy(stored.begin(), stored.end(), memory->Data().begin());
    // The second block is filled with a value other than zero, so that a write running past the
    // first one shows.
    std::fill(memory->Data().begin() + 512, memory->Data().end(), 0xEE);

    KalvixSettings settings(partition);
    ASSERT_TRUE(settings.Read());
    c.afterRead(settings);
    c.change(settings);
    ASSERT_TRUE(settings.Write());

    // Built from zeros and not from the stored block: whatever a case does not name must have been
    // written as 0, even where the device held something else before.
    Block expected{};
    c.written(expected);
    for (size_t i = 0; i < 512; ++i) {
        if (memory->Data()[i] != expected[i]) {
            ADD_FAILURE() << "first difference at byte " << i << ": " << int(memory->Data()[i])
                          << " instead of " << int(expected[i]);
            // One difference is enough; without the break a shifted field would report a failure
            // for each of its bytes.
            break;
        }
    }
    EXPECT_EQ(memory->Data()[512], 0xEE) << "the write went past the block";

    // A new object has no fields left over from the setters, so its values can come only from the
    // written block.
    KalvixSettings fresh(partition);
    ASSERT_TRUE(fresh.Read());
    c.reread(fresh);
}

// Takes its argument as auto& so that it fits the callbacks for blocks and those for settings
// alike. As the stored block it means all zeros, as the change it means that Write puts back what
// Read found.
auto kNothing = [](auto&) {};

// The letters A to Z, repeated up to n characters. Letters(64) is the exact start of Letters(70),
// so a name cut at 64 can be compared with it directly.
std::string Letters(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += char('A' + i % 26);
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRoundTrip,
    ::testing::Values(RoundTrip{"full_record_unchanged", FullRecord,
                                [](const KalvixSettings& s) {
                                    EXPECT_EQ(s.GetVersion(), 0x15);
                                    EXPECT_EQ(s.GetChangeMask(), 0x1F);
                                    EXPECT_TRUE(s.GetAddressMode());
                                    EXPECT_EQ(s.GetAddress().GetText(), "192.168.1.100");
                                    EXPECT_EQ(s.GetNetmask().GetText(), "255.255.255.0");
                                    EXPECT_EQ(s.GetGateway().GetText(), "192.168.1.1");
                                    // The size must hold before entry 1 is touched. A failed
                                    // ASSERT returns from this lambda only; the test then goes on
                                    // with the write.
                                    ASSERT_EQ(s.GetAddressList().size(), 2u);
                                    EXPECT_EQ(s.GetAddressList()[1].GetText(), "10.0.0.2");
                                    EXPECT_EQ(s.GetName(), "Kalvix-42");
                                    EXPECT_EQ(s.GetMacAddress().GetText(), "00:1b:2c:3d:4e:5f");
                                },
                                kNothing, FullRecord,
                                [](const KalvixSettings& s) { EXPECT_EQ(s.GetName(), "Kalvix-42"); }},
                      RoundTrip{"twelve_list_addresses_store_ten", kNothing, kNothing,
                                [](KalvixSettings& s) {
                                    for (uint32_t i = 1; i <= 12; ++i) {
                                        s.AddListAddress(IPv4Address::FromValue(0x0A000000u + i));
                                    }
                                },
                                [](Block& b) {
                                    b[3] = 0x08;
                                    // Ten entries of four bytes fill bytes 20 to 59. An eleventh
                                    // would start at byte 60 and show as a difference there.
                                    for (uint32_t i = 0; i < 10; ++i) {
                                        PutBE32(b, 20 + 4 * i, 0x0A000001u + i);
                                    }
                                },
                                [](const KalvixSettings& s) {
                                    // All ten places are taken and no zero address follows within
                                    // the list, so the read has to stop by count.
                                    ASSERT_EQ(s.GetAddressList().size(), 10u);
                                    EXPECT_EQ(s.GetAddressList().back().GetText(), "10.0.0.10");
                                }},
                      RoundTrip{"zero_address_ends_the_list", kNothing, kNothing,
                                [](KalvixSettings& s) {
                                    s.AddListAddress(IPv4Address::FromText("1.1.1.1"));
                                    // A zero address in the middle is accepted like the others; it
                                    // takes effect only when the block is read back.
                                    s.AddListAddress(IPv4Address::FromText("0.0.0.0"));
                                    s.AddListAddress(IPv4Address::FromText("2.2.2.2"));
                                },
                                [](Block& b) {
                                    b[3] = 0x08;
                                    // Bytes 24 to 27 stay 0 for the second entry and the third
                                    // still goes to its own place at 28, so the write neither
                                    // skips the zero nor stops at it.
                                    PutBE32(b, 20, 0x01010101u);
                                    PutBE32(b, 28, 0x02020202u);
                                },
                                [](const KalvixSettings& s) {
                                    ASSERT_EQ(s.GetAddressList().size(), 1u);
                                    EXPECT_EQ(s.GetAddressList()[0].GetValue(), 0x01010101u);
                                }},
                      RoundTrip{"name_of_70_characters_keeps_64", kNothing, kNothing,
                                [](KalvixSettings& s) { s.SetName(Letters(70)); },
                                [](Block& b) {
                                    b[3] = 0x10;
                                    // The 64 characters fill bytes 64 to 127 with no room for a
                                    // terminator; character 65 would land in byte 128, which must
                                    // stay 0.
                                    PutText(b, 64, Letters(64));
                                },
                                [](const KalvixSettings& s) { EXPECT_EQ(s.GetName(), Letters(64)); }},
                      RoundTrip{"name_of_64_characters_whole",
                                [](Block& b) {
                                    // With no zero in the field the reader must stop by length, or
                                    // the 'Z' after it would join the name. The expected block has
                                    // 0 in byte 128, so the 'Z' is not carried over either.
                                    PutText(b, 64, Letters(64));
                                    b[128] = 'Z'; // no terminator in the field; byte 128 is not part of it
                                },
                                [](const KalvixSettings& s) { EXPECT_EQ(s.GetName(), Letters(64)); },
                                kNothing, [](Block& b) { PutText(b, 64, Letters(64)); },
                                [](const KalvixSettings& s) { EXPECT_EQ(s.GetName(), Letters(64)); }},
                      RoundTrip{"address_mode_any_nonzero_is_set", [](Block& b) { b[5] = 0x01; },
                                [](const KalvixSettings& s) {
                                    // The mode is a four-byte word, and the stored one is
                                    // 0x00010000. It reads as set and is written back as plain 1,
                                    // which moves the set byte from 5 to 7.
                                    EXPECT_TRUE(s.GetAddressMode());
                                    // Reading a field does not count as changing it; the mask is
                                    // what byte 3 held.
                                    EXPECT_EQ(s.GetChangeMask(), 0);
                                },
                                kNothing, [](Block& b) { b[7] = 0x01; },
                                [](const KalvixSettings& s) { EXPECT_TRUE(s.GetAddressMode()); }},
                      RoundTrip{"change_mask_keeps_unknown_bits", [](Block& b) { b[3] = 0x80; },
                                [](const KalvixSettings& s) { EXPECT_EQ(s.GetChangeMask(), 0x80); },
                                [](KalvixSettings& s) { s.SetName("x"); },
                                [](Block& b) {
                                    // The stored 0x80 joined with the name's bit 0x10. No setter
                                    // uses 0x80, so it has to come through from the read.
                                    b[3] = 0x90;
                                    b[64] = 'x';
                                },
                                [](const KalvixSettings& s) { EXPECT_EQ(s.GetChangeMask(), 0x90); }},
                      RoundTrip{"mac_top_bytes_carried",
                                [](Block& b) {
                                    const uint8_t mac[8] = {0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
                                    std::copy(mac, mac + 8, b.begin() + 129);
                                },
                                [](const KalvixSettings& s) {
                                    // The text leaves out AB CD, so only the value can show that
                                    // the top two bytes were read.
                                    EXPECT_EQ(s.GetMacAddress().GetText(), "12:34:56:78:9a:bc");
                                    EXPECT_EQ(s.GetMacAddress().GetValue(), 0xABCD123456789ABCull);
                                },
                                kNothing,
                                [](Block& b) {
                                    const uint8_t mac[8] = {0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
                                    std::copy(mac, mac + 8, b.begin() + 129);
                                },
                                [](const KalvixSettings& s) {
                                    EXPECT_EQ(s.GetMacAddress().GetValue(), 0xABCD123456789ABCull);
                                }},
                      RoundTrip{"stray_bytes_read_as_nothing_and_are_zeroed",
                                [](Block& b) {
                                    b[0] = 0x21;
                                    b[1] = b[2] = 0xFF;
                                    // Bytes 60 to 63 lie between the end of the ten list places
                                    // and the start of the name.
                                    for (size_t i = 60; i < 64; ++i) {
                                        b[i] = 0xFF;
                                    }
                                    // The single byte between the name, which ends at 127, and the
                                    // MAC, which starts at 129.
                                    b[128] = 0xFF;
                                    // The MAC ends at byte 136; from there to the end of the block
                                    // no field follows.
                                    for (size_t i = 137; i < 512; ++i) {
                                        b[i] = 0xFF;
                                    }
                                },
                                [](const KalvixSettings& s) {
                                    EXPECT_EQ(s.GetVersion(), 0x21);
                                    EXPECT_TRUE(s.GetAddressList().empty());
                                    EXPECT_EQ(s.GetName(), "");
                                    EXPECT_EQ(s.GetMacAddress().GetValue(), 0u);
                                },
                                kNothing, [](Block& b) { b[0] = 0x21; },
                                [](const KalvixSettings& s) { EXPECT_EQ(s.GetVersion(), 0x21); }},
                      // The factory reset's sequence over a full record: version and MAC stay.
                      RoundTrip{"factory_network_settings", FullRecord, kNothing,
                                [](KalvixSettings& s) {
                                    s.ClearAddressList();
                                    s.SetAddress(IPv4Address::FromText("192.168.1.100"));
                                    s.SetNetmask(IPv4Address::FromText("255.255.255.0"));
                                    s.SetGateway(IPv4Address::FromText("192.168.1.1"));
                                    s.SetAddressMode(true);
                                    s.SetName("Kalvix");
                                    s.SetVersion(0x16);
                                },
                                [](Block& b) {
                                    // Starts from the full record because the mode, address,
                                    // netmask and gateway are set to the values it already holds,
                                    // its mask 0x1F already has each bit these setters add, and
                                    // the MAC is not touched. Version, list and name are the
                                    // fields that differ.
                                    FullRecord(b);
                                    b[0] = 0x16;
                                    PutBE32(b, 20, 0);
                                    PutBE32(b, 24, 0);
                                    // The old name "Kalvix-42" is longer than the new one, so the
                                    // whole field is cleared first; the write must not leave "-42"
                                    // behind in bytes 70 to 72.
                                    std::fill(b.begin() + 64, b.begin() + 128, 0);
                                    PutText(b, 64, "Kalvix");
                                },
                                [](const KalvixSettings& s) {
                                    EXPECT_TRUE(s.GetAddressList().empty());
                                    EXPECT_EQ(s.GetName(), "Kalvix");
                                }}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(KalvixSettings, SettersSetTheirChangeBitsAndSetVersionNone)
{
    // The setters work on memory alone, so an empty device handle is enough here.
    KalvixSettings settings{DravoIODevice::spBaseIODevice()};
    EXPECT_EQ(settings.GetChangeMask(), 0);
    // Each setter with the bit it must set. Address and netmask share 0x02, and adding to the list
    // and clearing it share 0x08. Most rows pass a value equal to the default, which shows that
    // the bit records the call and not a difference in value.
    const struct
    {
        std::function<void(KalvixSettings&)> set;
        uint8_t bit;
    } setters[] = {
        {[](KalvixSettings& s) { s.SetAddressMode(false); }, 0x01},
        {[](KalvixSettings& s) { s.SetAddress(IPv4Address()); }, 0x02},
        {[](KalvixSettings& s) { s.SetNetmask(IPv4Address()); }, 0x02},
        {[](KalvixSettings& s) { s.SetGateway(IPv4Address()); }, 0x04},
        {[](KalvixSettings& s) { s.AddListAddress(IPv4Address()); }, 0x08},
        {[](KalvixSettings& s) { s.ClearAddressList(); }, 0x08},
        {[](KalvixSettings& s) { s.SetName(""); }, 0x10},
        {[](KalvixSettings& s) { s.SetVersion(9); }, 0x00},
    };
    for (const auto& setter : setters) {
        // A new object for each row, since bits add up in the mask and one left from an earlier
        // row would hide a missing one.
        KalvixSettings one{DravoIODevice::spBaseIODevice()};
        setter.set(one);
        EXPECT_EQ(one.GetChangeMask(), setter.bit);
    }
    // A setter keeps the text as given.
    settings.SetAddress(IPv4Address::FromText("010.0.0.1"));
    EXPECT_EQ(settings.GetAddress().GetText(), "010.0.0.1");
}

TEST(KalvixSettings, FailedReadsAndWritesLeaveTheRecordAlone)
{
    // With no device behind them, both calls must report failure through their result.
    KalvixSettings none{DravoIODevice::spBaseIODevice()};
    EXPECT_FALSE(none.Read());
    EXPECT_FALSE(none.Write());

    // A settings area of 511 bytes delivers a short read.
    MemoryBlockDevice* memory = new MemoryBlockDevice(512, 2);
    DravoIODevice::spBaseIODevice disk(memory);
    ASSERT_TRUE(disk->Open());
    Block stored{};
    // The disk holds a complete record, so any field taken over from the short read would show up
    // as a value other than the defaults checked below.
    FullRecord(stored);
    std::copy(stored.begin(), stored.end(), memory->Data().begin());
    // With false as the last argument, 0 and 511 count bytes, not blocks, so the area ends one
    // byte before the record does.
    DravoIODevice::spBaseIODevice shortArea(new DravoIODevice::ChunkIODevice(disk, 0, 511, false));
    ASSERT_TRUE(shortArea->Open());
    KalvixSettings settings(shortArea);
    // Gives the object a value and a change bit of its own, which the failed read must not
    // overwrite.
    settings.SetName("before");
    EXPECT_FALSE(settings.Read());
    EXPECT_EQ(settings.GetName(), "before");
    // The version would be 0x15 and the list would have two entries if the 511 bytes had been
    // used.
    EXPECT_EQ(settings.GetVersion(), 0);
    EXPECT_TRUE(settings.GetAddressList().empty());
    // Still the bit from SetName alone, not the 0x1F stored on the disk.
    EXPECT_EQ(settings.GetChangeMask(), 0x10);
    EXPECT_FALSE(settings.Write()) << "511 of 512 bytes written is a failure";

    // A failing device: read fails, write fails, record unchanged.
    KalvixSettings onDisk(disk);
    // The settings are in block 0, so from here on both reading and writing them fail.
    memory->FailBlock(0);
    EXPECT_FALSE(onDisk.Read());
    // Empty as in a new object, although the block holds "Kalvix-42".
    EXPECT_EQ(onDisk.GetName(), "");
    onDisk.SetName("kept");
    EXPECT_FALSE(onDisk.Write());
    EXPECT_EQ(onDisk.GetName(), "kept");
    // A failed write does not clear the change bit, so the object still shows the name as changed.
    EXPECT_EQ(onDisk.GetChangeMask(), 0x10);
}

} // namespace
