// kalvixctl update, reset and verify end to end against emulated devices:
// whatever is refused leaves the whole image as it was, what is done lands
// byte for byte, one writer at a time, and verify sees a single changed byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <functional>

#include "KalvixImage.h"
#include "LockHolder.h"
#include "ProgramRun.h"
#include "SimFixture.h"
#include "cDeviceLock.h"

namespace {

class SafeWriteCommandsTest : public KalvixSim::SimTest
{
protected:
    void SetUp() override
    {
        kernel = Pattern(300 * 1024 + 5, 'k');
        rootfs = Pattern(2 * 1024 * 1024 + 11, 'r');
        logon = Pattern(90 * 1024, 'l');
        conflog = Pattern(20 * 1024, 'c');
        WriteFile("kernel.bin", kernel);
        WriteFile("rootfs.bin", rootfs);
        WriteFile("logon.bin", logon);
        WriteFile("conflog.bin", conflog);
    }

    // A Kalvix at `version`; its layout is kept for the expected images.
    void AddDevice(const char* file, uint8_t version)
    {
        KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
        options.version = version;
        options.users = 2;
        std::string error;
        ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(file), options, &error, &layout)) << error;
    }

    static QByteArray Pattern(int size, char seed)
    {
        QByteArray data(size, seed);
        for (int i = 0; i < size; i += 5)
            data[i] = char((i / 5) * 31 + seed);
        return data;
    }

    void WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray ReadFile(const QString& name)
    {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    QString Path(const QString& name) const { return QString::fromStdString(sim.Directory()) + '/' + name; }

    // kalvixctl with the directory's emulated devices, run in the directory.
    ProgramRun Ctl(const QStringList& args)
    {
        return RunKalvixctlIn(QString::fromStdString(sim.Directory()), args, true);
    }

    void Pack(const QString& output, const QString& version, const QStringList& components)
    {
        const ProgramRun run = Ctl(
            QStringList{"pack", "-o", output, "--version", version, "--chunk-size", "65536"} + components);
        ASSERT_EQ(run.status, 0) << run.err.constData();
    }

    uint64_t PartitionOffset(int number) const
    {
        for (const auto& partition : layout.partitions) {
            if (partition.number == number)
                return partition.first * layout.blockSize;
        }
        ADD_FAILURE() << "no partition " << number;
        return 0;
    }

    // The image with `data` at the start of partition `number`.
    void Place(QByteArray& image, int number, const QByteArray& data) const
    {
        image.replace(qsizetype(PartitionOffset(number)), data.size(), data);
    }

    uint64_t SettingsOffset() const { return layout.settingsFirst * layout.blockSize; }

    // Whether the image holds `expected` exactly; a failure names the first byte that differs.
    void ExpectImage(const char* file, const QByteArray& expected)
    {
        const QByteArray actual = ReadFile(QString::fromLatin1(file));
        ASSERT_EQ(actual.size(), expected.size());
        const auto difference = std::mismatch(actual.begin(), actual.end(), expected.begin());
        EXPECT_TRUE(difference.first == actual.end())
            << "first difference at byte " << (difference.first - actual.begin());
    }

    QByteArray kernel, rootfs, logon, conflog;
    KalvixSim::ImageLayout layout;
};

// Each refusal exits 1 (75 for the busy device), says why, and leaves the
// whole image byte for byte as it was.
TEST_F(SafeWriteCommandsTest, RefusalsWriteNothing)
{
    AddDevice("a.kvxdisk", 0x12);
    Pack("good.cab", "1.5",
         {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "LogOn=logon.bin", "ConfLog=conflog.bin"});
    Pack("older.cab", "1.1", {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin"});
    Pack("conflog-only.cab", "1.5", {"ConfLog=conflog.bin"});
    WriteFile("huge.bin", QByteArray(int(KalvixSim::KalvixImageOptions::Compact().rootfsBytes) + 1, 'h'));
    Pack("huge.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=huge.bin"});

    // One byte of RootFS's stream flipped, and one of ConfLog's.
    const auto flipInComponent = [this](const QString& from, const QString& to, const char* tag) {
        const QJsonArray components = Ctl({"inspect", from, "--json"}).json().value("components").toArray();
        QByteArray bytes = ReadFile(from);
        for (const QJsonValue& value : components) {
            const QJsonObject component = value.toObject();
            if (component.value("tag").toString() == QLatin1String(tag)) {
                const qsizetype at = qsizetype(component.value("offset").toInteger() +
                                               component.value("size").toInteger() / 2);
                bytes[at] = char(bytes.at(at) ^ 0x10);
            }
        }
        WriteFile(to, bytes);
    };
    flipInComponent("good.cab", "bad-rootfs.cab", "RootFS");
    flipInComponent("good.cab", "bad-conflog.cab", "ConfLog");

    struct Case
    {
        const char* what;
        QStringList args;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"a flipped byte in RootFS", {"update", "0", "--yes", "--package", "bad-rootfs.cab"}, 1, "'RootFS'"},
        {"a flipped byte in ConfLog, reset",
         {"reset", "0", "--yes", "--package", "bad-conflog.cab"},
         1,
         "'ConfLog'"},
        {"RootFS larger than its partition",
         {"update", "0", "--yes", "--package", "huge.cab"},
         1,
         "does not fit partition 6"},
        {"package older than the device",
         {"update", "0", "--yes", "--package", "older.cab"},
         1,
         "older than the device"},
        {"no firmware component",
         {"update", "0", "--yes", "--package", "conflog-only.cab"},
         1,
         "no firmware component"},
        {"update without a package", {"update", "0", "--yes", "--package", "missing.cab"}, 1, "no such file"},
    };
    const QByteArray before = ReadFile("a.kvxdisk");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = Ctl(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.contains(c.error)) << run.err.constData();
        ExpectImage("a.kvxdisk", before);
    }

    // A corrupt chunk is named by component and chunk, as inspect names it.
    const ProgramRun corrupt = Ctl({"update", "0", "--yes", "--package", "bad-rootfs.cab"});
    const ProgramRun inspected = Ctl({"inspect", "bad-rootfs.cab"});
    const QByteArray fault = inspected.err.mid(inspected.err.indexOf("component")).trimmed();
    EXPECT_TRUE(fault.contains("chunk")) << inspected.err.constData();
    EXPECT_TRUE(corrupt.err.contains(fault)) << corrupt.err.constData();
}

// A damaged partition table or layout block: a component whose blocks would
// reach past the disk's end, or over the disk's own structures, is refused
// before anything is written (instead of failing at the disk's end with the
// new kernel and half a RootFS written, or writing the kernel over the users
// list); what lands where it should is still written.
TEST_F(SafeWriteCommandsTest, DamagedTablesAreRefusedBeforeWriting)
{
    AddDevice("a.kvxdisk", 0x12);
    const QByteArray healthy = ReadFile("a.kvxdisk");
    const uint64_t diskBlocks = uint64_t(healthy.size()) / layout.blockSize;
    const uint64_t kernelFirst = PartitionOffset(5) / layout.blockSize;
    const uint64_t rootfsFirst = PartitionOffset(6) / layout.blockSize;
    const auto putLe32 = [](QByteArray& image, qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = char(value >> (8 * i));
    };
    // Larger than the disk after RootFS's start, far smaller than the damaged table says.
    const int beyond = int((diskBlocks - rootfsFirst) * layout.blockSize) + 4096;
    WriteFile("big.bin", QByteArray(beyond, 'b'));
    Pack("big.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=big.bin"});
    Pack("kernel.cab", "1.5", {"LinuxKernel=kernel.bin"});

    struct Case
    {
        const char* what;
        std::function<void(QByteArray&)> damage;
        const char* package;
        QByteArray error;
    };
    const Case cases[] = {
        {"RootFS's sector count past the disk's end",
         // The third primary entry of the boot record's table; its sector
         // count is at byte 12 (little-endian).
         [&](QByteArray& image) { putLe32(image, 446 + 2 * 16 + 12, 0x00F00000); },
         "big.cab",
         "RootFS (" + QByteArray::number(beyond) + " bytes) would reach past the end of the disk"},
        {"the users area inside LinuxKernel's partition",
         // Layout block (block 1), entry 3 at byte 24: first and last block.
         [&](QByteArray& image) {
             const qsizetype entry = qsizetype(layout.blockSize) + 24;
             putLe32(image, entry, quint32(kernelFirst + 100));
             putLe32(image, entry + 4, quint32(kernelFirst + 100 + layout.usersLast - layout.usersFirst));
         },
         "kernel.cab",
         "LinuxKernel (" + QByteArray::number(kernel.size()) + " bytes) would overwrite the users area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray image = healthy;
        c.damage(image);
        WriteFile("a.kvxdisk", image);
        const ProgramRun info = Ctl({"info", "0", "--json"});
        ASSERT_EQ(info.status, 0) << info.err.constData();
        const ProgramRun run = Ctl({"update", "0", "--yes", "--package", c.package});
        EXPECT_EQ(run.status, 1) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.error)) << run.err.constData();
        ExpectImage("a.kvxdisk", image);
    }

    // On the disk with the damaged table, a RootFS that fits on the disk is written.
    Pack("fits.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin"});
    QByteArray image = healthy;
    cases[0].damage(image);
    WriteFile("a.kvxdisk", image);
    const ProgramRun written = Ctl({"update", "0", "--yes", "--package", "fits.cab"});
    EXPECT_EQ(written.status, 0) << written.err.constData();
}

// Updates that run: the image afterwards is the old one with exactly the
// written components and the package's version byte, and the read-back
// agrees.
TEST_F(SafeWriteCommandsTest, UpdatesLandByteForByte)
{
    Pack("p15.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "LogOn=logon.bin@1.3"});
    struct Case
    {
        const char* what;
        uint8_t device;
        QStringList extra;
        bool logonWritten;
    };
    const Case cases[] = {
        {"update from 1.2", 0x12, {}, true},
        {"restore at 1.5 skips the older LogOn", 0x15, {}, false},
        {"allowed downgrade from 2.0 writes every component", 0x20, {"--allow-older"}, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "u" + std::to_string(index++) + ".kvxdisk";
        AddDevice(file.c_str(), c.device);
        QByteArray expected = ReadFile(QString::fromStdString(file));
        Place(expected, 5, kernel);
        Place(expected, 6, rootfs);
        if (c.logonWritten)
            Place(expected, 8, logon);
        expected[qsizetype(SettingsOffset())] = char(0x15);

        const ProgramRun run = Ctl(
            QStringList{"update", sim.ImagePath(file).c_str(), "--yes", "--json", "--package", "p15.cab"} +
            c.extra);
        ASSERT_EQ(run.status, 0) << run.err.constData();
        // The summary is the last JSON line; it holds one device.
        const QJsonObject device = QJsonDocument::fromJson(run.out.trimmed().split('\n').last())
                                       .object()
                                       .value("devices")
                                       .toArray()
                                       .at(0)
                                       .toObject();
        EXPECT_TRUE(device.value("verified").toBool());
        const QJsonObject verification = device.value("verification").toObject();
        EXPECT_TRUE(verification.value("match").toBool());
        EXPECT_EQ(verification.value("components").toArray().size(), c.logonWritten ? 3 : 2);
        ExpectImage(file.c_str(), expected);
    }
}

// Two updates of one device started together: one writes, the other is
// refused as busy with the writer's process id, and the image is what one
// update makes of it.
TEST_F(SafeWriteCommandsTest, TwoWritersOnOneDevice)
{
    AddDevice("a.kvxdisk", 0x12);
    Pack("kalvixupdate.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin"});
    QByteArray expected = ReadFile("a.kvxdisk");
    Place(expected, 5, kernel);
    Place(expected, 6, rootfs);
    expected[qsizetype(SettingsOffset())] = char(0x15);
    // Slow enough that the two overlap.
    WriteFile("a.kvxdisk.json", "{\"throttle\": {\"bandwidthBytesPerSecond\": 2000000}}");

    QProcess writers[2];
    qint64 pids[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        writers[i].setWorkingDirectory(QString::fromStdString(sim.Directory()));
        writers[i].start(QStringLiteral(KALVIXCTL_PATH),
                         {"--simulate", QString::fromStdString(sim.Directory()), "update", "0", "--yes"});
        ASSERT_TRUE(writers[i].waitForStarted());
        pids[i] = writers[i].processId();
    }
    int done = 0, busy = 0;
    for (QProcess& writer : writers) {
        ASSERT_TRUE(writer.waitForFinished(120000));
        const QByteArray err = writer.readAllStandardError();
        if (writer.exitCode() == 0) {
            ++done;
        } else {
            EXPECT_EQ(writer.exitCode(), 75) << err.constData();
            ++busy;
            const qint64 other = pids[&writer == &writers[0] ? 1 : 0];
            EXPECT_TRUE(err.contains(HolderText(other).toUtf8())) << err.constData();
        }
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(busy, 1);
    ExpectImage("a.kvxdisk", expected);

    // Listing is never blocked by a writer.
    QProcess writer;
    writer.setWorkingDirectory(QString::fromStdString(sim.Directory()));
    writer.start(QStringLiteral(KALVIXCTL_PATH),
                 {"--simulate", QString::fromStdString(sim.Directory()), "update", "0", "--yes"});
    ASSERT_TRUE(writer.waitForReadyRead(30000));
    const ProgramRun list = Ctl({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.out.contains("a.kvxdisk"));
    ASSERT_TRUE(writer.waitForFinished(120000));
}

// The exit statuses that are not the operation's own result: 77 when the
// system refuses this process the vendor commands or the disk node (as Linux
// does without CAP_SYS_RAWIO or read access), whatever the command; 6 when an
// update was written but does not read back; 75 when verify meets a writer.
TEST_F(SafeWriteCommandsTest, ExitStatusesForRightsMismatchAndBusy)
{
    AddDevice("a.kvxdisk", 0x12);
    Pack("kalvixupdate.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "ConfLog=conflog.bin"});
    const QByteArray before = ReadFile("a.kvxdisk");

    const struct
    {
        const char* denial;
        const char* named; // in the error line
    } denials[] = {{"commands", "CAP_SYS_RAWIO"}, {"open", "cannot be opened"}};
    for (const auto& d : denials) {
        WriteFile("a.kvxdisk.json",
                  QStringLiteral("{\"faults\": {\"deniedRights\": \"%1\"}}").arg(QLatin1String(d.denial)).toLatin1());
        for (const QStringList& args : {QStringList{"list"}, QStringList{"info", "0"},
                                        QStringList{"update", "0", "--yes"}, QStringList{"reset", "0", "--yes"},
                                        QStringList{"verify", "0"}, QStringList{"wait", "--timeout", "0"}}) {
            SCOPED_TRACE(d.denial + (" " + args.join(' ').toStdString()));
            const ProgramRun run = Ctl(args);
            EXPECT_EQ(run.status, 77) << run.err.constData();
            EXPECT_TRUE(run.err.contains("no right to send raw SCSI commands")) << run.err.constData();
            EXPECT_TRUE(run.err.contains(d.named)) << run.err.constData();
            ExpectImage("a.kvxdisk", before);
        }
    }

    // One block of RootFS's partition drops what is written to it.
    const uint64_t lostBlock = PartitionOffset(6) / layout.blockSize + 10;
    WriteFile("a.kvxdisk.json",
              QStringLiteral("{\"faults\": {\"lostWrites\": {\"first\": %1, \"last\": %1}}}").arg(lostBlock).toLatin1());
    const ProgramRun update = Ctl({"update", "0", "--yes"});
    EXPECT_EQ(update.status, 6) << update.err.constData();
    EXPECT_TRUE(update.err.contains("RootFS")) << update.err.constData();
    EXPECT_FALSE(update.err.contains("LinuxKernel")) << update.err.constData();

    // verify waits for no writer: a device being written is busy.
    ASSERT_TRUE(QFile::remove(Path("a.kvxdisk.json")));
    cDeviceLock writer(sim.ImagePath("a.kvxdisk"));
    ASSERT_TRUE(writer.tryLock());
    const ProgramRun busy = Ctl({"verify", "0"});
    EXPECT_EQ(busy.status, 75) << busy.err.constData();
    writer.unlock();
    const ProgramRun free = Ctl({"verify", "0"});
    EXPECT_EQ(free.status, 6) << "the lost block still differs: " << free.err.constData();
}

// verify names the one component whose partition holds a changed byte.
TEST_F(SafeWriteCommandsTest, VerifyFindsOneFlippedByte)
{
    AddDevice("a.kvxdisk", 0x12);
    Pack("kalvixupdate.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "LogOn=logon.bin"});
    ASSERT_EQ(Ctl({"update", "0", "--yes", "--no-verify"}).status, 0);
    const ProgramRun clean = Ctl({"verify", "0", "--json"});
    ASSERT_EQ(clean.status, 0) << clean.err.constData();
    EXPECT_TRUE(clean.json().value("match").toBool());

    const struct
    {
        const char* tag;
        int partition;
        qsizetype at; // byte of the component to flip
    } cases[] = {{"LinuxKernel", 5, 0}, {"RootFS", 6, rootfs.size() - 1}, {"LogOn", 8, 4097}};
    const QByteArray written = ReadFile("a.kvxdisk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        QByteArray changed = written;
        const qsizetype at = qsizetype(PartitionOffset(c.partition)) + c.at;
        changed[at] = char(changed.at(at) ^ 0x01);
        WriteFile("a.kvxdisk", changed);

        const ProgramRun run = Ctl({"verify", "0", "--json"});
        EXPECT_EQ(run.status, 6);
        const QJsonObject result = run.json();
        EXPECT_FALSE(result.value("match").toBool());
        for (const QJsonValue& value : result.value("components").toArray()) {
            const QJsonObject component = value.toObject();
            const bool flipped = component.value("tag").toString() == QLatin1String(c.tag);
            EXPECT_EQ(component.value("match").toBool(), !flipped)
                << component.value("tag").toString().toStdString();
            EXPECT_EQ(component.value("sha256Read") == component.value("sha256Expected"), !flipped);
        }
        EXPECT_TRUE(run.err.contains(c.tag)) << run.err.constData();
    }
}

// Causes named instead of "No Kalvix detected.": a --simulate folder that
// does not exist, an emulated device with an invalid sidecar, a device
// unplugged while RootFS is written; and a package path that is not ASCII.
TEST_F(SafeWriteCommandsTest, ClearCauses)
{
    AddDevice("a.kvxdisk", 0x12);
    Pack("kalvixupdate.cab", "1.5", {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin"});

    const ProgramRun missing = RunKalvixctl({"--simulate", Path("nowhere"), "list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("no folder")) << missing.err.constData();

    WriteFile("a.kvxdisk.json", "{\"throttle\": {\"bandwidth\": 1}}");
    const ProgramRun invalid = Ctl({"list"});
    EXPECT_TRUE(invalid.err.contains("a.kvxdisk")) << invalid.err.constData();
    EXPECT_TRUE(invalid.err.contains("bandwidth")) << invalid.err.constData();
    EXPECT_FALSE(invalid.out.contains("No Kalvix detected"));
    const ProgramRun invalidUpdate = Ctl({"update", sim.ImagePath("a.kvxdisk").c_str(), "--yes"});
    EXPECT_EQ(invalidUpdate.status, 1);
    EXPECT_TRUE(invalidUpdate.err.contains("bandwidth")) << invalidUpdate.err.constData();

    // The device goes away once it has answered this many commands: opening
    // and LinuxKernel take about 32 of them, RootFS's 33 chunks one each.
    WriteFile("a.kvxdisk.json", "{\"faults\": {\"unplugAfterCommands\": 48}}");
    const ProgramRun unplugged = Ctl({"update", "0", "--yes"});
    EXPECT_EQ(unplugged.status, 4) << unplugged.err.constData();
    EXPECT_TRUE(unplugged.err.contains("disconnected while writing RootFS; the device still reports version "
                                       "1.2 and its firmware is now incomplete (LinuxKernel written, RootFS in "
                                       "part); reconnect it and run the update again"))
        << unplugged.err.constData();
    QFile::remove(Path("a.kvxdisk.json"));

    ASSERT_TRUE(QFile::rename(Path("kalvixupdate.cab"), Path(QStringLiteral("paket-\u00e4\u65e5.cab"))));
    const ProgramRun unicode =
        Ctl({"update", "0", "--yes", "--no-verify", "--package", QStringLiteral("paket-\u00e4\u65e5.cab")});
    EXPECT_EQ(unicode.status, 0) << unicode.err.constData();
    EXPECT_EQ(Ctl({"info", "0", "--json"}).json().value("version").toString(), "1.5");
}

// Every failed operation gives its cause and the next step: in the text, and
// in the JSON summary as "cause" and "hint" next to "code".
TEST_F(SafeWriteCommandsTest, FailuresCarryCauseAndHint)
{
    AddDevice("a.kvxdisk", 0x12);
    Pack("kalvixupdate.cab", "1.5",
         {"LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "LogOn=logon.bin", "ConfLog=conflog.bin"});
    const QByteArray healthy = ReadFile("a.kvxdisk");
    const uint64_t rootfs = PartitionOffset(6) / layout.blockSize;
    const uint64_t conflog = PartitionOffset(7) / layout.blockSize;
    // The second chunk of a component (chunks of 64 KiB).
    const uint64_t chunk = 65536 / layout.blockSize;
    const QString range = QStringLiteral("{\"first\": %1, \"last\": %2}");
    const QString again = QStringLiteral("; if the same error comes back, the device's disk is failing and the "
                                         "device needs service");
    const struct
    {
        const char* name;
        const char* command;
        QString faults; // the sidecar's "faults"
        int status;
        QString cause;
        QString hint;
    } cases[] = {
        // Opening and LinuxKernel take about 32 requests, RootFS's chunks two each.
        {"unplugged", "update", QStringLiteral("{\"unplugAfterCommands\": 48}"), 4,
         QStringLiteral("disconnected while writing RootFS"), QStringLiteral("reconnect it and run the update again")},
        {"command refused", "update", QStringLiteral("{\"refuseCommand\": 48}"), 4,
         QStringLiteral("the system refused or could not complete a command to the device while writing RootFS"),
         QStringLiteral("check the cable and the connection, then run the update again")},
        {"timed out", "update", QStringLiteral("{\"timeoutCommand\": 48}"), 4,
         QStringLiteral("the device did not answer in time while writing RootFS"),
         QStringLiteral("check the cable and the connection, then run the update again")},
        {"medium error", "update",
         QStringLiteral("{\"mediumError\": %1}").arg(range.arg(rootfs + chunk).arg(rootfs + 2 * chunk)), 4,
         QStringLiteral("medium error at block %1 while writing RootFS").arg(rootfs + chunk),
         QStringLiteral("run the update again") + again},
        {"read back differs", "update",
         QStringLiteral("{\"lostWrites\": %1}").arg(range.arg(rootfs + chunk).arg(rootfs + chunk)), 6,
         QStringLiteral("what was read back of RootFS differs from the package"),
         QStringLiteral("run the update again") + again},
        {"reset medium error", "reset",
         QStringLiteral("{\"mediumError\": %1}").arg(range.arg(conflog).arg(conflog + chunk)), 5,
         QStringLiteral("medium error at block %1 while writing ConfLog").arg(conflog),
         QStringLiteral("run the reset again") + again},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool json : {true, false}) {
            WriteFile("a.kvxdisk", healthy);
            WriteFile("a.kvxdisk.json", QStringLiteral("{\"faults\": %1}").arg(c.faults).toUtf8());
            QStringList args{c.command, "0", "--yes"};
            if (json)
                args << "--json";
            const ProgramRun run = Ctl(args);
            EXPECT_EQ(run.status, c.status) << run.err.constData();
            if (!json) {
                EXPECT_TRUE(run.err.contains(c.cause.toUtf8())) << run.err.constData();
                EXPECT_TRUE(run.err.contains(c.hint.toUtf8())) << run.err.constData();
                continue;
            }
            const QList<QJsonObject> lines = JsonLines(run.out);
            ASSERT_FALSE(lines.isEmpty());
            const QJsonObject device = lines.last().value("devices").toArray().at(0).toObject();
            EXPECT_EQ(device.value("result").toInt(), c.status);
            EXPECT_EQ(device.value("cause").toString(), c.cause);
            EXPECT_EQ(device.value("hint").toString(), c.hint);
            const QString message = device.value("message").toString();
            EXPECT_TRUE(message.contains(c.cause) && message.contains(c.hint)) << message.toStdString();
        }
    }
    // A device that succeeds has neither.
    QFile::remove(Path("a.kvxdisk.json"));
    WriteFile("a.kvxdisk", healthy);
    const ProgramRun done = Ctl({"update", "0", "--yes", "--json"});
    ASSERT_EQ(done.status, 0) << done.err.constData();
    const QJsonObject device = JsonLines(done.out).last().value("devices").toArray().at(0).toObject();
    EXPECT_FALSE(device.contains("cause"));
    EXPECT_FALSE(device.contains("hint"));
}

} // namespace
