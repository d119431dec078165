#include "DeviceInterruptGuard.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "JsonOutput.h"

namespace kalvixctl {

namespace {
volatile sig_atomic_t refusedCount = 0;

const char kWarning[] = "\nkalvixctl: interrupt refused: the device is being written; the operation goes on "
                        "to its end and kalvixctl then exits with its status\n";
// The same warning for --json, as JsonOutput would print it (a signal handler
// cannot build it).
const char kJsonWarning[] =
    "{\"schemaVersion\":1,\"warning\":\"interrupt refused: the device is being written; "
    "the operation goes on to its end and kalvixctl then exits with its status\"}\n";
volatile sig_atomic_t jsonWarning = 0;

void RefuseInterrupt(int)
{
    const int savedErrno = errno;
    refusedCount = refusedCount + 1;
    // write() is safe in a signal handler; a failure to warn changes nothing.
    ssize_t ignored = jsonWarning ? write(STDERR_FILENO, kJsonWarning, sizeof(kJsonWarning) - 1)
                                  : write(STDERR_FILENO, kWarning, sizeof(kWarning) - 1);
    (void)ignored;
    errno = savedErrno;
}
} // namespace

DeviceInterruptGuard::DeviceInterruptGuard()
{
    refusedCount = 0;
    jsonWarning = JsonRequested() ? 1 : 0;
    struct sigaction refuse;
    std::memset(&refuse, 0, sizeof(refuse));
    refuse.sa_handler = RefuseInterrupt;
    sigemptyset(&refuse.sa_mask);
    refuse.sa_flags = SA_RESTART;
    sigaction(SIGINT, &refuse, &oldInt_);
    sigaction(SIGTERM, &refuse, &oldTerm_);
    sigaction(SIGHUP, &refuse, &oldHup_);

    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &oldPipe_);
}

DeviceInterruptGuard::~DeviceInterruptGuard()
{
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
}

int DeviceInterruptGuard::RefusedCount()
{
    return refusedCount;
}

} // namespace kalvixctl
