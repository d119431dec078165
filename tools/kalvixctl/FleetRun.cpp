#include "FleetRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "DeviceInterruptGuard.h"
#include "DeviceProgress.h"
#include "ErrorReport.h"
#include "KvxVersion.h"
#include "cDeviceLock.h"
#include "cFailureCause.h"
#include "cFleetComponentSource.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "cSleepInhibitor.h"
#include "cVersionDecision.h"

namespace kalvixctl {

namespace {
const int kPollMs = 100;

// Why an update is refused by the version rules; empty when it may go on.
QString UpdateRefusal(const cVersionDecision& decision, const cWritePlan& plan)
{
    if (decision.outcome() == cVersionDecision::PackageOlder)
        return QStringLiteral("the package (version %1) is older than the device (version %2); give "
                              "--allow-older to write it anyway")
            .arg(formatVersion(decision.packageVersion()), formatVersion(decision.deviceVersion()));
    if (plan.empty())
        return QStringLiteral("the package holds no firmware component (LinuxKernel, RootFS, LogOn) that "
                              "this update would write");
    return QString();
}

QString BusyText(const cDeviceLock& lock, const QString& path)
{
    if (!lock.heldElsewhere())
        return QStringLiteral("'%1' cannot be reserved for writing: %2").arg(path, lock.errorString());
    return QStringLiteral("device busy: %1 (%2); nothing was written; try again when it has finished")
        .arg(lock.errorString(), path);
}

// Whether the device's disk is still present. Only the list of present disks
// is read: opening the other devices would send commands to disks that other
// threads may be writing.
bool StillAttached(const KalvixDevice& device)
{
    for (const QString& path : PresentDiskPaths()) {
        if (path == device.path)
            return true;
    }
    return false;
}

// A failed operation as the user should read it: its cause, what the device
// holds now and what to do, in the words the window uses. who is
// "'NAME' (PATH)".
QString FailureText(Operation operation, const QString& who, const cOperationFailure& failure)
{
    QStringList parts;
    for (const QString& part :
         {cFailureCause::cause(failure), cFailureCause::state(failure), cFailureCause::hint(failure)}) {
        if (!part.isEmpty())
            parts << part;
    }
    const QString command = CommandName(operation);
    // A device that went away says so first; one still attached gives its code.
    if (failure.kind == cOperationFailure::Disconnected)
        return QStringLiteral("%1 of %2: %3").arg(command, who, parts.join(QStringLiteral("; ")));
    return QStringLiteral("%1 of %2 failed with error %3: %4")
        .arg(command, who)
        .arg(failure.code)
        .arg(parts.join(QStringLiteral("; ")));
}

void SetCause(DeviceOutcome& outcome, const cOperationFailure& failure)
{
    outcome.step = cFailureCause::step(failure);
    outcome.cause = cFailureCause::cause(failure);
    outcome.hint = cFailureCause::hint(failure);
}

// How an ended device's line on a terminal sums up its outcome, after
// "done", "FAILED" or "not started"; the whole message follows the display.
QString BriefOutcome(Operation operation, const DeviceOutcome& outcome)
{
    if (!outcome.started)
        return outcome.action == QLatin1String("busy") ? QStringLiteral("busy") : QStringLiteral("refused");
    if (outcome.result != 0)
        return outcome.step;
    if (outcome.verified && !outcome.verification.match) {
        bool unreadable = !outcome.verification.opened;
        for (const cDeviceVerifier::Result& result : outcome.verification.results)
            unreadable = unreadable || !result.error.isEmpty();
        return unreadable ? QStringLiteral("read back: not readable") : QStringLiteral("read back: mismatch");
    }
    if (operation == Operation::Reset)
        return outcome.plan.empty() ? QStringLiteral("settings only") : QStringLiteral("settings and ConfLog");
    return outcome.verified ? QStringLiteral("version %1, read back").arg(formatVersion(outcome.version))
                            : QStringLiteral("version %1").arg(formatVersion(outcome.version));
}

DeviceProgress::Phase FinalPhase(const DeviceOutcome& outcome)
{
    if (!outcome.started)
        return DeviceProgress::Phase::NotStarted;
    return outcome.status == 0 ? DeviceProgress::Phase::Done : DeviceProgress::Phase::Failed;
}

} // namespace

QString ResetWrittenText(const cWritePlan& plan)
{
    const QString settings = QStringLiteral(
        "users list erased, network settings 192.168.1.100 mask 255.255.255.0 gateway 192.168.1.1, "
        "name Kalvix");
    if (plan.empty())
        return settings + QStringLiteral("; ConfLog not written (the package holds none): the configuration "
                                         "partition is as it was");
    return settings + QStringLiteral(", ConfLog written into the configuration partition");
}

// What the system shows as the reason it may not sleep: the devices written.
static std::string InhibitReason(Operation operation, const std::vector<DeviceOutcome>& outcomes)
{
    QStringList devices;
    for (const DeviceOutcome& outcome : outcomes) {
        if (outcome.ready)
            devices << outcome.Who();
    }
    const QString what = operation == Operation::Update ? QStringLiteral("Writing firmware to")
                                                        : QStringLiteral("Resetting the settings of");
    return (devices.size() == 1 ? QStringLiteral("%1 Kalvix %2").arg(what, devices.first())
                                : QStringLiteral("%1 %2 Kalvix devices: %3")
                                      .arg(what)
                                      .arg(devices.size())
                                      .arg(devices.join(QStringLiteral(", "))))
        .toStdString();
}

QString CommandName(Operation operation)
{
    return operation == Operation::Update ? QStringLiteral("update") : QStringLiteral("reset");
}

std::vector<std::string> OperationComponents(Operation operation)
{
    if (operation == Operation::Update)
        return cWritePlan::firmwareTags();
    return {cWritePlan::configurationComponent().tag};
}

// What the run keeps of one device besides its outcome.
struct FleetRun::Device
{
    std::unique_ptr<cDeviceLock> lock;
    std::unique_ptr<cKalvixThread> thread;
    quint64 writeBytes = 0;  // the plan's components
    quint64 verifyBytes = 0; // read back after writing
    bool running = false;    // writing or verifying

    // The read-back, on a thread of its own; its progress is polled.
    std::future<Verification> verifying;
    std::atomic<quint64> verifiedBytes{0};
    std::mutex messageMutex;
    QString verifyMessage;
    QString verifyComponent; // the component verifyMessage names
};

FleetRun::FleetRun(Operation operation, cKvxPackage& package, const cPackageCheck& check,
                   const QList<KalvixDevice>& devices, const Options& options)
    : operation_(operation), package_(package), check_(check), options_(options)
{
    for (const KalvixDevice& selected : devices) {
        DeviceOutcome outcome;
        outcome.device = selected;
        outcome.name = selected.name;
        std::unique_ptr<Device> device(new Device);
        Prepare(outcome, *device);
        outcomes_.push_back(outcome);
        devices_.push_back(std::move(device));
    }
}

FleetRun::~FleetRun() = default;

// Takes the device's writer lock; a dry run only looks whether another writer
// holds it. False when the device is left alone (its outcome then says why).
bool FleetRun::TakeOrProbeLock(DeviceOutcome& outcome, Device& device)
{
    const QString command = CommandName(operation_);
    const KalvixDevice& selected = outcome.device;
    device.lock.reset(
        new cDeviceLock(selected.drive->location ? selected.drive->location->GetPath() : std::string()));
    if (options_.dryRun) {
        // Whether another writer holds the lock: taken and released at once,
        // so that nothing stays locked. "busy" is a forecast: that writer may
        // have finished by the time the operation itself runs.
        if (device.lock->tryLock()) {
            device.lock->unlock();
            return true;
        }
        if (!device.lock->heldElsewhere())
            return true; // the operation itself reports a lock it cannot take
        outcome.status = kExitBusy;
        outcome.action = QStringLiteral("busy");
        outcome.message = QStringLiteral("%1: %2").arg(command, BusyText(*device.lock, selected.path));
        return false;
    }
    // One writer per device, from here until the read-back is done.
    if (!device.lock->tryLock()) {
        outcome.status = device.lock->heldElsewhere() ? kExitBusy : kExitNotStarted;
        outcome.action = device.lock->heldElsewhere() ? QStringLiteral("busy") : QStringLiteral("refused");
        if (!device.lock->heldElsewhere())
            outcome.refusal = QStringLiteral("lockFailed");
        outcome.message = QStringLiteral("%1: %2").arg(command, BusyText(*device.lock, selected.path));
        return false;
    }
    return true;
}

void FleetRun::Prepare(DeviceOutcome& outcome, Device& device)
{
    const QString command = CommandName(operation_);
    const KalvixDevice& selected = outcome.device;
    if (!TakeOrProbeLock(outcome, device))
        return;

    cKalvixUpdateThread* updateThread = nullptr;
    if (operation_ == Operation::Update)
        device.thread.reset(updateThread = new cKalvixUpdateThread(nullptr, selected.drive, &package_));
    else
        device.thread.reset(new cKalvixResetThread(nullptr, selected.drive, &package_));
    cKalvixThread& thread = *device.thread;
    thread.setPackageCheck(&check_);
    QString refusal;
    if (!thread.mDrive.IsOpen()) {
        outcome.result = thread.mResult;
        SetCause(outcome, thread.mFailure);
        outcome.refusal = QStringLiteral("doesNotOpen");
        outcome.message = QStringLiteral("%1: the device '%2' does not open (error %3)")
                              .arg(command, selected.path)
                              .arg(thread.mResult);
    } else {
        outcome.name = QString::fromLatin1(thread.mDriveName.c_str());
        outcome.previousVersion = thread.mDriveVersion;
        outcome.version = thread.mDriveVersion;
        // What will be written: refused by the version rules, or when it does not fit.
        if (updateThread)
            updateThread->setAllowOlder(options_.allowOlder);
        outcome.plan = thread.plan();
        if (updateThread) {
            refusal = UpdateRefusal(updateThread->decision(), outcome.plan);
            if (!refusal.isEmpty())
                outcome.refusal = updateThread->decision().outcome() == cVersionDecision::PackageOlder
                                      ? QStringLiteral("packageOlder")
                                      : QStringLiteral("noComponent");
        }
        if (refusal.isEmpty() && !outcome.plan.fits(thread.mDrive, check_, nullptr, &refusal))
            outcome.refusal = QStringLiteral("doesNotFit");
        if (!refusal.isEmpty())
            outcome.message =
                QStringLiteral("%1 of %2: %3; nothing was written").arg(command, outcome.Who(), refusal);
        else if (!updateThread)
            outcome.action = QStringLiteral("reset");
        else if (updateThread->decision().outcome() == cVersionDecision::Update)
            outcome.action = QStringLiteral("update");
        else if (updateThread->decision().outcome() == cVersionDecision::Downgrade)
            outcome.action = QStringLiteral("downgrade");
        else
            outcome.action = QStringLiteral("restore");
    }
    if (!outcome.message.isEmpty()) {
        outcome.status = kExitNotStarted;
        outcome.action = QStringLiteral("refused");
        device.thread.reset(); // closes the drive
        if (device.lock->isLocked())
            device.lock->unlock();
        return;
    }

    outcome.ready = true;
    device.writeBytes = outcome.plan.bytes(check_);
    if (operation_ == Operation::Update && options_.verify)
        device.verifyBytes = device.writeBytes;
    if (options_.dryRun) {
        outcome.status = 0;
        device.thread.reset(); // closes the drive; nothing will run
    }
}

void FleetRun::Plan()
{
    // What a restore would write is compared with what the device holds.
    std::vector<std::future<Verification>> reading(outcomes_.size());
    for (size_t i = 0; i < outcomes_.size(); ++i) {
        DeviceOutcome& outcome = outcomes_[i];
        if (outcome.ready && outcome.action == QLatin1String("restore") && options_.verify) {
            const DeviceOutcome* device = &outcome;
            reading[i] = std::async(std::launch::async, [this, device] {
                return VerifyDevice(device->device, device->plan, check_,
                                    [](quint64, quint64, const QString&) {});
            });
        }
    }
    for (size_t i = 0; i < outcomes_.size(); ++i) {
        DeviceOutcome& outcome = outcomes_[i];
        if (!reading[i].valid())
            continue;
        outcome.verification = reading[i].get();
        outcome.verified = true;
        if (outcome.verification.match)
            outcome.action = QStringLiteral("current");
    }
    for (DeviceOutcome& outcome : outcomes_) {
        if (!outcome.ready)
            continue;
        QStringList tags;
        for (const std::string& tag : outcome.plan.tags())
            tags << QString::fromStdString(tag);
        const QString versions =
            QStringLiteral("%1 -> %2")
                .arg(formatVersion(outcome.previousVersion), formatVersion(package_.version()));
        if (outcome.action == QLatin1String("current"))
            outcome.message =
                QStringLiteral("current: at version %1 and holding the package's %2; an "
                               "update would restore the same bytes")
                    .arg(formatVersion(outcome.previousVersion), tags.join(QStringLiteral(", ")));
        else if (outcome.action == QLatin1String("reset"))
            outcome.message = QStringLiteral("reset: the settings would be restored and %1 written")
                                  .arg(tags.join(QStringLiteral(", ")));
        else if (outcome.action == QLatin1String("restore") && outcome.verified)
            outcome.message =
                QStringLiteral("restore %1: %2 would be written (%3)")
                    .arg(versions, tags.join(QStringLiteral(", ")), Mismatches(outcome.verification));
        else
            outcome.message = QStringLiteral("%1 %2: %3 would be written")
                                  .arg(outcome.action, versions, tags.join(QStringLiteral(", ")));
    }
}

void FleetRun::Run(DeviceProgress& progress)
{
    QElapsedTimer clock;
    clock.start();
    cFleetComponentSource components(package_, size(), OperationComponents(operation_));
    int running = 0;
    QEventLoop loop;

    // What a device writes, from the bytes written when its status text was
    // emitted: a reset's settings steps write no component bytes; then the
    // component that those bytes have reached, the one the text names.
    auto showWriting = [&](int i, quint64 written, qint64 now) {
        progress.SetBytes(i, written, now);
        if (operation_ == Operation::Reset && written == 0)
            progress.SetPhase(i, DeviceProgress::Phase::Settings);
        else
            progress.SetPhase(i, DeviceProgress::Phase::Writing,
                              ComponentAt(outcomes_[size_t(i)].plan, check_, written));
    };

    // Ends a device's part of the run: outcome, display, lock.
    auto end = [&](int i) {
        Device& device = *devices_[size_t(i)];
        Conclude(i);
        outcomes_[size_t(i)].bytesRead = device.verifiedBytes;
        outcomes_[size_t(i)].durationMs = clock.elapsed();
        device.running = false;
        progress.SetBytes(i, device.thread->bytesWritten() + device.verifiedBytes, clock.elapsed());
        const DeviceOutcome& outcome = outcomes_[size_t(i)];
        progress.SetFinished(i, FinalPhase(outcome), outcome.message, clock.elapsed(),
                             BriefOutcome(operation_, outcome));
        progress.Refresh(clock.elapsed());
        device.lock->unlock();
        if (--running == 0)
            loop.quit();
    };

    for (int i = 0; i < size(); ++i) {
        Device& device = *devices_[size_t(i)];
        const DeviceOutcome& outcome = outcomes_[size_t(i)];
        if (!outcome.ready) {
            components.finish(i);
            progress.SetFinished(i, FinalPhase(outcome), outcome.message, clock.elapsed(),
                                 BriefOutcome(operation_, outcome));
            continue;
        }
        cKalvixThread* thread = device.thread.get();
        const quint64 total = device.writeBytes + device.verifyBytes;
        progress.SetTotal(i, total);
        progress.SetBytes(i, 0, clock.elapsed());
        thread->setComponentSource(&components.writer(i));
        // The operation's percentage covers the writing; a read-back follows it on the bar.
        const int writeShare = total ? int(device.writeBytes * 100 / total) : 100;
        // Status and progress are queued to this thread, in emission order.
        QObject::connect(
            thread, &cKalvixThread::signal_SetProgress, &loop,
            [&progress, i, writeShare](int aPos) { progress.SetProgress(i, aPos * writeShare / 100); });
        // A new status may begin a step, which is shown at once. The bytes
        // written are taken when it is emitted, on the worker thread, and
        // travel with it, queued in emission order like the progress.
        QObject::connect(
            thread, &cKalvixThread::signal_SetMessage, thread,
            [&progress, &clock, &loop, &showWriting, thread, i](QString aMessageStr) {
                const quint64 written = thread->bytesWritten();
                QMetaObject::invokeMethod(
                    &loop,
                    [&progress, &clock, &showWriting, i, written, aMessageStr] {
                        progress.SetMessage(i, aMessageStr);
                        showWriting(i, written, clock.elapsed());
                        progress.Refresh(clock.elapsed());
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        // On the worker thread, at its end: later components no longer wait for it.
        QObject::connect(
            thread, &QThread::finished, thread, [&components, i] { components.finish(i); },
            Qt::DirectConnection);
        QObject::connect(thread, &QThread::finished, &loop, [this, &end, i] {
            Device& finished = *devices_[size_t(i)];
            DeviceOutcome& outcome = outcomes_[size_t(i)];
            finished.thread->wait();
            if (finished.thread->mResult != 0 || finished.verifyBytes == 0) {
                end(i);
                return;
            }
            // The read-back runs beside the other devices' writing.
            Device* device = &finished;
            finished.verifying = std::async(std::launch::async, [this, device, &outcome] {
                return VerifyDevice(outcome.device, outcome.plan, check_,
                                    [this, device, &outcome](quint64 done, quint64, const QString& message) {
                                        device->verifiedBytes = done;
                                        const QString component = ComponentAt(outcome.plan, check_, done);
                                        std::lock_guard<std::mutex> lock(device->messageMutex);
                                        device->verifyMessage = message;
                                        device->verifyComponent = component;
                                    });
            });
        });
        device.running = true;
        ++running;
    }

    // A display redrawn in place shows the refusal of an interrupt itself,
    // above its lines, where the next redraw cannot overwrite it.
    const bool redrawn = progress.style() == DeviceProgress::Style::Terminal;
    DeviceInterruptGuard interrupts(redrawn);
    int refusalsShown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        if (redrawn && DeviceInterruptGuard::RefusedCount() > refusalsShown) {
            refusalsShown = DeviceInterruptGuard::RefusedCount();
            progress.Notice(QStringLiteral("kalvixctl: ") + DeviceInterruptGuard::RefusalText());
        }
        for (int i = 0; i < size(); ++i) {
            Device& device = *devices_[size_t(i)];
            if (!device.running)
                continue;
            if (!device.verifying.valid()) {
                progress.SetBytes(i, device.thread->bytesWritten(), now);
                continue;
            }
            const quint64 total = device.writeBytes + device.verifyBytes;
            progress.SetBytes(i, device.writeBytes + device.verifiedBytes, now);
            progress.SetProgress(i,
                                 total ? int((device.writeBytes + device.verifiedBytes) * 100 / total) : 100);
            {
                std::lock_guard<std::mutex> lock(device.messageMutex);
                if (!device.verifyMessage.isEmpty())
                    progress.SetMessage(i, device.verifyMessage);
                progress.SetPhase(i, DeviceProgress::Phase::Verifying, device.verifyComponent);
            }
            if (device.verifying.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                DeviceOutcome& outcome = outcomes_[size_t(i)];
                outcome.verification = device.verifying.get();
                outcome.verified = true;
                end(i);
            }
        }
        progress.Refresh(now);
    });
    poll.start(kPollMs);
    // The computer stays awake from before the first write to after the last
    // read-back; without the system's inhibitor the run goes on, with a warning.
    std::unique_ptr<cSleepInhibitor> inhibitor;
    if (running > 0) {
        inhibitor.reset(new cSleepInhibitor("kalvixctl", InhibitReason(operation_, outcomes_)));
        if (!inhibitor->isHeld())
            ReportWarning(QString::fromStdString(inhibitor->warning()));
    }
    for (const auto& device : devices_) {
        if (device->running)
            device->thread->start();
    }
    if (running > 0)
        loop.exec();
    poll.stop();
    for (const auto& device : devices_) {
        if (device->thread)
            device->thread->wait();
    }
    inhibitor.reset();
    // Deliver what was queued before the last finished() reached the loop.
    QCoreApplication::sendPostedEvents();
    if (redrawn && DeviceInterruptGuard::RefusedCount() > refusalsShown)
        progress.Notice(QStringLiteral("kalvixctl: ") + DeviceInterruptGuard::RefusalText());
    progress.Finish(clock.elapsed());
}

void FleetRun::Conclude(int index)
{
    DeviceOutcome& outcome = outcomes_[size_t(index)];
    const cKalvixThread& thread = *devices_[size_t(index)]->thread;
    outcome.started = true;
    outcome.result = thread.mResult;
    outcome.version = thread.mDriveVersion;
    outcome.written.clear();
    for (const std::string& tag : thread.componentsWritten())
        outcome.written << QString::fromStdString(tag);
    outcome.bytesWritten = thread.bytesWritten();
    if (thread.mResult != 0) {
        outcome.status = -thread.mResult;
        SetCause(outcome, thread.mFailure);
        outcome.message = FailureText(operation_, outcome.Who(), thread.mFailure);
        return;
    }
    if (outcome.verified && !outcome.verification.match) {
        outcome.status = kExitMismatch;
        cOperationFailure failure;
        failure.code = -6;
        failure.kind = StillAttached(outcome.device) ? cOperationFailure::ReadBackMismatch
                                                     : cOperationFailure::Disconnected;
        for (const cDeviceVerifier::Result& result : outcome.verification.results) {
            if (!result.match) {
                failure.mismatched.push_back(result.tag);
                if (failure.component.empty())
                    failure.component = result.tag;
            }
        }
        SetCause(outcome, failure);
        outcome.message = failure.kind == cOperationFailure::ReadBackMismatch
                              ? QStringLiteral("update of %1 written, but %2 (%3); %4")
                                    .arg(outcome.Who(), outcome.cause, Mismatches(outcome.verification),
                                         outcome.hint)
                              : QStringLiteral("update of %1: disconnected while reading the written "
                                               "components back; reconnect it and run 'kalvixctl verify'")
                                    .arg(outcome.Who());
        return;
    }
    outcome.status = 0;
    if (operation_ == Operation::Reset)
        outcome.message = QStringLiteral("settings reset: %1").arg(ResetWrittenText(outcome.plan));
    else
        outcome.message = QStringLiteral("%1 version %2%3")
                              .arg(outcome.action == QLatin1String("restore")     ? QStringLiteral("restored at")
                                   : outcome.action == QLatin1String("downgrade") ? QStringLiteral("downgraded to")
                                                                                  : QStringLiteral("updated to"),
                                   formatVersion(thread.mDriveVersion),
                                   outcome.verified ? QStringLiteral("; read back and matching the package")
                                                    : QString());
}

int FleetRun::ExitStatus() const
{
    for (const DeviceOutcome& outcome : outcomes_) {
        if (outcome.status != 0)
            return outcome.status;
    }
    return 0;
}

} // namespace kalvixctl
