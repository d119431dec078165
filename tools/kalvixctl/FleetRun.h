// FleetRun: one update or reset on several devices at once. Each device gets
// what a single update gets: its writer lock, its version rules, the check
// that its partitions hold the components (the package itself is checked
// once, by the caller, for every device), its own operation thread with its
// own drive and result, and, for an update, the read-back verification. All
// threads are fed from one decoding of the package (cFleetComponentSource);
// a device that fails, or is refused, does not stop the others. Progress goes
// to a DeviceProgress; each device's outcome is kept for the summary and the
// exit status.
#ifndef KALVIXCTL_FLEETRUN_H
#define KALVIXCTL_FLEETRUN_H

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSelection.h"
#include "DeviceVerification.h"
#include "cWritePlan.h"

class cDeviceLock;
class cKalvixThread;
class cKvxPackage;
class cPackageCheck;

namespace kalvixctl {

class DeviceProgress;

enum class Operation
{
    Update,
    Reset,
};

// "update" or "reset", as the command is called.
QString CommandName(Operation operation);

struct DeviceOutcome
{
    KalvixDevice device;
    QString name;         // the device name read when it was opened
    bool ready = false;   // locked, opened, allowed, fitting: the operation will run
    bool started = false; // the operation ran
    int result = -1;      // the operation's result code (0 done, negative: failed)
    int status = 1;       // the device's exit status (0 done; 1 not started; 2-5; 6; 75)
    QString message;      // one line: what happened, or why nothing was done
    // After a failure: the step that failed (cFailureCause::step), why
    // (cFailureCause::cause) and what to do next (cFailureCause::hint);
    // empty otherwise.
    QString step;
    QString cause;
    QString hint;
    uint8_t previousVersion = 0;
    uint8_t version = 0;
    cWritePlan plan;
    QStringList written;       // the components written whole, in their order
    quint64 bytesWritten = 0;  // component bytes written
    quint64 bytesRead = 0;     // bytes read back
    qint64 durationMs = 0;     // from the start of the run to the device's end
    bool verified = false; // read back after writing (verification holds the comparison)
    Verification verification;
    // A dry run's decision: "update", "restore", "downgrade", "current" (at the
    // package's version and holding what a restore would write), "reset",
    // "refused" (refusal then says why) or "busy".
    QString action;
    // Why a dry run refuses the device: "packageOlder", "noComponent",
    // "doesNotFit", "doesNotOpen" or "lockFailed"; empty otherwise.
    QString refusal;

    // How messages name the device: 'name' (path).
    QString Who() const { return QStringLiteral("'%1' (%2)").arg(name, device.path); }
};

class FleetRun
{
public:
    struct Options
    {
        bool allowOlder = false; // update: write a package older than the device
        bool verify = false;     // update: read the written components back
        // Decide only: no lock is taken (a writer's lock is looked at) and
        // nothing is written. Run is not called; Plan() replaces it.
        bool dryRun = false;
    };

    // Prepares every device: takes its lock, opens it and decides what will
    // be written; a device refused here gets its outcome at once and is left
    // alone. `check` is the passed check of the package (with digests when
    // verifying) for every component the operation may write.
    FleetRun(Operation operation, cKvxPackage& package, const cPackageCheck& check,
             const QList<KalvixDevice>& devices, const Options& options);
    ~FleetRun();

    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    int size() const { return int(outcomes_.size()); }
    const DeviceOutcome& Outcome(int index) const { return outcomes_.at(size_t(index)); }

    // Runs the operation on every ready device, in parallel, and returns when
    // all have ended (verification included). Interrupts are refused
    // meanwhile. Each lock is released when its device is done.
    void Run(DeviceProgress& progress);

    // The dry run's last step: each device at the package's version is read
    // back (when verifying) to tell "current" from "restore". Devices are
    // read at the same time, each on a thread of its own.
    void Plan();

    // 0 when every device succeeded, else the status of the first device
    // (in the order given) that did not. After a dry run: the status the
    // operation would end with if nothing changed meanwhile.
    int ExitStatus() const;

private:
    struct Device;

    void Prepare(DeviceOutcome& outcome, Device& device);
    bool TakeOrProbeLock(DeviceOutcome& outcome, Device& device);
    void Conclude(int index);

    Operation operation_;
    cKvxPackage& package_;
    const cPackageCheck& check_;
    Options options_;
    std::vector<DeviceOutcome> outcomes_;
    std::vector<std::unique_ptr<Device>> devices_;
};

// What a reset wrote into a device whose plan is `plan`: the settings, and
// ConfLog or why not.
QString ResetWrittenText(const cWritePlan& plan);

// The components an operation may write, in its order.
std::vector<std::string> OperationComponents(Operation operation);

} // namespace kalvixctl

#endif
