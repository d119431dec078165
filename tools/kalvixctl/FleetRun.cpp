#include "FleetRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <string>
#include <vector>

#include "DeviceInterruptGuard.h"
#include "DeviceProgress.h"
#include "KvxVersion.h"
#include "cCompressedStream.h"
#include "cFleetComponentSource.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"
#include "cKvxPackage.h"

namespace kalvixctl {

namespace {
const int kPollMs = 100;

struct PlannedComponent
{
    const char* name;
    bool force;
};
// The components an operation writes, in its order.
std::vector<PlannedComponent> Components(Operation operation)
{
    if (operation == Operation::Update)
        return {{"LinuxKernel", false}, {"RootFS", false}, {"LogOn", false}};
    return {{"ConfLog", true}};
}
} // namespace

const char* FailureStep(Operation operation, int code)
{
    if (operation == Operation::Update) {
        switch (code) {
        case -2:
            return "recording the new version on the device";
        case -3:
            return "writing LinuxKernel";
        case -4:
            return "writing RootFS";
        case -5:
            return "writing LogOn";
        default:
            return "opening the device";
        }
    }
    switch (code) {
    case -2:
        return "clearing the users list";
    case -3:
        return "writing the network settings";
    case -4:
        return "writing the device name";
    case -5:
        return "writing ConfLog";
    default:
        return "opening the device";
    }
}

FleetRun::FleetRun(Operation operation, cKvxPackage& package, const QList<KalvixDevice>& devices)
    : operation_(operation), package_(package)
{
    for (const KalvixDevice& device : devices) {
        DeviceOutcome outcome;
        outcome.device = device;
        std::unique_ptr<cKalvixThread> thread;
        if (operation == Operation::Update)
            thread.reset(new cKalvixUpdateThread(nullptr, device.drive, &package));
        else
            thread.reset(new cKalvixResetThread(nullptr, device.drive, &package));
        if (thread->mDrive.IsOpen()) {
            outcome.opened = true;
            outcome.name = QString::fromLatin1(thread->mDriveName.c_str());
            outcome.previousVersion = thread->mDriveVersion;
            outcome.version = thread->mDriveVersion;
        } else {
            outcome.name = device.name;
            outcome.result = thread->mResult;
            outcome.status = 1;
            outcome.message = QStringLiteral("the device '%1' does not open (error %2)")
                                  .arg(device.path)
                                  .arg(thread->mResult);
            thread.reset();
        }
        outcomes_.push_back(outcome);
        threads_.push_back(std::move(thread));
    }
}

FleetRun::~FleetRun() = default;

quint64 FleetRun::PlannedBytes(int index) const
{
    const cKalvixThread* thread = threads_.at(size_t(index)).get();
    if (!thread)
        return 0;
    quint64 total = 0;
    for (const PlannedComponent& component : Components(operation_)) {
        const quint8 version = package_.componentVersion(component.name);
        if (version == kNoVersion || (!component.force && version < thread->mDriveVersion))
            continue;
        cCompressedStream stream;
        if (package_.openComponent(component.name, stream))
            total += stream.totalSize();
        stream.close();
    }
    return total;
}

void FleetRun::Run(DeviceProgress& progress)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::string> order;
    for (const PlannedComponent& component : Components(operation_))
        order.push_back(component.name);
    cFleetComponentSource components(package_, size(), order);
    int running = 0;
    QEventLoop loop;
    for (int i = 0; i < size(); ++i) {
        cKalvixThread* thread = threads_[size_t(i)].get();
        if (!thread) {
            components.finish(i);
            progress.SetFinished(i, outcomes_[size_t(i)].message, clock.elapsed());
            continue;
        }
        progress.SetTotal(i, PlannedBytes(i));
        progress.SetBytes(i, 0, clock.elapsed());
        thread->setComponentSource(&components.writer(i));
        // Status and progress are queued to this thread, in emission order.
        QObject::connect(thread, &cKalvixThread::signal_SetProgress, &loop,
                         [&progress, i](int aPos) { progress.SetProgress(i, aPos); });
        // A new status may begin a step, which is shown at once.
        QObject::connect(thread, &cKalvixThread::signal_SetMessage, &loop,
                         [&progress, &clock, thread, i](QString aMessageStr) {
                             progress.SetMessage(i, aMessageStr);
                             progress.SetBytes(i, thread->bytesWritten(), clock.elapsed());
                             progress.Refresh(clock.elapsed());
                         });
        // On the worker thread, at its end: later components no longer wait for it.
        QObject::connect(
            thread, &QThread::finished, thread, [&components, i] { components.finish(i); },
            Qt::DirectConnection);
        QObject::connect(thread, &QThread::finished, &loop, [this, &loop, &running, &progress, &clock, i] {
            threads_[size_t(i)]->wait();
            Conclude(i);
            progress.SetBytes(i, threads_[size_t(i)]->bytesWritten(), clock.elapsed());
            progress.SetFinished(i, outcomes_[size_t(i)].message, clock.elapsed());
            if (--running == 0)
                loop.quit();
        });
        ++running;
    }

    DeviceInterruptGuard interrupts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, &progress, &clock] {
        const qint64 now = clock.elapsed();
        for (int i = 0; i < size(); ++i) {
            if (threads_[size_t(i)] && !threads_[size_t(i)]->isFinished())
                progress.SetBytes(i, threads_[size_t(i)]->bytesWritten(), now);
        }
        progress.Refresh(now);
    });
    poll.start(kPollMs);
    for (const auto& thread : threads_) {
        if (thread)
            thread->start();
    }
    if (running > 0)
        loop.exec();
    poll.stop();
    for (const auto& thread : threads_) {
        if (thread)
            thread->wait();
    }
    // Deliver what was queued before the last finished() reached the loop.
    QCoreApplication::sendPostedEvents();
    progress.Finish(clock.elapsed());
}

void FleetRun::Conclude(int index)
{
    DeviceOutcome& outcome = outcomes_[size_t(index)];
    const cKalvixThread& thread = *threads_[size_t(index)];
    outcome.started = true;
    outcome.result = thread.mResult;
    outcome.version = thread.mDriveVersion;
    if (thread.mResult == 0) {
        outcome.status = 0;
        outcome.message =
            operation_ == Operation::Update
                ? QStringLiteral("updated to version %1").arg(formatVersion(thread.mDriveVersion))
                : QStringLiteral("settings reset; the device is now named Kalvix");
    } else {
        outcome.status = -thread.mResult;
        outcome.message = QStringLiteral("failed with error %1 (%2)")
                              .arg(thread.mResult)
                              .arg(QLatin1String(FailureStep(operation_, thread.mResult)));
    }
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
