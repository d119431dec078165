// cKalvixDevice: one Kalvix as a scan found it: its disk, and what the scan
// could read of it (name, hardware address, firmware version).
#ifndef CKALVIXDEVICE_H
#define CKALVIXDEVICE_H

#include <QString>

#include <cstdint>

#include "scsi/DriveInfo.h"

struct cKalvixDevice
{
    DravoScsiLib::spDriveInfo drive;
    QString path;
    bool opened = false; // the drive opened and gave its name and address
    QString name;
    QString mac;
    bool versionRead = false;
    uint8_t version = 0;

    // A device known only by its disk (nothing read yet).
    static cKalvixDevice ofDrive(const DravoScsiLib::spDriveInfo& drive);
    // The disk's path as the user should see it; empty without a location.
    static QString pathOf(const DravoScsiLib::spDriveInfo& drive);
};

#endif
