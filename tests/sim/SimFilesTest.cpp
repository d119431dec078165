// The emulator's files in a folder that someone else can write: a sidecar
// or an image that is a link, a FIFO, a device or too large makes its device
// unusable with the reason (or is not an image at all) instead of being
// followed, blocking or read without end; images are created for their owner
// alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ProgramRun.h"
#include "SimFixture.h"
#include "SimSidecar.h"

namespace KalvixSimTest {
namespace {

const qint64 kSidecarLimit = 1 << 20;

// A sound sidecar that only renames the device, padded with spaces to `size`
// bytes (JSON allows them).
QByteArray NamingSidecar(qint64 size)
{
    QByteArray text = "{\"identity\": {\"product\": \"Renamed\"}}";
    if (size > text.size())
        text += QByteArray(size - text.size(), ' ');
    return text;
}

bool WriteFile(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A sidecar that is not a small regular file of the image's own makes the
// device unusable, with a reason that says what is wrong with it; a sound
// sidecar up to the limit is read. (A FIFO or an endless device would block or
// exhaust this process on a reader that lacks the checks: those run as a
// child below.)
TEST(SimSidecarFiles, OnlyASmallRegularFileIsReadAsTheSidecar)
{
    const struct
    {
        const char* name;
        std::function<bool(const std::string& sidecar, const std::string& dir)> make;
        const char* reason; // nullptr: usable, with the sidecar's product
    } cases[] = {
        {"sound sidecar of exactly the limit",
         [](const std::string& s, const std::string&) { return WriteFile(s, NamingSidecar(kSidecarLimit)); },
         nullptr},
        {"one byte over the limit",
         [](const std::string& s, const std::string&) {
             return WriteFile(s, NamingSidecar(kSidecarLimit + 1));
         },
         "larger than"},
        {"link to a sound sidecar",
         [](const std::string& s, const std::string& dir) {
             return WriteFile(dir + "/elsewhere.json", NamingSidecar(0)) &&
                    ::symlink((dir + "/elsewhere.json").c_str(), s.c_str()) == 0;
         },
         "symbolic link"},
        {"dangling link",
         [](const std::string& s, const std::string& dir) {
             return ::symlink((dir + "/nothing.json").c_str(), s.c_str()) == 0;
         },
         "symbolic link"},
        {"folder",
         [](const std::string& s, const std::string&) { return QDir().mkdir(QString::fromStdString(s)); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KalvixSim::SimFixture sim;
        const std::string image = sim.AddKalvix("a.kvxdisk");
        ASSERT_TRUE(c.make(KalvixSim::SidecarPath(image), sim.Directory()));
        KalvixSim::SimDevice device(image);
        if (!c.reason) {
            EXPECT_TRUE(device.Usable()) << device.Error();
            KalvixSim::SimConfig config;
            ASSERT_TRUE(KalvixSim::LoadSidecar(KalvixSim::SidecarPath(image), config));
            EXPECT_EQ(config.identity.product, "Renamed");
            continue;
        }
        EXPECT_FALSE(device.Usable());
        EXPECT_NE(device.Error().find(c.reason), std::string::npos) << device.Error();
        EXPECT_NE(device.Error().find("a.kvxdisk.json"), std::string::npos) << device.Error();
    }
}

// kalvixctl as a child with a time limit and a memory limit, so that a
// reader that blocks on a FIFO or reads a device without end fails the test
// instead of hanging it or exhausting the machine.
ProgramRun RunBounded(const std::string& dir, const QStringList& args)
{
    return RunProgram(QStringLiteral("/bin/sh"),
                      QStringList{"-c", "ulimit -v 4000000 && exec \"$0\" \"$@\"",
                                  QStringLiteral(KALVIXCTL_PATH), "--simulate", QString::fromStdString(dir)} +
                          args,
                      QString::fromStdString(dir), QByteArray(), 20000);
}

// Whatever another user puts beside the images, list and wait end, and name
// the device whose sidecar is unusable and why; a FIFO named like an image
// is no device.
TEST(SimFilesCommands, FifosAndEndlessSidecarsNeitherBlockNorExhaustListOrWait)
{
    const struct
    {
        const char* name;
        const char* file; // in the folder, next to a.kvxdisk
        std::function<bool(const std::string& path)> make;
        const char* reason; // of a.kvxdisk in list's warning; nullptr: a.kvxdisk is usable
    } cases[] = {
        {"FIFO sidecar", "a.kvxdisk.json",
         [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, "not a regular file"},
        {"sidecar linked to /dev/zero", "a.kvxdisk.json",
         [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, "symbolic link"},
        {"FIFO image", "z.kvxdisk", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KalvixSim::SimFixture sim;
        sim.AddKalvix("a.kvxdisk");
        ASSERT_TRUE(c.make(sim.Directory() + "/" + c.file));

        const ProgramRun list = RunBounded(sim.Directory(), {"list"});
        ASSERT_NE(list.status, -1) << "list did not end: " << list.err.constData();
        EXPECT_FALSE(list.out.contains("z.kvxdisk")) << list.out.constData();
        if (c.reason) {
            EXPECT_TRUE(list.err.contains("a.kvxdisk: ")) << list.err.constData();
            EXPECT_TRUE(list.err.contains(c.reason)) << list.err.constData();
        } else {
            EXPECT_EQ(list.status, 0) << list.err.constData();
            EXPECT_TRUE(list.out.contains("a.kvxdisk")) << list.out.constData();
        }

        const ProgramRun wait = RunBounded(sim.Directory(), {"wait", "--timeout", "1"});
        ASSERT_NE(wait.status, -1) << "wait did not end: " << wait.err.constData();
        if (!c.reason) {
            EXPECT_EQ(wait.status, 0) << wait.err.constData();
        }
    }
}

// Images are made readable and writable by their owner alone: nobody else
// can open one, so nobody else can take its lock.
TEST(SimImageFiles, CreatedForTheOwnerAlone)
{
    KalvixSim::SimFixture sim;
    const mode_t previous = ::umask(022);
    const std::string kalvix = sim.Directory() + "/k.kvxdisk";
    const std::string foreign = sim.Directory() + "/f.kvxdisk";
    std::string error;
    const bool created =
        KalvixSim::CreateKalvixImage(kalvix, KalvixSim::KalvixImageOptions::Compact(), &error) &&
        KalvixSim::CreateForeignImage(foreign, 1 << 20, "Generic ", "USB Flash Disk  ", &error);
    const ProgramRun command =
        RunKalvixctl({"sim", "create", QString::fromStdString(sim.Directory() + "/c.kvxdisk")});
    ::umask(previous);
    ASSERT_TRUE(created) << error;
    ASSERT_EQ(command.status, 0) << command.err.constData();
    for (const std::string& path : {kalvix, foreign, sim.Directory() + "/c.kvxdisk"}) {
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
    }
}

} // namespace
} // namespace KalvixSimTest
