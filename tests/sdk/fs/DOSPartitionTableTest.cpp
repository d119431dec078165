// The DOS table reader against tables written by sfdisk: every data partition
// sfdisk lists must come out with the same absolute start, size and type, in
// table order, also when the chain is damaged by hand afterwards.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

#include "MemoryBlockDevice.h"
#include "Oracle.h"
#include "PartitionParts.h"
#include "SfdiskImage.h"
#include "fs/DOSPartitionTable.h"
#include "fs/PartitionTableReader.h"

namespace {

std::vector<Part> FromSfdisk(const std::vector<SfdiskEntry>& entries)
{
    std::vector<Part> parts;
    for (const SfdiskEntry& e : entries) {
        parts.push_back(Part{e.start, e.size, e.type});
    }
    return parts;
}

// Three primaries and an extended partition with three logical ones. The
// boot records of the chain lie at sectors 300, 599 and 799.
const char* const kThreeLogicals = "label: dos\nunit: sectors\n\n"
                                   "@1 : start=63, size=100, type=83\n"
                                   "@2 : start=200, size=100, type=7\n"
                                   "@3 : start=300, size=3000, type=5\n"
                                   "@4 : start=3400, size=200, type=c\n"
                                   "@5 : start=400, size=100, type=c\n"
                                   "@6 : start=600, size=100, type=83\n"
                                   "@7 : start=800, size=100, type=83\n";
const uint32_t kEbr[] = {300, 599, 799};

class SfdiskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (FindSfdisk().empty()) {
            KALVIX_ORACLE_MISSING("sfdisk is not installed: apt-get install fdisk");
        }
        ASSERT_TRUE(dir_.isValid());
    }

    // Makes the image and returns what sfdisk reports about it.
    std::vector<SfdiskEntry> Make(const std::string& name, const std::string& script)
    {
        path_ = dir_.filePath(QString::fromStdString(name)).toStdString();
        const std::string error = MakeSfdiskImage(path_, 2 * 1024 * 1024, script);
        EXPECT_EQ(error, "");
        return Listing();
    }

    std::vector<SfdiskEntry> Listing()
    {
        std::vector<SfdiskEntry> entries;
        std::string error;
        EXPECT_TRUE(ReadSfdiskEntries(path_, entries, error)) << error;
        return entries;
    }

    std::unique_ptr<MemoryBlockDevice> Device(uint32_t blockSize = 512)
    {
        bool ok = false;
        std::unique_ptr<MemoryBlockDevice> device(MemoryBlockDevice::FromFile(path_, 512, &ok));
        EXPECT_TRUE(ok);
        if (blockSize != 512) {
            // Same sectors, each at the start of a larger block.
            const std::vector<uint8_t> sectors = device->Data();
            const uint64_t count = sectors.size() / 512;
            device.reset(new MemoryBlockDevice(blockSize, count));
            for (uint64_t s = 0; s < count; ++s) {
                std::memcpy(device->Data().data() + s * blockSize, sectors.data() + s * 512, 512);
            }
        }
        device->Open();
        return device;
    }

    // Patches 4 little-endian bytes of the image file.
    void PatchLE32(uint64_t byteOffset, uint32_t value)
    {
        FILE* file = std::fopen(path_.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        std::fseek(file, static_cast<long>(byteOffset), SEEK_SET);
        std::fwrite(bytes, 1, 4, file);
        std::fclose(file);
    }

    static uint64_t EntryField(uint32_t sector, int slot, int field)
    {
        return uint64_t(sector) * 512 + 446 + slot * 16 + field;
    }

    QTemporaryDir dir_;
    std::string path_;
};

struct ImageCase
{
    const char* name;
    const char* script;
    bool onlySectorZeroRead; // no extended chain may be followed
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

class SfdiskTables : public SfdiskTest, public ::testing::WithParamInterface<ImageCase>
{
};

TEST_P(SfdiskTables, ReaderListsWhatSfdiskListsWithAbsoluteStarts)
{
    const ImageCase& c = GetParam();
    const std::vector<SfdiskEntry> listing = Make(c.name, c.script);
    ASSERT_FALSE(listing.empty());
    const std::vector<Part> expected = FromSfdisk(ExpectedDataPartitions(listing));

    for (uint32_t blockSize : {512u, 4096u}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        std::unique_ptr<MemoryBlockDevice> device = Device(blockSize);
        DravoFS::PartitionTableReader reader(device.get());
        ASSERT_TRUE(reader.Load());
        EXPECT_EQ(Parts(reader.GetPartitions()), expected);
        if (c.onlySectorZeroRead) {
            for (const MemoryBlockDevice::Call& call : device->Calls()) {
                EXPECT_EQ(call.first, 0u) << "a boot record behind a non-type-5 container was read";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, SfdiskTables,
    ::testing::Values(ImageCase{"primaries_only",
                                "label: dos\nunit: sectors\n\n@1 : start=63, size=100, type=83\n"
                                "@2 : start=200, size=300, type=7\n@3 : start=1000, size=50, type=c\n",
                                true},
                      ImageCase{"three_primaries_three_logicals", kThreeLogicals, false},
                      ImageCase{"extended_in_first_slot",
                                "label: dos\nunit: sectors\n\n@1 : start=1000, size=2000, type=5\n"
                                "@2 : start=63, size=100, type=83\n@5 : start=1100, size=100, type=83\n"
                                "@6 : start=1500, size=400, type=7\n",
                                false},
                      ImageCase{"empty_slots_between_entries",
                                "label: dos\nunit: sectors\n\n@2 : start=100, size=100, type=83\n"
                                "@4 : start=1000, size=2000, type=5\n@5 : start=1234, size=66, type=83\n"
                                "@6 : start=2000, size=10, type=83\n",
                                false},
                      ImageCase{"container_type_0f_not_followed",
                                "label: dos\nunit: sectors\n\n@1 : start=63, size=100, type=83\n"
                                "@2 : start=300, size=3000, type=f\n@5 : start=400, size=100, type=83\n"
                                "@6 : start=600, size=100, type=83\n",
                                true},
                      ImageCase{"container_type_85_not_followed",
                                "label: dos\nunit: sectors\n\n@1 : start=63, size=100, type=83\n"
                                "@3 : start=300, size=3000, type=85\n@5 : start=400, size=100, type=83\n",
                                true}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// Broken chains, made by editing sfdisk's boot records: what comes out is the
// chain up to the break, every start absolute.
struct BrokenChainCase
{
    const char* name;
    // Edit of boot record `ebr` (-1: none): with editLink its link entry becomes
    // type 5 with relative start `linkStart`; without, its 55 AA is wiped.
    int ebr;
    bool editLink;
    uint32_t linkStart;
    int unreadableEbr; // -1: none
    bool linksFirst;   // swap slots 0 and 1 of every boot record first
    size_t logicalsKept;
    bool readSucceeds;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const BrokenChainCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenChains : public SfdiskTest, public ::testing::WithParamInterface<BrokenChainCase>
{
};

TEST_P(BrokenChains, ChainEndsAtTheBreakWithAbsoluteStarts)
{
    const BrokenChainCase& c = GetParam();
    const std::vector<SfdiskEntry> listing = Make(c.name, kThreeLogicals);
    // The logical partitions (contiguous in the listing) up to the break; with
    // the link in front of the logical entry in every boot record, the
    // depth-first walk lists them deepest first.
    std::vector<SfdiskEntry> expectedEntries = ExpectedDataPartitions(listing);
    auto firstLogical = std::find_if(expectedEntries.begin(), expectedEntries.end(),
                                     [](const SfdiskEntry& e) { return e.slot > 4; });
    auto endLogical =
        std::find_if(firstLogical, expectedEntries.end(), [](const SfdiskEntry& e) { return e.slot <= 4; });
    ASSERT_GE(static_cast<size_t>(endLogical - firstLogical), c.logicalsKept);
    auto endKept = firstLogical + static_cast<long>(c.logicalsKept);
    if (c.linksFirst) {
        std::reverse(firstLogical, endKept);
    }
    expectedEntries.erase(endKept, endLogical);

    if (c.linksFirst) {
        std::unique_ptr<MemoryBlockDevice> original = Device();
        for (uint32_t ebr : kEbr) {
            for (int field = 0; field < 16; field += 4) {
                uint32_t slot0 = 0;
                uint32_t slot1 = 0;
                std::memcpy(&slot0, original->Data().data() + EntryField(ebr, 0, field), 4);
                std::memcpy(&slot1, original->Data().data() + EntryField(ebr, 1, field), 4);
                PatchLE32(EntryField(ebr, 0, field), slot1);
                PatchLE32(EntryField(ebr, 1, field), slot0);
            }
        }
    }
    const int linkSlot = c.linksFirst ? 0 : 1;
    if (c.ebr >= 0 && c.editLink) {
        // Type 5 (the CHS bytes after it are ignored), then the relative start.
        PatchLE32(EntryField(kEbr[c.ebr], linkSlot, 4), 5);
        PatchLE32(EntryField(kEbr[c.ebr], linkSlot, 8), c.linkStart);
    } else if (c.ebr >= 0) {
        PatchLE32(uint64_t(kEbr[c.ebr]) * 512 + 508, 0);
    }

    std::unique_ptr<MemoryBlockDevice> device = Device();
    if (c.unreadableEbr >= 0) {
        device->FailBlock(kEbr[c.unreadableEbr]);
    }
    DravoFS::PartitionTableReader reader(device.get());
    ASSERT_EQ(reader.Load(), c.readSucceeds);
    if (!c.readSucceeds) {
        return;
    }
    EXPECT_EQ(Parts(reader.GetPartitions()), FromSfdisk(expectedEntries));
    // Only real boot records are read, none twice, however the links point.
    std::set<uint64_t> seen;
    for (const MemoryBlockDevice::Call& call : device->Calls()) {
        if (call.first != 0) {
            EXPECT_TRUE(call.first == kEbr[0] || call.first == kEbr[1] || call.first == kEbr[2])
                << "read sector " << call.first;
            EXPECT_TRUE(seen.insert(call.first).second) << "boot record " << call.first << " read again";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, BrokenChains,
    ::testing::Values(
        // EBR 2 (sector 599) links to itself: relative 299 from the extended base 300.
        BrokenChainCase{"link_to_itself", 1, true, 299, -1, false, 2, true},
        BrokenChainCase{"link_back_to_first_record", 2, true, 0, -1, false, 3, true},
        BrokenChainCase{"link_back_to_itself_links_first", 1, true, 299, -1, true, 2, true},
        // 300 + (2^32 - 236) is sector 2^32 + 64: past 32 bits, not sector 64.
        BrokenChainCase{"link_past_32_bits_not_wrapped", 0, true, 0xFFFFFFFFu - 235, -1, false, 1, true},
        BrokenChainCase{"later_record_unreadable", -1, false, 0, 2, false, 2, true},
        BrokenChainCase{"later_record_unreadable_links_first", -1, false, 0, 2, true, 2, true},
        BrokenChainCase{"second_record_unreadable_links_first", -1, false, 0, 1, true, 1, true},
        BrokenChainCase{"later_record_without_signature_links_first", 2, false, 0, -1, true, 2, true},
        BrokenChainCase{"first_record_unreadable", -1, false, 0, 0, false, 0, false}),
    [](const ::testing::TestParamInfo<BrokenChainCase>& info) { return std::string(info.param.name); });

TEST_F(SfdiskTest, SelfLinkedChainMatchesTheDistinctPrefixOfSfdisksListing)
{
    Make("loop", kThreeLogicals);
    PatchLE32(EntryField(kEbr[1], 1, 8), 299);
    // sfdisk follows the loop and repeats the looping logical partition; the
    // distinct prefix of its listing is the chain as it really is.
    std::vector<SfdiskEntry> distinct;
    for (const SfdiskEntry& e : ExpectedDataPartitions(Listing())) {
        bool repeated = false;
        for (const SfdiskEntry& d : distinct) {
            repeated = repeated || (d.start == e.start && d.size == e.size && d.slot > 4 && e.slot > 4);
        }
        if (!repeated) {
            distinct.push_back(e);
        }
    }
    std::unique_ptr<MemoryBlockDevice> device = Device();
    DravoFS::PartitionTableReader reader(device.get());
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(Parts(reader.GetPartitions()), FromSfdisk(distinct));
}

} // namespace
