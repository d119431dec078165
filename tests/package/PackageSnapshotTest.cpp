// The package snapshot on Linux: once it is open, nobody who reaches its
// memory file (another opener through /proc/PID/fd/N) can change its bytes.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "PackageFixture.h"
#include "PackageSnapshot.h"

using namespace pkgtest;

namespace {

// Writing in place, growing and shrinking through a descriptor opened again
// for writing all fail; the snapshot still reads the bytes of the file.
TEST(PackageSnapshot, CannotBeChangedOnceOpen)
{
    QTemporaryDir dir;
    const QByteArray bytes = mixedData(3 * 4096 + 5, 7);
    const QString path = writeFile(dir.path(), QStringLiteral("kalvixupdate.cab"), bytes);
    QFile snapshot;
    QString error;
    ASSERT_TRUE(packagesnapshot::open(path, snapshot, error)) << error.toStdString();
    const QByteArray reopened = "/proc/self/fd/" + QByteArray::number(snapshot.handle());
    const off_t size = off_t(bytes.size());

    const struct
    {
        const char* name;
        std::function<bool(int fd)> change; // true when the change was made
    } changes[] = {
        {"written in place", [](int fd) { return ::pwrite(fd, "X", 1, 0) == 1; }},
        {"appended to", [&](int fd) { return ::pwrite(fd, "X", 1, size) == 1; }},
        {"truncated", [](int fd) { return ::ftruncate(fd, 0) == 0; }},
        {"extended", [&](int fd) { return ::ftruncate(fd, size + 4096) == 0; }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // The open itself succeeds: the seals refuse the change, not the open.
        const int fd = ::open(reopened.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << reopened.constData();
        EXPECT_FALSE(c.change(fd));
        ::close(fd);
    }
    ASSERT_TRUE(snapshot.seek(0));
    EXPECT_EQ(snapshot.readAll(), bytes);
    EXPECT_EQ(snapshot.size(), bytes.size());
}

} // namespace
