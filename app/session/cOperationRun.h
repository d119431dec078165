// cOperationRun: one update or reset of one or more Kalvix devices, from each
// device's writer lock to its journal record. The window (one device) and
// kalvixctl (one device or a fleet, and through it the Ansible modules) drive
// it; they ask, show and word, it decides and does. For each device, in this
// order:
//
//   1. the writer lock (cDeviceLock; a dry run only looks whether another
//      writer holds it): a device another writer holds is Busy;
//   2. the operation thread, which opens the device and reads its name and
//      version; a device that does not open is refused;
//   3. the version decision and the plan (cVersionDecision, cWritePlan), and
//      the check that every planned component, as the package check decoded
//      it, fits its partition: nothing is started on a device that fails;
//   -- the front end confirms (or declines) here --
//   4. start(): refusals are journaled; the package is decoded once for
//      every device (cFleetComponentSource); the sleep inhibitor is taken
//      for as long as any device is written; the threads start;
//   5. the thread writes, and an update reads back what it wrote before it
//      records the package's version (so a device that does not hold what
//      was written keeps its old version);
//   6. conclude(i), called by the front end when thread i has finished: the
//      typed outcome, one journal record, the lock released; the inhibitor
//      goes with the last device.
//
// The package check (`check`) is the caller's: every component the operation
// may write decoded whole, with digests when updates read back.
#ifndef COPERATIONRUN_H
#define COPERATIONRUN_H

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cDeviceOutcome.h"
#include "cJournalRecord.h"

class QObject;
class cDeviceLock;
class cFleetComponentSource;
class cKalvixThread;
class cKvxPackage;
class cPackageCheck;
class cSleepInhibitor;

class cOperationRun
{
public:
    struct Options
    {
        // Who writes: the journal's program, the sleep inhibitor's holder.
        QString program = QStringLiteral("kalvixctl");
        bool allowOlder = false; // update: write a package older than the device
        bool verify = true;      // update: read the written components back before recording the version
        // Decide only: no lock is taken (a writer's lock is looked at), no
        // thread is started, nothing is journaled. plan() ends the decision.
        bool dryRun = false;
        // Update: refuse a device into which the plan writes no component
        // (the window writes the version alone).
        bool refuseEmptyPlan = true;
        // The journal records each device's exit status (kalvixctl's).
        bool journalExitStatus = true;
        // The QObject parent of the operation threads (the window).
        QObject* threadParent = nullptr;
        // The outcome's one line, as the front end words it: called when a
        // device is refused (before start) and when it ends; the journal
        // keeps it.
        std::function<QString(const cDeviceOutcome&)> describe;
    };

    // Prepares every device (steps 1 to 3). A device refused here keeps its
    // outcome and is left alone: its drive is closed and its lock released.
    cOperationRun(cOperationKind kind, cKvxPackage& package, const cPackageCheck& check,
                  const QList<cKalvixDevice>& devices, const Options& options);
    ~cOperationRun();

    cOperationRun(const cOperationRun&) = delete;
    cOperationRun& operator=(const cOperationRun&) = delete;

    cOperationKind kind() const { return mKind; }
    int size() const { return int(mDevices.size()); }
    const cDeviceOutcome& outcome(int index) const;
    // The device's operation thread (for its signals, before start): made
    // for every device that was not Busy; its drive is open only while the
    // device is ready.
    cKalvixThread* thread(int index) const;
    // The bytes the device's plan writes, and those read back after.
    quint64 writeBytes(int index) const;
    quint64 readBackBytes(int index) const;
    int readyCount() const;

    // A dry run's last step: each device at the package's version is read
    // back (when verifying) to tell Current from Restore, all at once.
    void plan();

    // Journals every refused device and starts the ready ones (step 4). The
    // sleep inhibitor's reason is `inhibitReason`, or a sentence naming the
    // devices. Called once.
    void start(const QString& inhibitReason = QString());
    // The user declined: every device is released, nothing is journaled.
    void decline();
    // Step 6 for a device whose thread has finished (waits for it to leave
    // run()); does nothing for a device that was not started or is
    // concluded already. True once no started device is left running.
    bool conclude(int index);
    bool running() const { return mRunning > 0; }

    // Why the sleep inhibitor is not held while devices are written; empty
    // when it is, or when none was needed.
    QString inhibitorWarning() const { return mInhibitorWarning; }

    // 0 when every device succeeded, else the status of the first device (in
    // the order given) that did not; after a dry run the status the
    // operation would end with.
    int exitStatus() const;

    // The package as the journal names it: described (its bytes hashed) at
    // the first record, unless given.
    void setJournalPackage(const cJournalRecord::Package& package) { mJournalPackage = package; }
    const cJournalRecord::Package& journalPackage();

    // The sleep inhibitor's reason for the devices that are written:
    // "Writing firmware to Kalvix 'NAME' (PATH)", or for several
    // "Writing firmware to N Kalvix devices: ...".
    QString defaultInhibitReason() const;

private:
    struct Device;

    void prepare(Device& device);
    void refuse(Device& device, cDeviceOutcome::Refusal refusal, const QString& reason);
    void journal(Device& device);

    const cOperationKind mKind;
    cKvxPackage& mPackage;
    const cPackageCheck& mCheck;
    const Options mOptions;
    std::vector<std::unique_ptr<Device>> mDevices;
    std::unique_ptr<cFleetComponentSource> mComponents;
    std::unique_ptr<cSleepInhibitor> mInhibitor;
    QString mInhibitorWarning;
    std::optional<cJournalRecord::Package> mJournalPackage;
    QElapsedTimer mClock;
    int mRunning = 0;
    bool mStarted = false;
};

#endif
