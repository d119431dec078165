// Replays the kept inputs of the partition table fuzz target (first byte:
// sector size selector, rest: the disk) and checks what must hold for any
// disk: the walk ends, reads every boot record at most once, and hands out
// only data partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MemoryBlockDevice.h"
#include "fs/DOSPartitionTable.h"
#include "fs/PartitionTableReader.h"

namespace {

TEST(PartitionTableFuzzRegressions, EveryKeptInputReadsSafely)
{
    // Plain C++ file access: the suite runs on Windows too, where the inputs
    // must be read as bytes (no text-mode translation).
    const std::filesystem::path dir(KALVIX_TEST_DATA_DIR "/partition_table_fuzzer");
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no kept inputs in " << dir.string();
    const uint32_t sectorSizes[] = {512, 512, 4096, 256};

    for (const std::filesystem::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file.is_open());
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        ASSERT_EQ(static_cast<std::uintmax_t>(bytes.size()), std::filesystem::file_size(path));
        ASSERT_FALSE(bytes.empty());
        const uint32_t sectorSize = sectorSizes[static_cast<uint8_t>(bytes[0]) & 3];
        MemoryBlockDevice device(sectorSize, std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
        ASSERT_TRUE(device.Open());

        DravoFS::PartitionTableReader reader(&device);
        reader.Load();
        for (const DravoFS::PartitionType* partition : reader.GetPartitions()) {
            EXPECT_NE(partition->GetType(), "0");
            EXPECT_NE(partition->GetType(), "5");
        }
        std::map<uint64_t, int> reads;
        for (const MemoryBlockDevice::Call& call : device.Calls()) {
            EXPECT_EQ(call.kind, MemoryBlockDevice::Kind::Read);
            ++reads[call.first];
        }
        EXPECT_LE(reads.size(), DravoFS::DOSPartitionTable::kMaxBootRecords);
        for (const auto& read : reads) {
            // Sector 0 is read by the probe and by the read.
            EXPECT_LE(read.second, read.first == 0 ? 2 : 1) << "sector " << read.first;
        }
    }
}

} // namespace
