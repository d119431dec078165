// The device lock on Linux: flock on the disk node or on the image file.
#include "platform/DeviceLock.h"

#include <fstream>

namespace DravoPlatform {

struct DeviceLock::Held
{
    File node;
};

DeviceLock::DeviceLock() = default;

DeviceLock::~DeviceLock() = default;

LockResult DeviceLock::TryLock(const std::string& devicePath)
{
    if (IsLocked())
        return LockResult::Locked;
    holders_.clear();
    error_.clear();
    std::unique_ptr<Held> held(new Held);
    // Opened for reading only: that needs no more right than a writer has
    // anyway, and closing it never makes udev probe the disk again (a
    // write-open would). Links are followed: /dev/disk/by-id/... and /dev/sdb
    // are one disk and meet one lock.
    if (devicePath.empty() || !held->node.Open(devicePath, OpenMode::Read)) {
        error_ = devicePath.empty() ? std::string("the device has no path") : held->node.Error();
        return LockResult::Failed;
    }
    FileType type = FileType::Other;
    if (!held->node.Type(type)) {
        error_ = held->node.Error();
        return LockResult::Failed;
    }
    if (type != FileType::BlockDevice && type != FileType::CharacterDevice && type != FileType::Regular) {
        error_ = "'" + devicePath + "' is neither a disk nor a disk image";
        return LockResult::Failed;
    }
    const LockResult result = held->node.TryLockExclusive();
    switch (result) {
    case LockResult::Locked:
        held_ = std::move(held);
        break;
    case LockResult::Busy:
        holders_ = held->node.LockHolders();
        break;
    case LockResult::Failed:
        error_ = held->node.Error();
        break;
    }
    return result;
}

void DeviceLock::Unlock()
{
    held_.reset();
}

bool DeviceLock::IsLocked() const
{
    return held_ != nullptr;
}

bool DeviceLock::NamesHolders()
{
    return true;
}

std::string ProcessName(int64_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace DravoPlatform
