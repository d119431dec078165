// kalvixctl run as root against a local user (nobody) who owns or can write
// the files it reads: the bytes written are the bytes whose signature was
// checked even when the package is rewritten in place at the prompt or in
// the middle of the write; files others can change are refused; device text
// never reaches the terminal raw.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "Oracle.h"
#include "ProgramRun.h"
#include "SimFixture.h"
#include "SwapShim.h"

namespace {

// Builds a signed package and a forged one of equal size beside a simulated device, runs kalvixctl
// on them, and judges each run by its exit status, its messages and the bytes of the device image.
// The fixture's tests call MakePackages first, because it makes the device, the keys and the files
// and records imageBefore; files are handed over and links prepared only after that. Runs that
// must succeed end with a verify against pristine.cab, and runs that must be refused compare the
// image hash with imageBefore. Settings reach kalvixctl through environment variables, which the
// child processes inherit from the test. The device text test stands apart: it needs no root and
// looks at the bytes printed.
const uid_t kNobody = 65534;
// SetUp clears these, so values from the calling shell cannot alter a result: tests started
// through sudo would otherwise pass their own SUDO_UID on to kalvixctl.
const char* const kVariables[] = {"KALVIX_TRUSTED_KEYS_DIR", "SUDO_UID", "PKEXEC_UID"};

// Ends the test when it cannot play the other user: it needs root (which CI is).
#define REQUIRE_ROOT_AND_SETPRIV()                                                                           \
    do {                                                                                                     \
        if (::geteuid() != 0)                                                                                \
            KALVIX_ORACLE_MISSING("needs root, to play an unprivileged user against kalvixctl run as root"); \
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())                            \
            KALVIX_ORACLE_MISSING("needs setpriv (util-linux)");                                             \
    } while (false)

// Fills with seed and gives each seventh byte a value that steps by 13, cut to eight bits. With
// seed 's' (115), bytes 0 to 6 are 115, byte 7 is 128 and byte 14 is 141. Two different seeds give
// data that differs at every index, so no stretch of one pattern can pass for the same stretch of
// the other.
QByteArray Pattern(int size, char seed)
{
    QByteArray data(size, seed);
    for (int i = 0; i < size; i += 7)
        data[i] = char((i / 7) * 13 + seed);
    return data;
}

// One Kalvix at 1.2; "signed.cab" (version 1.5, signed by the trusted
// "maker" key) and "forged.cab", the same size with other bytes in every
// component; "pristine.cab" a root-only copy of the signed one with its
// signature. The environment variables kalvixctl reads are restored after.
class TrustHolesTest : public KalvixSim::SimTest
{
public:
    void SetUp() override
    {
        for (const char* name : kVariables) {
            // qgetenv gives an empty array both for an unset variable and for one set to nothing;
            // the third value keeps the two apart for TearDown.
            saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        // The other user reaches the folder, as in a shared or home folder.
        ASSERT_EQ(::chmod(sim.Directory().c_str(), 0755), 0);
        // The folder starts empty, so no key in it is trusted until MakePackages copies maker.pub
        // there.
        trusted = Path("trusted");
        ASSERT_TRUE(QDir().mkpath(trusted));
        qputenv("KALVIX_TRUSTED_KEYS_DIR", QFile::encodeName(trusted));
    }

    // Also undoes what tests set on the way, such as SUDO_UID from HandThePackageToNobody or a
    // keys folder given as a link, so nothing leaks into the next test of the same process.
    void TearDown() override
    {
        for (const Saved& s : saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

    // A failed ASSERT only returns from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well. The order matters: signing needs the packed file, and the pristine
    // copies need the finished signature.
    void MakePackages(int rootfsSize = 600 * 1024)
    {
        KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
        // 0x12 is version 1.2, older than the 1.5 the packages carry.
        options.version = 0x12;
        sim.AddKalvix("a.kvxdisk", options);
        for (const char* kind : {"signed", "forged"}) {
            // The seeds are 's' (115) and 'f' (102), and each component adds 0, 1 or 2. The same
            // component therefore differs in every byte between the two packages, and a device
            // written from a mix of both would not verify.
            const char seed = kind[0];
            // 204803 bytes here and 65537 for LogOn, so both components end off a 512-byte
            // boundary.
            Write(QStringLiteral("%1-kernel.bin").arg(kind), Pattern(200 * 1024 + 3, seed));
            Write(QStringLiteral("%1-rootfs.bin").arg(kind), Pattern(rootfsSize, char(seed + 1)));
            Write(QStringLiteral("%1-logon.bin").arg(kind), Pattern(64 * 1024 + 1, char(seed + 2)));
            const QString name = QStringLiteral("%1.cab").arg(kind);
            const ProgramRun pack = Ctl({"pack", "-o", name, "--version", "1.5", "--level", "0",
                                         QStringLiteral("LinuxKernel=%1-kernel.bin").arg(kind),
                                         QStringLiteral("RootFS=%1-rootfs.bin").arg(kind),
                                         QStringLiteral("LogOn=%1-logon.bin").arg(kind)});
            ASSERT_EQ(pack.status, 0) << pack.err.constData();
        }
        // RewriteAsNobody overwrites without truncating, so only equal sizes make signed.cab
        // exactly the forged file, with no old tail left and no growth.
        ASSERT_EQ(QFileInfo(Path("signed.cab")).size(), QFileInfo(Path("forged.cab")).size());
        ASSERT_NE(Read("signed.cab"), Read("forged.cab"));
        const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
        if (minisign.isEmpty())
            KALVIX_ORACLE_MISSING("the minisign tool is not installed (scripts/install-deps installs it)");
        // -W makes a key pair without a password, so neither this call nor the signing below stops
        // to ask for one.
        ASSERT_EQ(Run(minisign, {"-G", "-W", "-p", Path("maker.pub"), "-s", Path("maker.key")}).status, 0);
        // minisign puts the signature beside the package as signed.cab.minisig, the name copied
        // below.
        ASSERT_EQ(Run(minisign, {"-S", "-s", Path("maker.key"), "-m", Path("signed.cab")}).status, 0);
        // This copy is what makes the key trusted. maker.pub also stays in the main folder, where
        // the tests that name a key file directly use it.
        ASSERT_TRUE(QFile::copy(Path("maker.pub"), trusted + "/maker.pub"));
        // A copy is a separate file, so rewriting signed.cab in place later leaves this one as it
        // was signed.
        ASSERT_TRUE(QFile::copy(Path("signed.cab"), Path("pristine.cab")));
        ASSERT_TRUE(QFile::copy(Path("signed.cab.minisig"), Path("pristine.cab.minisig")));
        // The baseline for the refusal tests, taken while no update has run yet.
        imageBefore = ImageHash();
    }

    QString Path(const QString& name) const { return QString::fromStdString(sim.Directory()) + '/' + name; }
    void Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Returns an empty array when the file cannot be opened. MakePackages would notice if both
    // packages were unreadable, since two empty arrays are equal and its ASSERT_NE fails.
    QByteArray Read(const QString& name) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Covers the whole image, so a single changed byte anywhere shows, not only one in a
    // component. The file is hashed as a stream; an image that cannot be read gives an empty
    // array.
    QByteArray ImageHash() const
    {
        QFile image(QString::fromStdString(sim.ImagePath("a.kvxdisk")));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return image.open(QIODevice::ReadOnly) && hash.addData(&image) ? hash.result() : QByteArray();
    }
    static ProgramRun Run(const QString& program, const QStringList& args)
    {
        return RunProgram(program, args);
    }
    // Runs in the simulator's folder, so relative names such as signed.cab resolve there. Packing
    // needs no device and leaves simulate false; update and verify pass true.
    ProgramRun Ctl(const QStringList& args, bool simulate = false)
    {
        return RunKalvixctlIn(QString::fromStdString(sim.Directory()), args, simulate);
    }

    // The other user rewrites signed.cab in place (same inode) with the
    // forged bytes; the file then holds them.
    void RewriteAsNobody()
    {
        // setpriv drops the user, the group and the extra groups, so the kernel applies nobody's
        // permissions to the write. It therefore works only after HandThePackageToNobody. Without
        // conv=notrunc, dd would first cut the file to zero length, and a reader could meet a
        // short file instead of changed bytes.
        const ProgramRun dd = Run(QStringLiteral("setpriv"),
                                  {"--reuid=65534", "--regid=65534", "--clear-groups", "dd",
                                   "if=" + Path("forged.cab"), "of=" + Path("signed.cab"), "conv=notrunc",
                                   "bs=65536", "status=none"});
        ASSERT_EQ(dd.status, 0) << dd.err.constData();
        ASSERT_EQ(Read("signed.cab"), Read("forged.cab"));
    }

    // The device holds exactly the signed package (read back against the
    // untouched copy and its signature).
    void ExpectDeviceHoldsTheSignedPackage()
    {
        // Compares with pristine.cab because signed.cab holds the forged bytes by now.
        const ProgramRun verify = Ctl({"verify", "0", "--package", "pristine.cab"}, true);
        EXPECT_EQ(verify.status, 0) << verify.out.constData() << verify.err.constData();
    }

    // signed.cab belongs to nobody, who ran sudo: kalvixctl trusts the
    // file's owner, and only the signature decides.
    void HandThePackageToNobody()
    {
        ASSERT_EQ(::chown(QFile::encodeName(Path("signed.cab")).constData(), kNobody, kNobody), 0);
        // dd reads this file as nobody, so it must be readable by others whatever the umask left.
        ASSERT_EQ(::chmod(QFile::encodeName(Path("forged.cab")).constData(), 0644), 0);
        // Without this the package would be refused for its owner before the signature mattered,
        // as the case package_of_another_user shows.
        qputenv("SUDO_UID", QByteArray::number(kNobody));
    }

    // Returns as soon as the process has started, not when it ends, so the caller can act while
    // kalvixctl waits or writes. Standard input must be set before the call. Without --yes in
    // extra, kalvixctl asks first.
    void StartUpdate(QProcess& process, const QStringList& extra)
    {
        process.setWorkingDirectory(QString::fromStdString(sim.Directory()));
        process.start(QStringLiteral(KALVIXCTL_PATH),
                      QStringList{"--simulate", QString::fromStdString(sim.Directory()), "update", "0",
                                  "--package", Path("signed.cab")} +
                          extra);
        ASSERT_TRUE(process.waitForStarted());
    }

    // The other user's own folder (like a home folder), made on first use.
    QString UserFolder()
    {
        const QString folder = Path("user");
        if (!QFileInfo(folder).isDir()) {
            // EXPECT rather than ASSERT, because a method that returns a value cannot use the
            // fatal form.
            EXPECT_TRUE(QDir().mkpath(folder));
            EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
            EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        return folder;
    }

    // A link `name` of the other user's in their folder, to root's file
    // rootFile; the renames returned turn it, as that user, into a link to
    // their own file `own` of the same folder.
    SwapRenames PrepareLinkFlip(const QString& name, const QString& rootFile, const QString& own)
    {
        // For the name kalvixupdate.cab this leaves two links: kalvixupdate.cab to root's file and
        // kalvixupdate.cab.next to the user's own. Renaming the second over the first replaces it
        // in one step, so the name exists at every moment. The file `own` must already be in the
        // folder, or the lchown below fails.
        const QString link = UserFolder() + '/' + name;
        const QString next = link + ".next";
        EXPECT_EQ(::symlink(QFile::encodeName(rootFile).constData(), QFile::encodeName(link).constData()), 0);
        EXPECT_EQ(::symlink(QFile::encodeName(UserFolder() + '/' + own).constData(),
                            QFile::encodeName(next).constData()),
                  0);
        // lchown changes the link itself. chown would follow the first link and give root's file
        // away, and the test would then be refused for the wrong reason.
        for (const QString& path : {link, next, UserFolder() + '/' + own})
            EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
        return {{next, link}};
    }

    // kalvixctl as root, with the other user's renames made right before
    // kalvixctl opens `at` by that name (after any check of it by name).
    ProgramRun CtlWithFlip(const QStringList& args, const QString& at, const SwapRenames& renames)
    {
        // Both callers pass as `at` the very string that stands in args, since the swap is tied to
        // the open of that name.
        const QString dir = QString::fromStdString(sim.Directory());
        return RunWithSwap(QStringLiteral(KALVIXCTL_PATH), QStringList{"--simulate", dir} + args, dir,
                           QByteArray(), SwapMoment{SwapMoment::BeforeOpen, at}, renames);
    }

    struct Saved
    {
        // Points to a literal in kVariables, which lives as long as the program, so no copy is
        // needed.
        const char* name;
        QByteArray value;
        bool set;
    };
    std::vector<Saved> saved;
    QString trusted;
    // Empty until MakePackages has run to its end.
    QByteArray imageBefore;
};

// A pseudo-terminal whose other side is kalvixctl's standard input, so that
// it asks and waits for the answer.
class Terminal
{
public:
    Terminal()
    {
        // O_NOCTTY keeps this from becoming the test's own controlling terminal, and O_CLOEXEC
        // keeps the master side out of the child. grantpt and unlockpt must succeed before the
        // slave can be opened. After a failure slave stays empty, which is what the test checks.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Terminal()
    {
        if (master >= 0)
            ::close(master);
    }
    // End the text with a newline: a terminal in its usual line mode hands input to the reader
    // only when the line is complete. A short write counts as failure.
    bool Type(const char* text) const
    {
        const ssize_t length = ssize_t(std::strlen(text));
        return ::write(master, text, size_t(length)) == length;
    }
    int master = -1;
    QString slave;
};

TEST_F(TrustHolesTest, APackageRewrittenInPlaceAtThePromptWritesTheSignedBytes)
{
    REQUIRE_ROOT_AND_SETPRIV();
    ASSERT_NO_FATAL_FAILURE(MakePackages());
    HandThePackageToNobody();
    // Declared before the process, so it is destroyed after it; closing the master earlier would
    // hang up kalvixctl's standard input.
    Terminal terminal;
    ASSERT_FALSE(terminal.slave.isEmpty());

    QProcess process;
    process.setStandardInputFile(terminal.slave);
    StartUpdate(process, {});
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    // Ends on the question, on an early exit or after 60 seconds. Output is collected in err, so a
    // question split over two reads is still found, and the assertion below can print all that
    // came.
    while (!err.contains("[y/N]") && process.state() == QProcess::Running && clock.elapsed() < 60000) {
        process.waitForReadyRead(1000);
        err += process.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("[y/N]")) << err.constData();
    // The question names the file and who signed it.
    EXPECT_TRUE(err.contains("Package '" + QFile::encodeName(Path("signed.cab")) + "' (signed by trusted key"))
        << err.constData();

    // kalvixctl is waiting for the answer here, so the rewrite falls after the question that names
    // the signer and before any byte is written. Answering first would make it a race.
    RewriteAsNobody();
    ASSERT_TRUE(terminal.Type("y\n"));
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << err.constData();
    ExpectDeviceHoldsTheSignedPackage();
}

TEST_F(TrustHolesTest, APackageRewrittenInPlaceDuringTheWriteWritesTheSignedBytes)
{
    REQUIRE_ROOT_AND_SETPRIV();
    // Slowed to about three seconds of writing.
    ASSERT_NO_FATAL_FAILURE(MakePackages(3 * 1024 * 1024));
    HandThePackageToNobody();
    QFile sidecar(QString::fromStdString(sim.ImagePath("a.kvxdisk")) + ".json");
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    // The parts add up to 3145728 + 204803 + 65537 = 3416068 bytes, about 3.4 seconds at this
    // rate. The sidecar must be in place before kalvixctl starts.
    sidecar.write("{\"throttle\": {\"bandwidthBytesPerSecond\": 1000000}}\n");
    sidecar.close();

    QProcess process;
    StartUpdate(process, {"--yes", "--json"});
    // Rewritten once the first bytes are written and before the last.
    QByteArray out;
    bool writing = false;
    QElapsedTimer clock;
    clock.start();
    while (!writing && process.state() == QProcess::Running && clock.elapsed() < 60000) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
        // All lines so far are parsed again on each round. A last line that is still incomplete
        // gives an empty object, matches nothing and is read whole the next time.
        for (const QByteArray& line : out.split('\n')) {
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            // bytesDone above zero means that writing has begun; a percent below 40 leaves more
            // than half of the reported progress for the rewrite to land in.
            if (event.value("event") == "progress" && event.value("bytesDone").toDouble() > 0 &&
                event.value("percent").toInt() < 40)
                writing = true;
        }
    }
    ASSERT_TRUE(writing) << out.constData() << process.readAllStandardError().constData();
    RewriteAsNobody();
    EXPECT_EQ(process.state(), QProcess::Running) << "the write ended before the file was rewritten";
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    ExpectDeviceHoldsTheSignedPackage();
}

// A link in the other user's folder leads to root's package when it is
// checked and to the other user's own package when it is opened: with no key
// trusted, the owner check alone stands between that user and the device.
TEST_F(TrustHolesTest, APackageLinkFlippedAfterTheCheckNeverReachesTheDevice)
{
    REQUIRE_ROOT_AND_SETPRIV();
    ASSERT_NO_FATAL_FAILURE(MakePackages());
    // With the key gone, a good signature cannot be what decides, and the refusal must come from
    // who controls the path.
    ASSERT_TRUE(QFile::remove(trusted + "/maker.pub"));
    // Root makes this copy; PrepareLinkFlip then hands it to nobody.
    ASSERT_TRUE(QFile::copy(Path("forged.cab"), UserFolder() + "/forged.cab"));
    const SwapRenames flip = PrepareLinkFlip("kalvixupdate.cab", Path("pristine.cab"), "forged.cab");
    const QString link = UserFolder() + "/kalvixupdate.cab";

    const ProgramRun run = CtlWithFlip({"update", "0", "--yes", "--package", link}, link, flip);
    // A message from the shim fails the test, so trouble with the swap is not taken for a refusal
    // by kalvixctl.
    EXPECT_FALSE(run.err.contains("swap-shim")) << run.err.constData();
    EXPECT_EQ(run.status, 1) << run.out.constData() << run.err.constData();
    // The message blames the folder and not the file behind the link: whoever owns the folder can
    // replace the link at any time, so root owning the target proves nothing.
    EXPECT_TRUE(run.err.contains("refused as root: '" + QFile::encodeName(link) + "' lies in the folder '" +
                                 QFile::encodeName(UserFolder()) + "' of user 65534"))
        << run.err.constData();
    EXPECT_EQ(ImageHash(), imageBefore);
}

// The same with a trusted key given as a link in the other user's folder,
// flipped from root's key to the other user's own key, which signed the
// other user's package.
TEST_F(TrustHolesTest, ATrustedKeyLinkFlippedAfterTheCheckTrustsNothing)
{
    REQUIRE_ROOT_AND_SETPRIV();
    ASSERT_NO_FATAL_FAILURE(MakePackages());
    const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    // Only the public key has to lie in the user's folder, since it is what the flipped link leads
    // to.
    ASSERT_EQ(Run(minisign, {"-G", "-W", "-p", UserFolder() + "/own.pub", "-s", Path("own.key")}).status, 0);
    // The package stays root's in root's folder and carries a valid signature by own.key. Only the
    // key is in doubt, and if it were accepted the update would go through and change the image.
    ASSERT_TRUE(QFile::copy(Path("forged.cab"), Path("theirs.cab")));
    ASSERT_EQ(Run(minisign, {"-S", "-s", Path("own.key"), "-m", Path("theirs.cab")}).status, 0);
    const SwapRenames flip = PrepareLinkFlip("key.pub", Path("maker.pub"), "own.pub");
    const QString link = UserFolder() + "/key.pub";

    const ProgramRun run = CtlWithFlip(
        {"update", "0", "--yes", "--package", Path("theirs.cab"), "--trusted-key", link}, link, flip);
    EXPECT_FALSE(run.err.contains("swap-shim")) << run.err.constData();
    EXPECT_EQ(run.status, 1) << run.out.constData() << run.err.constData();
    // The opening words show that the key was refused, not the package.
    EXPECT_TRUE(run.err.contains("trusted keys are unusable: refused as root: '" + QFile::encodeName(link) +
                                 "' lies in the folder '" + QFile::encodeName(UserFolder()) +
                                 "' of user 65534"))
        << run.err.constData();
    EXPECT_EQ(ImageHash(), imageBefore);
}

struct RefusalCase
{
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Runs after MakePackages and spoils one thing. It gets the fixture from outside the class, so
    // the members it uses have to be public.
    std::function<void(TrustHolesTest&)> prepare;
    QStringList packageArgs; // empty: the lookup in the current folder
    const char* file;        // how the message names the file
    const char* reason;      // who could change it, and the fix
};

// Without this GoogleTest prints the raw bytes of the struct. It is found through the argument's
// type, so it must stay in the same namespace as RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileRefusalTest : public TrustHolesTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// Sets the group to the same number and follows links; for a link itself the cases call lchown.
int Chown(const QString& path, uid_t uid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, uid);
}
int Chmod(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode);
}

// SUDO_UID is unset here, so nobody is simply a stranger to kalvixctl. --yes removes the question,
// so status 1 cannot come from an unanswered prompt. The message is checked in two pieces because
// the path between them changes with the temporary folder.
TEST_P(FileRefusalTest, RefusedAsRootNamingTheFileAndNothingWritten)
{
    REQUIRE_ROOT_AND_SETPRIV();
    ASSERT_NO_FATAL_FAILURE(MakePackages());
    const RefusalCase& c = GetParam();
    c.prepare(*this);
    const ProgramRun run = Ctl(QStringList{"update", "0", "--yes"} + c.packageArgs, true);
    EXPECT_EQ(run.status, 1) << run.err.constData();
    EXPECT_TRUE(run.err.contains(c.file)) << run.err.constData();
    EXPECT_TRUE(run.err.contains(c.reason)) << run.err.constData();
    EXPECT_EQ(ImageHash(), imageBefore);
}

// Each case starts from a package that is validly signed or a name the lookup would take, and
// changes one owner, mode, link or name. The sticky bit does not excuse the keys folder: it stops
// users from removing each other's files, but not from adding a key of their own.
INSTANTIATE_TEST_SUITE_P(
    TrustHoles, FileRefusalTest,
    ::testing::Values(
        RefusalCase{"package_of_another_user",
                    [](TrustHolesTest& t) { ASSERT_EQ(Chown(t.Path("signed.cab"), kNobody), 0); },
                    {"--package", "signed.cab"},
                    "refused as root: 'signed.cab' (/",
                    "belongs to user 65534, who could change it; make root its owner"},
        RefusalCase{"package_writable_by_others",
                    [](TrustHolesTest& t) { ASSERT_EQ(Chmod(t.Path("signed.cab"), 0666), 0); },
                    {"--package", "signed.cab"},
                    "other users can write 'signed.cab' (/",
                    ", mode 0666; remove their write permission (chmod go-w)"},
        RefusalCase{"package_in_a_folder_others_can_write",
                    [](TrustHolesTest& t) {
                        // The copy inside belongs to root, so only the folder's mode can cause the
                        // refusal: in a 0777 folder without the sticky bit, anyone may rename or
                        // delete root's file.
                        ASSERT_TRUE(QDir().mkpath(t.Path("open")));
                        ASSERT_EQ(Chmod(t.Path("open"), 0777), 0);
                        ASSERT_TRUE(QFile::copy(t.Path("signed.cab"), t.Path("open/kalvixupdate.cab")));
                    },
                    {"--package", "open/kalvixupdate.cab"},
                    "other users can replace 'open/kalvixupdate.cab' in the folder",
                    "/open' (mode 0777); move it to a folder that only root can change"},
        RefusalCase{"another_users_package_found_in_the_current_folder",
                    [](TrustHolesTest& t) {
                        // kalvixupdate.cab is the name looked up when no --package is given, so a
                        // stranger could leave one in a folder where root happens to work.
                        ASSERT_TRUE(QFile::copy(t.Path("forged.cab"), t.Path("kalvixupdate.cab")));
                        ASSERT_EQ(Chown(t.Path("kalvixupdate.cab"), kNobody), 0);
                    },
                    {},
                    "refused as root: 'kalvixupdate.cab' (/", "belongs to user 65534"},
        RefusalCase{"hidden_package_not_looked_up",
                    [](TrustHolesTest& t) {
                        // signed.cab is there too, so the message also shows that the lookup does
                        // not take just any .cab file.
                        ASSERT_TRUE(QFile::copy(t.Path("signed.cab"), t.Path(".kalvixupdate.cab")));
                    },
                    {},
                    "no package (kalvixupdate.cab)",
                    "in the current directory"},
        RefusalCase{"signature_of_another_user",
                    [](TrustHolesTest& t) { ASSERT_EQ(Chown(t.Path("signed.cab.minisig"), kNobody), 0); },
                    {"--package", "signed.cab"},
                    "package refused: refused as root: 'signed.cab.minisig' (/", "belongs to user 65534"},
        RefusalCase{"trusted_key_writable_by_others",
                    [](TrustHolesTest& t) { ASSERT_EQ(Chmod(t.trusted + "/maker.pub", 0666), 0); },
                    {"--package", "signed.cab"},
                    "trusted keys are unusable: refused as root: other users can write '",
                    "trusted/maker.pub', mode 0666"},
        RefusalCase{"trusted_key_of_another_user_given_as_option",
                    [](TrustHolesTest& t) { ASSERT_EQ(Chown(t.Path("maker.pub"), kNobody), 0); },
                    {"--package", "signed.cab", "--trusted-key", "maker.pub"},
                    "trusted keys are unusable: refused as root: 'maker.pub' (/", "belongs to user 65534"},
        RefusalCase{"package_through_a_link_of_another_user_in_a_sticky_folder",
                    [](TrustHolesTest& t) {
                        // In a sticky folder others cannot replace root's files, but the owner of
                        // a link can still replace that link. The refusal therefore names the
                        // link's owner and not the folder's mode.
                        ASSERT_TRUE(QDir().mkpath(t.Path("shared")));
                        ASSERT_EQ(Chmod(t.Path("shared"), 01777), 0);
                        const QByteArray link = QFile::encodeName(t.Path("shared/kalvixupdate.cab"));
                        ASSERT_EQ(::symlink(QFile::encodeName(t.Path("signed.cab")).constData(), link.constData()),
                                  0);
                        ASSERT_EQ(::lchown(link.constData(), kNobody, kNobody), 0);
                    },
                    {"--package", "shared/kalvixupdate.cab"},
                    "refused as root: 'shared/kalvixupdate.cab' leads through the link '",
                    "/shared/kalvixupdate.cab' of user 65534, who could change where it leads"},
        RefusalCase{"keys_folder_through_a_link_of_another_user",
                    [](TrustHolesTest& t) {
                        // The link itself stays root's; what gets it refused is that it lies in
                        // the other user's folder.
                        const QString link = t.UserFolder() + "/keys";
                        ASSERT_EQ(::symlink(QFile::encodeName(t.trusted).constData(),
                                            QFile::encodeName(link).constData()),
                                  0);
                        qputenv("KALVIX_TRUSTED_KEYS_DIR", QFile::encodeName(link));
                    },
                    {"--package", "signed.cab"},
                    "trusted keys are unusable: refused as root: '",
                    "/user/keys' lies in the folder '"},
        RefusalCase{"sticky_keys_folder_open_to_everyone",
                    [](TrustHolesTest& t) { ASSERT_EQ(Chmod(t.trusted, 01777), 0); },
                    {"--package", "signed.cab"},
                    "trusted keys are unusable: refused as root: other users can write '",
                    "/trusted', mode 1777"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A device whose name would clear the screen, set the title, recolour and
// add a line of its own.
TEST(DeviceTextTest, ControlSequencesFromTheDeviceArePrintedEscaped)
{
    KalvixSim::SimFixture sim;
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.version = 0x12;
    // The final byte, 0x9B, is the one-byte form of ESC [, which some terminals obey; it has no
    // ESC for a simple filter to find.
    options.name = "\x1b]0;owned\x07\x1b[2J\x1b[32mEvil\n9  /dev/sdz  Fake\r\x9b";
    sim.AddKalvix("a.kvxdisk", options);
    const QString dir = QString::fromStdString(sim.Directory());
    QFile kernel(dir + "/kernel.bin");
    ASSERT_TRUE(kernel.open(QIODevice::WriteOnly));
    kernel.write(QByteArray(40 * 1024, 'k'));
    kernel.close();
    // Packed under the name that update looks up by itself, so the commands below need no
    // --package. One kernel.bin serves both components.
    ASSERT_EQ(RunKalvixctlIn(dir, {"pack", "-o", "kalvixupdate.cab", "--version", "1.5", "LinuxKernel=kernel.bin",
                                   "ConfLog=kernel.bin"},
                             false)
                  .status,
              0);

    struct Command
    {
        QStringList args;
        // False where this test does not require the name in the output; the check for control
        // bytes applies either way.
        bool showsName;
    };
    // The dry runs come before the update and the reset that change the device. Only the bytes
    // printed are judged in the loop, not the exit statuses.
    const QList<Command> commands{{{"list"}, true},
                                  {{"info", "0"}, true},
                                  {{"update", "0", "--dry-run"}, true},
                                  {{"reset", "0", "--dry-run"}, true},
                                  {{"update", "0", "--yes"}, true},
                                  {{"verify", "0"}, false},
                                  {{"update", "name:nothing", "--yes"}, false},
                                  {{"reset", "0", "--yes"}, true}};
    for (const Command& entry : commands) {
        const QStringList& command = entry.args;
        const ProgramRun run = RunKalvixctlIn(dir, command, true);
        const QByteArray all = run.out + run.err;
        for (char c : all) {
            // char may be signed, and a byte such as 0x9B would then be negative and count as
            // below 0x20.
            const unsigned char u = static_cast<unsigned char>(c);
            // Newline is the one control byte let through; tab, carriage return and DEL (0x7F)
            // fail. Bytes from 0x80 up pass, since UTF-8 text is made of them.
            EXPECT_TRUE(u >= 0x20 ? u != 0x7F : u == '\n')
                << command.join(' ').toStdString() << " printed the control byte " << int(u) << ":\n"
                << all.constData();
        }
        // C2 9B is U+009B in UTF-8. Both bytes pass the loop above, so the pair needs a check of
        // its own.
        EXPECT_FALSE(all.contains("\xc2\x9b")) << command.join(' ').toStdString();
        if (entry.showsName) {
            EXPECT_TRUE(all.contains("\\u001b]0;owned\\u0007\\u001b[2J\\u001b[32mEvil\\u000a9  /dev/sdz  Fake"))
                << command.join(' ').toStdString() << ":\n"
                << all.constData();
        }
    }
    // The header line and one line for the one device: the name adds none.
    const ProgramRun list = RunKalvixctlIn(dir, {"list"}, true);
    // Had the newline in the name been printed raw, the count would be 3, and the made-up /dev/sdz
    // would look like a second device.
    EXPECT_EQ(list.out.count('\n'), 2) << list.out.constData();
}

} // namespace
