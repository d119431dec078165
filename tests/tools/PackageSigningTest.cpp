// kalvixctl and package signatures: with trusted keys only a package signed
// by one of them reaches a device, every refusal leaves the whole device
// image untouched, and pack --sign, keygen and inspect work with the
// minisign tool.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "ProgramRun.h"
#include "SimFixture.h"

namespace {

// SetUp points this variable at a folder of the test's own and TearDown puts the earlier value
// back, because the environment belongs to the whole test process and outlives a single test.
const char kKeysVariable[] = "KALVIX_TRUSTED_KEYS_DIR";

// A missing tool is reported with ADD_FAILURE because the ASSERT macros return without a value and
// so fit only void functions. The empty path still goes back to the caller, but the test has
// failed by then.
QString MinisignProgram()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (program.isEmpty())
        ADD_FAILURE() << "the minisign tool is not installed (scripts/install-deps installs it)";
    return program;
}

// One Kalvix at version 1.2 and a package of version 1.5 signed by the
// "maker" key with the minisign tool, in one directory; the trusted-keys
// folder is the directory's "trusted" folder (empty at first).
class PackageSigningTest : public KalvixSim::SimTest
{
public:
    void SetUp() override
    {
        previousKeysFolder = qgetenv(kKeysVariable);
        // qgetenv gives an empty value both for an unset variable and for one set to nothing, so
        // this flag keeps the two apart for TearDown. Both are saved before the first ASSERT,
        // since TearDown also runs when SetUp stops early.
        hadKeysFolder = qEnvironmentVariableIsSet(kKeysVariable);
        trusted = Path("trusted");
        // QFile::copy creates no folders, so this one has to exist before Trust copies a key into
        // it.
        ASSERT_TRUE(QDir().mkpath(trusted));
        qputenv(kKeysVariable, QFile::encodeName(trusted));

        KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
        // The version is held with one digit in each hex place, so 0x12 is 1.2.
        options.version = 0x12;
        sim.AddKalvix("a.kvxdisk", options);
        // The sizes decide where the middle of the package lies: of about 470 KiB stored, half is
        // 235 KiB, which is past the kernel's 150 KiB and short of 450 KiB, where RootFS ends. The
        // flipped-byte case relies on this, so keep it in mind when changing a size, the order of
        // the parts or the level.
        Write("kernel.bin", QByteArray(150 * 1024, 'k'));
        Write("rootfs.bin", QByteArray(300 * 1024, 'r'));
        Write("conflog.bin", QByteArray(20 * 1024, 'c'));
        const ProgramRun pack = Ctl({"pack", "-o", "kalvixupdate.cab", "--version", "1.5", "--level", "0",
                                     "LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "ConfLog=conflog.bin"});
        ASSERT_EQ(pack.status, 0) << pack.err.constData();
        // Two unrelated key pairs let a case sign with one and trust the other. With -W the secret
        // keys carry no password, so later signing runs need no typed input.
        for (const char* name : {"maker", "other"}) {
            const ProgramRun made =
                Minisign({"-G", "-W", "-p", Path(name) + ".pub", "-s", Path(name) + ".key"});
            ASSERT_EQ(made.status, 0) << made.err.constData();
        }
        // Signing comes last because the signature covers the finished package. The tool puts it
        // beside the package as kalvixupdate.cab.minisig, the name that the cases read, replace or
        // remove.
        ASSERT_EQ(Minisign({"-S", "-s", Path("maker.key"), "-m", Path("kalvixupdate.cab")}).status, 0);
    }

    void TearDown() override
    {
        if (hadKeysFolder)
            qputenv(kKeysVariable, previousKeysFolder);
        else
            qunsetenv(kKeysVariable);
    }

    // Qt's file calls resolve a bare name against the test process's own working directory, so
    // they need the directory in front. Commands run through Ctl work in that directory and take
    // bare names.
    QString Path(const QString& name) const { return QString::fromStdString(sim.Directory()) + '/' + name; }
    void Write(const QString& name, const QByteArray& bytes)
    {
        // Opening with WriteOnly empties an existing file first, and the file is closed when this
        // object goes out of scope, so a program started afterwards sees the new content. A failed
        // ASSERT leaves only this method; the calling test carries on, marked as failed.
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray Read(const QString& name) const
    {
        // A file that cannot be opened reads as empty. Callers that take the second line need a
        // file with at least one line break in it.
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void Trust(const char* keyName)
    {
        // The copy is named maker.pub whichever key is given, so Trust("other") shows that the
        // key's content counts and not its file name. QFile::copy does not overwrite, so a second
        // call in one test fails unless the first copy is removed.
        ASSERT_TRUE(QFile::copy(Path(keyName) + ".pub", trusted + "/maker.pub"));
    }

    // The update and reset runs, which work on a device, pass true for simulate; pack and inspect
    // leave it false.
    ProgramRun Ctl(const QStringList& args, bool simulate = false)
    {
        return RunKalvixctlIn(QString::fromStdString(sim.Directory()), args, simulate);
    }
    ProgramRun Minisign(const QStringList& args, const QByteArray& input = QByteArray())
    {
        return RunProgram(MinisignProgram(), args, QString::fromStdString(sim.Directory()), input);
    }
    // The hash covers the whole image file, so a change to any byte shows. It is empty when the
    // image cannot be opened or read, and two such results would compare equal; the refusal test
    // therefore checks first that its hash is not empty.
    QByteArray ImageHash() const
    {
        QFile image(QString::fromStdString(sim.ImagePath("a.kvxdisk")));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return image.open(QIODevice::ReadOnly) && hash.addData(&image) ? hash.result() : QByteArray();
    }

    QString trusted;
    QByteArray previousKeysFolder;
    bool hadKeysFolder = false;
};

// One way to spoil the good state that SetUp leaves, with the command to try and the refusal
// expected from it.
struct RefusalCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* command; // update or reset
    // Runs after SetUp, so it starts from a package signed by "maker" and an empty trusted folder.
    std::function<void(PackageSigningTest&)> prepare;
    // A fragment of the message, looked for in the first line of the error output.
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's own
// namespace; without it a failing case would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackageRefusalTest : public PackageSigningTest, public ::testing::WithParamInterface<RefusalCase>
{
public:
    // Access for the cases' set-up.
    using PackageSigningTest::Ctl;
    using PackageSigningTest::Minisign;
    using PackageSigningTest::Path;
    using PackageSigningTest::Read;
    using PackageSigningTest::Trust;
    using PackageSigningTest::trusted;
    using PackageSigningTest::Write;
};

TEST_P(PackageRefusalTest, RefusedWithItsReasonAndNothingWritten)
{
    const RefusalCase& c = GetParam();
    // An ASSERT that fails in prepare returns from the lambda only, so the steps below still run,
    // in a test already marked as failed.
    c.prepare(*this);
    const QByteArray before = ImageHash();
    ASSERT_FALSE(before.isEmpty());

    const ProgramRun run = Ctl({c.command, "0", "--yes"}, true);
    EXPECT_EQ(run.status, 1) << run.err.constData();
    // Only the first line counts, so the refusal has to come before any other message. For an
    // update it begins "kalvixctl: update: package refused: ".
    const QByteArray firstLine = run.err.split('\n').first();
    EXPECT_TRUE(firstLine.startsWith(QByteArray("kalvixctl: ") + c.command + ": package refused: "))
        << run.err.constData();
    EXPECT_TRUE(firstLine.contains(c.reason)) << run.err.constData();
    EXPECT_EQ(ImageHash(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PackageRefusalTest,
    ::testing::Values(
        RefusalCase{"one_flipped_byte", "update",
                    [](PackageSigningTest& t) {
                        t.Trust("maker");
                        // Flipping the lowest bit turns an 'r' (0x72) into an 's' (0x73) and keeps
                        // the length, while the signature file stays as it was.
                        QByteArray bytes = t.Read("kalvixupdate.cab");
                        // Inside RootFS's stored data: the package still opens.
                        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
                        t.Write("kalvixupdate.cab", bytes);
                    },
                    "does not match the package's bytes"},
        RefusalCase{
            "signed_by_another_key", "reset",
            [](PackageSigningTest& t) {
                t.Trust("maker");
                // Signing again replaces the signature from SetUp. The package's bytes stay the
                // same, so the key is all that is wrong.
                ASSERT_EQ(
                    t.Minisign({"-S", "-s", t.Path("other.key"), "-m", t.Path("kalvixupdate.cab")}).status,
                    0);
            },
            "which is not trusted"},
        RefusalCase{
            "another_key_under_the_trusted_key_id", "update",
            [](PackageSigningTest& t) {
                t.Trust("maker");
                // The second line is base64 for a two-byte algorithm mark, the eight-byte key ID
                // and the signature itself. The ID must be taken now, because the next step
                // overwrites the file.
                const QByteArray makerId =
                    QByteArray::fromBase64(t.Read("kalvixupdate.cab.minisig").split('\n')[1]).mid(2, 8);
                ASSERT_EQ(
                    t.Minisign({"-S", "-s", t.Path("other.key"), "-m", t.Path("kalvixupdate.cab")}).status,
                    0);
                QList<QByteArray> lines = t.Read("kalvixupdate.cab.minisig").split('\n');
                QByteArray signature = QByteArray::fromBase64(lines[1]);
                // Eight bytes replace eight, so the signature after them keeps its place. It now
                // names the maker's key but was made with the other one: looking up the ID
                // succeeds, and only the cryptographic check can refuse it. Hence the reason
                // differs from that of the case before.
                signature.replace(2, 8, makerId);
                lines[1] = signature.toBase64();
                t.Write("kalvixupdate.cab.minisig", lines.join('\n'));
            },
            "does not match the package's bytes"},
        RefusalCase{"untrusted_key", "update", [](PackageSigningTest& t) { t.Trust("other"); },
                    "which is not trusted"},
        RefusalCase{"truncated_signature", "update",
                    [](PackageSigningTest& t) {
                        t.Trust("maker");
                        const QByteArray text = t.Read("kalvixupdate.cab.minisig");
                        // Half of the text leaves a file that exists and can be read but lacks its
                        // end, which must be told apart from a missing signature.
                        t.Write("kalvixupdate.cab.minisig", text.left(text.size() / 2));
                    },
                    "kalvixupdate.cab.minisig' is malformed"},
        RefusalCase{"malformed_signature", "reset",
                    [](PackageSigningTest& t) {
                        t.Trust("maker");
                        t.Write("kalvixupdate.cab.minisig", "untrusted comment: x\nnot a signature\n");
                    },
                    "kalvixupdate.cab.minisig' is malformed"},
        RefusalCase{"missing_signature", "update",
                    [](PackageSigningTest& t) {
                        t.Trust("maker");
                        ASSERT_TRUE(QFile::remove(t.Path("kalvixupdate.cab.minisig")));
                    },
                    "the package is not signed"},
        RefusalCase{"repacked_without_signing", "update",
                    [](PackageSigningTest& t) {
                        t.Trust("maker");
                        // The old signature goes with the package it signed.
                        const ProgramRun pack = t.Ctl({"pack", "-o", "kalvixupdate.cab", "--version", "1.6",
                                                       "LinuxKernel=kernel.bin", "RootFS=rootfs.bin"});
                        ASSERT_EQ(pack.status, 0) << pack.err.constData();
                        EXPECT_TRUE(pack.err.contains("warning: removed '")) << pack.err.constData();
                        // With the old file gone, the refusal below must come from a missing
                        // signature and not from one that no longer matches.
                        EXPECT_FALSE(QFileInfo::exists(t.Path("kalvixupdate.cab.minisig")));
                    },
                    "the package is not signed"},
        RefusalCase{"malformed_trusted_key", "update",
                    [](PackageSigningTest& t) {
                        t.Trust("maker");
                        // The maker's good key is in the folder too, so this shows that one broken
                        // key file refuses the package instead of being skipped. Its key line
                        // holds two bytes, where a real one holds 42.
                        t.Write("trusted/broken.pub", "untrusted comment: x\nRWQ=\n");
                    },
                    "trusted keys are unusable: the key"},
        RefusalCase{"unreadable_trusted_key", "reset",
                    [](PackageSigningTest& t) {
                        t.Trust("maker");
                        // A link to a target that does not exist is listed in the folder but
                        // cannot be opened. Unlike a file without read permission, this also works
                        // when the tests run as root.
                        ASSERT_TRUE(QFile::link(t.trusted + "/gone", t.trusted + "/gone.pub"));
                    },
                    "trusted keys are unusable: cannot read the key"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(PackageSigningTest, ASignedPackageFromATrustedKeyIsWritten)
{
    Trust("maker");
    const ProgramRun update = Ctl({"update", "0", "--yes"}, true);
    EXPECT_EQ(update.status, 0) << update.err.constData();
    // No warning about the signature (where the machine has no logind, one
    // says that the computer may sleep meanwhile).
    EXPECT_FALSE(update.err.contains("not checked")) << update.err.constData();
    EXPECT_FALSE(update.err.contains("signature")) << update.err.constData();
    EXPECT_TRUE(update.out.contains("now at version 1.5")) << update.out.constData();

    // The same key given on the command line, the folder empty.
    ASSERT_TRUE(QFile::remove(trusted + "/maker.pub"));
    // Trust made a copy, so maker.pub itself is still in the test's directory. With the folder
    // empty, only the option can supply the trusted key.
    const ProgramRun reset = Ctl({"reset", "0", "--yes", "--trusted-key", Path("maker.pub")}, true);
    EXPECT_EQ(reset.status, 0) << reset.err.constData();
    // A key file on the command line that does not read refuses too.
    const QByteArray before = ImageHash();
    // The first key alone was enough for the reset above, so the refusal can only come from the
    // second. The hash is taken after that reset, which may itself have changed the image.
    const ProgramRun missingKey = Ctl(
        {"reset", "0", "--yes", "--trusted-key", Path("maker.pub"), "--trusted-key", Path("none.pub")}, true);
    EXPECT_EQ(missingKey.status, 1);
    EXPECT_TRUE(missingKey.err.contains("none.pub")) << missingKey.err.constData();
    EXPECT_EQ(ImageHash(), before);
}

TEST_F(PackageSigningTest, WithoutTrustedKeysThePackageIsUsedAndTheCheckIsSaidToBeSkippedOnce)
{
    // With neither a signature nor a trusted key, the run must still succeed.
    ASSERT_TRUE(QFile::remove(Path("kalvixupdate.cab.minisig")));
    const ProgramRun run = Ctl({"update", "0", "--yes"}, true);
    EXPECT_EQ(run.status, 0) << run.err.constData();
    EXPECT_EQ(run.err.count("signature is not checked"), 1) << run.err.constData();
}

TEST_F(PackageSigningTest, InspectShowsTheKeyAndTheVerdict)
{
    // The key ID from the key itself: bytes 2-9 of the key line, shown as a
    // little-endian 64-bit number in 16 hex digits. (The minisign tool's
    // comment line drops leading zeros, so it cannot serve here.)
    const QByteArray keyBytes = QByteArray::fromBase64(Read("maker.pub").split('\n')[1]);
    // Two bytes of algorithm mark, eight of key ID and 32 of public key make 42.
    ASSERT_EQ(keyBytes.size(), 42);
    QByteArray idBytes = keyBytes.mid(2, 8);
    // ID bytes 01 02 03 04 05 06 07 08 become 0807060504030201. toHex writes two digits for every
    // byte, so leading zeros stay.
    std::reverse(idBytes.begin(), idBytes.end());
    const QString keyId = QString::fromLatin1(idBytes.toHex().toUpper());

    // No key is trusted yet, so there is no verdict, but the key ID can still be read from the
    // signature.
    const ProgramRun unchecked = Ctl({"inspect", "kalvixupdate.cab", "--json"});
    EXPECT_EQ(unchecked.status, 0) << unchecked.err.constData();
    QJsonObject signature = unchecked.json().value("signature").toObject();
    EXPECT_EQ(signature.value("status").toString(), QStringLiteral("notChecked"));
    EXPECT_EQ(signature.value("keyId").toString(), keyId);

    const ProgramRun verified = Ctl({"inspect", "kalvixupdate.cab", "--trusted-key", Path("maker.pub")});
    EXPECT_EQ(verified.status, 0) << verified.err.constData();
    EXPECT_TRUE(
        verified.out.contains("Signature: key ID " + keyId.toLatin1() + ", verified by a trusted key"))
        << verified.out.constData();

    Trust("other");
    // A refused signature makes the exit status 1, yet the report is still printed in full enough
    // to give the version, as checked at the end.
    const ProgramRun refused = Ctl({"inspect", "kalvixupdate.cab", "--json"});
    EXPECT_EQ(refused.status, 1);
    signature = refused.json().value("signature").toObject();
    EXPECT_EQ(signature.value("status").toString(), QStringLiteral("refused"));
    EXPECT_TRUE(signature.value("reason").toString().contains(QStringLiteral("not trusted")))
        << refused.out.constData();
    EXPECT_EQ(refused.json().value("version").toString(), QStringLiteral("1.5"));
}

TEST_F(PackageSigningTest, KeygenAndPackSignMakeWhatTheMinisignToolVerifies)
{
    const QString kalvixctl = QStringLiteral(KALVIXCTL_PATH);
    const QString dir = QString::fromStdString(sim.Directory());
    const ProgramRun keygen =
        RunProgram(kalvixctl, {"keygen", "-s", "ours.key", "-p", "ours.pub"}, dir, "correct horse\n");
    ASSERT_EQ(keygen.status, 0) << keygen.err.constData();
    struct stat secretStat;
    ASSERT_EQ(::stat(QFile::encodeName(Path("ours.key")).constData(), &secretStat), 0);
    // The mask drops the file type bits from st_mode; what is left must allow reading and writing
    // to the owner alone.
    EXPECT_EQ(secretStat.st_mode & 0777, 0600u);
    const QByteArray secretLine = Read("ours.key").split('\n')[1];
    // Neither the password nor the start of the encoded secret key may show up in what was
    // printed.
    for (const QByteArray& printed : {keygen.out, keygen.err}) {
        EXPECT_FALSE(printed.contains("correct horse"));
        EXPECT_FALSE(printed.contains(secretLine.left(40)));
    }
    // Never over an existing key.
    const QByteArray secretBefore = Read("ours.key");
    // new.pub is a free name, so the existing secret key is the only obstacle, and the refusal
    // must not leave half of a new pair behind.
    const ProgramRun again =
        RunProgram(kalvixctl, {"keygen", "-s", "ours.key", "-p", "new.pub"}, dir, "x\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(Read("ours.key"), secretBefore);
    EXPECT_FALSE(QFileInfo::exists(Path("new.pub")));

    // Both attempts below use the same arguments, so the password is their only difference.
    const QStringList pack{"pack", "-o",     "signed.cab", "--version",
                           "1.5",  "--sign", "ours.key",   "RootFS=rootfs.bin"};
    const ProgramRun wrong = RunProgram(kalvixctl, pack, dir, "wrong horse\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.contains("wrong password")) << wrong.err.constData();
    // A failed signing must not leave an unsigned package behind.
    EXPECT_FALSE(QFileInfo::exists(Path("signed.cab")));

    const ProgramRun packed = RunProgram(kalvixctl, pack, dir, "correct horse\n");
    ASSERT_EQ(packed.status, 0) << packed.err.constData();
    EXPECT_FALSE(packed.err.contains("correct horse"));
    const ProgramRun verified = Minisign({"-V", "-p", Path("ours.pub"), "-m", Path("signed.cab")});
    EXPECT_EQ(verified.status, 0) << verified.err.constData() << verified.out.constData();

    // An unencrypted key made by minisign -W signs without a password.
    const ProgramRun plain =
        Ctl({"pack", "-o", "plain.cab", "--version", "1.5", "--sign", "maker.key", "RootFS=rootfs.bin"});
    ASSERT_EQ(plain.status, 0) << plain.err.constData();
    EXPECT_EQ(Minisign({"-V", "-p", Path("maker.pub"), "-m", Path("plain.cab")}).status, 0);
}

} // namespace
