// The SCSI command chain against a recording transport: command blocks byte
// for byte, capacity parsing, the raw-mode gate, the open/close discipline of
// the handle and the rule that decides whether a command succeeded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "FakeTransport.h"
#include "scsi/Crc8.h"
#include "scsi/KalvixScsiDevice.h"

using namespace DravoScsiLib;
using KalvixTest::CapacityReply;
using KalvixTest::CheckCondition;
using KalvixTest::FakeDrive;
using KalvixTest::FakeTransport;
using KalvixTest::TransportEvent;

namespace {

// Reference for the table: works bit by bit, lowest bit first, from a start value of 0, with 0x8C,
// which is the polynomial 0x31 with its bits reversed. For the single byte 01h the value goes 8C,
// 46, 23, 9D, C2, 61, BC, 5E, so entry 1 of the table has to be 5Eh.
uint8_t BitwiseCrc8(const uint8_t* data, size_t length)
{
    uint8_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        value ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            value =
                (value & 1) ? static_cast<uint8_t>((value >> 1) ^ 0x8C) : static_cast<uint8_t>(value >> 1);
        }
    }
    return value;
}

} // namespace

TEST(Crc8, MatchesTheBitwiseDefinitionAndTheCheckValue)
{
    const char* check = "123456789";
    EXPECT_EQ(Crc8::Compute(reinterpret_cast<const uint8_t*>(check), 9), 0xA1);
    for (unsigned byte = 0; byte < 256; ++byte) {
        const uint8_t value = static_cast<uint8_t>(byte);
        // Entry n of a table for a byte-wise CRC is the CRC of the single byte n from a zero
        // start, so the 256 comparisons cover the whole table.
        ASSERT_EQ(Crc8::Table()[byte], BitwiseCrc8(&value, 1)) << "entry " << byte;
    }
}

// One command and the request it has to produce. run may send more than one command, as the raw
// cases do to switch the mode first; the expected fields describe only the last request sent.
struct CdbCase
{
    const char* name;
    std::function<bool(KalvixScsiDevice&, uint8_t*)> run;
    std::vector<uint8_t> cdb;
    DataDirection direction;
    uint32_t dataLength;
};

TEST(ScsiCommands, CommandBlocksAreSentByteForByte)
{
    // Addresses go into bytes 2 to 5 and counts into bytes 7 and 8, highest byte first: address
    // 12345678h gives 12 34 56 78 and count 0102h gives 01 02. The data length is passed on
    // separately from the command block, so a count of 10000h leaves bytes 7 and 8 zero while 4096
    // bytes are still requested.
    const std::vector<CdbCase> cases = {
        {"Inquiry",
         [](KalvixScsiDevice& d, uint8_t* b) { return d.Inquiry(b); },
         {0x12, 0, 0, 0, 0xFF, 0},
         DataDirection::FromDevice,
         255},
        {"ReadCapacity",
         [](KalvixScsiDevice& d, uint8_t*) {
             uint32_t count, size;
             return d.ReadCapacity(count, size);
         },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         DataDirection::FromDevice,
         8},
        {"Read10",
         [](KalvixScsiDevice& d, uint8_t* b) { return d.Read10(0x12345678, 0x0102, b, 0x0102 * 512); },
         {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x02, 0},
         DataDirection::FromDevice,
         0x0102 * 512},
        {"Write10",
         [](KalvixScsiDevice& d, uint8_t* b) { return d.Write10(0xFFFFFFFE, 1, b, 512); },
         {0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x01, 0},
         DataDirection::ToDevice,
         512},
        // Only the low 16 bits of the count fit the command.
        {"Read10 count 10000h",
         [](KalvixScsiDevice& d, uint8_t* b) { return d.Read10(7, 0x10000, b, 4096); },
         {0x28, 0, 0, 0, 0, 7, 0, 0, 0, 0},
         DataDirection::FromDevice,
         4096},
        {"SetRawMode on",
         [](KalvixScsiDevice& d, uint8_t*) { return d.SetRawMode(true); },
         {0xDE, 0x17, 0x12, 0x4D, 0xE2, 0},
         DataDirection::None,
         0},
        {"SetRawMode off",
         [](KalvixScsiDevice& d, uint8_t*) { return d.SetRawMode(false); },
         {0xDE, 0x07, 0x12, 0x5D, 0x35, 0},
         DataDirection::None,
         0},
        {"RawReadCapacity",
         [](KalvixScsiDevice& d, uint8_t*) {
             uint32_t count, size;
             return d.SetRawMode(true) && d.RawReadCapacity(count, size);
         },
         {0xD5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         DataDirection::FromDevice,
         8},
        {"RawRead",
         [](KalvixScsiDevice& d, uint8_t* b) { return d.SetRawMode(true) && d.RawRead(0x100, 8, b, 4096); },
         {0xD8, 0, 0, 0, 0x01, 0x00, 0, 0, 0x08, 0},
         DataDirection::FromDevice,
         4096},
        {"RawWrite",
         [](KalvixScsiDevice& d, uint8_t* b) {
             return d.SetRawMode(true) && d.RawWrite(0x01020304, 0xFFFF, b, 4096);
         },
         {0xDA, 0, 0x01, 0x02, 0x03, 0x04, 0, 0xFF, 0xFF, 0},
         DataDirection::ToDevice,
         4096},
    };
    // Sized for the largest transfer in the table, 258 blocks of 512 bytes, 132096 in all, and
    // shared by the cases.
    std::vector<uint8_t> buffer(0x0102 * 512);
    for (const CdbCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transport and device per case, so neither recorded requests nor the raw mode carry
        // over. With no responder set the fake completes the request.
        FakeTransport transport;
        KalvixScsiDevice device(FakeDrive(transport));
        ASSERT_TRUE(c.run(device, buffer.data()));
        const TransportEvent sent = transport.Requests().back();
        EXPECT_EQ(sent.cdb, c.cdb);
        EXPECT_EQ(sent.direction, c.direction);
        EXPECT_EQ(sent.dataLength, c.dataLength);
        EXPECT_EQ(sent.timeout, 2u);
    }
}

TEST(ScsiCommands, CapacityRepliesAreParsed)
{
    struct Case
    {
        FakeTransport::Responder responder;
        bool ok;
        uint32_t blockCount;
        uint32_t blockSize;
    };
    // The device reports its last block address, so the count is one more: 0012D67Fh gives
    // 0012D680h. FFFFFFFFh wraps to a count of 0 and the command still succeeds, so a count of 0
    // alone does not mean failure.
    const std::vector<Case> cases = {
        {CapacityReply(0, 512), true, 1, 512},
        {CapacityReply(3, 512), true, 4, 512},
        {CapacityReply(0x0012D67F, 4096), true, 0x0012D680, 4096},
        // Last address + 1 is computed in 32 bits.
        {CapacityReply(0xFFFFFFFF, 512), true, 0, 512},
        {CheckCondition(0x05), false, 0, 0},
        {[](const PassThroughRequest&, PassThroughReply&) { return false; }, false, 0, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        for (bool raw : {false, true}) {
            SCOPED_TRACE(testing::Message() << "case " << i << (raw ? " raw" : " standard"));
            FakeTransport transport;
            KalvixScsiDevice device(FakeDrive(transport));
            // Sent before the responder is installed, because the switch is a command of its own
            // and the failing replies would refuse it too.
            ASSERT_TRUE(device.SetRawMode(true));
            transport.responder = cases[i].responder;
            // 77 is in no expected result, so a value that the command left alone shows up.
            uint32_t count = 77, size = 77;
            const bool ok = raw ? device.RawReadCapacity(count, size) : device.ReadCapacity(count, size);
            EXPECT_EQ(ok, cases[i].ok);
            EXPECT_EQ(count, cases[i].blockCount);
            EXPECT_EQ(size, cases[i].blockSize);
        }
    }
}

TEST(ScsiCommands, RawModeGatesTheRawDataCommands)
{
    FakeTransport transport;
    ScsiRawDevice device(FakeDrive(transport));
    uint8_t block[512];
    // Start values that tell the two failures apart: a gated command leaves the outputs at 9,
    // whereas a capacity command that was sent and failed sets them to 0.
    uint32_t count = 9, size = 9;

    // Off at construction: nothing is sent and the outputs stay untouched.
    EXPECT_FALSE(device.RawRead(0, 1, block, 512));
    EXPECT_FALSE(device.RawWrite(0, 1, block, 512));
    EXPECT_FALSE(device.RawReadCapacity(count, size));
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(size, 9u);
    EXPECT_TRUE(transport.events.empty());

    ASSERT_TRUE(device.SetRawMode(true));
    EXPECT_TRUE(device.IsRawMode());
    EXPECT_TRUE(device.RawRead(0, 1, block, 512));

    ASSERT_TRUE(device.SetRawMode(false));
    EXPECT_FALSE(device.IsRawMode());
    const size_t sent = transport.Requests().size();
    EXPECT_FALSE(device.RawRead(0, 1, block, 512));
    EXPECT_EQ(transport.Requests().size(), sent);

    // A switch the device refuses leaves the mode as it was.
    ASSERT_TRUE(device.SetRawMode(true));
    // The refused switch is the one that turns raw mode off. The flag has to follow the device's
    // answer: changed before it, the host would believe the mode off while the device is still in
    // it.
    transport.responder = CheckCondition(0x05);
    EXPECT_FALSE(device.SetRawMode(false));
    EXPECT_TRUE(device.IsRawMode());
    transport.responder = nullptr;
    EXPECT_TRUE(device.RawRead(0, 1, block, 512));
    // The opcode proves that the read went out as RawRead and was not merely reported as done.
    EXPECT_EQ(transport.Requests().back().cdb[0], 0xD8);
}

TEST(ScsiDeviceHandle, EveryCompletedCommandOpensAndClosesTheHandle)
{
    FakeTransport transport;
    ScsiBlockDevice device(FakeDrive(transport, "/dev/sdq"));
    uint32_t count, size;
    transport.responder = CapacityReply(99, 512);
    EXPECT_TRUE(device.ReadCapacity(count, size));
    EXPECT_TRUE(device.ReadCapacity(count, size));
    // The events are listed in order of arrival; two commands give two full cycles, so no handle
    // is held between them.
    EXPECT_EQ(transport.Sequence(), "open request close open request close");
    EXPECT_EQ(transport.events[0].path, "/dev/sdq");
    EXPECT_FALSE(device.IsOpen());
}

TEST(ScsiDeviceHandle, ARefusedRequestLeavesTheHandleOpenForTheNextCommand)
{
    FakeTransport transport;
    ScsiBlockDevice device(FakeDrive(transport));
    uint8_t block[512];
    // Returning false means the transport did not carry the request out. A responder that returns
    // true with a bad status in the reply is a completed command, and that one closes the handle.
    transport.responder = [](const PassThroughRequest&, PassThroughReply&) { return false; };
    EXPECT_FALSE(device.Read10(0, 1, block, 512));
    EXPECT_TRUE(device.IsOpen());
    // The status block stays as cleared at the start of the command.
    EXPECT_EQ(device.GetStatus().scsiStatus, 0);
    EXPECT_EQ(device.GetStatus().sense[0], 0);

    transport.responder = nullptr;
    EXPECT_TRUE(device.Read10(0, 1, block, 512));
    // A single open for two commands: the second finds the handle still valid, uses it and closes
    // it when it completes.
    EXPECT_EQ(transport.Sequence(), "open refused request close");
    EXPECT_FALSE(device.IsOpen());
}

TEST(ScsiDeviceHandle, OpenCloseAndEjectFollowTheirRules)
{
    FakeTransport transport;
    {
        // The inner scope ends the device's life before the transport's, so the destructor's close
        // can be seen in the events.
        ScsiBlockDevice device(FakeDrive(transport));
        EXPECT_TRUE(device.Close()) << "never opened";
        EXPECT_TRUE(transport.events.empty());
        // Eject opens the handle itself when needed and, unlike a read or a capacity command,
        // leaves it open on success.
        EXPECT_TRUE(device.Eject());
        EXPECT_TRUE(device.IsOpen());
        EXPECT_EQ(transport.Sequence(), "open eject");
        EXPECT_TRUE(device.Open()) << "already open";
        EXPECT_EQ(transport.Sequence(), "open eject");
    }
    // The destructor closes what was left open.
    EXPECT_EQ(transport.Sequence(), "open eject close");
    EXPECT_EQ(transport.openHandles, 0);
}

TEST(ScsiDeviceHandle, NothingIsSentWithoutAReachableDisk)
{
    uint8_t block[512];
    // Braces, because with parentheses this line would declare a function named noRecord.
    ScsiBlockDevice noRecord{spDriveInfo()};
    EXPECT_FALSE(noRecord.Open());
    EXPECT_FALSE(noRecord.Read10(0, 1, block, 512));

    ScsiBlockDevice noLocation(spDriveInfo(new DriveInfo()));
    EXPECT_FALSE(noLocation.Open());
    EXPECT_FALSE(noLocation.Read10(0, 1, block, 512));

    FakeTransport transport;
    // A failed open ends the command: no request follows, and no close, since there is no handle
    // to give back.
    transport.openSucceeds = false;
    ScsiBlockDevice unopenable(FakeDrive(transport));
    EXPECT_FALSE(unopenable.Read10(0, 1, block, 512));
    EXPECT_EQ(transport.Sequence(), "open-failed");
}

TEST(ScsiDeviceHandle, ARightsRefusalIsNotedOnTheLocation)
{
    // A disk that refuses this process is told apart from one that is absent
    // or broken, for the open and for a command, and only when the transport
    // says it was a matter of rights.
    struct Case
    {
        const char* what;
        bool openSucceeds;
        bool denied;
        DeviceLocation::Denial expected;
    };
    // SetRawMode serves as the command. Its first step is the open, so the same call reaches
    // either refusal, and the second flag alone decides whether a denial is noted.
    const Case cases[] = {
        {"open refused for rights", false, true, DeviceLocation::Denial::Open},
        {"open failed otherwise", false, false, DeviceLocation::Denial::None},
        {"command refused for rights", true, true, DeviceLocation::Denial::Command},
        {"command refused otherwise", true, false, DeviceLocation::Denial::None},
    };
    for (const Case& c : cases) {
        FakeTransport transport;
        transport.openSucceeds = c.openSucceeds;
        transport.denied = c.denied;
        transport.responder = [](const PassThroughRequest&, PassThroughReply&) { return false; };
        // Kept by the test because the denial is recorded on the location, which the device shares
        // through this record.
        const spDriveInfo drive = FakeDrive(transport);
        KalvixScsiDevice device(drive);
        EXPECT_FALSE(device.SetRawMode(true)) << c.what;
        EXPECT_EQ(drive->location->GetDenial(), c.expected) << c.what;
    }

    // A command that completes with an error status is no refusal at all.
    FakeTransport transport;
    // The flag is set on purpose: the reply completes the request, so the transport's word on
    // rights must not lead to a denial.
    transport.denied = true;
    transport.responder = CheckCondition(0x05);
    const spDriveInfo drive = FakeDrive(transport);
    KalvixScsiDevice device(drive);
    EXPECT_FALSE(device.SetRawMode(true));
    EXPECT_EQ(drive->location->GetDenial(), DeviceLocation::Denial::None);
}

TEST(ScsiDeviceHandle, AFailedCloseFailsTheCommandAndInvalidatesTheHandle)
{
    FakeTransport transport;
    transport.closeSucceeds = false;
    ScsiBlockDevice device(FakeDrive(transport));
    uint8_t block[512];
    // The request itself completes; the false comes from the close. The device still drops the
    // handle, so no later command can use one whose state is unknown.
    EXPECT_FALSE(device.Read10(0, 1, block, 512));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(transport.Sequence(), "open request close");
}

TEST(ScsiCommands, InquiryZeroesTheBufferEvenWhenItFails)
{
    FakeTransport transport;
    transport.responder = [](const PassThroughRequest&, PassThroughReply&) { return false; };
    ScsiBlockDevice device(FakeDrive(transport));
    // Larger than the command needs and filled with AAh, so both the clearing of the first 255
    // bytes and a write beyond them would show.
    std::vector<uint8_t> buffer(300, 0xAA);
    EXPECT_FALSE(device.Inquiry(buffer.data()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 255), std::vector<uint8_t>(255, 0));
    EXPECT_EQ(buffer[255], 0xAA) << "only 255 bytes belong to the command";
}

TEST(ScsiCommands, ACommandSucceedsOnlyWhenTheDeviceDidWhatWasAsked)
{
    struct Case
    {
        const char* name;
        uint8_t status;
        uint8_t senseFormat;
        uint8_t senseKey;
        uint8_t senseLength; // sense bytes returned
        uint8_t host;
        uint8_t driver;
        uint32_t missing; // bytes not transferred
        bool ok;
        bool timedOut = false; // the system gave up waiting for the device
    };
    // A check condition passes only with a readable sense key of 0 or 1. The low seven bits of the
    // format choose the place of the key: byte 2 for 70h and 71h, byte 1 for 72h and 73h; F0h &
    // 7Fh is 70h. The key must lie within the returned length, so fixed sense needs 3 bytes (2
    // fail) and descriptor sense 2 (1 fails). Good status still fails on a host, driver or
    // transfer problem.
    const std::vector<Case> cases = {
        {"good", 0x00, 0, 0, 0, 0, 0, 0, true},
        {"check condition, no sense", 0x02, 0x70, 0x0, 18, 0, 0, 0, true},
        {"check condition, recovered error", 0x02, 0x70, 0x1, 18, 0, 0, 0, true},
        {"check condition, recovered error, deferred", 0x02, 0x71, 0x1, 18, 0, 0, 0, true},
        {"check condition, recovered error, descriptor sense", 0x02, 0x72, 0x1, 8, 0, 0, 0, true},
        {"check condition, no sense, fixed sense cut after the key", 0x02, 0x70, 0x0, 3, 0, 0, 0, true},
        {"check condition, not ready", 0x02, 0x70, 0x2, 18, 0, 0, 0, false},
        {"check condition, medium error", 0x02, 0x70, 0x3, 18, 0, 0, 0, false},
        {"check condition, hardware error", 0x02, 0x70, 0x4, 18, 0, 0, 0, false},
        {"check condition, illegal request", 0x02, 0x70, 0x5, 18, 0, 0, 0, false},
        {"check condition, unit attention", 0x02, 0x70, 0x6, 18, 0, 0, 0, false},
        {"check condition, data protect", 0x02, 0x70, 0x7, 18, 0, 0, 0, false},
        {"check condition, aborted command, descriptor sense", 0x02, 0x72, 0xB, 8, 0, 0, 0, false},
        {"check condition, recovered error, descriptor sense, deferred", 0x02, 0x73, 0x1, 8, 0, 0, 0, true},
        {"check condition, medium error, descriptor sense, deferred", 0x02, 0x73, 0x3, 8, 0, 0, 0, false},
        // Fixed-format sense with its VALID bit (F0h, F1h), as many USB bridges send it.
        {"check condition, no sense, fixed sense with VALID", 0x02, 0xF0, 0x0, 18, 0, 0, 0, true},
        {"check condition, recovered error, fixed sense with VALID", 0x02, 0xF0, 0x1, 18, 0, 0, 0, true},
        {"check condition, recovered error, deferred, with VALID", 0x02, 0xF1, 0x1, 18, 0, 0, 0, true},
        {"check condition, medium error, fixed sense with VALID", 0x02, 0xF0, 0x3, 18, 0, 0, 0, false},
        // CHECK CONDITION without readable sense: the cause is unknown, so
        // the command failed.
        {"check condition, no sense data returned", 0x02, 0x00, 0x0, 0, 0, 0, 0, false},
        {"check condition, zero sense bytes returned", 0x02, 0x00, 0x0, 18, 0, 0, 0, false},
        {"check condition, fixed sense not returned", 0x02, 0x70, 0x0, 0, 0, 0, 0, false},
        {"check condition, fixed sense cut before the key", 0x02, 0x70, 0x0, 2, 0, 0, 0, false},
        {"check condition, descriptor sense cut before the key", 0x02, 0x72, 0x0, 1, 0, 0, 0, false},
        {"check condition, vendor-specific response code 7Fh", 0x02, 0x7F, 0x0, 18, 0, 0, 0, false},
        {"check condition, response code 74h", 0x02, 0x74, 0x1, 18, 0, 0, 0, false},
        {"busy", 0x08, 0, 0, 0, 0, 0, 0, false},
        {"reservation conflict", 0x18, 0, 0, 0, 0, 0, 0, false},
        {"adapter error", 0x00, 0, 0, 0, 0x07, 0, 0, false},
        {"driver error", 0x00, 0, 0, 0, 0, 0x04, 0, false},
        {"short transfer", 0x00, 0, 0, 0, 0, 0, 512, false},
        // A time-out fails the command whatever else the reply holds (on
        // Windows the port driver reports it with no status at all).
        {"timed out, good status and whole transfer", 0x00, 0, 0, 0, 0, 0, 0, false, true},
        {"timed out, check condition, no sense", 0x02, 0x70, 0x0, 18, 0, 0, 0, false, true},
    };
    std::vector<uint8_t> data(2048, 0x5C);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport transport;
        transport.responder = [&c](const PassThroughRequest& request, PassThroughReply& reply) {
            reply.scsiStatus = c.status;
            reply.sense[0] = c.senseFormat;
            // The key goes where the format keeps it, with the VALID bit masked off; formats
            // outside 72h and 73h, the unreadable ones included, get it in byte 2.
            if ((c.senseFormat & 0x7F) == 0x72 || (c.senseFormat & 0x7F) == 0x73) {
                reply.sense[1] = c.senseKey;
            } else {
                reply.sense[2] = c.senseKey;
            }
            // A marker in the last of the 18 sense bytes. It is expected back in every case, also
            // where senseLength is shorter, so bytes past the reported length are kept as
            // delivered.
            reply.sense[17] = 0x99;
            reply.senseLength = c.senseLength;
            reply.hostStatus = c.host;
            reply.driverStatus = c.driver;
            reply.transferred = request.dataLength - c.missing;
            reply.timedOut = c.timedOut;
            return true;
        };
        ScsiBlockDevice device(FakeDrive(transport));
        EXPECT_EQ(device.Write10(10, 4, data.data(), 2048), c.ok);
        EXPECT_EQ(device.GetStatus().timedOut, c.timedOut);
        // Completed either way: the handle is closed and the answer kept.
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(device.GetStatus().scsiStatus, c.status);
        EXPECT_EQ(device.GetStatus().sense[0], c.senseFormat);
        EXPECT_EQ(device.GetStatus().sense[17], 0x99);
        EXPECT_EQ(device.GetStatus().senseLength, c.senseLength);
        EXPECT_EQ(device.GetStatus().hostStatus, c.host);
        EXPECT_EQ(device.GetStatus().driverStatus, c.driver);
        // After the command dataLength holds what was moved, not what was asked: 2048 - 512 = 1536
        // for the short transfer and 2048 in the other rows.
        EXPECT_EQ(device.GetCommand().dataLength, 2048 - c.missing);
    }
}

TEST(ScsiCommands, ATransportReportingMoreBytesThanAskedFailsTheCommand)
{
    // A count past the buffer is no count at all: nothing says the data arrived.
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        FakeTransport transport;
        transport.responder = [](const PassThroughRequest& request, PassThroughReply& reply) {
            // 2049 for a request of 2048. The bogus count is not handed on: dataLength becomes 0
            // and the command fails.
            reply.transferred = request.dataLength + 1;
            return true;
        };
        ScsiBlockDevice device(FakeDrive(transport));
        std::vector<uint8_t> data(2048, 0x5C);
        EXPECT_FALSE(write ? device.Write10(10, 4, data.data(), 2048)
                           : device.Read10(10, 4, data.data(), 2048));
        EXPECT_EQ(device.GetCommand().dataLength, 0u);
    }
}

TEST(ScsiCommands, TheTransferLimitIsReadWhenTheHandleOpens)
{
    FakeTransport transport;
    transport.maxTransfer = 65536;
    ScsiBlockDevice device(FakeDrive(transport));
    // Zero until the first open, because the limit is asked of an open handle.
    EXPECT_EQ(device.GetMaxTransferLength(), 0u);
    ASSERT_TRUE(device.Open());
    EXPECT_EQ(device.GetMaxTransferLength(), 65536u);
    ASSERT_TRUE(device.Close());
    EXPECT_EQ(device.GetMaxTransferLength(), 65536u) << "kept for the disk device after the close";
}

TEST(ScsiCommands, InquiryAcceptsAnAnswerShorterThanItsAllocationLength)
{
    // USB bridges commonly answer 36 or 96 bytes to a 255-byte INQUIRY; fewer
    // than the 36 bytes of standard data is a failure.
    const std::vector<std::pair<uint32_t, bool>> cases = {
        {255, true}, {96, true}, {36, true}, {35, false}, {0, false}};
    for (const auto& [answered, ok] : cases) {
        SCOPED_TRACE(answered);
        FakeTransport transport;
        // C++17 does not let a lambda capture a structured binding by name, so answered is copied
        // with an initialiser.
        transport.responder = [answered = answered](const PassThroughRequest& request,
                                                    PassThroughReply& reply) {
            std::memset(request.data, 'K', answered);
            reply.transferred = answered;
            return true;
        };
        ScsiBlockDevice device(FakeDrive(transport));
        // Prefilled with EEh, so zero in the last byte can only come from the command clearing the
        // buffer.
        std::vector<uint8_t> buffer(kInquiryLength, 0xEE);
        EXPECT_EQ(device.Inquiry(buffer.data()), ok);
        // The real count is kept even for the answers of 35 and 0 bytes, which fail.
        EXPECT_EQ(device.GetCommand().dataLength, answered);
        // What the device did not send reads as zero.
        EXPECT_EQ(buffer[kInquiryLength - 1], answered == kInquiryLength ? 'K' : 0);
    }
}
