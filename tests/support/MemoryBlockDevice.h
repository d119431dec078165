// MemoryBlockDevice: a BaseIODevice kept in memory, for tests. It records
// every ReadBlocks/WriteBlocks call (kind, first block, count) so a test can
// assert the exact block traffic, and it can be told to fail a call, to
// report fewer blocks than it moved, to fail every access to given blocks, or
// to report no block size.
#ifndef KALVIX_TEST_MEMORYBLOCKDEVICE_H
#define KALVIX_TEST_MEMORYBLOCKDEVICE_H

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "iodevice/BaseIODevice.h"

class MemoryBlockDevice : public DravoIODevice::BaseIODevice
{
public:
    enum class Kind
    {
        Read,
        Write
    };

    struct Call
    {
        Kind kind;
        uint64_t first;
        uint32_t count;
        bool operator==(const Call& other) const
        {
            return kind == other.kind && first == other.first && count == other.count;
        }
    };

    // blockCount blocks of blockSize bytes, all zero.
    MemoryBlockDevice(uint32_t blockSize, uint64_t blockCount);
    // The given bytes, padded with zeros to whole blocks.
    MemoryBlockDevice(uint32_t blockSize, const std::vector<uint8_t>& bytes);
    // The contents of a file (e.g. a disk image made by a tool), padded to whole
    // blocks; an unreadable file gives an empty device and ok false.
    static MemoryBlockDevice* FromFile(const std::string& path, uint32_t blockSize, bool* ok = nullptr);

    bool Open() override;
    bool ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done = nullptr) override;
    bool WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done = nullptr) override;
    bool GetBlockSize(uint32_t& size) override;

    // Whole-device contents.
    std::vector<uint8_t>& Data() { return data_; }
    const std::vector<uint8_t>& Data() const { return data_; }

    const std::vector<Call>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }

    // The call with this index in the log (0 = the next call after ClearCalls)
    // fails without moving data.
    void FailCall(size_t index) { failCalls_.insert(index); }
    // The call with this index moves and reports at most `blocks` blocks.
    void ShortenCall(size_t index, uint32_t blocks) { shortCalls_[index] = blocks; }
    // Every call that touches this block fails.
    void FailBlock(uint64_t block) { badBlocks_.insert(block); }
    // When false, GetBlockSize fails even while open (blocks still move).
    void SetReportsBlockSize(bool reports) { reportsBlockSize_ = reports; }
    // Open counter as the base class keeps it.
    int32_t OpenCount() const { return openCount_; }

private:
    // Applies faults and clamping; false when the call must fail. count is
    // lowered to what the call moves.
    bool Admit(Kind kind, uint64_t first, uint32_t& count, void* buffer);

    uint32_t size_;
    uint64_t blocks_;
    std::vector<uint8_t> data_;
    std::vector<Call> calls_;
    std::set<size_t> failCalls_;
    std::map<size_t, uint32_t> shortCalls_;
    std::set<uint64_t> badBlocks_;
    bool reportsBlockSize_;
};

std::ostream& operator<<(std::ostream& out, const MemoryBlockDevice::Call& call);

#endif
