// The disk devices take their geometry from the device's capacity reply; a
// reply that makes the disk unaddressable keeps the disk closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "FakeTransport.h"
#include "iodevice/RawScsiIODevice.h"
#include "scsi/ScsiRawDevice.h"

using namespace DravoScsiLib;
using DravoIODevice::RawScsiIODevice;
using DravoIODevice::ScsiIODevice;
using KalvixTest::FakeDrive;
using KalvixTest::FakeTransport;

// Each case puts the block length under test into one capacity reply, then checks that the open
// state, the reported size and the handle count agree. A raw disk reads both capacities, so its
// cases turn on the second reply alone.
TEST(DiskGeometry, TheDiskOpensOnlyWithAUsableBlockSize)
{
    struct Case
    {
        bool raw;
        uint32_t blockLength;
        bool opens;
    };
    const Case cases[] = {{false, 512, true}, {false, 0, false}, {true, 4096, true}, {true, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.raw ? "raw" : "standard") << " block length " << c.blockLength);
        FakeTransport transport;
        transport.responder = [&c](const PassThroughRequest& request, PassThroughReply&) {
            if (request.cdb[0] == 0x25 || request.cdb[0] == 0xD5) {
                // 100 blocks; the raw view answers with the length under test.
                const bool underTest = c.raw == (request.cdb[0] == 0xD5);
                // The command that is not under test gets 512, so the case {true, 0} can only fail
                // at 0xD5, after a usable 0x25 reply.
                const uint32_t length = underTest ? c.blockLength : 512;
                // Big-endian: the last block address, 99, then the block length, so 4096 is sent
                // as 0, 0, 16, 0.
                const uint8_t reply[8] = {0,
                                          0,
                                          0,
                                          99,
                                          uint8_t(length >> 24),
                                          uint8_t(length >> 16),
                                          uint8_t(length >> 8),
                                          uint8_t(length)};
                std::copy(reply, reply + 8, static_cast<uint8_t*>(request.data));
            }
            // Other commands, such as the raw mode switch, complete with the reply the transport
            // has preset.
            return true;
        };
        spScsiRawDevice scsi(new ScsiRawDevice(FakeDrive(transport)));
        std::unique_ptr<ScsiIODevice> disk(c.raw ? new RawScsiIODevice(scsi) : new ScsiIODevice(scsi));
        EXPECT_EQ(disk->Open(), c.opens);
        EXPECT_EQ(disk->IsOpen(), c.opens);
        uint32_t size = 0;
        EXPECT_EQ(disk->GetBlockSize(size), c.opens);
        EXPECT_EQ(size, c.opens ? c.blockLength : 0u);
        // The disk can be open while the SCSI device holds no handle; the two states are separate.
        EXPECT_FALSE(scsi->IsOpen());
        EXPECT_EQ(transport.openHandles, 0);
    }
}

// Without a transport limit the count is 0xFFFFFFFF / block length, capped at 65535. 65537 is the
// largest length that still allows 65535 blocks, since 65535 * 65537 = 0xFFFFFFFF; at 131072 only
// 32767 fit. A limit of 1 << 20 cuts those to 8, and 256 / 512 = 0 is raised to 1.
TEST(DiskGeometry, OneCommandCarriesWhatItsFieldsCanCount)
{
    // READ(10) counts 65535 blocks at most and the request's byte length is
    // 32 bits; the transport's limit (0: none) caps it further, but never
    // below one block.
    const struct
    {
        uint32_t blockLength;
        uint32_t transferLimit;
        uint32_t blocks;
    } cases[] = {
        {512, 0, 65535},        {65536, 0, 65535},   {65537, 0, 65535},   {131072, 0, 32767},
        {1u << 20, 0, 4095},    {0x80000000u, 0, 1}, {0xFFFFFFFFu, 0, 1}, {131072, 1u << 20, 8},
        {512, 128 * 1024, 256}, {512, 1000, 1},      {512, 256, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "block length " << c.blockLength << ", limit " << c.transferLimit);
        FakeTransport transport;
        // Must be set before Open(), which is when the disk learns the limit.
        transport.maxTransfer = c.transferLimit;
        // Answers without looking at the opcode, which suits the standard disk: its Open() sends
        // only 0x25.
        transport.responder = [&c](const PassThroughRequest& request, PassThroughReply&) {
            const uint8_t reply[8] = {0,
                                      0,
                                      0,
                                      99,
                                      uint8_t(c.blockLength >> 24),
                                      uint8_t(c.blockLength >> 16),
                                      uint8_t(c.blockLength >> 8),
                                      uint8_t(c.blockLength)};
            std::copy(reply, reply + 8, static_cast<uint8_t*>(request.data));
            return true;
        };
        spScsiRawDevice scsi(new ScsiRawDevice(FakeDrive(transport)));
        ScsiIODevice disk(scsi);
        ASSERT_TRUE(disk.Open());
        EXPECT_EQ(disk.MaxBlocksPerCommand(), c.blocks);
    }
}
