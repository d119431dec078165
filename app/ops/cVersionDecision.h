// cVersionDecision: what an update of one device with one package is, by
// their versions. A package newer than the device updates it, one of the same
// version restores it, and an older one is refused unless a downgrade was
// asked for. Components are written by the window's rule: those whose version
// is at least the device's (an update or a restore), or every one that has a
// version (a downgrade, since skipping the older ones would leave the device
// as it was while recording the older version).
#ifndef CVERSIONDECISION_H
#define CVERSIONDECISION_H

#include <QtGlobal>

class cVersionDecision
{
public:
    enum Outcome
    {
        Update,       // the package is newer than the device
        Restore,      // the package has the device's version
        Downgrade,    // older package, allowed
        PackageOlder, // older package, refused
        NoPackageVersion,
    };

    cVersionDecision(quint8 packageVersion, quint8 deviceVersion, bool allowOlder);

    // The device list's rule for the Update button: a package at least as new
    // as the device (a device whose version cannot be read counts as 0).
    static bool updateAllowed(quint8 packageVersion, quint8 deviceVersion)
    {
        return packageVersion != 255 && packageVersion >= deviceVersion;
    }

    Outcome outcome() const { return mOutcome; }
    bool refused() const { return mOutcome == PackageOlder || mOutcome == NoPackageVersion; }
    quint8 packageVersion() const { return mPackageVersion; }
    quint8 deviceVersion() const { return mDeviceVersion; }

    // Whether a component of this version is written; never one without a
    // version (255).
    bool writesComponent(quint8 componentVersion) const;

private:
    quint8 mPackageVersion;
    quint8 mDeviceVersion;
    Outcome mOutcome;
};

#endif
