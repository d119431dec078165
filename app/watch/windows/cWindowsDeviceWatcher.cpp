/*
 * Connects a DiskInterfaceNotifier to the watcher, so that each disk arrival or removal becomes a
 * noteEvent call. create returns a watcher only once its notifier has started.
 */
#include "cWindowsDeviceWatcher.h"

#include "DiskInterfaceNotifier.h"

cDeviceWatcher* createPlatformDeviceWatcher(QObject* parent)
{
    return cWindowsDeviceWatcher::create(parent);
}

cWindowsDeviceWatcher* cWindowsDeviceWatcher::create(QObject* parent)
{
    std::unique_ptr<cWindowsDeviceWatcher> watcher(new cWindowsDeviceWatcher(parent));
    // The notifier calls back from this thread's message loop, on this thread.
    watcher->mNotifier.reset(new DiskInterfaceNotifier([target = watcher.get()] { target->noteEvent(); }));
    if (!watcher->mNotifier->Start())
        return nullptr;
    // Releasing does not move the object, so the pointer captured by the callback stays valid.
    return watcher.release();
}

cWindowsDeviceWatcher::cWindowsDeviceWatcher(QObject* parent) : cDeviceWatcher(parent) {}

// Defaulted here, where DiskInterfaceNotifier is a complete type, as the unique_ptr needs to
// delete it.
cWindowsDeviceWatcher::~cWindowsDeviceWatcher() = default;

QString cWindowsDeviceWatcher::description() const
{
    return QStringLiteral("Windows device notifications for disks");
}
