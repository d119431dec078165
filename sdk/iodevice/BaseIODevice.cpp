#include "iodevice/BaseIODevice.h"

#include <cstring>
#include <new>

namespace DravoIODevice {

BaseIODevice::BaseIODevice() : blockCount_(0), blockSize_(0), isOpen_(false), blockBuffer_(), openCount_(0) {}

BaseIODevice::~BaseIODevice()
{
    BaseIODevice::Close();
}

bool BaseIODevice::Open()
{
    if (!isOpen_) {
        isOpen_ = true;
        blockBuffer_.reset();
    }
    ++openCount_;
    return true;
}

bool BaseIODevice::Close()
{
    if (!isOpen_) {
        return false;
    }
    if (--openCount_ <= 0) {
        openCount_ = 0;
        blockBuffer_.reset();
        isOpen_ = false;
    }
    return isOpen_;
}

bool BaseIODevice::GetBlockCount(uint64_t& count)
{
    count = isOpen_ ? blockCount_ : 0;
    return isOpen_;
}

bool BaseIODevice::GetBlockSize(uint32_t& size)
{
    size = isOpen_ ? blockSize_ : 0;
    return isOpen_;
}

bool BaseIODevice::GetSize(uint64_t& bytes)
{
    bytes = isOpen_ ? blockCount_ * blockSize_ : 0;
    return isOpen_;
}

uint8_t* BaseIODevice::GetBlockBuffer()
{
    if (!isOpen_) {
        return nullptr;
    }
    // A block size no allocation can serve makes partial-block access fail
    // instead of throwing.
    if (!blockBuffer_ && blockSize_ > 0) {
        blockBuffer_.reset(new (std::nothrow) uint8_t[blockSize_]);
    }
    return blockBuffer_.get();
}

bool BaseIODevice::Read(uint32_t offset, uint32_t size, void* buffer, uint32_t* done)
{
    return TransferBytes(false, offset, size, static_cast<uint8_t*>(buffer), done);
}

bool BaseIODevice::Write(uint32_t offset, uint32_t size, const void* buffer, uint32_t* done)
{
    // The walk only reads from the caller's buffer when writing.
    return TransferBytes(true, offset, size, static_cast<uint8_t*>(const_cast<void*>(buffer)), done);
}

bool BaseIODevice::TransferPartialBlock(bool write, uint64_t block, uint32_t at, uint32_t length,
                                        uint8_t* data)
{
    uint8_t* scratch = GetBlockBuffer();
    uint32_t moved = 0;
    if (scratch == nullptr || !ReadBlocks(block, 1, scratch, &moved) || moved != 1) {
        return false;
    }
    if (!write) {
        std::memcpy(data, scratch + at, length);
        return true;
    }
    std::memcpy(scratch + at, data, length);
    moved = 0;
    return WriteBlocks(block, 1, scratch, &moved) && moved == 1;
}

// The byte position is carried in 64 bits: a request that starts below 4 GiB
// and runs past it goes on at the right block instead of wrapping to block 0.
bool BaseIODevice::TransferBytes(bool write, uint32_t offset, uint32_t size, uint8_t* data, uint32_t* done)
{
    if (data == nullptr || !isOpen_) {
        return false;
    }
    uint32_t blockSize = 0;
    // The scratch block holds blockSize_ bytes; a larger block would not fit it.
    if (!GetBlockSize(blockSize) || blockSize == 0 || blockSize > blockSize_) {
        return false;
    }
    if (done != nullptr) {
        *done = 0;
    }
    uint64_t position = offset;
    uint32_t left = size;
    uint32_t total = 0;
    // The out count follows every step that succeeded.
    auto advance = [&](uint32_t bytes) {
        position += bytes;
        data += bytes;
        left -= bytes;
        total += bytes;
        if (done != nullptr) {
            *done = total;
        }
    };

    // Head: the part of the first block when the offset is inside a block.
    const uint32_t head = static_cast<uint32_t>(position % blockSize);
    if (left > 0 && head != 0) {
        const uint32_t part = (blockSize - head < left) ? blockSize - head : left;
        if (!TransferPartialBlock(write, position / blockSize, head, part, data)) {
            return false;
        }
        advance(part);
    }

    // Middle: whole blocks straight between the device and the caller's buffer.
    const uint32_t blocks = left / blockSize;
    if (blocks > 0) {
        uint32_t moved = 0;
        const bool ok = write ? WriteBlocks(position / blockSize, blocks, data, &moved)
                              : ReadBlocks(position / blockSize, blocks, data, &moved);
        if (!ok) {
            return false;
        }
        if (moved < blocks) {
            // A short read means the device ended: what was read is the
            // result. A write must be whole.
            if (write) {
                return false;
            }
            advance(moved * blockSize);
            return true;
        }
        advance(blocks * blockSize);
    }

    // Tail: the first bytes of the last block.
    if (left > 0) {
        if (!TransferPartialBlock(write, position / blockSize, 0, left, data)) {
            return false;
        }
        advance(left);
    }
    return true;
}

} // namespace DravoIODevice
