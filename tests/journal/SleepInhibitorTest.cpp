// The sleep inhibitor as kalvixctl holds it, against a private D-Bus bus on
// which a stand-in for logind (tests/fakes/fake-login1) records every
// Inhibit call and the release of its descriptor, with the device image's
// digest at each moment: taken before the first write, released after the
// last, also when the operation fails; never taken when nothing is written;
// without a bus or without logind the operation runs with a warning.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "OperationFixture.h"
#include "PrivateBus.h"

namespace {

class SleepInhibitorTest : public OperationFixture
{
protected:
    void SetUp() override
    {
        OperationFixture::SetUp();
        saved_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        hadAddress_ = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    }
    void TearDown() override
    {
        if (hadAddress_)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved_);
        else
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        OperationFixture::TearDown();
    }

    QTemporaryDir busFolder;

private:
    QByteArray saved_;
    bool hadAddress_ = false;
};

TEST_F(SleepInhibitorTest, HeldFromBeforeTheFirstWriteToAfterTheLast)
{
    AddDevice("a.kvxdisk", "Rack A", 1, 0x12);
    CreatePackage();
    PrivateBus bus(busFolder.path());
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon does not run";
    const QString log = busFolder.path() + QStringLiteral("/login1.log");
    FakeLogind logind(bus.Address(), log, Path("a.kvxdisk"));
    ASSERT_TRUE(logind.Ready());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().toUtf8());

    const uint64_t rootfsBlock = PartitionBlock("a.kvxdisk", 6) + 10;
    // The failing update first: the device is still at 1.2, so its kernel
    // is written before RootFS fails; the update after it writes everything.
    const struct
    {
        const char* name;
        QStringList args;
        QByteArray sidecar; // faults of the device for this run
        int status;
        bool writes;
        const char* why;
    } cases[] = {
        {"failed update", {"update", "0", "--yes"},
         QStringLiteral("{\"faults\": {\"mediumError\": {\"first\": %1, \"last\": %1}}}").arg(rootfsBlock).toLatin1(),
         4, true, "why=Writing firmware to Kalvix 'Rack A' ("},
        {"update", {"update", "0", "--yes"}, QByteArray(), 0, true, "why=Writing firmware to Kalvix 'Rack A' ("},
        {"reset", {"reset", "0", "--yes", "--json"}, QByteArray(), 0, true,
         "why=Resetting the settings of Kalvix 'Rack A' ("},
        {"dry run", {"update", "0", "--yes", "--dry-run"}, QByteArray(), 0, false, nullptr},
        {"refused", {"update", "0", "--yes", "--package", "older.cab"}, QByteArray(), 1, false, nullptr},
    };
    CreatePackage("1.1", QStringLiteral("older.cab"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sidecar.isEmpty())
            QFile::remove(Path("a.kvxdisk.json"));
        else
            WriteFile("a.kvxdisk.json", c.sidecar);
        const int before = LogLines(log).size();
        const QByteArray imageBefore = Digest("a.kvxdisk");
        const ProgramRun run = Ctl(c.args);
        ASSERT_EQ(run.status, c.status) << run.err.constData();
        EXPECT_FALSE(run.err.contains("may sleep")) << run.err.constData();
        const QByteArray imageAfter = Digest("a.kvxdisk");
        if (!c.writes) {
            EXPECT_EQ(imageAfter, imageBefore);
            EXPECT_EQ(LogLines(log).size(), before) << "no inhibitor when nothing is written";
            continue;
        }
        EXPECT_NE(imageAfter, imageBefore) << "the operation wrote";
        // The release reaches logind when the descriptor is closed: at the
        // latest when kalvixctl ended.
        ASSERT_TRUE(WaitUntil([&] { return LogLines(log).size() >= before + 2; })) << "no release";
        const QList<QByteArray> lines = LogLines(log).mid(before);
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').constData();
        EXPECT_TRUE(lines[0].startsWith("inhibit what=sleep:shutdown:idle who=kalvixctl ")) << lines[0].constData();
        EXPECT_TRUE(lines[0].contains(c.why)) << lines[0].constData();
        EXPECT_TRUE(lines[0].contains(" mode=block ")) << lines[0].constData();
        EXPECT_TRUE(lines[0].endsWith("watched=" + imageBefore)) << "taken before the first write";
        EXPECT_EQ(lines[1], "release watched=" + imageAfter) << "released after the last write";
    }
}

// No bus, or a bus without logind: the operation runs, with a warning that
// the computer may sleep (as JSON with --json).
TEST_F(SleepInhibitorTest, WithoutLogindTheOperationRunsWithAWarning)
{
    AddDevice("a.kvxdisk", "Rack A", 1, 0x12);
    CreatePackage();
    PrivateBus bus(busFolder.path());
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon does not run";
    const struct
    {
        const char* name;
        QString address;
        QStringList args;
        const char* warning;
    } cases[] = {
        {"no bus", QStringLiteral("unix:path=") + busFolder.path() + QStringLiteral("/none"),
         {"update", "0", "--yes"}, "kalvixctl: warning: no system bus"},
        {"bus without logind", bus.Address(), {"reset", "0", "--yes", "--json"},
         "{\"schemaVersion\":1,\"warning\":\"the system's sleep inhibitor (logind) is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.toUtf8());
        const QByteArray imageBefore = Digest("a.kvxdisk");
        const ProgramRun run = Ctl(c.args);
        EXPECT_EQ(run.status, 0) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.warning)) << run.err.constData();
        EXPECT_TRUE(run.err.contains("may sleep")) << run.err.constData();
        EXPECT_NE(Digest("a.kvxdisk"), imageBefore) << "written all the same";
    }
}

} // namespace
