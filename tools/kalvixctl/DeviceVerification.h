// DeviceVerification: reading a device's firmware components back and
// reporting the comparison with the package, for `verify` and for the check
// that `update` makes after writing.
#ifndef KALVIXCTL_DEVICEVERIFICATION_H
#define KALVIXCTL_DEVICEVERIFICATION_H

#include <QJsonObject>
#include <QString>

#include <functional>
#include <vector>

#include "DeviceSelection.h"
#include "cDeviceVerifier.h"

class cPackageCheck;
class cWritePlan;

namespace kalvixctl {

struct Verification
{
    bool opened = false; // the device opened for reading
    bool match = false;  // it opened and every component matched
    std::vector<cDeviceVerifier::Result> results;
};

// Told after every block read back: the bytes read of all the plan's
// components, their total, and a status text "Verifying TAG (N%)". Called on
// the thread that verifies.
typedef std::function<void(quint64 done, quint64 total, const QString& message)> VerificationProgress;

// Opens the device afresh and reads the plan's components back, comparing
// each with the digest `check` kept. Safe to run for several devices at once
// on threads of their own.
Verification VerifyDevice(const KalvixDevice& device, const cWritePlan& plan, const cPackageCheck& check,
                          const VerificationProgress& progress);

// The plan's component that `done` bytes of the plan's bytes (as `check`
// decoded them), in writing and reading order, have reached: the first one
// at 0, the one whose last byte is the last done, the last one once every
// byte is done; empty for an empty plan.
QString ComponentAt(const cWritePlan& plan, const cPackageCheck& check, quint64 done);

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
