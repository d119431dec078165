// cDeviceScan: the Kalvix devices among the present disks, as the window
// lists them and kalvixctl selects them. Each Kalvix is opened once, briefly,
// to read its name, hardware address and version. Disks that refused this
// process for lack of rights are collected, so that an empty list for want
// of rights is never mistaken for one without devices.
#ifndef CDEVICESCAN_H
#define CDEVICESCAN_H

#include <QList>
#include <QString>
#include <QStringList>

#include "cKalvixDevice.h"

// Disks that refused this process for lack of rights, by path.
struct cRightsProblems
{
    QStringList openRefused;    // the node cannot be opened (EACCES)
    QStringList commandRefused; // the system refused a vendor command (EPERM)

    bool any() const { return !openRefused.isEmpty() || !commandRefused.isEmpty(); }
    // Whether a refused disk may be what was looked for: a Kalvix refused a
    // command, or nothing was found while some disk refused.
    bool hide(bool found) const { return !commandRefused.isEmpty() || (!found && !openRefused.isEmpty()); }
    // Adds the disk when it refused this process.
    void collect(const DravoScsiLib::spDriveInfo& drive);
};

// A device that an update of every device leaves alone, and why.
struct cSkippedDevice
{
    enum class Why
    {
        VersionUnreadable,
        AtPackageVersion,
        NewerThanPackage,
    };
    cKalvixDevice device;
    Why why = Why::VersionUnreadable;
};

class cDeviceScan
{
public:
    // Every present disk that identifies as a Kalvix, in the disk source's
    // order, those that did not open included (opened false). `rights`
    // collects every disk of the scan that refused this process.
    static QList<cKalvixDevice> scan(cRightsProblems* rights = nullptr);

    // The devices that opened, in scan order: what the list shows and what
    // an index counts among.
    static QList<cKalvixDevice> listed(const QList<cKalvixDevice>& all);

    // The paths of the present disks, in the source's order. Cheap: no
    // command is sent to any disk.
    static QStringList presentDiskPaths();

    // The listed devices that a package of `packageVersion` updates (it is
    // newer than they are), in their order; the others go to `skipped`.
    static QList<cKalvixDevice> olderThan(const QList<cKalvixDevice>& all, quint8 packageVersion,
                                          QList<cSkippedDevice>* skipped);
};

#endif
