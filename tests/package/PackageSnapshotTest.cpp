// The package snapshot: bounded before it is made (the size limit, the
// header's declared length), and once made a sealed copy that changes to the
// file do not reach.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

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

// The copy holds the file's bytes as they were at the open, sealed against
// writing, growing and shrinking.
TEST(PackageSnapshot, CopyIsSealedAndKeepsTheBytesOfTheOpen)
{
    QTemporaryDir dir;
    const QByteArray bytes = scrambled(kPackage);
    const QString path = writeFile(dir.path(), "p.cab", bytes);
    QFile into;
    QString error;
    ASSERT_TRUE(packagesnapshot::open(path, into, error)) << error.toStdString();
    const int seals = ::fcntl(into.handle(), F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
              F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    writeFile(dir.path(), "p.cab", QByteArray(bytes.size(), 'x'));
    EXPECT_EQ(into.readAll(), bytes);
    EXPECT_LT(::write(into.handle(), "x", 1), 0);
}
