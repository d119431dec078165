// OperationJournal: the entry of a verify in the operation journal
// (cOperationJournal); updates and resets are journaled by their run
// (cOperationRun). A journal that cannot be written is a warning on stderr;
// the command's result stands.
#ifndef KALVIXCTL_OPERATIONJOURNAL_H
#define KALVIXCTL_OPERATIONJOURNAL_H

#include <QString>

#include "DeviceSelection.h"
#include "DeviceVerification.h"
#include "cJournalRecord.h"

class cWritePlan;

namespace kalvixctl {

// A verify of `device` that ended with exit status `status` and `message`
// (empty on success); `verification` is null when the device was not read
// (busy).
void JournalVerify(const KalvixDevice& device, const cWritePlan& plan, const Verification* verification,
                   int status, const QString& message, qint64 durationMs, const cJournalRecord::Package& package);

} // namespace kalvixctl

#endif
