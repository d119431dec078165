// SimDiskSource: the emulated disks of one directory, its *.kvxdisk files
// sorted by file name. Every ListDisks rescans the directory: images already
// plugged keep their SimDevice (and so its state), new images are plugged,
// devices whose image went away are dropped. A device that was unplugged (by
// a test or by its unplug fault) is kept but not listed until it is plugged
// again. Whenever one of its devices is plugged or unplugged other than by a
// rescan (its unplug fault, a test), the source tells its change listeners.
#ifndef KALVIX_SIM_SIMDISKSOURCE_H
#define KALVIX_SIM_SIMDISKSOURCE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimDevice.h"
#include "scsi/DiskSource.h"

namespace KalvixSim {

class SimDiskSource : public DravoScsiLib::DiskSource
{
public:
    explicit SimDiskSource(std::string directory);
    ~SimDiskSource() override;

    // Rescans, then appends one SimLocation per plugged device in name order.
    // False when the directory cannot be read.
    bool ListDisks(std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>>& disks) override;
    bool HasAccessRights() override;
    void SetAccessRights(bool allowed);
    // The directory: its *.kvxdisk files appearing and disappearing are plugs
    // and unplugs.
    std::string WatchedFolder() const override { return directory_; }

    // Updates the device set from the directory; false when it cannot be read.
    bool Rescan();

    const std::string& Directory() const { return directory_; }
    // File names (not paths) of every known device, sorted, plugged or not.
    std::vector<std::string> FileNames() const;
    // A device by file name ("a.kvxdisk") or by its index in FileNames();
    // null when there is none. Both rescan first when the device is unknown.
    std::shared_ptr<SimDevice> Device(const std::string& fileName);
    std::shared_ptr<SimDevice> Device(size_t index);

private:
    struct FileId
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
    };

    bool RescanLocked();

    mutable std::mutex mutex_;
    std::string directory_;
    bool accessRights_ = true;
    std::map<std::string, std::shared_ptr<SimDevice>> devices_; // by file name
    std::map<std::string, FileId> fileIds_;                     // the file each device was plugged from
};

} // namespace KalvixSim

#endif
