// The emulated device's answers to well-formed and malformed commands.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "SimDeviceFixture.h"

namespace KalvixSimTest {
namespace {

using KalvixSim::SimEvent;

// Takes exactly length bytes, padding blanks and zeros included, so fixed-width fields compare in
// full. The caller must make sure that offset + length lies within bytes.
std::string Text(const std::vector<uint8_t>& bytes, size_t offset, size_t length)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, length);
}

TEST_F(SimDeviceTest, InquiryAnswersIdentityWithinAllocationLength)
{
    // A buffer smaller than the data the allocation length lets through is a
    // phase error (host status), as behind a USB bridge; a larger one keeps
    // its residue.
    struct Case
    {
        uint16_t allocation;
        uint32_t buffer;
        bool fits;
        uint32_t expected;
    };
    // Where the buffer fits, the expected count is the smaller of the allocation length and the
    // device's 255 bytes: 36 gives 36 and 300 gives 255. With 255 into 42, or 36 into 35, the data
    // let through exceeds the buffer and nothing moves at all.
    const Case cases[] = {{255, 255, true, 255}, {36, 255, true, 36}, {5, 255, true, 5},
                          {0, 255, true, 0},     {0, 0, true, 0},     {300, 300, true, 255},
                          {255, 42, false, 0},   {36, 35, false, 0}};
    SimHost host(*device);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "allocation " << c.allocation << ", buffer " << c.buffer);
        std::vector<uint8_t> data(c.buffer, 0xEE);
        // The allocation length is big-endian in bytes 3 and 4: 300 becomes 01 2C.
        const std::vector<uint8_t> cdb = {0x12, 0, 0, uint8_t(c.allocation >> 8), uint8_t(c.allocation), 0};
        const Answer answer =
            host.Send(cdb, c.buffer ? DataDirection::FromDevice : DataDirection::None, data.data(), c.buffer);
        ASSERT_TRUE(answer.completed);
        // The SCSI status stays GOOD even for a phase error, so only the host status tells the two
        // outcomes apart. A caller that looks at the SCSI status alone would miss the failure.
        EXPECT_EQ(answer.reply.scsiStatus, 0x00);
        EXPECT_EQ(answer.reply.hostStatus != 0, !c.fits);
        EXPECT_EQ(answer.reply.transferred, c.expected);
        EXPECT_TRUE(std::all_of(data.begin() + c.expected, data.end(), [](uint8_t b) { return b == 0xEE; }))
            << "bytes past the transfer stay untouched";
        // The last field checked, six characters from byte 36, ends at byte 41, so shorter answers
        // cannot be examined.
        if (c.expected >= 42) {
            EXPECT_EQ(data[0], 0x00); // direct-access device
            EXPECT_EQ(data[4], 250);  // additional length of 255-byte data
            EXPECT_EQ(Text(data, 8, 8), "Dravo   ");
            EXPECT_EQ(Text(data, 16, 16), "Kalvixo         ");
            EXPECT_EQ(Text(data, 32, 4), "0100");
            EXPECT_EQ(Text(data, 36, 6), "KVX001");
        }
    }

    // A device configured with short INQUIRY data answers only that much.
    KalvixSim::SimConfig config = device->Config();
    // This changes a local copy; the device answers differently only after SetConfig.
    config.inquiryLength = 36;
    device->SetConfig(config);
    std::vector<uint8_t> data(255);
    const Answer answer = host.Read({0x12, 0, 0, 0, 255, 0}, data);
    ASSERT_TRUE(answer.Good());
    EXPECT_EQ(answer.reply.transferred, 36u);
    // The additional length counts the bytes after byte 4: 36 - 5 = 31, just as 255 - 5 = 250
    // above.
    EXPECT_EQ(data[4], 31);
}

TEST_F(SimDeviceTest, PublicViewIsTheUserShareAndRawViewTheWholeDisk)
{
    SimHost host(*device);
    uint64_t blocks = 0;
    uint32_t blockSize = 0;
    ASSERT_TRUE(host.Capacity(0x25, blocks, blockSize));
    EXPECT_EQ(blocks, UserData().count);
    EXPECT_EQ(blockSize, 512u);
    EXPECT_EQ(device->PublicFirstBlock(), UserData().first);

    std::vector<uint8_t> block(512);
    ASSERT_TRUE(host.Read(Cdb10(0x28, 0, 1), block).Good());
    EXPECT_EQ(Text(block, 0, 16), "KVXSIM:UserData\n");

    ASSERT_TRUE(host.Send(kRawOn).Good());
    EXPECT_TRUE(device->RawMode());
    ASSERT_TRUE(host.Capacity(0xD5, blocks, blockSize));
    EXPECT_EQ(blocks, layout.blockCount);
    ASSERT_TRUE(host.Read(Cdb10(0xD8, 0, 1), block).Good());
    EXPECT_EQ(block[510], 0x55);
    EXPECT_EQ(block[511], 0xAA);
    // The raw view counts from the start of the disk, so the block that the public view calls 0 is
    // found here at UserData().first, with the same header text.
    ASSERT_TRUE(host.Read(Cdb10(0xD8, static_cast<uint32_t>(UserData().first), 1), block).Good());
    EXPECT_EQ(Text(block, 0, 16), "KVXSIM:UserData\n");
    // The standard commands still reach the public view while raw mode is on.
    ASSERT_TRUE(host.Capacity(0x25, blocks, blockSize));
    EXPECT_EQ(blocks, UserData().count);

    // A public write lands inside the user share of the image.
    std::vector<uint8_t> pattern(1024);
    // Gives 1, 8, 15 and so on, wrapping at 256: index 37 gives 260, stored as 4. Neighbouring
    // bytes always differ, so data shifted by one byte would not match.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(host.Write(Cdb10(0x2A, 5, 2), pattern).Good());
    // The image file is read directly, past the device's own read path, so an address error shared
    // by its reads and writes cannot cancel out. Public block 5 must be five blocks after the
    // start of the share.
    EXPECT_EQ(ImageBlock(UserData().first + 5, 2), pattern);
    // And a raw write at an absolute block.
    ASSERT_TRUE(host.Write(Cdb10(0xDA, 3, 2), pattern).Good());
    EXPECT_EQ(ImageBlock(3, 2), pattern);
}

TEST_F(SimDeviceTest, RawDataCommandsOnlyWhileRawModeIsOn)
{
    SimHost host(*device);
    // Taken before the first refused write, which aims at block 0 with other bytes, so that any
    // change shows up.
    const std::vector<uint8_t> before = ImageBlock(0);
    std::vector<uint8_t> buffer(512, 0xAB);

    // Tries all three raw commands and expects each to be refused as an unknown opcode (ASC 20h),
    // not as a bad field. An ASSERT in here leaves only the lambda, so the test itself goes on.
    auto expectRefused = [&](const char* when) {
        std::vector<uint8_t> capacity(8);
        const Answer answers[] = {host.Read(Cdb10(0xD5, 0, 0), capacity),
                                  host.Read(Cdb10(0xD8, 0, 1), buffer),
                                  host.Write(Cdb10(0xDA, 0, 1), buffer)};
        for (const Answer& answer : answers) {
            ASSERT_TRUE(answer.completed) << when;
            EXPECT_EQ(answer.reply.scsiStatus, 0x02) << when;
            EXPECT_EQ(answer.Key(), 0x05) << when;
            EXPECT_EQ(answer.Asc(), 0x20) << when;
            EXPECT_EQ(answer.reply.transferred, 0u) << when;
        }
        EXPECT_EQ(ImageBlock(0), before) << when;
    };

    expectRefused("before raw mode");
    // TEST UNIT READY is answered in either mode, and changes neither.
    const std::vector<uint8_t> testUnitReady{0x00, 0, 0, 0, 0, 0};
    EXPECT_TRUE(host.Send(testUnitReady).Good());
    EXPECT_FALSE(device->RawMode());
    ASSERT_TRUE(host.Send(kRawOn).Good());
    EXPECT_TRUE(host.Send(testUnitReady).Good());
    EXPECT_TRUE(device->RawMode());
    ASSERT_TRUE(host.Read(Cdb10(0xD8, 0, 1), buffer).Good());
    EXPECT_EQ(buffer, before);
    ASSERT_TRUE(host.Send(kRawOff).Good());
    EXPECT_FALSE(device->RawMode());
    // The raw read above filled the buffer with block 0 itself. Without new bytes the refused
    // write would carry the same content, and a write that went through would go unnoticed.
    buffer.assign(512, 0xAB);
    expectRefused("after raw mode off");
}

TEST_F(SimDeviceTest, RawModeCommandChecksEveryByte)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> cdb;
        // Index of the CDB byte that the sense data must blame.
        int fieldPointer;
    };
    // Copies the valid command and replaces one byte; the later bytes are not recomputed to match.
    auto changed = [](size_t index, uint8_t value) {
        std::vector<uint8_t> cdb = kRawOn;
        cdb[index] = value;
        return cdb;
    };
    // The first wrong byte is the one reported. With b1 at 16h, b3 is wrong as well, since 16h xor
    // 5Ah is 4Ch and not the 4Dh still in place, yet the pointer must be 1. Checks therefore have
    // to run from byte 1 upwards.
    const Case cases[] = {
        {"b1 neither 07h nor 17h", changed(1, 0x16), 1},
        {"b1 with another bit", changed(1, 0x1F), 1},
        {"b2 not 12h", changed(2, 0x13), 2},
        {"b3 not b1 xor 5Ah", changed(3, 0x4C), 3},
        {"b3 as for raw mode off", changed(3, 0x5D), 3},
        {"b4 check byte wrong", changed(4, 0xE3), 4},
        {"b4 check byte of raw mode off", changed(4, 0x35), 4},
    };
    SimHost host(*device);
    for (const Case& c : cases) {
        const Answer answer = host.Send(c.cdb);
        ASSERT_TRUE(answer.completed) << c.what;
        EXPECT_EQ(answer.reply.scsiStatus, 0x02) << c.what;
        EXPECT_EQ(answer.Key(), 0x05) << c.what;
        EXPECT_EQ(answer.Asc(), 0x24) << c.what;
        EXPECT_EQ(answer.reply.sense[15], 0xC0) << c.what; // field pointer valid, in the CDB
        EXPECT_EQ(answer.reply.sense[17], c.fieldPointer) << c.what;
        EXPECT_FALSE(device->RawMode()) << c.what;
    }
    // The unchanged command still works after all the refusals, so the cases failed for their
    // altered byte and left nothing behind that blocks raw mode.
    EXPECT_TRUE(host.Send(kRawOn).Good());
    EXPECT_TRUE(device->RawMode());
}

TEST_F(SimDeviceTest, RefusalsAnswerFixedFormatSense)
{
    // The count is also the first block number out of range, and it has to fit the 32-bit address
    // of a 10-byte CDB.
    const uint32_t publicCount = static_cast<uint32_t>(UserData().count);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> cdb;
        DataDirection direction;
        uint32_t length;
        uint8_t asc;
    };
    // The last public block is publicCount - 1, so two blocks from there cross the end by one. A
    // start past the end is refused even for 0 blocks. The buffer of the 257-block read holds all
    // 131584 bytes, so that refusal cannot be blamed on a short buffer.
    const Case cases[] = {
        {"MODE SENSE(6) is unknown", {0x1A, 0, 0x3F, 0, 192, 0}, DataDirection::FromDevice, 192, 0x20},
        {"vendor opcode D2h", Cdb10(0xD2, 0, 0), DataDirection::None, 0, 0x20},
        {"vendor opcode D3h", Cdb10(0xD3, 0, 0), DataDirection::None, 0, 0x20},
        {"READ(16)", std::vector<uint8_t>(16, 0x88), DataDirection::FromDevice, 512, 0x20},
        {"INQUIRY vital product data", {0x12, 0x01, 0x00, 0, 255, 0}, DataDirection::FromDevice, 255, 0x24},
        {"READ(10) with a 6-byte CDB", {0x28, 0, 0, 0, 0, 1}, DataDirection::FromDevice, 512, 0x24},
        {"READ(10) at the end", Cdb10(0x28, publicCount, 1), DataDirection::FromDevice, 512, 0x21},
        {"READ(10) across the end", Cdb10(0x28, publicCount - 1, 2), DataDirection::FromDevice, 1024, 0x21},
        {"WRITE(10) across the end", Cdb10(0x2A, publicCount - 1, 2), DataDirection::ToDevice, 1024, 0x21},
        {"READ(10) of 0 blocks past the end", Cdb10(0x28, publicCount + 1, 0), DataDirection::None, 0, 0x21},
        {"READ(10) over the transfer limit", Cdb10(0x28, 0, 257), DataDirection::FromDevice, 257 * 512, 0x24},
    };
    SimHost host(*device);
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.length);
        const Answer answer = host.Send(c.cdb, c.direction, buffer.data(), c.length);
        ASSERT_TRUE(answer.completed) << c.what;
        EXPECT_EQ(answer.reply.scsiStatus, 0x02) << c.what;
        // The mask drops bit 7, the valid bit of the information field; 70h marks current errors
        // in fixed format.
        EXPECT_EQ(answer.reply.sense[0] & 0x7F, 0x70) << c.what;
        // Ten more bytes after byte 7 make 18 bytes of sense data in all.
        EXPECT_EQ(answer.reply.sense[7], 10) << c.what;
        EXPECT_EQ(answer.Key(), 0x05) << c.what;
        EXPECT_EQ(answer.Asc(), c.asc) << c.what;
        EXPECT_EQ(answer.Ascq(), 0x00) << c.what;
        EXPECT_EQ(answer.reply.transferred, 0u) << c.what;
    }
}

TEST_F(SimDeviceTest, TransferMovesWhatTheCdbAsksIntoALargeEnoughBuffer)
{
    // The CDB's blocks move and a larger buffer keeps its residue. A buffer
    // smaller than the CDB asks, a read without one, or a capacity reply into
    // fewer than 8 bytes is a phase error: host status, nothing moved and
    // nothing written, never a partial transfer with GOOD status.
    struct Case
    {
        uint8_t opcode;
        uint16_t blocks;
        uint32_t buffer;
        bool fits;
        uint32_t expected;
    };
    // 700 bytes would hold one of the two blocks asked for, and still nothing may move. The
    // capacity reply is 8 bytes: a buffer of 12 keeps 4 untouched, and one of 4 gets nothing.
    const Case cases[] = {
        {0x28, 0, 0, true, 0},       {0x28, 0, 512, true, 0},  {0x28, 2, 1024, true, 1024},
        {0x28, 2, 1536, true, 1024}, {0x28, 2, 700, false, 0}, {0x28, 1, 0, false, 0},
        {0x2A, 0, 0, true, 0},       {0x2A, 0, 512, true, 0},  {0x2A, 2, 1024, true, 1024},
        {0x2A, 2, 1536, true, 1024}, {0x2A, 2, 700, false, 0}, {0x2A, 1, 0, false, 0},
        {0x25, 0, 8, true, 8},       {0x25, 0, 12, true, 8},   {0x25, 0, 4, false, 0},
    };
    SimHost host(*device);
    uint8_t fill = 0x50; // each write brings bytes of its own
    for (const Case& c : cases) {
        // Raised for every case, so a write that silently did nothing cannot pass on the bytes of
        // the one before: the ninth case writes 59h and the tenth 5Ah.
        ++fill;
        SCOPED_TRACE(testing::Message()
                     << "opcode " << int(c.opcode) << ", " << c.blocks << " blocks, buffer " << c.buffer);
        const bool write = c.opcode == 0x2A;
        // Three blocks are 1536 bytes, as much as the largest buffer here. If a device wrote the
        // whole buffer instead of the two blocks asked for, the third block would change.
        const std::vector<uint8_t> before = ImageBlock(UserData().first, 3);
        std::vector<uint8_t> buffer(c.buffer, write ? fill : 0xEE);
        const DataDirection direction = c.buffer == 0
                                            ? DataDirection::None
                                            : (write ? DataDirection::ToDevice : DataDirection::FromDevice);
        const Answer answer = host.Send(Cdb10(c.opcode, 0, c.blocks), direction, buffer.data(), c.buffer);
        ASSERT_TRUE(answer.completed);
        EXPECT_EQ(answer.reply.scsiStatus, 0x00);
        EXPECT_EQ(answer.reply.hostStatus != 0, !c.fits);
        EXPECT_EQ(answer.reply.transferred, c.expected);
        const std::vector<uint8_t> after = ImageBlock(UserData().first, 3);
        if (write) {
            // With an expected count of 0 this range is empty and passes by itself; the comparison
            // below then covers all three blocks.
            EXPECT_TRUE(std::all_of(after.begin(), after.begin() + c.expected,
                                    [fill](uint8_t b) { return b == fill; }));
            EXPECT_TRUE(std::equal(after.begin() + c.expected, after.end(), before.begin() + c.expected))
                << "nothing written past the blocks asked for";
        } else {
            if (c.opcode == 0x28) {
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expected, before.begin()));
            }
            EXPECT_TRUE(
                std::all_of(buffer.begin() + c.expected, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(SimDeviceTest, HandlesAndLog)
{
    // The device opens only under its own image path; any other path gives the invalid handle, and
    // closing a handle it never gave out returns false.
    EXPECT_EQ(device->OpenPath(sim.ImagePath("other.kvxdisk")), DravoScsiLib::kInvalidHandle);
    EXPECT_FALSE(device->ClosePath(12345));
    // Has to come before the host is made, because its open is the first entry that the indexes
    // below rely on.
    device->ClearLog();
    {
        SimHost host(*device);
        ASSERT_TRUE(host.IsOpen());
        ASSERT_TRUE(host.Send(kRawOn).Good());
        std::vector<uint8_t> block(512);
        ASSERT_TRUE(host.Read(Cdb10(0xD8, 7, 1), block).Good());
        // The block count itself is the first address out of range. The command fails but must
        // still be logged.
        EXPECT_FALSE(host.Read(Cdb10(0xD8, static_cast<uint32_t>(layout.blockCount), 1), block).Good());
        EXPECT_EQ(device->OpenHandleCount(), 1u);
    }
    // The host closes its handle when it goes out of scope, which also writes the Close entry at
    // index 4.
    EXPECT_EQ(device->OpenHandleCount(), 0u);

    const std::vector<KalvixSim::SimLogEntry> log = device->Log();
    // One open, three commands and one close. This must hold before the entries are indexed.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].event, SimEvent::Open);
    EXPECT_EQ(log[1].opcode, 0xDE);
    EXPECT_TRUE(log[1].Good());
    EXPECT_TRUE(log[1].rawModeAfter);
    EXPECT_EQ(log[2].opcode, 0xD8);
    EXPECT_EQ(log[2].lba, 7u);
    EXPECT_EQ(log[2].blocks, 1u);
    EXPECT_EQ(log[2].transferred, 512u);
    EXPECT_EQ(log[3].opcode, 0xD8);
    EXPECT_EQ(log[3].scsiStatus, 0x02);
    EXPECT_EQ(log[3].senseKey, 0x05);
    EXPECT_EQ(log[3].asc, 0x21);
    EXPECT_EQ(log[4].event, SimEvent::Close);
    // Refused commands count too: one of these two reads failed.
    EXPECT_EQ(device->CountCommands(0xD8), 2u);

    // A data direction that does not fit the command is a host-side error.
    {
        SimHost host(*device);
        std::vector<uint8_t> block(512, 0x99);
        const std::vector<uint8_t> before = ImageBlock(UserData().first);
        // WRITE(10) sent with the direction of a read. The host status reports it, nothing is
        // transferred, and the block keeps its content.
        const Answer answer = host.Send(Cdb10(0x2A, 0, 1), DataDirection::FromDevice, block.data(), 512);
        ASSERT_TRUE(answer.completed);
        EXPECT_NE(answer.reply.hostStatus, 0);
        EXPECT_EQ(answer.reply.transferred, 0u);
        EXPECT_EQ(ImageBlock(UserData().first), before);
        EXPECT_FALSE(device->Commands().back().Good());
    }

    // A request on a closed handle never reaches the device.
    const DravoScsiLib::SystemHandle handle = device->OpenPath(device->ImagePath());
    ASSERT_TRUE(device->ClosePath(handle));
    // The request keeps a bare pointer to these bytes, so they must outlive the PassThrough call.
    const std::vector<uint8_t> cdb = {0x12, 0, 0, 0, 36, 0};
    DravoScsiLib::PassThroughRequest request;
    request.cdb = cdb.data();
    request.cdbLength = 6;
    DravoScsiLib::PassThroughReply reply;
    // Here the call itself returns false, unlike a command that the device answers with an error
    // status. The attempt is still logged, as Refused.
    EXPECT_FALSE(device->PassThrough(handle, request, reply));
    EXPECT_EQ(device->Log().back().event, SimEvent::Refused);
}

TEST_F(SimDeviceTest, ConcurrentHostsEachGetWholeAnswers)
{
    // The device is meant for one thread at a time but guards itself: hosts on
    // several threads each write and read back their own block, and the log
    // holds every request.
    const int kThreads = 4;
    const int kRounds = 100;
    // Raw mode belongs to the device and not to a handle: this temporary host is gone after the
    // statement, and the raw commands of the threads still work.
    ASSERT_TRUE(SimHost(*device).Send(kRawOn).Good());
    std::vector<std::thread> threads;
    // One counter for each thread, so no two threads write the same element and no lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads still run.
        threads.emplace_back([this, t, &failures] {
            SimHost host(*device);
            for (int round = 0; round < kRounds; ++round) {
                // The value is cut to 8 bits, so thread 3 starts at 300 - 256 = 44. From one round
                // to the next it always changes, so reading back the data of the previous round
                // counts as a failure.
                std::vector<uint8_t> out(512, static_cast<uint8_t>(t * kRounds + round));
                std::vector<uint8_t> in(512);
                // Blocks 200 to 203, one for each thread. With a shared block another thread could
                // write between this thread's write and read, and a correct device would seem to
                // fail.
                const uint32_t lba = static_cast<uint32_t>(200 + t);
                if (!host.Write(Cdb10(0xDA, lba, 1), out).Good() ||
                    !host.Read(Cdb10(0xD8, lba, 1), in).Good() || in != out)
                    ++failures[size_t(t)];
            }
        });
    }
    // All threads must be finished before the counters and the log are read; only then are the
    // totals, 4 * 100 = 400 of each command, final.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(device->CountCommands(0xDA), size_t(kThreads * kRounds));
    EXPECT_EQ(device->CountCommands(0xD8), size_t(kThreads * kRounds));
    EXPECT_EQ(device->OpenHandleCount(), 0u);
}

TEST(SimForeignDisk, KnowsNoRawCommands)
{
    KalvixSim::SimFixture sim;
    sim.AddForeign("f.kvxdisk", "Acme    ", "Stick           ");
    auto device = sim.Device("f.kvxdisk");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->Usable()) << device->Error();
    SimHost host(*device);
    std::vector<uint8_t> data(255);
    ASSERT_TRUE(host.Read({0x12, 0, 0, 0, 255, 0}, data).Good());
    EXPECT_EQ(Text(data, 8, 8), "Acme    ");
    EXPECT_EQ(Text(data, 16, 16), "Stick           ");
    // This is the same valid command that a Kalvix device accepts. The expected answer is 20h,
    // unknown opcode, rather than the 24h a Kalvix device gives for a wrong byte, so the two kinds
    // of disk can be told apart.
    const Answer answer = host.Send(kRawOn);
    ASSERT_TRUE(answer.completed);
    EXPECT_EQ(answer.Key(), 0x05);
    EXPECT_EQ(answer.Asc(), 0x20);
    EXPECT_FALSE(device->RawMode());
}

} // namespace
} // namespace KalvixSimTest
