// kalvixctl verify: reads a device's firmware components back and compares
// them with a package's, by SHA-256.
#include <QElapsedTimer>

#include <cstdio>

#include "Command.h"
#include "DeviceProgress.h"
#include "DeviceSelection.h"
#include "DeviceVerification.h"
#include "ErrorReport.h"
#include "JsonOutput.h"
#include "OperationJournal.h"
#include "OptionParser.h"
#include "PackageSource.h"
#include "cDeviceLock.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "cWritePlan.h"

namespace kalvixctl {

namespace {

const char kVerifyHelp[] =
    "Usage: kalvixctl verify DEVICE [--package FILE] [--json]\n\n"
    "Reads the firmware components back from the device, through the same raw\n"
    "commands an update writes with, and compares each with the package's by\n"
    "SHA-256: LinuxKernel in partition 5, RootFS in 6 and LogOn in 8, each as many\n"
    "bytes as the component decodes to. Every firmware component the package\n"
    "carries with a version is verified (what an update writes into a device older\n"
    "than them); components the package does not carry are not. ConfLog (partition\n"
    "7) is not verified: the device keeps its configuration there.\n\n"
    "DEVICE is an index of 'kalvixctl list', a device name, a MAC address or a path\n"
    "(see 'kalvixctl update --help').\n"
    "While another program writes the device, verify is refused (exit status 75).\n\n";

const char kVerifyOptionsHelp[] =
    "Options:\n"
    "  --package FILE  the firmware package\n"
    "  --json          print {\"device\", \"components\": [{\"tag\", \"partition\", \"size\",\n"
    "                  \"sha256Expected\", \"sha256Read\", \"match\"}], \"match\",\n"
    "                  \"schemaVersion\": 1}; the progress goes to stderr as JSON\n"
    "                  lines {\"event\": \"progress\", ...} and errors as JSON objects\n\n"
    "Exit status: 0 every component matches; 6 one does not (or cannot be read);\n"
    "1 no usable package or device; 64 usage error; 75 the device is being written;\n"
    "77 no right to send raw SCSI commands.\n";

// Works from the cheapest check to the costliest: arguments, package, device, lock, then the
// read-back. From the attempt to lock onwards each outcome is journaled before the function
// returns; earlier failures are only reported.
int RunVerify(const GlobalOptions& options, const QStringList& args)
{
    bool json = false;
    QString packageOption;
    OptionParser parser(QStringLiteral("verify"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    parser.AddValue({QStringLiteral("--package")}, &packageOption);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kVerifyHelp) + PackageLookupHelp() + QStringLiteral("\n") +
                  QString::fromLatin1(kVerifyOptionsHelp));
        return 0;
    }
    if (parser.Positional().isEmpty())
        return UsageError(QStringLiteral("verify: no DEVICE given"));
    if (parser.Positional().size() > 1)
        return UsageError(QStringLiteral("verify: unexpected argument '%1'").arg(parser.Positional().at(1)));

    // The package's components are decoded whole once, keeping their digests.
    cKvxPackage package;
    cPackageCheck check;
    QString packageName;
    QString error;
    if (!OpenCheckedPackage(packageOption, cWritePlan::firmwareTags(), true, package, check, packageName,
                            error))
        return ReportError(kExitNotStarted, QStringLiteral("verify: %1").arg(error));
    const cWritePlan plan = cWritePlan::forFirmware(package);
    // Stops before a device is looked up, so that a package without firmware components cannot end
    // as a comparison of nothing.
    if (plan.empty())
        return ReportError(kExitNotStarted,
            QStringLiteral("verify: '%1' holds no firmware component to compare").arg(packageName));

    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(kExitNotStarted, source.Error());
    KalvixDevice device;
    RightsProblems rights;
    if (!SelectDevice(parser.Positional().first(), device, error, &rights))
        return DeviceFailure(error, rights);

    // What a writer leaves half-done is not worth comparing: wait for it.
    cDeviceLock lock(device.drive->location ? device.drive->location->GetPath() : std::string());
    if (!lock.tryLock()) {
        // Only a lock held by another program gives kExitBusy, which tells a script that trying
        // again later may help. Any other lock failure is kExitNotStarted. The journal gets no
        // verification and a time of 0, since nothing was read.
        const int status = lock.heldElsewhere() ? kExitBusy : kExitNotStarted;
        const QString message = QStringLiteral("verify: %1 (%2)").arg(lock.errorString(), device.path);
        JournalVerify(device, plan, nullptr, status, message, 0, cJournalRecord::describe(package));
        return ReportError(status, message);
    }

    // Progress goes where it does not mix with the JSON result.
    FILE* progressStream = json ? stderr : stdout;
    // With --json it is JSON too, so that stderr stays machine-readable.
    DeviceProgress progress(progressStream, DeviceProgress::StyleFor(progressStream, json),
                            {DeviceProgress::Device{}});
    QElapsedTimer clock;
    clock.start();
    progress.SetBytes(0, 0, 0);
    const Verification verification =
        cReadBack::ofDevice(device.drive, plan, check, [&](quint64 done, quint64 total, const QString& message) {
            // The total is known only once the read-back reports, so it is set again on each call.
            progress.SetTotal(0, total);
            progress.SetBytes(0, done, clock.elapsed());
            progress.SetPhase(0, DeviceProgress::Phase::Verifying, cReadBack::componentAt(plan, check, done));
            // Multiplying first keeps the integer division useful: 3 of 8 bytes gives 300 / 8 =
            // 37, where 3 / 8 would give 0. A total of 0 counts as complete and avoids dividing by
            // zero.
            progress.SetProgress(0, total ? int(done * 100 / total) : 100);
            progress.SetMessage(0, message);
            progress.Refresh(clock.elapsed());
        });
    // Done means here that the reading is over, whatever it found; a mismatch is reported further
    // down. The display is finished before the result is printed because in text mode both go to
    // stdout.
    progress.SetFinished(0, DeviceProgress::Phase::Done, QString(), clock.elapsed());
    progress.Finish(clock.elapsed());
    // Whether the device opened is asked first, since a match means something only for a device
    // that was read. The status below is chosen in the same order, so the text and the exit status
    // agree; the text is empty only on a full match.
    const QString fault =
        !verification.opened ? QStringLiteral("verify: the device '%1' does not open").arg(device.path)
        : verification.match ? QString()
                             : QStringLiteral("verify of '%1' against '%2': %3")
                                   .arg(device.path, packageName, Mismatches(verification));
    const int status = !verification.opened ? kExitNotStarted : verification.match ? 0 : kExitMismatch;
    // Must stay ahead of the returns below, or a device that does not open and a mismatch would
    // leave no journal entry.
    JournalVerify(device, plan, &verification, status, fault, clock.elapsed(), cJournalRecord::describe(package));
    // The device was already selected without a failure, so there are no rights problems to pass
    // on; the drive itself is handed over instead.
    if (!verification.opened)
        return DeviceFailure(fault, RightsProblems(), device.drive);

    // The component results are printed for a mismatch too, so the user sees which component
    // differs before the error is reported.
    if (json) {
        PrintJson(stdout, VerificationJson(device.path, verification), JsonLayout::Indented);
    } else {
        PrintText(VerificationText(verification));
    }
    if (!verification.match)
        return ReportError(kExitMismatch, fault);
    return 0;
}

const CommandRegistration verifyRegistration(Command{24, "verify", "DEVICE [--package FILE] [--json]",
                                                     "compare a device's firmware with a package's",
                                                     RunVerify});

} // namespace

} // namespace kalvixctl
