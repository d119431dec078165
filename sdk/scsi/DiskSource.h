// DiskSource: where enumeration finds disks. The process has one: the
// operating system's by default; the simulated executables and the tests
// install the emulator's. The source also answers the application's rights
// check, since what "allowed to reach the disks" means depends on it.
//
// Watching: the operating system's disks come and go with device events that
// the application receives itself. A source that notices its own disks come
// and go (the emulator's devices unplug themselves) tells its change
// listeners, and a source made of the files of one folder names that folder,
// so that a watcher can follow files appearing and disappearing there.
#ifndef DRAVO_SCSI_DISKSOURCE_H
#define DRAVO_SCSI_DISKSOURCE_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scsi/DeviceLocation.h"

namespace DravoScsiLib {

class DiskSource
{
public:
    virtual ~DiskSource() = default;

    // Appends one location per present disk, in a stable order. False when the
    // scan itself could not run.
    virtual bool ListDisks(std::vector<std::unique_ptr<DeviceLocation>>& disks) = 0;
    // Whether this process may send raw SCSI commands to the disks.
    virtual bool HasAccessRights() = 0;

    // The folder whose files are this source's disks; empty when the disks
    // are the operating system's devices.
    virtual std::string WatchedFolder() const { return std::string(); }

    // A listener is called, on any thread, whenever the source notices one of
    // its disks appear or disappear by itself. It must return quickly and
    // must not call back into the source or its devices. Removing a listener
    // waits for a call of it in progress, so that nothing calls it afterwards.
    using ChangeListener = std::function<void()>;
    int AddChangeListener(ChangeListener listener);
    void RemoveChangeListener(int id);

protected:
    // Calls every change listener.
    void NotifyChanged();

private:
    std::mutex listenersMutex_;
    std::map<int, ChangeListener> listeners_;
    int nextListenerId_ = 1;
};

// The operating system's disks (platform layer).
DiskSource& PlatformDiskSource();

// What a user must do about a denial of the platform's disks, as a sentence
// with "%1" where the refused disks' paths go (platform layer).
std::string AccessDenialText(DeviceLocation::Denial denial);

// The source enumeration uses now.
DiskSource& CurrentDiskSource();
// Installs a source (not owned; it must outlive its use). Null restores the platform's.
void SetDiskSource(DiskSource* source);

} // namespace DravoScsiLib

#endif
