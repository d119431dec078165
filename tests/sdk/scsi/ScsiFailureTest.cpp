// Why the last command failed, as the SCSI device keeps it for the layers
// above: the path did not open, the system refused the request, or the
// device answered with an error (its block from the sense data or the
// command); a command that succeeds clears it.
#include <gtest/gtest.h>

#include <vector>

#include "FakeTransport.h"
#include "scsi/ScsiBlockDevice.h"
#include "scsi/ScsiFailure.h"

using namespace DravoScsiLib;
using KalvixTest::FakeDrive;
using KalvixTest::FakeTransport;

namespace {

TEST(ScsiLastFailure, KeptForTheLastCommandOnly)
{
    std::vector<uint8_t> data(2048, 0x5C);
    FakeTransport transport;
    ScsiBlockDevice device(FakeDrive(transport));

    // The device answers MEDIUM ERROR naming block 12 in its information field.
    transport.responder = [](const PassThroughRequest&, PassThroughReply& reply) {
        reply.scsiStatus = kStatusCheckCondition;
        reply.sense[0] = 0xF0;
        reply.sense[2] = kSenseKeyMediumError;
        reply.sense[6] = 12;
        reply.sense[12] = 0x0C;
        reply.senseLength = 18;
        return true;
    };
    EXPECT_FALSE(device.Write10(10, 4, data.data(), 2048));
    ScsiFailure failure = device.GetLastFailure();
    EXPECT_EQ(failure.kind, ScsiFailure::Kind::Completed);
    EXPECT_EQ(failure.opcode, kOpWrite10);
    EXPECT_EQ(failure.SenseKey(), kSenseKeyMediumError);
    EXPECT_EQ(failure.Asc(), 0x0C);
    uint64_t block = 0;
    ASSERT_TRUE(failure.Block(block));
    EXPECT_EQ(block, 12u);

    // Without an information field the command's own first block is told.
    transport.responder = [](const PassThroughRequest&, PassThroughReply& reply) {
        reply.scsiStatus = kStatusCheckCondition;
        reply.sense[0] = 0x70;
        reply.sense[2] = kSenseKeyMediumError;
        reply.senseLength = 18;
        return true;
    };
    EXPECT_FALSE(device.Write10(10, 4, data.data(), 2048));
    ASSERT_TRUE(device.GetLastFailure().Block(block));
    EXPECT_EQ(block, 10u);

    // A timeout the system reported.
    transport.responder = [](const PassThroughRequest&, PassThroughReply& reply) {
        reply.hostStatus = 3;
        reply.timedOut = true;
        return true;
    };
    EXPECT_FALSE(device.Write10(10, 4, data.data(), 2048));
    EXPECT_TRUE(device.GetLastFailure().TimedOut());

    // Refused by the system, for lack of rights.
    transport.responder = [](const PassThroughRequest&, PassThroughReply&) { return false; };
    transport.denied = true;
    EXPECT_FALSE(device.Write10(10, 4, data.data(), 2048));
    EXPECT_EQ(device.GetLastFailure().kind, ScsiFailure::Kind::SystemRefused);
    EXPECT_TRUE(device.GetLastFailure().denied);
    device.Close();

    // The path no longer opens: the device went away.
    transport.denied = false;
    transport.openSucceeds = false;
    EXPECT_FALSE(device.Write10(10, 4, data.data(), 2048));
    EXPECT_EQ(device.GetLastFailure().kind, ScsiFailure::Kind::OpenFailed);
    EXPECT_FALSE(device.GetLastFailure().denied);
    EXPECT_FALSE(device.Reachable());

    // A command that succeeds leaves nothing behind.
    transport.openSucceeds = true;
    transport.responder = [](const PassThroughRequest& request, PassThroughReply& reply) {
        reply.transferred = request.dataLength;
        return true;
    };
    EXPECT_TRUE(device.Reachable());
    EXPECT_TRUE(device.Write10(10, 4, data.data(), 2048));
    EXPECT_FALSE(device.GetLastFailure().Failed());
}

} // namespace
