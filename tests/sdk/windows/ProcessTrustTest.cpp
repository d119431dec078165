// The process-trust layer, each decision shown in a process of its own
// (trust-probe.exe): whether the environment may choose the trusted folders,
// as the process's token is elevated or not (wine runs every program
// elevated; run-unelevated.exe starts one with the linked limited token), and
// where libraries loaded by name come from once the search is restricted.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

struct ProgramRun
{
    bool started = false;
    DWORD status = 0;
    std::string output;
};

// Runs the command line in folder (empty: this one), its output captured.
ProgramRun RunProgram(std::string commandLine, const std::string& folder = std::string())
{
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return run;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    run.started = ::CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                   folder.empty() ? nullptr : folder.c_str(), &startup, &process) != FALSE;
    ::CloseHandle(writeEnd);
    if (run.started) {
        char buffer[512];
        DWORD got = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            run.output.append(buffer, got);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &run.status);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    }
    ::CloseHandle(readEnd);
    while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == '\r'))
        run.output.pop_back();
    return run;
}

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

bool ThisProcessIsElevated()
{
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation = {};
    DWORD length = 0;
    const bool known = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) &&
                       ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length);
    if (token)
        ::CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

// A new empty folder under the temporary folder, removed with its files.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        char base[MAX_PATH + 1];
        const DWORD length = ::GetTempPathA(sizeof base, base);
        mPath = std::string(base, length) + "kalvix-trust-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64());
        ::CreateDirectoryA(mPath.c_str(), nullptr);
    }
    ~TemporaryFolder()
    {
        WIN32_FIND_DATAA entry;
        HANDLE find = ::FindFirstFileA((mPath + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do
                ::DeleteFileA((mPath + "\\" + entry.cFileName).c_str());
            while (::FindNextFileA(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryA(mPath.c_str());
    }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

TEST(ProcessTrust, TheEnvironmentChoosesFoldersOnlyForAnUnelevatedProcess)
{
    struct Case
    {
        const char* how;
        std::string commandLine;
    };
    const std::vector<Case> cases = {
        {"as this process runs", Quoted(KALVIX_TRUST_PROBE) + " environment"},
        {"with the limited token",
         Quoted(KALVIX_RUN_UNELEVATED) + " " + Quoted(KALVIX_TRUST_PROBE) + " environment"},
    };
    bool sawElevated = false;
    bool sawUnelevated = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const ProgramRun run = RunProgram(c.commandLine);
        ASSERT_TRUE(run.started);
        ASSERT_EQ(run.status, 0u) << run.output;
        if (run.output == "elevated=1 environment=0")
            sawElevated = true;
        else if (run.output == "elevated=0 environment=1")
            sawUnelevated = true;
        else
            ADD_FAILURE() << "the decision does not follow the token: " << run.output;
    }
    // The limited token is never elevated; this process is, under wine and
    // in an elevated prompt, and then both answers are seen.
    EXPECT_TRUE(sawUnelevated);
    if (ThisProcessIsElevated()) {
        EXPECT_TRUE(sawElevated);
    }
}

TEST(ProcessTrust, LibrariesLoadedByNameComeOnlyFromTheSystemAndTheProgramsFolder)
{
    // A library planted in the current folder and in a folder of PATH: the
    // places an unrestricted search looks after System32.
    TemporaryFolder planted;
    const std::string name = "kalvix-planted-" + std::to_string(::GetCurrentProcessId()) + ".dll";
    ASSERT_TRUE(::CopyFileA(KALVIX_PLANTED_LIBRARY, (planted.path() + "\\" + name).c_str(), FALSE));
    char path[32768];
    const DWORD length = ::GetEnvironmentVariableA("PATH", path, sizeof path);
    const std::string savedPath(path, length < sizeof path ? length : 0);
    ::SetEnvironmentVariableA("PATH", (planted.path() + ";" + savedPath).c_str());

    struct Case
    {
        const char* library;
        bool restrict;
        const char* expected;
    };
    const Case cases[] = {
        {name.c_str(), false, "loaded"},    // the plant is found without the restriction
        {name.c_str(), true, "not loaded"}, // and not with it
        {"bcrypt.dll", true, "loaded"},     // System32 is still searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + (c.restrict ? " restricted" : " unrestricted"));
        const ProgramRun run =
            RunProgram(Quoted(KALVIX_TRUST_PROBE) + " load " + c.library + (c.restrict ? " restrict" : ""),
                       planted.path());
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.status, 0u);
        EXPECT_EQ(run.output, c.expected);
    }
    ::SetEnvironmentVariableA("PATH", savedPath.c_str());
}

} // namespace
