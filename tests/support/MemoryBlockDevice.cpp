/*
 * Keeps a block device's contents in one byte vector and moves blocks with memcpy. ReadBlocks and
 * WriteBlocks both go through Admit first, which logs the call, applies the registered faults and
 * may lower the count before a byte moves. While the device is not open, Admit refuses the call
 * but still logs it.
 */
#include "MemoryBlockDevice.h"

#include <cstring>
#include <fstream>
#include <iterator>

MemoryBlockDevice::MemoryBlockDevice(uint32_t blockSize, uint64_t blockCount)
    : size_(blockSize), blocks_(blockCount), data_(static_cast<size_t>(blockSize * blockCount), 0),
      reportsBlockSize_(true)
{
}

// The block count rounds up: 1000 bytes at block size 512 give (1000 + 511) / 512 = 2 blocks, and
// the resize then zero-fills to 1024 bytes. Block size 0 gives no blocks instead of dividing by
// zero.
MemoryBlockDevice::MemoryBlockDevice(uint32_t blockSize, const std::vector<uint8_t>& bytes)
    : size_(blockSize), blocks_(blockSize == 0 ? 0 : (bytes.size() + blockSize - 1) / blockSize),
      data_(bytes), reportsBlockSize_(true)
{
    data_.resize(static_cast<size_t>(blocks_ * size_), 0);
}

MemoryBlockDevice* MemoryBlockDevice::FromFile(const std::string& path, uint32_t blockSize, bool* ok)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (ok != nullptr) {
        *ok = file.is_open() && !file.bad();
    }
    // The caller owns the device, which is allocated even when ok is false.
    return new MemoryBlockDevice(blockSize, bytes);
}

bool MemoryBlockDevice::Open()
{
    if (isOpen_) {
        return true;
    }
    BaseIODevice::Open();
    blockSize_ = size_;
    blockCount_ = blocks_;
    return true;
}

bool MemoryBlockDevice::GetBlockSize(uint32_t& size)
{
    if (!reportsBlockSize_) {
        size = 0;
        return false;
    }
    return BaseIODevice::GetBlockSize(size);
}

bool MemoryBlockDevice::Admit(Kind kind, uint64_t first, uint32_t& count, void* buffer)
{
    const size_t index = calls_.size();
    // Logged ahead of the checks, so a refused call takes an index too, and with the count asked
    // for, not the lowered one.
    calls_.push_back(Call{kind, first, count});
    if (buffer == nullptr || !isOpen_ || first >= blocks_ || failCalls_.count(index) != 0) {
        return false;
    }
    // With 10 blocks, first 8 and count 5, count becomes 2. The check above keeps first below
    // blocks_, so the subtraction cannot wrap.
    if (count > blocks_ - first) {
        count = static_cast<uint32_t>(blocks_ - first);
    }
    // Precedes the shortening: a bad block fails the call even if the shortened transfer would end
    // before it.
    for (uint64_t block = first; block < first + count; ++block) {
        if (badBlocks_.count(block) != 0) {
            return false;
        }
    }
    auto shortened = shortCalls_.find(index);
    if (shortened != shortCalls_.end() && shortened->second < count) {
        count = shortened->second;
    }
    return true;
}

bool MemoryBlockDevice::ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done)
{
    if (!Admit(Kind::Read, first, count, buffer)) {
        return false;
    }
    std::memcpy(buffer, data_.data() + first * size_, static_cast<size_t>(count) * size_);
    if (done != nullptr) {
        *done = count;
    }
    return true;
}

bool MemoryBlockDevice::WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done)
{
    if (!Admit(Kind::Write, first, count, const_cast<void*>(buffer))) {
        return false;
    }
    std::memcpy(data_.data() + first * size_, buffer, static_cast<size_t>(count) * size_);
    if (done != nullptr) {
        *done = count;
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const MemoryBlockDevice::Call& call)
{
    return out << (call.kind == MemoryBlockDevice::Kind::Read ? "R(" : "W(") << call.first << ","
               << call.count << ")";
}
