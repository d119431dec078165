// DeviceWatch: follows the listed Kalvix devices for list --watch and wait.
// The devices are scanned once, then again each time the device watcher
// reports that disks came or went (never while nothing changes); every scan
// is compared with the one before by device identity (path and hardware
// address) and handed over with the devices that came and went.
#ifndef KALVIXCTL_DEVICEWATCH_H
#define KALVIXCTL_DEVICEWATCH_H

#include <QList>

#include <functional>

#include "DeviceSelection.h"

namespace kalvixctl {

class DeviceWatch
{
public:
    struct Change
    {
        bool added = false;
        int index = 0; // among the listed devices after the scan (added) or before it (removed)
        KalvixDevice device;
    };
    // Gets every scan: the listed devices, the changes since the last scan
    // (at the first, every device counts as added), and the rights problems
    // of the scan. Returns false to end the watch.
    using ScanHandler = std::function<bool(const QList<KalvixDevice>& listed, const QList<Change>& changes,
                                           const RightsProblems& rights)>;

    enum class End
    {
        Stopped,     // the handler returned false
        TimedOut,    // the time ran out
        Interrupted, // Ctrl-C, SIGINT, SIGTERM or SIGHUP (with interrupts routed)
    };

    // Runs until the handler stops it, timeoutMs has passed (negative: no
    // limit) or, with routeInterrupts, an interrupt arrives (without, an
    // interrupt ends the process as usual).
    static End Run(const ScanHandler& handler, int timeoutMs, bool routeInterrupts);

    // For work that the handler has the event loop do later (the station
    // writes units from there, not from inside the handler): Stop ends the
    // running watch as the handler's false does; while held, the disks are
    // not read (a unit being written is not opened by a scan) and a change
    // reported meanwhile is scanned when the hold ends. Both do nothing when
    // no watch runs.
    static void Stop();
    static void Hold(bool held);
    // Whether an interrupt routed by the running watch has come (it ends
    // the watch once its loop runs again).
    static bool Interrupted();
};

} // namespace kalvixctl

#endif
