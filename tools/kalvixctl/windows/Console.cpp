// The console on Windows: console handles, console modes and console control
// events, through the C runtime's descriptors where the rest of kalvixctl
// uses stdio.
#include "Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>

namespace kalvixctl {
namespace Console {

namespace {
HANDLE HandleOf(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// A console, not a file, pipe or the NUL device (which _isatty also accepts).
bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}
} // namespace

void Prepare()
{
    // Binary streams: the bytes kalvixctl prints are the bytes a reader gets,
    // the same as on Linux (JSON lines end in LF; extracted data is not
    // changed at CR, LF or 1Ah).
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // kalvixctl's text is UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

bool IsTerminal(std::FILE* stream)
{
    return IsConsole(HandleOf(stream));
}

bool InputIsTerminal()
{
    return IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

int Columns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(HandleOf(stream), &info) == 0)
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int ReadInputByte(char& byte)
{
    const int n = _read(0, &byte, 1);
    return n < 0 ? -1 : n;
}

void WriteErrorRaw(const char* text, std::size_t length)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    while (length > 0) {
        DWORD written = 0;
        if (WriteFile(error, text, DWORD(length), &written, nullptr) == 0 || written == 0)
            break;
        text += written;
        length -= written;
    }
}

struct EchoOff::State
{
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD saved = 0;
    bool active = false;
};

EchoOff::EchoOff() : state_(new State)
{
    state_->input = GetStdHandle(STD_INPUT_HANDLE);
    state_->active = GetConsoleMode(state_->input, &state_->saved) != 0 &&
                     SetConsoleMode(state_->input, state_->saved & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff()
{
    if (state_->active) {
        SetConsoleMode(state_->input, state_->saved);
        // The line end the user typed was not echoed either.
        WriteErrorRaw("\n", 1);
    }
}

namespace {
// The handler of the routing that lives now (the innermost one).
std::atomic<InterruptRouting::Handler> currentHandler{nullptr};

// Runs on a thread of its own that Windows starts for each console event.
BOOL WINAPI Route(DWORD event)
{
    const InterruptRouting::Handler handler = currentHandler;
    if (!handler)
        return FALSE;
    handler();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process when this returns (or when its time for
        // the event runs out): hold the end back until then, so that the
        // operation can finish if it can; the process ends normally when
        // the main thread returns.
        Sleep(INFINITE);
    }
    return TRUE;
}
} // namespace

struct InterruptRouting::State
{
    Handler previous = nullptr;
};

InterruptRouting::InterruptRouting(Handler handler) : state_(new State)
{
    state_->previous = currentHandler.exchange(handler);
    if (!state_->previous)
        SetConsoleCtrlHandler(Route, TRUE);
}

InterruptRouting::~InterruptRouting()
{
    currentHandler = state_->previous;
    if (!state_->previous)
        SetConsoleCtrlHandler(Route, FALSE);
}

} // namespace Console
} // namespace kalvixctl
