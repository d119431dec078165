// FleetRun: kalvixctl's side of an update or reset of one or several devices.
// The operation itself (locks, version rules and plan, the fit, the shared
// decoding, the sleep inhibitor, the threads with their read-back, one journal
// record per device) is cOperationRun's; FleetRun words each device's outcome
// as kalvixctl shows it, drives the run from an event loop, shows the
// progress (DeviceProgress) and refuses interrupts while devices are written.
#ifndef KALVIXCTL_FLEETRUN_H
#define KALVIXCTL_FLEETRUN_H

#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "DeviceSelection.h"
#include "cOperationRun.h"

class cKvxPackage;
class cPackageCheck;

namespace kalvixctl {

class DeviceProgress;

using Operation = cOperationKind;
using DeviceOutcome = cDeviceOutcome;

// "update" or "reset", as the command is called.
QString CommandName(Operation operation);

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

    // Prepares every device (cOperationRun); a device refused here gets its
    // outcome at once and is left alone. `check` is the passed check of the
    // package (with digests when verifying) for every component the
    // operation may write.
    FleetRun(Operation operation, cKvxPackage& package, const cPackageCheck& check,
             const QList<KalvixDevice>& devices, const Options& options);
    ~FleetRun();

    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    int size() const { return run_.size(); }
    const DeviceOutcome& Outcome(int index) const { return run_.outcome(index); }

    // Runs the operation on every ready device, in parallel, and returns when
    // all have ended (read-back included). Interrupts are refused meanwhile.
    void Run(DeviceProgress& progress);

    // The dry run's last step: each device at the package's version is read
    // back (when verifying) to tell "current" from "restore".
    void Plan() { run_.plan(); }

    // 0 when every device succeeded, else the status of the first device
    // (in the order given) that did not. After a dry run: the status the
    // operation would end with if nothing changed meanwhile.
    int ExitStatus() const { return run_.exitStatus(); }

private:
    Operation operation_;
    const cPackageCheck& check_;
    cOperationRun run_;
};

// Runs the confirmed operation with its progress display on stdout (JSON
// progress events with `json`), one row per device.
void RunWithProgress(FleetRun& run, bool json);

// One line for a device's outcome, as kalvixctl shows and journals it.
QString OutcomeMessage(Operation operation, quint8 packageVersion, const DeviceOutcome& outcome);

// The read-back as JSON: "match", "mismatch", "unreadable", "skipped"
// (--no-verify), or null when nothing was to be read back.
QJsonValue ReadBackJson(const DeviceOutcome& outcome);

// Whether a failure's cause, step and hint belong to the outcome: the device
// failed while it was written, or did not open.
bool HasCause(const DeviceOutcome& outcome);

// What a reset wrote into a device whose plan is `plan`: the settings, and
// ConfLog or why not.
QString ResetWrittenText(const cWritePlan& plan);

// The components an operation may write, in its order.
std::vector<std::string> OperationComponents(Operation operation);

} // namespace kalvixctl

#endif
