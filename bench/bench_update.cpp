// bench_update: a firmware update of an emulated Kalvix through kalvixctl,
// against the floor of the same work done by the plainest tools.
//
// Package: LinuxKernel 8 MiB, RootFS 256 MiB, LogOn 2 MiB in 256 KiB chunks,
// half of the chunks random bytes and half text-like data. The disk image
// lies on tmpfs (/dev/shm when present). Measured in one run, several times:
//   update  `kalvixctl --simulate DIR update IMAGE --yes --no-verify` as a child
//           process: the check of the whole package before writing, then the
//           write (wall and CPU time, peak RSS from wait4)
//   check   the same command on a device newer than the package, which is
//           refused right after the check: start-up, scan and the check alone
//   read-back  at 35 MB/s, the update with its read-back against the update
//           without, and `kalvixctl verify IMAGE` (which decodes the package too)
//   floor   inflating the same chunk payloads with zlib in this process, plus
//           writing the same bytes into the same image with dd conv=notrunc
// and once more with the emulator capped at 35 MB/s, against the time the
// written bytes need at that rate (goal: update <= 1.10 x).
//
// Usage: bench_update [PATH-TO-KALVIXCTL] [REPETITIONS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "KalvixImage.h"
#include "cKvxPackageWriter.h"

namespace {

const int kChunk = 256 * 1024;
const int kLevel = Z_DEFAULT_COMPRESSION;

struct ComponentSpec
{
    const char* tag;
    int number; // partition
    qint64 bytes;
};
const ComponentSpec kComponents[] = {
    {"LinuxKernel", 5, 8 << 20},
    {"RootFS", 6, 256 << 20},
    {"LogOn", 8, 2 << 20},
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Half the chunks random, half text that compresses about 4:1.
QByteArray MakeComponent(qint64 bytes, quint32 seed)
{
    QByteArray data(int(bytes), Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull * (seed + 1);
    const char* words[] = {"kalvix ", "firmware ", "block ", "partition ", "0x1f ", "config=", "\n", "root "};
    for (qint64 chunk = 0; chunk * kChunk < bytes; ++chunk) {
        const qint64 begin = chunk * kChunk;
        const qint64 end = std::min(bytes, begin + kChunk);
        if (chunk % 2 == 0) {
            for (qint64 i = begin; i < end; i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                for (qint64 j = i; j < std::min(end, i + 8); ++j)
                    data[int(j)] = char(state >> (8 * (j - i)));
            }
        } else {
            qint64 i = begin;
            while (i < end) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                const char* word = words[(state >> 33) % 8];
                for (const char* c = word; *c && i < end; ++c)
                    data[int(i++)] = *c;
                if ((state >> 40) % 5 == 0 && i < end)
                    data[int(i++)] = char('0' + (state >> 50) % 10);
            }
        }
    }
    return data;
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A child forked from this (large) process would carry its peak RSS into the
// program it runs, so the programs are started by a launcher forked while the
// bench is still small. It reads requests from a pipe and answers each with a
// ChildRun.
class Launcher
{
public:
    Launcher()
    {
        int requests[2], answers[2];
        if (pipe(requests) != 0 || pipe(answers) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(requests[1]);
            close(answers[0]);
            Serve(requests[0], answers[1]);
            _exit(0);
        }
        close(requests[0]);
        close(answers[1]);
        requests_ = requests[1];
        answers_ = answers[0];
    }
    ~Launcher()
    {
        if (requests_ >= 0)
            close(requests_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }

    ChildRun Run(const std::vector<std::string>& args, const std::string& workDir)
    {
        std::string request = workDir + '\0';
        for (const std::string& arg : args)
            request += arg + '\0';
        const uint32_t size = uint32_t(request.size());
        ChildRun run;
        if (!WriteAll(requests_, &size, sizeof(size)) || !WriteAll(requests_, request.data(), size) ||
            !ReadAll(answers_, &run, sizeof(run)))
            run.status = -1;
        return run;
    }

private:
    static bool WriteAll(int fd, const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = write(fd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    static bool ReadAll(int fd, void* data, size_t size)
    {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = read(fd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    static void Serve(int in, int out)
    {
        uint32_t size = 0;
        while (ReadAll(in, &size, sizeof(size))) {
            std::string request(size, '\0');
            if (!ReadAll(in, &request[0], size))
                return;
            std::vector<std::string> parts;
            size_t begin = 0;
            for (size_t end; (end = request.find('\0', begin)) != std::string::npos; begin = end + 1)
                parts.push_back(request.substr(begin, end - begin));
            const std::string workDir = parts.empty() ? std::string() : parts.front();
            const ChildRun run = RunChild(
                std::vector<std::string>(parts.begin() + (parts.empty() ? 0 : 1), parts.end()), workDir);
            if (!WriteAll(out, &run, sizeof(run)))
                return;
        }
    }

    pid_t pid_ = -1;
    int requests_ = -1;
    int answers_ = -1;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    Launcher launcher;
    QCoreApplication app(argc, argv);
    // Absolute, since the child runs in the work directory.
    const QString kalvixctl =
        QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1])
                           : QCoreApplication::applicationDirPath() + "/../tools/kalvixctl")
            .absoluteFilePath();
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!QFileInfo(kalvixctl).isExecutable()) {
        std::fprintf(stderr, "bench_update: kalvixctl not found at %s\n", qPrintable(kalvixctl));
        return 1;
    }

    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QByteArray pattern = (base + QStringLiteral("/kalvix-bench-XXXXXX")).toLocal8Bit();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const QString dir = QString::fromLocal8Bit(pattern);
    const std::string dirStd = pattern.toStdString();
    // The work directory goes whatever way the bench ends.
    struct Cleanup
    {
        QString dir;
        ~Cleanup() { QDir(dir).removeRecursively(); }
    } cleanup{dir};
    std::printf("work directory: %s\n", qPrintable(dir));

    // The package, and the same payloads compressed here for the floor.
    cKvxPackageWriter writer;
    writer.setVersion(0x15);
    writer.setChunkSize(kChunk);
    std::vector<QByteArray> payloads;
    std::vector<uLong> plainSizes;
    quint64 totalBytes = 0;
    for (const ComponentSpec& component : kComponents) {
        const QByteArray data = MakeComponent(component.bytes, quint32(component.number));
        const QString file = dir + "/" + component.tag + ".bin";
        if (!WriteFile(file, data) || !writer.addComponent(component.tag, 0x15, file)) {
            std::fprintf(stderr, "bench_update: cannot prepare %s\n", component.tag);
            return 1;
        }
        for (qint64 offset = 0; offset < data.size(); offset += kChunk) {
            const int size = int(std::min<qint64>(kChunk, data.size() - offset));
            uLongf length = compressBound(uLong(size));
            QByteArray payload(int(length), Qt::Uninitialized);
            compress2(reinterpret_cast<Bytef*>(payload.data()), &length,
                      reinterpret_cast<const Bytef*>(data.constData() + offset), uLong(size), kLevel);
            payload.resize(int(length));
            payloads.push_back(payload);
            plainSizes.push_back(uLong(size));
        }
        totalBytes += quint64(component.bytes);
    }
    if (!writer.write(dir + "/kalvixupdate.cab")) {
        std::fprintf(stderr, "bench_update: %s\n", qPrintable(writer.errorString()));
        return 1;
    }
    quint64 payloadBytes = 0;
    for (const QByteArray& payload : payloads)
        payloadBytes += quint64(payload.size());
    std::printf("components: %.1f MiB in %zu chunks, compressed to %.1f MiB\n", totalBytes / 1048576.0,
                payloads.size(), payloadBytes / 1048576.0);

    const std::string image = dirStd + "/kalvix.kvxdisk";
    KalvixSim::KalvixImageOptions options;
    options.version = 0x10;
    KalvixSim::ImageLayout layout;
    std::string error;
    if (!KalvixSim::CreateKalvixImage(image, options, &error, &layout)) {
        std::fprintf(stderr, "bench_update: %s\n", error.c_str());
        return 1;
    }

    // A device newer than the package: the update is refused once the package has been checked.
    const std::string newer = dirStd + "/newer.kvxdisk";
    KalvixSim::KalvixImageOptions newerOptions;
    newerOptions.version = 0x20;
    if (!KalvixSim::CreateKalvixImage(newer, newerOptions, &error)) {
        std::fprintf(stderr, "bench_update: %s\n", error.c_str());
        return 1;
    }

    const std::vector<std::string> update = {
        kalvixctl.toStdString(), "--simulate", dirStd, "update", image, "--yes", "--no-verify"};
    const std::vector<std::string> checkOnly = {
        kalvixctl.toStdString(), "--simulate", dirStd, "update", newer, "--yes", "--no-verify"};
    const std::vector<std::string> verify = {kalvixctl.toStdString(), "--simulate", dirStd, "verify", image};
    auto floorRun = [&](double& inflateSeconds, double& ddSeconds) {
        std::vector<unsigned char> out(kChunk);
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < payloads.size(); ++i) {
            uLongf length = plainSizes[i];
            if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(payloads[i].constData()),
                           uLong(payloads[i].size())) != Z_OK ||
                length != plainSizes[i]) {
                std::fprintf(stderr, "bench_update: inflate failed\n");
                return false;
            }
        }
        inflateSeconds = Seconds(start);
        start = std::chrono::steady_clock::now();
        for (const ComponentSpec& component : kComponents) {
            uint64_t offset = 0;
            for (const auto& partition : layout.partitions) {
                if (partition.number == component.number)
                    offset = partition.first * layout.blockSize;
            }
            const ChildRun dd =
                launcher.Run({"dd", "if=" + dirStd + "/" + component.tag + ".bin", "of=" + image, "bs=256K",
                              "oflag=seek_bytes", "seek=" + std::to_string(offset), "conv=notrunc"},
                             std::string());
            if (dd.status != 0) {
                std::fprintf(stderr, "bench_update: dd failed\n");
                return false;
            }
        }
        ddSeconds = Seconds(start);
        return true;
    };

    // Warm-up: the first writes into the sparse image allocate its pages.
    double warmInflate = 0, warmDd = 0;
    if (!floorRun(warmInflate, warmDd))
        return 1;

    std::vector<double> updateTimes, updateCpu, checkTimes, checkCpu, floorTimes;
    long peakRss = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        const ChildRun run = launcher.Run(update, dirStd);
        if (run.status != 0) {
            std::fprintf(stderr, "bench_update: kalvixctl update exited with %d\n", run.status);
            return 1;
        }
        updateTimes.push_back(run.seconds);
        updateCpu.push_back(run.cpuSeconds);
        peakRss = std::max(peakRss, run.maxRssKiB);
        const ChildRun check = launcher.Run(checkOnly, dirStd);
        if (check.status != 1) {
            std::fprintf(stderr, "bench_update: the refused update exited with %d\n", check.status);
            return 1;
        }
        checkTimes.push_back(check.seconds);
        checkCpu.push_back(check.cpuSeconds);
        double inflateSeconds = 0, ddSeconds = 0;
        if (!floorRun(inflateSeconds, ddSeconds))
            return 1;
        floorTimes.push_back(inflateSeconds + ddSeconds);
        std::printf("run %d: update %.3f s (cpu %.3f s); check alone %.3f s (cpu %.3f s); floor %.3f s "
                    "(inflate %.3f s + dd %.3f s)\n",
                    rep + 1, run.seconds, run.cpuSeconds, check.seconds, check.cpuSeconds,
                    inflateSeconds + ddSeconds, inflateSeconds, ddSeconds);
    }
    const double updateMin = *std::min_element(updateTimes.begin(), updateTimes.end());
    const double floorMin = *std::min_element(floorTimes.begin(), floorTimes.end());
    std::printf("update: min %.3f s, median %.3f s (%.1f MB/s), cpu median %.3f s\n", updateMin,
                Median(updateTimes), totalBytes / updateMin / 1e6, Median(updateCpu));
    std::printf("check alone (start-up, scan, whole-package check): min %.3f s, median %.3f s, cpu median "
                "%.3f s\n",
                *std::min_element(checkTimes.begin(), checkTimes.end()), Median(checkTimes),
                Median(checkCpu));
    std::printf("floor:  min %.3f s, median %.3f s\n", floorMin, Median(floorTimes));
    std::printf("ratio update/floor: min %.2f, median %.2f (target <= 1.30)\n", updateMin / floorMin,
                Median(updateTimes) / Median(floorTimes));
    std::printf("peak RSS of kalvixctl update: %.1f MiB (target < 64 MiB)\n", peakRss / 1024.0);

    // Capped at USB 2.0 speed.
    const double rate = 35e6;
    if (!WriteFile(dir + "/kalvix.kvxdisk.json", "{\"throttle\": {\"bandwidthBytesPerSecond\": 35000000}}\n"))
        return 1;
    const double ideal = (totalBytes + 512) / rate;
    std::vector<double> cappedTimes;
    for (int rep = 0; rep < repetitions; ++rep) {
        const ChildRun throttled = launcher.Run(update, dirStd);
        if (throttled.status != 0) {
            std::fprintf(stderr, "bench_update: capped update exited with %d\n", throttled.status);
            return 1;
        }
        cappedTimes.push_back(throttled.seconds);
        std::printf("capped at 35 MB/s, run %d: update %.3f s (cpu %.3f s), ratio %.3f\n", rep + 1,
                    throttled.seconds, throttled.cpuSeconds, throttled.seconds / ideal);
    }
    const double cappedMin = *std::min_element(cappedTimes.begin(), cappedTimes.end());
    std::printf("capped at 35 MB/s: update with the check, without read-back: min %.3f s, median %.3f s; "
                "bytes written / 35 MB/s = %.3f s; ratio min %.3f, median %.3f (target <= 1.10)\n",
                cappedMin, Median(cappedTimes), ideal, cappedMin / ideal, Median(cappedTimes) / ideal);
    // The update's own read-back: the same update with it, against the median without.
    std::vector<std::string> updateVerified = update;
    updateVerified.pop_back();
    const ChildRun withReadBack = launcher.Run(updateVerified, dirStd);
    std::printf("capped at 35 MB/s: update with read-back %.3f s (exit %d, cpu %.3f s); the read-back adds "
                "%.3f s against the median without; bytes read / 35 MB/s = %.3f s\n",
                withReadBack.seconds, withReadBack.status, withReadBack.cpuSeconds,
                withReadBack.seconds - Median(cappedTimes), totalBytes / rate);
    const ChildRun verified = launcher.Run(verify, dirStd);
    const double readIdeal = totalBytes / rate;
    std::printf("capped at 35 MB/s: kalvixctl verify (package decoded and hashed, then the read-back) %.3f s "
                "(exit %d, cpu %.3f s); bytes read / 35 MB/s = "
                "%.3f s; ratio %.3f\n",
                verified.seconds, verified.status, verified.cpuSeconds, readIdeal,
                verified.seconds / readIdeal);
    QFile::remove(dir + "/kalvix.kvxdisk.json");
    return 0;
}
