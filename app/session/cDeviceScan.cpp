/*
 * Finds the disks, opens the Kalvix devices among them one after another and copies what they
 * report into plain values. scan() does the work on the hardware; listed() and olderThan() only
 * filter its result, the second by way of the first, and can be repeated without touching a disk.
 * The caller's cRightsProblems is filled at the end of a scan from the drive locations.
 */
#include "cDeviceScan.h"

#include <QFile>

#include <string>

#include "kalvix/KalvixDrive.h"
#include "kalvix/KalvixIdentity.h"
#include "scsi/DiskSource.h"
#include "scsi/DriveList.h"

cKalvixDevice cKalvixDevice::ofDrive(const DravoScsiLib::spDriveInfo& drive)
{
    cKalvixDevice device;
    device.drive = drive;
    device.path = pathOf(drive);
    return device;
}

QString cKalvixDevice::pathOf(const DravoScsiLib::spDriveInfo& drive)
{
    if (!drive || !drive->location)
        return QString();
    // The path comes as bytes in the system's file name encoding, which decodeName() turns into
    // text.
    return QFile::decodeName(drive->location->GetPath().c_str());
}

void cRightsProblems::collect(const DravoScsiLib::spDriveInfo& drive)
{
    if (!drive || !drive->location)
        return;
    const QString path = cKalvixDevice::pathOf(drive);
    switch (drive->location->GetDenial()) {
    case DravoScsiLib::DeviceLocation::Denial::Open:
        // A path already noted is not added again, so one object can collect over several scans.
        if (!openRefused.contains(path))
            openRefused.append(path);
        break;
    case DravoScsiLib::DeviceLocation::Denial::Command:
        if (!commandRefused.contains(path))
            commandRefused.append(path);
        break;
    case DravoScsiLib::DeviceLocation::Denial::None:
        break;
    }
}

QList<cKalvixDevice> cDeviceScan::scan(cRightsProblems* rights)
{
    QList<cKalvixDevice> devices;
    DravoScsiLib::DriveList disks;
    // A failed enumeration gives an empty list and adds nothing to `rights`.
    if (!disks.Enumerate())
        return devices;
    for (const DravoScsiLib::spDriveInfo& drive : DravoKalvix::KalvixDisks(disks)) {
        cKalvixDevice device = cKalvixDevice::ofDrive(drive);
        // One short-lived drive per device: it is closed before the next opens.
        DravoKalvix::KalvixDrive kalvix(drive);
        std::string name;
        std::string mac;
        // Name and address must both be read for the device to count as opened. The version is
        // read apart: when that fails the device stays listed, with versionRead false.
        if (kalvix.Open() && kalvix.GetName(name) && kalvix.GetMacAddress(mac)) {
            device.opened = true;
            device.name = QString::fromLatin1(name.c_str());
            device.mac = QString::fromLatin1(mac.c_str());
            device.versionRead = kalvix.GetVersion(&device.version);
        }
        devices.append(device);
    }
    // Goes over all disks, not just the Kalvix ones, since a disk that refused access may not have
    // been identified as one. It runs after the opens above, so that a refusal a location noted
    // during them counts too.
    if (rights) {
        for (const DravoScsiLib::spDriveInfo& drive : disks)
            rights->collect(drive);
    }
    return devices;
}

QList<cKalvixDevice> cDeviceScan::listed(const QList<cKalvixDevice>& all)
{
    QList<cKalvixDevice> listed;
    for (const cKalvixDevice& device : all) {
        if (device.opened)
            listed.append(device);
    }
    return listed;
}

QStringList cDeviceScan::presentDiskPaths()
{
    DravoScsiLib::DriveList disks;
    QStringList paths;
    if (DravoScsiLib::EnumerateDiskInterfaces(disks)) {
        for (const DravoScsiLib::spDriveInfo& disk : disks)
            paths << cKalvixDevice::pathOf(disk);
    }
    return paths;
}

QList<cKalvixDevice> cDeviceScan::olderThan(const QList<cKalvixDevice>& all, quint8 packageVersion,
                                            QList<cSkippedDevice>* skipped)
{
    QList<cKalvixDevice> devices;
    // Devices that did not open drop out here and do not appear in `skipped` either.
    for (const cKalvixDevice& device : listed(all)) {
        // versionRead is tested first because an unread version defaults to 0 and would look older
        // than nearly any package. For a package at 12, a device at 11 is taken, one at 12 is
        // skipped as AtPackageVersion and one at 13 as NewerThanPackage.
        if (device.versionRead && device.version < packageVersion) {
            devices.append(device);
            continue;
        }
        if (!skipped)
            continue;
        cSkippedDevice skip;
        skip.device = device;
        skip.why = !device.versionRead                 ? cSkippedDevice::Why::VersionUnreadable
                   : device.version == packageVersion ? cSkippedDevice::Why::AtPackageVersion
                                                      : cSkippedDevice::Why::NewerThanPackage;
        skipped->append(skip);
    }
    return devices;
}
