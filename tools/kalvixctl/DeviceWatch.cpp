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
    QObject::connect(watcher.get(), &cDeviceWatcher::changed, &loop, scan);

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

} // namespace kalvixctl
