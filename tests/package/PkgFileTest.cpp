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
    // Worked out by hand from k = s | ~(s ^ (s << 16)) on the low 32 bits s
    // of the size; the low 16 bits of every key are ones.
    const struct
    {
        quint64 size;
        quint32 key;
    } cases[] = {
        {0, 0xFFFFFFFFu},
        {1, 0xFFFEFFFFu},
        {10, 0xFFF5FFFFu},
        {0x3E8, 0xFC17FFFFu},
        {0xFFFF, 0x0000FFFFu},
        {0x10000, 0xFFFFFFFFu},
        {0x12345, 0xDCBBFFFFu},
        {0xFFFFFFFF, 0xFFFFFFFFu},
        {0x100000010ull, 0xFFEFFFFFu},
        {0x123456789ull, 0xBB77FFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cKvxPkgFile::deriveKey(c.size), c.key) << std::hex << c.size;
        // The test packages are scrambled with the fixture's own key.
        EXPECT_EQ(pkgtest::keyFor(c.size), c.key) << std::hex << c.size;
    }
}

TEST(KvxPkgFile, StoredZerosReadAsTheKeyMostSignificantByteFirst)
{
    // A 10-byte file has the key FFF5FFFF.
    QTemporaryDir dir;
    cKvxPkgFile file(local(pkgtest::writeFile(dir.path(), "p.cab", QByteArray(10, '\0'))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.setKey(cKvxPkgFile::deriveKey(quint64(file.size())));
    EXPECT_EQ(file.readAll(), QByteArray::fromHex("fff5fffffff5fffffff5"));
    ASSERT_TRUE(file.seek(5));
    EXPECT_EQ(file.read(2), QByteArray::fromHex("f5ff"));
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
