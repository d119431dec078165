// bench_station: UNITS emulated Kalvix devices (16 unless told otherwise)
// plugged in at once into a running `kalvixctl station`, against the same
// devices updated by `kalvixctl update --all --yes`, side by side in one run
// of the bench; both read back.
//
// Package: LinuxKernel 8 MiB, RootFS ROOTFS_MIB (256 unless told otherwise),
// LogOn 2 MiB in 256 KiB chunks, half of the chunks random bytes and half
// text-like, built with `kalvixctl pack`. Every device is capped at 35 MB/s
// by its sidecar; the images lie on tmpfs (/dev/shm when present) and are
// made afresh (version 1.0) before each run. Alternating (update, station,
// station, update, ...), it measures
//   update   the wall time of `kalvixctl --simulate DIR update --all --yes`
//   station  from the moment the images are renamed into the folder watched
//            by `kalvixctl --simulate DIR station --package kalvixupdate.cab
//            --count UNITS` (started beforehand and ready) to its end: the
//            device watcher's settling, the scan and the one run of all units
// and prints each, the medians and the ratio station/update (target <= 1.05).
// The station has opened and checked the package (decoding every component)
// before it waits for units, so that time is not in its figure; update --all
// does the same within its own.
//
// Usage: bench_station [PATH-TO-KALVIXCTL] [PAIRS] [UNITS] [ROOTFS_MIB]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.size() % 2 ? values[values.size() / 2]
                             : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

// Makes the units' images (and their sidecars) in folder under NAME.suffix.
bool CreateUnits(const QString& folder, int units, const QString& suffix)
{
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < units; ++i) {
        const QString name = QStringLiteral("%1/u%2.kvxdisk").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
        KalvixSim::KalvixImageOptions options;
        options.version = 0x10;
        options.mac = {{0x02, 0x4b, 0x56, 0x58, 0x01, uint8_t(i)}};
        std::string error;
        if (!KalvixSim::CreateKalvixImage((name + suffix).toStdString(), options, &error)) {
            std::fprintf(stderr, "bench_station: %s\n", error.c_str());
            return false;
        }
        QFile sidecar(name + QStringLiteral(".json"));
        if (!sidecar.open(QIODevice::WriteOnly) ||
            sidecar.write("{\"throttle\": {\"bandwidthBytesPerSecond\": 35000000}}\n") <= 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments().mid(1);
    const QString kalvixctl =
        QFileInfo(!args.isEmpty() ? args.at(0)
                                  : QCoreApplication::applicationDirPath() + "/../tools/kalvixctl")
            .absoluteFilePath();
    const int pairs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 2;
    const int units = args.size() > 2 ? std::max(1, std::min(255, args.at(2).toInt())) : 16;
    const qint64 rootfsMiB = args.size() > 3 ? std::max(1, args.at(3).toInt()) : 256;
    if (!QFileInfo(kalvixctl).isExecutable()) {
        std::fprintf(stderr, "bench_station: kalvixctl not found at %s\n", qPrintable(kalvixctl));
        return 1;
    }
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QByteArray pattern = (base + QStringLiteral("/kalvix-station-XXXXXX")).toLocal8Bit();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const QString dir = QString::fromLocal8Bit(pattern);
    struct Cleanup
    {
        QString dir;
        ~Cleanup() { QDir(dir).removeRecursively(); }
    } cleanup{dir};
    std::printf("work directory: %s\n", qPrintable(dir));

    const struct
    {
        const char* tag;
        qint64 bytes;
    } components[] = {{"LinuxKernel", 8 << 20}, {"RootFS", rootfsMiB << 20}, {"LogOn", 2 << 20}};
    std::vector<std::string> pack = {
        kalvixctl.toStdString(), "pack", "-o", "kalvixupdate.cab", "--version", "1.5", "--chunk-size",
        std::to_string(kChunk)};
    quint64 totalBytes = 0;
    for (const auto& component : components) {
        if (!WriteComponent(dir + "/" + component.tag + ".bin", component.bytes, totalBytes, kChunk))
            return 1;
        pack.push_back(std::string(component.tag) + "=" + component.tag + ".bin");
        totalBytes += quint64(component.bytes);
    }
    if (RunChild(pack, dir.toStdString()).status != 0) {
        std::fprintf(stderr, "bench_station: kalvixctl pack failed\n");
        return 1;
    }
    for (const auto& component : components)
        QFile::remove(dir + "/" + component.tag + ".bin");
    std::printf("package: %.0f MiB of components; %d units capped at 35 MB/s; bytes / 35 MB/s = %.2f s, "
                "twice with the read-back\n",
                totalBytes / 1048576.0, units, totalBytes / kRate);

    const QString folder = dir + QStringLiteral("/units");
    std::vector<double> updateTimes, stationTimes;
    for (int pair = 0; pair < pairs; ++pair) {
        const bool updateFirst = pair % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool update = (k == 0) == updateFirst;
            if (!CreateUnits(folder, units, update ? QString() : QStringLiteral(".partial")))
                return 1;
            double seconds = 0;
            if (update) {
                const ChildRun run = RunChild(
                    {kalvixctl.toStdString(), "--simulate", folder.toStdString(), "update", "--all", "--yes"},
                    dir.toStdString());
                if (run.status != 0) {
                    std::fprintf(stderr, "bench_station: update --all exited with %d\n", run.status);
                    return 1;
                }
                seconds = run.seconds;
                updateTimes.push_back(seconds);
            } else {
                QProcess station;
                station.setWorkingDirectory(dir);
                station.setProcessChannelMode(QProcess::SeparateChannels);
                station.start(kalvixctl, {"--simulate", folder, "station", "--package", "kalvixupdate.cab",
                                          "--count", QString::number(units)});
                QByteArray out;
                while (!out.contains("waiting for units") && station.waitForReadyRead(30000))
                    out += station.readAllStandardOutput();
                if (!out.contains("waiting for units")) {
                    std::fprintf(stderr, "bench_station: the station did not start\n");
                    return 1;
                }
                QElapsedTimer clock;
                clock.start();
                for (int i = 0; i < units; ++i) {
                    const QString name =
                        QStringLiteral("%1/u%2.kvxdisk").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
                    if (!QFile::rename(name + QStringLiteral(".partial"), name))
                        return 1;
                }
                // Its output is read as it comes, so that it never waits on a full pipe.
                while (station.state() != QProcess::NotRunning) {
                    station.waitForFinished(1000);
                    station.readAllStandardOutput();
                    station.readAllStandardError();
                }
                seconds = clock.nsecsElapsed() / 1e9;
                if (station.exitStatus() != QProcess::NormalExit || station.exitCode() != 0) {
                    std::fprintf(stderr, "bench_station: the station exited with %d\n", station.exitCode());
                    return 1;
                }
                stationTimes.push_back(seconds);
            }
            std::printf("%-8s %2d units: %.3f s\n", update ? "update" : "station", units, seconds);
        }
    }
    const double updateMedian = Median(updateTimes);
    const double stationMedian = Median(stationTimes);
    std::printf("update --all: median %.3f s; station: median %.3f s\n", updateMedian, stationMedian);
    std::printf("ratio station/update: median %.3f (target <= 1.05)\n", stationMedian / updateMedian);
    return 0;
}
