#include "fs/PartitionTable.h"

#include <cstring>
#include <new>

namespace DravoFS {

PartitionTable::PartitionTable(DravoIODevice::BaseIODevice* device)
    : sectorSize_(kDefaultSectorSize), sector_(), sectorBufferSize_(0), currentSector_(0), device_(device),
      partitions_()
{
    uint32_t blockSize = 0;
    if (device_ != nullptr && device_->GetBlockSize(blockSize) && blockSize > 0) {
        sectorSize_ = blockSize;
    }
    // A sector smaller than 512 bytes cannot hold the table area at 446..511;
    // the buffer is never smaller, so the parser stays inside it and finds no
    // signature there.
    sectorBufferSize_ = sectorSize_ < kDefaultSectorSize ? kDefaultSectorSize : sectorSize_;
    // A sector size no allocation can serve leaves no buffer: every read fails.
    sector_.reset(new (std::nothrow) uint8_t[sectorBufferSize_]);
    if (sector_) {
        std::memset(sector_.get(), 0, sectorBufferSize_);
    } else {
        sectorBufferSize_ = 0;
    }
}

PartitionTable::~PartitionTable()
{
    for (PartitionType* entry : partitions_) {
        delete entry;
    }
    partitions_.clear();
}

bool PartitionTable::ReadSector()
{
    if (!sector_) {
        return false;
    }
    std::memset(sector_.get(), 0, sectorBufferSize_);
    if (device_ == nullptr) {
        return false;
    }
    // The device may have opened with larger blocks after the table learnt its
    // sector size; such a block does not fit the buffer.
    uint32_t blockSize = 0;
    if (device_->GetBlockSize(blockSize) && blockSize > sectorBufferSize_) {
        return false;
    }
    uint32_t got = 0;
    return device_->ReadBlocks(currentSector_, 1, sector_.get(), &got) && got == 1;
}

int32_t PartitionTable::WriteSectors(int32_t first, const void* buffer, int32_t count)
{
    // A negative sector or count names no sector of the device.
    if (device_ == nullptr || buffer == nullptr || first < 0 || count < 0) {
        return -1;
    }
    uint32_t written = 0;
    if (!device_->WriteBlocks(static_cast<uint64_t>(static_cast<int64_t>(first)),
                              static_cast<uint32_t>(count), buffer, &written)) {
        return -1;
    }
    return static_cast<int32_t>(written);
}

} // namespace DravoFS
