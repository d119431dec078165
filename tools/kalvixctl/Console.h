// Console: what kalvixctl needs of the terminal and of the operating system's
// console signals, behind one small interface with one implementation per
// platform (linux/Console.cpp, windows/Console.cpp).
#ifndef KALVIXCTL_CONSOLE_H
#define KALVIXCTL_CONSOLE_H

#include <cstddef>
#include <cstdio>
#include <memory>

namespace kalvixctl {
namespace Console {

// Sets up the standard streams once, before anything is printed: on Windows
// they carry bytes unchanged (no CR/LF translation) and the console shows
// UTF-8; on Linux nothing needs doing.
void Prepare();

// True when stream (or standard input) is an interactive terminal.
bool IsTerminal(std::FILE* stream);
bool InputIsTerminal();

// Columns of the terminal behind stream; 0 when unknown.
int Columns(std::FILE* stream);

// Reads one byte of standard input without buffering (nothing is left behind
// in a library buffer): 1 read, 0 at the end, -1 on an error.
int ReadInputByte(char& byte);

// Writes to standard error without buffering or locking: usable from an
// interrupt handler.
void WriteErrorRaw(const char* text, std::size_t length);

// Turns the terminal's echo of standard input off for its lifetime (when
// standard input is a terminal), for passwords.
class EchoOff
{
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// While it lives, the requests to end the process that a user or the system
// sends to a console program (Ctrl-C, termination, hang-up; on Windows Ctrl-C,
// Ctrl-Break and the close of the console window) go to handler instead of
// ending the process, and a broken output pipe does not end it either. The
// handler may run on a signal stack or another thread: it may only touch
// atomics and call WriteErrorRaw. The previous handling comes back when the
// object goes. Windows ends a process whose console window is closed a few
// seconds after its handler returns, whatever the handler does; the handler
// then holds the close back for as long as Windows lets it.
class InterruptRouting
{
public:
    using Handler = void (*)();
    explicit InterruptRouting(Handler handler);
    ~InterruptRouting();
    InterruptRouting(const InterruptRouting&) = delete;
    InterruptRouting& operator=(const InterruptRouting&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace Console
} // namespace kalvixctl

#endif
