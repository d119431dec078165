// kalvixctl list --watch (text form) and wait, on emulated devices that come
// and go while the command runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>

#include "KalvixImage.h"
#include "ProgramRun.h"
#include "SimFixture.h"

namespace {

class WatchCommandsTest : public KalvixSim::SimTest
{
protected:
    QString Dir() const { return QString::fromStdString(sim.Directory()); }

    // A Kalvix named name, made beside the folder's images under a name that
    // is no image and renamed into place whole.
    void Connect(const std::string& fileName, const std::string& name, uint8_t macLast)
    {
        KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
        options.name = name;
        options.mac = {{0x02, 0x4b, 0x56, 0x58, 0x00, macLast}};
        const std::string partial = sim.ImagePath(fileName + ".partial");
        ASSERT_TRUE(KalvixSim::CreateKalvixImage(partial, options));
        ASSERT_TRUE(QFile::rename(QString::fromStdString(partial), QString::fromStdString(sim.ImagePath(fileName))));
    }

    void Disconnect(const std::string& fileName)
    {
        ASSERT_TRUE(QFile::remove(QString::fromStdString(sim.ImagePath(fileName))));
    }

    // Starts kalvixctl --simulate DIR with args.
    void Start(QProcess& process, const QStringList& args)
    {
        process.start(QStringLiteral(KALVIXCTL_PATH), QStringList{"--simulate", Dir()} + args);
        ASSERT_TRUE(process.waitForStarted());
    }

    // Reads lines of the process until it has printed count of them.
    static bool WaitForLines(QProcess& process, QStringList& lines, int count)
    {
        while (lines.size() < count && process.waitForReadyRead(30000)) {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        }
        return lines.size() >= count;
    }
};

// The text form: one readable line per event, the empty start said once.
TEST_F(WatchCommandsTest, ListWatchTextShowsEachEventAsALine)
{
    QProcess watch;
    Start(watch, {"list", "--watch"});
    QStringList lines;
    ASSERT_TRUE(WaitForLines(watch, lines, 1));
    EXPECT_EQ(lines.at(0), QStringLiteral("No Kalvix detected; waiting for one to be connected."));

    Connect("a.kvxdisk", "Rack A", 1);
    ASSERT_TRUE(WaitForLines(watch, lines, 2));
    const QRegularExpression added(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] added    0  .*/a\\.kvxdisk  Rack A - 02:4b:56:58:00:01  version 1\\.0$"));
    EXPECT_TRUE(added.match(lines.at(1)).hasMatch()) << lines.at(1).toStdString();

    Disconnect("a.kvxdisk");
    ASSERT_TRUE(WaitForLines(watch, lines, 3));
    const QRegularExpression removed(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] removed  0  .*/a\\.kvxdisk  Rack A - 02:4b:56:58:00:01  version 1\\.0$"));
    EXPECT_TRUE(removed.match(lines.at(2)).hasMatch()) << lines.at(2).toStdString();

    ASSERT_EQ(::kill(pid_t(watch.processId()), SIGTERM), 0);
    ASSERT_TRUE(watch.waitForFinished(10000));
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
}

// wait returns at once for a device that is there, and prints it as list does.
TEST_F(WatchCommandsTest, WaitEndsAtOnceForAPresentDevice)
{
    Connect("a.kvxdisk", "Rack A", 1);
    Connect("b.kvxdisk", "Rack B", 2);
    struct Case
    {
        QStringList args;
        QString name;
        int index;
    } cases[] = {
        {{"wait"}, "Rack A", 0},
        {{"wait", "Rack B"}, "Rack B", 1},
        {{"wait", "mac:02:4b:56:58:00:02", "--timeout", "5"}, "Rack B", 1},
        {{"wait", "1", "--timeout", "0"}, "Rack B", 1},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunKalvixctlIn(Dir(), c.args, true);
        EXPECT_EQ(run.status, 0) << c.args.join(' ').toStdString() << ": " << run.err.constData();
        EXPECT_TRUE(run.out.contains(QStringLiteral("%1  ").arg(c.index).toUtf8() + Dir().toUtf8()))
            << run.out.constData();
        EXPECT_TRUE(run.out.contains(c.name.toUtf8() + " - 02:4b:56:58:00:0")) << run.out.constData();
    }
    const ProgramRun json = RunKalvixctlIn(Dir(), {"wait", "Rack B", "--json"}, true);
    ASSERT_EQ(json.status, 0) << json.err.constData();
    const QJsonObject device = json.json();
    EXPECT_EQ(device.value("index").toInt(), 1);
    EXPECT_EQ(device.value("name").toString(), "Rack B");
    EXPECT_EQ(device.value("mac").toString(), "02:4b:56:58:00:02");
    EXPECT_EQ(device.value("version").toString(), "1.0");
}

// wait follows the devices connected while it waits: the one asked for ends
// it, another one does not.
TEST_F(WatchCommandsTest, WaitEndsWhenTheDeviceIsConnected)
{
    QProcess wait;
    Start(wait, {"wait", "Rack B", "--timeout", "120"});
    Connect("a.kvxdisk", "Rack A", 1);
    // Rack A does not end the wait; the process is still there once the
    // folder has been looked at again (a list sees Rack A by then).
    ASSERT_EQ(RunKalvixctlIn(Dir(), {"wait", "Rack A", "--timeout", "30"}, true).status, 0);
    EXPECT_FALSE(wait.waitForFinished(1000));
    EXPECT_EQ(wait.state(), QProcess::Running);

    QElapsedTimer connected;
    connected.start();
    Connect("b.kvxdisk", "Rack B", 2);
    ASSERT_TRUE(wait.waitForFinished(60000));
    EXPECT_EQ(wait.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(wait.exitCode(), 0) << wait.readAllStandardError().constData();
    const QString out = QString::fromUtf8(wait.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Rack B - 02:4b:56:58:00:02"))) << out.toStdString();
}

// Time running out is status 1 with the reason; bad arguments are usage errors.
TEST_F(WatchCommandsTest, WaitTimesOutAndRefusesBadArguments)
{
    Connect("a.kvxdisk", "Rack A", 1);
    const ProgramRun none = RunKalvixctlIn(Dir(), {"wait", "Rack B", "--timeout", "0.5"}, true);
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.out.isEmpty()) << none.out.constData();
    EXPECT_TRUE(none.err.contains("no Kalvix matching 'Rack B' was connected within 0.5 s")) << none.err.constData();

    const ProgramRun json = RunKalvixctlIn(Dir(), {"wait", "name:Nobody", "--timeout", "0", "--json"}, true);
    EXPECT_EQ(json.status, 1);
    const QList<QJsonObject> errors = JsonLines(json.out.isEmpty() ? json.err : json.out);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).value("status").toInt(), 1);

    const QList<QStringList> usage = {
        {"wait", "--timeout", "soon"},
        {"wait", "--timeout", "-1"},
        {"wait", "--timeout", "nan"},
        {"wait", "0", "1"},
        {"wait", "--timeout"},
        {"wait", "--later"},
    };
    for (const QStringList& args : usage) {
        const ProgramRun run = RunKalvixctlIn(Dir(), args, true);
        EXPECT_EQ(run.status, 64) << args.join(' ').toStdString() << ": " << run.err.constData();
    }
}

} // namespace
