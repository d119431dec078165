// bench_fleet: updating several emulated Kalvix devices (four unless told
// otherwise) in one kalvixctl run against updating one alone, side by side in
// one run of the bench.
//
// Package: LinuxKernel 8 MiB, RootFS 256 MiB, LogOn 2 MiB in 256 KiB chunks,
// half of the chunks random bytes and half text-like data, built with
// `kalvixctl pack`. Every device is capped at 35 MB/s (USB 2.0) by its
// sidecar; the images lie on tmpfs (/dev/shm when present). Alternating
// (one, several, several, one, ...), it runs
//   one   `kalvixctl --simulate ONE update 0 --yes`
//   several `kalvixctl --simulate SEVERAL update 0 1 2 3 --yes`
// as child processes (with DEVICES devices instead of four when given) and
// reports wall time, CPU time and peak RSS (wait4) of each, the ratio
// several/one (target <= 1.15) and the peak RSS of the several-device run
// (target < 96 MiB), with the load average seen around each run.
//
// Usage: bench_fleet [PATH-TO-KALVIXCTL] [PAIRS] [DEVICES] [-- EXTRA UPDATE OPTIONS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "ComponentData.h"
#include "KalvixImage.h"

namespace {

const int kChunk = 256 * 1024;
const double kRate = 35e6;

std::string LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? (fields[0] + " " + fields[1] + " " + fields[2]).toStdString() : "?";
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.size() % 2 ? values[values.size() / 2]
                             : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

bool CreateDevice(const std::string& path)
{
    KalvixSim::KalvixImageOptions options;
    options.version = 0x10;
    std::string error;
    if (!KalvixSim::CreateKalvixImage(path, options, &error)) {
        std::fprintf(stderr, "bench_fleet: %s\n", error.c_str());
        return false;
    }
    QFile sidecar(QString::fromStdString(path + ".json"));
    return sidecar.open(QIODevice::WriteOnly) &&
           sidecar.write("{\"throttle\": {\"bandwidthBytesPerSecond\": 35000000}}\n") > 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as it is measured
    QStringList args = app.arguments().mid(1);
    QStringList extra;
    const int separator = int(args.indexOf(QStringLiteral("--")));
    if (separator >= 0) {
        extra = args.mid(separator + 1);
        args = args.mid(0, separator);
    }
    const QString kalvixctl =
        QFileInfo(!args.isEmpty() ? args.at(0)
                                  : QCoreApplication::applicationDirPath() + "/../tools/kalvixctl")
            .absoluteFilePath();
    const int pairs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 2;
    const int devices = args.size() > 2 ? std::max(2, args.at(2).toInt()) : 4;
    if (!QFileInfo(kalvixctl).isExecutable()) {
        std::fprintf(stderr, "bench_fleet: kalvixctl not found at %s\n", qPrintable(kalvixctl));
        return 1;
    }

    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QByteArray pattern = (base + QStringLiteral("/kalvix-fleet-XXXXXX")).toLocal8Bit();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern.toStdString();
    struct Cleanup
    {
        QString dir;
        ~Cleanup() { QDir(dir).removeRecursively(); }
    } cleanup{QString::fromStdString(dir)};
    std::printf("work directory: %s\n", dir.c_str());

    const struct
    {
        const char* tag;
        qint64 bytes;
    } components[] = {{"LinuxKernel", 8 << 20}, {"RootFS", 256 << 20}, {"LogOn", 2 << 20}};
    std::vector<std::string> pack = {
        kalvixctl.toStdString(), "pack", "-o", "kalvixupdate.cab", "--version", "1.5", "--chunk-size",
        std::to_string(kChunk)};
    quint64 totalBytes = 0;
    for (const auto& component : components) {
        const QString file = QString::fromStdString(dir) + "/" + component.tag + ".bin";
        if (!WriteComponent(file, component.bytes, quint64(totalBytes), kChunk)) {
            std::fprintf(stderr, "bench_fleet: cannot write %s\n", qPrintable(file));
            return 1;
        }
        pack.push_back(std::string(component.tag) + "=" + component.tag + ".bin");
        totalBytes += quint64(component.bytes);
    }
    const ChildRun packed = RunChild(pack, dir);
    if (packed.status != 0) {
        std::fprintf(stderr, "bench_fleet: kalvixctl pack exited with %d\n", packed.status);
        return 1;
    }
    for (const auto& component : components)
        QFile::remove(QString::fromStdString(dir) + "/" + component.tag + ".bin");

    const std::string one = dir + "/one";
    const std::string several = dir + "/several";
    if (!QDir().mkpath(QString::fromStdString(one)) || !QDir().mkpath(QString::fromStdString(several)) ||
        !CreateDevice(one + "/a.kvxdisk"))
        return 1;
    std::vector<std::string> indexes;
    for (int i = 0; i < devices; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%02d", i);
        if (!CreateDevice(several + "/" + name + ".kvxdisk"))
            return 1;
        indexes.push_back(std::to_string(i));
    }
    auto command = [&](const std::string& simulate, std::vector<std::string> devices) {
        std::vector<std::string> argv = {kalvixctl.toStdString(), "--simulate", simulate, "update"};
        argv.insert(argv.end(), devices.begin(), devices.end());
        argv.push_back("--yes");
        for (const QString& option : extra)
            argv.push_back(option.toStdString());
        return argv;
    };
    const std::vector<std::string> updateOne = command(one, {"0"});
    const std::vector<std::string> updateSeveral = command(several, indexes);
    std::printf("package: %.0f MiB of components; devices capped at 35 MB/s; bytes / 35 MB/s = %.2f s\n",
                totalBytes / 1048576.0, totalBytes / kRate);
    if (!extra.isEmpty())
        std::printf("update options: %s\n", qPrintable(extra.join(' ')));

    std::vector<double> oneTimes, severalTimes;
    long oneRss = 0, severalRss = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        // One, several, then several, one: a drift in the machine's load hits both alike.
        const bool oneFirst = pair % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool isOne = (k == 0) == oneFirst;
            const std::string before = LoadAverage();
            const ChildRun run = RunChild(isOne ? updateOne : updateSeveral, dir);
            if (run.status != 0) {
                std::fprintf(stderr, "bench_fleet: kalvixctl update exited with %d\n", run.status);
                return 1;
            }
            (isOne ? oneTimes : severalTimes).push_back(run.seconds);
            long& rss = isOne ? oneRss : severalRss;
            rss = std::max(rss, run.maxRssKiB);
            std::printf(
                "%2d device(s): %.3f s wall, %.2f s CPU, peak RSS %.1f MiB (load before %s, after %s)\n",
                isOne ? 1 : devices, run.seconds, run.cpuSeconds, run.maxRssKiB / 1024.0, before.c_str(),
                LoadAverage().c_str());
        }
    }
    const double oneMedian = Median(oneTimes);
    const double severalMedian = Median(severalTimes);
    std::printf("one device:    median %.3f s, min %.3f s\n", oneMedian,
                *std::min_element(oneTimes.begin(), oneTimes.end()));
    std::printf("%2d devices:    median %.3f s, min %.3f s\n", devices, severalMedian,
                *std::min_element(severalTimes.begin(), severalTimes.end()));
    std::printf("ratio %d/one: median %.3f, worst pair %.3f (target <= 1.15)\n", devices, severalMedian / oneMedian,
                [&] {
                    double worst = 0;
                    for (size_t i = 0; i < oneTimes.size() && i < severalTimes.size(); ++i)
                        worst = std::max(worst, severalTimes[i] / oneTimes[i]);
                    return worst;
                }());
    std::printf("peak RSS: one device %.1f MiB, %d devices %.1f MiB (target < 96 MiB)\n", oneRss / 1024.0, devices,
                severalRss / 1024.0);
    return 0;
}
