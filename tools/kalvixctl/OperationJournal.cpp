/*
 * Records a verify in the operation journal. JournalVerify fills one record from the device, the
 * plan and the outcome, then passes it to Append. Append turns a failed write into a warning and
 * returns nothing, so the command's result cannot change.
 */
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
    // Unreadable is tested before match, since data that could not be read is neither a match nor
    // a mismatch.
    if (verification.unreadable())
        return cJournalRecord::ReadBack::Unreadable;
    return verification.match ? cJournalRecord::ReadBack::Match : cJournalRecord::ReadBack::Mismatch;
}

} // namespace

void JournalVerify(const KalvixDevice& device, const cWritePlan& plan, const Verification* verification,
                   int status, const QString& message, qint64 durationMs, const cJournalRecord::Package& package)
{
    cJournalRecord record(QStringLiteral("kalvixctl"), QStringLiteral("verify"));
    record.setDevice(device.path, device.name, device.mac);
    record.setPackage(package);
    if (device.versionRead) {
        // A verify changes nothing, so both versions are the same.
        record.setVersionBefore(device.version);
        record.setVersionAfter(device.version);
    }
    record.setPlanned(Tags(plan));
    record.setExitStatus(status);
    record.setDurationMs(durationMs);
    if (!verification) {
        // The journal takes the negated exit status: 3 is recorded as -3.
        record.setRefused(-status, message);
    } else {
        record.setResult(-status);
        record.setMessage(message);
        quint64 read = 0;
        // A component without a hash was not read to its end and adds no bytes.
        for (const cDeviceVerifier::Result& result : verification->results)
            read += result.sha256Read.isEmpty() ? 0 : result.size;
        record.setReadBack(ReadBackOf(*verification), read);
    }
    Append(record);
}

} // namespace kalvixctl
