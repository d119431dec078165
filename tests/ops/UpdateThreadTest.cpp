/*
 * Runs cKalvixUpdateThread on a disk image and a package that each test builds, then checks the
 * emitted events, the result fields or the image against values worked out beforehand. An expected
 * image starts as a copy taken after the device is created and before the thread exists; the
 * components' plain data and the version byte are then put in, so that a stray write shows up as a
 * difference.
 */
#include <gtest/gtest.h>

#include "OpsFixture.h"
#include "cKalvixUpdateThread.h"

namespace {

using UpdateThreadTest = OpsTest;

// LogOn is older than the package (0x14 against 0x15) but newer than the device's 0x12, so it is
// written as well. The settings byte takes the package's version, not a component's.
TEST_F(UpdateThreadTest, WritesTheComponentsAndRecordsTheVersionAndNothingElse)
{
    CreateDevice(0x12);
    // Chunk sizes that are not multiples of the block size exercise the
    // partial-block writes between chunks.
    TestComponent kernel{"LinuxKernel", 0x15, SplitChunks(PatternData(300 * 1024 + 77, 1), 65536 + 100)};
    TestComponent rootfs{"RootFS", 0x15, SplitChunks(PatternData(1024 * 1024 + 1000, 2), 256 * 1024)};
    TestComponent logon{"LogOn", 0x14, SplitChunks(PatternData(100 * 1024, 3), 32 * 1024)};
    CreatePackage(0x15, {kernel, rootfs, logon});

    std::vector<uint8_t> expected = Image();
    Place(expected, 5, kernel.Data());
    Place(expected, 6, rootfs.Data());
    Place(expected, 8, logon.Data());
    expected[SettingsOffset()] = 0x15;

    cKalvixUpdateThread thread(nullptr, Drive(), &package);
    // These values are there before Run; mDriveVersion keeps the old 0x12 until a run succeeds.
    ASSERT_EQ(thread.mResult, 0);
    EXPECT_EQ(thread.mDriveName, "Bench 7");
    EXPECT_EQ(thread.mDriveVersion, 0x12);
    EXPECT_EQ(thread.mPackageVersion, 0x15);

    const std::vector<ThreadEvent> events = Run(thread);
    EXPECT_EQ(thread.mResult, 0);
    EXPECT_EQ(thread.mDriveVersion, 0x15);
    EXPECT_EQ(thread.mProgress, 100);
    EXPECT_FALSE(thread.mDrive.IsOpen());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Progress(100));
    EXPECT_EQ(Device()->OpenHandleCount(), 0u);

    ExpectImage(expected);
}

TEST_F(UpdateThreadTest, ProgressAndStatusTexts)
{
    CreateDevice(0x12);
    TestComponent kernel{"LinuxKernel", 0x13, SplitChunks(PatternData(2 * 4096, 1), 4096)};
    TestComponent rootfs{"RootFS", 0x15, SplitChunks(PatternData(3 * 8192, 2), 8192)};
    CreatePackage(0x15, {kernel, rootfs}); // no LogOn: it counts as done

    cKalvixUpdateThread thread(nullptr, Drive(), &package);
    const std::vector<ThreadEvent> events = Run(thread);
    // Each component has a share of about a third. Two kernel chunks give 33 * 1 / 2 = 16, then
    // 33; three RootFS chunks give 33 + 11 = 44, then 55 and 66. The percentage in a text counts
    // within its component only, and the second 33 and 66 mark the end of a component.
    const std::vector<ThreadEvent> expected = {
        Progress(0),
        Progress(16),
        Message("Updating LinuxKernel (50%)"),
        Progress(33),
        Message("Updating LinuxKernel (100%)"),
        Progress(33),
        Progress(44),
        Message("Updating RootFS (33%)"),
        Progress(55),
        Message("Updating RootFS (66%)"),
        Progress(66),
        Message("Updating RootFS (100%)"),
        Progress(66),
        Progress(100),
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(thread.mResult, 0);
}

// An empty component (a stream without chunks) is complete at once: nothing
// is written or emitted for it, and the update goes on.
TEST_F(UpdateThreadTest, AnEmptyComponentWritesAndEmitsNothing)
{
    CreateDevice(0x12);
    // The kernel has no chunks and RootFS is absent, yet the progress still moves on by a share
    // for both, to 33 and then 66.
    TestComponent kernel{"LinuxKernel", 0x15, {}};
    TestComponent logon{"LogOn", 0x15, SplitChunks(PatternData(4096, 6), 4096)};
    CreatePackage(0x15, {kernel, logon});

    std::vector<uint8_t> expected = Image();
    Place(expected, 8, logon.Data());
    expected[SettingsOffset()] = 0x15;

    cKalvixUpdateThread thread(nullptr, Drive(), &package);
    const std::vector<ThreadEvent> events = Run(thread);
    const std::vector<ThreadEvent> expectedEvents = {
        // LogOn's share is 33 on a base of 66; the jump to 100 follows the component.
        Progress(0),   Progress(33), Progress(66), Progress(99), Message("Updating LogOn (100%)"),
        Progress(100),
    };
    EXPECT_EQ(events, expectedEvents);
    EXPECT_EQ(thread.mResult, 0);
    ExpectImage(expected);
}

// Which components are written: by version against the device's, absent ones
// counting as done; a package older than the device writes nothing unless a
// downgrade is allowed, which writes every component with a version.
TEST_F(UpdateThreadTest, WhichComponentsAreWritten)
{
    struct Case
    {
        const char* what;
        uint8_t device;
        bool allowOlder;
        int kernelVersion; // -1: no version in the descriptor
        int rootfsVersion;
        int result;
        bool kernelWritten;
        bool rootfsWritten;
    };
    const Case cases[] = {
        {"older kernel skipped, equal RootFS written", 0x13, false, 0x12, 0x13, 0, false, true},
        {"both newer", 0x10, false, 0x11, 0x15, 0, true, true},
        {"package older than the device: refused", 0x16, false, 0x15, 0x15, -1, false, false},
        {"package older, downgrade allowed", 0x16, true, 0x12, 0x15, 0, true, true},
        {"kernel without version skipped", 0x10, false, -1, 0x12, 0, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case names its own image file, so that one case's writes don't end up in the next
        // one's starting state.
        image = "case" + std::to_string(index++) + ".kvxdisk";
        CreateDevice(c.device);
        TestComponent kernel{"LinuxKernel", c.kernelVersion, SplitChunks(PatternData(8192, 4), 4096)};
        TestComponent rootfs{"RootFS", c.rootfsVersion, SplitChunks(PatternData(4096, 5), 4096)};
        CreatePackage(0x15, {kernel, rootfs});

        std::vector<uint8_t> expected = Image();
        if (c.kernelWritten)
            Place(expected, 5, kernel.Data());
        if (c.rootfsWritten)
            Place(expected, 6, rootfs.Data());
        // A successful run records the package's 0x15 whichever components were written; in the
        // downgrade case that lowers the device from 0x16.
        if (c.result == 0)
            expected[SettingsOffset()] = 0x15;

        cKalvixUpdateThread thread(nullptr, Drive(), &package);
        // Has to come before Run, since it decides whether a package older than the device is
        // refused.
        thread.setAllowOlder(c.allowOlder);
        const std::vector<ThreadEvent> events = Run(thread);
        EXPECT_EQ(thread.mResult, c.result);
        EXPECT_EQ(thread.mDriveVersion, c.result == 0 ? 0x15 : c.device);
        ExpectImage(expected);
        int texts = 0;
        for (const ThreadEvent& event : events)
            texts += event.isProgress ? 0 : 1;
        // One text is due per chunk written: the kernel's 8192 bytes make two chunks of 4096,
        // RootFS's 4096 bytes make one. The refused case must therefore emit no text at all.
        EXPECT_EQ(texts, (c.kernelWritten ? 2 : 0) + (c.rootfsWritten ? 1 : 0));
    }
}

} // namespace
