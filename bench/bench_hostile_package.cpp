// bench_hostile_package: what hostile packages cost kalvixctl.
//
//   update   a package of about 1 MB whose LinuxKernel stream announces a
//            total size of 1 MiB but holds three chunks of 256 MiB of zeros;
//            `kalvixctl --simulate DIR update 0 --yes` on an emulated Kalvix
//            at version 1.2 must refuse it. Prints its exit status and peak
//            RSS (from wait4, the figure /usr/bin/time -v shows).
//   inspect  packages with 10,000 and 20,000 SourceFile elements, each with
//            its own tag and a one-chunk stream; prints the wall and CPU time
//            of `kalvixctl inspect`.
//
// Usage: bench_hostile_package [PATH-TO-KALVIXCTL]
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "KalvixImage.h"
#include "PackageFixture.h"
#include "cKvxPkgFile.h"

namespace {

// A chunk of `bytes` zeros as a package holds it: index, payload length, data
// length, then the data length again and the zlib stream.
QByteArray ZeroChunk(quint32 index, quint32 bytes)
{
    z_stream zs{};
    deflateInit(&zs, 9);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 20);
    QByteArray compressed;
    quint32 left = bytes;
    int flush = Z_NO_FLUSH;
    do {
        const quint32 take = left < zeros.size() ? left : quint32(zeros.size());
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = zeros.data();
        zs.avail_in = take;
        do {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            deflate(&zs, flush);
            compressed.append(reinterpret_cast<const char*>(out.data()),
                              qsizetype(out.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return pkgtest::chunk(index, pkgtest::be32(bytes) + compressed, bytes);
}

// Writes the scrambled package: header, the streams (each placed at its
// offset), then the descriptor listing them as `tags`.
bool WritePackage(const QString& path, const QByteArray& streams, const QByteArray& descriptor)
{
    QByteArray plain = pkgtest::container(streams, descriptor);
    cKvxPkgFile::scramble(plain.data(), plain.size(), 0, cKvxPkgFile::deriveKey(quint64(plain.size())));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(plain) == plain.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString kalvixctl =
        QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1])
                           : QCoreApplication::applicationDirPath() + "/../tools/kalvixctl")
            .absoluteFilePath();
    if (!QFileInfo(kalvixctl).isExecutable()) {
        std::fprintf(stderr, "bench_hostile_package: kalvixctl not found at %s\n", qPrintable(kalvixctl));
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::string dirStd = dir.path().toStdString();

    // update: T = 1 MiB, three chunks of 256 MiB.
    const quint32 kChunk = 256u << 20;
    QByteArray chunks;
    for (quint32 i = 0; i < 3; ++i)
        chunks += ZeroChunk(i, kChunk);
    const QByteArray stream = pkgtest::streamHeader(3, quint64(24 + chunks.size()), 1 << 20) + chunks;
    const QByteArray descriptor = "<KalvixPackage><Version value=\"21\"/><SourceFile tag=\"LinuxKernel\" "
                                  "version=\"21\" offset=\"16\" size=\"" +
                                  QByteArray::number(stream.size()) + "\"/></KalvixPackage>";
    const QString package = dir.filePath(QStringLiteral("kalvixupdate.cab"));
    if (!WritePackage(package, stream, descriptor)) {
        std::fprintf(stderr, "bench_hostile_package: cannot write the package\n");
        return 1;
    }
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.version = 0x12;
    std::string error;
    if (!KalvixSim::CreateKalvixImage(dirStd + "/a.kvxdisk", options, &error)) {
        std::fprintf(stderr, "bench_hostile_package: %s\n", error.c_str());
        return 1;
    }
    const ChildRun update =
        RunChild({kalvixctl.toStdString(), "--simulate", dirStd, "update", "0", "--yes"}, dirStd);
    std::printf(
        "update, package of %.2f MB announcing 1 MiB in 3 chunks of 256 MiB: exit %d, peak RSS %.1f MiB\n",
        QFileInfo(package).size() / 1e6, update.status, update.maxRssKiB / 1024.0);

    // inspect: many SourceFile elements, each with its own one-chunk stream.
    for (int count : {10000, 20000}) {
        const QByteArray single = pkgtest::streamOf({QByteArray(4, '\0')});
        QByteArray streams;
        QByteArray elements;
        for (int i = 0; i < count; ++i) {
            elements += "<SourceFile tag=\"C" + QByteArray::number(i) + "\" version=\"21\" offset=\"" +
                        QByteArray::number(16 + streams.size()) + "\" size=\"" +
                        QByteArray::number(single.size()) + "\"/>\n";
            streams += single;
        }
        const QString path = dir.filePath(QStringLiteral("many.cab"));
        if (!WritePackage(path, streams,
                          "<KalvixPackage><Version value=\"21\"/>\n" + elements + "</KalvixPackage>")) {
            std::fprintf(stderr, "bench_hostile_package: cannot write the package\n");
            return 1;
        }
        const ChildRun inspect = RunChild({kalvixctl.toStdString(), "inspect", path.toStdString()}, dirStd);
        std::printf("inspect, %d SourceFile elements: exit %d, %.2f s (%.2f s of CPU)\n", count,
                    inspect.status, inspect.seconds, inspect.cpuSeconds);
    }
    return 0;
}
