// The package snapshot on Linux: bounded before it is made (the size limit,
// the header's declared length), and once made a sealed copy that neither
// changes to the file nor anybody who reaches its memory file (another opener
// through /proc/PID/fd/N) can change.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "PackageFixture.h"
#include "PackageSnapshot.h"
#include "cKvxPackage.h"
#include "cKvxPkgFile.h"

using namespace pkgtest;

namespace {

// A file of `size` bytes, sparse, whose scrambled header is a sound package
// header declaring exactly that size (descriptor of 16 bytes at its end).
QString SparsePackage(const QString& dir, const QString& name, qint64 size)
{
    QByteArray header = QByteArray("KPKG") + be32(16) + be64(quint64(size) - 16);
    cKvxPkgFile::scramble(header.data(), header.size(), 0, cKvxPkgFile::deriveKey(quint64(size)));
    const QString path = writeFile(dir, name, header);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.resize(size))
        return QString();
    return path;
}

const QByteArray kStream = streamOf({QByteArray("component data")});
const QByteArray kPackage = container(
    kStream, "<KalvixPackage><Version value=\"21\"/><SourceFile tag=\"A\" version=\"18\" offset=\"16\" "
             "size=\"" +
                 QByteArray::number(kStream.size()) + "\"/></KalvixPackage>");

} // namespace

// A file above the limit is refused from its size, whatever its header says,
// naming the file and the limit; a file whose header declares another length
// than its own is refused from the header. Neither is copied (the 512 MiB
// file would take as much memory).
TEST(PackageSnapshot, RefusedFromItsSizeOrHeaderBeforeTheCopy)
{
    QTemporaryDir dir;
    const QString huge = SparsePackage(dir.path(), "huge.cab", packagesnapshot::kMaxSize + 1);
    ASSERT_FALSE(huge.isEmpty());
    const QString limit = QString::number(packagesnapshot::kMaxSize);
    {
        QFile into;
        QString error;
        int checked = 0;
        EXPECT_FALSE(packagesnapshot::open(huge, into, error, 16, [&](const QByteArray&, quint64) {
            ++checked;
            return QString();
        }));
        EXPECT_FALSE(into.isOpen());
        EXPECT_EQ(checked, 0) << "the size is refused first";
        EXPECT_TRUE(error.contains(huge)) << error.toStdString();
        EXPECT_TRUE(error.contains(limit)) << error.toStdString();
    }
    {
        cKvxPackage package;
        EXPECT_FALSE(package.openFile(huge));
        EXPECT_TRUE(package.openError().contains(huge)) << package.openError().toStdString();
        EXPECT_TRUE(package.openError().contains(limit)) << package.openError().toStdString();
    }

    // The check sees the first bytes and the size before the copy, and its
    // refusal is the error.
    const QString longer = writeFile(dir.path(), "longer.cab", scrambled(kPackage) + 'x');
    {
        QFile into;
        QString error;
        QByteArray seen;
        quint64 seenSize = 0;
        EXPECT_FALSE(
            packagesnapshot::open(longer, into, error, 16, [&](const QByteArray& head, quint64 size) {
                seen = head;
                seenSize = size;
                return QStringLiteral("refused by the check");
            }));
        EXPECT_FALSE(into.isOpen());
        EXPECT_EQ(error, QStringLiteral("refused by the check"));
        EXPECT_EQ(seen, scrambled(kPackage).left(16));
        EXPECT_EQ(seenSize, quint64(kPackage.size() + 1));
    }
    cKvxPackage package;
    EXPECT_FALSE(package.openFile(longer));
    EXPECT_TRUE(package.openError().contains("is not a valid Kalvix package"))
        << package.openError().toStdString();
}

// Writing in place, growing and shrinking through a descriptor opened again
// for writing all fail, and rewriting the file does not reach the copy: the
// snapshot still reads the bytes of the file as it was opened.
TEST(PackageSnapshot, CannotBeChangedOnceOpenAndKeepsTheBytesOfTheOpen)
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
    writeFile(dir.path(), QStringLiteral("kalvixupdate.cab"), QByteArray(bytes.size(), 'x'));
    ASSERT_TRUE(snapshot.seek(0));
    EXPECT_EQ(snapshot.readAll(), bytes);
    EXPECT_EQ(snapshot.size(), bytes.size());
}
