// kalvixctl station and plan check: a bench of emulated units plugged in
// (image files renamed into the watched folder) and unplugged while the
// station runs as a child process.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "FleetFixture.h"

namespace {

const char kMacA[] = "02:4b:56:58:00:01";
const char kMacB[] = "02:4b:56:58:00:02";
const char kMacC[] = "02:4b:56:58:00:03";
const char kMacStray[] = "02:4b:56:58:00:09";

class StationCommandsTest : public FleetFixture
{
protected:
    // A unit made beside the folder's images and renamed into place whole:
    // it is plugged in at the rename.
    void Make(const DeviceSpec& unit)
    {
        const std::string partial = std::string(unit.file) + ".partial";
        AddDevices({{partial.c_str(), unit.name, unit.macLast, unit.version}});
        layouts[unit.file] = layouts[partial];
    }
    void Plug(const char* file)
    {
        const std::string partial = std::string(file) + ".partial";
        ASSERT_TRUE(QFile::rename(QString::fromStdString(sim.ImagePath(partial)),
                                  QString::fromStdString(sim.ImagePath(file))));
    }

    QByteArray PackageDigest()
    {
        QFile file(Dir() + QStringLiteral("/kalvixupdate.cab"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    }

    // Reads JSON lines of the station until one satisfies done; false when
    // the station ended or fell silent for a minute first.
    bool WaitFor(QProcess& station, QList<QJsonObject>& events,
                 const std::function<bool(const QJsonObject&)>& done)
    {
        for (;;) {
            while (station.canReadLine()) {
                const QByteArray line = station.readLine();
                const QJsonObject event = QJsonDocument::fromJson(line).object();
                if (event.isEmpty()) {
                    ADD_FAILURE() << "not a JSON object: " << line.constData();
                    continue;
                }
                events << event;
                if (done(event))
                    return true;
            }
            if (!station.waitForReadyRead(60000))
                return false;
        }
    }
    static std::function<bool(const QJsonObject&)> Finished(const char* mac)
    {
        return [mac](const QJsonObject& event) {
            return event.value("event").toString() == "unit-finished" && event.value("mac").toString() == mac;
        };
    }
    static QList<QJsonObject> Events(const QList<QJsonObject>& events, const QString& kind, const char* mac)
    {
        QList<QJsonObject> found;
        for (const QJsonObject& event : events) {
            if (event.value("event").toString() == kind && event.value("mac").toString() == mac)
                found << event;
        }
        return found;
    }
};

// Three units in the plan and "refuse" for the rest. A comes alone, B and C
// together (one run); C has a MEDIUM ERROR over its RootFS partition and
// fails; a unit not in the plan is refused untouched; C is not taken again
// while it stays plugged, and is once it has gone and come back (renamed:
// unplugged and plugged in again, without its fault).
TEST_F(StationCommandsTest, UpdatesThePlannedUnitsAsTheyComeAndRefusesTheOthers)
{
    CreatePackage();
    const QByteArray digest = PackageDigest();
    WriteFile("plan.json",
              QStringLiteral("{\n"
                             "  \"default\": \"refuse\",\n"
                             "  \"units\": [\n"
                             "    {\"address\": \"%1\", \"package\": {\"path\": \"kalvixupdate.cab\", "
                             "\"sha256\": \"%4\"}},\n"
                             "    {\"address\": \"%2\", \"package\": {\"path\": \"kalvixupdate.cab\", "
                             "\"sha256\": \"%4\"}, \"reset\": true},\n"
                             "    {\"address\": \"%3\", \"package\": {\"path\": \"kalvixupdate.cab\", "
                             "\"sha256\": \"%4\"}}\n"
                             "  ]\n"
                             "}\n")
                  .arg(kMacA, QString(kMacB).toUpper(), kMacC, QString::fromLatin1(digest))
                  .toUtf8());
    ASSERT_EQ(Run({"plan", "check", "plan.json"}).status, 0);

    Make({"a.kvxdisk", "Unit A", 1, 0x12});
    Make({"b.kvxdisk", "Unit B", 2, 0x12});
    Make({"c.kvxdisk", "Unit C", 3, 0x12});
    Make({"stray.kvxdisk", "Stray", 9, 0x12});
    for (const auto& partition : layouts["c.kvxdisk"].partitions) {
        if (partition.number == 6)
            WriteFile("c.kvxdisk.json",
                      QStringLiteral("{\"faults\": {\"mediumError\": {\"first\": %1, \"last\": %2}}}")
                          .arg(partition.first + 8)
                          .arg(partition.first + 16)
                          .toUtf8());
    }
    const QByteArray strayBefore = ImageDigest("stray.kvxdisk.partial");

    QProcess station;
    station.setWorkingDirectory(Dir());
    station.start(QStringLiteral(KALVIXCTL_PATH),
                  {"--simulate", Dir(), "station", "--plan", "plan.json", "--json", "--count", "5"});
    ASSERT_TRUE(station.waitForStarted());
    QList<QJsonObject> events;

    Plug("a.kvxdisk");
    ASSERT_TRUE(WaitFor(station, events, Finished(kMacA))) << station.readAllStandardError().constData();
    EXPECT_EQ(events.last().value("result").toString(), "done");
    EXPECT_EQ(events.last().value("previousVersion").toString(), "1.2");
    EXPECT_EQ(events.last().value("version").toString(), "1.5");
    EXPECT_EQ(events.last().value("readBack").toString(), "match");

    // Two at once: both start before either ends (one run).
    Plug("b.kvxdisk");
    Plug("c.kvxdisk");
    const int pairFrom = events.size();
    ASSERT_TRUE(WaitFor(station, events, Finished(kMacB)));
    if (Events(events.mid(pairFrom), "unit-finished", kMacC).isEmpty()) {
        ASSERT_TRUE(WaitFor(station, events, Finished(kMacC)));
    }
    QStringList order;
    for (const QJsonObject& event : events.mid(pairFrom))
        order << event.value("event").toString();
    order.removeAll("progress");
    EXPECT_EQ(order, QStringList({"unit-started", "unit-started", "unit-finished", "unit-finished"}));
    const QJsonObject b = Events(events, "unit-finished", kMacB).value(0);
    EXPECT_EQ(b.value("result").toString(), "done");
    EXPECT_EQ(b.value("version").toString(), "1.5");
    EXPECT_TRUE(b.value("reset").toBool());
    const QJsonObject c = Events(events, "unit-finished", kMacC).value(0);
    EXPECT_EQ(c.value("result").toString(), "failed");
    EXPECT_EQ(c.value("status").toInt(), 4); // RootFS
    EXPECT_EQ(c.value("version").toString(), "1.2");
    EXPECT_FALSE(c.value("cause").toString().isEmpty());
    EXPECT_TRUE(c.value("message").toString().contains("error -4"))
        << c.value("message").toString().toStdString();

    // The unit not in the plan: refused, nothing written. Its scan sees C
    // still plugged, and C is not taken again.
    Plug("stray.kvxdisk");
    ASSERT_TRUE(WaitFor(station, events, [](const QJsonObject& event) {
        return event.value("event").toString() == "unit-refused";
    }));
    EXPECT_EQ(events.last().value("mac").toString(), kMacStray);
    EXPECT_EQ(Events(events, "unit-started", kMacC).size(), 1);

    // C goes and comes back (without its fault): taken again, and done.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(sim.ImagePath("c.kvxdisk")),
                              QString::fromStdString(sim.ImagePath("c-again.kvxdisk"))));
    layouts["c-again.kvxdisk"] = layouts["c.kvxdisk"];
    ASSERT_TRUE(WaitFor(station, events, Finished(kMacC)));
    EXPECT_EQ(events.last().value("result").toString(), "done");
    EXPECT_EQ(events.last().value("previousVersion").toString(), "1.2");

    // --count 5: the summary, and the first failure's status.
    ASSERT_TRUE(WaitFor(station, events, [](const QJsonObject& event) {
        return event.value("event").toString() == "summary";
    }));
    const QJsonObject summary = events.last();
    EXPECT_EQ(summary.value("done").toInt(), 3);
    EXPECT_EQ(summary.value("failed").toInt(), 1);
    EXPECT_EQ(summary.value("refused").toInt(), 1);
    EXPECT_EQ(summary.value("total").toInt(), 5);
    const QJsonArray failures = summary.value("failures").toArray();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.at(0).toObject().value("mac").toString(), kMacC);
    EXPECT_EQ(failures.at(0).toObject().value("status").toInt(), 4);
    EXPECT_EQ(summary.value("refusals").toArray().at(0).toObject().value("mac").toString(), kMacStray);
    ASSERT_TRUE(station.waitForFinished(30000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 4) << station.readAllStandardError().constData();

    // What the units hold: A, B and C again at 1.5 (B reset: its name is the
    // factory's), the stray one untouched.
    EXPECT_EQ(Version("a.kvxdisk"), 0x15);
    EXPECT_EQ(Version("b.kvxdisk"), 0x15);
    EXPECT_EQ(Version("c-again.kvxdisk"), 0x15);
    EXPECT_EQ(Partition("a.kvxdisk", 6, rootfs.size()), rootfs);
    EXPECT_EQ(Partition("c-again.kvxdisk", 6, rootfs.size()), rootfs);
    EXPECT_EQ(ImageDigest("stray.kvxdisk"), strayBefore);
    const QJsonObject list = Sim({"list", "--json"}).json();
    for (const QJsonValue& device : list.value("devices").toArray()) {
        if (device.toObject().value("mac").toString() == kMacB) {
            EXPECT_EQ(device.toObject().value("name").toString(), "Kalvix");
        }
    }
}

// The text form, with one package for every Kalvix: an interrupt while a
// unit is written is refused, that unit is written to its end and reported
// on its line, no unit plugged after it is taken, and the summary ends the
// station with status 0.
TEST_F(StationCommandsTest, AnInterruptLetsTheUnitBeingWrittenFinishAndTakesNoMore)
{
    CreatePackage();
    Make({"a.kvxdisk", "Unit A", 1, 0x12});
    Make({"b.kvxdisk", "Unit B", 2, 0x12});
    // Seconds of writing and reading back at 2 MB/s.
    WriteFile("a.kvxdisk.json", "{\"throttle\": {\"bandwidthBytesPerSecond\": 2000000}}");

    QProcess station;
    station.setWorkingDirectory(Dir());
    station.start(QStringLiteral(KALVIXCTL_PATH),
                  {"--simulate", Dir(), "station", "--package", "kalvixupdate.cab"});
    ASSERT_TRUE(station.waitForStarted());
    QByteArray out;
    const auto waitForText = [&station, &out](const char* text) {
        while (!out.contains(text)) {
            if (!station.waitForReadyRead(60000))
                return false;
            out += station.readAllStandardOutput();
        }
        return true;
    };
    ASSERT_TRUE(waitForText("waiting for units")) << out.constData();
    Plug("a.kvxdisk");
    // The interrupt comes while RootFS is written.
    ASSERT_TRUE(waitForText("Updating RootFS")) << out.constData();
    ASSERT_EQ(::kill(pid_t(station.processId()), SIGINT), 0);
    Plug("b.kvxdisk");
    ASSERT_TRUE(station.waitForFinished(120000));
    out += station.readAllStandardOutput();
    const QByteArray err = station.readAllStandardError();
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 0) << err.constData();
    EXPECT_TRUE(err.contains("interrupt refused: the device is being written")) << err.constData();

    const QRegularExpression finished(
        QStringLiteral("^done \\[\\d\\d:\\d\\d:\\d\\d\\] unit 1  02:4b:56:58:00:01  'Unit A' "
                       "\\(.*/a\\.kvxdisk\\)  1\\.2 -> 1\\.5  "
                       "\\d+\\.\\d s  read back$"));
    bool found = false;
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n')))
        found = found || finished.match(line).hasMatch();
    EXPECT_TRUE(found) << out.constData();
    EXPECT_TRUE(out.contains("Station summary: 1 done, 0 failed, 0 refused; 1 unit in all.\n"))
        << out.constData();
    EXPECT_FALSE(out.contains("unit 2")) << out.constData();
    EXPECT_EQ(Version("a.kvxdisk"), 0x15);
    EXPECT_EQ(Version("b.kvxdisk"), 0x12);
}

// Receipts: each unit leaves one, signed with the administrator's key; it
// verifies with the matching public key, and no longer once it is edited,
// without its signature, or against a key that is not the signer's.
TEST_F(StationCommandsTest, SignedReceiptsVerifyAndEditedOnesDoNot)
{
    CreatePackage();
    AddDevices({{"a.kvxdisk", "Unit A", 1, 0x12}});
    ASSERT_TRUE(QDir(Dir()).mkdir("receipts"));
    const QString kalvixctl = QStringLiteral(KALVIXCTL_PATH);
    for (const char* name : {"ours", "other"}) {
        const ProgramRun keygen = RunProgram(
            kalvixctl,
            {"keygen", "-s", QStringLiteral("%1.key").arg(name), "-p", QStringLiteral("%1.pub").arg(name)},
            Dir(), "correct horse\n");
        ASSERT_EQ(keygen.status, 0) << keygen.err.constData();
    }
    // The unit is there when the station starts: it is taken at once.
    const ProgramRun station =
        RunProgram(kalvixctl,
                   {"--simulate", Dir(), "station", "--package", "kalvixupdate.cab", "--receipts", "receipts",
                    "--sign", "ours.key", "--count", "1", "--json"},
                   Dir(), "correct horse\n");
    ASSERT_EQ(station.status, 0) << station.err.constData();
    QString receiptPath;
    for (const QJsonObject& event : JsonLines(station.out)) {
        if (event.value("event").toString() == "unit-finished")
            receiptPath = event.value("receipt").toString();
    }
    ASSERT_FALSE(receiptPath.isEmpty()) << station.out.constData();
    const QString receiptFile = QDir(Dir()).absoluteFilePath(receiptPath);
    QFile file(receiptFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    const QJsonObject receipt = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(receipt.value("address").toString(), kMacA);
    EXPECT_EQ(receipt.value("previousVersion").toString(), "1.2");
    EXPECT_EQ(receipt.value("version").toString(), "1.5");
    EXPECT_EQ(receipt.value("readBack").toString(), "match");
    EXPECT_EQ(receipt.value("package").toObject().value("sha256").toString(), PackageDigest());
    EXPECT_FALSE(receipt.value("host").toString().isEmpty());
    EXPECT_FALSE(receipt.value("started").toString().isEmpty());

    const ProgramRun verified = Run({"receipt", "verify", receiptPath, "--trusted-key", "ours.pub"});
    EXPECT_EQ(verified.status, 0) << verified.err.constData();
    EXPECT_TRUE(verified.out.contains("verified, signed by trusted key")) << verified.out.constData();

    struct Case
    {
        const char* what;
        QStringList keys;
        std::function<void()> change;
        const char* error;
    } cases[] = {
        {"signed by a key that is not trusted",
         {"--trusted-key", "other.pub"},
         [] {},
         "which is not trusted"},
        {"edited by hand",
         {"--trusted-key", "ours.pub"},
         [&] {
             QByteArray edited = bytes;
             edited.replace("\"1.5\"", "\"1.6\"");
             ASSERT_NE(edited, bytes);
             WriteFile(receiptPath, edited);
         },
         "does not match"},
        {"without its signature",
         {"--trusted-key", "ours.pub"},
         [&] { ASSERT_TRUE(QFile::remove(receiptFile + ".minisig")); },
         "not signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const ProgramRun run = Run(QStringList{"receipt", "verify", receiptPath} + c.keys);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains(c.error)) << run.err.constData();
    }
}

// Run as root, a plan that another user could change is refused (whoever
// writes it chooses which package goes into which unit), and the station
// does not start with it.
TEST_F(StationCommandsTest, AsRootAPlanAnotherUserCanChangeIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a run as root checks who can change the plan";
    CreatePackage();
    WriteFile("plan.json", QStringLiteral("{\"default\": {\"package\": {\"path\": \"kalvixupdate.cab\", "
                                          "\"sha256\": \"%1\"}}}\n")
                               .arg(QString::fromLatin1(PackageDigest()))
                               .toUtf8());
    const QByteArray plan = QFile::encodeName(Dir() + QStringLiteral("/plan.json"));
    ASSERT_EQ(Run({"plan", "check", "plan.json"}).status, 0);
    const struct
    {
        const char* what;
        uid_t owner;
        mode_t mode;
    } cases[] = {{"owned by another user", 65534, 0644}, {"writable by everyone", 0, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(plan.constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(plan.constData(), c.mode), 0);
        for (const QStringList& args : {QStringList{"plan", "check", "plan.json"},
                                        QStringList{"--simulate", Dir(), "station", "--plan", "plan.json"}}) {
            const ProgramRun run = Run(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.contains("plan.json: the plan is refused")) << run.err.constData();
        }
    }
}

// plan check names the line of every error, and refuses packages that do
// not match what the plan pins.
TEST_F(StationCommandsTest, PlanCheckNamesTheLineOfEachError)
{
    CreatePackage();
    const QString digest = QString::fromLatin1(PackageDigest());
    const QString other(64, QLatin1Char('0'));
    struct Case
    {
        const char* what;
        QString plan;
        QStringList errors; // each a "plan.json:LINE: ..." fragment
    } cases[] = {
        {"valid",
         QStringLiteral(
             "{\"default\": \"refuse\",\n\"units\": [\n{\"address\": \"02-4B-56-58-00-01\", \"package\": "
             "{\"path\": \"kalvixupdate.cab\", \"sha256\": \"%1\"}}]}\n")
             .arg(digest),
         {}},
        {"unknown keys and a duplicate address",
         QStringLiteral(
             "{\"default\": \"refuse\",\n"
             "\"units\": [\n"
             "{\"address\": \"02:4b:56:58:00:01\", \"package\": {\"path\": \"kalvixupdate.cab\", "
             "\"sha256\": \"%1\"}},\n"
             "{\"address\": \"02:4b:56:58:00:01\",\n"
             " \"newName\": \"x\", \"package\": {\"path\": \"kalvixupdate.cab\", \"sha256\": \"%1\"}}],\n"
             "\"colour\": 1}\n")
             .arg(digest),
         {"plan.json:6: unknown key 'colour'", "plan.json:5: unknown key 'newName'",
          "plan.json:4: the address 02:4b:56:58:00:01 is listed already (line 3)"}},
        {"a digest that does not match, a package that does not open, an unknown key",
         QStringLiteral("{\"default\": \"refuse\", \"units\": [\n"
                        "{\"address\": \"02:4b:56:58:00:01\", \"package\": {\"path\": \"kalvixupdate.cab\", "
                        "\"sha256\": \"%1\"}},\n"
                        "{\"address\": \"02:4b:56:58:00:02\", \"package\": {\"path\": \"missing.cab\", "
                        "\"sha256\": \"%1\"}}],\n"
                        "\"colour\": 1}\n")
             .arg(other),
         // The packages are checked although the plan has an error of its own.
         {"plan.json:2: 'kalvixupdate.cab' has the SHA-256 " + digest, "plan.json:3: cannot open",
          "missing.cab", "plan.json:4: unknown key 'colour'"}},
        {"a signer the package lacks",
         QStringLiteral("{\"default\": {\"package\": {\"path\": \"kalvixupdate.cab\",\n"
                        "\"signer\": \"0123456789ABCDEF\"}}}\n"),
         {"plan.json:1: 'kalvixupdate.cab' is not signed by trusted key 0123456789ABCDEF"}},
        {"bad values",
         QStringLiteral(
             "{\"default\": \"write\",\n"
             "\"units\": [{\"address\": \"nowhere\", \"package\": {\"path\": \"kalvixupdate.cab\"},\n"
             "\"reset\": \"yes\"}]}\n"),
         {"plan.json:1: 'default' must be \"refuse\" or an object",
          "plan.json:2: 'nowhere' is no hardware address",
          "plan.json:2: unit: the package needs 'sha256' or 'signer'",
          "plan.json:3: 'reset' must be true or false"}},
        {"not JSON", QStringLiteral("{\"default\": \"refuse\",\n\"units\": [\n}\n"), {"plan.json:3: "}},
        {"a key twice",
         QStringLiteral("{\"default\": \"refuse\",\n\"default\": \"refuse\"}\n"),
         {"plan.json:2: the key 'default' given twice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("plan.json", c.plan.toUtf8());
        const ProgramRun run = Run({"plan", "check", "plan.json"});
        EXPECT_EQ(run.status, c.errors.isEmpty() ? 0 : 1) << run.err.constData();
        for (const QString& error : c.errors)
            EXPECT_TRUE(run.err.contains(error.toUtf8())) << error.toStdString() << "\n"
                                                          << run.err.constData();
        // The station refuses the same plan before it watches anything.
        if (!c.errors.isEmpty()) {
            const ProgramRun station = Sim({"station", "--plan", "plan.json", "--count", "1"});
            EXPECT_EQ(station.status, 1);
            EXPECT_TRUE(station.err.contains("the station did not start, nothing was written"))
                << station.err.constData();
        }
    }
    const QList<QStringList> usage = {{"plan", "check"},
                                      {"station", "--plan", "plan.json", "--package", "kalvixupdate.cab"},
                                      {"station", "--parallel", "0"},
                                      {"station", "--count", "many"}};
    for (const QStringList& args : usage)
        EXPECT_EQ(Run(args).status, 64) << args.join(' ').toStdString();
}

} // namespace
