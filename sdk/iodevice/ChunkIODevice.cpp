/*
 * Maps requests on a window to its parent, clamping them at the window's end. In byte mode
 * ReadBlocks and WriteBlocks go through Read and Write, which map the byte range. In block mode it
 * is the reverse: Read and Write use the base class's walk, which calls back into the block
 * methods, and these map the block range. Open must succeed first, since both mappings refuse a
 * closed window.
 */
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
    // Repeated opens are not counted, so a single Close ends them all.
    if (isOpen_) {
        return true;
    }
    uint32_t parentBlockSize = 0;
    // Checked before the base Open, so a failed call leaves the window closed.
    if (!parent_ || !parent_->IsOpen() || !parent_->GetBlockSize(parentBlockSize)) {
        return false;
    }
    BaseIODevice::Open();
    blockCount_ = length_;
    blockSize_ = blockMode_ ? parentBlockSize : 1;
    return true;
}

bool ChunkIODevice::BlockAsByteOffset(uint64_t first, uint32_t& offset)
{
    if (first > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    offset = static_cast<uint32_t>(first);
    return true;
}

bool ChunkIODevice::ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done)
{
    if (!blockMode_) {
        uint32_t offset = 0;
        return BlockAsByteOffset(first, offset) && Read(offset, count, buffer, done);
    }
    uint64_t parentFirst = 0;
    return MapBlockRange(first, count, parentFirst) && parent_->ReadBlocks(parentFirst, count, buffer, done);
}

bool ChunkIODevice::WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done)
{
    if (!blockMode_) {
        uint32_t offset = 0;
        return BlockAsByteOffset(first, offset) && Write(offset, count, buffer, done);
    }
    uint64_t parentFirst = 0;
    return MapBlockRange(first, count, parentFirst) && parent_->WriteBlocks(parentFirst, count, buffer, done);
}

bool ChunkIODevice::MapBlockRange(uint64_t first, uint32_t& count, uint64_t& parentFirst) const
{
    if (!isOpen_ || first >= blockCount_ || !parent_) {
        return false;
    }
    // The caller's buffer holds window blocks: a parent reopened with another
    // block size would move blocks of the wrong size through it.
    uint32_t parentBlockSize = 0;
    if (!parent_->GetBlockSize(parentBlockSize) || parentBlockSize != blockSize_) {
        return false;
    }
    // With first_ 100 and length_ 10, a request for 5 blocks at 8 is cut to 2 blocks at parent
    // block 108. The cut is no error, so a caller learns of it only through done.
    const uint64_t left = blockCount_ - first;
    if (count > left) {
        count = static_cast<uint32_t>(left);
    }
    parentFirst = first_ + first;
    // A window whose blocks would run past 64-bit block numbers: refused, not wrapped.
    return parentFirst >= first_;
}

bool ChunkIODevice::MapByteRange(uint32_t offset, uint32_t& size, uint32_t& parentOffset) const
{
    // An offset at the very end is refused even for size 0; this also keeps the subtraction below
    // from wrapping.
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
    // The first test catches a 64-bit wrap of the sum. With first_ 4294967290, offset 5 gives
    // 4294967295 and passes, while offset 10 gives 4294967300 and is refused.
    if (target < first_ || target > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    parentOffset = static_cast<uint32_t>(target);
    return true;
}

bool ChunkIODevice::Read(uint32_t offset, uint32_t size, void* buffer, uint32_t* done)
{
    if (blockMode_) {
        // The base walk reaches the parent through this class's ReadBlocks, so the window's start
        // and end still apply.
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
