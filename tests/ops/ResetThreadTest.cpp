#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "OpsFixture.h"
#include "cKalvixResetThread.h"

namespace {

using ResetThreadTest = OpsTest;

TEST_F(ResetThreadTest, RestoresFactorySettingsAndNothingElse)
{
    CreateDevice(0x14, 3);
    // A ConfLog older than the device is written all the same.
    TestComponent conflog{"ConfLog", 0x11, SplitChunks(PatternData(3 * 8192, 7), 8192)};
    TestComponent kernel{"LinuxKernel", 0x15, SplitChunks(PatternData(4096, 8), 4096)};
    CreatePackage(0x15, {kernel, conflog});

    const std::vector<uint8_t> before = Image();
    std::vector<uint8_t> expected = before;
    Place(expected, 7, conflog.Data());

    // The settings block as the record writes it: version and MAC kept, the
    // change bits of every setting the reset touches added, everything else
    // the factory values or zero.
    const uint8_t* oldBlock = before.data() + SettingsOffset();
    uint8_t block[512] = {};
    block[0] = oldBlock[0];
    block[3] = uint8_t(oldBlock[3] | 0x1F);
    const uint8_t network[] = {0, 0, 0, 1, 192, 168, 1, 100, 255, 255, 255, 0, 192, 168, 1, 1};
    std::memcpy(block + 4, network, sizeof(network));
    std::memcpy(block + 64, "Kalvix", 6);
    std::memcpy(block + 129, oldBlock + 129, 8);
    std::memcpy(expected.data() + SettingsOffset(), block, sizeof(block));
    // Three users and the end marker are wiped; the rest of the area stays.
    std::memset(expected.data() + UsersOffset(), 0, 4 * 128);

    cKalvixResetThread thread(nullptr, Drive(), &package);
    ASSERT_EQ(thread.mResult, 0);
    const std::vector<ThreadEvent> events = Run(thread);
    EXPECT_EQ(thread.mResult, 0);
    EXPECT_EQ(thread.mDriveVersion, 0x14);

    const std::vector<ThreadEvent> expectedEvents = {
        Progress(0),
        Message("Clearing users list"),
        Progress(30),
        Message("Reset network settings"),
        Progress(60),
        Message("Reset device name"),
        Progress(70),
        Progress(80),
        Message("Updating ConfLog (33%)"),
        Progress(90),
        Message("Updating ConfLog (66%)"),
        Progress(100),
        Message("Updating ConfLog (100%)"),
    };
    EXPECT_EQ(events, expectedEvents);

    ExpectImage(expected);

    // Read back through a new drive, as the window would.
    DravoKalvix::KalvixDrive drive(Drive());
    ASSERT_TRUE(drive.Open());
    std::vector<DravoKalvix::KalvixDrive::UserSummary> users;
    ASSERT_TRUE(drive.GetUsers(users));
    EXPECT_TRUE(users.empty());
    DravoKalvix::KalvixDrive::NetworkSettings settings;
    ASSERT_TRUE(drive.GetNetworkSettings(settings));
    EXPECT_TRUE(settings.addressMode);
    EXPECT_EQ(settings.address, "192.168.1.100");
    EXPECT_EQ(settings.netmask, "255.255.255.0");
    EXPECT_EQ(settings.gateway, "192.168.1.1");
    EXPECT_TRUE(settings.addressList.empty());
    std::string name;
    ASSERT_TRUE(drive.GetName(name));
    EXPECT_EQ(name, "Kalvix");
}

TEST_F(ResetThreadTest, WithoutConfLogTheResetEndsAtSeventy)
{
    CreateDevice(0x14);
    CreatePackage(0x15, {TestComponent{"LinuxKernel", 0x15, SplitChunks(PatternData(4096, 8), 4096)}});
    cKalvixResetThread thread(nullptr, Drive(), &package);
    const std::vector<ThreadEvent> events = Run(thread);
    EXPECT_EQ(thread.mResult, 0);
    EXPECT_EQ(thread.mProgress, 70);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Progress(70));
}

} // namespace

namespace {

// A reset cut off while it erases the users list (the device unplugged after a
// request, or one request refused), then run again to its end, leaves no byte
// of any old user in the users area, whichever request the cut came after.
TEST_F(ResetThreadTest, ACutUsersEraseIsFinishedByTheNextReset)
{
    // Ten users and the end marker fill three blocks; the last one partly.
    const int kUsers = 10;
    const TestComponent kernel{"LinuxKernel", 0x15, SplitChunks(PatternData(4096, 8), 4096)};

    // The requests of an uncut reset that touch the users area, numbered from
    // the reset's first request (1 = the first).
    std::vector<uint64_t> eraseRequests;
    {
        image = "reference.kvxdisk";
        CreateDevice(0x12, kUsers);
        CreatePackage(0x15, {kernel});
        cKalvixResetThread thread(nullptr, Drive(), &package);
        Device()->ClearLog();
        Run(thread);
        ASSERT_EQ(thread.mResult, 0);
        const std::vector<KalvixSim::SimLogEntry> requests = Device()->Commands();
        for (size_t i = 0; i < requests.size(); ++i) {
            const KalvixSim::SimLogEntry& request = requests[i];
            if ((request.opcode == KalvixSim::Opcode::RawRead ||
                 request.opcode == KalvixSim::Opcode::RawWrite) &&
                request.lba >= layout.usersFirst && request.lba <= layout.usersLast)
                eraseRequests.push_back(i + 1);
        }
    }
    ASSERT_FALSE(eraseRequests.empty());

    enum Cut
    {
        UnplugAfter,
        Refuse,
    };
    for (const Cut cut : {UnplugAfter, Refuse}) {
        for (const uint64_t request : eraseRequests) {
            SCOPED_TRACE(std::string(cut == UnplugAfter ? "unplugged after request " : "refused request ") +
                         std::to_string(request));
            image = "cut-" + std::to_string(int(cut)) + "-" + std::to_string(request) + ".kvxdisk";
            CreateDevice(0x12, kUsers);
            auto device = Device();
            {
                cKalvixResetThread thread(nullptr, Drive(), &package);
                ASSERT_EQ(thread.mResult, 0);
                if (cut == UnplugAfter)
                    device->UnplugAfterCommands(int64_t(request));
                else
                    device->RefuseCommand(int64_t(device->CommandCount() + request));
                Run(thread);
                EXPECT_NE(thread.mResult, 0);
            }
            device->ClearFaults();
            if (!device->IsPlugged())
                device->Plug();
            {
                cKalvixResetThread thread(nullptr, Drive(), &package);
                ASSERT_EQ(thread.mResult, 0);
                Run(thread);
                EXPECT_EQ(thread.mResult, 0);
            }
            const std::vector<uint8_t> area =
                sim.ReadImage(image, UsersOffset(), size_t(layout.usersLast - layout.usersFirst + 1) * 512);
            const auto nonZero = std::find_if(area.begin(), area.end(), [](uint8_t b) { return b != 0; });
            EXPECT_TRUE(nonZero == area.end())
                << "old bytes left at byte " << (nonZero - area.begin()) << " of the users area";
        }
    }
}

} // namespace
