#include "DeviceWatch.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>

#include "Console.h"
#include "cDeviceWatcher.h"

namespace kalvixctl {

namespace {

std::atomic<bool> interrupted{false};

void NoteInterrupt()
{
    interrupted = true;
}

bool SameDevice(const KalvixDevice& a, const KalvixDevice& b)
{
    return a.path == b.path && a.mac == b.mac;
}

// The running watch, for Stop and Hold.
struct Running
{
    QEventLoop* loop = nullptr;
    std::function<void()> scan;
    bool held = false;
    bool pending = false; // a change came while held
};
Running* running = nullptr;

int IndexOf(const QList<KalvixDevice>& devices, const KalvixDevice& device)
{
    for (int i = 0; i < devices.size(); ++i) {
        if (SameDevice(devices.at(i), device))
            return i;
    }
    return -1;
}

} // namespace

DeviceWatch::End DeviceWatch::Run(const ScanHandler& handler, int timeoutMs, bool routeInterrupts)
{
    interrupted = false;
    std::unique_ptr<Console::InterruptRouting> routing;
    if (routeInterrupts)
        routing.reset(new Console::InterruptRouting(NoteInterrupt));

    QEventLoop loop;
    // Watching starts before the first scan: a disk that comes meanwhile is
    // scanned again at the next change at worst.
    std::unique_ptr<cDeviceWatcher> watcher(cDeviceWatcher::create());
    QList<KalvixDevice> previous;
    bool stopped = false;
    const auto scan = [&] {
        RightsProblems rights;
        const QList<KalvixDevice> all = cDeviceScan::scan(&rights);
        const QList<KalvixDevice> listed = cDeviceScan::listed(all);
        // A Kalvix that did not open yet (just plugged in) is looked at again shortly.
        if (listed.size() != all.size())
            watcher->retryLater();
        QList<Change> changes;
        for (int i = 0; i < previous.size(); ++i) {
            if (IndexOf(listed, previous.at(i)) < 0)
                changes.append(Change{false, i, previous.at(i)});
        }
        for (int i = 0; i < listed.size(); ++i) {
            if (IndexOf(previous, listed.at(i)) < 0)
                changes.append(Change{true, i, listed.at(i)});
        }
        previous = listed;
        if (!handler(listed, changes, rights)) {
            stopped = true;
            loop.exit(int(End::Stopped));
        }
    };
    Running state;
    state.loop = &loop;
    state.scan = scan;
    running = &state;
    struct Forget
    {
        ~Forget() { running = nullptr; }
    } forget;
    QObject::connect(watcher.get(), &cDeviceWatcher::changed, &loop, [&state, &scan] {
        if (state.held)
            state.pending = true;
        else
            scan();
    });

    scan();
    if (stopped)
        return End::Stopped;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(int(End::TimedOut)); });
    if (timeoutMs >= 0)
        deadline.start(timeoutMs);
    // An interrupt handler may only set a flag; it is looked at often enough
    // for Ctrl-C to end the watch at once.
    QTimer interruptCheck;
    QObject::connect(&interruptCheck, &QTimer::timeout, &loop, [&loop] {
        if (interrupted)
            loop.exit(int(End::Interrupted));
    });
    if (routeInterrupts)
        interruptCheck.start(100);
    return End(loop.exec());
}

void DeviceWatch::Stop()
{
    if (running)
        running->loop->exit(int(End::Stopped));
}

bool DeviceWatch::Interrupted()
{
    return running && interrupted;
}

void DeviceWatch::Hold(bool held)
{
    if (!running)
        return;
    running->held = held;
    if (!held && running->pending) {
        running->pending = false;
        running->scan();
    }
}

} // namespace kalvixctl
