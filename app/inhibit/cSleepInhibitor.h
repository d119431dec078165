// cSleepInhibitor: keeps the computer from sleeping, hibernating or shutting
// down while it is held, so that a device is never left half-written because
// a laptop lid was closed. Held by the window and by kalvixctl from just
// before an operation's first write until its last.
//
// Linux: systemd-logind's inhibitor lock, taken over the system D-Bus
// (Inhibit with what "sleep:shutdown:idle" and mode "block"); logind keeps it
// while the returned file descriptor is open, so it goes when the holder
// closes it, and also when the process ends in any way (a crash included).
// The bus is the one libdbus connects to as the system bus (its own variable
// DBUS_SYSTEM_BUS_ADDRESS, which it ignores in set-user-ID programs).
// Windows: SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) on
// the thread that made the object, cleared again by the destructor; the
// object must be destroyed on the same thread.
//
// Not being able to take it (no system bus, no logind: containers, CI) is no
// error: the operation runs anyway and warning() says why it is not held.
// Texts are UTF-8.
#ifndef CSLEEPINHIBITOR_H
#define CSLEEPINHIBITOR_H

#include <memory>
#include <string>

class cSleepInhibitor
{
public:
    // who: the program ("kalvixctl"); why: the reason shown to the user by
    // the system ("Writing firmware to Kalvix 'Rack A' (/dev/sdb)").
    cSleepInhibitor(const std::string& who, const std::string& why);
    ~cSleepInhibitor();

    cSleepInhibitor(const cSleepInhibitor&) = delete;
    cSleepInhibitor& operator=(const cSleepInhibitor&) = delete;

    bool isHeld() const;
    // Why the inhibitor is not held (one line); empty while it is.
    const std::string& warning() const;

    struct Platform;

private:
    std::unique_ptr<Platform> mPlatform;
};

#endif
