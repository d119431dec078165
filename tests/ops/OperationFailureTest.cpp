/*
 * Makes the update and reset operations fail at chosen points and checks the result code together
 * with the bytes left on the emulated device. Each case creates a device image and a package, puts
 * its fault into either the package's streams or the simulated device, runs the operation thread
 * to its end through the fixture and reads the image back. The comparison is byte for byte,
 * against content captured before the run. Device faults are set only after the drive has been
 * looked up, because the lookup has to find the device first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "OpsFixture.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"

namespace {

const int kChunk = 64 * 1024; // one raw write command per chunk

class OperationFailureTest : public OpsTest
{
protected:
    // Two chunks of 64 KiB make 128 KiB per component, so a failure can fall between the first
    // write and the second. Callers pass a different seed per component, so that data landing in
    // the wrong partition shows up.
    TestComponent Component(const char* tag, int seed)
    {
        return TestComponent{tag, 0x15, SplitChunks(PatternData(2 * kChunk, seed), kChunk)};
    }
};

// Progress events are passed over; a status text counts when it contains `part` anywhere.
bool HasMessage(const std::vector<ThreadEvent>& events, const QString& part)
{
    for (const ThreadEvent& event : events) {
        if (!event.isProgress && event.text.contains(part))
            return true;
    }
    return false;
}

// Failures of the update, each with its code; the image must then hold exactly
// the bytes written before the failure (and the old version).
TEST_F(OperationFailureTest, UpdateFailures)
{
    enum Fault
    {
        UnplugBeforeConstruction,
        UnplugAfterCommands,
        SettingsRefused,
        // The device stays sound; the fault lies in the package, put there by `corrupt`.
        None,
    };
    struct Case
    {
        const char* what;
        Fault fault;
        // Counted across the components in the order kernel, RootFS, LogOn, with two writes each:
        // 3 lets both kernel chunks and the first RootFS chunk through, so the run fails with -4.
        int commandsBeforeUnplug;
        // Changes to the package's streams.
        std::function<void(TestComponent& kernel, TestComponent& rootfs, uint64_t rootfsPartitionBytes)>
            corrupt;
        int code;
        int kernelBytes, rootfsBytes, logonBytes; // bytes expected on the device afterwards
    };
    const auto keep = [](TestComponent&, TestComponent&, uint64_t) {};
    const Case cases[] = {
        {"unplugged before construction", UnplugBeforeConstruction, 0, keep, -1, 0, 0, 0},
        {"unplugged during LinuxKernel", UnplugAfterCommands, 1, keep, -3, kChunk, 0, 0},
        {"unplugged during RootFS", UnplugAfterCommands, 3, keep, -4, 2 * kChunk, kChunk, 0},
        {"unplugged during LogOn", UnplugAfterCommands, 5, keep, -5, 2 * kChunk, 2 * kChunk, kChunk},
        // A package that cannot be written whole writes nothing at all.
        {"RootFS larger than partition 6", None, 0,
         [](TestComponent&, TestComponent& rootfs, uint64_t bytes) {
             // One byte more than the partition holds, the smallest size that does not fit.
             rootfs.totalSizeOverride = int64_t(bytes) + 1;
         },
         -4, 0, 0, 0},
        {"RootFS stream ends before its total size", None, 0,
         [](TestComponent&, TestComponent& rootfs, uint64_t) { rootfs.chunkCountOverride = 1; }, -4, 0, 0, 0},
        {"settings block refused", SettingsRefused, 0, keep, -2, 2 * kChunk, 2 * kChunk, 2 * kChunk},
        {"stream ends before its total size", None, 0,
         [](TestComponent& kernel, TestComponent&, uint64_t) { kernel.chunkCountOverride = 1; }, -3, 0, 0, 0},
        {"stream delivers more than its total size", None, 0,
         [](TestComponent& kernel, TestComponent&, uint64_t) { kernel.totalSizeOverride = kChunk; }, -3, 0, 0,
         0},
        {"stream announces a chunk it does not hold", None, 0,
         [](TestComponent& kernel, TestComponent&, uint64_t) { kernel.chunkCountOverride = 3; }, -3, 0, 0, 0},
        {"total size 0 with data", None, 0,
         [](TestComponent& kernel, TestComponent&, uint64_t) { kernel.totalSizeOverride = 0; }, -3, 0, 0, 0},
    };

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new image per case (update0.kvxdisk, update1.kvxdisk and so on), so bytes written in
        // one case cannot show up in the next.
        image = "update" + std::to_string(index++) + ".kvxdisk";
        CreateDevice(0x12);
        TestComponent kernel = Component("LinuxKernel", 1);
        TestComponent rootfs = Component("RootFS", 2);
        TestComponent logon = Component("LogOn", 3);
        // Has to follow CreateDevice, which fills the layout that PartitionBytes reads, and
        // precede CreatePackage, which writes the altered components out.
        c.corrupt(kernel, rootfs, PartitionBytes(6));
        CreatePackage(0x15, {kernel, rootfs, logon});

        // Captured before the run, then overlaid with the bytes that should arrive. A length of 0
        // places nothing, so that partition must keep its original content.
        std::vector<uint8_t> expected = Image();
        Place(expected, 5, kernel.Data().left(c.kernelBytes));
        Place(expected, 6, rootfs.Data().left(c.rootfsBytes));
        Place(expected, 8, logon.Data().left(c.logonBytes));

        auto device = Device();
        const DravoScsiLib::spDriveInfo drive = Drive();
        if (c.fault == UnplugBeforeConstruction)
            device->Unplug();
        cKalvixUpdateThread thread(nullptr, drive, &package);
        // Armed after the constructor has run, so that commands sent during construction cannot
        // use up the count.
        if (c.fault == UnplugAfterCommands)
            device->UnplugAfterCommands(c.commandsBeforeUnplug);
        // The settings block comes after the components, so this case expects all three complete
        // at 2 * kChunk and still ends with -2.
        if (c.fault == SettingsRefused)
            device->SetMediumError(layout.settingsFirst, layout.settingsLast);

        const std::vector<ThreadEvent> events = Run(thread);
        EXPECT_EQ(thread.mResult, c.code);
        EXPECT_FALSE(thread.mDrive.IsOpen());
        // Without a usable drive from construction on, the run must stay silent: neither progress
        // nor text.
        if (c.code == -1) {
            EXPECT_TRUE(events.empty());
        }
        // A package refused before writing starts must not produce a text naming RootFS. The case
        // unplugged during RootFS also gives -4, but it has one chunk on the device and is exempt.
        if (c.code == -4 && c.rootfsBytes == 0) {
            EXPECT_FALSE(HasMessage(events, QStringLiteral("RootFS")));
        }
        // Fails when a text names LogOn although no LogOn byte was expected, which would mean the
        // run went on past its failure.
        EXPECT_FALSE(HasMessage(events, QStringLiteral("LogOn")) && c.logonBytes == 0);
        for (const ThreadEvent& event : events) {
            if (event.isProgress) {
                EXPECT_GE(event.value, 0);
                EXPECT_LE(event.value, 100);
            }
        }
        EXPECT_EQ(Image()[SettingsOffset()], 0x12) << "the recorded version stays";
        ExpectImage(expected);
    }
}

// Failures of the reset: the step that fails gives the code, the steps before
// it stay done, the steps after it are not attempted.
TEST_F(OperationFailureTest, ResetFailures)
{
    enum Fault
    {
        UsersRefused,
        SettingsRefused,
        ConfLogRefused,
        ConfLogTruncated,
    };
    struct Case
    {
        const char* what;
        Fault fault;
        // The steps run in the order users (-2), settings (-3), ConfLog (-5). A truncated ConfLog
        // stream also gives -5, but it is detected before the first step, so both flags below are
        // false for it.
        int code;
        bool usersErased;
        bool settingsWritten;
    };
    const Case cases[] = {
        {"users erase refused", UsersRefused, -2, false, false},
        {"settings block refused", SettingsRefused, -3, true, false},
        {"MEDIUM ERROR in ConfLog", ConfLogRefused, -5, true, true},
        {"ConfLog stream ends early: nothing is touched", ConfLogTruncated, -5, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image = "reset" + std::to_string(index++) + ".kvxdisk";
        CreateDevice(0x12, 2);
        TestComponent conflog = Component("ConfLog", 4);
        if (c.fault == ConfLogTruncated)
            conflog.chunkCountOverride = 1;
        CreatePackage(0x15, {conflog});
        const std::vector<uint8_t> before = Image();

        auto device = Device();
        cKalvixResetThread thread(nullptr, Drive(), &package);
        if (c.fault == UsersRefused)
            device->SetMediumError(layout.usersFirst, layout.usersLast);
        if (c.fault == SettingsRefused)
            device->SetMediumError(layout.settingsFirst, layout.settingsLast);
        // The range is in 512-byte sectors with both ends included, hence the - 1: a partition of
        // 1048576 bytes at offset 1048576 spans sectors 2048 to 4095.
        if (c.fault == ConfLogRefused)
            device->SetMediumError(PartitionOffset(7) / 512,
                                   (PartitionOffset(7) + PartitionBytes(7)) / 512 - 1);
        Run(thread);
        EXPECT_EQ(thread.mResult, c.code);
        device->ClearFaults();

        const std::vector<uint8_t> after = Image();
        // A zero first byte stands for an erased users area; where the erase did not happen, it
        // must still be nonzero.
        EXPECT_EQ(after[UsersOffset()] == 0, c.usersErased);
        const uint64_t settings = SettingsOffset();
        const std::vector<uint8_t> settingsBefore(before.begin() + long(settings),
                                                  before.begin() + long(settings) + 512);
        const std::vector<uint8_t> settingsAfter(after.begin() + long(settings),
                                                 after.begin() + long(settings) + 512);
        if (c.settingsWritten) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data()) + settings + 64), "Kalvix");
        } else {
            EXPECT_TRUE(settingsAfter == settingsBefore);
        }
        const uint64_t conflogOffset = PartitionOffset(7);
        // Holds in all four cases: the first 128 KiB of partition 7, the full length of the
        // component's data, stay as they were.
        EXPECT_TRUE(std::equal(after.begin() + long(conflogOffset),
                               after.begin() + long(conflogOffset) + 2 * kChunk,
                               before.begin() + long(conflogOffset)));
    }
}

} // namespace

namespace {

// Partition writes take 32-bit byte offsets: a component of 4 GiB or more
// would wrap onto the start of its partition. A stream that announces 4 GiB
// is refused before any byte is written, even when the partition could hold
// it: here the whole-package check refuses it, as its chunks decode to less
// (a component that really decodes to 4 GiB is too large to build in a test;
// the 4 GiB limit of the fit check and of the writer stands behind it).
TEST_F(OperationFailureTest, RefusesAStreamAnnouncingFourGibibytes)
{
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    // 1 MiB more than 4 GiB, so that a lack of space in the partition cannot be the reason for the
    // refusal.
    options.rootfsBytes = (uint64_t(4) << 30) + KalvixSim::kMiB;
    options.sizeBytes = options.bootBytes + options.kernelBytes + options.rootfsBytes + options.conflogBytes +
                        options.logonBytes + 16 * KalvixSim::kMiB;
    std::string error;
    // Takes the place of CreateDevice, which offers no way to set partition sizes. `layout` must
    // be filled here before the partition helpers are used.
    ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(image), options, &error, &layout)) << error;
    sim.Install();
    ASSERT_GT(PartitionBytes(6), uint64_t(1) << 32);

    TestComponent kernel = Component("LinuxKernel", 1);
    TestComponent rootfs = Component("RootFS", 2);
    // 2^32 is the first size that 32 bits cannot hold; it would wrap to 0. The chunks themselves
    // still carry only 128 KiB.
    rootfs.totalSizeOverride = int64_t(1) << 32;
    CreatePackage(0x15, {kernel, rootfs});
    // Reads just the extent the data would cover; Image() would load the whole file of more than 4
    // GiB into memory.
    const std::vector<uint8_t> rootfsBefore = sim.ReadImage(image, PartitionOffset(6), 2 * kChunk);

    const std::vector<uint8_t> kernelBefore = sim.ReadImage(image, PartitionOffset(5), 2 * kChunk);

    cKalvixUpdateThread thread(nullptr, Drive(), &package);
    Run(thread);
    EXPECT_EQ(thread.mResult, -4);
    EXPECT_TRUE(sim.ReadImage(image, PartitionOffset(6), 2 * kChunk) == rootfsBefore);
    // LinuxKernel is sound and comes first in the package, so its untouched partition shows that
    // the refusal came before the first write.
    EXPECT_TRUE(sim.ReadImage(image, PartitionOffset(5), 2 * kChunk) == kernelBefore);
}

} // namespace
