// DeviceVerification: reading a device's firmware components back and
// reporting the comparison with the package, for `verify` and for the check
// that `update` makes after writing.
#ifndef KALVIXCTL_DEVICEVERIFICATION_H
#define KALVIXCTL_DEVICEVERIFICATION_H

#include <QJsonObject>
#include <QString>

#include <vector>

#include "DeviceSelection.h"
#include "cDeviceVerifier.h"

class cPackageCheck;
class cWritePlan;

namespace kalvixctl {

class DeviceProgress;

struct Verification
{
    bool opened = false; // the device opened for reading
    bool match = false;  // it opened and every component matched
    std::vector<cDeviceVerifier::Result> results;
};

// Opens the device afresh and reads the plan's components back, comparing
// each with the digest `check` kept; progress as "Verifying TAG (N%)".
Verification VerifyDevice(const KalvixDevice& device, const cWritePlan& plan, const cPackageCheck& check,
                          DeviceProgress& progress);

// {"device", "components": [{"tag", "partition", "size", "sha256Expected",
// "sha256Read", "match"}], "match"}; digests in lowercase hex, null when the
// partition could not be read.
QJsonObject VerificationJson(const QString& devicePath, const Verification& verification);
// One line per component: "RootFS    partition 6  1048576 bytes  match".
QString VerificationText(const Verification& verification);
// What went wrong, per component: "RootFS (partition 6) does not match the
// package" or "RootFS could not be read back (why)", joined by ", ".
QString Mismatches(const Verification& verification);

} // namespace kalvixctl

#endif
