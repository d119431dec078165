// cPollingDeviceWatcher: the last resort where the platform's device events
// cannot be received (no netlink socket in a sandbox, say): the list of
// present disks is read once a second and compared with the last one. Reading
// that list sends no command to any disk.
#ifndef CPOLLINGDEVICEWATCHER_H
#define CPOLLINGDEVICEWATCHER_H

#include <QStringList>
#include <QTimer>

#include "cDeviceWatcher.h"

namespace DravoScsiLib {
class DiskSource;
}

class cPollingDeviceWatcher : public cDeviceWatcher
{
    Q_OBJECT

public:
    static const int kIntervalMs = 1000;

    cPollingDeviceWatcher(DravoScsiLib::DiskSource& source, QObject* parent = nullptr);

    QString description() const override;

private:
    QStringList presentDisks() const;
    void poll();

    DravoScsiLib::DiskSource& mSource;
    QTimer mTimer;
    QStringList mDisks;
};

#endif
