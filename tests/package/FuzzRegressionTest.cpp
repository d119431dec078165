// Replays the inputs kept from fuzzing (data/package_fuzzer). A file named
// package-* holds the plain layout of a package file, stream-* a bare
// component stream; *-ok-* must open and decode completely, *-bad-* must be
// refused somewhere (at open or by a component that does not decode).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "PackageFixture.h"
#include "cCompressedStream.h"
#include "cKvxPackage.h"

namespace {
bool drain(cCompressedStream& stream)
{
    QByteArray chunk;
    bool atEnd = false;
    while (stream.nextChunk(chunk, &atEnd)) {
    }
    return atEnd;
}

bool readsAsPackage(const QByteArray& plain, const QString& dir)
{
    const QString path = pkgtest::writeFile(dir, "input.cab", pkgtest::scrambled(plain));
    cKvxPackage package;
    if (!package.open(path.toLatin1().toStdString()))
        return false;
    bool complete = true;
    for (const std::string& name : package.componentNames()) {
        cCompressedStream stream;
        complete = package.openComponent(name, stream) && drain(stream) && complete;
    }
    return complete;
}

bool readsAsStream(QByteArray bytes)
{
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    cCompressedStream stream;
    return stream.open(&device, 0, 0) && drain(stream);
}
} // namespace

TEST(FuzzRegression, KeptInputsReadAsRecorded)
{
    const QDir data(QStringLiteral(KALVIX_TEST_DATA_DIR "/package_fuzzer"));
    const QStringList names = data.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << "no inputs in " << data.path().toStdString();
    QTemporaryDir dir;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(data.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const bool ok = name.contains(QLatin1String("-ok-"));
        ASSERT_TRUE(ok || name.contains(QLatin1String("-bad-")));
        if (name.startsWith(QLatin1String("package-")))
            EXPECT_EQ(readsAsPackage(bytes, dir.path()), ok);
        else if (name.startsWith(QLatin1String("stream-")))
            EXPECT_EQ(readsAsStream(bytes), ok);
        else
            ADD_FAILURE() << "unknown kind of input";
    }
}
