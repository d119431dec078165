// kalvixctl run as root next to an unprivileged local user who prepares
// files in places both can reach: names that user plants never block a writer
// and never make root write, or open, a file the user could not touch.
//
// The other user's side runs as nobody (setpriv); that needs root, so the
// tests skip elsewhere and fail under CI, where they must run.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "KalvixImage.h"
#include "Oracle.h"
#include "ProgramRun.h"
#include "SwapShim.h"

namespace {

class HostileUserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            KALVIX_ORACLE_MISSING("these tests play an unprivileged user against root: they need root and "
                                  "setpriv (Debian package util-linux)");
        ASSERT_TRUE(base.isValid());
        // The test's folder is reachable by everyone; "shared" is writable by
        // everyone (sticky, like /tmp); "private" is root's alone.
        ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        ASSERT_TRUE(QDir(base.path()).mkdir("shared"));
        ASSERT_TRUE(QDir(base.path()).mkdir("private"));
        ASSERT_EQ(::chmod(QFile::encodeName(Shared("")).constData(), 01777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(Private("")).constData(), 0700), 0);
        kernel = QByteArray(200 * 1024 + 3, 'k');
        for (int i = 0; i < kernel.size(); i += 7)
            kernel[i] = char(i / 7);
        WriteFile(Private("kernel.bin"), kernel);
        WriteFile(Private("secret.txt"), secret);
        ASSERT_EQ(::chmod(QFile::encodeName(Private("secret.txt")).constData(), 0600), 0);
    }

    void TearDown() override
    {
        for (const QString& path : planted)
            QFile::remove(path);
    }

    QString Shared(const QString& name) const { return base.path() + "/shared/" + name; }
    QString Private(const QString& name) const { return base.path() + "/private/" + name; }

    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Runs a command as nobody, the other user; it must succeed.
    void AsNobody(const QStringList& command)
    {
        const ProgramRun run = RunProgram(
            setpriv, QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command);
        ASSERT_EQ(run.status, 0) << command.join(' ').toStdString() << ": " << run.err.constData();
    }

    // kalvixctl as root in the private folder, with input on standard input.
    static ProgramRun Root(const QStringList& args, const QString& dir, const QByteArray& input = QByteArray())
    {
        return RunProgram(QStringLiteral(KALVIXCTL_PATH), args, dir, input);
    }

    void MakeImage(const QString& path)
    {
        KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
        options.version = 0x12;
        std::string error;
        ASSERT_TRUE(KalvixSim::CreateKalvixImage(QFile::encodeName(path).toStdString(), options, &error)) << error;
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    }

    void MakePackage(const QString& path)
    {
        const ProgramRun packed =
            Root({"pack", "-o", path, "--version", "1.5", "LinuxKernel=kernel.bin"}, Private(""));
        ASSERT_EQ(packed.status, 0) << packed.err.constData();
    }

    static QByteArray Hash(const QString& path)
    {
        return QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256);
    }

    QString setpriv;
    QTemporaryDir base;
    QByteArray kernel;
    const QByteArray secret = "root's own file\n";
    QStringList planted; // removed again at the end
};

// Lock files planted under every name a device lock file ever had, in the
// system's lock folder and in the temporary folder, do not keep root from
// updating the device: the lock is no file that another user can make.
TEST_F(HostileUserTest, PlantedLockFilesDoNotBlockAWriter)
{
    MakeImage(Private("a.kvxdisk"));
    MakePackage(Private("kalvixupdate.cab"));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(Private("a.kvxdisk")).constData(), &info), 0);
    const QString name = QStringLiteral("kalvix-img-%1-%2.lock")
                             .arg(quint64(info.st_dev), 0, 16)
                             .arg(quint64(info.st_ino), 0, 16);
    QStringList folders{QDir::tempPath()};
    if (QFileInfo(QStringLiteral("/run/lock")).isDir())
        folders << QStringLiteral("/run/lock");
    for (const QString& folder : folders) {
        const QString path = folder + '/' + name;
        planted << path;
        AsNobody({"touch", path});
        ASSERT_TRUE(QFileInfo::exists(path));
    }

    const ProgramRun update =
        Root({"--simulate", Private(""), "update", "0", "--yes", "--package", "kalvixupdate.cab"}, Private(""));
    EXPECT_EQ(update.status, 0) << update.err.constData();
    EXPECT_FALSE(update.err.contains("busy")) << update.err.constData();
}

// Outputs that root writes into a shared folder replace a link planted under
// their name instead of writing through it: extract -o, pack -o and the
// signature beside a signed package.
TEST_F(HostileUserTest, PlantedLinksAreReplacedNotWrittenThrough)
{
    MakePackage(Private("kalvixupdate.cab"));
    const ProgramRun keygen =
        Root({"keygen", "-s", "maker.key", "-p", "maker.pub"}, Private(""), "correct horse\n");
    ASSERT_EQ(keygen.status, 0) << keygen.err.constData();

    const QStringList outputs{"out.bin", "signed.cab", "signed.cab.minisig"};
    for (const QString& output : outputs)
        AsNobody({"ln", "-s", Private("secret.txt"), Shared(output)});

    const ProgramRun extract =
        Root({"extract", "kalvixupdate.cab", "LinuxKernel", "-o", Shared("out.bin")}, Private(""));
    EXPECT_EQ(extract.status, 0) << extract.err.constData();
    const ProgramRun pack = Root({"pack", "-o", Shared("signed.cab"), "--version", "1.5", "--sign", "maker.key",
                                  "LinuxKernel=kernel.bin"},
                                 Private(""), "correct horse\n");
    EXPECT_EQ(pack.status, 0) << pack.err.constData();

    EXPECT_EQ(ReadFile(Private("secret.txt")), secret);
    for (const QString& output : outputs) {
        const QFileInfo info(Shared(output));
        EXPECT_FALSE(info.isSymLink()) << output.toStdString();
        EXPECT_TRUE(info.isFile()) << output.toStdString();
        EXPECT_EQ(info.ownerId(), 0u) << output.toStdString();
    }
    EXPECT_EQ(ReadFile(Shared("out.bin")), kernel);
    EXPECT_TRUE(ReadFile(Shared("signed.cab.minisig")).startsWith("untrusted comment:"));
    const ProgramRun inspect = Root({"inspect", Shared("signed.cab")}, Private(""));
    EXPECT_EQ(inspect.status, 0) << inspect.err.constData();
}

// pack --sign into a folder of the other user, who renames the package away
// the moment pack has put it in place and a package of their own under its
// name. The signature is of the bytes that pack wrote: those verify against
// the maker's key, the other user's package does not.
TEST_F(HostileUserTest, PackSignsTheBytesItWroteNotWhatItsNameLeadsToAfterwards)
{
    const ProgramRun keygen =
        Root({"keygen", "-s", "maker.key", "-p", "maker.pub"}, Private(""), "correct horse\n");
    ASSERT_EQ(keygen.status, 0) << keygen.err.constData();
    WriteFile(Private("other.bin"), QByteArray(kernel.size(), 'x'));
    const ProgramRun other =
        Root({"pack", "-o", "forged.cab", "--version", "1.5", "LinuxKernel=other.bin"}, Private(""));
    ASSERT_EQ(other.status, 0) << other.err.constData();
    // The other user's folder, and their package in it.
    const QString users = base.path() + "/user";
    ASSERT_TRUE(QDir(base.path()).mkdir("user"));
    ASSERT_EQ(::chown(QFile::encodeName(users).constData(), 65534, 65534), 0);
    const QByteArray forged = ReadFile(Private("forged.cab"));
    WriteFile(users + "/forged.cab", forged);
    ASSERT_EQ(::chown(QFile::encodeName(users + "/forged.cab").constData(), 65534, 65534), 0);

    const QString out = users + "/signed.cab";
    const ProgramRun pack =
        RunWithSwap(QStringLiteral(KALVIXCTL_PATH),
                    {"pack", "-o", out, "--version", "1.5", "--sign", "maker.key", "LinuxKernel=kernel.bin"},
                    Private(""), "correct horse\n", SwapMoment{SwapMoment::AfterRenameTo, out},
                    {{out, users + "/written.cab"}, {users + "/forged.cab", out}});
    ASSERT_EQ(pack.status, 0) << pack.err.constData();
    ASSERT_FALSE(pack.err.contains("swap-shim")) << pack.err.constData();
    ASSERT_EQ(ReadFile(out), forged) << "the other user's package did not take the name";

    // Each package beside a copy of the signature, checked in root's folder.
    const QByteArray signature = ReadFile(out + ".minisig");
    ASSERT_TRUE(signature.startsWith("untrusted comment:")) << signature.constData();
    WriteFile(Private("written.cab"), ReadFile(users + "/written.cab"));
    WriteFile(Private("written.cab.minisig"), signature);
    WriteFile(Private("swapped.cab"), forged);
    WriteFile(Private("swapped.cab.minisig"), signature);
    const ProgramRun written = Root({"inspect", "written.cab", "--trusted-key", "maker.pub"}, Private(""));
    EXPECT_EQ(written.status, 0) << written.out.constData() << written.err.constData();
    EXPECT_TRUE(written.out.contains("verified by a trusted key")) << written.out.constData();
    const ProgramRun swapped = Root({"inspect", "swapped.cab", "--trusted-key", "maker.pub"}, Private(""));
    EXPECT_EQ(swapped.status, 1) << swapped.out.constData();
    EXPECT_TRUE(swapped.out.contains("refused:")) << swapped.out.constData();
    EXPECT_FALSE(swapped.out.contains("verified")) << swapped.out.constData();
}

// A link named like a disk image in the folder of emulated disks is no disk:
// root's emulator neither lists nor opens it, so the root-only image it points
// to is never written.
TEST_F(HostileUserTest, SimulatedDisksAreNeverReachedThroughLinks)
{
    MakeImage(Private("root.kvxdisk"));
    MakePackage(Private("kalvixupdate.cab"));
    const QByteArray before = Hash(Private("root.kvxdisk"));
    AsNobody({"ln", "-s", Private("root.kvxdisk"), Shared("a.kvxdisk")});

    const ProgramRun list = Root({"--simulate", Shared(""), "list", "--json"}, Private(""));
    EXPECT_EQ(list.status, 0) << list.err.constData();
    EXPECT_TRUE(list.json().value("devices").toArray().isEmpty()) << list.out.constData();
    const ProgramRun update =
        Root({"--simulate", Shared(""), "update", "0", "--yes", "--package", "kalvixupdate.cab"}, Private(""));
    EXPECT_NE(update.status, 0) << update.out.constData();
    const ProgramRun byPath = Root(
        {"--simulate", Shared(""), "update", Shared("a.kvxdisk"), "--yes", "--package", "kalvixupdate.cab"},
        Private(""));
    EXPECT_NE(byPath.status, 0) << byPath.out.constData();
    EXPECT_EQ(Hash(Private("root.kvxdisk")), before);
}

} // namespace
