/*
 * Classes the package's version against the device's once, when constructed, and answers later
 * questions from the stored outcome.
 */
#include "cVersionDecision.h"

cVersionDecision::cVersionDecision(quint8 packageVersion, quint8 deviceVersion, bool allowOlder)
    : mPackageVersion(packageVersion), mDeviceVersion(deviceVersion)
{
    // Tested first: 255 marks a missing version and would otherwise compare as newer than a device
    // at, say, 20.
    if (packageVersion == 255)
        mOutcome = NoPackageVersion;
    else if (packageVersion > deviceVersion)
        mOutcome = Update;
    else if (packageVersion == deviceVersion)
        mOutcome = Restore;
    else
        mOutcome = allowOlder ? Downgrade : PackageOlder;
}

bool cVersionDecision::writesComponent(quint8 componentVersion) const
{
    if (componentVersion == 255 || refused())
        return false;
    return mOutcome == Downgrade || componentVersion >= mDeviceVersion;
}
