// kalvixctl's entries in the operation journal: one line per operation with
// its fields, for success, refusal, failure and mismatch; two kalvixctl at
// once on a journal at its bound; kalvixctl history.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>

#include "OperationFixture.h"
#include "cOperationJournal.h"

namespace {

// The sizes that are no multiple of 512 show that bytesWritten counts a component's own bytes, not
// whole blocks: 204803 for LinuxKernel and 1048587 for RootFS. With LogOn's 40960 a full update
// counts 1294350.
const qint64 kKernelBytes = 200 * 1024 + 3;
const qint64 kRootfsBytes = 1024 * 1024 + 11;
const qint64 kLogonBytes = 40 * 1024;
const qint64 kFirmwareBytes = kKernelBytes + kRootfsBytes + kLogonBytes;
const qint64 kConflogBytes = 30 * 1024;

// The helpers turn a row of expectations into the JSON values the journal holds. The checks in
// ExpectCommonFields are all non-fatal, so one wrong field does not hide the others or the
// caller's own checks.
class JournalCommandsTest : public OperationFixture
{
protected:
    // The fields every entry has, whatever its operation.
    void ExpectCommonFields(const QJsonObject& entry, const char* file, const char* name, int macLast)
    {
        // The entry is read back after the operation has ended, so its time can only be compared
        // within a margin: ten minutes either way. It must also be written in UTC, whatever the
        // zone of the machine.
        const QDateTime time = QDateTime::fromString(entry.value("time").toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(time.isValid()) << entry.value("time").toString().toStdString();
        EXPECT_EQ(time.timeSpec(), Qt::UTC);
        EXPECT_LE(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())), 600);
        EXPECT_EQ(entry.value("host").toString(), QSysInfo::machineHostName());
        EXPECT_EQ(entry.value("program").toString(), "kalvixctl");
        EXPECT_FALSE(entry.value("programVersion").toString().isEmpty());
        const QJsonObject device = entry.value("device").toObject();
        EXPECT_EQ(device.value("name").toString(), name);
        // The last byte is printed as two decimal digits, so 1 becomes "01". That equals the
        // hexadecimal form only up to 9; the devices here use 1 to 4.
        EXPECT_EQ(device.value("mac").toString(), QStringLiteral("02:4b:56:58:00:%1").arg(macLast, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(QFileInfo(device.value("path").toString()).canonicalFilePath(),
                  QFileInfo(Path(file)).canonicalFilePath());
        // An unknown serial is recorded as an explicit null. A missing key would read as
        // undefined, which is not null.
        EXPECT_TRUE(device.contains("serial") && device.value("serial").isNull());
        const QJsonObject package = entry.value("package").toObject();
        EXPECT_EQ(QFileInfo(package.value("path").toString()).fileName(), "kalvixupdate.cab");
        EXPECT_EQ(package.value("sha256").toString().toLatin1(), Digest("kalvixupdate.cab"));
        EXPECT_EQ(package.value("version").toString(), "1.5");
        // The byte holds one digit of the version in each half: 0x15 is "1.5", as 0x12 is "1.2"
        // and 0x20 is "2.0" for the devices.
        EXPECT_EQ(package.value("versionByte").toInt(), 0x15);
        EXPECT_EQ(package.value("signer").toString(), "unsigned");
        // The default of -1 makes a missing or non-numeric duration fail, while an operation of 0
        // ms still passes.
        EXPECT_GE(entry.value("durationMs").toInteger(-1), 0);
        // Only the presence of these keys is checked here, since some are null or empty for some
        // operations. The caller compares most of the values, and its reads that default to 0,
        // false or an empty array rely on this check.
        for (const char* key : {"versionBefore", "versionAfter", "planned", "components", "result", "exitStatus",
                                "refused", "readBack", "message", "bytesWritten", "bytesRead"})
            EXPECT_TRUE(entry.contains(QLatin1String(key))) << key;
    }

    // A null pointer becomes a JSON null, which differs from the undefined value of a missing key,
    // so a comparison with it also demands that the key exists. It serves the read-back outcome as
    // well as the versions.
    static QJsonValue Version(const char* text) { return text ? QJsonValue(QString::fromLatin1(text)) : QJsonValue(); }
    // Arrays compare element by element, so the order of the components counts too.
    static QJsonArray Tags(const QStringList& tags) { return QJsonArray::fromStringList(tags); }
};

// Each operation adds exactly one line holding what happened: success,
// restore, downgrade, reset and verify; a refusal by the version rules; a
// write failure; a read-back mismatch.
TEST_F(JournalCommandsTest, OneLinePerOperationWithItsFields)
{
    // The last argument is the version byte the device starts with. Against the package's 1.5, a,
    // c and d at 1.2 are older, and b at 2.0 is newer, which gives the refusal and the downgrade.
    AddDevice("a.kvxdisk", "Rack A", 1, 0x12);
    AddDevice("b.kvxdisk", "Rack B", 2, 0x20);
    AddDevice("c.kvxdisk", "Rack C", 3, 0x12);
    AddDevice("d.kvxdisk", "Rack D", 4, 0x12);
    CreatePackage();
    // c: RootFS's partition cannot be written; d: one of its blocks drops what is written.
    const uint64_t cBlock = PartitionBlock("c.kvxdisk", 6) + 10;
    // arg() replaces both places of %1 with the same number, so the fault covers exactly one
    // block. LinuxKernel is complete before RootFS reaches it, hence the row with one component
    // and kKernelBytes: the part of RootFS before the bad block is not counted.
    WriteFile("c.kvxdisk.json", QStringLiteral("{\"faults\": {\"mediumError\": {\"first\": %1, \"last\": %1}}}")
                                    .arg(cBlock)
                                    .toLatin1());
    // A lost write reports success, so the update goes through all three components and counts all
    // their bytes. Only the read-back finds the difference, and the row ends with status 6 instead
    // of 4.
    const uint64_t dBlock = PartitionBlock("d.kvxdisk", 6) + 10;
    WriteFile("d.kvxdisk.json", QStringLiteral("{\"faults\": {\"lostWrites\": {\"first\": %1, \"last\": %1}}}")
                                    .arg(dBlock)
                                    .toLatin1());
    const QStringList firmware{"LinuxKernel", "RootFS", "LogOn"};

    // The rows are filled in by position, so the order of the fields must stay as the rows have
    // it.
    const struct
    {
        const char* name;
        QStringList args;
        const char* file;
        // The name the entry records is the one the device had when the operation began: the reset
        // of a still says "Rack A", and the verify after it says "Kalvix", because the reset has
        // changed the name.
        const char* device;
        int macLast;
        // In each row result is the exit status negated, such as 4 and -4. A refusal is told from
        // a failure by the refused field.
        int status;
        const char* operation;
        int result;
        bool refused;
        const char* before;
        // Null only for the refused update, which never got as far as a version afterwards; a
        // failed one repeats the version from before.
        const char* after;
        QStringList written;
        qint64 bytesWritten;
        // Null where no read-back was reached or asked for: the refusal, the write failure and the
        // reset. "skipped" is kept for an update run with --no-verify.
        const char* readBack;
    } cases[] = {
        {"update", {"update", "a.kvxdisk", "--yes"}, "a.kvxdisk", "Rack A", 1, 0, "update", 0, false, "1.2", "1.5",
         firmware, kFirmwareBytes, "match"},
        {"restore", {"update", "a.kvxdisk", "--yes"}, "a.kvxdisk", "Rack A", 1, 0, "restore", 0, false, "1.5", "1.5",
         firmware, kFirmwareBytes, "match"},
        {"refused: older package", {"update", "b.kvxdisk", "--yes"}, "b.kvxdisk", "Rack B", 2, 1, "update", -1, true,
         "2.0", nullptr, {}, 0, nullptr},
        {"downgrade", {"update", "b.kvxdisk", "--yes", "--allow-older", "--no-verify"}, "b.kvxdisk", "Rack B", 2, 0,
         "downgrade", 0, false, "2.0", "1.5", firmware, kFirmwareBytes, "skipped"},
        // A failed update leaves the version the device had; a read-back that
        // does not match is such a failure: the version is not recorded.
        {"failure writing RootFS", {"update", "c.kvxdisk", "--yes"}, "c.kvxdisk", "Rack C", 3, 4, "update", -4, false,
         "1.2", "1.2", {"LinuxKernel"}, kKernelBytes, nullptr},
        {"read-back mismatch", {"update", "d.kvxdisk", "--yes"}, "d.kvxdisk", "Rack D", 4, 6, "update", -6, false,
         "1.2", "1.2", firmware, kFirmwareBytes, "mismatch"},
        {"reset", {"reset", "a.kvxdisk", "--yes"}, "a.kvxdisk", "Rack A", 1, 0, "reset", 0, false, "1.5", "1.5",
         {"ConfLog"}, kConflogBytes, nullptr},
        {"verify", {"verify", "a.kvxdisk"}, "a.kvxdisk", "Kalvix", 1, 0, "verify", 0, false, "1.5", "1.5", {}, 0,
         "match"},
        {"verify mismatch", {"verify", "d.kvxdisk"}, "d.kvxdisk", "Rack D", 4, 6, "verify", -6, false, "1.2", "1.2", {},
         0, "mismatch"},
    };
    int lines = 0;
    // The rows build on each other and must run in this order. The first update brings a to 1.5,
    // which makes the same command a restore in the second row; the refusal leaves b at 2.0 for
    // the downgrade; verify finds d as its failed update left it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Ctl(c.args);
        // Fatal, because a row that ends otherwise leaves its device in a state the later rows do
        // not expect.
        ASSERT_EQ(run.status, c.status) << run.err.constData();
        const QList<QJsonObject> journal = Journal();
        // The counter goes up once per row, refusals and failures included, so a missing line and
        // a doubled one both stop the test here.
        ASSERT_EQ(journal.size(), ++lines) << "one line per operation";
        const QJsonObject& entry = journal.last();
        ExpectCommonFields(entry, c.file, c.device, c.macLast);
        EXPECT_EQ(entry.value("operation").toString(), c.operation);
        // The default 99 is no result of the table, so a missing number cannot pass for the 0 of
        // success.
        EXPECT_EQ(entry.value("result").toInt(99), c.result);
        EXPECT_EQ(entry.value("exitStatus").toInt(-1), c.status);
        EXPECT_EQ(entry.value("refused").toBool(), c.refused);
        EXPECT_EQ(entry.value("versionBefore"), Version(c.before));
        EXPECT_EQ(entry.value("versionAfter"), Version(c.after));
        EXPECT_EQ(entry.value("components").toArray(), Tags(c.written));
        EXPECT_EQ(entry.value("bytesWritten").toInteger(), c.bytesWritten);
        EXPECT_EQ(entry.value("readBack"), Version(c.readBack));
        // An update asked not to read back says so, and read nothing.
        if (c.readBack && QLatin1String(c.readBack) != QLatin1String("skipped")) {
            EXPECT_GT(entry.value("bytesRead").toInteger(), 0);
        } else {
            EXPECT_EQ(entry.value("bytesRead").toInteger(-1), 0);
        }
        if (c.status != 0) {
            EXPECT_FALSE(entry.value("message").toString().isEmpty());
        }
        // The plan follows from the operation and needs no column of its own. It is what was
        // intended, not what was done: the failed update of c plans three components and has
        // written one.
        const QString operation = QString::fromLatin1(c.operation);
        // A refused update plans nothing; verify plans the firmware it compares.
        EXPECT_EQ(entry.value("planned").toArray(),
                  Tags(c.refused ? QStringList() : operation == QLatin1String("reset") ? QStringList{"ConfLog"} : firmware));
    }

    // A dry run writes nothing, and records nothing.
    ASSERT_EQ(Ctl({"update", "a.kvxdisk", "--yes", "--dry-run"}).status, 0);
    // Still the nine lines of the table.
    EXPECT_EQ(Journal().size(), lines);
}

// Text from the device is escaped in the journal and in history's lines.
TEST_F(JournalCommandsTest, DeviceTextIsEscaped)
{
    // ESC is below 0x20, where JSON itself demands an escape; DEL is not, so it shows that the
    // journal escapes more than JSON requires.
    AddDevice("a.kvxdisk", "Evil\x1b[2J\x7f", 1, 0x12);
    CreatePackage();
    ASSERT_EQ(Ctl({"update", "0", "--yes"}).status, 0);
    QFile file(JournalFolder() + QStringLiteral("/journal.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are examined because parsing, as Journal() does, would turn the escapes back
    // into the characters and hide the difference.
    const QByteArray text = file.readAll();
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_FALSE(text.contains('\x1b')) << text.constData();
    EXPECT_FALSE(text.contains('\x7f')) << text.constData();
    // Escaping loses nothing: the parsed name is the device's own, control characters included.
    EXPECT_EQ(Journal().last().value("device").toObject().value("name").toString(), "Evil\x1b[2J\x7f");
    const ProgramRun history = Ctl({"history"});
    ASSERT_EQ(history.status, 0) << history.err.constData();
    EXPECT_FALSE(history.out.contains('\x1b')) << history.out.constData();
    EXPECT_TRUE(history.out.contains("'Evil\\u001b[2J\\u007f'")) << history.out.constData();
}

// Two kalvixctl update two devices at the same time while the journal is at
// its bound: the full file becomes journal.jsonl.1 once, and each writes its
// one whole line.
TEST_F(JournalCommandsTest, TwoWritersOnAJournalAtItsBound)
{
    AddDevice("a.kvxdisk", "Rack A", 1, 0x12);
    AddDevice("b.kvxdisk", "Rack B", 2, 0x12);
    CreatePackage();
    // A journal a few bytes short of 1 MiB: older entries.
    const QByteArray old = QByteArray("{\"operation\":\"update\",\"old\":true,\"padding\":\"") + QByteArray(900, 'p') +
                           "\"}\n";
    QByteArray filler;
    // Stops with 100 to 1046 bytes free, as a line is 947 bytes long. With a bound of 1048576
    // bytes that is 1107 lines or 1048329 bytes, leaving 247, less than a new entry needs.
    // Changing the padding changes this remainder, and with it whether the first new entry forces
    // the rotation.
    while (filler.size() + old.size() <= cOperationJournal::kMaxBytes - 100)
        filler += old;
    QFile journalFile(JournalFolder() + QStringLiteral("/journal.jsonl"));
    ASSERT_TRUE(journalFile.open(QIODevice::WriteOnly));
    ASSERT_EQ(journalFile.write(filler), filler.size());
    // Closing writes out what QFile still buffers; the two processes must find the file at its
    // full size.
    journalFile.close();

    QProcess first;
    QProcess second;
    for (const auto& run : {std::make_pair(&first, "a.kvxdisk"), std::make_pair(&second, "b.kvxdisk")}) {
        run.first->setWorkingDirectory(QString::fromStdString(sim.Directory()));
        // start() does not wait for the program to end, so both updates are under way before the
        // loop below waits for the first.
        run.first->start(QStringLiteral(KALVIXCTL_PATH),
                         {"--simulate", QString::fromStdString(sim.Directory()), "update", run.second, "--yes"});
    }
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    }

    QFile rotated(JournalFolder() + QStringLiteral("/journal.jsonl.1"));
    ASSERT_TRUE(rotated.open(QIODevice::ReadOnly)) << "the full journal was moved aside";
    // Byte for byte the old content: no new entry was added to it before the move, and no second
    // rotation put another file in its place.
    EXPECT_EQ(rotated.readAll(), filler);
    EXPECT_FALSE(QFile::exists(JournalFolder() + QStringLiteral("/journal.jsonl.2"))) << "rotated once";
    QFile current(JournalFolder() + QStringLiteral("/journal.jsonl"));
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    // Each line has to parse as an object of its own, which two entries written into each other
    // would not.
    const QList<QJsonObject> fresh = JsonLines(current.readAll(), "journal");
    ASSERT_EQ(fresh.size(), 2);
    QStringList names;
    for (const QJsonObject& entry : fresh) {
        names << entry.value("device").toObject().value("name").toString();
        EXPECT_EQ(entry.value("result").toInt(-1), 0);
    }
    // Either process may write first, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Rack A", "Rack B"}));
    EXPECT_EQ(Journal().size(), filler.count('\n') + 2) << "history reads the older part too";
}

// history shows every entry, or one device's by name, MAC, path or list
// index, the last N of them; as JSON the entries as recorded.
TEST_F(JournalCommandsTest, HistorySelectsEntriesAndTheLastOnes)
{
    AddDevice("a.kvxdisk", "Rack A", 1, 0x12);
    AddDevice("b.kvxdisk", "Rack B", 2, 0x12);
    CreatePackage();
    // Device a gets update, verify and restore, the last because it already has 1.5 by then; b
    // gets update and reset. The mix lets each selection below be told from the others by its
    // operations alone.
    for (const QStringList& args : {QStringList{"update", "a.kvxdisk", "--yes"}, QStringList{"update", "b.kvxdisk", "--yes"},
                                    QStringList{"verify", "a.kvxdisk"}, QStringList{"reset", "b.kvxdisk", "--yes"},
                                    QStringList{"update", "a.kvxdisk", "--yes", "--no-verify"}})
        ASSERT_EQ(Ctl(args).status, 0) << args.join(' ').toStdString();

    // Reduces each entry to its operation and the last two digits of the MAC, such as "update 01",
    // so a row can state which entries come back and in which order.
    const auto operations = [this](const QStringList& args) {
        const ProgramRun run = Ctl(QStringList{"history", "--json"} + args);
        EXPECT_EQ(run.status, 0) << run.err.constData();
        EXPECT_EQ(run.json().value("journal").toString(), cOperationJournal(JournalFolder()).path());
        QStringList seen;
        for (const QJsonValue& entry : run.json().value("entries").toArray())
            seen << entry.toObject().value("operation").toString() + QLatin1Char(' ') +
                        entry.toObject().value("device").toObject().value("mac").toString().right(2);
        return seen;
    };
    // A MAC is matched whatever its case and with colons or dashes. --last counts after the device
    // is selected: for a with 2 it gives verify and restore, whereas the last two entries of the
    // whole journal would leave only the restore. A name nobody has gives an empty list and still
    // status 0.
    const struct
    {
        QStringList args;
        QStringList expected;
    } cases[] = {
        {{}, {"update 01", "update 02", "verify 01", "reset 02", "restore 01"}},
        {{"Rack A"}, {"update 01", "verify 01", "restore 01"}},
        {{"name:Rack B"}, {"update 02", "reset 02"}},
        {{"02:4B:56:58:00:02"}, {"update 02", "reset 02"}},
        {{"mac:02-4b-56-58-00-01", "--last", "2"}, {"verify 01", "restore 01"}},
        {{"path:" + Path("b.kvxdisk")}, {"update 02", "reset 02"}},
        {{"0"}, {"update 01", "verify 01", "restore 01"}},
        {{"--last", "1"}, {"restore 01"}},
        {{"--last", "0"}, {}},
        {{"Nobody"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(operations(c.args), c.expected);
    }

    // Text: one line per entry, the oldest first.
    const ProgramRun text = Ctl({"history", "Rack B"});
    ASSERT_EQ(text.status, 0) << text.err.constData();
    // Without trimmed() the final line break would add an empty third element.
    const QList<QByteArray> lines = text.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << text.out.constData();
    EXPECT_TRUE(lines[0].contains("update") && lines[0].contains("'Rack B' 02:4b:56:58:00:02") &&
                lines[0].contains("1.2 -> 1.5  ok, read back: match") &&
                lines[0].contains("LinuxKernel, RootFS, LogOn"))
        << lines[0].constData();
    // The reset is found under "Rack B" although it changed the device's name, since its entry
    // keeps the name from before.
    EXPECT_TRUE(lines[1].contains("reset") && lines[1].contains("(ConfLog;")) << lines[1].constData();
    EXPECT_TRUE(Ctl({"history", "Nobody"}).out.contains("No operation recorded")) << "an empty selection says so";

    // Not a number, a negative count and two devices at once are errors of the command line, with
    // a status apart from the 1, 4 and 6 of operations. A count of 0 is valid, as the table above
    // shows.
    for (const QStringList& bad : {QStringList{"--last", "x"}, QStringList{"--last", "-1"}, QStringList{"a", "b"}})
        EXPECT_EQ(Ctl(QStringList{"history"} + bad).status, 64) << bad.join(' ').toStdString();
}

} // namespace
