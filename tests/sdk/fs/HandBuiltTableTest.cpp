// DOS tables built byte by byte: the rules of the format that sfdisk will not
// produce (hostile starts and sizes, odd slots, odd sector sizes), and the
// parts of the table interface that only this reader has.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "MemoryBlockDevice.h"
#include "PartitionParts.h"
#include "fs/DOSPartitionTable.h"
#include "fs/PartitionTableReader.h"

namespace {

using DravoFS::DOSPartitionTable;
using DravoFS::PartitionTableReader;

// A zero-filled disk image that the cases fill in by sector. Nothing is signed unless a case calls
// Sign, so an untouched sector reads as one without a boot signature.
struct Disk
{
    Disk(uint32_t sectorSize, uint32_t sectors) : size(sectorSize), bytes(size_t(sectorSize) * sectors, 0) {}
    void Sign(uint32_t sector)
    {
        bytes[size_t(sector) * size + 510] = 0x55;
        bytes[size_t(sector) * size + 511] = 0xAA;
    }
    void Entry(uint32_t sector, int slot, uint8_t type, uint32_t start, uint32_t count, uint8_t boot = 0)
    {
        // The four 16-byte slots begin at offset 446 of the sector, so slot 2 is at 478 and slot 3
        // at 494. Nothing is range-checked: the slot must be 0 to 3 and the sector must lie inside
        // the image.
        uint8_t* e = bytes.data() + size_t(sector) * size + 446 + slot * 16;
        // Only the indicator, type, start and count are written; the CHS bytes at 1 to 3 and 5 to
        // 7 stay zero.
        e[0] = boot;
        e[4] = type;
        for (int i = 0; i < 4; ++i) {
            // Least significant byte first, as the format stores it: 0x01020304 becomes 04 03 02
            // 01.
            e[8 + i] = uint8_t(start >> (8 * i));
            e[12 + i] = uint8_t(count >> (8 * i));
        }
    }
    uint32_t size;
    std::vector<uint8_t> bytes;
};

// One disk and what the reader must make of it. `loads` and `expected` are independent, since a
// failed load can still leave partitions listed. Types are expected as decimal text, so 0x83
// appears as "131" and 0x0C as "12".
struct TableCase
{
    const char* name;
    uint32_t sectorSize;
    std::function<void(Disk&)> build;
    bool loads;
    std::vector<Part> expected;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandBuiltTables : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(HandBuiltTables, LoadAndList)
{
    const TableCase& c = GetParam();
    Disk disk(c.sectorSize, 32);
    c.build(disk);
    MemoryBlockDevice device(c.sectorSize, disk.bytes);
    ASSERT_TRUE(device.Open());
    PartitionTableReader reader(&device);
    ASSERT_EQ(reader.Load(), c.loads);
    // Compared after a failed load too, and in order, so a case also fixes which partitions
    // survive the failure.
    EXPECT_EQ(Parts(reader.GetPartitions()), c.expected);
}

const uint32_t kMax = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    Table, HandBuiltTables,
    ::testing::Values(TableCase{"no_signature", 512, [](Disk& d) { d.Entry(0, 0, 0x83, 1, 1); }, false, {}},
                      TableCase{"volume_boot_sector",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    // Offset 462 is the boot indicator of slot 1 (446 + 16). 0xEB
                                    // is neither 0 nor 0x80, so the sector does not count as a
                                    // partition table in spite of its signature.
                                    d.bytes[462] = 0xEB;
                                },
                                false,
                                {}},
                      TableCase{"empty_type_with_fields_skipped",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    // Type 0 alone makes a slot empty, whatever start and count it
                                    // holds. The walk goes on past it and the unused slot 1 to
                                    // reach slot 2.
                                    d.Entry(0, 0, 0, 5, 5);
                                    d.Entry(0, 2, 0x83, 10, 20, 0x80);
                                },
                                true,
                                {{10, 20, "131"}}},
                      TableCase{"extended_of_size_zero_followed",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    // The zero size does not stop the walk: the boot record at
                                    // sector 4 is read, and its entry comes out at 4 + 2 = 6.
                                    d.Entry(0, 0, 5, 4, 0);
                                    d.Sign(4);
                                    d.Entry(4, 0, 0x83, 2, 3);
                                },
                                true,
                                {{6, 3, "131"}}},
                      TableCase{"all_four_boot_record_slots",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    d.Entry(0, 1, 5, 4, 20);
                                    d.Sign(4);
                                    // Logical starts are relative to the boot record that holds
                                    // them, so the three data slots here become 5, 6 and 7, and
                                    // the one in the record at sector 10 becomes 11.
                                    d.Entry(4, 0, 0x83, 1, 1);
                                    d.Entry(4, 1, 0x07, 2, 1);
                                    d.Entry(4, 2, 0x0C, 3, 1);
                                    d.Entry(4, 3, 5, 6, 5); // next boot record at 4 + 6
                                    d.Sign(10);
                                    d.Entry(10, 2, 0x83, 1, 1);
                                },
                                true,
                                {{5, 1, "131"}, {6, 1, "7"}, {7, 1, "12"}, {11, 1, "131"}}},
                      TableCase{"logical_start_past_32_bits_dropped",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    d.Entry(0, 0, 5, 4, 20);
                                    d.Sign(4);
                                    // 4 + 0xFFFFFFFF is 2^32 + 3, which does not fit a 32-bit
                                    // start; wrapped, it would be listed as sector 3. Only this
                                    // entry is dropped, and slot 1 still comes out at 5.
                                    d.Entry(4, 0, 0x83, kMax, 1);
                                    d.Entry(4, 1, 0x07, 1, 1);
                                },
                                true,
                                {{5, 1, "7"}}},
                      TableCase{"logical_start_at_32_bit_limit_kept",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    d.Entry(0, 0, 5, 4, 20);
                                    d.Sign(4);
                                    // The largest relative start that still fits: 4 + (kMax - 4)
                                    // is exactly kMax.
                                    d.Entry(4, 0, 0x83, kMax - 4, 1);
                                },
                                true,
                                {{kMax, 1, "131"}}},
                      TableCase{"start_plus_size_past_32_bits_listed_as_stored",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    // Start and size are both 0xFFFFFFF0. Each fits 32 bits and
                                    // only their sum does not, so the entry is passed on unchanged
                                    // rather than clipped or dropped.
                                    d.Entry(0, 3, 0x83, kMax - 15, kMax - 15);
                                },
                                true,
                                {{kMax - 15, kMax - 15, "131"}}},
                      TableCase{"boot_record_with_bad_indicator_gives_nothing",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    d.Entry(0, 0, 0x83, 20, 1);
                                    d.Entry(0, 1, 5, 4, 10);
                                    d.Sign(4);
                                    d.Entry(4, 0, 0x83, 1, 1);
                                    // One bad indicator, 0x12, discards the whole boot record,
                                    // including the good entry in its slot 0. The load still
                                    // succeeds with the primary from sector 0.
                                    d.Entry(4, 2, 0x83, 2, 1, 0x12);
                                },
                                true,
                                {{20, 1, "131"}}},
                      TableCase{"extended_at_sector_zero_not_reread",
                                512,
                                [](Disk& d) {
                                    d.Sign(0);
                                    d.Entry(0, 0, 0x83, 20, 1);
                                    // The container points back at sector 0, which is not accepted
                                    // as a boot record of the chain. Load reports failure, yet the
                                    // primary found before it stays listed.
                                    d.Entry(0, 1, 5, 0, 10);
                                },
                                false,
                                {{20, 1, "131"}}},
                      // The table area at 446..511 lies in the second 256-byte sector.
                      TableCase{"sectors_of_256_bytes",
                                256,
                                [](Disk& d) {
                                    // With 256-byte sectors these two bytes are the end of sector
                                    // 1, so no single sector holds both the table and its
                                    // signature, and the load is expected to fail.
                                    d.bytes[510] = 0x55;
                                    d.bytes[511] = 0xAA;
                                },
                                false,
                                {}},
                      TableCase{"sectors_of_4096_bytes",
                                4096,
                                [](Disk& d) {
                                    d.Sign(0);
                                    // Starts count 4096-byte sectors here. The first boot record
                                    // is at 2 and its partition at 2 + 1 = 3; the link leads to 2
                                    // + 3 = 5, whose partition is at 5 + 1 = 6.
                                    d.Entry(0, 0, 5, 2, 20);
                                    d.Sign(2);
                                    d.Entry(2, 0, 0x83, 1, 3);
                                    d.Entry(2, 1, 5, 3, 3);
                                    d.Sign(5);
                                    d.Entry(5, 0, 0x07, 1, 2);
                                },
                                true,
                                {{3, 3, "131"}, {6, 2, "7"}}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(DOSPartitionTable, LongChainIsCutAtTheBoundInsteadOfExhaustingTheStack)
{
    // Twice the bound, so the walk has to be stopped by the bound and not by the end of the chain.
    const uint32_t records = 2 * DOSPartitionTable::kMaxBootRecords;
    // Boot records take the odd sectors from 1 to 2 * records - 1, each followed by its one-sector
    // partition. The last link points at 2 * records + 1, which is the final sector of this disk
    // and is left unsigned.
    Disk disk(512, 2 * records + 2);
    disk.Sign(0);
    disk.Entry(0, 0, 5, 1, 2 * records);
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t sector = 1 + 2 * i;
        disk.Sign(sector);
        disk.Entry(sector, 0, 0x83, 1, 1);
        // For i = 0 the link is 2, which leads to sector 1 + 2 = 3, the place of the next record.
        disk.Entry(sector, 1, 5, 2 * (i + 1), 2); // relative to the extended start, sector 1
    }
    MemoryBlockDevice device(512, disk.bytes);
    ASSERT_TRUE(device.Open());
    PartitionTableReader reader(&device);
    ASSERT_TRUE(reader.Load());
    const std::vector<Part> parts = Parts(reader.GetPartitions());
    // Sector 0 and every boot record followed count against the bound.
    ASSERT_EQ(parts.size(), DOSPartitionTable::kMaxBootRecords - 1);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Record i lies at 1 + 2i and its partition one sector later, so the list must run 2, 4, 6
        // and so on, without gaps and in chain order.
        ASSERT_EQ(parts[i], (Part{uint32_t(2 + 2 * i), 1, "131"})) << "logical " << i;
    }
}

TEST(DOSPartitionTable, ProbeAndReadOfAVolumeBootSectorAndOfNoDevice)
{
    Disk disk(512, 4);
    disk.Sign(0);
    // Offset 494 is the boot indicator of slot 3 (446 + 48). 0x29 is not a valid one, so Probe
    // says no, while Read succeeds with an empty list because the signature is there.
    disk.bytes[494] = 0x29;
    MemoryBlockDevice device(512, disk.bytes);
    ASSERT_TRUE(device.Open());
    DOSPartitionTable table(&device);
    EXPECT_FALSE(table.Probe());
    EXPECT_TRUE(table.Read()) << "a signature without a table is a disk without partitions";
    EXPECT_TRUE(table.GetEntries().empty());

    // Without a device the table falls back to 512-byte sectors, and both calls return false; the
    // reader below behaves the same way.
    DOSPartitionTable none(nullptr);
    EXPECT_EQ(none.GetSectorSize(), 512u);
    EXPECT_FALSE(none.Probe());
    EXPECT_FALSE(none.Read());
    PartitionTableReader reader(nullptr);
    EXPECT_FALSE(reader.Load());
    EXPECT_TRUE(reader.GetPartitions().empty());
}

TEST(DOSPartitionTable, DeviceWithoutBlockSizeGetsA512ByteSector)
{
    Disk disk(512, 8);
    disk.Sign(0);
    disk.Entry(0, 0, 0x83, 3, 4);
    MemoryBlockDevice device(512, disk.bytes);
    // Has to come before the table is constructed, because that is when the table settles on its
    // sector size.
    device.SetReportsBlockSize(false);
    ASSERT_TRUE(device.Open());
    DOSPartitionTable table(&device);
    EXPECT_EQ(table.GetSectorSize(), 512u);
    ASSERT_TRUE(table.Read());
    ASSERT_EQ(table.GetEntries().size(), 1u);
    EXPECT_EQ(table.GetEntries().front()->GetStart(), 3u);
}

TEST(DOSPartitionTable, ABlockLargerThanTheSectorBufferIsNotReadIntoIt)
{
    // Made over the device while it is closed, the table cannot learn the
    // 4096-byte block size and keeps a 512-byte sector; a block read into it
    // would run past its end.
    Disk disk(4096, 4);
    disk.Sign(0);
    disk.Entry(0, 0, 0x83, 1, 2);
    MemoryBlockDevice device(4096, disk.bytes);
    DOSPartitionTable table(&device);
    EXPECT_EQ(table.GetSectorSize(), 512u);
    ASSERT_TRUE(device.Open());
    // The disk itself holds a valid table, so these refusals come from the size mismatch and not
    // from its contents.
    EXPECT_FALSE(table.Probe());
    EXPECT_FALSE(table.Read());
    EXPECT_TRUE(table.GetEntries().empty());
    EXPECT_TRUE(device.Calls().empty()) << "a block was read into the 512-byte sector buffer";
}

TEST(DOSPartitionTable, WritingIsRefusedButSectorHelpersWork)
{
    MemoryBlockDevice device(512, 8);
    ASSERT_TRUE(device.Open());
    DOSPartitionTable table(&device);
    EXPECT_FALSE(table.Write());
    // Checked before the WriteSectors calls below, so an empty call log shows that Write gave up
    // without touching the device.
    EXPECT_TRUE(device.Calls().empty());

    std::vector<uint8_t> sector(512, 0);
    // A null buffer is refused; a real one gets the 55 AA signature in its last two bytes.
    EXPECT_FALSE(table.InitSector(nullptr));
    ASSERT_TRUE(table.InitSector(sector.data()));
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);

    std::vector<uint8_t> two(1024, 0x42);
    EXPECT_EQ(table.WriteSectors(6, two.data(), 2), 2);
    EXPECT_EQ(device.Data()[6 * 512], 0x42);
    // The device has sectors 0 to 7, so only the first of the two fits and the return value is the
    // number written, not an error.
    EXPECT_EQ(table.WriteSectors(7, two.data(), 2), 1) << "the device ends after sector 7";
    // When not even the first sector exists, past the end or at a negative number, the result is
    // -1 and not 0.
    EXPECT_EQ(table.WriteSectors(8, two.data(), 1), -1);
    EXPECT_EQ(table.WriteSectors(-1, two.data(), 1), -1);
}

} // namespace
