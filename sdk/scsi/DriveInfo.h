// DriveInfo: one enumerated disk: its INQUIRY identification, its geometry
// from READ CAPACITY(10), and the location through which it is reached.
// Records are shared through spDriveInfo and not changed after enumeration.
#ifndef DRAVO_SCSI_DRIVEINFO_H
#define DRAVO_SCSI_DRIVEINFO_H

#include <cstdint>
#include <memory>
#include <string>

#include "scsi/DeviceLocation.h"
#include "smartpointer"

namespace DravoScsiLib {

class DriveInfo
{
public:
    // Takes ownership of the location (which may be null).
    explicit DriveInfo(DeviceLocation* location = nullptr) : location(location) {}

    DriveInfo(const DriveInfo&) = delete;
    DriveInfo& operator=(const DriveInfo&) = delete;

    std::string vendor;         // INQUIRY bytes 8-15, exactly as returned
    std::string product;        // INQUIRY bytes 16-31
    std::string vendorSpecific; // INQUIRY bytes 36-41
    uint32_t blockCount = 0;
    uint32_t blockSize = 0;
    uint64_t capacity = 0; // blockCount x blockSize, bytes
    std::unique_ptr<DeviceLocation> location;
};

typedef SmartPointer<DriveInfo> spDriveInfo;

} // namespace DravoScsiLib

#endif
