#include "cDeviceLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

cDeviceLock::cDeviceLock(const std::string& devicePath) : mKey(keyFor(devicePath)) {}

cDeviceLock::~cDeviceLock() = default;

QString cDeviceLock::keyFor(const std::string& devicePath)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (!devicePath.empty() && ::stat(devicePath.c_str(), &info) == 0) {
        if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))
            return QStringLiteral("%1-%2-%3")
                .arg(S_ISBLK(info.st_mode) ? QLatin1String("blk") : QLatin1String("chr"))
                .arg(major(info.st_rdev))
                .arg(minor(info.st_rdev));
        if (S_ISREG(info.st_mode))
            return QStringLiteral("img-%1-%2")
                .arg(quint64(info.st_dev), 0, 16)
                .arg(quint64(info.st_ino), 0, 16);
    }
#endif
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(devicePath), QCryptographicHash::Sha256);
    return QStringLiteral("path-") + QString::fromLatin1(digest.toHex().left(16));
}

QString cDeviceLock::lockDirectory()
{
    // The system's directory for device lock files is shared by every user;
    // without it the lock is at least shared by the user's own programs.
    const QFileInfo system(QStringLiteral("/run/lock"));
    if (system.isDir() && system.isWritable())
        return system.filePath();
    return QDir::tempPath();
}

QString cDeviceLock::lockFilePath() const
{
    return lockDirectory() + QStringLiteral("/kalvix-") + mKey + QStringLiteral(".lock");
}

bool cDeviceLock::tryLock()
{
    if (isLocked())
        return true;
    mHolderPid = 0;
    mHeldElsewhere = false;
    mError.clear();
    const QString path = lockFilePath();
    mLock.reset(new QLockFile(path));
    // An operation may take many minutes: only a holder that is gone makes
    // the lock stale, never its age.
    mLock->setStaleLockTime(0);
    if (mLock->tryLock(0))
        return true;

    switch (mLock->error()) {
    case QLockFile::LockFailedError: {
        mHeldElsewhere = true;
        qint64 pid = 0;
        QString hostName;
        QString application;
        if (mLock->getLockInfo(&pid, &hostName, &application))
            mHolderPid = pid;
        mError = mHolderPid > 0 ? QStringLiteral("the device is being written by process %1").arg(mHolderPid)
                                : QStringLiteral("the device is being written by another program");
        break;
    }
    case QLockFile::PermissionError:
        mError = QStringLiteral("no permission to create the lock file %1").arg(path);
        break;
    default:
        mError = QStringLiteral("cannot create the lock file %1").arg(path);
        break;
    }
    mLock.reset();
    return false;
}

void cDeviceLock::unlock()
{
    if (mLock)
        mLock->unlock();
    mLock.reset();
}

bool cDeviceLock::isLocked() const
{
    return mLock && mLock->isLocked();
}
