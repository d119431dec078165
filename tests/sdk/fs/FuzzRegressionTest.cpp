// Replays the kept inputs of the partition table fuzz target (first byte:
// sector size selector, rest: the disk) and checks what must hold for any
// disk: the walk ends, reads every boot record at most once, and hands out
// only data partitions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <map>
#include <memory>
#include <vector>

#include "MemoryBlockDevice.h"
#include "fs/DOSPartitionTable.h"
#include "fs/PartitionTableReader.h"

namespace {

TEST(PartitionTableFuzzRegressions, EveryKeptInputReadsSafely)
{
    const QDir dir(QStringLiteral(KALVIX_TEST_DATA_DIR "/partition_table_fuzzer"));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no kept inputs in " << dir.path().toStdString();
    const uint32_t sectorSizes[] = {512, 512, 4096, 256};

    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_FALSE(bytes.isEmpty());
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
