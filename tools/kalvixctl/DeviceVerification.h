// DeviceVerification: the comparison of a device's firmware components with
// the package (cReadBack), as kalvixctl reports it: for `verify`, and for the
// read-back that `update` makes before it records the version.
#ifndef KALVIXCTL_DEVICEVERIFICATION_H
#define KALVIXCTL_DEVICEVERIFICATION_H

#include <QJsonObject>
#include <QString>

#include <functional>
#include <vector>

#include "cReadBack.h"

namespace kalvixctl {

// A device's components read back and compared with the package.
using Verification = cReadBack;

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
