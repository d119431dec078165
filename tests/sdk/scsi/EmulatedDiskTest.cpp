// Enumeration and the disk and partition devices against the device emulator:
// what reached the device is read back from its command log, and what was
// written from its image file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "iodevice/RawScsiIODevice.h"
#include "kalvix/KalvixPartition.h"
#include "scsi/DriveList.h"
#include "scsi/KalvixScsiDevice.h"

using namespace DravoScsiLib;
using DravoIODevice::RawScsiIODevice;
using DravoIODevice::ScsiIODevice;
using DravoIODevice::spBaseIODevice;
using KalvixSim::SimEvent;
using KalvixSim::SimLogEntry;

namespace {

// INQUIRY identification fields have a fixed width, 8 bytes for the vendor and 16 for the product.
// The padding spaces are part of the value and take part in the comparisons below.
const std::string kVendor = "Dravo   ";
const std::string kProduct = "Kalvixo         ";

// "opcode:lba+blocks" for every request since the log was cleared, e.g.
// "D8:149+1 D8:150+2"; capacity and mode commands show the opcode alone.
std::string Requests(KalvixSim::SimDevice& device)
{
    std::string text;
    // Large enough for the longest transfer item: two hex digits, a colon, 20 digits, a plus sign,
    // 10 digits and the NUL make 35 bytes.
    char item[40];
    for (const SimLogEntry& entry : device.Commands()) {
        // READ(10) and WRITE(10), then the raw commands 0xD8 and 0xDA that read and write in the
        // same way.
        const bool transfer =
            entry.opcode == 0x28 || entry.opcode == 0x2A || entry.opcode == 0xD8 || entry.opcode == 0xDA;
        if (transfer) {
            std::snprintf(item, sizeof item, "%02X:%llu+%u", entry.opcode,
                          static_cast<unsigned long long>(entry.lba), entry.blocks);
        } else {
            std::snprintf(item, sizeof item, "%02X", entry.opcode);
        }
        text += text.empty() ? item : std::string(" ") + item;
        // A refused command failed in the system, so it is marked as such whatever its status
        // field holds; "(check)" means that the device itself answered with a status other than
        // GOOD.
        if (entry.event == SimEvent::Refused) {
            text += "(refused)";
        } else if (entry.scsiStatus != 0) {
            text += "(check)";
        }
    }
    return text;
}

// Returns an empty pointer if no record has this path. A record without a location is skipped, not
// dereferenced.
spDriveInfo FindDrive(const DriveList& list, const std::string& path)
{
    for (const spDriveInfo& drive : list) {
        if (drive->location && drive->location->GetPath() == path) {
            return drive;
        }
    }
    return spDriveInfo();
}

class EmulatedDisk : public KalvixSim::SimTest
{
protected:
    // Enumerates the installed emulator and returns the record of one image.
    spDriveInfo Drive(const std::string& fileName)
    {
        // The list ends with this function; the returned pointer holds its own count and keeps the
        // record alive.
        DriveList list;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns one.
        EXPECT_TRUE(list.Enumerate());
        spDriveInfo drive = FindDrive(list, sim.ImagePath(fileName));
        EXPECT_TRUE(drive) << fileName;
        return drive;
    }
};

} // namespace

// Six disks are enumerated, and all but a and e are made to miss the filter: b is foreign, c and d
// differ in the vendor field, f in the product. The list is expected in the order in which the
// images were added, so index i stands for the same disk in the list and in the emulator.
TEST_F(EmulatedDisk, EnumerationIdentifiesEveryDiskAndTheFilterKeepsKalvixOnly)
{
    sim.AddKalvix("a.kvxdisk");
    sim.AddForeign("b.kvxdisk");
    sim.AddKalvix("c.kvxdisk");
    sim.AddKalvix("d.kvxdisk");
    sim.AddKalvix("e.kvxdisk");
    sim.AddKalvix("f.kvxdisk");
    sim.Install();
    // Near misses of the Kalvix identification.
    const std::vector<std::pair<std::string, std::string>> identities = {
        {"c.kvxdisk", "DRAVO   "},                    // other letter case
        {"d.kvxdisk", std::string("Dravo\0\0\0", 8)}, // NUL instead of spaces
    };
    for (const auto& identity : identities) {
        // The configuration is edited as a local copy and takes effect only through SetConfig(),
        // which has to come before Enumerate().
        KalvixSim::SimConfig config = sim.Device(identity.first)->Config();
        config.identity.vendor = identity.second;
        sim.Device(identity.first)->SetConfig(config);
    }
    // A USB bridge that answers only the 36 bytes of standard INQUIRY data.
    KalvixSim::SimConfig bridge = sim.Device("e.kvxdisk")->Config();
    // Vendor and product lie in bytes 8 to 31 of the INQUIRY data and the vendor-specific field
    // starts at byte 36, so this disk can still be identified but sends nothing of that field.
    bridge.inquiryLength = 36;
    sim.Device("e.kvxdisk")->SetConfig(bridge);
    KalvixSim::SimConfig other = sim.Device("f.kvxdisk")->Config();
    // Still 16 characters with its padding, so this disk differs in the text of the product and
    // not in the field's width.
    other.identity.product = "Kalvixo Mini    ";
    sim.Device("f.kvxdisk")->SetConfig(other);

    DriveList list;
    ASSERT_TRUE(list.Enumerate());
    ASSERT_EQ(list.size(), 6u);
    const char* const names[] = {"a", "b", "c", "d", "e", "f"};
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto device = sim.Device(i);
        EXPECT_EQ(list[i]->location->GetPath(), sim.ImagePath(std::string(names[i]) + ".kvxdisk"));
        EXPECT_EQ(list[i]->vendor.size(), 8u);
        EXPECT_EQ(list[i]->product.size(), 16u);
        EXPECT_EQ(list[i]->vendorSpecific.size(), 6u);
        EXPECT_EQ(list[i]->blockCount, device->PublicBlockCount());
        EXPECT_EQ(list[i]->blockSize, device->BlockSize());
        EXPECT_EQ(list[i]->capacity, device->PublicBlockCount() * device->BlockSize());
        // Enumeration must not leave a handle open on a disk it has recorded.
        EXPECT_EQ(device->OpenHandleCount(), 0u);
    }
    EXPECT_EQ(list[0]->vendor, kVendor);
    EXPECT_EQ(list[0]->product, kProduct);
    EXPECT_EQ(list[0]->vendorSpecific, sim.Device(size_t(0))->Config().identity.vendorSpecific);
    // The explicit length keeps the NULs; built from the literal alone, the string would end after
    // "Dravo".
    EXPECT_EQ(list[3]->vendor, std::string("Dravo\0\0\0", 8));
    EXPECT_EQ(list[4]->vendorSpecific, std::string(6, '\0')) << "not sent by the short answer";

    const DriveList kalvix = list.Filter(kVendor, kProduct);
    ASSERT_EQ(kalvix.size(), 2u);
    // Comparing the pointers shows that the filtered list refers to the same records and not to
    // equal copies.
    EXPECT_EQ(kalvix[0].Get(), list[0].Get());
    EXPECT_EQ(kalvix[1].Get(), list[4].Get());
    // Records are shared, one count per list holding them.
    EXPECT_EQ(list[0].UseCount(), 2);
    EXPECT_EQ(list[1].UseCount(), 1);

    const DriveList anyProduct = list.Filter(kVendor, "");
    ASSERT_EQ(anyProduct.size(), 3u);
    // f has the right vendor and the wrong product, so it was dropped above and comes back here.
    EXPECT_EQ(anyProduct[2].Get(), list[5].Get());
    EXPECT_EQ(list.Filter("", "no such product").size(), 6u);
    // One count each for list, kalvix and anyProduct. The result of the previous call was a
    // temporary and has already given up its count.
    EXPECT_EQ(list[0].UseCount(), 3);
}

TEST_F(EmulatedDisk, ADiskThatDoesNotAnswerKeepsWhatItAnswered)
{
    sim.AddKalvix("a.kvxdisk");
    sim.AddKalvix("b.kvxdisk");
    sim.AddKalvix("c.kvxdisk");
    sim.Install();
    // Commands are counted from 1 for each device, and INQUIRY is the first that enumeration
    // sends.
    sim.Device("a.kvxdisk")->RefuseCommand(1); // the INQUIRY is refused by the system
    KalvixSim::SimFaults faults = sim.Device("b.kvxdisk")->Faults();
    faults.refuseCommand = 2; // the READ CAPACITY(10)
    sim.Device("b.kvxdisk")->SetFaults(faults);

    DriveList list;
    // A disk that fails a command does not make the enumeration fail; it stays in the list with
    // the fields it could not supply left empty or zero.
    ASSERT_TRUE(list.Enumerate());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->vendor, "");
    EXPECT_EQ(list[0]->product, "");
    EXPECT_EQ(list[0]->capacity, 0u);
    // The identity came from the INQUIRY before the refusal and is kept. This record therefore
    // passes the filter below with a block size of 0, so a match does not promise a known
    // capacity.
    EXPECT_EQ(list[1]->vendor, kVendor);
    EXPECT_EQ(list[1]->blockCount, 0u);
    EXPECT_EQ(list[1]->blockSize, 0u);
    EXPECT_EQ(list[1]->capacity, 0u);
    EXPECT_NE(list[2]->capacity, 0u);
    // The handles the refusals left open went with their devices.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sim.Device(i)->OpenHandleCount(), 0u);
    }
    // a has no vendor text to match, which leaves b and c.
    const DriveList kalvix = list.Filter(kVendor, kProduct);
    ASSERT_EQ(kalvix.size(), 2u);
    EXPECT_EQ(kalvix[0].Get(), list[1].Get());
}

TEST_F(EmulatedDisk, TheRawDiskOpensIntoRawModeAndClampsRequestsAtItsEnd)
{
    sim.AddKalvix("a.kvxdisk");
    sim.Install();
    auto device = sim.Device("a.kvxdisk");
    spKalvixScsiDevice scsi(new KalvixScsiDevice(Drive("a.kvxdisk")));
    // Drive() has enumerated the disk, and its commands are in the log too; clearing it here
    // leaves only what Open() sends.
    device->ClearLog();
    RawScsiIODevice disk(scsi);
    ASSERT_TRUE(disk.Open());
    // The order matters: the standard capacity, then the switch into raw mode, then the raw
    // capacity, whose values the disk reports from here on.
    EXPECT_EQ(Requests(*device), "25 DE D5");
    EXPECT_TRUE(scsi->IsRawMode());
    uint64_t blocks = 0;
    uint32_t size = 0;
    ASSERT_TRUE(disk.GetBlockCount(blocks));
    ASSERT_TRUE(disk.GetBlockSize(size));
    EXPECT_EQ(blocks, device->RawBlockCount());
    EXPECT_EQ(size, 512u);
    EXPECT_NE(blocks, device->PublicBlockCount()) << "the raw view is the whole disk";

    std::vector<uint8_t> buffer(5 * 512);
    uint32_t done = 0;
    device->ClearLog();
    // Five blocks are asked for where two remain. The call succeeds with the shorter count, so a
    // caller has to look at done and not only at the result.
    ASSERT_TRUE(disk.ReadBlocks(blocks - 2, 5, buffer.data(), &done));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(Requests(*device), "D8:" + std::to_string(blocks - 2) + "+2");
    const std::vector<uint8_t> image = sim.ReadImage("a.kvxdisk", (blocks - 2) * 512, 1024);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 1024), image);

    device->ClearLog();
    // A start at the very end leaves nothing to clamp to and is a failure, unlike the short read
    // above. This call and the one with a null buffer are turned down before a command is sent, as
    // the empty log shows.
    EXPECT_FALSE(disk.ReadBlocks(blocks, 1, buffer.data(), &done));
    EXPECT_FALSE(disk.ReadBlocks(0, 1, nullptr, &done));
    EXPECT_EQ(Requests(*device), "");

    // Block 1 through the byte interface: the layout block's identifier.
    uint8_t id[4];
    // Byte 512 + 508 = 1020 is the start of the last four bytes of block 1.
    ASSERT_TRUE(disk.Read(512 + 508, 4, id, &done));
    EXPECT_EQ(std::vector<uint8_t>(id, id + 4), std::vector<uint8_t>({0x00, 0x00, 0x6A, 0xA6}));

    // Both closes return false, so the result does not tell a first close from a repeated one; the
    // state and the log are what this test relies on.
    EXPECT_FALSE(disk.Close());
    EXPECT_FALSE(scsi->IsOpen());
    device->ClearLog();
    EXPECT_FALSE(disk.Close()) << "second close";
    EXPECT_TRUE(device->Log().empty());
    EXPECT_EQ(device->OpenHandleCount(), 0u);
}

TEST_F(EmulatedDisk, ARefusedRawModeLeavesTheDiskClosed)
{
    sim.AddKalvix("a.kvxdisk");
    sim.Install();
    auto device = sim.Device("a.kvxdisk");
    device->SetRawModeRefusal(KalvixSim::RawModeRefusal::SwitchOn);
    spKalvixScsiDevice scsi(new KalvixScsiDevice(Drive("a.kvxdisk")));
    device->ClearLog();
    RawScsiIODevice disk(scsi);
    EXPECT_FALSE(disk.Open());
    // The sequence stops at the failed switch: 0xD5 is not sent, and the standard capacity already
    // read does not serve as a substitute.
    EXPECT_EQ(Requests(*device), "25 DE(check)");
    EXPECT_FALSE(disk.IsOpen());
    EXPECT_FALSE(scsi->IsOpen());
    EXPECT_FALSE(scsi->IsRawMode());
    EXPECT_EQ(device->OpenHandleCount(), 0u);
    // The device's answer is kept for the caller.
    EXPECT_EQ(scsi->GetStatus().scsiStatus, 0x02);
    EXPECT_EQ(scsi->GetStatus().SenseKey(), 0x05);
}

TEST_F(EmulatedDisk, APartitionIsAWindowOfTheRawDisk)
{
    sim.AddKalvix("a.kvxdisk");
    sim.Install();
    auto device = sim.Device("a.kvxdisk");
    DravoIODevice::spRawScsiIODevice disk(
        new RawScsiIODevice(spKalvixScsiDevice(new KalvixScsiDevice(Drive("a.kvxdisk")))));
    ASSERT_TRUE(disk->Open());

    // The window starts at disk block 100 and is 50 blocks long, so partition block n is disk
    // block 100 + n for n from 0 to 49.
    DravoKalvix::KalvixPartition partition(spBaseIODevice(disk), 100, 50);
    partition.SetNumber(5);
    ASSERT_TRUE(partition.Open());
    EXPECT_EQ(partition.GetNumber(), 5);
    uint64_t bytes = 0;
    ASSERT_TRUE(partition.GetSize(bytes));
    EXPECT_EQ(bytes, 50u * 512);

    std::vector<uint8_t> buffer(4 * 512);
    uint32_t done = 0;
    device->ClearLog();
    // Block 49 is the last of the window, so four blocks are clamped to one, at disk block 149.
    ASSERT_TRUE(partition.ReadBlocks(49, 4, buffer.data(), &done));
    EXPECT_EQ(done, 1u);
    // Disk block 150 exists, but it lies outside the window. The log must show only the earlier
    // read.
    EXPECT_FALSE(partition.ReadBlocks(50, 1, buffer.data(), &done));
    EXPECT_EQ(Requests(*device), "D8:149+1");

    // A byte write inside the window lands at the disk's block 100 + 3.
    const char text[] = "partition bytes";
    device->ClearLog();
    // The offset is byte 10 of partition block 3. The 16 bytes, NUL included, cover only part of a
    // block, so the block is read, changed and written back; a write alone would lose its other
    // 496 bytes.
    ASSERT_TRUE(partition.Write(3 * 512 + 10, sizeof text, text, &done));
    EXPECT_EQ(done, sizeof text);
    EXPECT_EQ(Requests(*device), "D8:103+1 DA:103+1");
    const std::vector<uint8_t> image = sim.ReadImage("a.kvxdisk", 103 * 512 + 10, sizeof text);
    EXPECT_EQ(std::memcmp(image.data(), text, sizeof text), 0);
}

TEST_F(EmulatedDisk, LargeRequestsAreSplitAtTheTransferLimit)
{
    struct Case
    {
        uint32_t transferLimit;
        uint64_t first;
        uint32_t count;
        std::string requests;
        // Defaults to success, so only the failing case has to spell it out.
        bool ok = true;
    };
    KalvixSim::KalvixImageOptions big = KalvixSim::KalvixImageOptions::Compact();
    // 48 MiB are 98304 blocks of 512 bytes, enough for the case that reads 70000.
    big.sizeBytes = 48 * KalvixSim::kMiB;
    sim.AddKalvix("a.kvxdisk", big);
    sim.Install();
    auto device = sim.Device("a.kvxdisk");
    // Blocks per command are the limit divided by 512: 16 KiB gives 32, so 100 blocks become 32 +
    // 32 + 32 + 4. 64 MiB would give 131072 but is capped at 65535, which leaves 4465 for the
    // second command.
    const std::vector<Case> cases = {
        {16 * 1024, 0, 100, "D8:0+32 D8:32+32 D8:64+32 D8:96+4"},
        {16 * 1024, 10, 32, "D8:10+32"},
        {128 * 1024, 1000, 600, "D8:1000+256 D8:1256+256 D8:1512+88"},
        // Not a multiple of the block size: whole blocks only.
        {1000, 7, 3, "D8:7+1 D8:8+1 D8:9+1"},
        // A transfer limit above what the command can count: 65535 blocks at most.
        {64 * 1024 * 1024, 0, 70000, "D8:0+65535 D8:65535+4465"},
        // A limit below one block still sends one block per command, which
        // this device refuses: the request fails at its first command.
        {256, 7, 3, "D8:7+1(check)", false},
    };
    spKalvixScsiDevice scsi(new KalvixScsiDevice(Drive("a.kvxdisk")));
    RawScsiIODevice disk(scsi);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requests);
        device->SetTransferLimit(c.transferLimit);
        // The disk device learns the limit when it opens.
        disk.Close();
        ASSERT_TRUE(disk.Open());
        // The fill makes a block that was skipped or put in the wrong place show up in the
        // comparison with the image.
        std::vector<uint8_t> buffer(size_t(c.count) * 512, 0xEE);
        uint32_t done = 0;
        // Commands of no block would never finish the request.
        ASSERT_GE(disk.MaxBlocksPerCommand(), 1u);
        device->ClearLog();
        ASSERT_EQ(disk.ReadBlocks(c.first, c.count, buffer.data(), &done), c.ok);
        EXPECT_EQ(Requests(*device), c.requests);
        if (c.ok) {
            EXPECT_EQ(done, c.count);
            EXPECT_EQ(buffer, sim.ReadImage("a.kvxdisk", c.first * 512, buffer.size()));
        }
    }
}

TEST_F(EmulatedDisk, AWriteTheDeviceRejectsIsAFailure)
{
    sim.AddKalvix("a.kvxdisk");
    sim.Install();
    auto device = sim.Device("a.kvxdisk");
    // Four blocks per command, so ten blocks would take commands of 4, 4 and 2.
    device->SetTransferLimit(4 * 512);
    spKalvixScsiDevice scsi(new KalvixScsiDevice(Drive("a.kvxdisk")));
    RawScsiIODevice disk(scsi);
    ASSERT_TRUE(disk.Open());

    // Blocks 2000-2009, with a medium error at 2005: the first command is
    // written, the second refused, the third never sent.
    device->SetMediumError(2005, 2005);
    std::vector<uint8_t> data(10 * 512, 0x3C);
    // A marker value: a failed write leaves done untouched, so the caller is not told that the
    // first four blocks have reached the disk.
    uint32_t done = 77;
    device->ClearLog();
    EXPECT_FALSE(disk.WriteBlocks(2000, 10, data.data(), &done));
    EXPECT_EQ(done, 77u);
    EXPECT_EQ(Requests(*device), "DA:2000+4 DA:2004+4(check)");
    // Sense key 0x03 is MEDIUM ERROR. It is still readable because no further command replaced it.
    EXPECT_EQ(scsi->GetStatus().SenseKey(), 0x03);
    EXPECT_EQ(sim.ReadImage("a.kvxdisk", 2000 * 512, 4 * 512), std::vector<uint8_t>(4 * 512, 0x3C));
    EXPECT_FALSE(scsi->IsOpen()) << "a completed command closes the handle";

    // A read that comes back short is a failure too.
    device->ClearFaults();
    // The fault is used up by one read: the first call below fails and the same call repeated
    // succeeds.
    device->SetShortTransfer(512, 1);
    EXPECT_FALSE(disk.ReadBlocks(0, 4, data.data(), &done));
    EXPECT_TRUE(disk.ReadBlocks(0, 4, data.data(), &done));
    EXPECT_EQ(done, 4u);
}

TEST_F(EmulatedDisk, ThePublicDiskUsesTheStandardCommands)
{
    sim.AddKalvix("a.kvxdisk");
    sim.Install();
    auto device = sim.Device("a.kvxdisk");
    spScsiBlockDevice scsi(new ScsiBlockDevice(Drive("a.kvxdisk")));
    device->ClearLog();
    ScsiIODevice disk(scsi);
    ASSERT_TRUE(disk.Open());
    uint64_t blocks = 0;
    ASSERT_TRUE(disk.GetBlockCount(blocks));
    EXPECT_EQ(blocks, device->PublicBlockCount());
    std::vector<uint8_t> block(512);
    ASSERT_TRUE(disk.ReadBlocks(0, 1, block.data()));
    // No 0xDE here, as the public view needs no mode switch. One capacity command at Open() also
    // serves GetBlockCount() and the read.
    EXPECT_EQ(Requests(*device), "25 28:0+1");
    // Block 0 of the public view lies at PublicFirstBlock() in the image, so the two numberings
    // differ by that offset.
    EXPECT_EQ(block, sim.ReadImage("a.kvxdisk", device->PublicFirstBlock() * 512, 512));
}
