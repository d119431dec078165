/*
 * Carries one update or reset through a set of devices, from taking their locks to journaling
 * their results. The constructor prepares the devices in turn and leaves each ready, refused or
 * busy. After that, plan() compares restores with what the devices hold, start() runs a worker
 * thread for each ready device, and decline() gives the prepared devices back unused. Once a
 * worker has ended, conclude() must be called with its index to collect the results, write the
 * record and free the lock. mRunning counts the workers not yet concluded and decides when the
 * computer may sleep again.
 */
#include "cOperationRun.h"

#include <QObject>
#include <QStringList>
#include <QThread>

#include <future>

#include "cDeviceLock.h"
#include "cFleetComponentSource.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"
#include "cKvxPackage.h"
#include "cOperationJournal.h"
#include "cPackageCheck.h"
#include "cSleepInhibitor.h"
#include "cVersionDecision.h"

// What the run keeps for one device. Members are destroyed in reverse order, so the thread, with
// its drive, goes before the lock that guards the device.
struct cOperationRun::Device
{
    cDeviceOutcome outcome;
    std::unique_ptr<cDeviceLock> lock;
    std::unique_ptr<cKalvixThread> thread;
    quint64 writeBytes = 0;    // the plan's components
    quint64 readBackBytes = 0; // read back after writing
    // Set by the first conclude(), so that a second call neither journals the device again nor
    // lowers mRunning twice.
    bool concluded = false;
};

namespace {

std::vector<std::string> componentsOf(cOperationKind kind)
{
    // Names all components of the kind rather than those of one plan, because the shared source
    // serves devices whose plans may differ.
    if (kind == cOperationKind::Update)
        return cWritePlan::firmwareTags();
    return {cWritePlan::configurationComponent().tag};
}

cJournalRecord::ReadBack journalReadBack(cDeviceOutcome::ReadBack readBack)
{
    // Translated name by name, so that reordering one of the two enums does not change what the
    // journal records.
    switch (readBack) {
    case cDeviceOutcome::ReadBack::Skipped:
        return cJournalRecord::ReadBack::Skipped;
    case cDeviceOutcome::ReadBack::Match:
        return cJournalRecord::ReadBack::Match;
    case cDeviceOutcome::ReadBack::Mismatch:
        return cJournalRecord::ReadBack::Mismatch;
    case cDeviceOutcome::ReadBack::Unreadable:
        return cJournalRecord::ReadBack::Unreadable;
    case cDeviceOutcome::ReadBack::NotRead:
        break;
    }
    return cJournalRecord::ReadBack::NotRead;
}

} // namespace

cOperationRun::cOperationRun(cOperationKind kind, cKvxPackage& package, const cPackageCheck& check,
                             const QList<cKalvixDevice>& devices, const Options& options)
    : mKind(kind), mPackage(package), mCheck(check), mOptions(options)
{
    // Refused and busy devices keep their place as well, so the index used in later calls is the
    // position in `devices`.
    for (const cKalvixDevice& selected : devices) {
        std::unique_ptr<Device> device(new Device);
        device->outcome.device = selected;
        device->outcome.name = selected.name;
        prepare(*device);
        mDevices.push_back(std::move(device));
    }
}

cOperationRun::~cOperationRun()
{
    // A thread is never destroyed while it still writes to its device.
    for (const auto& device : mDevices) {
        // A busy device has no thread, and wait() returns at once for a thread that was not
        // started.
        if (device->thread)
            device->thread->wait();
    }
}

const cDeviceOutcome& cOperationRun::outcome(int index) const
{
    // at() throws for an index out of range; a negative one turns into a huge size_t and throws
    // too.
    return mDevices.at(size_t(index))->outcome;
}

cKalvixThread* cOperationRun::thread(int index) const
{
    return mDevices.at(size_t(index))->thread.get();
}

quint64 cOperationRun::writeBytes(int index) const
{
    return mDevices.at(size_t(index))->writeBytes;
}

quint64 cOperationRun::readBackBytes(int index) const
{
    return mDevices.at(size_t(index))->readBackBytes;
}

int cOperationRun::readyCount() const
{
    int ready = 0;
    for (const auto& device : mDevices)
        ready += device->outcome.ready ? 1 : 0;
    return ready;
}

// Ends the preparation of a device and gives back what it holds. Result and failure are left
// alone: a caller that has a code stores it before calling, otherwise result keeps its default of
// -1.
void cOperationRun::refuse(Device& device, cDeviceOutcome::Refusal refusal, const QString& reason)
{
    cDeviceOutcome& outcome = device.outcome;
    outcome.action = cDeviceOutcome::Action::Refused;
    outcome.refusal = refusal;
    outcome.reason = reason;
    outcome.ready = false;
    // The drive is closed before the lock is released, so that another writer cannot get the lock
    // while this process still has the device open.
    if (device.thread)
        device.thread->mDrive.Close();
    if (device.lock && device.lock->isLocked())
        device.lock->unlock();
}

// Leaves the device in one of three states: ready, with the lock held and the drive open (a dry
// run gives both back); refused, with the drive closed and the lock released; or busy, with no
// thread at all. The steps build on each other, since the plan needs the version read from the
// device and the fit needs the plan and the open drive.
void cOperationRun::prepare(Device& device)
{
    cDeviceOutcome& outcome = device.outcome;
    const cKalvixDevice& selected = outcome.device;

    // 1. One writer per device, from here until its record is written. A dry
    // run takes the lock and gives it back at once, so that nothing stays
    // locked; its "busy" is a forecast.
    device.lock.reset(
        new cDeviceLock(selected.drive && selected.drive->location ? selected.drive->location->GetPath()
                                                                   : std::string()));
    const bool locked = device.lock->tryLock();
    // Returns before a thread exists, so the device of another writer is not opened. Code that
    // uses device.thread later has to allow for null.
    if (!locked && device.lock->heldElsewhere()) {
        outcome.action = cDeviceOutcome::Action::Busy;
        outcome.reason = device.lock->errorString();
        outcome.holderPid = device.lock->holderPid();
        if (mOptions.describe)
            outcome.message = mOptions.describe(outcome);
        return;
    }
    if (locked && mOptions.dryRun)
        device.lock->unlock();

    // 2. The thread opens the device. A lock that could not be taken for
    // another reason than a writer is reported after the open: a device
    // that has gone says so first.
    cKalvixUpdateThread* update = nullptr;
    // `update` keeps the derived type for the setters that only an update has. It stays null for a
    // reset, so the tests of it further down also tell the two kinds apart.
    if (mKind == cOperationKind::Update)
        device.thread.reset(update = new cKalvixUpdateThread(mOptions.threadParent, selected.drive, &mPackage));
    else
        device.thread.reset(new cKalvixResetThread(mOptions.threadParent, selected.drive, &mPackage));
    cKalvixThread& thread = *device.thread;
    thread.setPackageCheck(&mCheck);
    if (update)
        update->setVerify(mOptions.verify);

    // The thread has tried to open the drive by now, so on failure its result and failure are
    // ready to be copied.
    if (!thread.mDrive.IsOpen()) {
        outcome.result = thread.mResult;
        outcome.failure = thread.mFailure;
        refuse(device, cDeviceOutcome::Refusal::DoesNotOpen, QString());
    } else {
        outcome.name = QString::fromLatin1(thread.mDriveName.c_str());
        // A device given by its disk alone (the window's entry) is named by
        // what the operation read.
        if (outcome.device.mac.isEmpty())
            outcome.device.mac = QString::fromLatin1(thread.mDriveMac.c_str());
        outcome.versionKnown = true;
        outcome.previousVersion = thread.mDriveVersion;
        outcome.version = thread.mDriveVersion;
        // A dry run goes on without the lock, since it will write nothing.
        if (!locked && !mOptions.dryRun) {
            refuse(device, cDeviceOutcome::Refusal::LockFailed, device.lock->errorString());
        } else {
            // 3. The version rules, the plan and the fit.
            if (update) {
                // Has to come before decision() and plan() are asked: allowing older packages
                // turns a refusal into a downgrade, and with it an empty plan into a full one.
                update->setAllowOlder(mOptions.allowOlder);
                switch (update->decision().outcome()) {
                case cVersionDecision::Update:
                    outcome.action = cDeviceOutcome::Action::Update;
                    break;
                case cVersionDecision::Downgrade:
                    outcome.action = cDeviceOutcome::Action::Downgrade;
                    break;
                // The refused outcomes pass through here too; their action lasts only until
                // refuse() below replaces it.
                default:
                    outcome.action = cDeviceOutcome::Action::Restore;
                    break;
                }
            } else {
                outcome.action = cDeviceOutcome::Action::Reset;
            }
            outcome.plan = thread.plan();
            int failureCode = 0;
            QString problem;
            // Tested before the empty plan, because a refused decision lets no component through
            // and would otherwise be reported as NoComponent. refused() also covers a package
            // without a version, which gets the same refusal.
            if (update && update->decision().refused()) {
                outcome.result = -1;
                outcome.failure.code = -1;
                outcome.failure.kind = cOperationFailure::Unknown;
                outcome.failure.deviceVersion = thread.mDriveVersion;
                refuse(device, cDeviceOutcome::Refusal::PackageOlder, QString());
            } else if (update && mOptions.refuseEmptyPlan && outcome.plan.empty()) {
                // When refuseEmptyPlan is off, an update with nothing to write passes fits() and
                // becomes ready.
                refuse(device, cDeviceOutcome::Refusal::NoComponent, QString());
            } else if (!outcome.plan.fits(thread.mDrive, mCheck, &failureCode, &problem)) {
                // The failure the operation itself would have reported before
                // its first write.
                outcome.result = failureCode;
                outcome.failure.code = failureCode;
                outcome.failure.kind = cOperationFailure::DoesNotFit;
                outcome.failure.reset = mKind == cOperationKind::Reset;
                outcome.failure.deviceVersion = thread.mDriveVersion;
                // Finds the component by its code, which is unique within a plan: LogOn and
                // ConfLog share -5, but the plans built by cWritePlan do not hold both.
                for (const cWritePlan::Entry& entry : outcome.plan.entries()) {
                    if (entry.failureCode == failureCode)
                        outcome.failure.component = entry.tag;
                }
                refuse(device, cDeviceOutcome::Refusal::DoesNotFit, problem);
            }
        }
    }
    // A refused device gets its message now, as nothing more will be learned about it. A ready one
    // gets it in plan() or conclude().
    if (outcome.action == cDeviceOutcome::Action::Refused) {
        if (mOptions.describe)
            outcome.message = mOptions.describe(outcome);
        return;
    }

    outcome.ready = true;
    device.writeBytes = outcome.plan.bytes(mCheck);
    // The read-back covers the same components as the write, so the byte count is the same and a
    // progress display can add the two.
    if (update && mOptions.verify)
        device.readBackBytes = device.writeBytes;
    if (mOptions.dryRun)
        device.thread.reset(); // closes the drive; nothing will run
}

// Reads the ready restores at the same time, each on its own thread, so the wait is about that of
// the slowest device rather than the sum. It does so only when verifying is on; the other devices
// just get their message.
void cOperationRun::plan()
{
    // What a restore would write is compared with what the device holds.
    std::vector<std::future<cReadBack>> reading(mDevices.size());
    for (size_t i = 0; i < mDevices.size(); ++i) {
        const cDeviceOutcome& outcome = mDevices[i]->outcome;
        if (outcome.ready && outcome.action == cDeviceOutcome::Action::Restore && mOptions.verify) {
            // The task refers to an outcome inside mDevices and cannot outlive it: get() below
            // waits for it, and if one get() throws, destroying the other futures from std::async
            // waits for their tasks.
            reading[i] = std::async(std::launch::async, [this, &outcome] {
                return cReadBack::ofDevice(outcome.device.drive, outcome.plan, mCheck, cReadBack::Progress());
            });
        }
    }
    for (size_t i = 0; i < mDevices.size(); ++i) {
        cDeviceOutcome& outcome = mDevices[i]->outcome;
        // valid() is false where no reading was launched. The action is changed only after get(),
        // when the task that uses this outcome has ended.
        if (reading[i].valid()) {
            outcome.verification = reading[i].get();
            outcome.verified = true;
            if (outcome.verification.match)
                outcome.action = cDeviceOutcome::Action::Current;
        }
        if (outcome.ready && mOptions.describe)
            outcome.message = mOptions.describe(outcome);
    }
}

QString cOperationRun::defaultInhibitReason() const
{
    QStringList devices;
    for (const auto& device : mDevices) {
        if (device->outcome.ready)
            devices << device->outcome.who();
    }
    const QString what = mKind == cOperationKind::Update ? QStringLiteral("Writing firmware to")
                                                         : QStringLiteral("Resetting the settings of");
    // Device names are filled in together with the other text or after it, so a name containing
    // something like %1 is not taken for a place marker.
    if (devices.size() == 1)
        return QStringLiteral("%1 Kalvix %2").arg(what, devices.first());
    return QStringLiteral("%1 %2 Kalvix devices: %3").arg(what).arg(devices.size()).arg(devices.join(QStringLiteral(", ")));
}

void cOperationRun::start(const QString& inhibitReason)
{
    // A second call does nothing, and a dry run has neither threads nor locks left to run with.
    if (mStarted || mOptions.dryRun)
        return;
    mStarted = true;
    mClock.start();
    // Devices that are not ready are journaled here because conclude() returns early for them.
    for (const auto& device : mDevices) {
        if (!device->outcome.ready)
            journal(*device);
    }
    // mRunning is still 0 at this point, so conclude() reports the run as over.
    if (readyCount() == 0)
        return;

    // One decoding of the package feeds every device.
    mComponents.reset(new cFleetComponentSource(mPackage, size(), componentsOf(mKind)));
    for (int i = 0; i < size(); ++i) {
        Device& device = *mDevices[size_t(i)];
        // Marked as finished at once, so that the shared source does not wait for a device that
        // will take nothing.
        if (!device.outcome.ready) {
            mComponents->finish(i);
            continue;
        }
        device.thread->setComponentSource(&mComponents->writer(i));
        // On the worker thread, at its end, however it ends: later components
        // no longer wait for it.
        cFleetComponentSource* components = mComponents.get();
        // A queued call would need the event loop of the thread that owns the object, which may be
        // blocked in wait() while other workers depend on this one. The captured pointer stays
        // valid because the destructor waits for the threads before the members go.
        QObject::connect(
            device.thread.get(), &QThread::finished, device.thread.get(), [components, i] { components->finish(i); },
            Qt::DirectConnection);
    }

    // The computer stays awake from before the first write to after the last
    // read-back; without the system's inhibitor the operation goes on.
    mInhibitor.reset(new cSleepInhibitor(mOptions.program.toStdString(),
                                         (inhibitReason.isEmpty() ? defaultInhibitReason() : inhibitReason).toStdString()));
    if (!mInhibitor->isHeld())
        mInhibitorWarning = QString::fromStdString(mInhibitor->warning());

    // A loop of its own, so that no worker starts before all writers and finished() connections
    // are in place; the workers share one source and one of them may end quickly.
    for (const auto& device : mDevices) {
        if (device->outcome.ready) {
            ++mRunning;
            device->thread->start();
        }
    }
}

// The alternative to start() for a prepared run. Clearing `ready` makes a later conclude() pass
// over the device, and the drive is closed before its lock is released, as in refuse(). Devices
// that were not busy then end with status 1.
void cOperationRun::decline()
{
    for (const auto& device : mDevices) {
        device->outcome.ready = false;
        if (device->thread && !device->thread->isRunning())
            device->thread->mDrive.Close();
        if (device->lock && device->lock->isLocked())
            device->lock->unlock();
    }
}

// Takes over the results of one ended worker and returns true once no worker is left to conclude.
bool cOperationRun::conclude(int index)
{
    Device& device = *mDevices.at(size_t(index));
    cDeviceOutcome& outcome = device.outcome;
    // A device that did not run, or was concluded before, changes nothing; the call then only
    // tells whether the run is over.
    if (!device.thread || !outcome.ready || device.concluded || !mStarted)
        return mRunning == 0;
    // finished() may arrive while the worker is still leaving run().
    device.thread->wait();
    device.concluded = true;

    // wait() has returned, so the worker's plain members can be read here without a lock.
    const cKalvixThread& thread = *device.thread;
    outcome.started = true;
    outcome.result = thread.mResult;
    outcome.version = thread.mDriveVersion;
    outcome.written.clear();
    for (const std::string& tag : thread.componentsWritten())
        outcome.written << QString::fromStdString(tag);
    outcome.bytesWritten = thread.bytesWritten();
    outcome.bytesRead = thread.bytesRead();
    outcome.durationMs = mClock.elapsed();
    // With a result of 0 the failure is reset to an empty one, whatever the thread holds.
    outcome.failure = thread.mResult != 0 ? thread.mFailure : cOperationFailure();
    // The cast gives null for a reset, whose readBack therefore stays NotRead.
    if (const cKalvixUpdateThread* update = dynamic_cast<const cKalvixUpdateThread*>(&thread)) {
        if (update->readBackDone()) {
            outcome.verified = true;
            outcome.verification.opened = true;
            outcome.verification.results = update->readBackResults();
            // One differing component is enough to spoil the match: true, true, false gives false.
            // Only then does unreadable() choose between Unreadable and Mismatch.
            bool match = true;
            for (const cDeviceVerifier::Result& result : outcome.verification.results)
                match = match && result.match;
            outcome.verification.match = match;
            outcome.readBack = match                               ? cDeviceOutcome::ReadBack::Match
                               : outcome.verification.unreadable() ? cDeviceOutcome::ReadBack::Unreadable
                                                                   : cDeviceOutcome::ReadBack::Mismatch;
        } else if (!update->verifies() && thread.mResult == 0) {
            // An update that failed stays NotRead, even when it was asked not to read back.
            outcome.readBack = cDeviceOutcome::ReadBack::Skipped;
        }
    }
    // The message is made before journal(), which stores it, and the lock is released after
    // journal(), so that another writer cannot begin before this record is appended.
    if (mOptions.describe)
        outcome.message = mOptions.describe(outcome);
    journal(device);
    device.lock->unlock();

    // The last device concluded lets the computer sleep again.
    if (--mRunning == 0)
        mInhibitor.reset();
    return mRunning == 0;
}

const cJournalRecord::Package& cOperationRun::journalPackage()
{
    // Made when the first record needs it and then used for all records of the run, so the package
    // is described once.
    if (!mJournalPackage)
        mJournalPackage = cJournalRecord::describe(mPackage);
    return *mJournalPackage;
}

// Writes the one record of a device, from start() if it was not ready and from conclude() if it
// ran. The outcome has to be complete by then, because nothing is added to the record afterwards.
void cOperationRun::journal(Device& device)
{
    cDeviceOutcome& outcome = device.outcome;
    using Action = cDeviceOutcome::Action;
    // A refused device has no action of its own: it is named by the command.
    const bool named = outcome.action == Action::Update || outcome.action == Action::Restore ||
                       outcome.action == Action::Downgrade || outcome.action == Action::Reset;
    cJournalRecord record(mOptions.program, named ? cDeviceOutcome::actionName(outcome.action)
                                                  : (mKind == cOperationKind::Update ? QStringLiteral("update")
                                                                                     : QStringLiteral("reset")));
    record.setDevice(outcome.device.path, outcome.name, outcome.device.mac);
    record.setPackage(journalPackage());
    // The version read when the device was opened for the operation; a busy
    // device was only listed.
    if (outcome.versionKnown)
        record.setVersionBefore(outcome.previousVersion);
    else if (outcome.action == Action::Busy && outcome.device.versionRead)
        record.setVersionBefore(outcome.device.version);
    QStringList planned;
    for (const std::string& tag : outcome.plan.tags())
        planned << QString::fromStdString(tag);
    record.setPlanned(planned);
    if (mOptions.journalExitStatus)
        record.setExitStatus(outcome.exitStatus());
    // For a device that did not run, result is still the default -1 unless prepare() stored a
    // code, such as -3 for a LinuxKernel that does not fit.
    if (!outcome.started) {
        record.setRefused(outcome.result, outcome.message);
    } else {
        record.setMessage(outcome.message);
        record.setResult(outcome.result);
        record.setWritten(outcome.written, outcome.bytesWritten);
        // The version the device reports after the operation: the update
        // records the package's only after a complete, read-back write.
        // A failure before the version was recorded leaves the old one; after
        // a failed recording (-2) the device's version is not known.
        if (outcome.result == 0)
            record.setVersionAfter(mKind == cOperationKind::Update ? outcome.version : outcome.previousVersion);
        else if (outcome.result != -2 || mKind == cOperationKind::Reset)
            record.setVersionAfter(outcome.previousVersion);
        record.setReadBack(journalReadBack(outcome.readBack), outcome.bytesRead);
        record.setDurationMs(outcome.durationMs);
    }
    // The operation's result stands whatever happens to its journal; the
    // front end reports journalError.
    outcome.journaled = cOperationJournal().append(record.toJson(), &outcome.journalError);
}

int cOperationRun::exitStatus() const
{
    // The first status other than 0 wins, in device order and not by severity: devices ending with
    // 0, 75 and 4 give 75. A run without devices gives 0.
    for (const auto& device : mDevices) {
        const int status = device->outcome.exitStatus();
        if (status != 0)
            return status;
    }
    return 0;
}
