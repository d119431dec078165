/*
 * Resolves the source on every call, so a newly installed one serves the next CurrentDiskSource,
 * while a reference already handed out still names the earlier one.
 */
#include "scsi/DiskSource.h"

namespace DravoScsiLib {

namespace {
DiskSource* installedSource = nullptr;
}

DiskSource& CurrentDiskSource()
{
    return installedSource ? *installedSource : PlatformDiskSource();
}

void SetDiskSource(DiskSource* source)
{
    installedSource = source;
}

int DiskSource::AddChangeListener(ChangeListener listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    const int id = nextListenerId_++;
    listeners_[id] = std::move(listener);
    return id;
}

void DiskSource::RemoveChangeListener(int id)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    listeners_.erase(id);
}

void DiskSource::NotifyChanged()
{
    // Held across the calls, which is what makes RemoveChangeListener wait for them.
    std::lock_guard<std::mutex> lock(listenersMutex_);
    for (const auto& item : listeners_)
        item.second();
}

} // namespace DravoScsiLib
