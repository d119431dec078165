// bench_chunk_memory: the peak memory of `kalvixctl --simulate DIR update
// --all --dry-run` (the whole check of the package: every chunk read and
// inflated on every core, nothing written) on packages of large chunks, run
// on one core and on two (taskset), against the goal of 320 MiB on two cores.
//
//   zeros-128M  1 GiB of zeros in 128 MiB chunks (a package of about 1 MB);
//               chunks above the largest accepted are refused from their header
//   zeros-64M   1 GiB of zeros in 64 MiB chunks, the largest accepted
//   random-64M  192 MiB of random bytes in 64 MiB chunks (stored, so every
//               payload is as large as its data)
//
// The packages are written by a child process, so that this process stays
// small and the programs it starts carry none of its memory. Peak RSS is
// wait4's ru_maxrss (the figure /usr/bin/time -v shows).
//
// Usage: bench_chunk_memory [PATH-TO-KALVIXCTL] [REPETITIONS]
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "KalvixImage.h"
#include "PackageFixture.h"
#include "cKvxPkgFile.h"

namespace {

struct PackageShape
{
    const char* name;
    quint32 chunkBytes;
    int chunks;
    bool random;
};
const PackageShape kPackages[] = {
    {"zeros-128M", 128u << 20, 8, false},
    {"zeros-64M", 64u << 20, 16, false},
    {"random-64M", 64u << 20, 3, true},
};
const double kGoalMiB = 320;

// One chunk as a package holds it: zeros compressed at level 9, random bytes
// stored (level 0).
QByteArray MakeChunk(quint32 index, quint32 bytes, bool random, quint64& state)
{
    QByteArray data(qsizetype(bytes), '\0');
    if (random) {
        for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::copy(reinterpret_cast<const char*>(&state), reinterpret_cast<const char*>(&state) + 8,
                      data.data() + i);
        }
    }
    uLongf length = compressBound(bytes);
    QByteArray compressed(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &length,
                  reinterpret_cast<const Bytef*>(data.constData()), bytes, random ? 0 : 9) != Z_OK)
        return QByteArray();
    compressed.truncate(qsizetype(length));
    return pkgtest::chunk(index, pkgtest::be32(bytes) + compressed, bytes);
}

// The package of this shape: one RootFS stream at version 2.1.
bool WritePackage(const QString& path, const PackageShape& shape)
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    QByteArray chunks;
    for (int i = 0; i < shape.chunks; ++i) {
        const QByteArray chunk = MakeChunk(quint32(i), shape.chunkBytes, shape.random, state);
        if (chunk.isEmpty())
            return false;
        chunks += chunk;
    }
    const quint64 total = quint64(shape.chunkBytes) * quint64(shape.chunks);
    const QByteArray stream = pkgtest::streamHeader(shape.chunks, quint64(24 + chunks.size()), total) + chunks;
    chunks = QByteArray();
    const QByteArray descriptor = "<KalvixPackage><Version value=\"33\"/><SourceFile tag=\"RootFS\" "
                                  "version=\"33\" offset=\"16\" size=\"" +
                                  QByteArray::number(stream.size()) + "\"/></KalvixPackage>";
    QByteArray plain = pkgtest::container(stream, descriptor);
    cKvxPkgFile::scramble(plain.data(), plain.size(), 0, cKvxPkgFile::deriveKey(quint64(plain.size())));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(plain) == plain.size();
}

// Writes every package and the image in a child process; true when it succeeded.
bool Prepare(const std::string& dir)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const PackageShape& shape : kPackages) {
            if (!WritePackage(QString::fromStdString(dir + "/" + shape.name + ".cab"), shape)) {
                std::fprintf(stderr, "bench_chunk_memory: cannot write the package %s\n", shape.name);
                _exit(1);
            }
        }
        KalvixSim::KalvixImageOptions options;
        options.version = 0x12;
        std::string error;
        if (!KalvixSim::CreateKalvixImage(dir + "/a.kvxdisk", options, &error)) {
            std::fprintf(stderr, "bench_chunk_memory: %s\n", error.c_str());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString kalvixctl =
        QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1])
                           : QCoreApplication::applicationDirPath() + "/../tools/kalvixctl")
            .absoluteFilePath();
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!QFileInfo(kalvixctl).isExecutable()) {
        std::fprintf(stderr, "bench_chunk_memory: kalvixctl not found at %s\n", qPrintable(kalvixctl));
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid() || !Prepare(dir.path().toStdString()))
        return 1;
    const std::string dirStd = dir.path().toStdString();

    bool met = true;
    std::printf("update --all --dry-run, peak RSS over %d runs (MiB), goal on two cores <= %.0f MiB\n",
                repetitions, kGoalMiB);
    for (const PackageShape& shape : kPackages) {
        const std::string package = dirStd + "/" + shape.name + ".cab";
        for (const char* cores : {"0", "0,1"}) {
            long peak = 0;
            double seconds = 0;
            int status = 0;
            for (int i = 0; i < repetitions; ++i) {
                const ChildRun run = RunChild({"taskset", "-c", cores, kalvixctl.toStdString(), "--simulate",
                                               dirStd, "update", "--all", "--dry-run", "--package", package},
                                              dirStd);
                peak = std::max(peak, run.maxRssKiB);
                seconds += run.seconds;
                status = run.status;
            }
            const bool twoCores = std::string(cores) == "0,1";
            const double mib = peak / 1024.0;
            if (twoCores && mib > kGoalMiB)
                met = false;
            std::printf("  %-10s (%6.1f MB) on %s: exit %d, peak RSS %6.1f MiB, %.2f s a run%s\n", shape.name,
                        QFileInfo(QString::fromStdString(package)).size() / 1e6,
                        twoCores ? "two cores" : "one core ", status, mib, seconds / repetitions,
                        twoCores ? (mib <= kGoalMiB ? "  (within the goal)" : "  (ABOVE THE GOAL)") : "");
        }
    }
    return met ? 0 : 2;
}
