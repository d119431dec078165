// The users list: where it ends, what an entry holds, and an erase that
// leaves no entry readable.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MemoryBlockDevice.h"
#include "iodevice/ChunkIODevice.h"
#include "settings/KalvixUsers.h"

namespace {

using DravoKalvix::KalvixUsers;

const uint32_t kAreaFirst = 4;  // users area: blocks 4.. of the disk
const uint32_t kAreaBlocks = 2; // eight entries
const uint32_t kDiskBlocks = 8;

struct User
{
    std::string name;
    std::string secret;
    uint8_t last; // byte 127
};

// A disk whose users area holds `users` from entry 0 on; every byte of the disk
// outside the entries is 0xC3 (so it is never an end marker), unless
// markerAt names the entry that is the end marker (first byte 0).
struct UsersDisk
{
    UsersDisk(const std::vector<User>& users, int markerAt)
        : memory(new MemoryBlockDevice(512, kDiskBlocks)), disk(memory)
    {
        std::fill(memory->Data().begin(), memory->Data().end(), 0xC3);
        for (size_t i = 0; i < users.size(); ++i) {
            uint8_t* e = Entry(i);
            std::fill(e, e + 128, 0);
            std::copy(users[i].name.begin(), users[i].name.end(), e);
            std::copy(users[i].secret.begin(), users[i].secret.end(), e + 64);
            e[127] = users[i].last;
        }
        if (markerAt >= 0) {
            Entry(static_cast<size_t>(markerAt))[0] = 0;
        }
        disk->Open();
        area = DravoIODevice::spBaseIODevice(
            new DravoIODevice::ChunkIODevice(disk, kAreaFirst, kAreaBlocks, true));
        area->Open();
    }
    uint8_t* Entry(size_t i) { return memory->Data().data() + kAreaFirst * 512 + i * 128; }

    MemoryBlockDevice* memory;
    DravoIODevice::spBaseIODevice disk;
    DravoIODevice::spBaseIODevice area;
};

std::vector<User> Users(size_t n)
{
    std::vector<User> users;
    for (size_t i = 0; i < n; ++i) {
        users.push_back(
            User{"user" + std::to_string(i), "secret-" + std::to_string(i), uint8_t(i % 2 ? 0x80 : 0)});
    }
    return users;
}

struct ReadCase
{
    const char* name;
    std::vector<User> users;
    int markerAt;
    bool ok;
    std::vector<User> expected; // secret is the expected second text, last the flag (0/1)
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsersRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(UsersRead, ReadsUpToTheEndMarker)
{
    const ReadCase& c = GetParam();
    UsersDisk disk(c.users, c.markerAt);
    KalvixUsers users(disk.area);
    EXPECT_EQ(users.Read(), c.ok);
    ASSERT_EQ(users.GetEntries().size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(users.GetEntries()[i].GetName(), c.expected[i].name) << "entry " << i;
        EXPECT_EQ(users.GetEntries()[i].GetSecondText(), c.expected[i].secret) << "entry " << i;
        EXPECT_EQ(users.GetEntries()[i].GetFlag(), c.expected[i].last != 0) << "entry " << i;
    }
}

std::vector<User> Expected(size_t n)
{
    std::vector<User> users = Users(n);
    for (User& u : users) {
        u.last = u.last != 0;
    }
    return users;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsersRead,
    ::testing::Values(ReadCase{"empty_list", {}, 0, true, {}},
                      ReadCase{"four_then_marker_in_next_block", Users(4), 4, true, Expected(4)},
                      ReadCase{"marker_inside_a_block", Users(5), 5, true, Expected(5)},
                      // Without a marker the read runs past the area and fails,
                      // keeping every entry read.
                      ReadCase{"full_area_without_marker", Users(8), -1, false, Expected(8)},
                      ReadCase{"flag_is_bit_7",
                               {{"a", "", 0x80}, {"b", "", 0x7F}, {"c", "", 0xFF}, {"d", "", 0x00}},
                               4,
                               true,
                               {{"a", "", 1}, {"b", "", 0}, {"c", "", 1}, {"d", "", 0}}},
                      ReadCase{"texts_filling_their_fields",
                               {{std::string(64, 'n'), std::string(63, 's'), 0xC1}},
                               1,
                               true,
                               {{std::string(64, 'n'), std::string(63, 's'), 1}}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(KalvixUsers, NoPartitionFailsAndReadReplacesTheEntries)
{
    KalvixUsers none{DravoIODevice::spBaseIODevice()};
    EXPECT_FALSE(none.Read());
    EXPECT_FALSE(none.Erase());

    UsersDisk disk(Users(3), 3);
    KalvixUsers users(disk.area);
    ASSERT_TRUE(users.Read());
    ASSERT_TRUE(users.Read());
    EXPECT_EQ(users.GetEntries().size(), 3u) << "a second read replaces, never appends";
    users.Clear();
    EXPECT_TRUE(users.GetEntries().empty());
}

struct EraseCase
{
    const char* name;
    size_t users;
    int markerAt;
    size_t wipedBytes; // from the start of the area
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const EraseCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsersErase : public ::testing::TestWithParam<EraseCase>
{
};

TEST_P(UsersErase, WipesEveryEntryThroughTheEndMarkerAndNothingElse)
{
    const EraseCase& c = GetParam();
    UsersDisk disk(Users(c.users), c.markerAt);
    const std::vector<uint8_t> before = disk.memory->Data();
    KalvixUsers users(disk.area);
    users.Read();
    const size_t inMemory = users.GetEntries().size();

    ASSERT_TRUE(users.Erase());
    EXPECT_EQ(users.GetEntries().size(), inMemory) << "erase leaves memory alone";

    const size_t areaStart = kAreaFirst * 512;
    const std::vector<uint8_t>& after = disk.memory->Data();
    EXPECT_TRUE(std::all_of(after.begin() + areaStart, after.begin() + areaStart + c.wipedBytes,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(after.begin() + areaStart + c.wipedBytes, after.end(),
                           before.begin() + areaStart + c.wipedBytes))
        << "bytes after the end marker changed";
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + areaStart, before.begin()));
    const std::string bytes(after.begin(), after.end());
    EXPECT_EQ(bytes.find("secret-"), std::string::npos) << "a second text survived the erase";

    KalvixUsers again(disk.area);
    EXPECT_TRUE(again.Read());
    EXPECT_TRUE(again.GetEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UsersErase,
                         ::testing::Values(EraseCase{"empty_list_wipes_its_marker", 0, 0, 128},
                                           EraseCase{"marker_in_second_block", 5, 5, 6 * 128},
                                           EraseCase{"marker_right_after_first_block", 4, 4, 5 * 128},
                                           EraseCase{"full_area_wiped_to_its_end", 8, -1, 8 * 128}),
                         [](const ::testing::TestParamInfo<EraseCase>& info) {
                             return std::string(info.param.name);
                         });

// An erase that cannot read the whole list writes nothing: wiping only the
// start of the list would hide its rest from every later erase.
TEST(KalvixUsers, EraseWithAnUnreadableBlockWritesNothing)
{
    for (uint32_t badBlock : {kAreaFirst, kAreaFirst + 1}) {
        SCOPED_TRACE(badBlock);
        UsersDisk disk(Users(6), 6);
        disk.memory->FailBlock(badBlock);
        const std::vector<uint8_t> before = disk.memory->Data();
        KalvixUsers users(disk.area);
        EXPECT_FALSE(users.Erase());
        EXPECT_EQ(disk.memory->Data(), before);
    }
}

// The list is zeroed from its last block to its first, so that an erase cut
// after any of its writes leaves a list a new erase still finds whole.
TEST(KalvixUsers, AnEraseCutAfterAnyWriteIsFinishedByTheNextOne)
{
    // Calls 0 and 1 read the two blocks of the list; the calls after them
    // write it. The failing call ends the first erase there.
    for (size_t cut : {2, 3, 4}) {
        SCOPED_TRACE(cut);
        UsersDisk disk(Users(6), 6);
        disk.memory->ClearCalls();
        disk.memory->FailCall(cut);
        KalvixUsers cutShort(disk.area);
        EXPECT_FALSE(cutShort.Erase());

        KalvixUsers again(disk.area);
        EXPECT_TRUE(again.Erase());
        const std::string bytes(disk.memory->Data().begin(), disk.memory->Data().end());
        EXPECT_EQ(bytes.find("user"), std::string::npos);
        EXPECT_EQ(bytes.find("secret-"), std::string::npos);
    }
}

} // namespace
