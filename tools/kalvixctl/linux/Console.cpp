// The console on Linux: file descriptors, termios and POSIX signals.
#include "Console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kalvixctl {
namespace Console {

// Nothing to set up here; the Windows counterpart switches the streams to binary and the code
// pages to UTF-8.
void Prepare()
{
}

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

bool InputIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

// Returns 0 when the stream has no window size to ask for, such as a file or pipe.
int Columns(std::FILE* stream)
{
    struct winsize size;
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0)
        return size.ws_col;
    return 0;
}

// Returns 1 with the byte stored, 0 at end of input and -1 on an error; a read that a signal cut
// short is retried.
int ReadInputByte(char& byte)
{
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : int(n);
    }
}

void WriteErrorRaw(const char* text, std::size_t length)
{
    // Called from a signal handler, this could otherwise change errno under the code that was
    // interrupted.
    const int savedErrno = errno;
    // write() is safe in a signal handler; a failure to warn changes nothing.
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text += n;
        length -= size_t(n);
    }
    errno = savedErrno;
}

struct EchoOff::State
{
    termios saved{};
    bool active = false;
};

EchoOff::EchoOff() : state_(new State)
{
    // Stays false unless the settings were both read and changed, so the destructor never writes
    // back settings that were not saved.
    state_->active = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &state_->saved) == 0;
    if (state_->active) {
        termios quiet = state_->saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With ECHO off, ECHONL still echoes the newline, so the cursor moves on after the hidden
        // line.
        quiet.c_lflag |= ECHONL;
        state_->active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
}

EchoOff::~EchoOff()
{
    if (state_->active)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &state_->saved);
}

namespace {
// The handler of the routing that lives now (the innermost one).
std::atomic<InterruptRouting::Handler> currentHandler{nullptr};

// Runs in signal context, so the handler may call only async-signal-safe functions.
void Route(int)
{
    if (const InterruptRouting::Handler handler = currentHandler)
        handler();
}
} // namespace

struct InterruptRouting::State
{
    struct sigaction oldInt, oldTerm, oldHup, oldPipe;
    Handler previous = nullptr;
};

InterruptRouting::InterruptRouting(Handler handler) : state_(new State)
{
    // Stored before the signals are routed, so the first one already finds its handler. Nested
    // routings chain: with A outside and B inside, B's previous is A.
    state_->previous = currentHandler.exchange(handler);
    struct sigaction route;
    std::memset(&route, 0, sizeof(route));
    route.sa_handler = Route;
    sigemptyset(&route.sa_mask);
    // Reads and writes interrupted by a refused signal carry on.
    route.sa_flags = SA_RESTART;
    sigaction(SIGINT, &route, &state_->oldInt);
    sigaction(SIGTERM, &route, &state_->oldTerm);
    sigaction(SIGHUP, &route, &state_->oldHup);

    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Writing to a closed pipe now fails with EPIPE instead of ending the process.
    sigaction(SIGPIPE, &ignore, &state_->oldPipe);
}

InterruptRouting::~InterruptRouting()
{
    sigaction(SIGINT, &state_->oldInt, nullptr);
    sigaction(SIGTERM, &state_->oldTerm, nullptr);
    sigaction(SIGHUP, &state_->oldHup, nullptr);
    sigaction(SIGPIPE, &state_->oldPipe, nullptr);
    currentHandler = state_->previous;
}

} // namespace Console
} // namespace kalvixctl
