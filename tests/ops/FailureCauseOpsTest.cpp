// Why an operation failed, as the threads record it: the kind of failure
// worked out from the device's last failed command, what was written before
// it, and the words both programs print for it. And the update's read-back.
#include <gtest/gtest.h>

#include <algorithm>

#include "OpsFixture.h"
#include "cFailureCause.h"
#include "cKalvixUpdateThread.h"
#include "cOperationFailure.h"
#include "scsi/ScsiFailure.h"

namespace {

using Failure = DravoScsiLib::ScsiFailure;

const int kChunk = 64 * 1024; // one raw write command per chunk

// A completed command with fixed-format sense data; info < 0: no information field.
Failure Sensed(uint8_t key, uint8_t asc, uint8_t ascq, int64_t info = -1)
{
    Failure failure;
    failure.kind = Failure::Kind::Completed;
    failure.status.scsiStatus = DravoScsiLib::kStatusCheckCondition;
    // Eighteen bytes are the 8-byte header plus the 10 additional bytes announced in byte 7, just
    // enough to include the additional sense code and its qualifier at 12 and 13.
    failure.status.senseLength = 18;
    failure.status.sense[0] = 0x70;
    failure.status.sense[2] = key;
    failure.status.sense[7] = 10;
    failure.status.sense[12] = asc;
    failure.status.sense[13] = ascq;
    if (info >= 0) {
        // The top bit of byte 0 marks the information field as valid; without it the block number
        // would have to be ignored. The field is big-endian: 123456 is stored as 00 01 E2 40.
        failure.status.sense[0] |= 0x80;
        failure.status.sense[3] = uint8_t(info >> 24);
        failure.status.sense[4] = uint8_t(info >> 16);
        failure.status.sense[5] = uint8_t(info >> 8);
        failure.status.sense[6] = uint8_t(info);
    }
    return failure;
}

// Sets only the kind and leaves the other fields at their defaults, so each case adds just the
// detail that should decide its classification.
Failure Of(Failure::Kind kind)
{
    Failure failure;
    failure.kind = kind;
    return failure;
}

TEST(OperationFailureClassify, KindsFromTheLastFailedCommand)
{
    Failure denied = Of(Failure::Kind::SystemRefused);
    denied.denied = true;
    Failure timedOut = Of(Failure::Kind::Completed);
    timedOut.status.timedOut = true;
    // A host status is set as well, to show that the timeout takes precedence: the adapter case
    // below, with a host status alone, counts as refused by the system.
    timedOut.status.hostStatus = 3;
    Failure adapter = Of(Failure::Kind::Completed);
    adapter.status.hostStatus = 7;
    Failure noSense = Of(Failure::Kind::Completed);
    noSense.status.scsiStatus = DravoScsiLib::kStatusCheckCondition;
    // This sense data carries no information field, so the reported block has to come from the
    // failed command's own address, 4242.
    Failure mediumAtLba = Sensed(DravoScsiLib::kSenseKeyMediumError, 0x0C, 0);
    mediumAtLba.lba = 4242;
    mediumAtLba.hasLba = true;
    Failure shortMove = Of(Failure::Kind::Completed);
    shortMove.shortTransfer = true;
    Failure busy = Of(Failure::Kind::Completed);
    busy.status.scsiStatus = 0x08;

    // The same failure can classify differently depending on whether the device is still
    // reachable: a refusal or a timeout becomes a disconnection once it is gone. The expected
    // sense values are nonzero only for a device refusal with sense data; a medium error reports
    // its block instead and leaves key and code at 0.
    const struct
    {
        const char* what;
        Failure failure;
        bool reachable;
        cOperationFailure::Kind kind;
        bool hasBlock;
        uint64_t block;
        uint8_t key, asc;
    } cases[] = {
        {"open failed", Of(Failure::Kind::OpenFailed), false, cOperationFailure::Disconnected, false, 0, 0, 0},
        {"refused, still there", Of(Failure::Kind::SystemRefused), true, cOperationFailure::SystemRefused, false,
         0, 0, 0},
        {"refused, gone", Of(Failure::Kind::SystemRefused), false, cOperationFailure::Disconnected, false, 0, 0,
         0},
        {"refused for lack of rights", denied, true, cOperationFailure::RightsRefused, false, 0, 0, 0},
        {"timed out", timedOut, true, cOperationFailure::TimedOut, false, 0, 0, 0},
        {"timed out and gone", timedOut, false, cOperationFailure::Disconnected, false, 0, 0, 0},
        {"adapter error", adapter, true, cOperationFailure::SystemRefused, false, 0, 0, 0},
        {"check condition without sense", noSense, true, cOperationFailure::NoSense, false, 0, 0, 0},
        {"medium error with its block", Sensed(DravoScsiLib::kSenseKeyMediumError, 0x0C, 0, 123456), true,
         cOperationFailure::MediumError, true, 123456, 0, 0},
        {"medium error at the command's block", mediumAtLba, true, cOperationFailure::MediumError, true, 4242, 0,
         0},
        {"illegal request", Sensed(DravoScsiLib::kSenseKeyIllegalRequest, 0x24, 0), true,
         cOperationFailure::DeviceRefused, false, 0, DravoScsiLib::kSenseKeyIllegalRequest, 0x24},
        {"busy", busy, true, cOperationFailure::DeviceRefused, false, 0, 0, 0},
        {"short transfer", shortMove, true, cOperationFailure::ShortTransfer, false, 0, 0, 0},
        {"nothing known", Of(Failure::Kind::None), true, cOperationFailure::Unknown, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case, so that a block or sense value from the previous one
        // cannot show through.
        cOperationFailure failure;
        failure.classify(c.failure, c.reachable);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.hasBlock, c.hasBlock);
        if (c.hasBlock) {
            EXPECT_EQ(failure.block, c.block);
        }
        EXPECT_EQ(failure.senseKey, c.key);
        EXPECT_EQ(failure.asc, c.asc);
    }
}

TEST(FailureCauseWords, CauseStateAndHint)
{
    cOperationFailure refused;
    refused.code = -4;
    refused.kind = cOperationFailure::DeviceRefused;
    refused.component = "RootFS";
    refused.written = {"LinuxKernel"};
    refused.partial = true;
    refused.deviceVersion = 0x12;
    refused.senseKey = DravoScsiLib::kSenseKeyIllegalRequest;
    refused.asc = 0x24;
    // The 24h is the code set above, and the 00h is the qualifier, which this record leaves at its
    // default.
    EXPECT_EQ(cFailureCause::cause(refused),
              QStringLiteral("the device refused a command while writing RootFS (ILLEGAL REQUEST, additional "
                             "sense 24h/00h)"));
    // The version byte 0x12 is printed as 1.2. Components in the written list count as complete,
    // while the partial flag describes the one named as failing.
    EXPECT_EQ(cFailureCause::state(refused),
              QStringLiteral("the device still reports version 1.2 and its firmware is now incomplete "
                             "(LinuxKernel written, RootFS in part)"));
    EXPECT_EQ(cFailureCause::hint(refused), QStringLiteral("unplug the device, reconnect it and run the update again"));

    // No component is set here: the reset flag together with code -3 selects the network settings
    // as the failing step, and from that follows which steps were done before it and which were
    // not reached.
    cOperationFailure timedOut;
    timedOut.code = -3;
    timedOut.reset = true;
    timedOut.kind = cOperationFailure::TimedOut;
    // The full text joins cause, state and hint, each as a sentence with a capital letter and a
    // full stop.
    EXPECT_EQ(cFailureCause::sentences(timedOut),
              QStringLiteral("The device did not answer in time while writing the network settings. The users "
                             "list was erased; the network settings, the name and ConfLog were not reset. Check "
                             "the cable and the connection, then run the reset again."));

    // A record that was never filled in stands for no failure and must produce no words at all.
    cOperationFailure none;
    EXPECT_TRUE(cFailureCause::sentences(none).isEmpty()) << cFailureCause::sentences(none).toStdString();
}

class FailureRecordTest : public OpsTest
{
protected:
    TestComponent Component(const char* tag, int seed)
    {
        // Two chunks per component leave room for a fault after the first one. The seed gives each
        // component its own content, so data written to the wrong place would differ.
        return TestComponent{tag, 0x15, SplitChunks(PatternData(2 * kChunk, seed), kChunk)};
    }
};

// What the update thread records: the failing component, what was written
// before it, and why.
TEST_F(FailureRecordTest, UpdateRecordsWhatWasWrittenAndWhy)
{
    enum Fault
    {
        Unplug,
        Medium,
        Refuse,
        Settings,
        ShortStream,
    };
    // The code tells where the update stopped: -4 in RootFS, -5 in LogOn, -2 at the settings
    // block. A component counts as partly written as soon as its writing was attempted, even if
    // its first command was refused. A package fault is found before any writing, so it shares
    // RootFS's code but lists nothing written, not even LinuxKernel.
    const struct
    {
        const char* what;
        Fault fault;
        int code;
        cOperationFailure::Kind kind;
        std::vector<std::string> written;
        bool partial;
        const char* component;
    } cases[] = {
        {"unplugged during RootFS", Unplug, -4, cOperationFailure::Disconnected, {"LinuxKernel"}, true, "RootFS"},
        {"medium error in RootFS's second chunk", Medium, -4, cOperationFailure::MediumError, {"LinuxKernel"},
         true, "RootFS"},
        {"LogOn's first write refused", Refuse, -5, cOperationFailure::SystemRefused, {"LinuxKernel", "RootFS"},
         true, "LogOn"},
        {"settings block refused", Settings, -2, cOperationFailure::MediumError, {"LinuxKernel", "RootFS", "LogOn"},
         false, ""},
        {"RootFS ends early: nothing written", ShortStream, -4, cOperationFailure::PackageFault, {}, false,
         "RootFS"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own image, so a fault set on one simulated device cannot reach the
        // next case.
        image = "record" + std::to_string(index++) + ".kvxdisk";
        CreateDevice(0x12);
        TestComponent rootfs = Component("RootFS", 2);
        // The stream holds two chunks but its count is overridden to one, which makes the
        // component end before its full size.
        if (c.fault == ShortStream)
            rootfs.chunkCountOverride = 1;
        CreatePackage(0x15, {Component("LinuxKernel", 1), rootfs, Component("LogOn", 3)});
        auto device = Device();
        // Turns the partition's byte offset into a disk block number, the unit used by the fault
        // settings and by the reported block.
        const uint64_t rootfsFirst = PartitionOffset(6) / 512;
        cKalvixUpdateThread thread(nullptr, Drive(), &package);
        switch (c.fault) {
        case Unplug:
            // Three commands are enough for LinuxKernel's two chunks but not for all of RootFS,
            // which is therefore left in part.
            device->UnplugAfterCommands(3);
            break;
        case Medium:
            // A chunk is 65536 / 512 = 128 blocks, so the bad block is the first of RootFS's
            // second chunk. The failure must later name this same block, counted from the start of
            // the disk and not of the partition.
            device->SetMediumError(rootfsFirst + kChunk / 512, rootfsFirst + kChunk / 512);
            break;
        case Refuse:
            // The four writes of LinuxKernel and RootFS have to succeed before LogOn's first is
            // refused. The position is added to the current count because the device has already
            // counted earlier commands.
            device->RefuseCommand(int64_t(device->CommandCount()) + 5);
            break;
        case Settings:
            // Every component is complete before this range is written, so only the recording of
            // the version fails, with no component to name.
            device->SetMediumError(layout.settingsFirst, layout.settingsLast);
            break;
        case ShortStream:
            break;
        }
        Run(thread);
        EXPECT_EQ(thread.mResult, c.code);
        const cOperationFailure& failure = thread.mFailure;
        EXPECT_EQ(failure.code, c.code);
        EXPECT_FALSE(failure.reset);
        EXPECT_EQ(failure.kind, c.kind) << cFailureCause::cause(failure).toStdString();
        EXPECT_EQ(failure.written, c.written);
        EXPECT_EQ(failure.partial, c.partial);
        EXPECT_EQ(failure.component, c.component);
        // The version is recorded after the components, so a failure at any of these stages leaves
        // the old one in place.
        EXPECT_EQ(failure.deviceVersion, 0x12);
        if (c.fault == Medium) {
            EXPECT_TRUE(failure.hasBlock);
            EXPECT_EQ(failure.block, rootfsFirst + kChunk / 512);
        }
    }
}

// With the read-back, the version is recorded only after every written
// component was read back and matched; the read-back has its own texts and
// the second half of the bar.
TEST_F(FailureRecordTest, UpdateReadsBackBeforeRecordingTheVersion)
{
    for (bool lose : {false, true}) {
        SCOPED_TRACE(lose ? "a write is lost" : "healthy");
        image = lose ? "lost.kvxdisk" : "healthy.kvxdisk";
        CreateDevice(0x12);
        CreatePackage(0x15, {Component("LinuxKernel", 1), Component("RootFS", 2), Component("LogOn", 3)});
        if (lose) {
            const uint64_t rootfsFirst = PartitionOffset(6) / 512;
            // Loses a single block inside RootFS's first chunk. The writes still run to the end,
            // as the texts below confirm, so only the read-back can reveal the loss.
            Device()->SetLostWrites(rootfsFirst + 1, rootfsFirst + 1);
        }
        cKalvixUpdateThread thread(nullptr, Drive(), &package);
        // Has to be set before the thread runs, since it decides whether the read-back takes
        // place.
        thread.setVerify(true);
        const std::vector<ThreadEvent> events = Run(thread);

        std::vector<QString> texts;
        std::vector<int> values;
        // An event carries either a bar value or a text, so the two are collected apart, each in
        // order of arrival.
        for (const ThreadEvent& event : events) {
            if (event.isProgress)
                values.push_back(event.value);
            else
                texts.push_back(event.text);
        }
        // Writing and reading back share one bar, which may stand still but must not fall back
        // when the second stage begins.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        const auto lastWrite = std::find(texts.begin(), texts.end(), QStringLiteral("Updating LogOn (100%)"));
        ASSERT_NE(lastWrite, texts.end());
        // The search starts at LogOn's last write text, so a match proves that reading back began
        // after all the writing. It is expected in the lossy run too: RootFS is read to its end
        // even though one block differs.
        EXPECT_NE(std::find(lastWrite, texts.end(), QStringLiteral("Verifying RootFS (100%)")), texts.end());
        // Writing ends half-way.
        EXPECT_NE(std::find(values.begin(), values.end(), 50), values.end());
        if (!lose) {
            EXPECT_EQ(thread.mResult, 0);
            EXPECT_EQ(values.back(), 100);
            EXPECT_EQ(thread.mDriveVersion, 0x15);
            // The version is checked both in the thread's own record and in the image, where it is
            // the first byte of the settings.
            EXPECT_EQ(Image()[SettingsOffset()], 0x15);
            continue;
        }
        // From here on only the run with the lost write is checked. The mismatch has its own code
        // and names just the component whose data differs, although all three were written.
        EXPECT_EQ(thread.mResult, -6);
        EXPECT_EQ(thread.mFailure.kind, cOperationFailure::ReadBackMismatch);
        EXPECT_EQ(thread.mFailure.mismatched, std::vector<std::string>{"RootFS"});
        EXPECT_EQ(Image()[SettingsOffset()], 0x12) << "the version is not recorded";
    }
}

} // namespace
