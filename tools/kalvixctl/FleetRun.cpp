/*
 * Drives an update or reset of several devices from one event loop and words what became of each.
 * The constructor hands the devices to cOperationRun, which calls back into OutcomeMessage for
 * each device's text. Run then connects the worker threads to the progress display, starts them
 * and stays in the loop until the last one has finished; a dry run goes through Plan instead.
 * Workers reach the display through calls queued to the loop, so it is touched from one thread
 * only. RunWithProgress builds the display and calls Run.
 */
#include "FleetRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

#include "DeviceInterruptGuard.h"
#include "DeviceProgress.h"
#include "DeviceVerification.h"
#include "ErrorReport.h"
#include "KvxVersion.h"
#include "TerminalText.h"
#include "cFailureCause.h"
#include "cKalvixThread.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"

namespace kalvixctl {

namespace {
// Time between two ticks of the poll timer in Run: the display is brought up to date about ten
// times a second, even when no worker sends a signal.
const int kPollMs = 100;

using Action = cDeviceOutcome::Action;
using Refusal = cDeviceOutcome::Refusal;

// A failed operation as the user should read it: its cause, what the device
// holds now and what to do, in the words the window uses.
QString FailureText(Operation operation, const DeviceOutcome& outcome)
{
    const cOperationFailure& failure = outcome.failure;
    QStringList parts;
    // Cause, state and hint are joined in this order. A part that has no text is dropped, so that
    // the line shows no stray "; ".
    for (const QString& part :
         {cFailureCause::cause(failure), cFailureCause::state(failure), cFailureCause::hint(failure)}) {
        if (!part.isEmpty())
            parts << part;
    }
    const QString command = CommandName(operation);
    // A device that went away says so first; one still attached gives its code.
    if (failure.kind == cOperationFailure::Disconnected)
        return QStringLiteral("%1 of %2: %3").arg(command, outcome.who(), parts.join(QStringLiteral("; ")));
    return QStringLiteral("%1 of %2 failed with error %3: %4")
        .arg(command, outcome.who())
        .arg(failure.code)
        .arg(parts.join(QStringLiteral("; ")));
}

QString PlannedTags(const DeviceOutcome& outcome)
{
    QStringList tags;
    for (const std::string& tag : outcome.plan.tags())
        tags << QString::fromStdString(tag);
    return tags.join(QStringLiteral(", "));
}

// Why nothing is done to a device, as one line.
QString RefusalText(Operation operation, quint8 packageVersion, const DeviceOutcome& outcome)
{
    const QString command = CommandName(operation);
    const QString path = outcome.device.path;
    // Each refusal names the command and the device. DoesNotOpen takes its error number from
    // outcome.result, while LockFailed and DoesNotFit quote outcome.reason. None has nothing to
    // explain and leaves the switch for the empty string at the end.
    switch (outcome.refusal) {
    case Refusal::DoesNotOpen:
        return QStringLiteral("%1: the device '%2' does not open (error %3)").arg(command, path).arg(outcome.result);
    case Refusal::LockFailed:
        return QStringLiteral("%1: '%2' cannot be reserved for writing: %3").arg(command, path, outcome.reason);
    case Refusal::PackageOlder:
        return QStringLiteral("%1 of %2: the package (version %3) is older than the device (version %4); give "
                              "--allow-older to write it anyway; nothing was written")
            .arg(command, outcome.who(), formatVersion(packageVersion), formatVersion(outcome.previousVersion));
    case Refusal::NoComponent:
        return QStringLiteral("%1 of %2: the package holds no firmware component (LinuxKernel, RootFS, LogOn) that "
                              "this update would write; nothing was written")
            .arg(command, outcome.who());
    case Refusal::DoesNotFit:
        return QStringLiteral("%1 of %2: %3; nothing was written").arg(command, outcome.who(), outcome.reason);
    case Refusal::None:
        break;
    }
    return QString();
}

// A dry run's decision for a ready device.
QString DecisionText(quint8 packageVersion, const DeviceOutcome& outcome)
{
    const QString versions =
        QStringLiteral("%1 -> %2").arg(formatVersion(outcome.previousVersion), formatVersion(packageVersion));
    const QString action = cDeviceOutcome::actionName(outcome.action);
    // Current, Reset and a verified Restore have their own wording. The other actions leave the
    // switch for the general line at the end, which puts the action's name before the two
    // versions.
    switch (outcome.action) {
    case Action::Current:
        return QStringLiteral("current: at version %1 and holding the package's %2; an update would restore "
                              "the same bytes")
            .arg(formatVersion(outcome.previousVersion), PlannedTags(outcome));
    case Action::Reset:
        return QStringLiteral("reset: the settings would be restored and %1 written").arg(PlannedTags(outcome));
    case Action::Restore:
        // Only a device that was read back has differences for Mismatches to list. An unverified
        // restore gets the general line below, without a reason.
        if (outcome.verified)
            return QStringLiteral("restore %1: %2 would be written (%3)")
                .arg(versions, PlannedTags(outcome), Mismatches(outcome.verification));
        break;
    default:
        break;
    }
    return QStringLiteral("%1 %2: %3 would be written").arg(action, versions, PlannedTags(outcome));
}

// How an ended device's line on a terminal sums up its outcome, after
// "done", "FAILED" or "not started"; the whole message follows the display.
QString BriefOutcome(Operation operation, const DeviceOutcome& outcome)
{
    if (!outcome.started)
        return outcome.action == Action::Busy ? QStringLiteral("busy") : QStringLiteral("refused");
    // The read-back is tested before the result code, so a device that fails there is summed up by
    // what the read-back found and not by the name of a failed step.
    if (outcome.readBack == cDeviceOutcome::ReadBack::Unreadable)
        return QStringLiteral("read back: not readable");
    if (outcome.readBack == cDeviceOutcome::ReadBack::Mismatch)
        return QStringLiteral("read back: mismatch");
    if (outcome.result != 0)
        return cFailureCause::step(outcome.failure);
    // An empty plan still counts as a successful reset: the settings were restored and no
    // component was written.
    if (operation == Operation::Reset)
        return outcome.plan.empty() ? QStringLiteral("settings only") : QStringLiteral("settings and ConfLog");
    return outcome.verified ? QStringLiteral("version %1, read back").arg(formatVersion(outcome.version))
                            : QStringLiteral("version %1, not read back").arg(formatVersion(outcome.version));
}

DeviceProgress::Phase FinalPhase(const DeviceOutcome& outcome)
{
    // A device that was never started must not look like a failed one, whatever its exit status
    // is. Only for started devices does the exit status decide between Done and Failed.
    if (!outcome.started)
        return DeviceProgress::Phase::NotStarted;
    return outcome.exitStatus() == 0 ? DeviceProgress::Phase::Done : DeviceProgress::Phase::Failed;
}

} // namespace

QString CommandName(Operation operation)
{
    return operation == Operation::Update ? QStringLiteral("update") : QStringLiteral("reset");
}

std::vector<std::string> OperationComponents(Operation operation)
{
    // An update may write the firmware components, a reset only the configuration component. A
    // caller can use the list to know which components the package check has to cover.
    if (operation == Operation::Update)
        return cWritePlan::firmwareTags();
    return {cWritePlan::configurationComponent().tag};
}

QString ResetWrittenText(const cWritePlan& plan)
{
    const QString settings = QStringLiteral(
        "users list erased, network settings 192.168.1.100 mask 255.255.255.0 gateway 192.168.1.1, "
        "name Kalvix");
    // The plan is empty when the package holds no ConfLog. The text then says that the partition
    // was left alone, so that nobody takes the settings reset for a complete one.
    if (plan.empty())
        return settings + QStringLiteral("; ConfLog not written (the package holds none): the configuration "
                                         "partition is as it was");
    return settings + QStringLiteral(", ConfLog written into the configuration partition");
}

QJsonValue ReadBackJson(const DeviceOutcome& outcome)
{
    // The name is empty when nothing was to be read back. It becomes null, which a reader of the
    // JSON can tell from the named states.
    const QString name = DeviceOutcome::readBackName(outcome.readBack);
    return name.isEmpty() ? QJsonValue() : QJsonValue(name);
}

bool HasCause(const DeviceOutcome& outcome)
{
    // Among the devices that were not started, only one that did not open carries a device error.
    // The other refusals come from locks, versions or the package and are explained by their own
    // text.
    return outcome.started ? outcome.result != 0 : outcome.refusal == Refusal::DoesNotOpen;
}

QString OutcomeMessage(Operation operation, quint8 packageVersion, const DeviceOutcome& outcome)
{
    const QString command = CommandName(operation);
    // The order of these tests matters. Busy and Refused come first because such devices are not
    // started either and would otherwise get the text of a dry run's decision. What is left
    // unstarted after them is a decision; a started device is then worded by its result, and only
    // a zero result reaches the success texts below.
    if (outcome.action == Action::Busy) {
        return QStringLiteral("%1: device busy: %2 (%3); nothing was written; try again when it has finished")
            .arg(command, outcome.reason, outcome.device.path);
    }
    if (outcome.action == Action::Refused)
        return RefusalText(operation, packageVersion, outcome);
    if (!outcome.started)
        return DecisionText(packageVersion, outcome);
    if (outcome.result != 0)
        return FailureText(operation, outcome);
    if (operation == Operation::Reset)
        return QStringLiteral("settings reset: %1").arg(ResetWrittenText(outcome.plan));
    // Restore and Downgrade are named for what they are; with any other action a successful update
    // reads "updated to".
    const QString done = outcome.action == Action::Restore     ? QStringLiteral("restored at")
                         : outcome.action == Action::Downgrade ? QStringLiteral("downgraded to")
                                                               : QStringLiteral("updated to");
    return QStringLiteral("%1 version %2; %3")
        .arg(done, formatVersion(outcome.version),
             outcome.verified ? QStringLiteral("read back and matching the package")
                              : QStringLiteral("not read back (--no-verify): the version was recorded unchecked"));
}

namespace {
cOperationRun::Options RunOptions(Operation operation, quint8 packageVersion, const FleetRun::Options& options)
{
    // Translates the options of the command line side into those of cOperationRun and adds what is
    // fixed for kalvixctl: its name, the refusal of an empty plan and the exit status in the
    // journal.
    cOperationRun::Options run;
    run.program = QStringLiteral("kalvixctl");
    run.allowOlder = options.allowOlder;
    run.verify = options.verify;
    run.dryRun = options.dryRun;
    run.refuseEmptyPlan = true;
    run.journalExitStatus = true;
    // The callback captures the operation and the version by value, because it is called after
    // this function has returned.
    run.describe = [operation, packageVersion](const cDeviceOutcome& outcome) {
        return OutcomeMessage(operation, packageVersion, outcome);
    };
    return run;
}
} // namespace

// check_ is held by reference, here and for showStep, so the caller has to keep the check alive as
// long as the FleetRun. The package's version is read once, here, for the outcome texts.
FleetRun::FleetRun(Operation operation, cKvxPackage& package, const cPackageCheck& check,
                   const QList<KalvixDevice>& devices, const Options& options)
    : operation_(operation), check_(check),
      run_(operation, package, check, devices, RunOptions(operation, package.version(), options))
{
}

FleetRun::~FleetRun() = default;

// Everything is connected before the threads start, so that no early signal is lost. The handlers
// capture locals of this function by reference, which holds because it returns only after each
// started thread has finished.
void FleetRun::Run(DeviceProgress& progress)
{
    QElapsedTimer clock;
    clock.start();
    int running = 0;
    QEventLoop loop;

    // The step a device is at, from the bytes written and read back when its
    // status text was emitted: a reset's settings steps write no component
    // bytes; then the component that those bytes have reached, the one the
    // text names.
    auto showStep = [&](int i, quint64 written, quint64 read, bool readingBack, qint64 now) {
        // The bar runs over writing and reading back together, so bytes read are added to the full
        // size of the writing. With 1000 bytes to write and 1000 to read back, 200 bytes read put
        // the bar at 1200 of 2000. The component, however, is looked up by the read count alone,
        // 200, since the read-back begins again at the first component.
        const cWritePlan& plan = run_.outcome(i).plan;
        if (readingBack) {
            progress.SetBytes(i, run_.writeBytes(i) + read, now);
            progress.SetPhase(i, DeviceProgress::Phase::Verifying, cReadBack::componentAt(plan, check_, read));
            return;
        }
        progress.SetBytes(i, written, now);
        if (operation_ == Operation::Reset && written == 0)
            progress.SetPhase(i, DeviceProgress::Phase::Settings);
        else
            progress.SetPhase(i, DeviceProgress::Phase::Writing, cReadBack::componentAt(plan, check_, written));
    };
    // A record that was not written is worth a warning only if there is an error text to show.
    // Without one, the device is passed over silently.
    auto reportJournal = [](const DeviceOutcome& outcome) {
        if (!outcome.journaled && !outcome.journalError.isEmpty())
            ReportWarning(outcome.journalError);
    };

    for (int i = 0; i < size(); ++i) {
        const DeviceOutcome& outcome = run_.outcome(i);
        // A device that is not ready gets its final row at once. It is not counted in running,
        // because no thread will report its end.
        if (!outcome.ready) {
            progress.SetFinished(i, FinalPhase(outcome), outcome.message, clock.elapsed(),
                                 BriefOutcome(operation_, outcome));
            continue;
        }
        cKalvixThread* thread = run_.thread(i);
        progress.SetTotal(i, run_.writeBytes(i) + run_.readBackBytes(i));
        progress.SetBytes(i, 0, clock.elapsed());
        // Status and progress are queued to this thread, in emission order;
        // the operation's percentage covers the writing and the read-back.
        QObject::connect(thread, &cKalvixThread::signal_SetProgress, &loop,
                         [&progress, i](int aPos) { progress.SetProgress(i, aPos); });
        // A new status may begin a step, which is shown at once. The bytes
        // done are taken when it is emitted, on the worker thread, and
        // travel with it, queued in emission order like the progress.
        QObject::connect(
            thread, &cKalvixThread::signal_SetMessage, thread,
            [&progress, &clock, &loop, &showStep, thread, i](QString aMessageStr) {
                // If these counters were read in the queued call instead, the worker could have
                // moved on by then, and the text of one component would be shown with the bytes of
                // the next.
                const quint64 written = thread->bytesWritten();
                const quint64 read = thread->bytesRead();
                const bool readingBack = thread->readingBack();
                QMetaObject::invokeMethod(
                    &loop,
                    [&progress, &clock, &showStep, i, written, read, readingBack, aMessageStr] {
                        progress.SetMessage(i, aMessageStr);
                        showStep(i, written, read, readingBack, clock.elapsed());
                        progress.Refresh(clock.elapsed());
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        // With the loop as receiver, this runs on the loop's thread and not on the worker.
        // conclude comes first, since the journal report, the byte count and the final row are
        // taken from the outcome as it stands afterwards.
        QObject::connect(thread, &QThread::finished, &loop, [this, &progress, &clock, &loop, &running, &reportJournal, i] {
            run_.conclude(i);
            const DeviceOutcome& ended = run_.outcome(i);
            reportJournal(ended);
            progress.SetBytes(i, ended.bytesWritten + ended.bytesRead, clock.elapsed());
            progress.SetFinished(i, FinalPhase(ended), ended.message, clock.elapsed(),
                                 BriefOutcome(operation_, ended));
            progress.Refresh(clock.elapsed());
            // The last device to end closes the loop. With three ready devices the count goes 3,
            // 2, 1, 0, and only the third end quits.
            if (--running == 0)
                loop.quit();
        });
        // Counted before run_.start() below, so the number is complete before a finished handler
        // can lower it; otherwise a quick first device could end the loop while others still run.
        ++running;
    }

    // A display redrawn in place shows the refusal of an interrupt itself,
    // above its lines, where the next redraw cannot overwrite it.
    const bool redrawn = progress.style() == DeviceProgress::Style::Terminal;
    // The guard is set up before the threads start and lives until this function returns, so it
    // spans the writing, the read-back and the last drawing of the display.
    DeviceInterruptGuard interrupts(redrawn);
    int refusalsShown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        // Several interrupts between two ticks give one notice: if the count goes from 0 to 3, the
        // text is printed once and 3 is remembered.
        if (redrawn && DeviceInterruptGuard::RefusedCount() > refusalsShown) {
            refusalsShown = DeviceInterruptGuard::RefusedCount();
            progress.Notice(QStringLiteral("kalvixctl: ") + DeviceInterruptGuard::RefusalText());
        }
        for (int i = 0; i < size(); ++i) {
            const cKalvixThread* thread = run_.thread(i);
            if (run_.outcome(i).ready && !run_.outcome(i).started && thread)
                progress.SetBytes(i, thread->bytesWritten() + thread->bytesRead(), now);
        }
        progress.Refresh(now);
    });
    poll.start(kPollMs);
    run_.start();
    // Devices that were not ready have no finished handler, so their journal errors are reported
    // here. The ready ones report theirs as they end.
    for (int i = 0; i < size(); ++i) {
        if (!run_.outcome(i).ready)
            reportJournal(run_.outcome(i));
    }
    if (!run_.inhibitorWarning().isEmpty())
        ReportWarning(run_.inhibitorWarning());
    // With no ready device there is nobody to quit the loop, and exec() would never return.
    if (running > 0)
        loop.exec();
    poll.stop();
    // Deliver what was queued before the last finished() reached the loop.
    QCoreApplication::sendPostedEvents();
    // An interrupt refused after the last tick has not been shown yet, because the timer is
    // stopped by now.
    if (redrawn && DeviceInterruptGuard::RefusedCount() > refusalsShown)
        progress.Notice(QStringLiteral("kalvixctl: ") + DeviceInterruptGuard::RefusalText());
    progress.Finish(clock.elapsed());
}

void RunWithProgress(FleetRun& run, bool json)
{
    // The rows have to be in the order of the run's devices: Run uses the same index for a device
    // and for its row.
    QList<DeviceProgress::Device> rows;
    for (int i = 0; i < run.size(); ++i) {
        const DeviceOutcome& outcome = run.Outcome(i);
        // A single device keeps an empty label, as there is no other row to tell it from. With
        // several, the label is the last part of the path and the device's name.
        DeviceProgress::Device row;
        // The display shortens a long label to fit the terminal.
        if (run.size() > 1)
            row.label = Printable(QFileInfo(outcome.device.path).fileName() + QLatin1Char(' ') + outcome.name);
        row.identity = QJsonObject{{QStringLiteral("path"), outcome.device.path},
                                   {QStringLiteral("name"), outcome.name},
                                   {QStringLiteral("mac"), outcome.device.mac},
                                   {QStringLiteral("action"), DeviceOutcome::actionName(outcome.action)}};
        rows.append(row);
    }
    DeviceProgress progress(stdout, DeviceProgress::StyleFor(stdout, json), rows);
    run.Run(progress);
}

} // namespace kalvixctl
