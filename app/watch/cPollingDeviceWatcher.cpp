/*
 * Keeps the last list of disk paths and compares it with a fresh one at each timer tick. When the
 * two differ, poll stores the new list and calls noteEvent once, however many disks came or went
 * in between.
 */
#include "cPollingDeviceWatcher.h"

#include <QFile>

#include <memory>
#include <vector>

#include "scsi/DiskSource.h"

cPollingDeviceWatcher::cPollingDeviceWatcher(DravoScsiLib::DiskSource& source, QObject* parent)
    : cDeviceWatcher(parent), mSource(source)
{
    // Taken before the timer starts, so disks already present raise no event.
    mDisks = presentDisks();
    connect(&mTimer, &QTimer::timeout, this, &cPollingDeviceWatcher::poll);
    mTimer.start(kIntervalMs);
}

QString cPollingDeviceWatcher::description() const
{
    return QStringLiteral("the list of present disks, read once a second");
}

QStringList cPollingDeviceWatcher::presentDisks() const
{
    std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>> disks;
    QStringList paths;
    if (!mSource.ListDisks(disks))
        return paths;
    for (const auto& disk : disks)
        paths << QFile::decodeName(disk->GetPath().c_str());
    return paths;
}

void cPollingDeviceWatcher::poll()
{
    const QStringList now = presentDisks();
    if (now == mDisks)
        return;
    mDisks = now;
    noteEvent();
}
