#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include "PackageFixture.h"
#include "cKvxPkgFile.h"

namespace {
std::string local(const QString& path)
{
    return path.toLatin1().toStdString();
}
} // namespace

TEST(KvxPkgFile, KeyComesFromTheLow32BitsOfTheSize)
{
    EXPECT_EQ(cKvxPkgFile::deriveKey(0x00012345), 0xDCBBFFFFu);
    EXPECT_EQ(cKvxPkgFile::deriveKey(0x100000010ull), 0xFFEFFFFFu);
    for (quint64 size : {0ull, 1ull, 16ull, 0xFFFFull, 0x10000ull, 0xFFFFFFFFull, 0x123456789ull})
        EXPECT_EQ(cKvxPkgFile::deriveKey(size), pkgtest::keyFor(size)) << size;
}

// Every read, whatever its offset and length, delivers the plain bytes:
// partial head words, whole words and partial tail words alike.
TEST(KvxPkgFile, ReadsAtAnyOffsetAndLengthDeliverPlainBytes)
{
    QTemporaryDir dir;
    const QByteArray plain = pkgtest::mixedData(70001, 7);
    const QString path = pkgtest::writeFile(dir.path(), "p.cab", pkgtest::scrambled(plain));

    cKvxPkgFile file(local(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.setKey(cKvxPkgFile::deriveKey(quint64(file.size())));

    // Offsets one to three bytes into a word with reads shorter than the rest
    // of that word, aligned reads of 1 to 4 bytes, and reads up to the end.
    const struct
    {
        qint64 offset;
        qint64 length;
    } fixed[] = {{5, 2}, {1, 1}, {2, 1}, {3, 1},     {6, 1},     {0, 4},
                 {8, 1}, {8, 3}, {9, 7}, {0, 70001}, {69999, 10}};
    for (const auto& c : fixed) {
        ASSERT_TRUE(file.seek(c.offset));
        EXPECT_EQ(file.read(c.length), plain.mid(c.offset, c.length)) << c.offset << "+" << c.length;
    }

    QRandomGenerator random(11);
    for (int i = 0; i < 400; ++i) {
        const qint64 offset = random.bounded(plain.size() + 1);
        const qint64 length = random.bounded(i % 2 ? 40 : 40000);
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.read(length), plain.mid(offset, length)) << offset << "+" << length;
    }

    // Sequential pieces of random sizes add up to the whole file.
    ASSERT_TRUE(file.reset());
    QByteArray joined;
    while (!file.atEnd())
        joined += file.read(1 + random.bounded(20000));
    EXPECT_EQ(joined, plain);

    // At the end a read delivers nothing and changes nothing.
    char byte = 'x';
    EXPECT_EQ(file.read(&byte, 1), 0);
    EXPECT_EQ(byte, 'x');
}

TEST(KvxPkgFile, UnkeyedReadsPassStoredBytes)
{
    QTemporaryDir dir;
    const QByteArray stored = pkgtest::mixedData(1000, 3);
    cKvxPkgFile file(local(pkgtest::writeFile(dir.path(), "p.cab", stored)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.key(), 0u);
    ASSERT_TRUE(file.seek(3));
    EXPECT_EQ(file.read(500), stored.mid(3, 500));
}

TEST(KvxPkgFile, LinesArriveUnscrambled)
{
    QTemporaryDir dir;
    const QByteArray plain("first line\nsecond\n\nlast");
    cKvxPkgFile file(local(pkgtest::writeFile(dir.path(), "p.cab", pkgtest::scrambled(plain))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.setKey(cKvxPkgFile::deriveKey(quint64(file.size())));
    EXPECT_EQ(file.readLine(), QByteArray("first line\n"));
    EXPECT_EQ(file.readLine(), QByteArray("second\n"));
    EXPECT_EQ(file.readLine(), QByteArray("\n"));
    EXPECT_EQ(file.readAll(), QByteArray("last"));
}

TEST(KvxPkgFile, FailedOpenStaysUnkeyedAndReadsNothing)
{
    cKvxPkgFile file("/nonexistent/kalvixupdate.cab");
    EXPECT_FALSE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.key(), 0u);
    char buffer[4];
    EXPECT_EQ(file.read(buffer, 4), -1);
}
