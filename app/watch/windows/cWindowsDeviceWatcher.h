// cWindowsDeviceWatcher: the Windows watcher: disk interfaces arriving and
// going away, as Windows reports them to a message-only window of this
// thread (DiskInterfaceNotifier).
#ifndef CWINDOWSDEVICEWATCHER_H
#define CWINDOWSDEVICEWATCHER_H

#include <memory>

#include "cDeviceWatcher.h"

class DiskInterfaceNotifier;

class cWindowsDeviceWatcher : public cDeviceWatcher
{
    Q_OBJECT

public:
    // The watcher, or null when Windows refuses the registration.
    static cWindowsDeviceWatcher* create(QObject* parent);
    ~cWindowsDeviceWatcher() override;

    QString description() const override;

private:
    explicit cWindowsDeviceWatcher(QObject* parent);

    std::unique_ptr<DiskInterfaceNotifier> mNotifier;
};

#endif
