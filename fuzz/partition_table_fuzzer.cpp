// libFuzzer target: arbitrary bytes read as a disk through the DOS partition
// table reader. The first byte picks the sector size (512, 4096 or 256 bytes,
// the last being too small for a table); the rest is the disk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/PartitionTableReader.h"
#include "iodevice/BaseIODevice.h"

namespace {

class FuzzDisk : public DravoIODevice::BaseIODevice
{
public:
    FuzzDisk(uint32_t sectorSize, const uint8_t* data, size_t size)
        : size_(sectorSize), bytes_(data, data + size)
    {
        bytes_.resize((bytes_.size() + sectorSize - 1) / sectorSize * sectorSize, 0);
    }

    bool Open() override
    {
        if (!isOpen_) {
            BaseIODevice::Open();
            blockSize_ = size_;
            blockCount_ = bytes_.size() / size_;
        }
        return true;
    }

    bool ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done) override
    {
        if (buffer == nullptr || !isOpen_ || first >= blockCount_) {
            return false;
        }
        if (count > blockCount_ - first) {
            count = static_cast<uint32_t>(blockCount_ - first);
        }
        std::memcpy(buffer, bytes_.data() + first * size_, static_cast<size_t>(count) * size_);
        if (done != nullptr) {
            *done = count;
        }
        return true;
    }

    bool WriteBlocks(uint64_t, uint32_t, const void*, uint32_t*) override { return false; }

private:
    uint32_t size_;
    std::vector<uint8_t> bytes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const uint32_t kSectorSizes[] = {512, 512, 4096, 256};
    FuzzDisk disk(kSectorSizes[data[0] & 3], data + 1, size - 1);
    disk.Open();
    DravoFS::PartitionTableReader reader(&disk);
    reader.Load();
    // Touch every entry handed out, so a dangling pointer would show.
    volatile uint64_t sink = 0;
    for (const DravoFS::PartitionType* partition : reader.GetPartitions()) {
        sink = sink + partition->GetStart() + partition->GetSize() + partition->GetType().size();
    }
    return 0;
}
