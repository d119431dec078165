// cDeviceLock: the advisory lock that every writer of a device holds for its
// whole operation, across threads and processes (the window, kalvixctl), so
// that one device never has two writers. Readers that only list or describe
// devices never take it.
//
// The lock is keyed by the disk's identity rather than by the text of its
// path, so that every name of one disk meets the same lock:
// - a disk node (block or character device): its device number, the same for
//   /dev/sdb and every link to it ("blk-8-16");
// - a disk image of the emulator: its file's identity, filesystem and inode
//   ("img-803-1a2b3c"), the same through any link or relative path;
// - a path that cannot be examined: a digest of the path text.
// Neither the INQUIRY serial nor the hardware address serves: every device may
// report the same serial, and the address lives in the settings record that a
// writer may be rewriting.
//
// The lock is a lock file ("kalvix-<key>.lock", holding the holder's process
// id) in the system's lock directory (/run/lock, else the temporary
// directory), taken with an exclusive advisory lock that ends with its holder:
// a lock left by a process that died is taken over, never waited for.
#ifndef CDEVICELOCK_H
#define CDEVICELOCK_H

#include <QString>

#include <memory>
#include <string>

class QLockFile;

class cDeviceLock
{
public:
    // Nothing is locked until tryLock.
    explicit cDeviceLock(const std::string& devicePath);
    ~cDeviceLock();

    cDeviceLock(const cDeviceLock&) = delete;
    cDeviceLock& operator=(const cDeviceLock&) = delete;

    // Takes the lock without waiting. False when another writer holds it
    // (holderPid() then names it when known) or the lock file cannot be made
    // (errorString() says why).
    bool tryLock();
    void unlock();
    bool isLocked() const;

    // The process that holds the lock, after a failed tryLock; 0 when unknown.
    qint64 holderPid() const { return mHolderPid; }
    // True after a failed tryLock when the lock is held by another writer
    // (rather than not made for another reason).
    bool heldElsewhere() const { return mHeldElsewhere; }
    QString errorString() const { return mError; }

    const QString& key() const { return mKey; }
    QString lockFilePath() const;

    // The key of a device path (see above).
    static QString keyFor(const std::string& devicePath);
    // Where lock files live.
    static QString lockDirectory();

private:
    QString mKey;
    std::unique_ptr<QLockFile> mLock;
    qint64 mHolderPid = 0;
    bool mHeldElsewhere = false;
    QString mError;
};

#endif
