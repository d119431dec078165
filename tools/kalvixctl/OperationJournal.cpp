#include "OperationJournal.h"

#include "ErrorReport.h"
#include "cOperationJournal.h"
#include "cWritePlan.h"

namespace kalvixctl {

namespace {

void Append(const cJournalRecord& record)
{
    QString error;
    if (!cOperationJournal().append(record.toJson(), &error))
        ReportWarning(error);
}

QStringList Tags(const cWritePlan& plan)
{
    QStringList tags;
    for (const std::string& tag : plan.tags())
        tags << QString::fromStdString(tag);
    return tags;
}

cJournalRecord::ReadBack ReadBackOf(const Verification& verification)
{
    if (!verification.opened)
        return cJournalRecord::ReadBack::Unreadable;
    for (const cDeviceVerifier::Result& result : verification.results) {
        if (!result.error.isEmpty())
            return cJournalRecord::ReadBack::Unreadable;
    }
    return verification.match ? cJournalRecord::ReadBack::Match : cJournalRecord::ReadBack::Mismatch;
}

} // namespace

void JournalRun(Operation operation, const FleetRun& run, const cJournalRecord::Package& package)
{
    for (int i = 0; i < run.size(); ++i) {
        const DeviceOutcome& outcome = run.Outcome(i);
        // A refused device has no action of its own: it is named by the command.
        const bool named = outcome.action == QLatin1String("update") || outcome.action == QLatin1String("restore") ||
                           outcome.action == QLatin1String("downgrade") || outcome.action == QLatin1String("reset");
        cJournalRecord record(QStringLiteral("kalvixctl"), named ? outcome.action : CommandName(operation));
        record.setDevice(outcome.device.path, outcome.name, outcome.device.mac);
        record.setPackage(package);
        // The version read when the device was opened for the operation; a
        // busy device was only listed.
        if (outcome.action == QLatin1String("busy")) {
            if (outcome.device.versionRead)
                record.setVersionBefore(outcome.device.version);
        } else if (outcome.refusal != QLatin1String("doesNotOpen")) {
            record.setVersionBefore(outcome.previousVersion);
        }
        record.setPlanned(Tags(outcome.plan));
        record.setExitStatus(outcome.status);
        record.setMessage(outcome.message);
        if (!outcome.started) {
            record.setRefused(outcome.result, outcome.message);
            Append(record);
            continue;
        }
        record.setResult(outcome.result);
        record.setWritten(outcome.written, outcome.bytesWritten);
        if (outcome.result == 0)
            record.setVersionAfter(operation == Operation::Update ? outcome.version : outcome.previousVersion);
        if (outcome.verified)
            record.setReadBack(ReadBackOf(outcome.verification), outcome.bytesRead);
        record.setDurationMs(outcome.durationMs);
        Append(record);
    }
}

void JournalVerify(const KalvixDevice& device, const cWritePlan& plan, const Verification* verification,
                   int status, const QString& message, qint64 durationMs, const cJournalRecord::Package& package)
{
    cJournalRecord record(QStringLiteral("kalvixctl"), QStringLiteral("verify"));
    record.setDevice(device.path, device.name, device.mac);
    record.setPackage(package);
    if (device.versionRead) {
        record.setVersionBefore(device.version);
        record.setVersionAfter(device.version);
    }
    record.setPlanned(Tags(plan));
    record.setExitStatus(status);
    record.setDurationMs(durationMs);
    if (!verification) {
        record.setRefused(-status, message);
    } else {
        record.setResult(-status);
        record.setMessage(message);
        quint64 read = 0;
        for (const cDeviceVerifier::Result& result : verification->results)
            read += result.sha256Read.isEmpty() ? 0 : result.size;
        record.setReadBack(ReadBackOf(*verification), read);
    }
    Append(record);
}

} // namespace kalvixctl
