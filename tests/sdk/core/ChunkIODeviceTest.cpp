// Windows over a parent device: block and byte mode, clamping at the window's
// edges, open rules and ownership of the parent.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "MemoryBlockDevice.h"
#include "iodevice/ChunkIODevice.h"

namespace {

using DravoIODevice::ChunkIODevice;
using DravoIODevice::spBaseIODevice;
using Kind = MemoryBlockDevice::Kind;
using Call = MemoryBlockDevice::Call;

const uint32_t kBlock = 512;

// A parent of 64 blocks that is already open when a window is put on it. parent owns the device;
// memory is a plain pointer to the same object, used to reach its data and call log, and is valid
// only while a smart pointer holds the device.
struct Fixture
{
    Fixture() : memory(new MemoryBlockDevice(kBlock, 64)), parent(memory)
    {
        for (size_t i = 0; i < memory->Data().size(); ++i) {
            // The block number is mixed into the low byte, so equal positions in different blocks
            // differ: byte 1 of block 21 holds 1 ^ 21 = 20, and byte 1 of block 20 holds 21.
            memory->Data()[i] = static_cast<uint8_t>(i ^ (i >> 9));
        }
        memory->Open();
    }
    MemoryBlockDevice* memory;
    spBaseIODevice parent;
};

// One call on a window: a block-mode window of 10 blocks from parent block
// 20, or a byte-mode window of 100 bytes from parent byte 1000 (inside parent
// block 1), whose blocks are single bytes.
struct WindowCase
{
    const char* name;
    bool blockMode;
    bool viaBlocks; // ReadBlocks/WriteBlocks; else the byte-level Read/Write
    Kind kind;
    uint64_t first; // window block, or byte offset
    uint32_t count; // blocks, or bytes
    bool ok;
    uint32_t done;
    std::vector<Call> parentCalls;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowCalls : public ::testing::TestWithParam<WindowCase>
{
};

// Sends one request through a window of either mode and checks the shifted calls at the parent,
// then the bytes. A refused request must leave the parent's data as it was.
TEST_P(WindowCalls, ClampAndShiftRequestsIntoTheParent)
{
    const WindowCase& c = GetParam();
    Fixture f;
    const uint64_t windowStart = c.blockMode ? 20 * kBlock : 1000;
    // Bytes per window block. In byte mode a block is one byte, so block numbers and byte offsets
    // are the same thing.
    const uint32_t unit = c.blockMode ? kBlock : 1;
    ChunkIODevice window(f.parent, c.blockMode ? 20 : 1000, c.blockMode ? 10 : 100, c.blockMode);
    ASSERT_TRUE(window.Open());
    uint32_t blockSize = 0;
    ASSERT_TRUE(window.GetBlockSize(blockSize));
    EXPECT_EQ(blockSize, unit);

    std::vector<uint8_t> buffer(size_t(c.count) * unit + 1, 0x5C);
    const std::vector<uint8_t> before = f.memory->Data();
    uint32_t done = 0;
    bool ok = false;
    if (c.viaBlocks) {
        ok = c.kind == Kind::Read ? window.ReadBlocks(c.first, c.count, buffer.data(), &done)
                                  : window.WriteBlocks(c.first, c.count, buffer.data(), &done);
    } else {
        // Byte-level access takes 32-bit offsets; the case with block 1 << 40 goes through
        // ReadBlocks and does not come this way.
        const uint32_t offset = static_cast<uint32_t>(c.first);
        ok = c.kind == Kind::Read ? window.Read(offset, c.count, buffer.data(), &done)
                                  : window.Write(offset, c.count, buffer.data(), &done);
    }
    ASSERT_EQ(ok, c.ok);
    EXPECT_EQ(f.memory->Calls(), c.parentCalls);
    if (!ok) {
        EXPECT_EQ(f.memory->Data(), before);
        return;
    }
    EXPECT_EQ(done, c.done);
    // Position in the parent's bytes: window block 7 in block mode is at 20 * 512 + 7 * 512 =
    // 13824, the start of parent block 27.
    const size_t at = windowStart + c.first * unit;
    // done counts window blocks, so it is scaled by the unit before it is used as a length.
    const size_t bytes = size_t(done) * unit;
    if (c.kind == Kind::Read) {
        EXPECT_EQ(0, std::memcmp(buffer.data(), before.data() + at, bytes));
        EXPECT_EQ(f.memory->Data(), before);
    } else {
        // Exactly the bytes reported went in; nothing else changed.
        std::vector<uint8_t> expected = before;
        std::memcpy(expected.data() + at, buffer.data(), bytes);
        EXPECT_EQ(f.memory->Data(), expected);
    }
}

// The byte window starts at parent byte 1000, and parent block 1 ends at 1023, so the window's
// first 24 bytes lie in block 1 and the rest in block 2. 20 bytes from offset 0 need one parent
// read, 100 bytes need two. The write at offset 95 has 5 bytes left in the window; they cover part
// of block 2, which is read first and then written back. Requests that start at the window's end
// fail without reaching the parent.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowCalls,
    ::testing::Values(
        WindowCase{"blocks_read_inside", true, true, Kind::Read, 0, 3, true, 3, {{Kind::Read, 20, 3}}},
        WindowCase{"blocks_read_runs_past_end", true, true, Kind::Read, 8, 5, true, 2, {{Kind::Read, 28, 2}}},
        WindowCase{"blocks_read_last_block", true, true, Kind::Read, 9, 1, true, 1, {{Kind::Read, 29, 1}}},
        WindowCase{"blocks_read_at_end_fails", true, true, Kind::Read, 10, 1, false, 0, {}},
        WindowCase{
            "blocks_read_far_past_end_fails", true, true, Kind::Read, uint64_t(1) << 40, 1, false, 0, {}},
        WindowCase{
            "blocks_write_runs_past_end", true, true, Kind::Write, 7, 9, true, 3, {{Kind::Write, 27, 3}}},
        WindowCase{"blocks_write_at_end_fails", true, true, Kind::Write, 10, 1, false, 0, {}},
        WindowCase{"bytes_read_inside", false, false, Kind::Read, 0, 20, true, 20, {{Kind::Read, 1, 1}}},
        WindowCase{
            "bytes_read_runs_past_end", false, false, Kind::Read, 90, 20, true, 10, {{Kind::Read, 2, 1}}},
        WindowCase{"bytes_read_crossing_parent_block",
                   false,
                   false,
                   Kind::Read,
                   0,
                   100,
                   true,
                   100,
                   {{Kind::Read, 1, 1}, {Kind::Read, 2, 1}}},
        WindowCase{"bytes_read_at_end_fails", false, false, Kind::Read, 100, 1, false, 0, {}},
        WindowCase{
            "bytes_blocks_read_are_bytes", false, true, Kind::Read, 5, 3, true, 3, {{Kind::Read, 1, 1}}},
        WindowCase{"bytes_write_runs_past_end",
                   false,
                   false,
                   Kind::Write,
                   95,
                   10,
                   true,
                   5,
                   {{Kind::Read, 2, 1}, {Kind::Write, 2, 1}}},
        WindowCase{"bytes_blocks_write_at_end_fails", false, true, Kind::Write, 100, 1, false, 0, {}}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(ChunkIODevice, BlockModeByteAccessGoesThroughTheWindowBlocks)
{
    Fixture f;
    ChunkIODevice window(f.parent, 20, 10, true);
    ASSERT_TRUE(window.Open());
    uint64_t size = 0;
    ASSERT_TRUE(window.GetSize(size));
    EXPECT_EQ(size, 5120u);

    uint8_t byte = 0;
    uint32_t done = 0;
    // Byte 513 is byte 1 of window block 1, which is parent block 21.
    ASSERT_TRUE(window.Read(513, 1, &byte, &done));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(byte, f.memory->Data()[21 * kBlock + 1]);
    EXPECT_EQ(f.memory->Calls(), (std::vector<Call>{{Kind::Read, 21, 1}}));

    // Reading more than the window holds is short; writing it fails.
    std::vector<uint8_t> buffer(3 * kBlock, 0xA5);
    // Block 9 is the window's last, so only 512 of the 1536 bytes can be delivered.
    ASSERT_TRUE(window.Read(9 * kBlock, 3 * kBlock, buffer.data(), &done));
    EXPECT_EQ(done, kBlock);
    const std::vector<uint8_t> before = f.memory->Data();
    // The read above overwrote the start of the buffer, so the marker value is put back before
    // writing.
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    // False does not mean that nothing was stored: the block inside the window is written before
    // the request fails.
    EXPECT_FALSE(window.Write(9 * kBlock, 3 * kBlock, buffer.data(), &done));
    EXPECT_EQ(f.memory->Data()[29 * kBlock], 0xA5) << "the block inside the window is written";
    EXPECT_TRUE(
        std::equal(before.begin() + 30 * kBlock, before.end(), f.memory->Data().begin() + 30 * kBlock))
        << "a block past the window changed";
}

TEST(ChunkIODevice, ByteWindowBeyond32BitParentOffsetsFailsInsteadOfWrapping)
{
    Fixture f;
    // Opening does not check the window against the parent's size. Window byte 0x20 lies at parent
    // offset 0x100000010, which cut to 32 bits would be 0x10, an existing byte of the parent.
    ChunkIODevice window(f.parent, 0xFFFFFFF0ull, 0x100, false);
    ASSERT_TRUE(window.Open());
    uint8_t buffer[32] = {};
    uint32_t done = 0;
    EXPECT_FALSE(window.Read(0x20, 4, buffer, &done));
    EXPECT_FALSE(window.Write(0x20, 4, buffer, &done));
    ChunkIODevice large(f.parent, 0, uint64_t(1) << 33, false);
    ASSERT_TRUE(large.Open());
    // Here the window's own block number exceeds 32 bits: cut short, it would become 5 and pass as
    // a valid request.
    EXPECT_FALSE(large.ReadBlocks((uint64_t(1) << 32) + 5, 4, buffer, &done));
    EXPECT_TRUE(f.memory->Calls().empty()) << "a truncated offset reached the parent";
}

TEST(ChunkIODevice, OpenNeedsAnOpenParentAndIsCounted)
{
    MemoryBlockDevice* memory = new MemoryBlockDevice(kBlock, 16);
    spBaseIODevice parent(memory);
    // A window may be built on a closed parent; the parent's state matters only when the window is
    // opened.
    ChunkIODevice window(parent, 2, 10, true);
    EXPECT_FALSE(window.Open()) << "parent closed";

    ChunkIODevice orphan(spBaseIODevice(), 0, 1, true);
    EXPECT_FALSE(orphan.Open());

    memory->SetReportsBlockSize(false);
    ASSERT_TRUE(parent->Open());
    EXPECT_FALSE(window.Open()) << "parent has no block size";
    memory->SetReportsBlockSize(true);

    EXPECT_TRUE(window.Open());
    EXPECT_TRUE(window.Open());
    // Unlike the base's counted opens, the second Open() added nothing, so a single Close()
    // already closes the window and returns false.
    EXPECT_FALSE(window.Close()) << "a second open of an open window changes nothing";
    EXPECT_FALSE(window.IsOpen());
    uint64_t size = 1;
    EXPECT_FALSE(window.GetSize(size));
    EXPECT_EQ(size, 0u);

    // A window stays open when its parent closes, but its accesses then fail.
    ASSERT_TRUE(window.Open());
    // The parent was opened once, so this closes it, and false is the expected answer.
    EXPECT_FALSE(parent->Close());
    uint8_t block[kBlock];
    EXPECT_TRUE(window.IsOpen());
    EXPECT_FALSE(window.ReadBlocks(0, 1, block));
    EXPECT_FALSE(window.Read(0, 10, block));
}

// A parent whose block size is chosen at each open (a disk replaced behind the
// same path); it fills every block it reads with 0x77.
class ReopenableParent : public DravoIODevice::BaseIODevice
{
public:
    // Sets a new block size on each opening, which a window opened earlier does not notice by
    // itself.
    bool OpenWith(uint32_t blockSize)
    {
        BaseIODevice::Open();
        blockSize_ = blockSize;
        blockCount_ = 64;
        return true;
    }
    bool ReadBlocks(uint64_t, uint32_t count, void* buffer, uint32_t* done) override
    {
        ++reads;
        std::memset(buffer, 0x77, size_t(count) * blockSize_);
        if (done != nullptr) {
            *done = count;
        }
        return true;
    }
    bool WriteBlocks(uint64_t, uint32_t count, const void*, uint32_t* done) override
    {
        ++writes;
        if (done != nullptr) {
            *done = count;
        }
        return true;
    }
    // The counters show whether a request got as far as the parent.
    int reads = 0;
    int writes = 0;
};

TEST(ChunkIODevice, ABlockWindowRefusesAParentWhoseBlockSizeChanged)
{
    // The plain pointer gives access to OpenWith() and the counters, while the smart pointer owns
    // the object.
    ReopenableParent* reopenable = new ReopenableParent;
    spBaseIODevice parent(reopenable);
    ASSERT_TRUE(reopenable->OpenWith(kBlock));
    ChunkIODevice window(parent, 4, 8, true);
    ASSERT_TRUE(window.Open());
    EXPECT_FALSE(parent->Close());
    ASSERT_TRUE(reopenable->OpenWith(8 * kBlock));

    // The window still has 512-byte blocks: a parent block would not fit.
    std::vector<uint8_t> buffer(8 * kBlock, 0);
    EXPECT_FALSE(window.ReadBlocks(0, 1, buffer.data()));
    EXPECT_FALSE(window.WriteBlocks(0, 1, buffer.data()));
    EXPECT_FALSE(window.Read(10, 20, buffer.data()));
    EXPECT_EQ(reopenable->reads + reopenable->writes, 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
}

// The window holds its own reference to the parent, which makes two with the local one. asBase
// shares the window's count instead of starting another. Leaving the inner block drops both
// references to the window, and its destruction gives the parent's back.
TEST(ChunkIODevice, WindowSharesItsParentAndReleasesItOnDestruction)
{
    spBaseIODevice parent(new MemoryBlockDevice(kBlock, 4));
    {
        SmartPointer<ChunkIODevice> window(new ChunkIODevice(parent, 0, 4, true));
        spBaseIODevice asBase(window);
        EXPECT_EQ(parent.UseCount(), 2);
        EXPECT_EQ(window.UseCount(), 2);
    }
    EXPECT_EQ(parent.UseCount(), 1);
}

} // namespace
