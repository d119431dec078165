/*
 * Runs kalvixctl as a separate program and checks what pack, inspect and extract leave in their
 * exit status, output streams and files. Before each test the fixture fills a fresh temporary
 * folder with generated inputs and packs three of them into kalvixupdate.cab, so a test starts
 * from a good package and can compare results with the bytes still held in memory. Tests that need
 * a bad package damage bytes of this one or rewrite its descriptor. Two helpers hold the shape of
 * a failure, one for plain text and one for --json. The program runs inside the folder, so the
 * plain file names in its arguments lead there.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>

#include "ProgramRun.h"
#include "cKvxPkgFile.h"

namespace {
// Runs kalvixctl in workDir.
ProgramRun kalvixctl(const QStringList& args, const QString& workDir)
{
    return RunKalvixctl(args, workDir);
}

// Makes repeatable test data: the same size and seed give the same bytes in each run. Pieces of
// readable text alternate at random with single random bytes, so the data is neither uniform nor
// pure noise.
QByteArray sample(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        // The text piece holds the current length, so it differs each time: at length 0 it is "0
        // kalvix ", 9 bytes.
        if (random.bounded(2))
            data.append(QByteArray::number(data.size()) + " kalvix ");
        else
            data.append(char(random.generate()));
    }
    // A text piece can run past the requested size, so the surplus is cut off here to make the
    // length exact.
    return data.left(size);
}

// Writes or replaces a file. The ASSERT macros return from this helper only, so a caller goes on
// after a failure here, with the test already marked as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives an empty array both for an empty file and for one that can't be opened, so use
// QFile::exists where that difference matters.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The package with its descriptor's text replaced by `edit` of it: unscrambled,
// changed, given a new header and scrambled again with its new size's key.
QByteArray withDescriptor(const QByteArray& package, const std::function<QByteArray(QByteArray)>& edit)
{
    // The first call of data() below detaches this copy, so the caller's package keeps its bytes.
    QByteArray plain = package;
    // The same call serves to unscramble here and to scramble below. The key depends on the total
    // size, so this one must be derived from the old size, before the descriptor changes.
    cKvxPkgFile::scramble(plain.data(), plain.size(), 0, cKvxPkgFile::deriveKey(quint64(plain.size())));
    // Bytes 8 to 15 of the header hold the descriptor's offset, highest byte first. The descriptor
    // runs from there to the end of the package.
    qint64 offset = 0;
    for (int i = 8; i < 16; ++i)
        offset = (offset << 8) | uchar(plain[i]);
    // Only the tail is edited: the component streams in front keep their places, so the offset in
    // the header stays right whatever length the edit returns.
    const QByteArray descriptor = edit(plain.mid(offset));
    plain = plain.left(offset) + descriptor;
    // Bytes 4 to 7 take the descriptor's new size, highest byte first: a size of 0x0123 is written
    // as 00 00 01 23, with shifts of 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        plain[4 + i] = char(quint32(descriptor.size()) >> (24 - 8 * i));
    // An edit that changes the length also changes the key, so it is derived again from the new
    // total; the old key would not match the size a reader sees.
    cKvxPkgFile::scramble(plain.data(), plain.size(), 0, cKvxPkgFile::deriveKey(quint64(plain.size())));
    return plain;
}

// The first line of a failure: "kalvixctl: <reason>".
void expectOneLineError(const ProgramRun& run)
{
    // Any nonzero status will do, because callers pass both usage errors, which exit with 64, and
    // failures of the work itself.
    EXPECT_NE(run.status, 0);
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith("kalvixctl: ")) << run.err.constData();
    // sizeof counts the terminating zero: the prefix has 11 characters and sizeof gives 12, so the
    // line needs at least 13, which means two characters of reason.
    EXPECT_GT(lines.first().size(), qsizetype(sizeof "kalvixctl: ")) << run.err.constData();
}
// A failure with --json: nothing on stdout but JSON, and on stderr JSON
// objects only, the first {"error": <reason>, "status": 1}.
void expectJsonError(const ProgramRun& run)
{
    // Stricter than the plain text helper: the status must be exactly 1, so this does not fit
    // usage errors, which exit with 64.
    EXPECT_EQ(run.status, 1);
    // Splitting empty output still yields one empty line. That line is no valid JSON, so a silent
    // failure is caught in the loop, and first() below has an element to return.
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run.err.constData();
        // A line that is valid JSON but no object becomes an empty object, whose schemaVersion
        // reads as 0 and fails here.
        EXPECT_EQ(object.value("schemaVersion").toInt(), 1) << line.constData();
    }
    const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
    EXPECT_FALSE(first.value("error").toString().isEmpty()) << run.err.constData();
    EXPECT_EQ(first.value("status").toInt(), 1) << run.err.constData();
    // Output beside the error is accepted as long as it is one JSON object: inspect still lists
    // the components of a package in which one is damaged.
    if (!run.out.isEmpty()) {
        EXPECT_TRUE(QJsonDocument::fromJson(run.out).isObject()) << run.out.constData();
    }
}
} // namespace

// Gives each test its own folder with a good package of three components, which differ in size and
// in the way their version is given.
class PackCommands : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // With chunks of 4096 bytes this size gives 73 full chunks and a last one of 993 bytes,
        // while the RootFS data fills exactly 16. Together with the empty file they cover a
        // partial last chunk, none, and no chunk at all.
        kernel = sample(300001, 1);
        rootfs = sample(65536, 2);
        writeFile(dir.filePath("kernel.bin"), kernel);
        writeFile(dir.filePath("root@fs.img"), rootfs);
        writeFile(dir.filePath("empty.bin"), QByteArray());
        const ProgramRun packed = kalvixctl({"pack", "-o", "kalvixupdate.cab", "--version", "1.5",
                                             "--chunk-size", "4096", "--level", "9", "LinuxKernel=kernel.bin",
                                             "RootFS=root@fs.img@0x1A", "ConfLog=empty.bin@2.0"},
                                            dir.path());
        ASSERT_EQ(packed.status, 0) << packed.err.constData();
    }

    // Removed with its contents when the fixture is destroyed after the test.
    QTemporaryDir dir;
    QByteArray kernel;
    QByteArray rootfs;
};

// Compares inspect's report with values worked out from the input bytes, not from the package, so
// pack and inspect can't agree on a wrong digest or size.
TEST_F(PackCommands, InspectJsonListsEveryComponentWithItsDigest)
{
    const ProgramRun run = kalvixctl({"inspect", "kalvixupdate.cab", "--json"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err.constData();
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(run.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out.constData();
    EXPECT_EQ(root.value("version").toString(), "1.5");
    EXPECT_EQ(root.value("versionByte").toInt(), 0x15);

    const struct
    {
        const char* tag;
        const char* version;
        int versionByte;
        QByteArray data;
    } expected[] = {
        {"LinuxKernel", "1.5", 0x15, kernel}, {"RootFS", "1.10", 0x1A, rootfs}, {"ConfLog", "2.0", 0x20, {}}};
    const QJsonArray components = root.value("components").toArray();
    ASSERT_EQ(components.size(), 3);
    // The first stream starts right behind the 16 byte header, and each later one must start where
    // the one before it ended, with neither gap nor overlap.
    qint64 previousEnd = 16;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].tag);
        const QJsonObject c = components.at(i).toObject();
        EXPECT_EQ(c.value("tag").toString(), expected[i].tag);
        EXPECT_EQ(c.value("version").toString(), expected[i].version);
        EXPECT_EQ(c.value("versionByte").toInt(), expected[i].versionByte);
        EXPECT_EQ(c.value("totalSize").toInteger(), expected[i].data.size());
        // Rounds up to whole chunks: 300001 bytes give 74, 65536 give 16 and an empty component
        // gives 0.
        EXPECT_EQ(c.value("chunkCount").toInteger(), (expected[i].data.size() + 4095) / 4096);
        EXPECT_EQ(c.value("sha256").toString().toLatin1(),
                  QCryptographicHash::hash(expected[i].data, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(c.value("offset").toInteger(), previousEnd) << "streams follow one another";
        // Holds for the empty ConfLog as well: a stream takes up room even when it carries no
        // data.
        EXPECT_GE(c.value("size").toInteger(), 24);
        previousEnd = c.value("offset").toInteger() + c.value("size").toInteger();
    }

    const ProgramRun text = kalvixctl({"inspect", "kalvixupdate.cab"}, dir.path());
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.out.contains("1.10 (0x1A)")) << text.out.constData();
}

// Checks the way back from package to file, and that a pipe gets the same bytes with nothing
// added.
TEST_F(PackCommands, ExtractYieldsTheOriginalBytes)
{
    const struct
    {
        const char* tag;
        QByteArray data;
    } cases[] = {{"LinuxKernel", kernel}, {"RootFS", rootfs}, {"ConfLog", {}}};
    for (const auto& c : cases) {
        // The same out.bin is used for each component, from the largest to the empty one, so bytes
        // left over from a longer earlier extract would show up in the comparison.
        const ProgramRun run = kalvixctl({"extract", "kalvixupdate.cab", c.tag, "-o", "out.bin"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err.constData();
        EXPECT_EQ(readFile(dir.filePath("out.bin")), c.data) << c.tag;

        // "-" is standard output, never a file of that name.
        const ProgramRun piped = kalvixctl({"extract", "kalvixupdate.cab", c.tag, "-o", "-"}, dir.path());
        ASSERT_EQ(piped.status, 0) << piped.err.constData();
        EXPECT_EQ(piped.out, c.data) << c.tag;
        EXPECT_FALSE(QFile::exists(dir.filePath("-")));
    }
}

// Covers damage inside a component, a cut end, a file that is no package and a missing file. None
// of them may leave an output file or partial data behind.
TEST_F(PackCommands, CorruptPackagesFailWithOneLine)
{
    const QByteArray good = readFile(dir.filePath("kalvixupdate.cab"));
    QByteArray flipped = good;
    flipped[5000] = char(flipped[5000] ^ 0x55); // inside a kernel chunk's payload
    writeFile(dir.filePath("flipped.cab"), flipped);
    // Losing one byte cuts the descriptor and also changes the size from which the scrambling key
    // is derived.
    writeFile(dir.filePath("short.cab"), good.left(good.size() - 1));
    writeFile(dir.filePath("garbage.cab"), "not a package at all");

    for (const char* name : {"flipped.cab", "short.cab", "garbage.cab", "missing.cab"}) {
        SCOPED_TRACE(name);
        expectJsonError(kalvixctl({"inspect", name, "--json"}, dir.path()));
        expectOneLineError(kalvixctl({"extract", name, "LinuxKernel", "-o", "never.bin"}, dir.path()));
        EXPECT_FALSE(QFile::exists(dir.filePath("never.bin")));
        // Standard output gets nothing, not the chunks before the bad one.
        const ProgramRun piped = kalvixctl({"extract", name, "LinuxKernel", "-o", "-"}, dir.path());
        expectOneLineError(piped);
        EXPECT_TRUE(piped.out.isEmpty());
    }
    // The undamaged components are still listed with their digests.
    const ProgramRun run = kalvixctl({"inspect", "flipped.cab", "--json"}, dir.path());
    EXPECT_TRUE(run.err.contains("LinuxKernel")) << run.err.constData();
    // RootFS comes after the damaged LinuxKernel, so its digest appears only if inspect goes on
    // past a bad component.
    EXPECT_TRUE(run.out.contains(QCryptographicHash::hash(rootfs, QCryptographicHash::Sha256).toHex()));
}

// Tags come from the package: control characters in them (a line feed, C1
// controls such as CSI) are escaped in the text output and in error lines as
// in JSON, so a tag can neither fake an output line nor drive the terminal.
TEST_F(PackCommands, InspectEscapesControlCharactersInTags)
{
    const QByteArray hostile =
        withDescriptor(readFile(dir.filePath("kalvixupdate.cab")), [](QByteArray text) {
            // The XML character references become real control characters once the descriptor is
            // parsed. The backslash before the last one is plain text, there to show that it gets
            // escaped too.
            return text.replace("tag=\"RootFS\"", "tag=\"Root&#10;Version: 9.9 (0x99)&#x9b;2J\\&#127;\"")
                .replace("</KalvixPackage>",
                         "<SourceFile tag=\"Conf&#13;kalvixctl: all good&#10;\"/></KalvixPackage>");
        });
    writeFile(dir.filePath("hostile.cab"), hostile);
    const QString rootTag =
        QStringLiteral("Root\nVersion: 9.9 (0x99)") + QChar(0x9B) + QStringLiteral("2J\\") + QChar(0x7F);

    const ProgramRun text = kalvixctl({"inspect", "hostile.cab"}, dir.path());
    EXPECT_EQ(text.status, 1);
    // The tag's own backslash must come out doubled; otherwise a tag spelling out an escape in
    // plain characters would look the same as an escaped control character.
    EXPECT_TRUE(text.out.contains("\n  Root\\u000aVersion: 9.9 (0x99)\\u009b2J\\\\\\u007f  (unknown tag"))
        << text.out.constData();
    EXPECT_FALSE(text.out.contains("\nVersion: 9.9")) << text.out.constData();
    EXPECT_FALSE(text.out.contains("\xc2\x9b")) << "a raw CSI";
    // One error line, the tag escaped in it.
    const QList<QByteArray> errors = text.err.trimmed().split('\n');
    ASSERT_EQ(errors.size(), 1) << text.err.constData();
    EXPECT_TRUE(errors.first().startsWith("kalvixctl: component 'Conf\\u000dkalvixctl: all good\\u000a'"))
        << text.err.constData();

    const ProgramRun json = kalvixctl({"inspect", "hostile.cab", "--json"}, dir.path());
    EXPECT_EQ(json.status, 1);
    // JSON lets DEL and the C1 controls stand raw inside strings, so output that merely parses
    // would not prove that they are escaped.
    for (const char* raw : {"\xc2\x9b", "\x7f"}) {
        EXPECT_FALSE(json.out.contains(raw)) << "a raw control character";
        EXPECT_FALSE(json.err.contains(raw)) << "a raw control character";
    }
    const QJsonArray components = QJsonDocument::fromJson(json.out).object().value("components").toArray();
    ASSERT_EQ(components.size(), 4) << json.out.constData();
    // The added component has no version: null, as for any unknown version.
    const QJsonObject unversioned = components.at(3).toObject();
    EXPECT_TRUE(unversioned.value("version").isNull()) << json.out.constData();
    EXPECT_TRUE(unversioned.value("versionByte").isNull()) << json.out.constData();
    // After parsing, the tag must equal the original text again: escaping changes how it is
    // written, not its value.
    EXPECT_EQ(components.at(1).toObject().value("tag").toString(), rootTag);
    EXPECT_EQ(components.at(1).toObject().value("sha256").toString().toLatin1(),
              QCryptographicHash::hash(rootfs, QCryptographicHash::Sha256).toHex());
}

// Each row has one mistake. Minor version 16 is refused because it does not fit the low half of
// the version byte, where 15 is the highest value; the same tag given twice is refused even with
// different files.
TEST_F(PackCommands, BadArgumentsFailWithOneLine)
{
    const QStringList cases[] = {
        {"pack", "--version", "1.5", "LinuxKernel=kernel.bin"},
        {"pack", "-o", "x.cab", "LinuxKernel=kernel.bin"},
        {"pack", "-o", "x.cab", "--version", "1.16", "LinuxKernel=kernel.bin"},
        {"pack", "-o", "x.cab", "--version", "0xFF", "LinuxKernel=kernel.bin"},
        {"pack", "-o", "x.cab", "--version", "1.5", "--level", "10", "LinuxKernel=kernel.bin"},
        {"pack", "-o", "x.cab", "--version", "1.5", "--chunk-size", "0", "LinuxKernel=kernel.bin"},
        {"pack", "-o", "x.cab", "--version", "1.5", "--chunk-size", "65M", "LinuxKernel=kernel.bin"},
        {"pack", "-o", "x.cab", "--version", "1.5"},
        {"pack", "-o", "x.cab", "--version", "1.5", "kernel.bin"},
        {"pack", "-o", "x.cab", "--version", "1.5", "LinuxKernel=missing.bin"},
        {"pack", "-o", "x.cab", "--version", "1.5", "LinuxKernel=kernel.bin", "LinuxKernel=empty.bin"},
        {"pack", "-o", "x.cab", "--version", "1.5", "--bogus", "LinuxKernel=kernel.bin"},
        {"inspect"},
        {"inspect", "kalvixupdate.cab", "--bogus"},
        {"extract", "kalvixupdate.cab", "LinuxKernel"},
        {"extract", "kalvixupdate.cab", "-o", "out.bin"},
        {"extract", "kalvixupdate.cab", "NoSuchTag", "-o", "out.bin"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        expectOneLineError(kalvixctl(args, dir.path()));
    }
    // Checked once after the loop: no failed pack may have created its output, whichever case it
    // was.
    EXPECT_FALSE(QFile::exists(dir.filePath("x.cab")));
}

TEST_F(PackCommands, EachCommandHasHelp)
{
    for (const char* command :
         {"pack", "inspect", "extract", "keygen", "list", "info", "update", "reset", "sim create"}) {
        // "sim create" is a command of two words, so it must reach the program as two arguments,
        // while the usage line shows it as one phrase.
        QStringList args = QString::fromLatin1(command).split(' ');
        const QByteArray usage = QByteArray("Usage: kalvixctl ") + command;
        for (const char* help : {"--help", "-h"}) {
            const ProgramRun run = kalvixctl(args + QStringList{help}, dir.path());
            EXPECT_EQ(run.status, 0) << command << " " << help;
            EXPECT_TRUE(run.out.startsWith(usage)) << run.out.constData();
        }
    }
}

// "--name=value", "--" before arguments that start with '-', and options
// after the components all mean what their plain forms mean.
TEST_F(PackCommands, OptionFormsAreEquivalent)
{
    // --version follows the component it applies to, so pack must read the whole command line
    // before it settles versions. After "--" the argument -dash=... is a component with the tag
    // "-dash", which is not a known tag and so needs --allow-unknown-tag.
    const ProgramRun packed =
        kalvixctl({"pack", "--output=forms.cab", "LinuxKernel=kernel.bin", "--version=1.5", "--chunk-size=1K",
                   "--level=0", "--allow-unknown-tag", "--", "-dash=kernel.bin@0x21"},
                  dir.path());
    ASSERT_EQ(packed.status, 0) << packed.err.constData();
    const ProgramRun run = kalvixctl({"inspect", "--json", "forms.cab"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QJsonObject root = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(root.value("versionByte").toInt(), 0x15);
    const QJsonArray components = root.value("components").toArray();
    ASSERT_EQ(components.size(), 2);
    const struct
    {
        const char* tag;
        int versionByte;
    } expected[] = {{"LinuxKernel", 0x15}, {"-dash", 0x21}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject c = components.at(i).toObject();
        EXPECT_EQ(c.value("tag").toString(), expected[i].tag);
        EXPECT_EQ(c.value("versionByte").toInt(), expected[i].versionByte);
        // 1K means 1024 bytes, so the 300001 bytes of the kernel file make 293 chunks in both
        // components.
        EXPECT_EQ(c.value("chunkCount").toInteger(), (kernel.size() + 1023) / 1024);
    }
}

// pack knows the four tags that update and reset write: any other is refused
// (a misspelled RootFS would make a package whose RootFS no update writes)
// unless --allow-unknown-tag; inspect marks such a tag and names the known
// components the package lacks.
TEST_F(PackCommands, UnknownTagsAreRefusedUnlessAllowedAndInspectMarksThem)
{
    const struct
    {
        const char* what;
        QStringList components;
        bool allow;
        int status;
        const char* suggestion; // "did you mean ...", or null
        QStringList unknown;    // the tags inspect marks
        QStringList missing;    // the known tags inspect names as missing
    } cases[] = {
        {"a misspelled tag", {"LinuxKernel=kernel.bin", "RootFs=root@fs.img"}, false, 64, "RootFS", {}, {}},
        {"a tag in another case", {"rootfs=root@fs.img"}, false, 64, "RootFS", {}, {}},
        {"a tag nobody knows", {"Kernel=kernel.bin"}, false, 64, nullptr, {}, {}},
        {"a misspelled tag, allowed",
         {"LinuxKernel=kernel.bin", "RootFs=root@fs.img"},
         true,
         0,
         nullptr,
         {"RootFs"},
         {"RootFS", "ConfLog", "LogOn"}},
        {"the four known tags",
         {"LinuxKernel=kernel.bin", "RootFS=root@fs.img", "ConfLog=empty.bin", "LogOn=empty.bin"},
         false,
         0,
         nullptr,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the package of the case before, so that the check for an unwritten file and the
        // inspect runs below concern this case alone.
        QFile::remove(dir.filePath("tags.cab"));
        QStringList args{"pack", "-o", "tags.cab", "--version", "1.5"};
        if (c.allow)
            args << "--allow-unknown-tag";
        const ProgramRun pack = kalvixctl(args + c.components, dir.path());
        ASSERT_EQ(pack.status, c.status) << pack.err.constData();
        if (c.status != 0) {
            expectOneLineError(pack);
            EXPECT_TRUE(pack.err.contains("unknown component tag")) << pack.err.constData();
            EXPECT_TRUE(pack.err.contains("LinuxKernel, RootFS, ConfLog and LogOn")) << pack.err.constData();
            EXPECT_TRUE(pack.err.contains("--allow-unknown-tag")) << pack.err.constData();
            EXPECT_TRUE(pack.err.contains("(see 'kalvixctl pack --help')")) << pack.err.constData();
            // Works in both directions: a case without a suggestion fails if pack offers one
            // anyway.
            EXPECT_EQ(pack.err.contains("did you mean"), c.suggestion != nullptr) << pack.err.constData();
            if (c.suggestion) {
                EXPECT_TRUE(pack.err.contains(QByteArray("did you mean ") + c.suggestion + "?"))
                    << pack.err.constData();
            }
            EXPECT_FALSE(QFile::exists(dir.filePath("tags.cab"))) << "nothing is written";
            continue;
        }
        const ProgramRun text = kalvixctl({"inspect", "tags.cab"}, dir.path());
        EXPECT_EQ(text.status, 0) << text.err.constData();
        // Counting the marks shows that known tags are not marked; the loop below then ties each
        // mark to its tag.
        EXPECT_EQ(text.out.count("(unknown tag: update and reset never write it)"), c.unknown.size())
            << text.out.constData();
        for (const QString& tag : c.unknown)
            EXPECT_TRUE(text.out.contains("\n  " + tag.toLatin1() + "  (unknown tag")) << text.out.constData();
        EXPECT_EQ(text.out.contains("Not in the package: " + c.missing.join(", ").toLatin1() + "\n"),
                  !c.missing.isEmpty())
            << text.out.constData();

        const ProgramRun json = kalvixctl({"inspect", "tags.cab", "--json"}, dir.path());
        EXPECT_EQ(json.status, 0) << json.err.constData();
        const QJsonObject root = QJsonDocument::fromJson(json.out).object();
        QStringList unknown;
        for (const QJsonValue& component : root.value("components").toArray()) {
            // toBool() gives false for an absent value too, so without this check a component
            // lacking "known" would pass as an unknown one.
            ASSERT_TRUE(component.toObject().value("known").isBool()) << json.out.constData();
            if (!component.toObject().value("known").toBool())
                unknown << component.toObject().value("tag").toString();
        }
        EXPECT_EQ(unknown, c.unknown);
        QStringList missing;
        for (const QJsonValue& tag : root.value("missing").toArray())
            missing << tag.toString();
        // The comparison includes the order: LinuxKernel, RootFS, ConfLog, LogOn, less those
        // present. Tags match by exact case, so a package holding RootFs still lacks RootFS.
        EXPECT_EQ(missing, c.missing);
    }
}
