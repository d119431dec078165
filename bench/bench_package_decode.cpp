// Decoding speed and memory of a component stream read through the
// unscrambling package file, against inflating the same payloads with zlib
// alone.
//
//   bench_package_decode [MIB] [REPETITIONS]
//
// Builds a package with one component of MIB MiB (default 256) of mixed
// compressible and random data in 256 KiB chunks, in /dev/shm when present.
// Prints min and median times of both paths and their ratio (goal: at most
// 1.15), and the peak memory growth of a decode in a child process for this
// component and for one of 1/16 its size (goal: one payload plus one chunk
// plus a small constant, whatever the size).
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <vector>

#include <zlib.h>

#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cKvxPackageWriter.h"
#include "cKvxPkgFile.h"

namespace {

constexpr qint64 kChunk = 256 * 1024;

// Deterministic data, generated on the fly: 32 KiB runs alternating between
// log-like text and pseudo-random bytes.
class MixedSource : public QIODevice
{
public:
    explicit MixedSource(qint64 size) : mSize(size) {}
    bool isSequential() const override { return true; }
    bool atEnd() const override { return mDone >= mSize; }

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        const qint64 n = std::min(maxlen, mSize - mDone);
        for (qint64 i = 0; i < n; ++i, ++mDone) {
            if ((mDone >> 15) & 1) {
                mState ^= mState << 13;
                mState ^= mState >> 7;
                mState ^= mState << 17;
                data[i] = char(mState >> 24);
            } else {
                static const char text[] = "2026-12-15 kalvix firmware block %08d written ok; ";
                data[i] = text[(mDone + (mDone >> 12)) % (sizeof text - 1)];
            }
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 mSize;
    qint64 mDone = 0;
    quint64 mState = 0x9E3779B97F4A7C15ull;
};

bool buildPackage(const QString& path, qint64 size)
{
    MixedSource source(size);
    source.open(QIODevice::ReadOnly);
    cKvxPackageWriter writer;
    writer.setVersion(0x15);
    writer.setChunkSize(kChunk);
    return writer.addComponent(QStringLiteral("RootFS"), 0x15, &source) && writer.write(path);
}

struct Payload
{
    QByteArray bytes;
    quint32 dataSize;
};

// The chunk payloads of the component, read out of the plain package bytes.
std::vector<Payload> loadPayloads(const QString& path, qint64* largestPayload)
{
    std::vector<Payload> payloads;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return payloads;
    QByteArray plain = file.readAll();
    cKvxPkgFile::scramble(plain.data(), plain.size(), 0, cKvxPkgFile::deriveKey(quint64(plain.size())));
    auto be32 = [&](qsizetype at) {
        const uchar* p = reinterpret_cast<const uchar*>(plain.constData()) + at;
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    };
    const qint32 count = qint32(be32(16 + 4));
    qsizetype at = 16 + 24;
    *largestPayload = 0;
    for (qint32 i = 0; i < count; ++i) {
        const quint32 c = be32(at + 4);
        payloads.push_back({plain.mid(at + 12, c), be32(at + 8)});
        *largestPayload = std::max<qint64>(*largestPayload, c);
        at += 12 + c;
    }
    return payloads;
}

// zlib alone: inflate every payload into one reused buffer.
quint64 inflateAll(const std::vector<Payload>& payloads)
{
    QByteArray out;
    quint64 total = 0;
    for (const Payload& payload : payloads) {
        out.resize(payload.dataSize);
        uLongf length = payload.dataSize;
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(payload.bytes.constData()) + 4,
                       uLong(payload.bytes.size() - 4)) != Z_OK)
            return 0;
        total += length;
    }
    return total;
}

// The updater's path: open the package, open the component, take every chunk.
quint64 decodeAll(const QString& path, void (*afterChunk)() = nullptr)
{
    cKvxPackage package;
    if (!package.open(QFile::encodeName(path).toStdString()))
        return 0;
    cCompressedStream stream;
    if (!package.openComponent("RootFS", stream))
        return 0;
    QByteArray chunk;
    quint64 total = 0;
    bool atEnd = false;
    while (stream.nextChunk(chunk, &atEnd)) {
        total += quint64(chunk.size());
        if (afterChunk)
            afterChunk();
    }
    return atEnd ? total : 0;
}

qint64 statusKiB(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    qint64 value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0)
            value = std::atoll(line + n + 1);
    }
    std::fclose(f);
    return value;
}

// Peak resident growth of one decode, in KiB, measured in a fresh process
// (this program started again with --peak) that first decodes warmUp, a
// package of one tiny chunk, so that code and libraries are paged in, and
// then resets its high-water mark.
// Also gives the largest heap growth seen between chunks, which the kernel's
// batched resident-set counters can under-report.
qint64 decodePeakKiB(const char* self, const QString& path, const QString& warmUp, qint64* heapKiB)
{
    QProcess process;
    process.start(QString::fromLocal8Bit(self), {QStringLiteral("--peak"), path, warmUp});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    const QList<QByteArray> fields = process.readAllStandardOutput().simplified().split(' ');
    *heapKiB = fields.size() == 2 ? fields[1].toLongLong() : -1;
    return fields[0].toLongLong();
}

// Heap bytes in use (small blocks and mmapped ones), as glibc counts them.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 heapPeak = 0;
void sampleHeap()
{
    heapPeak = std::max(heapPeak, heapInUse());
}

int peakMode(const QString& path, const QString& warmUp)
{
    if (!decodeAll(warmUp))
        return 1;
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const qint64 before = statusKiB("VmRSS:");
    const qint64 heapBefore = heapInUse();
    heapPeak = heapBefore;
    if (!decodeAll(path, sampleHeap))
        return 1;
    std::printf("%lld %lld\n", statusKiB("VmHWM:") - before, (heapPeak - heapBefore) / 1024);
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
        return peakMode(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib < 16 || repetitions < 1) {
        std::fprintf(stderr, "usage: bench_package_decode [MIB >= 16] [REPETITIONS >= 1]\n");
        return 2;
    }
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_package_decode-XXXXXX"));
    const QString big = dir.filePath(QStringLiteral("big.cab"));
    const QString small = dir.filePath(QStringLiteral("small.cab"));
    const QString tiny = dir.filePath(QStringLiteral("tiny.cab"));
    QElapsedTimer timer;
    timer.start();
    if (!dir.isValid() || !buildPackage(big, mib << 20) || !buildPackage(small, (mib << 20) / 16) ||
        !buildPackage(tiny, 1000)) {
        std::fprintf(stderr, "cannot build the packages in %s\n", qPrintable(base));
        return 1;
    }
    std::printf("packages built in %s in %.1f s: %lld MiB component -> %lld bytes on disk\n",
                qPrintable(base), timer.elapsed() / 1000.0, mib, QFile(big).size());

    qint64 bigHeap = 0;
    qint64 smallHeap = 0;
    const qint64 bigPeak = decodePeakKiB(argv[0], big, tiny, &bigHeap);
    const qint64 smallPeak = decodePeakKiB(argv[0], small, tiny, &smallHeap);

    qint64 largestPayload = 0;
    const std::vector<Payload> payloads = loadPayloads(big, &largestPayload);
    std::vector<double> zlibTimes, decodeTimes;
    for (int r = 0; r < repetitions; ++r) {
        timer.restart();
        const quint64 inflated = inflateAll(payloads);
        zlibTimes.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        const quint64 decoded = decodeAll(big);
        decodeTimes.push_back(timer.nsecsElapsed() / 1e6);
        if (inflated != quint64(mib << 20) || decoded != inflated) {
            std::fprintf(stderr, "decode failed (%llu / %llu bytes)\n", decoded, inflated);
            return 1;
        }
    }
    const double zlibMin = *std::min_element(zlibTimes.begin(), zlibTimes.end());
    const double decodeMin = *std::min_element(decodeTimes.begin(), decodeTimes.end());
    const double zlibMedian = median(zlibTimes);
    const double decodeMedian = median(decodeTimes);
    std::printf("chunks: %zu of %lld KiB, largest payload %lld bytes, %d repetitions\n", payloads.size(),
                kChunk / 1024, largestPayload, repetitions);
    std::printf("zlib alone:        min %8.1f ms  median %8.1f ms  (%.0f MiB/s)\n", zlibMin, zlibMedian,
                mib * 1000.0 / zlibMin);
    std::printf("package decode:    min %8.1f ms  median %8.1f ms  (%.0f MiB/s)\n", decodeMin, decodeMedian,
                mib * 1000.0 / decodeMin);
    const double ratioMin = decodeMin / zlibMin;
    const double ratioMedian = decodeMedian / zlibMedian;
    std::printf("ratio:             min %.3f  median %.3f  (goal <= 1.15: %s)\n", ratioMin, ratioMedian,
                ratioMin <= 1.15 ? "met" : "MISSED");

    const qint64 bound = (largestPayload + kChunk) / 1024;
    std::printf("one payload + one chunk = %lld KiB\n", bound);
    std::printf("decode of %lld MiB: peak resident growth %lld KiB, peak heap growth %lld KiB\n", mib,
                bigPeak, bigHeap);
    std::printf("decode of %lld MiB: peak resident growth %lld KiB, peak heap growth %lld KiB\n", mib / 16,
                smallPeak, smallHeap);
    return 0;
}
