// systemd-logind's inhibitor lock over the system D-Bus.
#include "cSleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

namespace {
// logind answers at once; a bus that does not answer in this time is taken as
// absent rather than holding up the operation.
const int kCallTimeoutMs = 5000;
} // namespace

// Once the constructor has returned, either fd is a descriptor and warning is empty, or fd is
// still -1 and warning says why.
struct cSleepInhibitor::Platform
{
    int fd = -1;
    std::string warning;
};

// Blocks the calling thread until logind replies or the call times out; every failure returns
// early with fd left at -1, so the destructor has nothing to close.
cSleepInhibitor::cSleepInhibitor(const std::string& who, const std::string& why) : mPlatform(new Platform)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        const QString reason = bus.lastError().message();
        mPlatform->warning = "no system bus" + (reason.isEmpty() ? std::string() : " (" + reason.toStdString() + ")") +
                             "; the computer may sleep or shut down during the operation";
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // Inhibit takes four strings in this order: what, who, why, mode. Mode "delay" would only
    // postpone a sleep or shutdown, not prevent it.
    call << QStringLiteral("sleep:shutdown:idle") << QString::fromStdString(who) << QString::fromStdString(why)
         << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A timeout also arrives here, as an error message. The empty check protects first() below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        mPlatform->warning = "the system's sleep inhibitor (logind) is not available (" +
                             reply.errorMessage().toStdString() +
                             "); the computer may sleep or shut down during the operation";
        return;
    }
    // An argument of another type converts to an invalid descriptor and ends in the warning below.
    // The duplicate is close-on-exec, so a program started meanwhile cannot inherit it and prolong
    // the lock.
    const QDBusUnixFileDescriptor lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    // Our own copy: the reply's goes with it.
    const int fd = lock.isValid() ? fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        mPlatform->warning = "logind answered without an inhibitor lock; the computer may sleep or shut "
                             "down during the operation";
        return;
    }
    mPlatform->fd = fd;
}

cSleepInhibitor::~cSleepInhibitor()
{
    // 0 is a valid descriptor, hence the test against -1's side of zero.
    if (mPlatform->fd >= 0)
        ::close(mPlatform->fd);
}

bool cSleepInhibitor::isHeld() const
{
    return mPlatform->fd >= 0;
}

const std::string& cSleepInhibitor::warning() const
{
    return mPlatform->warning;
}
