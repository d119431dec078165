// Kalvix disk images: the DOS table with its chain of extended boot records,
// the layout block, the settings block and the users list, read back byte by
// byte from the file.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "KalvixImage.h"
#include "SimFixture.h"
#include "SimSidecar.h"

namespace KalvixSimTest {
namespace {

using KalvixSim::KalvixImageOptions;

// Reads the four bytes from offset with the lowest first, so 00 00 6A A6 gives 0xA66A0000. Each
// byte is widened to uint32_t before its shift; a plain int would push a top byte of 0x80 or more
// into the sign bit. The index is not checked, so the caller must leave four bytes from offset on.
uint32_t Le32(const std::vector<uint8_t>& b, size_t offset)
{
    return uint32_t(b[offset]) | (uint32_t(b[offset + 1]) << 8) | (uint32_t(b[offset + 2]) << 16) |
           (uint32_t(b[offset + 3]) << 24);
}

// Both numbers count blocks of the image's own block size. WalkTable turns relative starts into
// absolute ones before it fills this in, so tests can compare entries of either kind directly.
struct Found
{
    uint64_t first;
    uint64_t count;
    bool logical;
};

// Walks the DOS table of an image the way a partition reader does: primaries
// absolute, logical entries relative to their boot record, links relative to
// the extended partition.
std::vector<Found> WalkTable(KalvixSim::SimFixture& sim, const std::string& file, uint32_t bs)
{
    std::vector<Found> found;
    std::vector<uint8_t> sector = sim.ReadImage(file, 0, bs);
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
    // Zero stands for "no extended partition": block 0 holds the table itself, so it cannot be a
    // start. With three data partitions it stays zero and the chain loop below never runs.
    uint64_t extended = 0;
    for (int slot = 0; slot < 4; ++slot) {
        // An entry is 16 bytes: type at +4, start at +8, count at +12. Slot 3 begins at 494 and
        // ends at 509, right before the signature at 510.
        const size_t e = 446 + 16 * slot;
        if (sector[e + 4] == 0)
            continue;
        if (sector[e + 4] == 5)
            extended = Le32(sector, e + 8);
        else
            found.push_back({Le32(sector, e + 8), Le32(sector, e + 12), false});
    }
    for (uint64_t record = extended; record != 0;) {
        sector = sim.ReadImage(file, record * bs, bs);
        EXPECT_EQ(sector[510], 0x55);
        EXPECT_EQ(sector[511], 0xAA);
        EXPECT_NE(sector[446 + 4], 0) << "a boot record without its logical partition";
        found.push_back({record + Le32(sector, 446 + 8), Le32(sector, 446 + 12), true});
        // The second entry of a boot record, at 446 + 16 = 462, links to the next one. Links count
        // from the extended partition and not from this record: with the extended partition at
        // 1000, a link of 4000 leads to block 5000. Any type other than 5 ends the chain.
        record = sector[462 + 4] == 5 ? extended + Le32(sector, 462 + 8) : 0;
    }
    return found;
}

TEST(KalvixImage, LayoutForEachShape)
{
    struct Case
    {
        int dataPartitions;
        uint32_t blockSize;
        int users;
    };
    // Three partitions need no extended one, five to seven give two to four logical ones, and zero
    // users leave just the end marker. 300 users and the marker take 301 * 128 = 38528 bytes, so
    // that users area must span at least 76 blocks of 512.
    const Case cases[] = {{6, 512, 2}, {5, 512, 0}, {7, 512, 4}, {6, 4096, 1}, {3, 512, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataPartitions << " partitions, blocks of " << c.blockSize
                                        << ", " << c.users << " users");
        KalvixSim::SimFixture sim;
        KalvixImageOptions options = KalvixImageOptions::Compact();
        options.dataPartitions = c.dataPartitions;
        options.blockSize = c.blockSize;
        options.users = c.users;
        options.name = "Lab unit";
        options.version = 0x23;
        KalvixSim::ImageLayout layout;
        std::string error;
        ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath("k.kvxdisk"), options, &error, &layout))
            << error;
        const uint32_t bs = c.blockSize;

        // Partitions: three primaries, the rest logical, in ascending order of start.
        const std::vector<Found> found = WalkTable(sim, "k.kvxdisk", bs);
        ASSERT_EQ(found.size(), size_t(c.dataPartitions));
        for (size_t i = 0; i < found.size(); ++i) {
            // WalkTable lists the primaries first and then follows the chain, so the index alone
            // tells which kind is expected.
            EXPECT_EQ(found[i].logical, i >= 3);
            EXPECT_EQ(found[i].first, layout.partitions[i].first);
            EXPECT_EQ(found[i].count, layout.partitions[i].count);
            if (i > 0) {
                // A gap is allowed, since a logical partition has its boot record in front of it;
                // only an overlap fails.
                EXPECT_GE(found[i].first, found[i - 1].first + found[i - 1].count) << "overlap at " << i;
            }
            const std::string header = KalvixSim::PartitionHeader(layout.partitions[i].label);
            const std::vector<uint8_t> start = sim.ReadImage("k.kvxdisk", found[i].first * bs, header.size());
            EXPECT_EQ(std::string(start.begin(), start.end()), header);
        }
        EXPECT_EQ(found.back().first + found.back().count, options.sizeBytes / bs)
            << "last one takes the rest";
        if (c.dataPartitions >= 6) {
            EXPECT_EQ(layout.partitions[5].label, "UserData");
        }

        // Layout block: entries 0 (the MBR) to 3, identifier at 508.
        const std::vector<uint8_t> layoutBlock = sim.ReadImage("k.kvxdisk", bs, 512);
        // Each entry is a pair of first and last block, both inclusive: entry 0 is 0 to 0, entry 1
        // is 1 to 1, and entry 2 starts at byte 16.
        EXPECT_EQ(std::vector<uint8_t>(layoutBlock.begin(), layoutBlock.begin() + 16),
                  (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
        EXPECT_EQ(Le32(layoutBlock, 16), layout.settingsFirst);
        EXPECT_EQ(Le32(layoutBlock, 20), layout.settingsLast);
        EXPECT_EQ(Le32(layoutBlock, 24), layout.usersFirst);
        EXPECT_EQ(Le32(layoutBlock, 28), layout.usersLast);
        EXPECT_EQ(Le32(layoutBlock, 508), 0xA66A0000u);
        EXPECT_LT(layout.usersLast, found.front().first) << "system areas lie before the data partitions";

        // Settings block.
        const std::vector<uint8_t> settings = sim.ReadImage("k.kvxdisk", layout.settingsFirst * bs, 512);
        EXPECT_EQ(settings[0], 0x23);
        // Big-endian: change mask 0, address mode set, 192.168.1.100/255.255.255.0, gateway 192.168.1.1.
        EXPECT_EQ(std::vector<uint8_t>(settings.begin(), settings.begin() + 20),
                  (std::vector<uint8_t>{0x23, 0,   0,   0,   0,   0, 0,   1,   192, 168,
                                        1,    100, 255, 255, 255, 0, 192, 168, 1,   1}));
        EXPECT_EQ(settings[20], 0) << "no list addresses";
        // Building the string from a pointer stops at the first zero byte, so this also proves
        // that the name is terminated right after its last character.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&settings[64])), "Lab unit");
        EXPECT_EQ(0, std::memcmp(&settings[131], options.mac.data(), 6));

        // Users: N entries and the end marker, all inside the users area.
        const uint64_t areaBytes = (layout.usersLast - layout.usersFirst + 1) * bs;
        ASSERT_GE(areaBytes, uint64_t(c.users + 1) * 128);
        const std::vector<uint8_t> users =
            sim.ReadImage("k.kvxdisk", layout.usersFirst * bs, size_t(c.users + 1) * 128);
        for (int u = 0; u < c.users; ++u) {
            const uint8_t* entry = &users[size_t(u) * 128];
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry)), "user" + std::to_string(u + 1));
            EXPECT_EQ(entry[126], 0) << "the second text ends before the flag byte";
            EXPECT_EQ(entry[127], u == 0 ? 0x80 : 0x00) << "the flag is bit 7 of byte 127, user " << u + 1;
        }
        // A zero first byte ends the list. Without users this is the very first byte of the area.
        EXPECT_EQ(users[size_t(c.users) * 128], 0) << "end marker";

        // A block size other than 512 is told through the sidecar.
        KalvixSim::SimConfig config;
        ASSERT_TRUE(
            KalvixSim::LoadSidecar(KalvixSim::SidecarPath(sim.ImagePath("k.kvxdisk")), config, &error));
        EXPECT_EQ(config.blockSize, bs);
    }
}

TEST(KalvixImage, FullSizeImageIsSparse)
{
    KalvixSim::SimFixture sim;
    const std::string path = sim.ImagePath("full.kvxdisk");
    std::string error;
    ASSERT_TRUE(KalvixSim::CreateKalvixImage(path, KalvixImageOptions(), &error)) << error;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(uint64_t(info.st_size), 512 * KalvixSim::kMiB);
    // st_size is the apparent length, while st_blocks counts the allocated room in units of 512
    // bytes, whatever the block size of the file system.
    EXPECT_LT(uint64_t(info.st_blocks) * 512, 4 * KalvixSim::kMiB) << "only the written blocks take room";
}

TEST(KalvixImage, RefusesOptionsThatDoNotFit)
{
    struct Case
    {
        const char* what;
        KalvixImageOptions options;
    };
    // Starts each case from a fresh set of Compact options and changes one field, so a refusal can
    // be traced to that field. The lambdas must capture nothing, or they would not convert to the
    // function pointer.
    auto with = [](void (*change)(KalvixImageOptions&)) {
        KalvixImageOptions options = KalvixImageOptions::Compact();
        change(options);
        return options;
    };
    const Case cases[] = {
        {"too small", with([](KalvixImageOptions& o) { o.sizeBytes = 8 * KalvixSim::kMiB; })},
        {"not whole blocks", with([](KalvixImageOptions& o) { o.sizeBytes += 100; })},
        {"name of 65 characters", with([](KalvixImageOptions& o) { o.name = std::string(65, 'n'); })},
        {"block size 1000", with([](KalvixImageOptions& o) { o.blockSize = 1000; })},
        {"no data partition", with([](KalvixImageOptions& o) { o.dataPartitions = 0; })},
        {"negative users", with([](KalvixImageOptions& o) { o.users = -1; })},
    };
    for (const Case& c : cases) {
        KalvixSim::SimFixture sim;
        std::string error;
        EXPECT_FALSE(KalvixSim::CreateKalvixImage(sim.ImagePath("x.kvxdisk"), c.options, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // The message has to stay on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

} // namespace
} // namespace KalvixSimTest
