// The lock that one writer of a disk holds for its whole operation, across
// threads and processes. It lives on the disk itself, never in a file of a
// shared folder, so no file anyone else made can stand in for it:
// - Linux: flock(LOCK_EX | LOCK_NB) on the disk's device node (the
//   convention of the system's block-device tools; udev leaves a disk locked
//   so alone and does not probe it while it is written). Only who can open
//   the node can take the lock.
// - Windows: a named mutex per disk number in the global namespace, which
//   only administrators can create or open.
// - A disk image of the emulator: an exclusive lock on the image file itself.
// The lock ends with its holder (unlock, destruction, or the end of the
// process, however it ends) and never by its age.
#ifndef DRAVO_PLATFORM_DEVICELOCK_H
#define DRAVO_PLATFORM_DEVICELOCK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"

namespace DravoPlatform {

class DeviceLock
{
public:
    DeviceLock();
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock of the disk or image at devicePath (any name of it)
    // without waiting. Busy: another writer holds it (Holders() then names
    // the processes where the system tells). Failed: Error() says why.
    LockResult TryLock(const std::string& devicePath);
    void Unlock();
    bool IsLocked() const;

    // Whether this system tells who holds a busy lock (Linux does; Windows
    // tells no holder of a mutex or a byte-range lock).
    static bool NamesHolders();

    // After Busy: the processes holding the lock, when known.
    const std::vector<int64_t>& Holders() const { return holders_; }
    const std::string& Error() const { return error_; }

private:
    struct Held;
    std::unique_ptr<Held> held_;
    std::vector<int64_t> holders_;
    std::string error_;
};

// The name of the program a process runs, where the system tells; empty when
// it does not.
std::string ProcessName(int64_t pid);

} // namespace DravoPlatform

#endif
