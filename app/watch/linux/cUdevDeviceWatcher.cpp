/*
 * Opens one of two event sources and turns its disk events into noteEvent calls. create tries the
 * udev monitor first and falls back to the kernel socket, so a finished watcher holds just one of
 * them. The source's descriptor drives mNotifier, whose signal runs readUdev or readKernel, and
 * each of these reads until nothing is queued.
 */
#include "cUdevDeviceWatcher.h"

#include <libudev.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "UeventMessage.h"

namespace {
// The kernel's multicast group of the uevent socket (udev's own is 2).
const unsigned kKernelGroup = 1;
// The udev daemon's control socket: it exists while the daemon runs.
const char kUdevControl[] = "/run/udev/control";
} // namespace

cDeviceWatcher* createPlatformDeviceWatcher(QObject* parent)
{
    return cUdevDeviceWatcher::create(parent);
}

cUdevDeviceWatcher* cUdevDeviceWatcher::create(QObject* parent)
{
    // Holds the watcher until a source is open; if neither opens, it is deleted on return.
    std::unique_ptr<cUdevDeviceWatcher> watcher(new cUdevDeviceWatcher(parent));
    // Without the daemon, its monitor would open fine and never report.
    if ((::access(kUdevControl, F_OK) == 0 && watcher->openUdevMonitor()) || watcher->openKernelSocket())
        return watcher.release();
    return nullptr;
}

cUdevDeviceWatcher::cUdevDeviceWatcher(QObject* parent) : cDeviceWatcher(parent) {}

cUdevDeviceWatcher::~cUdevDeviceWatcher()
{
    // The notifier watches a descriptor owned by the monitor or by mKernelSocket, so it must go
    // before that descriptor is closed.
    mNotifier.reset();
    if (mMonitor)
        udev_monitor_unref(mMonitor);
    if (mUdev)
        udev_unref(mUdev);
    if (mKernelSocket >= 0)
        ::close(mKernelSocket);
}

QString cUdevDeviceWatcher::description() const
{
    // mMonitor is non-null only when openUdevMonitor succeeded, because its failure path sets it
    // back to null.
    return mMonitor ? QStringLiteral("udev events") : QStringLiteral("kernel uevents");
}

bool cUdevDeviceWatcher::openUdevMonitor()
{
    mUdev = udev_new();
    if (!mUdev)
        return false;
    mMonitor = udev_monitor_new_from_netlink(mUdev, "udev");
    // The filter is added before receiving is enabled, so that it already applies to the first
    // event that arrives.
    if (!mMonitor || udev_monitor_filter_add_match_subsystem_devtype(mMonitor, "block", "disk") < 0 ||
        udev_monitor_enable_receiving(mMonitor) < 0) {
        if (mMonitor)
            udev_monitor_unref(mMonitor);
        // Cleared so that the destructor does not release the monitor a second time.
        mMonitor = nullptr;
        udev_unref(mUdev);
        mUdev = nullptr;
        return false;
    }
    mNotifier.reset(new QSocketNotifier(udev_monitor_get_fd(mMonitor), QSocketNotifier::Read));
    connect(mNotifier.get(), &QSocketNotifier::activated, this, &cUdevDeviceWatcher::readUdev);
    return true;
}

bool cUdevDeviceWatcher::openKernelSocket()
{
    // Non-blocking, because readKernel loops until recvmsg has nothing more to give; a blocking
    // read would stall the event loop there.
    mKernelSocket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (mKernelSocket < 0)
        return false;
    sockaddr_nl address;
    std::memset(&address, 0, sizeof address);
    // nl_pid stays 0, which lets the kernel choose a free port for this socket.
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (::bind(mKernelSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(mKernelSocket);
        // Back to -1, or the destructor would close a descriptor number that may by then belong to
        // something else.
        mKernelSocket = -1;
        return false;
    }
    mNotifier.reset(new QSocketNotifier(mKernelSocket, QSocketNotifier::Read));
    connect(mNotifier.get(), &QSocketNotifier::activated, this, &cUdevDeviceWatcher::readKernel);
    return true;
}

void cUdevDeviceWatcher::readUdev()
{
    // The filter lets whole block disks through; every one counts.
    while (udev_device* device = udev_monitor_receive_device(mMonitor)) {
        const char* action = udev_device_get_action(device);
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
                       std::strcmp(action, "change") == 0))
            noteEvent();
        // Each received device is a reference owned by this loop. The action string lives inside
        // the device, so it is released only after the comparisons.
        udev_device_unref(device);
    }
}

void cUdevDeviceWatcher::readKernel()
{
    // A uevent is at most a few kilobytes; a longer one is cut and still read.
    char buffer[8192];
    for (;;) {
        sockaddr_nl sender;
        // Set up afresh each round, since recvmsg overwrites the sender and parts of the message
        // header.
        std::memset(&sender, 0, sizeof sender);
        iovec part{buffer, sizeof buffer};
        msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t length = ::recvmsg(mKernelSocket, &message, MSG_DONTWAIT);
        if (length < 0 && errno == ENOBUFS) {
            // Events were lost while the queue was full: look at the disks anyway.
            noteEvent();
            continue;
        }
        // The usual way out: with the queue empty, recvmsg returns -1 with EAGAIN. Other errors
        // end the loop as well.
        if (length <= 0)
            return;
        if (IsKernelDiskChange(sender, buffer, size_t(length)))
            noteEvent();
    }
}
