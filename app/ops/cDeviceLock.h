// cDeviceLock: the advisory lock that every writer of a device holds for its
// whole operation, across threads and processes (the window, kalvixctl), so
// that one device never has two writers. Readers that only list or describe
// devices never take it.
//
// The lock lives on the disk itself (see DravoPlatform::DeviceLock): flock on
// the disk's device node on Linux, a mutex per disk number that only
// administrators can make on Windows, a lock on the image file for a disk of
// the emulator. Every name of one disk (/dev/sdb, a link to it, an image
// reached by another path) meets the same lock; no file that another user can
// make stands in for it; it ends with its holder, however the holder ends,
// and never because of its age.
#ifndef CDEVICELOCK_H
#define CDEVICELOCK_H

#include <QString>

#include <string>

#include "platform/DeviceLock.h"

class cDeviceLock
{
public:
    // Nothing is locked until tryLock.
    explicit cDeviceLock(const std::string& devicePath);
    ~cDeviceLock();

    cDeviceLock(const cDeviceLock&) = delete;
    cDeviceLock& operator=(const cDeviceLock&) = delete;

    // Takes the lock without waiting. False when another writer holds it
    // (holderPid() then names it when the system tells) or the device cannot
    // be locked (errorString() says why).
    bool tryLock();
    void unlock();
    bool isLocked() const;

    // The process that holds the lock, after a failed tryLock; 0 when unknown.
    qint64 holderPid() const { return mHolderPid; }
    // True after a failed tryLock when the lock is held by another writer
    // (rather than not taken for another reason).
    bool heldElsewhere() const { return mHeldElsewhere; }
    QString errorString() const { return mError; }

private:
    std::string mPath;
    DravoPlatform::DeviceLock mLock;
    qint64 mHolderPid = 0;
    bool mHeldElsewhere = false;
    QString mError;
};

#endif
