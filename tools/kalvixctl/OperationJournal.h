// OperationJournal: kalvixctl's entries in the operation journal
// (cOperationJournal): one per device of an update or reset, refused ones
// included (a dry run writes none), and one per verify. A journal that
// cannot be written is a warning on stderr; the command's result stands.
#ifndef KALVIXCTL_OPERATIONJOURNAL_H
#define KALVIXCTL_OPERATIONJOURNAL_H

#include <QString>

#include "DeviceSelection.h"
#include "DeviceVerification.h"
#include "FleetRun.h"
#include "cJournalRecord.h"

class cWritePlan;

namespace kalvixctl {

void JournalRun(Operation operation, const FleetRun& run, const cJournalRecord::Package& package);

// A verify of `device` that ended with exit status `status` and `message`
// (empty on success); `verification` is null when the device was not read
// (busy).
void JournalVerify(const KalvixDevice& device, const cWritePlan& plan, const Verification* verification,
                   int status, const QString& message, qint64 durationMs, const cJournalRecord::Package& package);

} // namespace kalvixctl

#endif
