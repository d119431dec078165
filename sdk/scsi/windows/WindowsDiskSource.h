// WindowsDiskSource: the present disk interfaces SetupAPI lists, in its
// interface index order; access rights mean membership of Administrators.
#ifndef DRAVO_SCSI_WINDOWS_WINDOWSDISKSOURCE_H
#define DRAVO_SCSI_WINDOWS_WINDOWSDISKSOURCE_H

#include "scsi/DiskSource.h"

namespace DravoScsiLib {

class WindowsDiskSource : public DiskSource
{
public:
    // False when no device information set can be had.
    bool ListDisks(std::vector<std::unique_ptr<DeviceLocation>>& disks) override;
    bool HasAccessRights() override;
};

} // namespace DravoScsiLib

#endif
