// The device watcher's debounce and retries, and the Linux watcher against
// the kernel: its uevent reading, and a real uevent of a disk.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "UeventMessage.h"
#include "cDeviceWatcher.h"

namespace {

// A watcher whose events the test makes.
class ScriptedWatcher : public cDeviceWatcher
{
public:
    ScriptedWatcher() : cDeviceWatcher(nullptr) {}
    QString description() const override { return QStringLiteral("scripted events"); }
    void event() { noteEvent(); }
};

TEST(DeviceWatcherTest, ABurstOfEventsIsOneChangeAfterItSettles)
{
    ScriptedWatcher watcher;
    QSignalSpy changes(&watcher, &cDeviceWatcher::changed);
    for (int i = 0; i < 20; ++i)
        watcher.event();
    // Nothing is read while events still come.
    EXPECT_EQ(changes.count(), 0);
    ASSERT_TRUE(changes.wait(10000));
    // A second change would come at most the longest settling time later.
    QTest::qWait(cDeviceWatcher::kLongestSettleMs + cDeviceWatcher::kSettleMs);
    EXPECT_EQ(changes.count(), 1);

    // The next burst is a change of its own.
    watcher.event();
    watcher.event();
    ASSERT_TRUE(changes.wait(10000));
    EXPECT_EQ(changes.count(), 2);
}

// A steady stream of events, each closer to the last than the settling
// time, does not put the change off for ever: a listener reads the disks at
// least once per longest settling time while the stream goes on (a bench
// plugging units one after another must see each of them).
TEST(DeviceWatcherTest, ASteadyStreamOfEventsStillChangesWithinTheLongestSettlingTime)
{
    ScriptedWatcher watcher;
    QSignalSpy changes(&watcher, &cDeviceWatcher::changed);
    QTimer stream;
    stream.setInterval(cDeviceWatcher::kSettleMs / 5);
    QObject::connect(&stream, &QTimer::timeout, &watcher, &ScriptedWatcher::event);
    const int streamMs = 5 * cDeviceWatcher::kLongestSettleMs;
    QElapsedTimer clock;
    clock.start();
    watcher.event();
    stream.start();
    qint64 firstChangeMs = -1;
    while (clock.elapsed() < streamMs) {
        QTest::qWait(10);
        if (firstChangeMs < 0 && changes.count() > 0)
            firstChangeMs = clock.elapsed();
    }
    stream.stop();
    // Every event came before the one before could settle.
    ASSERT_GT(firstChangeMs, 0) << "no change while events kept coming for " << streamMs << " ms";
    EXPECT_LT(firstChangeMs, 3 * cDeviceWatcher::kLongestSettleMs);
    // And again for the events after it: about one change per second.
    EXPECT_GE(changes.count(), 2);
}

TEST(DeviceWatcherTest, RetriesAreOnePerRequestAndGiveWayToEvents)
{
    ScriptedWatcher watcher;
    QSignalSpy changes(&watcher, &cDeviceWatcher::changed);
    // Two requests before the first retry: one change.
    watcher.retryLater();
    watcher.retryLater();
    ASSERT_TRUE(changes.wait(10000));
    QTest::qWait(700);
    EXPECT_EQ(changes.count(), 1);

    // An event while a retry waits replaces it: one change for both.
    watcher.retryLater();
    watcher.event();
    ASSERT_TRUE(changes.wait(10000));
    QTest::qWait(1200);
    EXPECT_EQ(changes.count(), 2);
}

struct UeventCase
{
    const char* name;
    std::string message; // NUL bytes as the kernel sends them
    bool parsed;
    bool diskChange;
};

std::string Message(std::initializer_list<const char*> fields)
{
    std::string text;
    for (const char* field : fields) {
        text += field;
        text += '\0';
    }
    return text;
}

TEST(DeviceWatcherTest, KernelUeventsOfWholeDisksAreTold)
{
    const UeventCase cases[] = {
        {"disk added", Message({"add@/devices/pci0/usb1/1-1/host2/target2:0:0/2:0:0:0/block/sdb", "ACTION=add",
                                "DEVPATH=/devices/.../block/sdb", "SUBSYSTEM=block", "MAJOR=8", "MINOR=16",
                                "DEVNAME=sdb", "DEVTYPE=disk", "SEQNUM=2000"}),
         true, true},
        {"disk removed", Message({"remove@/block/sdb", "ACTION=remove", "SUBSYSTEM=block", "DEVTYPE=disk"}), true,
         true},
        {"medium changed", Message({"change@/block/sdb", "ACTION=change", "SUBSYSTEM=block", "DEVTYPE=disk",
                                    "DISK_MEDIA_CHANGE=1"}),
         true, true},
        {"partition", Message({"add@/block/sdb/sdb1", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=partition"}), true,
         false},
        {"scsi device", Message({"add@/devices/.../2:0:0:0", "ACTION=add", "SUBSYSTEM=scsi",
                                 "DEVTYPE=scsi_device"}),
         true, false},
        {"disk moved", Message({"move@/block/sdb", "ACTION=move", "SUBSYSTEM=block", "DEVTYPE=disk"}), true, false},
        {"last field without its NUL", std::string("add@/block/sdc\0SUBSYSTEM=block\0DEVTYPE=disk", 43), true, true},
        {"udev's own message", Message({"libudev", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=disk"}), false, false},
        {"empty", std::string(), false, false},
        {"header without an action", Message({"@/block/sdb", "SUBSYSTEM=block", "DEVTYPE=disk"}), false, false},
    };
    for (const UeventCase& c : cases) {
        UeventMessage message;
        EXPECT_EQ(message.Parse(c.message.data(), c.message.size()), c.parsed) << c.name;
        EXPECT_EQ(message.IsDiskChange(), c.diskChange) << c.name;
    }
    // A field cut short inside the buffer is read no further than the length given.
    const std::string cut = Message({"add@/block/sdb", "SUBSYSTEM=block", "DEVTYPE=disk"});
    UeventMessage message;
    ASSERT_TRUE(message.Parse(cut.data(), cut.size() - 3));
    EXPECT_EQ(message.devType, "di");
    EXPECT_FALSE(message.IsDiskChange());
}

// A datagram on the uevent socket counts only when the kernel sent it (port
// 0): a process that sends a disk's message to the watcher's port is not
// heard, and the kernel's messages still count only for whole disks.
TEST(DeviceWatcherTest, OnlyTheKernelSpeaksForTheDisks)
{
    const std::string added = Message({"add@/block/sdb", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=disk"});
    const std::string partition =
        Message({"add@/block/sdb/sdb1", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=partition"});
    const struct
    {
        const char* name;
        uint32_t senderPort;
        const std::string& message;
        bool heard;
    } cases[] = {
        {"kernel, disk added", 0, added, true},
        {"kernel, partition added", 0, partition, false},
        {"a process, disk added", 4242, added, false},
    };
    for (const auto& c : cases) {
        sockaddr_nl sender;
        std::memset(&sender, 0, sizeof sender);
        sender.nl_family = AF_NETLINK;
        sender.nl_pid = c.senderPort;
        sender.nl_groups = 1; // what a sender puts there does not vouch for it
        EXPECT_EQ(IsKernelDiskChange(sender, c.message.data(), c.message.size()), c.heard) << c.name;
    }
}

// The platform watcher hears a real uevent of a whole disk: one asked of the
// kernel for a loop device, which changes nothing on it ("change" only makes
// the kernel announce the disk again).
TEST(DeviceWatcherTest, LinuxWatcherHearsTheKernelAnnounceADisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may ask the kernel for a uevent";
    QString trigger;
    for (const QString& name : QDir(QStringLiteral("/sys/block")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile uevent(QStringLiteral("/sys/block/%1/uevent").arg(name));
        if (name.startsWith(QStringLiteral("loop")) && uevent.open(QIODevice::ReadOnly) &&
            uevent.readAll().contains("DEVTYPE=disk\n")) {
            trigger = uevent.fileName();
            break;
        }
    }
    if (trigger.isEmpty())
        GTEST_SKIP() << "no loop device to announce";

    std::unique_ptr<cDeviceWatcher> watcher(createPlatformDeviceWatcher(nullptr));
    ASSERT_NE(watcher, nullptr);
    QSignalSpy changes(watcher.get(), &cDeviceWatcher::changed);
    QFile uevent(trigger);
    ASSERT_TRUE(uevent.open(QIODevice::WriteOnly)) << trigger.toStdString();
    if (uevent.write("change\n") < 0 || !uevent.flush())
        GTEST_SKIP() << "the kernel refused the uevent request (" << trigger.toStdString() << ")";
    uevent.close();
    EXPECT_TRUE(changes.wait(20000)) << watcher->description().toStdString();
}

} // namespace
