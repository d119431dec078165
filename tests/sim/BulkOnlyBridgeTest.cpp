// The USB front end's bridge: CBW checks, CSW contents, REQUEST SENSE, and
// what the host sees when the device fails, refuses or disappears.
#include <gtest/gtest.h>

#include <cstring>

#include "BulkOnlyBridge.h"
#include "SimDeviceFixture.h"

namespace KalvixSimTest {

using KalvixSim::BridgeAnswer;
using KalvixSim::BulkOnlyBridge;
using KalvixSim::CommandBlockWrapper;
using KalvixSim::CswStatus;

namespace {

// Builds the 31-byte USB Bulk-Only command wrapper by hand, so that ParseCommandBlock is tested
// against known bytes. The LUN at byte 13 stays 0 from the fill.
std::vector<uint8_t> Cbw(uint32_t tag, uint32_t dataLength, bool dataIn, const std::vector<uint8_t>& cdb)
{
    std::vector<uint8_t> bytes(31, 0);
    const uint8_t head[] = {'U', 'S', 'B', 'C'};
    std::memcpy(bytes.data(), head, 4);
    // Tag and length go out low byte first: a length of 0x1E000 becomes 00 E0 01 00.
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(tag >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(dataLength >> (8 * i));
    }
    bytes[12] = dataIn ? 0x80 : 0x00;
    bytes[14] = static_cast<uint8_t>(cdb.size());
    // The CDB field runs from byte 15 to byte 30, so the copy stops at 16 bytes. Byte 14 still
    // holds the size of the CDB as given.
    std::memcpy(bytes.data() + 15, cdb.data(), std::min<size_t>(cdb.size(), 16));
    return bytes;
}

// Takes each test command through the real parser before the bridge sees it. The tag is 7 every
// time. The check is EXPECT because ASSERT cannot be used in a function that returns a value;
// after a failed parse the test goes on with whatever cbw then holds.
CommandBlockWrapper Parsed(uint32_t dataLength, bool dataIn, const std::vector<uint8_t>& cdb)
{
    CommandBlockWrapper cbw;
    const std::vector<uint8_t> bytes = Cbw(7, dataLength, dataIn, cdb);
    EXPECT_TRUE(KalvixSim::ParseCommandBlock(bytes.data(), bytes.size(), cbw));
    return cbw;
}

} // namespace

TEST(BulkOnlyCommandBlock, OnlyValidAndMeaningfulBlocksParse)
{
    CommandBlockWrapper cbw;
    // The four tag bytes all differ, so a wrong byte order cannot go unnoticed.
    const std::vector<uint8_t> good = Cbw(0xA1B2C3D4, 0x1E000, true, kRawOn);
    ASSERT_TRUE(KalvixSim::ParseCommandBlock(good.data(), good.size(), cbw));
    EXPECT_EQ(cbw.tag, 0xA1B2C3D4u);
    EXPECT_EQ(cbw.dataLength, 0x1E000u);
    EXPECT_TRUE(cbw.dataIn);
    EXPECT_EQ(cbw.cdbLength, 6); // the length the host sent, not one guessed from the opcode
    EXPECT_EQ(std::vector<uint8_t>(cbw.cdb, cbw.cdb + 6), kRawOn);

    struct Case
    {
        const char* what;
        size_t index; // byte changed (31: the block is cut or lengthened)
        uint8_t value;
    };
    // Each case spoils one thing in an otherwise valid block. 0x81 keeps the data-in bit and adds
    // a reserved one. 0x26 has 6, the right length, in its low five bits, so a parser that merely
    // masked the reserved bits would accept it.
    const Case cases[] = {
        {"bad signature", 3, 'D'}, {"reserved flag bit", 12, 0x81},
        {"LUN 1", 13, 0x01},       {"CDB length 0", 14, 0},
        {"CDB length 17", 14, 17}, {"reserved CDB length bits", 14, 0x26},
        {"30 bytes", 30, 0},       {"32 bytes", 31, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        // The two size cases are picked by their text, and their index and value go unused. The
        // text here must stay the same as in the table: otherwise the 32-byte case would write to
        // bytes[31], past the end of the block.
        if (c.what == std::string("30 bytes"))
            bytes.pop_back();
        else if (c.what == std::string("32 bytes"))
            bytes.push_back(0);
        else
            bytes[c.index] = c.value;
        EXPECT_FALSE(KalvixSim::ParseCommandBlock(bytes.data(), bytes.size(), cbw)) << c.what;
    }
}

TEST(BulkOnlyCommandBlock, StatusBlockEchoesTheTag)
{
    const auto csw = KalvixSim::StatusBlock(0x01020304, 0x200, CswStatus::Failed);
    // Thirteen bytes: signature, tag and residue (0x200 as 00 02 00 00), both low byte first, then
    // status 1 for a failed command.
    const std::vector<uint8_t> expected = {'U', 'S', 'B', 'S', 4, 3, 2, 1, 0x00, 0x02, 0, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(csw.begin(), csw.end()), expected);
}

// The steps share one bridge, device and buffer, and build on each other: sense held after one
// command is what the next one reads.
TEST_F(SimDeviceTest, BridgeAnswersWithResidueStatusAndHeldSense)
{
    BulkOnlyBridge bridge(device);
    std::vector<uint8_t> data(4096, 0xEE);

    // Raw mode through a 6-byte CDB; a READ(10) into a larger buffer leaves a residue.
    BridgeAnswer answer = bridge.Execute(Parsed(0, false, kRawOn), data.data());
    EXPECT_EQ(answer.status, CswStatus::Passed);
    EXPECT_TRUE(device->RawMode());
    answer = bridge.Execute(Parsed(1024, true, Cdb10(0xD8, 0, 1)), data.data());
    EXPECT_EQ(answer.status, CswStatus::Passed);
    EXPECT_EQ(answer.dataInLength, 512u);
    // The host offered 1024 bytes and one block of 512 came, so 1024 - 512 = 512 are left over.
    EXPECT_EQ(answer.residue, 512u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 512), ImageBlock(0));

    // A failed command: CSW "failed"; REQUEST SENSE then returns its sense once.
    answer = bridge.Execute(Parsed(0, false, Cdb10(0xD3, 0, 0)), data.data());
    EXPECT_EQ(answer.status, CswStatus::Failed);
    EXPECT_EQ(answer.residue, 0u);
    // Byte 4 is the allocation length, 18, which matches the data length passed with it.
    const std::vector<uint8_t> requestSense = {0x03, 0, 0, 0, 18, 0};
    answer = bridge.Execute(Parsed(18, true, requestSense), data.data());
    EXPECT_EQ(answer.status, CswStatus::Passed);
    EXPECT_EQ(answer.dataInLength, 18u);
    // Fixed-format sense data: 0x70 is a current error, key 0x05 is an illegal request, and 0x20
    // at byte 12 is an invalid operation code.
    EXPECT_EQ(data[0], 0x70);
    EXPECT_EQ(data[2], 0x05);
    EXPECT_EQ(data[12], 0x20);
    answer = bridge.Execute(Parsed(18, true, requestSense), data.data());
    EXPECT_EQ(data[2], 0x00); // NO SENSE once it was read

    // A reset drops the held sense too.
    bridge.Execute(Parsed(0, false, Cdb10(0xD3, 0, 0)), data.data());
    // Without the reset, the next REQUEST SENSE would return key 0x05 from the command that has
    // just failed, as it did above.
    bridge.Reset();
    bridge.Execute(Parsed(18, true, requestSense), data.data());
    EXPECT_EQ(data[2], 0x00);

    // The CDB length is the CBW's: READ(10) cut to 6 bytes is refused.
    answer = bridge.Execute(Parsed(512, true, {0x28, 0, 0, 0, 0, 1}), data.data());
    EXPECT_EQ(answer.status, CswStatus::Failed);
    // Nothing was moved, so the residue is the full 512. The additional sense code is read from
    // the answer itself, without a REQUEST SENSE.
    EXPECT_EQ(answer.residue, 512u);
    EXPECT_EQ(answer.asc, 0x24);
}

TEST_F(SimDeviceTest, BridgeReportsPhaseErrorsAndWritesNothing)
{
    BulkOnlyBridge bridge(device);
    // Taken before the first command and compared after the last case, so it covers both WRITE
    // cases at once.
    const std::vector<uint8_t> before = ImageBlock(UserData().first);
    std::vector<uint8_t> data(1024, 0x5A);
    struct Case
    {
        const char* what;
        CommandBlockWrapper cbw;
    };
    // In each case the wrapper and the CDB disagree about the data stage. One block needs 512
    // bytes, so the first WRITE has the right size but the wrong direction, and the second offers
    // only 256.
    const Case cases[] = {
        {"WRITE(10) with a data-in stage", Parsed(512, true, Cdb10(0x2A, 0, 1))},
        {"WRITE(10) with too little data", Parsed(256, false, Cdb10(0x2A, 0, 1))},
        {"READ(10) without a data stage", Parsed(0, true, Cdb10(0x28, 0, 1))},
        {"REQUEST SENSE with a data-out stage", Parsed(18, false, {0x03, 0, 0, 0, 18, 0})},
    };
    // There is no reset between cases, so each also shows that the bridge still answers after the
    // phase error before it.
    for (const Case& c : cases) {
        const BridgeAnswer answer = bridge.Execute(c.cbw, data.data());
        EXPECT_TRUE(answer.answered) << c.what;
        EXPECT_EQ(answer.status, CswStatus::PhaseError) << c.what;
        // The whole announced length is left over: 512, 256, 0 and 18 in turn.
        EXPECT_EQ(answer.residue, c.cbw.dataLength) << c.what;
        EXPECT_EQ(answer.dataInLength, 0u) << c.what;
    }
    EXPECT_EQ(ImageBlock(UserData().first), before);
}

TEST_F(SimDeviceTest, BridgeGivesNoAnswerWhenRefusedTimedOutOrGoneAndPlugsAgain)
{
    BulkOnlyBridge bridge(device);
    std::vector<uint8_t> data(512);
    // Only the second command is refused; the first and third are answered.
    device->RefuseCommand(2);
    EXPECT_TRUE(bridge.Execute(Parsed(0, false, kRawOn), data.data()).answered);
    EXPECT_FALSE(bridge.Execute(Parsed(0, false, kRawOn), data.data()).answered);
    EXPECT_TRUE(bridge.Execute(Parsed(0, false, kRawOn), data.data()).answered); // answers again
    device->RefuseCommand(-1);
    // A request the system gave up waiting for gets no CSW either (never a
    // "passed" with nothing moved).
    device->TimeOutCommand(int64_t(device->CommandCount()) + 1);
    EXPECT_FALSE(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).answered);
    EXPECT_TRUE(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).answered);
    device->TimeOutCommand(-1);

    // The second raw capacity command is left unanswered, whatever comes between.
    bridge.LeaveUnanswered(0xD5, 2);
    const uint64_t before = device->CommandCount();
    EXPECT_TRUE(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).answered);
    EXPECT_TRUE(bridge.Execute(Parsed(0, false, kRawOn), data.data()).answered);
    EXPECT_FALSE(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).answered);
    // Three commands were sent but the count rises by two, because the bridge itself held back the
    // third.
    EXPECT_EQ(device->CommandCount(), before + 2) << "the unanswered command never reached the device";
    EXPECT_TRUE(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).answered);

    // The command that uses up the count is still answered; the device is gone only after it, so
    // the next one gets nothing.
    device->UnplugAfterCommands(1);
    EXPECT_TRUE(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).answered);
    EXPECT_FALSE(device->IsPlugged());
    EXPECT_FALSE(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).answered);

    // Plugging in again brings the device back with raw mode off. The 0xD5 command is then
    // answered but fails, unlike the silence while unplugged, and passes only once raw mode is
    // switched on again.
    bridge.Plug();
    EXPECT_TRUE(device->IsPlugged());
    EXPECT_FALSE(device->RawMode());
    const BridgeAnswer answer = bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data());
    EXPECT_EQ(answer.status, CswStatus::Failed); // raw mode is off after plugging
    EXPECT_TRUE(bridge.Execute(Parsed(0, false, kRawOn), data.data()).answered);
    EXPECT_EQ(bridge.Execute(Parsed(8, true, Cdb10(0xD5, 0, 0)), data.data()).status, CswStatus::Passed);
}

} // namespace KalvixSimTest
