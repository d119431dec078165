/*
 * Builds packages with cKvxPackageWriter in temporary directories and checks them in two ways:
 * through the reader classes, and by undoing the scrambling and looking at the raw bytes. In the
 * round trip, components given as paths or as open devices go through write(), and decode() then
 * pulls them back through a cCompressedStream so that content, chunk sizes and the end flag can be
 * compared. The refusal test feeds in bad settings and sources and confirms that a failed write
 * leaves an existing file as it was. Components are registered before write(), and a source passed
 * as a device has to be open by then.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include "PackageFixture.h"
#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cKvxPackageWriter.h"

using namespace pkgtest;

namespace {
// Characters outside Latin-1 do not survive this conversion, so the temporary directory's path has
// to be free of them for the reader to find the file.
std::string local(const QString& path)
{
    return path.toLatin1().toStdString();
}

// A default-constructed value means the component could not be opened: complete is false and
// nothing was collected. total is what the stream announces, data is what it delivered, so the two
// can be checked against each other.
struct Decoded
{
    bool complete = false;
    QList<QByteArray> chunks;
    QByteArray data;
    quint64 total = 0;
};

Decoded decode(cKvxPackage& package, const std::string& tag)
{
    Decoded decoded;
    cCompressedStream stream;
    if (!package.openComponent(tag, stream))
        return decoded;
    decoded.total = stream.totalSize();
    QByteArray chunk;
    bool atEnd = false;
    while (stream.nextChunk(chunk, &atEnd)) {
        decoded.chunks << chunk;
        decoded.data += chunk;
    }
    // The loop stops at the first false from nextChunk(); the flag left by that last call tells a
    // regular end from a stream that broke off.
    decoded.complete = atEnd;
    return decoded;
}
} // namespace

// Writer and reader agree for chunk sizes below, at and above the data's
// size, for an empty component and for odd sizes, from files and devices.
TEST(KvxPackageWriter, RoundTrips)
{
    QTemporaryDir dir;
    // 20011 is no multiple of 7, 4096 or 16384, so the kernel ends in a partial chunk at those
    // sizes, while 16384 bytes fill four chunks of 4096 or one of 16384 exactly.
    const QByteArray kernel = mixedData(20011, 1);
    const QByteArray rootfs = mixedData(16384, 2);
    const QByteArray tiny("x");
    const QString kernelPath = writeFile(dir.path(), "kernel.bin", kernel);
    const QString emptyPath = writeFile(dir.path(), "empty.bin", QByteArray());

    for (qint64 chunkSize : {qint64(1), qint64(7), qint64(4096), qint64(16384), qint64(1 << 20)}) {
        for (int level : {0, 9}) {
            if (chunkSize == 1 && level == 9)
                continue; // one-byte chunks are slow enough once
            SCOPED_TRACE(testing::Message() << "chunk " << chunkSize << " level " << level);
            // QBuffer works on this very array, so the array is declared first and outlives the
            // device. Both are made anew in each round, which puts the read position back at zero.
            QByteArray rootfsCopy = rootfs;
            QBuffer rootfsDevice(&rootfsCopy);
            ASSERT_TRUE(rootfsDevice.open(QIODevice::ReadOnly));
            QBuffer tinyDevice;
            tinyDevice.setData(tiny);
            ASSERT_TRUE(tinyDevice.open(QIODevice::ReadOnly));

            cKvxPackageWriter writer;
            writer.setVersion(0x15);
            ASSERT_TRUE(writer.setChunkSize(chunkSize));
            ASSERT_TRUE(writer.setCompressionLevel(level));
            ASSERT_TRUE(writer.addComponent("LinuxKernel", 0x14, kernelPath));
            ASSERT_TRUE(writer.addComponent("ConfLog", 0x15, emptyPath));
            ASSERT_TRUE(writer.addComponent("RootFS", 0x1A, &rootfsDevice));
            ASSERT_TRUE(writer.addComponent("LogOn", 0x01, &tinyDevice));
            // The path is the same in each round, so later rounds also replace a finished package.
            const QString out = dir.path() + "/kalvixupdate.cab";
            ASSERT_TRUE(writer.write(out)) << writer.errorString().toStdString();

            cKvxPackage package;
            ASSERT_TRUE(package.open(local(out)));
            EXPECT_EQ(package.version(), 0x15);
            EXPECT_EQ(package.componentNames(),
                      (std::vector<std::string>{"LinuxKernel", "ConfLog", "RootFS", "LogOn"}));
            const struct
            {
                const char* tag;
                quint8 version;
                QByteArray data;
            } expected[] = {{"LinuxKernel", 0x14, kernel},
                            {"ConfLog", 0x15, {}},
                            {"RootFS", 0x1A, rootfs},
                            {"LogOn", 0x01, tiny}};
            for (const auto& e : expected) {
                SCOPED_TRACE(e.tag);
                EXPECT_EQ(package.componentVersion(e.tag), e.version);
                const Decoded decoded = decode(package, e.tag);
                EXPECT_TRUE(decoded.complete);
                EXPECT_EQ(decoded.total, quint64(e.data.size()));
                ASSERT_EQ(decoded.data, e.data);
                // Rounds up: 20011 bytes in chunks of 4096 give (20011 + 4095) / 4096 = 5 chunks.
                // The empty component gives 4095 / 4096 = 0, so it must deliver no chunk at all
                // rather than one empty chunk.
                ASSERT_EQ(decoded.chunks.size(), (e.data.size() + chunkSize - 1) / chunkSize);
                for (int i = 0; i + 1 < decoded.chunks.size(); ++i)
                    ASSERT_EQ(decoded.chunks[i].size(), chunkSize);
            }
        }
    }
}

// The finished file is exactly the plain layout scrambled with the key of
// its size, and its size is the descriptor's end.
TEST(KvxPackageWriter, ScramblesTheWholeFileWithTheKeyOfItsSize)
{
    QTemporaryDir dir;
    cKvxPackageWriter writer;
    writer.setVersion(0x21);
    QBuffer source;
    // setData() has no effect on an open QBuffer, so it comes before open().
    source.setData("some component data");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(writer.addComponent("A", 0x21, &source));
    const QString out = dir.path() + "/p.cab";
    ASSERT_TRUE(writer.write(out));

    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray plain = scrambled(file.readAll()); // XOR is its own inverse
    // Stops the test here if the file is too short for the fixed byte positions read below.
    ASSERT_GT(plain.size(), 16);
    EXPECT_EQ(plain.left(4), QByteArray("KPKG"));
    EXPECT_EQ(plain.mid(16, 4), QByteArray("QCST"));
    // The descriptor's length is stored most significant byte first. The uchar casts keep a byte
    // such as 0x80 from being sign-extended into the higher bits where char is signed.
    const quint32 length = quint32(uchar(plain[4])) << 24 | quint32(uchar(plain[5])) << 16 |
                           quint32(uchar(plain[6])) << 8 | uchar(plain[7]);
    // The descriptor ends the file, so its offset is the size minus its length: a 300-byte file
    // with a 100-byte descriptor stores 200 here.
    EXPECT_EQ(plain.mid(8, 8), be64(quint64(plain.size()) - length));
    // The descriptor gives the version in decimal, 0x21 being 33, and offset 16 is where the QCST
    // mark was found above.
    EXPECT_TRUE(plain.right(length).contains("<SourceFile tag=\"A\" version=\"33\" offset=\"16\""));
}

TEST(KvxPackageWriter, RefusesBadInputAndKeepsTheOldPackage)
{
    QTemporaryDir dir;
    const QString out = writeFile(dir.path(), "p.cab", "old package");
    const QString data = writeFile(dir.path(), "data.bin", "data");

    cKvxPackageWriter writer;
    EXPECT_FALSE(writer.setChunkSize(0));
    EXPECT_FALSE(writer.setChunkSize(cKvxPackageWriter::kMaxChunkSize + 1));
    // The writer's largest chunk is the largest a reader accepts.
    EXPECT_EQ(cKvxPackageWriter::kMaxChunkSize, qint64(cCompressedStream::kMaxChunkDataSize));
    EXPECT_TRUE(writer.setChunkSize(cKvxPackageWriter::kMaxChunkSize));
    EXPECT_FALSE(writer.setCompressionLevel(10));
    EXPECT_FALSE(writer.setCompressionLevel(-2));
    EXPECT_TRUE(writer.addComponent("A", 1, data));
    // The tag alone decides: a different version does not make a second "A" acceptable.
    EXPECT_FALSE(writer.addComponent("A", 2, data)) << "duplicate tag";
    EXPECT_FALSE(writer.addComponent("", 2, data));
    EXPECT_FALSE(writer.addComponent(QString("a\nb"), 2, data));
    // U+0100 is the first code point beyond Latin-1.
    EXPECT_FALSE(writer.addComponent(QString::fromUtf8("\u0100"), 2, data));
    QBuffer closed;
    EXPECT_FALSE(writer.addComponent("B", 2, &closed));

    // A path that does not exist is accepted here; the failure appears only in write(), after "A"
    // with its readable source was registered.
    ASSERT_TRUE(writer.addComponent("Missing", 3, dir.path() + "/missing.bin"));
    EXPECT_FALSE(writer.write(out));
    EXPECT_TRUE(writer.errorString().contains("missing.bin"));
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old package"));
    // The two files are p.cab and data.bin.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left behind";

    EXPECT_FALSE(cKvxPackageWriter().write(dir.path() + "/no/such/dir/p.cab"));
}
