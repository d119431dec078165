// Runs a program with the limited (unelevated) token linked to this
// process's elevated one, as if it had been started from an ordinary shell;
// a process that is not elevated runs it as it is. Standard handles and the
// environment are passed on; the exit status is the program's.
//
//   run-unelevated.exe PROGRAM [ARGS...]
//
// wine runs every program elevated, so the suites that choose their folders
// through environment variables (which an elevated program ignores) run
// through this.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line after this program's own name, as it was written.
std::wstring RestOfCommandLine()
{
    const wchar_t* line = ::GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

// A primary token to start the program with: the limited twin of an
// elevated token, else this process's own.
HANDLE ChildToken()
{
    HANDLE own = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
                            &own))
        return nullptr;
    TOKEN_ELEVATION elevation = {};
    DWORD length = 0;
    HANDLE source = own;
    TOKEN_LINKED_TOKEN linked = {};
    if (::GetTokenInformation(own, TokenElevation, &elevation, sizeof elevation, &length) &&
        elevation.TokenIsElevated &&
        ::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &length))
        source = linked.LinkedToken;
    HANDLE primary = nullptr;
    if (!::DuplicateTokenEx(source, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary))
        primary = nullptr;
    if (source != own)
        ::CloseHandle(source);
    ::CloseHandle(own);
    return primary;
}

} // namespace

int main()
{
    std::wstring command = RestOfCommandLine();
    if (command.empty()) {
        std::fprintf(stderr, "usage: run-unelevated PROGRAM [ARGS...]\n");
        return 64;
    }
    HANDLE token = ChildToken();
    if (!token) {
        std::fprintf(stderr, "run-unelevated: no token to run the program with (error %lu)\n",
                     ::GetLastError());
        return 125;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessAsUserW(token, nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process)) {
        std::fprintf(stderr, "run-unelevated: cannot start the program (error %lu)\n", ::GetLastError());
        ::CloseHandle(token);
        return 125;
    }
    ::CloseHandle(token);
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return int(status);
}
