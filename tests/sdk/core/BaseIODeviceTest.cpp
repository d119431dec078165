// Byte-level Read/Write over whole blocks: exact block traffic for every
// head/middle/tail combination, the bytes moved, and the failure paths.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "MemoryBlockDevice.h"

namespace {

using Kind = MemoryBlockDevice::Kind;
using Call = MemoryBlockDevice::Call;

// Eight blocks of 512 bytes make a device of 4096 bytes, so offset 4096 is the first one past its
// end.
const uint32_t kBlock = 512;
const uint64_t kBlocks = 8;

// R(1, 1) stands for a read of one block starting at block 1, the form in which the tables list
// the expected traffic.
Call R(uint64_t first, uint32_t count)
{
    return Call{Kind::Read, first, count};
}
Call W(uint64_t first, uint32_t count)
{
    return Call{Kind::Write, first, count};
}

// i * 7 alone repeats every 256 bytes, which would make all blocks equal. The i / 251 term shifts
// them apart: block 1 starts at seed + 2 where block 0 starts at seed, so data taken from a
// neighbouring block shows up.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    }
    return bytes;
}

// The calls are compared for failing cases too, so a refused request is also held to its exact
// block traffic, while done counts only on success.
struct TrafficCase
{
    const char* name;
    Kind kind;
    uint32_t offset;
    uint32_t size;
    bool ok;
    uint32_t done; // checked when ok
    std::vector<Call> calls;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const TrafficCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadWriteTraffic : public ::testing::TestWithParam<TrafficCase>
{
};

// Runs one request on a newly opened device and compares the log of block calls first, then the
// bytes. The expected contents are derived from a snapshot taken before the request, so a stray
// change anywhere on the device fails the case.
TEST_P(ReadWriteTraffic, MovesTheRightBytesWithTheRightBlockCalls)
{
    const TrafficCase& c = GetParam();
    MemoryBlockDevice device(kBlock, Pattern(kBlock * kBlocks, 1));
    ASSERT_TRUE(device.Open());
    const std::vector<uint8_t> before = device.Data();

    // The extra byte lies behind the requested range and reveals a read that runs too far. It also
    // gives the zero-length cases a non-null buffer, since a null one is refused.
    std::vector<uint8_t> buffer =
        c.kind == Kind::Read ? std::vector<uint8_t>(c.size + 1, 0xEE) : Pattern(c.size + 1, 99);
    // A start value that no case expects proves that a successful call sets the count, even when
    // it moves nothing.
    uint32_t done = 0xDEAD;
    const bool ok = c.kind == Kind::Read ? device.Read(c.offset, c.size, buffer.data(), &done)
                                         : device.Write(c.offset, c.size, buffer.data(), &done);
    ASSERT_EQ(ok, c.ok);
    EXPECT_EQ(device.Calls(), c.calls);
    if (!ok) {
        return;
    }
    EXPECT_EQ(done, c.done);
    if (c.kind == Kind::Read) {
        EXPECT_EQ(0, std::memcmp(buffer.data(), before.data() + c.offset, done));
        // Starts at done and not at the requested size, so a short read must also leave the rest
        // of the request's buffer alone.
        for (size_t i = done; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written past the bytes read";
        }
        EXPECT_EQ(device.Data(), before);
    } else {
        std::vector<uint8_t> expected = before;
        // Only the reported bytes are replaced, so the remainder of a partly written block has to
        // keep its old contents.
        std::memcpy(expected.data() + c.offset, buffer.data(), done);
        EXPECT_EQ(device.Data(), expected);
    }
}

// A request splits into a partial head block, whole middle blocks and a partial tail. 1000 bytes
// at 100 are 412 bytes of block 0, all of block 1 and 76 bytes of block 2. In writes, head and
// tail are read before they are written back, whereas whole blocks are written directly. For 2000
// bytes at 3000 the head gives 72 bytes and three whole blocks are requested from block 6, but
// only two exist: the read succeeds with 72 + 1024 bytes and the tail is not tried. A write in the
// same position fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadWriteTraffic,
    ::testing::Values(
        TrafficCase{"read_one_byte_inside_block_1", Kind::Read, 513, 1, true, 1, {R(1, 1)}},
        TrafficCase{"read_nothing", Kind::Read, 700, 0, true, 0, {}},
        TrafficCase{"read_head_only", Kind::Read, 5, 10, true, 10, {R(0, 1)}},
        TrafficCase{"read_tail_only", Kind::Read, 0, 100, true, 100, {R(0, 1)}},
        TrafficCase{"read_one_whole_block", Kind::Read, 512, 512, true, 512, {R(1, 1)}},
        TrafficCase{"read_head_tail", Kind::Read, 100, 600, true, 600, {R(0, 1), R(1, 1)}},
        TrafficCase{"read_head_middle_tail", Kind::Read, 100, 1000, true, 1000, {R(0, 1), R(1, 1), R(2, 1)}},
        TrafficCase{"read_middle_tail", Kind::Read, 1024, 1100, true, 1100, {R(2, 2), R(4, 1)}},
        TrafficCase{"read_middle_runs_past_end_is_short",
                    Kind::Read,
                    3000,
                    2000,
                    true,
                    72 + 1024,
                    {R(5, 1), R(6, 3)}},
        TrafficCase{"read_tail_past_end_fails", Kind::Read, 4096, 10, false, 0, {R(8, 1)}},
        TrafficCase{"write_head_only", Kind::Write, 5, 10, true, 10, {R(0, 1), W(0, 1)}},
        TrafficCase{
            "write_head_tail", Kind::Write, 100, 600, true, 600, {R(0, 1), W(0, 1), R(1, 1), W(1, 1)}},
        TrafficCase{"write_head_middle_tail",
                    Kind::Write,
                    100,
                    1000,
                    true,
                    1000,
                    {R(0, 1), W(0, 1), W(1, 1), R(2, 1), W(2, 1)}},
        TrafficCase{"write_two_whole_blocks", Kind::Write, 0, 1024, true, 1024, {W(0, 2)}},
        TrafficCase{"write_middle_tail", Kind::Write, 1536, 700, true, 700, {W(3, 1), R(4, 1), W(4, 1)}},
        TrafficCase{"write_nothing", Kind::Write, 5, 0, true, 0, {}},
        TrafficCase{"write_middle_past_end_fails", Kind::Write, 3584, 1024, false, 0, {W(7, 2)}}),
    [](const ::testing::TestParamInfo<TrafficCase>& info) { return std::string(info.param.name); });

TEST(BaseIODevice, RefusesNullBufferAndClosedDevice)
{
    MemoryBlockDevice device(kBlock, kBlocks);
    uint8_t byte = 0;
    EXPECT_FALSE(device.Read(0, 1, &byte));
    EXPECT_FALSE(device.Write(0, 1, &byte));
    ASSERT_TRUE(device.Open());
    EXPECT_FALSE(device.Read(0, 1, nullptr));
    EXPECT_FALSE(device.Write(0, 1, nullptr));
    // The log covers both halves of the test: neither the closed device nor the null buffer may
    // lead to a block call.
    EXPECT_TRUE(device.Calls().empty());
}

// A device whose block size grew past the scratch block it was opened with
// refuses byte access before any block moves.
class GrownBlockDevice : public MemoryBlockDevice
{
public:
    using MemoryBlockDevice::MemoryBlockDevice;
    // Reports 1024 bytes whatever size the constructor was given, so the block size seen by byte
    // access no longer matches the 512 bytes used at opening.
    bool GetBlockSize(uint32_t& size) override
    {
        size = 2 * kBlock;
        return true;
    }
};

TEST(BaseIODevice, ABlockSizeBeyondTheScratchBlockFailsWithoutABlockCall)
{
    GrownBlockDevice device(kBlock, kBlocks);
    ASSERT_TRUE(device.Open());
    uint8_t bytes[2 * kBlock] = {};
    EXPECT_FALSE(device.Read(100, 700, bytes));
    EXPECT_FALSE(device.Write(100, 700, bytes));
    // This request is exactly one block of the reported size and has no partial head or tail, yet
    // it is refused like the partial ones.
    EXPECT_FALSE(device.Read(0, 2 * kBlock, bytes));
    EXPECT_TRUE(device.Calls().empty());
}

// A failed or short block call at each step fails the request; blocks written
// before the failure stay written.
struct FaultCase
{
    const char* name;
    Kind kind;
    // With the request used here, reads make calls 0 to 2 for head, middle and tail. Writes make
    // five: 0 reads the head, 1 writes it, 2 writes the middle, 3 reads the tail and 4 writes it.
    size_t call;     // index of the faulty call
    int32_t shortTo; // -1: the call fails; else it reports this many blocks
    bool ok;
    uint32_t done;
    // True once the head's write, call 1, has gone through, that is for write faults from call 2
    // on.
    bool block0Rewritten;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadWriteFaults : public ::testing::TestWithParam<FaultCase>
{
};

// Plants one fault, runs the same 1000-byte request in each case and then looks at the device
// itself, because a failed write may have stored part of its data.
TEST_P(ReadWriteFaults, FailOrShortenEachStep)
{
    const FaultCase& c = GetParam();
    MemoryBlockDevice device(kBlock, Pattern(kBlock * kBlocks, 3));
    ASSERT_TRUE(device.Open());
    const std::vector<uint8_t> before = device.Data();
    if (c.shortTo < 0) {
        device.FailCall(c.call);
    } else {
        device.ShortenCall(c.call, static_cast<uint32_t>(c.shortTo));
    }
    std::vector<uint8_t> buffer = Pattern(1000, 50);
    uint32_t done = 0;
    // 1000 bytes at 100: head block 0, middle block 1, tail block 2.
    const bool ok = c.kind == Kind::Read ? device.Read(100, 1000, buffer.data(), &done)
                                         : device.Write(100, 1000, buffer.data(), &done);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
        EXPECT_EQ(done, c.done);
    }
    const bool block0Changed = std::memcmp(device.Data().data(), before.data(), kBlock) != 0;
    EXPECT_EQ(block0Changed, c.block0Rewritten);
    // The request ends at byte 1099, inside block 2, so blocks 3 to 7 must be unchanged in every
    // case.
    EXPECT_EQ(0, std::memcmp(device.Data().data() + 3 * kBlock, before.data() + 3 * kBlock, 5 * kBlock))
        << "blocks after the request changed";
}

// A middle read that reports no blocks ends the request successfully with the 412 bytes of the
// head, 512 - 100. The same report for the head is a failure, since nothing was delivered yet.
// Writes have no such short success: a middle write reporting fewer blocks fails the request.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadWriteFaults,
    ::testing::Values(FaultCase{"read_head_fails", Kind::Read, 0, -1, false, 0, false},
                      FaultCase{"read_head_reports_none", Kind::Read, 0, 0, false, 0, false},
                      FaultCase{"read_middle_fails", Kind::Read, 1, -1, false, 0, false},
                      FaultCase{"read_middle_short_ends_there", Kind::Read, 1, 0, true, 412, false},
                      FaultCase{"read_tail_fails", Kind::Read, 2, -1, false, 0, false},
                      FaultCase{"write_head_read_fails", Kind::Write, 0, -1, false, 0, false},
                      FaultCase{"write_head_write_short", Kind::Write, 1, 0, false, 0, false},
                      FaultCase{"write_middle_fails_after_head", Kind::Write, 2, -1, false, 0, true},
                      FaultCase{"write_middle_short", Kind::Write, 2, 0, false, 0, true},
                      FaultCase{"write_tail_read_fails", Kind::Write, 3, -1, false, 0, true},
                      FaultCase{"write_tail_write_fails", Kind::Write, 4, -1, false, 0, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A device of nearly 4 GiB and more whose blocks are generated, not stored: it
// answers every read with the low byte of the block number.
class GeneratedDevice : public DravoIODevice::BaseIODevice
{
public:
    GeneratedDevice(uint32_t blockSize, uint64_t blockCount) : size_(blockSize), count_(blockCount) {}
    bool Open() override
    {
        // The geometry goes into the base's fields only on opening, because a closed device
        // reports no block size or count.
        BaseIODevice::Open();
        blockSize_ = size_;
        blockCount_ = count_;
        return true;
    }
    bool ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done) override
    {
        // Recorded before the range check, so a refused read is in the list as well.
        reads.push_back(first);
        if (first + count > count_) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            std::memset(static_cast<uint8_t*>(buffer) + i * size_, static_cast<int>((first + i) & 0xFF),
                        size_);
        }
        if (done != nullptr) {
            *done = count;
        }
        return true;
    }
    bool WriteBlocks(uint64_t, uint32_t, const void*, uint32_t*) override { return false; }
    std::vector<uint64_t> reads;

private:
    uint32_t size_;
    uint64_t count_;
};

TEST(BaseIODevice, RequestCrossing4GiBGoesOnAtTheNextBlockInsteadOfBlockZero)
{
    // 4 GiB hold 8388608 blocks of 512 bytes. The shift needs the 64-bit operand, and the four
    // blocks added below make the bytes past the boundary readable.
    const uint64_t blocksTo4GiB = (uint64_t(1) << 32) / kBlock;
    GeneratedDevice device(kBlock, blocksTo4GiB + 4);
    ASSERT_TRUE(device.Open());
    std::vector<uint8_t> buffer(512);
    uint32_t done = 0;
    // The offset lies 256 bytes before 4 GiB, so half of the request comes from block 8388607 and
    // half from block 8388608. A position kept in 32 bits would wrap to zero after the first half.
    ASSERT_TRUE(device.Read(0xFFFFFF00u, 512, buffer.data(), &done));
    EXPECT_EQ(done, 512u);
    // This list is what rules out block zero: the low byte of 8388608 is 0x00, the same fill that
    // block zero would give.
    EXPECT_EQ(device.reads, (std::vector<uint64_t>{blocksTo4GiB - 1, blocksTo4GiB}));
    EXPECT_EQ(buffer[0], static_cast<uint8_t>((blocksTo4GiB - 1) & 0xFF));
    EXPECT_EQ(buffer[511], static_cast<uint8_t>(blocksTo4GiB & 0xFF));
}

// A subclass that keeps the base open counting: every Open counts.
class CountingDevice : public DravoIODevice::BaseIODevice
{
public:
    bool Open() override
    {
        BaseIODevice::Open();
        // 16 bytes times 4 blocks give the 64 bytes that GetSize() has to report.
        blockSize_ = 16;
        blockCount_ = 4;
        return true;
    }
    bool ReadBlocks(uint64_t, uint32_t, void*, uint32_t*) override { return false; }
    bool WriteBlocks(uint64_t, uint32_t, const void*, uint32_t*) override { return false; }
    int32_t Opens() const { return openCount_; }
};

TEST(BaseIODevice, OpensAreCountedAndTheLastCloseClosesAndDropsTheScratchBlock)
{
    CountingDevice device;
    // The start value shows that a failing GetSize() resets its output to zero instead of leaving
    // it alone.
    uint64_t bytes = 99;
    EXPECT_FALSE(device.GetSize(bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(device.GetBlockBuffer(), nullptr);
    EXPECT_FALSE(device.Close());

    EXPECT_TRUE(device.Open());
    EXPECT_TRUE(device.Open());
    EXPECT_EQ(device.Opens(), 2);
    EXPECT_TRUE(device.GetSize(bytes));
    EXPECT_EQ(bytes, 64u);
    EXPECT_NE(device.GetBlockBuffer(), nullptr);
    // Repeated calls return the same scratch block as long as the device is open.
    EXPECT_EQ(device.GetBlockBuffer(), device.GetBlockBuffer());

    // The result of Close() tells whether the device is still open, not whether the call worked:
    // true with one open left, false when the last one goes.
    EXPECT_TRUE(device.Close()) << "one open remains";
    EXPECT_TRUE(device.IsOpen());
    EXPECT_FALSE(device.Close());
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.GetBlockBuffer(), nullptr);
    uint32_t size = 7;
    uint64_t count = 7;
    EXPECT_FALSE(device.GetBlockSize(size));
    EXPECT_FALSE(device.GetBlockCount(count));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(count, 0u);
    // A surplus Close() must not push the count below zero, or a later Open() would not bring the
    // device back to one.
    EXPECT_FALSE(device.Close());
    EXPECT_EQ(device.Opens(), 0);
}

} // namespace
