#include "cDeviceLock.h"

#include <QStringList>

cDeviceLock::cDeviceLock(const std::string& devicePath) : mPath(devicePath) {}

cDeviceLock::~cDeviceLock() = default;

bool cDeviceLock::tryLock()
{
    if (isLocked())
        return true;
    mHolderPid = 0;
    mHeldElsewhere = false;
    mError.clear();
    switch (mLock.TryLock(mPath)) {
    case DravoPlatform::LockResult::Locked:
        return true;
    case DravoPlatform::LockResult::Busy: {
        mHeldElsewhere = true;
        // The holders come from the system's own record of the lock, made
        // when it was taken: a lock is never seen without its holder. A
        // holder that let go in the meantime is simply not found.
        QStringList named;
        for (const int64_t pid : mLock.Holders()) {
            if (mHolderPid == 0)
                mHolderPid = pid;
            const std::string program = DravoPlatform::ProcessName(pid);
            named << (program.empty() ? QString::number(pid)
                                      : QStringLiteral("%1 (%2)").arg(pid).arg(QString::fromStdString(program)));
        }
        if (named.isEmpty())
            mError = QStringLiteral("the device is being written by another program (the system does not tell "
                                    "which)");
        else
            mError = QStringLiteral("the device is being written by %1 %2")
                         .arg(named.size() == 1 ? QStringLiteral("process") : QStringLiteral("processes"),
                              named.join(QStringLiteral(", ")));
        return false;
    }
    case DravoPlatform::LockResult::Failed:
        mError = QStringLiteral("cannot lock the device: %1").arg(QString::fromStdString(mLock.Error()));
        return false;
    }
    return false;
}

void cDeviceLock::unlock()
{
    mLock.Unlock();
}

bool cDeviceLock::isLocked() const
{
    return mLock.IsLocked();
}
