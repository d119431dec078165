// FleetRun: one update or reset on several devices at once, one operation
// thread per device (each with its own drive and result), all fed from one
// decoding of the package (cFleetComponentSource). A device that fails does
// not stop the others. Progress goes to a DeviceProgress; the outcome of each
// device is kept for the summary and the exit status.
#ifndef KALVIXCTL_FLEETRUN_H
#define KALVIXCTL_FLEETRUN_H

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "DeviceSelection.h"

class cKalvixThread;
class cKvxPackage;

namespace kalvixctl {

class DeviceProgress;

enum class Operation
{
    Update,
    Reset,
};

struct DeviceOutcome
{
    KalvixDevice device;
    bool opened = false;  // the device opened: the operation can run
    bool started = false; // the operation ran
    int result = -1;      // the operation's result code (0 done, negative: failed)
    int status = 1;       // the device's exit status: 0 done, 1 not started, 2-5 the code without its sign
    QString message;      // one line: what happened
    QString name;         // the device name read when it was opened
    uint8_t previousVersion = 0;
    uint8_t version = 0;
};

class FleetRun
{
public:
    // Opens every device (as the window does before it asks); a device that
    // does not open gets its outcome (status 1) at once.
    FleetRun(Operation operation, cKvxPackage& package, const QList<KalvixDevice>& devices);
    ~FleetRun();

    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    int size() const { return int(outcomes_.size()); }
    const DeviceOutcome& Outcome(int index) const { return outcomes_.at(size_t(index)); }
    // The bytes the operation will write to the device, for the progress.
    quint64 PlannedBytes(int index) const;

    // Runs the operation on every device that opened, in parallel, and
    // returns when all have ended. Interrupts are refused meanwhile.
    void Run(DeviceProgress& progress);

    // 0 when every device succeeded, else the status of the first device
    // (in the order given) that did not.
    int ExitStatus() const;

private:
    void Conclude(int index);

    Operation operation_;
    cKvxPackage& package_;
    std::vector<DeviceOutcome> outcomes_;
    std::vector<std::unique_ptr<cKalvixThread>> threads_; // null for a device that did not open
};

// What failed, for a result code of the operation ("writing RootFS").
const char* FailureStep(Operation operation, int code);

} // namespace kalvixctl

#endif
