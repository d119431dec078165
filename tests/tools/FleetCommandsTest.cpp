// kalvixctl on several emulated devices at once: update and reset of a
// fleet, device selectors, list --watch.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <signal.h>

#include <map>

#include "FleetFixture.h"
#include "ProgramRun.h"
#include "cDeviceLock.h"

namespace {

class FleetCommandsTest : public FleetFixture
{
};

// Four devices in one run; the third is unplugged while its RootFS is being
// written (a fault of its sidecar): it fails with the RootFS code and the
// other three end byte-exact at the new version. The exit status is the
// failed device's.
TEST_F(FleetCommandsTest, FourDevicesInOneRunOneUnpluggedMidway)
{
    AddDevices({{"a.kvxdisk", "Rack A", 1, 0x12},
                {"b.kvxdisk", "Rack B", 2, 0x12},
                {"c.kvxdisk", "Rack C", 3, 0x12},
                {"d.kvxdisk", "Rack D", 4, 0x13}});
    CreatePackage();
    // Enough requests to scan, open and write the kernel and some of RootFS.
    WriteFile("c.kvxdisk.json", "{\"faults\": {\"unplugAfterCommands\": 150}}");

    const ProgramRun run = Sim({"update", "0", "1", "2", "3", "--yes", "--json"});
    EXPECT_EQ(run.status, 4) << run.err.constData();
    const QList<QJsonObject> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.isEmpty());
    const QJsonArray devices = lines.last().value("devices").toArray();
    ASSERT_EQ(devices.size(), 4) << run.out.constData();
    const char* files[] = {"a.kvxdisk", "b.kvxdisk", "c.kvxdisk", "d.kvxdisk"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i]);
        const QJsonObject device = devices.at(i).toObject();
        EXPECT_TRUE(device.value("path").toString().endsWith(QLatin1String(files[i])));
        EXPECT_EQ(device.value("mac").toString(), QStringLiteral("02:4b:56:58:00:0%1").arg(i + 1));
        for (const char* key : {"name", "result", "message", "verified"})
            EXPECT_TRUE(device.contains(QLatin1String(key))) << key;
        if (i == 2) {
            EXPECT_EQ(device.value("result").toInt(), 4);
            EXPECT_TRUE(device.value("message").toString().contains(
                "disconnected while writing RootFS; the device still reports version 1.2"))
                << device.value("message").toString().toStdString();
            EXPECT_TRUE(device.value("verified").isNull());
            // Midway: the kernel and the start of RootFS are on the device, not all of it.
            EXPECT_EQ(Partition(files[i], 5, kernel.size()), kernel);
            EXPECT_EQ(Partition(files[i], 6, 64), rootfs.left(64));
            EXPECT_NE(Partition(files[i], 6, rootfs.size()), rootfs);
            EXPECT_EQ(Version(files[i]), 0x12);
            continue;
        }
        EXPECT_EQ(device.value("result").toInt(-1), 0) << device.value("message").toString().toStdString();
        EXPECT_TRUE(device.value("verified").toBool()) << "read back after writing";
        EXPECT_EQ(Partition(files[i], 5, kernel.size()), kernel);
        EXPECT_EQ(Partition(files[i], 6, rootfs.size()), rootfs);
        EXPECT_EQ(Partition(files[i], 8, logon.size()), logon);
        EXPECT_EQ(Version(files[i]), 0x15);
    }
    // Progress came as JSON events of every device, each line one object.
    QSet<int> reported;
    for (const QJsonObject& line : lines.mid(0, lines.size() - 1)) {
        EXPECT_EQ(line.value("event").toString(), "progress");
        EXPECT_GT(line.value("bytesTotal").toInteger(), 0);
        reported.insert(line.value("device").toInt(-1));
    }
    EXPECT_EQ(reported, (QSet<int>{0, 1, 2, 3}));
}

// Each device meets its own refusals (another writer, the version rules)
// and is left untouched while the others are written; the exit status is
// that of the first device in the order given that did not succeed.
TEST_F(FleetCommandsTest, RefusedDevicesAreLeftAloneAndTheFirstFailureIsTheStatus)
{
    AddDevices(
        {{"a.kvxdisk", "Fine", 1, 0x12}, {"b.kvxdisk", "Newer", 2, 0x20}, {"c.kvxdisk", "Busy", 3, 0x12}});
    CreatePackage();
    cDeviceLock otherWriter(sim.ImagePath("c.kvxdisk"));
    ASSERT_TRUE(otherWriter.tryLock());

    const struct
    {
        QStringList devices;
        int status;
    } cases[] = {{{"2", "1", "0"}, 75}, {{"0", "1", "2"}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices.join(' ').toStdString());
        const ProgramRun run = Sim(QStringList{"update"} + c.devices + QStringList{"--yes"});
        EXPECT_EQ(run.status, c.status) << run.err.constData();
        EXPECT_TRUE(run.err.contains("device busy")) << run.err.constData();
        EXPECT_TRUE(run.err.contains("older than the device")) << run.err.constData();
        EXPECT_TRUE(run.out.contains("Kalvix 'Fine'")) << run.out.constData();
        EXPECT_EQ(Version("a.kvxdisk"), 0x15);
        EXPECT_EQ(Version("b.kvxdisk"), 0x20);
        EXPECT_EQ(Version("c.kvxdisk"), 0x12);
        EXPECT_EQ(Partition("c.kvxdisk", 6, 14), QByteArray("KVXSIM:RootFS\n"));
    }
}

// Several devices reset in one run; in plain text each device gets its own
// result line.
TEST_F(FleetCommandsTest, ResetOfSeveralDevices)
{
    AddDevices({{"a.kvxdisk", "Rack A", 1, 0x12}, {"b.kvxdisk", "Rack B", 2, 0x20}});
    CreatePackage();
    const ProgramRun run = Sim({"reset", "Rack B", "02:4b:56:58:00:01", "--yes"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("The settings of 'Rack B'"));
    EXPECT_TRUE(run.out.contains("The settings of 'Rack A'"));
    for (const char* file : {"a.kvxdisk", "b.kvxdisk"}) {
        EXPECT_EQ(Partition(file, 7, conflog.size()), conflog) << file;
    }
    const QJsonObject list = Sim({"list", "--json"}).json();
    for (const QJsonValue& device : list.value("devices").toArray())
        EXPECT_EQ(device.toObject().value("name").toString(), "Kalvix");
}

// DEVICE selectors as documented: index, name, MAC, path, forced kinds;
// names and MACs matching several devices are refused with the list.
TEST_F(FleetCommandsTest, SelectorsResolveAsDocumented)
{
    AddDevices({{"a.kvxdisk", "Rack A", 1, 0x12},
                {"b.kvxdisk", "Twin", 2, 0x12},
                {"c.kvxdisk", "Twin", 3, 0x12},
                {"d.kvxdisk", "7", 2, 0x12}});
    const struct
    {
        QString selector;
        const char* file; // the device selected, or null
        const char* error;
    } cases[] = {
        {"0", "a.kvxdisk", nullptr},
        {"3", "d.kvxdisk", nullptr},
        {"Rack A", "a.kvxdisk", nullptr},
        {"name:7", "d.kvxdisk", nullptr},
        {"index:2", "c.kvxdisk", nullptr},
        {"02:4B:56:58:00:03", "c.kvxdisk", nullptr},
        {"mac:02-4b-56-58-00-01", "a.kvxdisk", nullptr},
        {QString::fromStdString(sim.ImagePath("c.kvxdisk")), "c.kvxdisk", nullptr},
        {"path:b.kvxdisk", "b.kvxdisk", nullptr},
        {"c.kvxdisk", "c.kvxdisk", nullptr},
        {"7", nullptr, "no Kalvix device with index 7"},
        {"Twin", nullptr, "'Twin' matches 2 devices: "},
        {"02:4b:56:58:00:02", nullptr, "matches 2 devices: "},
        {"rack a", nullptr, "is no index, name, MAC address or path"},
        {"name:Nobody", nullptr, "no Kalvix device is named 'Nobody'"},
        {"mac:02:4b", nullptr, "is not a MAC address"},
        {"./missing.kvxdisk", nullptr, "is not an attached Kalvix device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector.toStdString());
        const ProgramRun run = Sim({"info", c.selector, "--json"});
        if (c.file) {
            ASSERT_EQ(run.status, 0) << run.err.constData();
            EXPECT_TRUE(run.json().value("path").toString().endsWith(QLatin1String(c.file)));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.contains(c.error)) << run.err.constData();
        }
    }
    // An ambiguous selector lists the devices it matches.
    const ProgramRun twin = Sim({"info", "Twin"});
    EXPECT_TRUE(twin.err.contains("b.kvxdisk (Twin, 02:4b:56:58:00:02)")) << twin.err.constData();
    EXPECT_TRUE(twin.err.contains("c.kvxdisk (Twin, 02:4b:56:58:00:03)")) << twin.err.constData();

    // Two selectors of one device are refused before anything is written.
    CreatePackage();
    const ProgramRun twice = Sim({"update", "0", "Rack A", "--yes"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_TRUE(twice.err.contains("'0' and 'Rack A' both select")) << twice.err.constData();
    EXPECT_EQ(Version("a.kvxdisk"), 0x12);
}

// --all updates the listed devices older than the package and names the
// others with the reason.
TEST_F(FleetCommandsTest, AllTakesTheDevicesOlderThanThePackage)
{
    AddDevices(
        {{"a.kvxdisk", "Old", 1, 0x12}, {"b.kvxdisk", "Same", 2, 0x15}, {"c.kvxdisk", "New", 3, 0x20}});
    CreatePackage();
    EXPECT_EQ(Sim({"update", "--all", "0", "--yes"}).status, 64);

    const ProgramRun run = Sim({"update", "--all", "--yes"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("skipping 'Same'")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("package's version 1.5")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("skipping 'New'")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("newer than the package")) << run.out.constData();
    EXPECT_EQ(Version("a.kvxdisk"), 0x15);
    EXPECT_EQ(Version("b.kvxdisk"), 0x15);
    EXPECT_EQ(Version("c.kvxdisk"), 0x20);
    EXPECT_EQ(Partition("b.kvxdisk", 6, 14), QByteArray("KVXSIM:RootFS\n")) << "b was not written";

    // Nothing older is left: nothing to do, nothing written.
    const ProgramRun again = Sim({"update", "--all", "--yes", "--json"});
    EXPECT_EQ(again.status, 0);
    const QJsonObject summary = JsonLines(again.out).value(0);
    EXPECT_TRUE(summary.value("devices").toArray().isEmpty());
    EXPECT_EQ(summary.value("skipped").toArray().size(), 3);
}

// A device that silently drops one RootFS block, updated with a healthy one:
// the read-back inside the update finds it before the version is recorded,
// so the device keeps reporting its old version, list shows that, and the
// next update --all takes it again. The healthy device is updated.
TEST_F(FleetCommandsTest, AFailedReadBackLeavesTheOldVersionAndIsPlannedAgain)
{
    AddDevices({{"a.kvxdisk", "Lossy", 1, 0x12}, {"b.kvxdisk", "Healthy", 2, 0x12}});
    CreatePackage();
    uint64_t rootfs = 0;
    for (const auto& partition : layouts["a.kvxdisk"].partitions)
        rootfs = partition.number == 6 ? partition.first : rootfs;
    ASSERT_GT(rootfs, 0u);
    WriteFile("a.kvxdisk.json",
              QStringLiteral("{\"faults\": {\"lostWrites\": {\"first\": %1, \"last\": %1}}}").arg(rootfs + 100).toLatin1());

    // One device, as text: the mismatch named, exit 6, the old version kept.
    const ProgramRun one = Sim({"update", "a.kvxdisk", "--yes"});
    EXPECT_EQ(one.status, 6) << one.err.constData();
    EXPECT_TRUE(one.err.contains("what was read back of RootFS differs from the package")) << one.err.constData();
    EXPECT_TRUE(one.err.contains("still reports version 1.2")) << one.err.constData();
    EXPECT_EQ(Version("a.kvxdisk"), 0x12);

    // Every older device, as JSON.
    const ProgramRun all = Sim({"update", "--all", "--yes", "--json"});
    EXPECT_EQ(all.status, 6) << all.err.constData();
    const QJsonArray devices = JsonLines(all.out).last().value("devices").toArray();
    ASSERT_EQ(devices.size(), 2);
    const QJsonObject lossy = devices.at(0).toObject();
    EXPECT_EQ(lossy.value("name").toString(), "Lossy");
    EXPECT_EQ(lossy.value("result").toInt(), 6);
    EXPECT_EQ(lossy.value("code").toInt(), -6);
    EXPECT_EQ(lossy.value("version").toString(), "1.2");
    EXPECT_EQ(lossy.value("readBack").toString(), "mismatch");
    EXPECT_FALSE(lossy.value("verified").toBool(true));
    const QJsonObject healthy = devices.at(1).toObject();
    EXPECT_EQ(healthy.value("result").toInt(), 0);
    EXPECT_EQ(healthy.value("version").toString(), "1.5");
    EXPECT_EQ(healthy.value("readBack").toString(), "match");
    EXPECT_EQ(Version("b.kvxdisk"), 0x15);

    const ProgramRun list = Sim({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err.constData();
    EXPECT_EQ(list.json().value("devices").toArray().at(0).toObject().value("version").toString(), "1.2");
    const ProgramRun plan = Sim({"update", "--all", "--dry-run", "--json"});
    ASSERT_EQ(plan.status, 0) << plan.err.constData();
    const QJsonObject planned = JsonLines(plan.out).value(0);
    ASSERT_EQ(planned.value("devices").toArray().size(), 1);
    EXPECT_EQ(planned.value("devices").toArray().at(0).toObject().value("name").toString(), "Lossy");
    EXPECT_EQ(planned.value("devices").toArray().at(0).toObject().value("action").toString(), "update");

    // Asked not to read back, the update records the version unchecked, and
    // says that it did not read back.
    const ProgramRun unchecked = Sim({"update", "a.kvxdisk", "--yes", "--no-verify", "--json"});
    EXPECT_EQ(unchecked.status, 0) << unchecked.err.constData();
    const QJsonObject written = JsonLines(unchecked.out).last().value("devices").toArray().at(0).toObject();
    EXPECT_EQ(written.value("readBack").toString(), "skipped");
    EXPECT_TRUE(written.value("verified").isNull());
    EXPECT_EQ(Version("a.kvxdisk"), 0x15);
}

// update --dry-run: each device's decision as the update would make it, what
// it would write, and the exit status it would end with; no image changes.
// A device at the package's version is read back: "current" when it holds
// what a restore would write, else "restore".
TEST_F(FleetCommandsTest, DryRunDecidesEachDeviceAndWritesNothing)
{
    AddDevices({{"a.kvxdisk", "Old", 1, 0x12},
                {"b.kvxdisk", "Written", 2, 0x12},
                {"c.kvxdisk", "Same", 3, 0x15},
                {"d.kvxdisk", "New", 4, 0x20},
                {"e.kvxdisk", "Busy", 5, 0x12}});
    CreatePackage();
    ASSERT_EQ(Sim({"update", "1", "--yes"}).status, 0);
    cDeviceLock otherWriter(sim.ImagePath("e.kvxdisk"));
    ASSERT_TRUE(otherWriter.tryLock());

    std::map<std::string, QByteArray> before;
    for (const char* file : {"a.kvxdisk", "b.kvxdisk", "c.kvxdisk", "d.kvxdisk", "e.kvxdisk"})
        before[file] = ImageDigest(file);

    const struct
    {
        QStringList options;
        const char* actions[5]; // per device a to e
        int results[5];
        bool readBack[5]; // verified is not null
        int status;
    } cases[] = {
        {{},
         {"update", "current", "restore", "refused", "busy"},
         {0, 0, 0, 1, 75},
         {false, true, true, false, false},
         1},
        {{"--no-verify"},
         {"update", "restore", "restore", "refused", "busy"},
         {0, 0, 0, 1, 75},
         {false, false, false, false, false},
         1},
        {{"--allow-older"},
         {"update", "current", "restore", "downgrade", "busy"},
         {0, 0, 0, 0, 75},
         {false, true, true, false, false},
         75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const ProgramRun run =
            Sim(QStringList{"update", "0", "1", "2", "3", "4", "--dry-run", "--json"} + c.options);
        EXPECT_EQ(run.status, c.status) << run.err.constData();
        const QList<QJsonObject> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1) << "one summary line, no progress";
        const QJsonObject summary = lines.first();
        EXPECT_TRUE(summary.value("dryRun").toBool());
        EXPECT_EQ(summary.value("package").toObject().value("version").toString(), "1.5");
        const QJsonArray devices = summary.value("devices").toArray();
        ASSERT_EQ(devices.size(), 5) << run.out.constData();
        for (int i = 0; i < 5; ++i) {
            const QJsonObject device = devices.at(i).toObject();
            SCOPED_TRACE(device.value("path").toString().toStdString());
            EXPECT_EQ(device.value("action").toString(), c.actions[i])
                << device.value("message").toString().toStdString();
            EXPECT_EQ(device.value("result").toInt(-1), c.results[i]);
            EXPECT_EQ(!device.value("verified").isNull(), c.readBack[i]);
            const QString action = device.value("action").toString();
            QStringList tags;
            qint64 bytes = 0;
            for (const QJsonValue& component : device.value("components").toArray()) {
                tags << component.toObject().value("tag").toString();
                bytes += component.toObject().value("bytes").toInteger();
            }
            EXPECT_EQ(device.value("bytes").toInteger(), bytes);
            const bool writes = action == "update" || action == "restore" || action == "downgrade";
            EXPECT_EQ(tags, writes ? QStringList({"LinuxKernel", "RootFS", "LogOn"}) : QStringList());
            if (writes) {
                EXPECT_EQ(bytes, kernel.size() + rootfs.size() + logon.size());
            }
            // The version before and after, as the update's summary gives them.
            const char* previous[] = {"1.2", "1.5", "1.5", "2.0", "1.2"};
            EXPECT_EQ(device.value("previousVersion").toString(), previous[i]);
            EXPECT_EQ(device.value("version").toString(),
                      writes || action == "current" ? "1.5" : previous[i]);
        }
        const QJsonObject refused = devices.at(3).toObject();
        EXPECT_EQ(refused.value("refusal").toString(),
                  c.options.contains("--allow-older") ? QString() : QStringLiteral("packageOlder"));
        EXPECT_TRUE(devices.at(4).toObject().value("message").toString().contains(
            QStringLiteral("being written by process %1").arg(QCoreApplication::applicationPid())));
        for (const auto& image : before)
            EXPECT_EQ(ImageDigest(image.first.c_str()), image.second) << image.first << " was written";
    }
    // The devices that a restore would change are named in plain text too.
    const ProgramRun text = Sim({"update", "1", "2", "--dry-run"});
    EXPECT_EQ(text.status, 0) << text.err.constData();
    EXPECT_TRUE(text.out.contains("'Written' (")) << text.out.constData();
    EXPECT_TRUE(text.out.contains("current: at version 1.5")) << text.out.constData();
    EXPECT_TRUE(text.out.contains("RootFS (partition 6) does not match the package")) << text.out.constData();
    EXPECT_TRUE(text.out.contains("Dry run: nothing was written.")) << text.out.constData();
}

// reset --dry-run plans the ConfLog of every device and changes no setting.
TEST_F(FleetCommandsTest, ResetDryRunWritesNothing)
{
    AddDevices({{"a.kvxdisk", "Rack A", 1, 0x12}, {"b.kvxdisk", "Rack B", 2, 0x20}});
    CreatePackage();
    const QByteArray digest = ImageDigest("a.kvxdisk");
    const ProgramRun run = Sim({"reset", "0", "1", "--dry-run", "--json"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QJsonArray devices = JsonLines(run.out).value(0).value("devices").toArray();
    ASSERT_EQ(devices.size(), 2);
    for (const QJsonValue& value : devices) {
        const QJsonObject device = value.toObject();
        EXPECT_EQ(device.value("action").toString(), "reset");
        const QJsonArray components = device.value("components").toArray();
        ASSERT_EQ(components.size(), 1);
        EXPECT_EQ(components.at(0).toObject().value("tag").toString(), "ConfLog");
        EXPECT_EQ(components.at(0).toObject().value("partition").toInt(), 7);
        EXPECT_EQ(device.value("version").toString(), device.value("previousVersion").toString());
    }
    EXPECT_EQ(ImageDigest("a.kvxdisk"), digest);
    const QJsonObject list = Sim({"list", "--json"}).json();
    EXPECT_EQ(list.value("devices").toArray().at(0).toObject().value("name").toString(), "Rack A");
}

// list --watch --json reports each device that appears or disappears as one
// event line, the devices present at the start first, and ends with status 0
// on SIGINT.
TEST_F(FleetCommandsTest, ListWatchFollowsDevicesUntilInterrupted)
{
    AddDevices({{"a.kvxdisk", "Rack A", 1, 0x12}});
    QProcess watch;
    watch.start(QStringLiteral(KALVIXCTL_PATH), {"--simulate", Dir(), "list", "--watch", "--json"});
    ASSERT_TRUE(watch.waitForStarted());
    QList<QJsonObject> events;
    auto waitForEvents = [&](int count) {
        while (events.size() < count && watch.waitForReadyRead(30000)) {
            while (watch.canReadLine())
                events.append(QJsonDocument::fromJson(watch.readLine()).object());
        }
        return events.size() >= count;
    };
    auto expectEvent = [&](int at, const char* event, int index, const char* name, uint8_t macLast) {
        ASSERT_LT(at, events.size());
        const QJsonObject& line = events.at(at);
        EXPECT_EQ(line.keys(), (QStringList{"device", "event", "schemaVersion"}));
        EXPECT_EQ(line.value("event").toString(), event);
        const QJsonObject device = line.value("device").toObject();
        EXPECT_EQ(device.keys(), (QStringList{"index", "mac", "name", "path", "version", "versionByte"}));
        EXPECT_EQ(device.value("index").toInt(), index);
        EXPECT_EQ(device.value("name").toString(), name);
        EXPECT_EQ(device.value("mac").toString(), QStringLiteral("02:4b:56:58:00:%1").arg(macLast, 2, 16, QLatin1Char('0')));
        EXPECT_TRUE(device.value("path").toString().endsWith(QStringLiteral(".kvxdisk")));
    };
    ASSERT_TRUE(waitForEvents(1));
    expectEvent(0, "added", 0, "Rack A", 1);
    EXPECT_EQ(events.at(0).value("device").toObject().value("version").toString(), "1.2");
    EXPECT_EQ(events.at(0).value("device").toObject().value("versionByte").toInt(), 0x12);

    // A device appears (made under another name and moved in whole), then one goes.
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.name = "Rack B";
    options.mac = {{0x02, 0x4b, 0x56, 0x58, 0x00, 0x02}};
    ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath("b.partial"), options));
    ASSERT_TRUE(QFile::rename(QString::fromStdString(sim.ImagePath("b.partial")),
                              QString::fromStdString(sim.ImagePath("b.kvxdisk"))));
    ASSERT_TRUE(waitForEvents(2));
    expectEvent(1, "added", 1, "Rack B", 2);

    ASSERT_TRUE(QFile::remove(QString::fromStdString(sim.ImagePath("a.kvxdisk"))));
    ASSERT_TRUE(waitForEvents(3));
    expectEvent(2, "removed", 0, "Rack A", 1);

    ASSERT_EQ(::kill(pid_t(watch.processId()), SIGINT), 0);
    ASSERT_TRUE(watch.waitForFinished(10000));
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
    // Nothing but the three events was printed.
    EXPECT_TRUE(watch.readAllStandardOutput().trimmed().isEmpty());
}

} // namespace
