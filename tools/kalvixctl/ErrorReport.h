// ErrorReport: the exit statuses of kalvixctl's device commands beyond the
// operations' own result codes, and errors printed as one line or, for
// --json, as JSON.
#ifndef KALVIXCTL_ERRORREPORT_H
#define KALVIXCTL_ERRORREPORT_H

#include <QString>

namespace kalvixctl {

// Nothing was started (and nothing written): bad package, refused by the
// check before writing or by a version rule, device not found.
const int kExitNotStarted = 1;
// The device does not hold what the package says it should.
const int kExitMismatch = 6;
// Another writer holds the device.
const int kExitBusy = 75;

// Prints "kalvixctl: <message>" on stderr, or when the command line asked
// for JSON the object {"error": message, "status": status, "schemaVersion":
// 1} on one line; returns status.
int ReportError(int status, const QString& message);

// Prints "kalvixctl: warning: <message>" on stderr, or when the command line
// asked for JSON the object {"warning": message, "schemaVersion": 1}.
void ReportWarning(const QString& message);

} // namespace kalvixctl

#endif
