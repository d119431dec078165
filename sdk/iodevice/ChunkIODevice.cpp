#include "iodevice/ChunkIODevice.h"

#include <limits>

namespace DravoIODevice {

ChunkIODevice::ChunkIODevice(const spBaseIODevice& parent, uint64_t first, uint64_t length, bool blockMode)
    : parent_(parent), first_(first), length_(length), blockMode_(blockMode)
{
}

ChunkIODevice::~ChunkIODevice()
{
    BaseIODevice::Close();
    parent_ = spBaseIODevice();
}

bool ChunkIODevice::Open()
{
    if (isOpen_) {
        return true;
    }
    uint32_t parentBlockSize = 0;
    if (!parent_ || !parent_->IsOpen() || !parent_->GetBlockSize(parentBlockSize)) {
        return false;
    }
    BaseIODevice::Open();
    blockCount_ = length_;
    blockSize_ = blockMode_ ? parentBlockSize : 1;
    return true;
}

bool ChunkIODevice::ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done)
{
    if (!blockMode_) {
        // One block is one byte; a block number past 32 bits has no byte offset.
        if (first > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        return Read(static_cast<uint32_t>(first), count, buffer, done);
    }
    if (!isOpen_ || first >= blockCount_ || !parent_) {
        return false;
    }
    const uint64_t left = blockCount_ - first;
    const uint32_t clamped = (count > left) ? static_cast<uint32_t>(left) : count;
    const uint64_t parentFirst = first_ + first;
    if (parentFirst < first_) {
        return false;
    }
    return parent_->ReadBlocks(parentFirst, clamped, buffer, done);
}

bool ChunkIODevice::WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done)
{
    if (!blockMode_) {
        if (first > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        return Write(static_cast<uint32_t>(first), count, buffer, done);
    }
    if (!isOpen_ || first >= blockCount_ || !parent_) {
        return false;
    }
    const uint64_t left = blockCount_ - first;
    const uint32_t clamped = (count > left) ? static_cast<uint32_t>(left) : count;
    const uint64_t parentFirst = first_ + first;
    if (parentFirst < first_) {
        return false;
    }
    return parent_->WriteBlocks(parentFirst, clamped, buffer, done);
}

bool ChunkIODevice::MapByteRange(uint32_t offset, uint32_t& size, uint32_t& parentOffset) const
{
    if (!isOpen_ || offset >= length_ || !parent_) {
        return false;
    }
    const uint64_t left = length_ - offset;
    if (size > left) {
        size = static_cast<uint32_t>(left);
    }
    // The parent takes 32-bit byte offsets: a window byte beyond that cannot be
    // reached, and truncating it would address the wrong bytes.
    const uint64_t target = first_ + offset;
    if (target < first_ || target > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    parentOffset = static_cast<uint32_t>(target);
    return true;
}

bool ChunkIODevice::Read(uint32_t offset, uint32_t size, void* buffer, uint32_t* done)
{
    if (blockMode_) {
        return BaseIODevice::Read(offset, size, buffer, done);
    }
    uint32_t parentOffset = 0;
    if (!MapByteRange(offset, size, parentOffset)) {
        return false;
    }
    return parent_->Read(parentOffset, size, buffer, done);
}

bool ChunkIODevice::Write(uint32_t offset, uint32_t size, const void* buffer, uint32_t* done)
{
    if (blockMode_) {
        return BaseIODevice::Write(offset, size, buffer, done);
    }
    uint32_t parentOffset = 0;
    if (!MapByteRange(offset, size, parentOffset)) {
        return false;
    }
    return parent_->Write(parentOffset, size, buffer, done);
}

} // namespace DravoIODevice
