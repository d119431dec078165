// DeviceInterruptGuard: while it lives, SIGINT, SIGTERM and SIGHUP do not end
// the process. Each is answered with a warning on stderr, so that a device is
// never left half-written by an interrupted kalvixctl; SIGPIPE is ignored so a
// closed output pipe cannot end the process either (on Windows: Ctrl-C,
// Ctrl-Break and the console's close). The previous handling comes back when
// the guard goes.
//
// A progress display redrawn in place on the terminal would overwrite a
// warning written under it at once; with `shownByCaller` the guard only
// counts the refusals and the caller shows RefusalText() where it stays.
#ifndef KALVIXCTL_DEVICEINTERRUPTGUARD_H
#define KALVIXCTL_DEVICEINTERRUPTGUARD_H

#include <QString>

#include "Console.h"

namespace kalvixctl {

class DeviceInterruptGuard
{
public:
    explicit DeviceInterruptGuard(bool shownByCaller = false);
    ~DeviceInterruptGuard();

    DeviceInterruptGuard(const DeviceInterruptGuard&) = delete;
    DeviceInterruptGuard& operator=(const DeviceInterruptGuard&) = delete;

    // Number of interrupts refused since the guard was made.
    static int RefusedCount();
    // The warning for a refused interrupt, without the "kalvixctl: " prefix.
    static QString RefusalText();

private:
    Console::InterruptRouting routing_;
};

} // namespace kalvixctl

#endif
