// The Kalvix drive against the device emulator: which disks open, how the
// partitions are numbered, what Close leaves behind, and the settings and
// users operations as they reach the disk image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KalvixImage.h"
#include "SimFixture.h"
#include "kalvix/KalvixDrive.h"
#include "scsi/DriveList.h"

using DravoKalvix::KalvixDrive;
using DravoKalvix::PartitionMap;
using KalvixSim::ImageLayout;
using KalvixSim::KalvixImageOptions;

namespace {

const uint64_t kBlock = 512;

// GoogleTest builds a new fixture object for each test. Within a test, Create must come before
// Drive, which finds the image by its path.
class KalvixDriveTest : public KalvixSim::SimTest
{
protected:
    // Creates a.kvxdisk with the given options and installs the source.
    ImageLayout Create(const KalvixImageOptions& options = KalvixImageOptions::Compact(),
                       const std::string& fileName = "a.kvxdisk")
    {
        // The helpers that return a value use EXPECT_TRUE and ADD_FAILURE, because a fatal ASSERT
        // is allowed only in functions returning void. After a failure here the test runs on with
        // whatever is in the layout.
        ImageLayout layout;
        std::string error;
        EXPECT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(fileName), options, &error, &layout)) << error;
        return layout;
    }

    DravoScsiLib::spDriveInfo Drive(const std::string& fileName = "a.kvxdisk")
    {
        sim.Install();
        DravoScsiLib::DriveList list;
        EXPECT_TRUE(list.Enumerate());
        for (const auto& drive : list) {
            // Matching on the path picks the right drive when a test has made several images. If
            // none matches, the failure is recorded and the caller gets an empty pointer.
            if (drive->location && drive->location->GetPath() == sim.ImagePath(fileName))
                return drive;
        }
        ADD_FAILURE() << fileName << " not enumerated";
        return DravoScsiLib::spDriveInfo();
    }

    // The map an image should give: fixed 0 and 1, the layout block's areas,
    // then the data partitions by start.
    static PartitionMap Expected(const ImageLayout& layout)
    {
        PartitionMap map;
        map[0] = {0, 1};
        map[1] = {1, 1};
        // The last block is inclusive, hence the + 1: an area from 8 to 15 has 8 blocks.
        map[2] = {layout.settingsFirst, layout.settingsLast - layout.settingsFirst + 1};
        map[3] = {layout.usersFirst, layout.usersLast - layout.usersFirst + 1};
        std::vector<KalvixSim::ImagePartition> data = layout.partitions;
        // A stable sort keeps partitions with the same start in the order in which the layout
        // lists them.
        std::stable_sort(data.begin(), data.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Data partitions take the numbers 4 to 9. A seventh one by start gets no entry in the
        // map.
        for (size_t i = 0; i < data.size() && i < 6; ++i)
            map[int32_t(4 + i)] = {data[i].first, data[i].count};
        return map;
    }

    std::vector<uint8_t> BootRecord() { return sim.ReadImage("a.kvxdisk", 0, 512); }
    void PutEntry(std::vector<uint8_t>& sector, int slot, const uint8_t* entry)
    {
        // The partition table begins at byte 446 of the boot record and has 16 bytes per entry, so
        // slot 2 is at 478.
        std::memcpy(sector.data() + 446 + 16 * slot, entry, 16);
    }
    static uint32_t Le32(const uint8_t* at)
    {
        // Only the top byte needs the cast: shifted by 24 as a signed int it could run into the
        // sign bit, while the lower three bytes fit an int.
        return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24;
    }
    static void PutLe32(uint8_t* at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(value >> (8 * i));
    }
};

void ExpectMap(const PartitionMap& actual, const PartitionMap& expected)
{
    // With equal sizes and every expected number found, the actual map cannot hold an extra
    // partition. A failed ASSERT leaves only this function, and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& entry : expected) {
        auto found = actual.find(entry.first);
        ASSERT_NE(found, actual.end()) << "partition " << entry.first;
        EXPECT_EQ(found->second.firstBlock, entry.second.firstBlock) << "partition " << entry.first;
        EXPECT_EQ(found->second.blockCount, entry.second.blockCount) << "partition " << entry.first;
    }
}

TEST_F(KalvixDriveTest, OpensAHealthyKalvixAndReadsItsRecords)
{
    KalvixImageOptions options = KalvixImageOptions::Compact();
    // The values set here differ from one another and are compared again after Open, so the test
    // shows that the options reach the image and come back through the drive.
    options.name = "Lab shelf";
    options.version = 0x12;
    options.users = 3;
    options.mac = {{0x02, 0x4b, 0x56, 0x58, 0xab, 0xcd}};
    const ImageLayout layout = Create(options);

    KalvixDrive drive(Drive());
    EXPECT_FALSE(drive.IsOpen());
    ASSERT_TRUE(drive.Open());
    EXPECT_TRUE(drive.IsOpen());
    ExpectMap(drive.GetPartitionMap(), Expected(layout));

    std::string name, mac;
    uint8_t version = 0;
    EXPECT_TRUE(drive.GetName(name));
    EXPECT_TRUE(drive.GetMacAddress(mac));
    EXPECT_TRUE(drive.GetVersion(&version));
    // A null target makes the call fail, and the version read just before stays as it was.
    EXPECT_FALSE(drive.GetVersion(nullptr));
    EXPECT_EQ(name, "Lab shelf");
    EXPECT_EQ(mac, "02:4b:56:58:ab:cd");
    EXPECT_EQ(version, 0x12);

    std::vector<KalvixDrive::UserSummary> users;
    ASSERT_TRUE(drive.GetUsers(users));
    EXPECT_EQ(users.size(), 3u);
    for (const auto& user : users)
        EXPECT_FALSE(user.name.empty());

    // Partition 5 is a window over the kernel partition: its first bytes are
    // those the image creator put at the start of that partition.
    DravoIODevice::spBaseIODevice kernel;
    ASSERT_TRUE(drive.OpenPartition(5, kernel));
    uint64_t size = 0;
    ASSERT_TRUE(kernel->GetSize(size));
    // The map counts blocks and the device counts bytes, so a partition of 10 blocks must report
    // 5120.
    EXPECT_EQ(size, Expected(layout)[5].blockCount * kBlock);
    const std::string header = KalvixSim::PartitionHeader("LinuxKernel");
    std::vector<char> bytes(header.size());
    uint32_t done = 0;
    ASSERT_TRUE(kernel->Read(0, uint32_t(bytes.size()), bytes.data(), &done));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), header);
}

TEST_F(KalvixDriveTest, RefusesDisksThatAreNotKalvixDisks)
{
    struct Case
    {
        const char* what;
        uint32_t blockSize;
        int dataPartitions;
        bool clearIdentifier;
        bool invertUsersArea;
    };
    // Each row spoils one condition and leaves the other columns at their usual values, so a
    // refusal can be put down to that condition.
    const Case cases[] = {
        {"4096-byte blocks", 4096, 6, false, false},
        {"no layout identifier", 512, 6, true, false},
        {"five data partitions", 512, 5, false, false},
        {"users area ending before it starts", 512, 6, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each case keeps the damage of one case out of the next.
        const std::string file = "bad" + std::to_string(index++) + ".kvxdisk";
        KalvixImageOptions options = KalvixImageOptions::Compact();
        options.blockSize = c.blockSize;
        options.dataPartitions = c.dataPartitions;
        const ImageLayout layout = Create(options, file);
        // The identifier is the last four bytes of block 1, at byte 512 + 508 = 1020 of the image.
        if (c.clearIdentifier)
            sim.WriteImage(file, 512 + 508, {0, 0, 0, 0});
        if (c.invertUsersArea) {
            std::vector<uint8_t> entry(8);
            // The entry is made to run from the old last block to the block before the old first
            // one. An area from 20 to 27 becomes 27 to 19, so its last block lies below its first.
            PutLe32(entry.data(), uint32_t(layout.usersLast));
            PutLe32(entry.data() + 4, uint32_t(layout.usersFirst) - 1);
            // The users entry is the fourth in the layout block: 3 * 8 = 24 bytes in.
            sim.WriteImage(file, 512 + 24, entry);
        }

        KalvixDrive drive(Drive(file));
        auto device = sim.Device(file);
        ASSERT_TRUE(device);
        EXPECT_FALSE(drive.Open());
        EXPECT_FALSE(drive.IsOpen());
        EXPECT_TRUE(drive.GetPartitionMap().empty());
        std::string name;
        EXPECT_FALSE(drive.GetName(name));
        // A refused Open must also give back the handles it took on the way.
        EXPECT_EQ(device->OpenHandleCount(), 0u);
    }
}

TEST_F(KalvixDriveTest, SystemAreasOfOneBlockOpen)
{
    // The layout block gives first and last block of each area; equal means one block.
    const struct
    {
        const char* what;
        bool settings;
        bool users;
    } cases[] = {{"settings", true, false}, {"users", false, true}, {"both", true, true}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "one" + std::to_string(index++) + ".kvxdisk";
        KalvixImageOptions options = KalvixImageOptions::Compact();
        options.name = "Single";
        options.users = 2; // the list and its end marker fit one block
        ImageLayout layout = Create(options, file);
        std::vector<uint8_t> entries(16);
        // The local layout is changed together with the image, so that Expected works out a count
        // of 1 from the same numbers: last - first + 1 with both equal.
        if (c.settings)
            layout.settingsLast = layout.settingsFirst;
        if (c.users)
            layout.usersLast = layout.usersFirst;
        PutLe32(entries.data(), uint32_t(layout.settingsFirst));
        PutLe32(entries.data() + 4, uint32_t(layout.settingsLast));
        PutLe32(entries.data() + 8, uint32_t(layout.usersFirst));
        PutLe32(entries.data() + 12, uint32_t(layout.usersLast));
        // Bytes 16 to 31 of block 1 hold the settings entry and then the users entry. Both are
        // written in each case; the one not under test keeps its own values.
        sim.WriteImage(file, 512 + 16, entries);

        KalvixDrive drive(Drive(file));
        ASSERT_TRUE(drive.Open());
        ExpectMap(drive.GetPartitionMap(), Expected(layout));
        std::string name;
        EXPECT_TRUE(drive.GetName(name));
        EXPECT_EQ(name, "Single");
        std::vector<KalvixDrive::UserSummary> users;
        ASSERT_TRUE(drive.GetUsers(users));
        EXPECT_EQ(users.size(), 2u);
    }
}

TEST_F(KalvixDriveTest, SevenDataPartitionsLeaveTheLastByStartUnnumbered)
{
    KalvixImageOptions options = KalvixImageOptions::Compact();
    options.dataPartitions = 7;
    const ImageLayout layout = Create(options);
    ASSERT_EQ(layout.partitions.size(), 7u);

    KalvixDrive drive(Drive());
    ASSERT_TRUE(drive.Open());
    ExpectMap(drive.GetPartitionMap(), Expected(layout));
    DravoIODevice::spBaseIODevice out;
    // Numbers 4 to 9 are used up by the first six, so 10 is the one the seventh partition would
    // have had. The refused call must leave the output pointer empty.
    EXPECT_FALSE(drive.OpenPartition(10, out));
    EXPECT_FALSE(out);
}

TEST_F(KalvixDriveTest, NumbersDataPartitionsByStartWhateverTheirSlots)
{
    const ImageLayout layout = Create();
    const std::vector<uint8_t> original = BootRecord();
    // Slot orders of the boot record's four entries (three primaries and the
    // extended partition that holds the logical ones).
    const int orders[][4] = {{3, 2, 1, 0}, {3, 0, 1, 2}, {1, 3, 0, 2}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
        std::vector<uint8_t> sector = original;
        // The entries are read from the untouched original and not from the sector being filled.
        // With the order 3, 2, 1, 0, slot 0 is overwritten first, yet slot 3 still needs the old
        // entry 0.
        for (int slot = 0; slot < 4; ++slot)
            PutEntry(sector, slot, original.data() + 446 + 16 * order[slot]);
        sim.WriteImage("a.kvxdisk", 0, sector);

        KalvixDrive drive(Drive());
        ASSERT_TRUE(drive.Open());
        // Moving entries between slots changes no start or size, so the map expected for the
        // unchanged image still holds.
        ExpectMap(drive.GetPartitionMap(), Expected(layout));
    }
}

TEST_F(KalvixDriveTest, EqualStartsGoInTableOrder)
{
    Create();
    const std::vector<uint8_t> original = BootRecord();
    const uint8_t* slot0 = original.data() + 446;
    // Within an entry the start sector is at byte 8 and the sector count at byte 12.
    const uint32_t start = Le32(slot0 + 8);
    // Both size orders are tried because a reader that broke ties by size would pass one of them
    // by chance. With 200 in slot 0 and 100 in slot 1, partition 4 must have 200 blocks.
    const uint32_t sizes[2][2] = {{100, 200}, {200, 100}};
    for (const auto& pair : sizes) {
        SCOPED_TRACE(pair[0]);
        std::vector<uint8_t> sector = original;
        // Slots 0 and 1 both start where slot 0 did.
        PutLe32(sector.data() + 446 + 12, pair[0]);
        PutLe32(sector.data() + 446 + 16 + 8, start);
        PutLe32(sector.data() + 446 + 16 + 12, pair[1]);
        sim.WriteImage("a.kvxdisk", 0, sector);

        KalvixDrive drive(Drive());
        ASSERT_TRUE(drive.Open());
        const PartitionMap& map = drive.GetPartitionMap();
        EXPECT_EQ(map.at(4).firstBlock, start);
        EXPECT_EQ(map.at(4).blockCount, pair[0]);
        EXPECT_EQ(map.at(5).firstBlock, start);
        EXPECT_EQ(map.at(5).blockCount, pair[1]);
    }
}

TEST_F(KalvixDriveTest, OpenCloseAndReopen)
{
    const ImageLayout layout = Create();
    KalvixDrive drive(Drive());
    ASSERT_TRUE(drive.Open());
    auto device = sim.Device("a.kvxdisk");

    // A second Open of an open drive sends nothing.
    const size_t commandsBefore = device->Commands().size();
    EXPECT_TRUE(drive.Open());
    EXPECT_EQ(device->Commands().size(), commandsBefore);

    DravoIODevice::spBaseIODevice first, second;
    ASSERT_TRUE(drive.OpenPartition(8, first));
    ASSERT_TRUE(drive.OpenPartition(8, second));
    // Two openings of one partition give two separate device objects.
    EXPECT_NE(first.Get(), second.Get());

    EXPECT_TRUE(drive.Close());
    // Closing a drive that is already closed counts as success.
    EXPECT_TRUE(drive.Close());
    EXPECT_FALSE(drive.IsOpen());
    // The count must be zero although first and second are still held here, so a window must not
    // keep the device handle open.
    EXPECT_EQ(device->OpenHandleCount(), 0u);
    DravoIODevice::spBaseIODevice out;
    EXPECT_FALSE(drive.OpenPartition(5, out));
    uint8_t version = 0;
    EXPECT_FALSE(drive.GetVersion(&version));
    EXPECT_FALSE(drive.SetName("x"));
    EXPECT_FALSE(drive.ClearUsers());
    // A window still held after Close stays alive but reaches nothing.
    char byte = 0;
    EXPECT_FALSE(first->Read(0, 1, &byte));

    // Reopening reads everything anew.
    const std::string renamed = "Renamed";
    // The name begins at byte 64 of the settings block. It is changed in the image while the drive
    // is closed, so a name kept in memory from the first Open would fail the comparison below.
    sim.WriteImage("a.kvxdisk", layout.settingsFirst * kBlock + 64,
                   std::vector<uint8_t>(renamed.begin(), renamed.end()));
    ASSERT_TRUE(drive.Open());
    std::string name;
    ASSERT_TRUE(drive.GetName(name));
    EXPECT_EQ(name, renamed);
    ExpectMap(drive.GetPartitionMap(), Expected(layout));
}

TEST_F(KalvixDriveTest, SettersWriteTheSettingsBlock)
{
    const ImageLayout layout = Create();
    KalvixDrive drive(Drive());
    ASSERT_TRUE(drive.Open());
    ASSERT_TRUE(drive.SetVersion(0x2B));
    ASSERT_TRUE(drive.SetName("Kalvix"));
    ASSERT_TRUE(
        drive.SetNetworkSettings(true, "10.1.2.3", "255.0.0.0", "10.0.0.1", {"10.9.9.9", "10.8.8.8"}));

    // The block is read from the image and not through the drive, which proves that the setters
    // wrote to the disk and did not only change memory.
    const std::vector<uint8_t> block = sim.ReadImage("a.kvxdisk", layout.settingsFirst * kBlock, 512);
    EXPECT_EQ(block[0], 0x2B);
    // The mask limits the check to the five low bits, all of which must be set after these calls;
    // the upper three are left unchecked.
    EXPECT_EQ(block[3] & 0x1F, 0x1F);
    // Seven groups of four bytes, from byte 4 on: the address mode as a number with its high byte
    // first, then address, netmask, gateway, the two list addresses and a group of zeros.
    const std::vector<uint8_t> expectedNetwork = {0, 0, 0,  1, 10, 1, 2,  3, 255, 0, 0, 0, 10, 0,
                                                  0, 1, 10, 9, 9,  9, 10, 8, 8,   8, 0, 0, 0,  0};
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 4, block.begin() + 32), expectedNetwork);
    // Building the string from a pointer stops at the first zero byte, so the name must be stored
    // with a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 64), "Kalvix");

    // A second drive object has seen none of the setter calls, so its answers come from the image.
    // The list must come back with two addresses: the zero group after them is not an address.
    KalvixDrive reread(Drive());
    ASSERT_TRUE(reread.Open());
    KalvixDrive::NetworkSettings network;
    ASSERT_TRUE(reread.GetNetworkSettings(network));
    EXPECT_TRUE(network.addressMode);
    EXPECT_EQ(network.address, "10.1.2.3");
    EXPECT_EQ(network.netmask, "255.0.0.0");
    EXPECT_EQ(network.gateway, "10.0.0.1");
    EXPECT_EQ(network.addressList, (std::vector<std::string>{"10.9.9.9", "10.8.8.8"}));
}

TEST_F(KalvixDriveTest, FailedUsersEraseKeepsTheUsersInMemory)
{
    KalvixImageOptions options = KalvixImageOptions::Compact();
    options.users = 2;
    const ImageLayout layout = Create(options);
    KalvixDrive drive(Drive());
    ASSERT_TRUE(drive.Open());
    // The errors cover the whole users area and are set only after Open, which has to read the
    // users without trouble first.
    sim.Device("a.kvxdisk")->SetMediumError(layout.usersFirst, layout.usersLast);

    EXPECT_FALSE(drive.ClearUsers());
    std::vector<KalvixDrive::UserSummary> users;
    ASSERT_TRUE(drive.GetUsers(users));
    // The list in memory may be emptied only after the erase on disk succeeded; otherwise the
    // drive would report no users while the disk still had them.
    EXPECT_EQ(users.size(), 2u);

    sim.Device("a.kvxdisk")->ClearFaults();
    // The same open drive is used again, so a failed erase must not stop a later one from working.
    EXPECT_TRUE(drive.ClearUsers());
    ASSERT_TRUE(drive.GetUsers(users));
    EXPECT_TRUE(users.empty());
    // The image is checked as well, since an empty list in memory does not show that the disk was
    // written.
    EXPECT_EQ(sim.ReadImage("a.kvxdisk", layout.usersFirst * kBlock, 1)[0], 0);
}

} // namespace
