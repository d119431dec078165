// cUdevDeviceWatcher: the Linux watcher. Where the udev daemon runs, its
// monitor reports whole block disks once udev has finished with them (their
// nodes exist with their rights); where none runs (a minimal system, an
// initramfs), the kernel's own uevents are read from its netlink socket
// instead. Either socket is read through a QSocketNotifier, so nothing runs
// while no event comes.
#ifndef CUDEVDEVICEWATCHER_H
#define CUDEVDEVICEWATCHER_H

#include <QSocketNotifier>

#include <memory>

#include "cDeviceWatcher.h"

struct udev;
struct udev_monitor;

class cUdevDeviceWatcher : public cDeviceWatcher
{
    Q_OBJECT

public:
    // The watcher, or null when neither socket can be opened.
    static cUdevDeviceWatcher* create(QObject* parent);
    ~cUdevDeviceWatcher() override;

    QString description() const override;

private:
    explicit cUdevDeviceWatcher(QObject* parent);
    bool openUdevMonitor();
    bool openKernelSocket();
    void readUdev();
    void readKernel();

    struct udev* mUdev = nullptr;
    struct udev_monitor* mMonitor = nullptr;
    int mKernelSocket = -1;
    std::unique_ptr<QSocketNotifier> mNotifier;
};

#endif
