// DiskSource: where enumeration finds disks. The process has one: the
// operating system's by default; the simulated executables and the tests
// install the emulator's. The source also answers the application's rights
// check, since what "allowed to reach the disks" means depends on it.
#ifndef DRAVO_SCSI_DISKSOURCE_H
#define DRAVO_SCSI_DISKSOURCE_H

#include <memory>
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
