// DeviceSelection: which disks kalvixctl's device commands see (the operating
// system's, or the emulated ones of --simulate DIR), the Kalvix devices among
// them as the updater window lists them, and the package lookup.
#ifndef KALVIXCTL_DEVICESELECTION_H
#define KALVIXCTL_DEVICESELECTION_H

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

#include "cDeviceScan.h"
#include "scsi/DiskSource.h"
#include "scsi/DriveInfo.h"

namespace kalvixctl {

// Installs the emulated disk source of a directory for the guard's life; an
// empty directory keeps the operating system's disks.
class DeviceSourceGuard
{
public:
    explicit DeviceSourceGuard(const QString& simulateDir);
    ~DeviceSourceGuard();

    // Why the disks cannot be listed at all (a --simulate folder that does
    // not exist or cannot be read); empty when they can.
    const QString& Error() const { return error_; }

    DeviceSourceGuard(const DeviceSourceGuard&) = delete;
    DeviceSourceGuard& operator=(const DeviceSourceGuard&) = delete;

private:
    std::unique_ptr<DravoScsiLib::DiskSource> source_;
    QString error_;
};

// A Kalvix found by the scan, and the disks that refused this process.
using KalvixDevice = cKalvixDevice;
using RightsProblems = cRightsProblems;

// Exit status when the process may not send raw SCSI commands to a disk.
const int kExitNoRights = 77;

// Prints the rights error ("kalvixctl: no right to send raw SCSI commands
// ...", naming what is missing) and returns kExitNoRights.
int NoRightsFailure(const RightsProblems& problems);

// DEVICE selectors. A selector is
//   - an index of the listed devices (decimal digits),
//   - a MAC address (aa:bb:cc:dd:ee:ff, also with '-', any letter case),
//   - a path: a disk (/dev/sdX) or, under --simulate, an image file; any
//     selector containing '/' is a path,
//   - otherwise a device name (exact, letter case counts), and failing that a
//     path relative to the current directory.
// "index:", "name:", "mac:" or "path:" in front forces the kind (a device
// named "7" is "name:7"). Indexes, names and MACs count among the listed
// devices; a path reaches any Kalvix found.
//
// Selects one device per selector, in the selectors' order. False with a
// one-line reason when a selector matches no device, when a name or MAC
// matches several (the reason lists them), or when two selectors name the
// same device.
bool SelectDevices(const QStringList& selectors, const QList<KalvixDevice>& all,
                   QList<KalvixDevice>& selected, QString& error);

// Scans and selects the one device of a selector.
bool SelectDevice(const QString& device, KalvixDevice& selected, QString& error,
                  RightsProblems* rights = nullptr);

// The exit status of a device command that could not use its device: the
// rights error when a disk refused this process (also `drive`, when given,
// for a command after the scan), else `error` with status 1.
int DeviceFailure(const QString& error, RightsProblems rights,
                  const DravoScsiLib::spDriveInfo& drive = DravoScsiLib::spDriveInfo());

// "aa:bb:cc:dd:ee:ff" in lower case, or empty when text is no MAC address
// (also written with '-', in any letter case).
QString NormalMac(const QString& text);

// The help text that explains DEVICE, for the commands that take one.
QString DeviceSelectorHelp();

// Emulated disks that cannot be used, each as "NAME: why" (an invalid
// sidecar, an unreadable image); empty for the operating system's disks.
QStringList UnusableDevices();

// The package given with --package, else "kalvixupdate.cab" in the current
// directory, then in the package folder of the installed tree.
QStringList PackageCandidates(const QString& packageOption);

// The package folder of the installed tree (share/kalvix-updater beside bin/).
QString InstalledPackageFolder();

// The help text that explains where the package comes from without --package.
QString PackageLookupHelp();

} // namespace kalvixctl

#endif
