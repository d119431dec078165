#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <signal.h>

#include "KalvixImage.h"
#include "ProgramRun.h"
#include "SimFixture.h"

namespace {

// kalvixctl's device commands over emulated disks: two Kalvix devices (at
// 1.2 and 1.5) and a foreign disk, and a package of version 1.5 made with
// `kalvixctl pack`, all in one directory, which is also the working directory.
class DeviceCommandsTest : public KalvixSim::SimTest
{
protected:
    void SetUp() override
    {
        KalvixSim::KalvixImageOptions older = KalvixSim::KalvixImageOptions::Compact();
        older.name = "Rack A";
        older.version = 0x12;
        older.users = 2;
        sim.AddKalvix("a.kvxdisk", older);
        KalvixSim::KalvixImageOptions current = KalvixSim::KalvixImageOptions::Compact();
        current.name = "Rack B";
        current.version = 0x15;
        sim.AddKalvix("b.kvxdisk", current);
        sim.AddForeign("c.kvxdisk");

        kernel = Pattern(200 * 1024 + 3, 'k');
        rootfs = Pattern(700 * 1024, 'r');
        conflog = Pattern(30 * 1024, 'c');
        WriteFile("kernel.bin", kernel);
        WriteFile("rootfs.bin", rootfs);
        WriteFile("conflog.bin", conflog);
        const ProgramRun pack =
            Run({"pack", "-o", "kalvixupdate.cab", "--version", "1.5", "--chunk-size", "65536",
                 "LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "ConfLog=conflog.bin@1.1"});
        ASSERT_EQ(pack.status, 0) << pack.err.constData();
    }

    static QByteArray Pattern(int size, char seed)
    {
        QByteArray data(size, seed);
        for (int i = 0; i < size; i += 7)
            data[i] = char(i / 7);
        return data;
    }

    void WriteFile(const char* name, const QByteArray& bytes)
    {
        QFile file(QString::fromStdString(sim.Directory()) + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Runs kalvixctl on the emulated disks; standard input is a pipe, not a terminal.
    ProgramRun Run(const QStringList& args, bool simulate = false)
    {
        return RunKalvixctlIn(QString::fromStdString(sim.Directory()), args, simulate);
    }
    ProgramRun Sim(const QStringList& args) { return Run(args, true); }

    QByteArray kernel, rootfs, conflog;
};

TEST_F(DeviceCommandsTest, ListShowsTheKalvixDevicesOnly)
{
    const ProgramRun run = Sim({"list", "--json"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QJsonArray devices = run.json().value("devices").toArray();
    ASSERT_EQ(devices.size(), 2);
    const struct
    {
        const char* file;
        const char* name;
        const char* version;
        int versionByte;
    } expected[] = {{"a.kvxdisk", "Rack A", "1.2", 0x12}, {"b.kvxdisk", "Rack B", "1.5", 0x15}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject device = devices.at(i).toObject();
        EXPECT_EQ(device.value("index").toInt(-1), i);
        EXPECT_TRUE(device.value("path").toString().endsWith(QLatin1String(expected[i].file)));
        EXPECT_EQ(device.value("name").toString(), QLatin1String(expected[i].name));
        EXPECT_EQ(device.value("mac").toString(), "02:4b:56:58:00:01");
        EXPECT_EQ(device.value("version").toString(), QLatin1String(expected[i].version));
        EXPECT_EQ(device.value("versionByte").toInt(), expected[i].versionByte);
    }
}

TEST_F(DeviceCommandsTest, InfoShowsPartitionsSettingsAndUserNamesOnly)
{
    const ProgramRun run = Sim({"info", "0", "--json"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QJsonObject info = run.json();
    EXPECT_EQ(info.value("name").toString(), "Rack A");
    EXPECT_EQ(info.value("versionByte").toInt(), 0x12);
    const QJsonArray partitions = info.value("partitions").toArray();
    ASSERT_EQ(partitions.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(partitions.at(i).toObject().value("number").toInt(-1), i);
    EXPECT_EQ(partitions.at(1).toObject().value("first").toInt(), 1);
    const QJsonObject settings = info.value("settings").toObject();
    for (const char* key : {"address", "netmask", "gateway", "addressMode", "addressList", "changeMask"})
        EXPECT_TRUE(settings.contains(QLatin1String(key))) << key;
    const QJsonArray users = info.value("users").toArray();
    ASSERT_EQ(users.size(), 2);
    for (const QJsonValue& user : users) {
        EXPECT_EQ(user.toObject().keys(), (QStringList{"flag", "name"}));
        EXPECT_FALSE(user.toObject().value("name").toString().isEmpty());
    }

    // The users' second texts appear nowhere in the output, text or JSON.
    const uint64_t usersOffset = uint64_t(partitions.at(3).toObject().value("first").toInt()) * 512;
    const std::vector<uint8_t> entry = sim.ReadImage("a.kvxdisk", usersOffset, 128);
    const QByteArray secondText(reinterpret_cast<const char*>(entry.data()) + 64);
    ASSERT_FALSE(secondText.isEmpty());
    EXPECT_FALSE(run.out.contains(secondText));
    EXPECT_FALSE(Sim({"info", "0"}).out.contains(secondText));
}

TEST_F(DeviceCommandsTest, UpdateThenInfoShowsTheNewVersion)
{
    const ProgramRun update = Sim({"update", "0", "--yes", "--json"});
    ASSERT_EQ(update.status, 0) << update.err.constData();
    // One JSON object per line: progress events, then the summary.
    const QList<QByteArray> lines = update.out.trimmed().split('\n');
    ASSERT_GE(lines.size(), 2) << update.out.constData();
    const QJsonArray devices = QJsonDocument::fromJson(lines.last()).object().value("devices").toArray();
    ASSERT_EQ(devices.size(), 1) << update.out.constData();
    const QJsonObject result = devices.at(0).toObject();
    EXPECT_EQ(result.value("result").toInt(-9), 0);
    EXPECT_EQ(result.value("name").toString(), "Rack A");
    EXPECT_EQ(result.value("previousVersion").toString(), "1.2");
    EXPECT_EQ(result.value("version").toString(), "1.5");
    EXPECT_EQ(result.value("versionByte").toInt(), 0x15);
    bool sawRootFS = false;
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(event.value("event").toString(), "progress") << line.constData();
        sawRootFS = sawRootFS || event.value("message").toString().startsWith("Updating RootFS");
    }
    EXPECT_TRUE(sawRootFS);
    const QJsonObject last = QJsonDocument::fromJson(lines.at(lines.size() - 2)).object();
    EXPECT_EQ(last.value("percent").toInt(), 100);
    // The bytes count the components written and then read back.
    EXPECT_EQ(last.value("bytesDone").toInteger(), 2 * (kernel.size() + rootfs.size()));
    EXPECT_EQ(last.value("bytesTotal").toInteger(), 2 * (kernel.size() + rootfs.size()));
    EXPECT_TRUE(result.value("verified").toBool());
    EXPECT_TRUE(last.value("finished").toBool());

    const QJsonObject info = Sim({"info", "0", "--json"}).json();
    EXPECT_EQ(info.value("version").toString(), "1.5");
    const uint64_t rootfsOffset =
        uint64_t(info.value("partitions").toArray().at(6).toObject().value("first").toInt()) * 512;
    const std::vector<uint8_t> written = sim.ReadImage("a.kvxdisk", rootfsOffset, size_t(rootfs.size()));
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(written.data()), qsizetype(written.size())) ==
                rootfs);
}

TEST_F(DeviceCommandsTest, ResetRestoresFactorySettings)
{
    const ProgramRun reset = Sim({"reset", sim.ImagePath("a.kvxdisk").c_str(), "--yes"});
    ASSERT_EQ(reset.status, 0) << reset.err.constData();
    EXPECT_TRUE(reset.out.contains("Reset device name"));

    const QJsonObject info = Sim({"info", "0", "--json"}).json();
    EXPECT_EQ(info.value("name").toString(), "Kalvix");
    EXPECT_EQ(info.value("version").toString(), "1.2");
    EXPECT_TRUE(info.value("users").toArray().isEmpty());
    EXPECT_EQ(info.value("settings").toObject().value("address").toString(), "192.168.1.100");
}

// Exit statuses: refusals write nothing; a device fault gives the code without its sign.
TEST_F(DeviceCommandsTest, RefusalsAndFailures)
{
    // A MEDIUM ERROR over the RootFS partition of b.kvxdisk, from its sidecar.
    const QJsonObject infoB = Sim({"info", "1", "--json"}).json();
    const QJsonObject rootfsPartition = infoB.value("partitions").toArray().at(6).toObject();
    const int first = rootfsPartition.value("first").toInt();
    const int last = first + rootfsPartition.value("count").toInt() - 1;
    WriteFile("b.kvxdisk.json",
              QStringLiteral("{\"faults\": {\"mediumError\": {\"first\": %1, \"last\": %2}}}")
                  .arg(first)
                  .arg(last)
                  .toUtf8());

    struct Case
    {
        QStringList args;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {{"update", "0"}, 1, "not a terminal"},
        {{"reset", "0"}, 1, "not a terminal"},
        {{"update", "7", "--yes"}, 1, "no Kalvix device with index 7"},
        {{"update", "0", "--yes", "--package", "missing.cab"}, 1, "missing.cab"},
        {{"update", "0", "--bogus"}, 64, "unexpected argument"},
        {{"reset", "0", "--all", "--yes"}, 64, "unexpected argument '--all'"},
        {{"update", "--yes"}, 64, "no DEVICE given"},
        {{"update", "0", "0", "--yes"}, 1, "both select"},
        {{"update", "0", "--yes", "--package"}, 64, "--package needs a value"},
        {{"list", "0"}, 64, "unexpected argument"},
        {{"info"}, 64, "no DEVICE"},
        {{"update", "1", "--yes"}, 4, "error -4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = Sim(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.contains(c.error)) << run.err.constData();
    }
    const QJsonObject infoA = Sim({"info", "0", "--json"}).json();
    EXPECT_EQ(infoA.value("version").toString(), "1.2");
    EXPECT_EQ(infoA.value("users").toArray().size(), 2);
}

// A write the device fails with CHECK CONDITION but whose sense data never
// arrives is a failure, not a write: the update stops with its code and the
// device keeps its version.
TEST_F(DeviceCommandsTest, AWriteFailedWithoutSenseFailsTheUpdate)
{
    const QJsonObject before = Sim({"info", "0", "--json"}).json();
    const QJsonObject kernelPartition = before.value("partitions").toArray().at(5).toObject();
    const int first = kernelPartition.value("first").toInt();
    ASSERT_GT(first, 0);
    WriteFile("a.kvxdisk.json",
              QStringLiteral("{\"faults\": {\"writeErrorWithoutSense\": {\"first\": %1, \"last\": %1}}}")
                  .arg(first)
                  .toUtf8());

    const ProgramRun update = Sim({"update", "0", "--yes"});
    EXPECT_EQ(update.status, 3) << update.err.constData();
    EXPECT_TRUE(update.err.contains("error -3")) << update.err.constData();
    QFile::remove(QString::fromStdString(sim.ImagePath("a.kvxdisk.json")));
    EXPECT_EQ(Sim({"info", "0", "--json"}).json().value("version").toString(), "1.2");
}

// Interrupts while the device is written are refused: the update runs to its
// end and its status is the exit status. With --json the warnings are JSON
// objects, so that stderr stays machine-readable.
TEST_F(DeviceCommandsTest, InterruptsDuringAnUpdateAreRefused)
{
    // About half a second of writing at 2 MB/s.
    WriteFile("a.kvxdisk.json", "{\"throttle\": {\"bandwidthBytesPerSecond\": 2000000}}");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        // The second run restores the version the first one wrote.
        QStringList args{"--simulate", QString::fromStdString(sim.Directory()), "update", "0", "--yes"};
        if (json)
            args << "--json";
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(sim.Directory()));
        process.start(QStringLiteral(KALVIXCTL_PATH), args);
        ASSERT_TRUE(process.waitForStarted());
        // The first progress line means the writing has begun.
        QByteArray out;
        while (!out.contains("Updating") && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        ASSERT_TRUE(out.contains("Updating LinuxKernel"));
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);

        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(err.count("interrupt refused"), 2) << err.constData();
        out += process.readAllStandardOutput();
        if (json) {
            int warnings = 0;
            for (const QByteArray& line : err.split('\n')) {
                if (line.isEmpty())
                    continue;
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                EXPECT_EQ(object.value("schemaVersion"), QJsonValue(1)) << line.constData();
                if (object.value("warning").toString().startsWith("interrupt refused"))
                    ++warnings;
            }
            EXPECT_EQ(warnings, 2) << err.constData();
            EXPECT_TRUE(out.contains("\"version\":\"1.5\"")) << out.constData();
        } else {
            EXPECT_TRUE(out.contains("now at version 1.5"));
        }
        EXPECT_EQ(Sim({"info", "0", "--json"}).json().value("version").toString(), "1.5");
    }
}

} // namespace
