/*
 * Runs kalvixctl as a child process against emulated disk images and checks its exit status, its
 * text and JSON output and the bytes it leaves behind. SetUp builds the images and an update
 * package before each test. After a change, a further run of the program reads the state back, and
 * some tests read the image directly at an offset taken from the info output. Faults and
 * throttling come from a JSON sidecar named after the image, which has to be written before the
 * run that should meet them.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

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
    // The order of the Add calls gives Rack A index 0 and Rack B index 1; the foreign disk is not
    // listed. Tests rely on these numbers, on A being at 1.2 with two users and on B already being
    // at 1.5.
    void SetUp() override
    {
        KalvixSim::KalvixImageOptions older = KalvixSim::KalvixImageOptions::Compact();
        older.name = "Rack A";
        // The high four bits are the major version and the low four the minor: 0x12 is shown as
        // 1.2, 0x15 as 1.5.
        older.version = 0x12;
        older.users = 2;
        sim.AddKalvix("a.kvxdisk", older);
        KalvixSim::KalvixImageOptions current = KalvixSim::KalvixImageOptions::Compact();
        current.name = "Rack B";
        current.version = 0x15;
        sim.AddKalvix("b.kvxdisk", current);
        sim.AddForeign("c.kvxdisk");

        // 204803 bytes are three chunks of 65536 and 8195 more, and no multiple of 512, so the
        // last chunk and the last sector are only partly filled. The 716800 bytes of rootfs make
        // ten chunks and 61440 more; conflog, with 30720, stays below one chunk.
        kernel = Pattern(200 * 1024 + 3, 'k');
        rootfs = Pattern(700 * 1024, 'r');
        conflog = Pattern(30 * 1024, 'c');
        WriteFile("kernel.bin", kernel);
        WriteFile("rootfs.bin", rootfs);
        WriteFile("conflog.bin", conflog);
        // The names are relative because the program runs in the directory WriteFile writes to.
        // Tests that pass no --package work from this package. Packing handles plain files, so the
        // emulated disks are not asked for.
        const ProgramRun pack =
            Run({"pack", "-o", "kalvixupdate.cab", "--version", "1.5", "--chunk-size", "65536",
                 "LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "ConfLog=conflog.bin@1.1"});
        ASSERT_EQ(pack.status, 0) << pack.err.constData();
    }

    // Every seventh byte is overwritten with a counter that wraps at 256, so the content repeats
    // after 7 * 256 = 1792 bytes. Neighbouring sectors and chunks therefore differ, and data that
    // lands in the wrong one is noticed. The seed tells one component from another.
    static QByteArray Pattern(int size, char seed)
    {
        QByteArray data(size, seed);
        for (int i = 0; i < size; i += 7)
            data[i] = char(i / 7);
        return data;
    }

    // Must return void, since ASSERT_* returns from the function it stands in. A failure is
    // recorded but ends this helper, not the test that called it. An existing file of the same
    // name is replaced, and the file is closed on return, before a program is started to read it.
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
    // Each call starts a new process, which sees the sidecars and images as they are at that
    // moment.
    ProgramRun Sim(const QStringList& args) { return Run(args, true); }

    // The bytes at the start of a numbered partition of an image.
    QByteArray Partition(const char* file, int index, int number, int size)
    {
        // The first sector comes from the program's own info output, so index and file must name
        // the same device: 0 goes with a.kvxdisk, 1 with b.kvxdisk. A partition starting at sector
        // 10 would be read from byte 5120.
        const QJsonObject info = Sim({"info", QString::number(index), "--json"}).json();
        const QJsonObject partition = info.value("partitions").toArray().at(number).toObject();
        const std::vector<uint8_t> bytes =
            sim.ReadImage(file, uint64_t(partition.value("first").toInteger()) * 512, size_t(size));
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    // The whole image file.
    QByteArray Image(const char* file)
    {
        QFile image(QString::fromStdString(sim.ImagePath(file)));
        return image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray();
    }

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
        // The default of -1 makes a missing index fail for the first device, where 0 is the right
        // answer.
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
    // Number and array position must agree, because other checks pick a partition by position,
    // such as at(6) for RootFS.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(partitions.at(i).toObject().value("number").toInt(-1), i);
    EXPECT_EQ(partitions.at(1).toObject().value("first").toInt(), 1);
    const QJsonObject settings = info.value("settings").toObject();
    for (const char* key : {"address", "netmask", "gateway", "addressMode", "addressList", "changeMask"})
        EXPECT_TRUE(settings.contains(QLatin1String(key))) << key;
    const QJsonArray users = info.value("users").toArray();
    ASSERT_EQ(users.size(), 2);
    for (const QJsonValue& user : users) {
        // keys() comes back sorted, and comparing the whole list makes any further field in a
        // user's object fail the test, whatever its name.
        EXPECT_EQ(user.toObject().keys(), (QStringList{"flag", "name"}));
        EXPECT_FALSE(user.toObject().value("name").toString().isEmpty());
    }

    // The users' second texts appear nowhere in the output, text or JSON.
    const uint64_t usersOffset = uint64_t(partitions.at(3).toObject().value("first").toInt()) * 512;
    // The users partition begins with the first user's entry, whose second text starts 64 bytes
    // in; the QByteArray takes it up to the terminating zero.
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
    // One progress event and the summary are the least that will do, as lines.size() - 2 is used
    // as an index below.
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
    // 204803 bytes of kernel and 716800 of rootfs make 921603, counted twice: 1843206. The 30720
    // bytes of ConfLog are not in the sum, since an update does not write that component.
    EXPECT_EQ(last.value("bytesTotal").toInteger(), 2 * (kernel.size() + rootfs.size()));
    EXPECT_TRUE(result.value("verified").toBool());
    EXPECT_TRUE(last.value("finished").toBool());

    // A new run reads the version from the disk, which shows that it was stored and not merely
    // reported.
    const QJsonObject info = Sim({"info", "0", "--json"}).json();
    EXPECT_EQ(info.value("version").toString(), "1.5");
    const uint64_t rootfsOffset =
        uint64_t(info.value("partitions").toArray().at(6).toObject().value("first").toInt()) * 512;
    const std::vector<uint8_t> written = sim.ReadImage("a.kvxdisk", rootfsOffset, size_t(rootfs.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not dump both 700 KB arrays, as
    // EXPECT_EQ would.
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
    // The package is at 1.5, but a reset installs neither kernel nor root file system, so the
    // version stays at 1.2 while name, users and address go back to their defaults.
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
    // Status 1 is a refusal, 64 a wrong command line and 4 the device's error -4. The case with
    // --bogus has no --yes and still gives 64, so arguments are checked before the confirmation.
    // No case may change device 0, which is checked at the end; the one that gets as far as
    // writing, the last, goes to device 1.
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
    // A partition missing from the JSON would read as sector 0 and put the fault at the start of
    // the disk.
    ASSERT_GT(first, 0);
    // The one arg() call fills both %1, so the fault covers a single sector, the one where the
    // kernel partition begins.
    WriteFile("a.kvxdisk.json",
              QStringLiteral("{\"faults\": {\"writeErrorWithoutSense\": {\"first\": %1, \"last\": %1}}}")
                  .arg(first)
                  .toUtf8());

    const ProgramRun update = Sim({"update", "0", "--yes"});
    EXPECT_EQ(update.status, 3) << update.err.constData();
    EXPECT_TRUE(update.err.contains("error -3")) << update.err.constData();
    // The sidecar goes first, so that the info run reads a disk without the fault.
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
    // The first round takes the device from 1.2 to 1.5, the second writes 1.5 again. Each writes
    // 921603 bytes, about 0.46 seconds at the throttled rate, which leaves time for the signals to
    // arrive midway.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        // The second run restores the version the first one wrote.
        QStringList args{"--simulate", QString::fromStdString(sim.Directory()), "update", "0", "--yes"};
        if (json)
            args << "--json";
        // Started directly and not through Sim, which hands back a finished run: the signals must
        // be sent while the program is still at work.
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(sim.Directory()));
        process.start(QStringLiteral(KALVIXCTL_PATH), args);
        ASSERT_TRUE(process.waitForStarted());
        // The first progress line means the writing has begun.
        QByteArray out;
        // Ends when the text is found, or when the program exits or stays silent for ten seconds;
        // the ASSERT after the loop tells these apart.
        while (!out.contains("Updating") && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        ASSERT_TRUE(out.contains("Updating LinuxKernel"));
        // Two different signals, because a second SIGINT could merge with one still pending, and
        // two refusals are counted below.
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);

        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(err.count("interrupt refused"), 2) << err.constData();
        // Adds what arrived after the loop stopped reading; the closing summary is in this part.
        out += process.readAllStandardOutput();
        if (json) {
            int warnings = 0;
            for (const QByteArray& line : err.split('\n')) {
                if (line.isEmpty())
                    continue;
                // A line that is not JSON parses to an empty object, which has no schemaVersion
                // and fails the next check. This is how stray text on stderr is found.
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

// list and info in text: a header line over the devices, and every
// partition row labelled with what the partition holds.
TEST_F(DeviceCommandsTest, ListAndInfoTextHaveHeaders)
{
    const ProgramRun list = Sim({"list"});
    ASSERT_EQ(list.status, 0) << list.err.constData();
    const QList<QByteArray> lines = list.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << list.out.constData();
    EXPECT_TRUE(lines.at(0).startsWith("INDEX  PATH")) << list.out.constData();
    for (const char* column : {"NAME", "MAC ADDRESS", "VERSION"})
        EXPECT_TRUE(lines.at(0).contains(column)) << list.out.constData();
    // The columns line up: each value starts under its heading.
    const int nameColumn = int(lines.at(0).indexOf("NAME"));
    // The headings' positions serve as the start of the columns in the rows below. VERSION comes
    // last, so the text from there to the end of the line must be the bare version.
    const int versionColumn = int(lines.at(0).indexOf("VERSION"));
    EXPECT_EQ(lines.at(1).indexOf("Rack A"), nameColumn) << list.out.constData();
    EXPECT_EQ(lines.at(2).mid(versionColumn), "1.5") << list.out.constData();
    EXPECT_TRUE(lines.at(1).startsWith("0  ")) << list.out.constData();

    const ProgramRun info = Sim({"info", "0"});
    ASSERT_EQ(info.status, 0) << info.err.constData();
    EXPECT_TRUE(info.out.contains("Partitions:\n  NUMBER  CONTENT")) << info.out.constData();
    const struct
    {
        int number;
        const char* content;
    } rows[] = {{0, "boot record"}, {1, "layout block"}, {2, "settings"}, {3, "users list"}, {4, "data"},
                {5, "LinuxKernel"}, {6, "RootFS"},       {7, "ConfLog"},  {8, "LogOn"},      {9, "data"}};
    for (const auto& row : rows) {
        // For number 6 the pattern wants blanks, 6, two blanks, RootFS and two columns of digits.
        // The newlines at both ends keep a match from starting or stopping in the middle of a row,
        // and the number tells the two data partitions apart.
        const QRegularExpression line(
            QStringLiteral("\n +%1  %2 +\\d+ +\\d+\n").arg(row.number).arg(QLatin1String(row.content)));
        EXPECT_TRUE(line.match(QString::fromUtf8(info.out)).hasMatch()) << row.number << "\n" << info.out.constData();
    }
}

// A usage error points at the command's own help.
TEST_F(DeviceCommandsTest, UsageErrorsPointAtTheCommandsHelp)
{
    const struct
    {
        QStringList args;
        const char* help;
    } cases[] = {{{"update", "--bogus"}, "kalvixctl update --help"},
                 {{"reset"}, "kalvixctl reset --help"},
                 {{"list", "0"}, "kalvixctl list --help"},
                 {{"nosuchcommand"}, "kalvixctl --help"}};
    for (const auto& c : cases) {
        const ProgramRun run = Sim(c.args);
        EXPECT_EQ(run.status, 64);
        // The quotes and the newline are part of the comparison, so the hint must be the last
        // thing written, and the general help cannot pass for a command's own.
        EXPECT_TRUE(run.err.endsWith(QByteArray("(see '") + c.help + "')\n")) << run.err.constData();
    }
}

// A reset rewrites the configuration partition from ConfLog: a package
// without it is refused with nothing written, unless asked for; the text
// names what the reset wrote.
TEST_F(DeviceCommandsTest, AResetWithoutConfLogIsRefusedUnlessAskedForAndNamesWhatItWrote)
{
    ASSERT_EQ(Run({"pack", "-o", "noconf.cab", "--version", "1.5", "LinuxKernel=kernel.bin"}).status, 0);
    // Read before the cases run: this is what partition 7 must still hold after a reset that
    // leaves ConfLog out.
    const QByteArray conflogBefore = Partition("a.kvxdisk", 0, 7, conflog.size());
    const struct
    {
        const char* what;
        QStringList args;
        int status;
        const char* says;
        bool written;      // the settings were reset
        bool conflogAfter; // partition 7 holds the package's ConfLog afterwards
    } cases[] = {
        {"no ConfLog", {"--package", "noconf.cab", "--yes"}, 1, "holds no ConfLog component", false, false},
        {"no ConfLog, dry run", {"--package", "noconf.cab", "--dry-run"}, 1, "--allow-missing-conflog", false,
         false},
        {"no ConfLog, JSON", {"--package", "noconf.cab", "--yes", "--json"}, 1, "\"status\":1", false, false},
        {"no ConfLog, asked for",
         {"--package", "noconf.cab", "-y", "--allow-missing-conflog"},
         0,
         "ConfLog not written (the package holds none): the configuration partition is as it was",
         true,
         false},
        {"with ConfLog", {"-y"}, 0, "name Kalvix, ConfLog written into the configuration partition", true, true},
    };
    // The order matters, as the disk is not rebuilt between cases. The one that writes ConfLog
    // must come last, because partition 7 no longer holds conflogBefore after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = Image("a.kvxdisk");
        const ProgramRun run = Sim(QStringList{"reset", "0"} + c.args);
        EXPECT_EQ(run.status, c.status) << run.err.constData();
        // A refusal is reported on stderr, with --json too, and a completed reset on stdout.
        EXPECT_TRUE((c.status == 0 ? run.out : run.err).contains(c.says))
            << run.out.constData() << run.err.constData();
        if (!c.written) {
            EXPECT_TRUE(Image("a.kvxdisk") == before) << "nothing is written";
            continue;
        }
        EXPECT_TRUE(run.out.contains("users list erased, network settings 192.168.1.100 mask 255.255.255.0 "
                                     "gateway 192.168.1.1, name Kalvix"))
            << run.out.constData();
        const QJsonObject info = Sim({"info", "0", "--json"}).json();
        EXPECT_EQ(info.value("name").toString(), "Kalvix");
        EXPECT_TRUE(info.value("users").toArray().isEmpty());
        EXPECT_TRUE(Partition("a.kvxdisk", 0, 7, conflog.size()) == (c.conflogAfter ? conflog : conflogBefore));
    }
}

// JSON progress tells what is done to each device and where it stands:
// "action", "phase" and "component" in every event, in order; the summary
// carries the action too.
TEST_F(DeviceCommandsTest, JsonProgressNamesActionPhaseAndComponent)
{
    ASSERT_EQ(Run({"pack", "-o", "older.cab", "--version", "1.4", "LinuxKernel=kernel.bin", "RootFS=rootfs.bin"})
                  .status,
              0);
    // The position in this list is a phase's rank: writing is 2, verifying 3. A failed or unknown
    // phase is not in it, gives -1 and stops the test.
    const QStringList phases{"waiting", "settings", "writing", "verifying", "done"};
    // The cases build on each other. The first leaves device 0 at 1.5, so the same command is then
    // a restore. Device 1 starts at 1.5, goes down to 1.4 and is then reset from the 1.5 package,
    // of which only ConfLog is written.
    const struct
    {
        const char* what;
        QStringList args;
        const char* action;
        QStringList components; // in the order they are written
        // The phases that must be met; "waiting" before and "verifying"
        // (when a read-back ends within one poll) may be met or not.
        QStringList seen;
    } cases[] = {
        {"an update of a device at 1.2",
         {"update", "0"},
         "update",
         {"LinuxKernel", "RootFS"},
         {"writing", "done"}},
        {"the same package again: a restore",
         {"update", "0"},
         "restore",
         {"LinuxKernel", "RootFS"},
         {"writing", "done"}},
        {"an older package, allowed: a downgrade",
         {"update", "1", "--allow-older", "--package", "older.cab"},
         "downgrade",
         {"LinuxKernel", "RootFS"},
         {"writing", "done"}},
        {"a reset", {"reset", "1"}, "reset", {"ConfLog"}, {"settings", "writing", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = Sim(c.args + QStringList{"-y", "--json"});
        ASSERT_EQ(run.status, 0) << run.err.constData();
        const QList<QJsonObject> lines = JsonLines(run.out);
        ASSERT_GE(lines.size(), 2);
        QStringList seen;
        QStringList components;
        int lastPhase = -1;
        for (const QJsonObject& event : lines.mid(0, lines.size() - 1)) {
            EXPECT_EQ(event.value("action").toString(), c.action);
            const QString phase = event.value("phase").toString();
            const int rank = int(phases.indexOf(phase));
            ASSERT_GE(rank, 0) << phase.toStdString();
            // Equal ranks are allowed, as a phase may send several events. Going back from
            // verifying to writing is not, so the components must all be written before the first
            // is read back.
            EXPECT_GE(rank, lastPhase) << "phases go forward";
            lastPhase = rank;
            if (seen.isEmpty() || seen.last() != phase)
                seen << phase;
            const QJsonValue component = event.value("component");
            if (phase == "writing" || phase == "verifying") {
                ASSERT_TRUE(component.isString()) << phase.toStdString();
                // The first appearance fixes the order. Only writing is counted, since a short
                // read-back may go by unseen.
                if (phase == "writing" && !components.contains(component.toString()))
                    components << component.toString();
            } else {
                // isNull() is true for a JSON null but not for a missing key, so the key has to be
                // present here too.
                EXPECT_TRUE(component.isNull()) << phase.toStdString();
            }
            // The type is checked because a missing number would read as 0 and could pass the
            // comparison below.
            EXPECT_TRUE(event.value("bytesDone").isDouble());
            EXPECT_TRUE(event.value("bytesTotal").isDouble());
            EXPECT_LE(event.value("bytesDone").toInteger(), event.value("bytesTotal").toInteger());
        }
        for (const QString& phase : c.seen)
            EXPECT_TRUE(seen.contains(phase)) << phase.toStdString() << " in " << seen.join(' ').toStdString();
        EXPECT_EQ(seen.last(), "done");
        EXPECT_EQ(components, c.components);
        const QJsonObject summary = lines.last().value("devices").toArray().at(0).toObject();
        EXPECT_EQ(summary.value("action").toString(), c.action);
    }
}

} // namespace
