// What the signature check costs next to decoding the package it guards.
//
//   bench_package_signature [REPETITIONS]
//
// Builds a package of 266 MiB of components (LinuxKernel 8 MiB, RootFS
// 256 MiB, LogOn 2 MiB; 256 KiB chunks, half random and half text-like data,
// stored with zlib level 1) in /dev/shm when present, signs it with a fresh
// key, and times, several times each:
//   decode  open the package and decode every chunk of every component
//   check   cPackageTrust::check against one trusted key: one streamed
//           BLAKE2b-512 pass over the stored file plus two Ed25519 checks
// Prints the package size, min and median wall and CPU times of both, and
// their ratio (the CPU times show the work when the machine is shared).
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cKvxPackageWriter.h"
#include "cPackageSignature.h"
#include "cPackageTrust.h"
#include "cSecretKey.h"
#include "cTrustedKeys.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// size bytes in 256 KiB runs: pseudo-random runs and text-like runs in turn.
bool writeComponent(const QString& path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(256 * 1024, '\0');
    quint64 state = seed;
    for (qint64 done = 0, run = 0; done < size; done += block.size(), ++run) {
        for (qsizetype i = 0; i < block.size(); ++i) {
            if (run & 1) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                block[i] = char(state >> 24);
            } else {
                block[i] = "kalvix firmware block written ok; "[(i + run) % 34];
            }
        }
        const qint64 n = std::min<qint64>(block.size(), size - done);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

quint64 decodeAll(const QString& path)
{
    cKvxPackage package;
    if (!package.open(QFile::encodeName(path).toStdString()))
        return 0;
    quint64 total = 0;
    for (const std::string& name : package.componentNames()) {
        cCompressedStream stream;
        if (!package.openComponent(name, stream))
            return 0;
        QByteArray chunk;
        bool atEnd = false;
        while (stream.nextChunk(chunk, &atEnd))
            total += quint64(chunk.size());
        if (!atEnd)
            return 0;
    }
    return total;
}

bool checkOnce(const QString& path, const cTrustedKeys& keys)
{
    cKvxPackage package;
    return package.open(QFile::encodeName(path).toStdString()) &&
           cPackageTrust::check(package, keys).status == cPackageTrust::Verified;
}

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                          ? QStringLiteral("/dev/shm/kalvix-sign-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/kalvix-sign-XXXXXX"));
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("kalvixupdate.cab"));
    cKvxPackageWriter writer;
    writer.setVersion(0x15);
    writer.setCompressionLevel(1);
    const struct
    {
        const char* tag;
        qint64 size;
    } components[] = {{"LinuxKernel", 8 * kMiB}, {"RootFS", 256 * kMiB}, {"LogOn", 2 * kMiB}};
    quint64 seed = 0x9E3779B97F4A7C15ull;
    for (const auto& component : components) {
        const QString source = dir.filePath(QString::fromLatin1(component.tag));
        if (!writeComponent(source, component.size, seed++) ||
            !writer.addComponent(QString::fromLatin1(component.tag), 0x15, source))
            return 1;
    }
    if (!writer.write(path)) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
        return 1;
    }
    for (const auto& component : components)
        QFile::remove(dir.filePath(QString::fromLatin1(component.tag)));

    // Sign as a maker does and trust the key as an administrator does.
    cSecretKey key;
    QString error;
    QFile package(path);
    cPackageSignature::Hash hash{};
    cPackageSignature signature;
    if (!key.generate(error) || !package.open(QIODevice::ReadOnly) ||
        !cPackageSignature::hashFile(package.handle(), hash, error) ||
        !key.sign(hash, "bench", signature, error))
        return 1;
    QFile signatureFile(cPackageTrust::signaturePath(path));
    if (!signatureFile.open(QIODevice::WriteOnly) || signatureFile.write(signature.fileText()) < 0)
        return 1;
    signatureFile.close();
    const QString publicPath = dir.filePath(QStringLiteral("maker.pub"));
    QFile publicFile(publicPath);
    if (!publicFile.open(QIODevice::WriteOnly) || publicFile.write(key.publicKey().fileText()) < 0)
        return 1;
    publicFile.close();
    cTrustedKeys keys;
    if (!keys.addFile(publicPath, error))
        return 1;

    std::vector<double> decodeMs, checkMs, decodeCpu, checkCpu;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        double cpu = cpuMs();
        if (decodeAll(path) != quint64(266 * kMiB))
            return 1;
        decodeMs.push_back(timer.nsecsElapsed() / 1e6);
        decodeCpu.push_back(cpuMs() - cpu);
        timer.restart();
        cpu = cpuMs();
        if (!checkOnce(path, keys))
            return 1;
        checkMs.push_back(timer.nsecsElapsed() / 1e6);
        checkCpu.push_back(cpuMs() - cpu);
    }
    std::printf("package: %.1f MiB stored, 266 MiB of components, %d repetitions\n",
                double(package.size()) / kMiB, repetitions);
    std::printf("decode:  wall min %7.1f ms  median %7.1f ms   cpu median %7.1f ms\n",
                *std::min_element(decodeMs.begin(), decodeMs.end()), median(decodeMs), median(decodeCpu));
    std::printf("check:   wall min %7.1f ms  median %7.1f ms   cpu median %7.1f ms (%.0f MiB/s of cpu)\n",
                *std::min_element(checkMs.begin(), checkMs.end()), median(checkMs), median(checkCpu),
                double(package.size()) / kMiB / (median(checkCpu) / 1000));
    std::printf("check / decode (medians): wall %.2f  cpu %.2f\n", median(checkMs) / median(decodeMs),
                median(checkCpu) / median(decodeCpu));
    return 0;
}
