// DriveList: an ordered list of shared drive records. Enumerate scans the
// present disks and identifies each one; Filter keeps those of one vendor and
// product, sharing the records.
#ifndef DRAVO_SCSI_DRIVELIST_H
#define DRAVO_SCSI_DRIVELIST_H

#include <string>
#include <vector>

#include "scsi/DriveInfo.h"

namespace DravoScsiLib {

class DriveList : public std::vector<spDriveInfo>
{
public:
    // Replaces the content with one record per present disk, identified with
    // INQUIRY and READ CAPACITY(10) as far as each disk answers. True when the
    // scan ran (also when it found nothing).
    bool Enumerate();

    // The records whose vendor equals `vendor` (every record when it is empty)
    // and whose product equals `product` (any product when it is empty).
    // Exact, case-sensitive comparison; trailing spaces count.
    DriveList Filter(const std::string& vendor, const std::string& product) const;
};

// Fills the list with one unidentified record per disk of the current disk
// source, in the source's order. A source that cannot list its disks yields
// an empty list.
bool EnumerateDiskInterfaces(DriveList& list);

} // namespace DravoScsiLib

#endif
