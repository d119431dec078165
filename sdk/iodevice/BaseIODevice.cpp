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

// The byte position is carried in 64 bits: a request that starts below 4 GiB
// and runs past it goes on at the right block instead of wrapping to block 0.
bool BaseIODevice::Read(uint32_t offset, uint32_t size, void* buffer, uint32_t* done)
{
    if (buffer == nullptr || !isOpen_) {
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
    uint32_t total = 0;
    uint64_t position = offset;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t left = size;

    // Head: the part of the first block when the offset is inside a block.
    const uint32_t head = static_cast<uint32_t>(position % blockSize);
    if (left > 0 && head != 0) {
        const uint32_t part = (blockSize - head < left) ? blockSize - head : left;
        uint8_t* scratch = GetBlockBuffer();
        uint32_t got = 0;
        if (scratch == nullptr || !ReadBlocks(position / blockSize, 1, scratch, &got) || got != 1) {
            return false;
        }
        std::memcpy(out, scratch + head, part);
        position += part;
        out += part;
        left -= part;
        total += part;
        if (done != nullptr) {
            *done = total;
        }
    }

    // Middle: whole blocks straight into the caller's buffer. A short count
    // means the device ended; what was read is the result.
    const uint32_t blocks = left / blockSize;
    if (blocks > 0) {
        uint32_t got = 0;
        if (!ReadBlocks(position / blockSize, blocks, out, &got)) {
            return false;
        }
        if (got < blocks) {
            total += got * blockSize;
            if (done != nullptr) {
                *done = total;
            }
            return true;
        }
        const uint32_t bytes = blocks * blockSize;
        position += bytes;
        out += bytes;
        left -= bytes;
        total += bytes;
        if (done != nullptr) {
            *done = total;
        }
    }

    // Tail: the first bytes of the last block.
    if (left > 0) {
        uint8_t* scratch = GetBlockBuffer();
        uint32_t got = 0;
        if (scratch == nullptr || !ReadBlocks(position / blockSize, 1, scratch, &got) || got != 1) {
            return false;
        }
        std::memcpy(out, scratch, left);
        total += left;
        if (done != nullptr) {
            *done = total;
        }
    }
    return true;
}

bool BaseIODevice::Write(uint32_t offset, uint32_t size, const void* buffer, uint32_t* done)
{
    if (buffer == nullptr || !isOpen_) {
        return false;
    }
    uint32_t blockSize = 0;
    if (!GetBlockSize(blockSize) || blockSize == 0 || blockSize > blockSize_) {
        return false;
    }
    if (done != nullptr) {
        *done = 0;
    }
    uint32_t total = 0;
    uint64_t position = offset;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t left = size;

    // Head: read-modify-write of the first block when the offset is inside it.
    const uint32_t head = static_cast<uint32_t>(position % blockSize);
    if (left > 0 && head != 0) {
        const uint32_t part = (blockSize - head < left) ? blockSize - head : left;
        uint8_t* scratch = GetBlockBuffer();
        uint32_t got = 0;
        if (scratch == nullptr || !ReadBlocks(position / blockSize, 1, scratch, &got) || got != 1) {
            return false;
        }
        std::memcpy(scratch + head, in, part);
        uint32_t put = 0;
        if (!WriteBlocks(position / blockSize, 1, scratch, &put) || put != 1) {
            return false;
        }
        position += part;
        in += part;
        left -= part;
        total += part;
        if (done != nullptr) {
            *done = total;
        }
    }

    // Middle: whole blocks straight from the caller's buffer; all must be written.
    const uint32_t blocks = left / blockSize;
    if (blocks > 0) {
        uint32_t put = 0;
        if (!WriteBlocks(position / blockSize, blocks, in, &put) || put < blocks) {
            return false;
        }
        const uint32_t bytes = blocks * blockSize;
        position += bytes;
        in += bytes;
        left -= bytes;
        total += bytes;
        if (done != nullptr) {
            *done = total;
        }
    }

    // Tail: read-modify-write of the first bytes of the last block.
    if (left > 0) {
        uint8_t* scratch = GetBlockBuffer();
        uint32_t got = 0;
        if (scratch == nullptr || !ReadBlocks(position / blockSize, 1, scratch, &got) || got != 1) {
            return false;
        }
        std::memcpy(scratch, in, left);
        uint32_t put = 0;
        if (!WriteBlocks(position / blockSize, 1, scratch, &put) || put != 1) {
            return false;
        }
        total += left;
        if (done != nullptr) {
            *done = total;
        }
    }
    return true;
}

} // namespace DravoIODevice
