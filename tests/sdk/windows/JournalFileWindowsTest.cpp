// The Windows journal's files: the handle it writes through may be locked
// (LockFileEx needs read or write data access) and still only appends; what
// it opened is examined, so that a folder or a file that another account may
// change, a second name of the file, or a folder that is not one is refused;
// and an elevated process keeps the machine's journal, not one in a folder
// that the environment names.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "JournalFile.h"
#include "JournalFileWindows.h"

namespace {

const char kName[] = "journal.jsonl";

// A new folder under the temporary folder, removed with its files.
class Folder
{
public:
    Folder()
    {
        char base[MAX_PATH + 1];
        const DWORD length = ::GetTempPathA(sizeof base, base);
        static int counter = 0;
        mPath = std::string(base, length) + "kalvix-journal-" + std::to_string(::GetCurrentProcessId()) +
                "-" + std::to_string(++counter);
    }
    ~Folder()
    {
        WIN32_FIND_DATAA entry;
        HANDLE find = ::FindFirstFileA((mPath + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string file = mPath + "\\" + entry.cFileName;
                ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileA(file.c_str());
            } while (::FindNextFileA(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryA(mPath.c_str());
        ::DeleteFileA(mPath.c_str());
    }
    // Creates the folder with the rights sddl describes (empty: inherited).
    bool create(const char* sddl = "")
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (*sddl && !::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                             &descriptor, nullptr))
            return false;
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
        const bool made = ::CreateDirectoryA(mPath.c_str(), descriptor ? &attributes : nullptr) != FALSE;
        if (descriptor)
            ::LocalFree(descriptor);
        return made;
    }
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name = kName) const { return mPath + "\\" + name; }

private:
    std::string mPath;
};

std::string Content(const std::string& path)
{
    HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(missing)";
    std::string text;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

bool MakeFile(const std::string& path, const char* sddl, const std::string& text)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (*sddl &&
        !::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, descriptor ? &attributes : nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor)
        ::LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    ::CloseHandle(file);
    return ok;
}

bool Elevated()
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

TEST(WindowsJournal, TheHandleCanBeLockedAndOnlyAppends)
{
    Folder folder;
    std::string error;
    ASSERT_TRUE(journalfile::appendLine(folder.path(), kName, "first\n", 1 << 20, 4, &error)) << error;

    journalfile::JournalHandle held;
    ASSERT_TRUE(journalfile::openJournalFolder(folder.path(), held, &error)) << error;
    journalfile::JournalHandle file;
    ASSERT_TRUE(journalfile::openJournalFile(held.get(), folder.path(), kName, file, &error)) << error;

    // Read data access: what LockFileEx asks of the handle on Windows (wine
    // does not ask, but refuses a read without it).
    char head[5] = {};
    DWORD got = 0;
    OVERLAPPED start = {};
    EXPECT_TRUE(::ReadFile(file.get(), head, sizeof head, &got, &start)) << ::GetLastError();
    EXPECT_EQ(std::string(head, got), "first");
    OVERLAPPED whole = {};
    EXPECT_TRUE(::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));

    // A write aimed at the start lands at the end: the handle only appends.
    OVERLAPPED atStart = {};
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file.get(), "XY", 2, &written, &atStart)) << ::GetLastError();
    OVERLAPPED unlock = {};
    ::UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &unlock);
    file.reset();
    held.reset();
    EXPECT_EQ(Content(folder.file()), "first\nXY");

    ASSERT_TRUE(journalfile::appendLine(folder.path(), kName, "second\n", 1 << 20, 4, &error)) << error;
    EXPECT_EQ(Content(folder.file()), "first\nXYsecond\n");
}

// The owner and access list of path as SDDL text; empty when unreadable.
std::string RightsOf(const std::string& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return std::string();
    char* text = nullptr;
    std::string result;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, what, &text,
                                                               nullptr)) {
        result = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

TEST(WindowsJournal, RefusesWhatAnotherAccountMayChangeOrRedirect)
{
    // Everyone (WD) and the Users group (BU) are accounts other than this
    // one, the administrators and the system. wine keeps no rights given at
    // creation (it derives them from the Unix mode), so a row whose rights
    // did not stick is left out there; wine shows the rule on the Unix
    // side's /tmp instead, which everyone may change.
    struct Case
    {
        const char* what;
        const char* folderRights; // nullptr: the folder is a file
        const char* fileRights;   // nullptr: no journal file yet
        bool hardLink;
        const char* kept; // what the rights read back must hold for the row to count
        const char* expected;
    };
    const Case cases[] = {
        {"a folder everyone may change", "D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", nullptr,
         false, "FA;;;WD)", "another account may change it"},
        {"a folder where users may add files", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x100002;;;BU)",
         nullptr, false, ";;;BU)", "another account may change it"},
        {"a folder owned by the users group", "O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", nullptr, false,
         "O:BU", "another account owns it"},
        {"a file everyone may change", "", "D:P(A;;FA;;;WD)", false, "FA;;;WD)",
         "another account may change it"},
        {"a file with a second name", "", "", true, "", "is no plain file"},
        {"a file where the folder should be", nullptr, nullptr, false, "", "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        if (c.folderRights) {
            ASSERT_TRUE(folder.create(c.folderRights)) << ::GetLastError();
        } else {
            ASSERT_TRUE(MakeFile(folder.path(), "", "not a folder"));
        }
        if (c.fileRights) {
            ASSERT_TRUE(MakeFile(folder.file(), c.fileRights, "old\n")) << ::GetLastError();
        }
        if (c.hardLink) {
            ASSERT_TRUE(::CreateHardLinkA(folder.file("elsewhere").c_str(), folder.file().c_str(), nullptr))
                << ::GetLastError();
        }
        const std::string rights = RightsOf(c.fileRights && *c.fileRights ? folder.file() : folder.path());
        if (rights.find(c.kept) == std::string::npos) {
            std::printf("left out (the system did not keep the rights asked for: %s): %s\n", rights.c_str(),
                        c.what);
            continue;
        }
        std::string error;
        EXPECT_FALSE(journalfile::appendLine(folder.path(), kName, "line\n", 1 << 20, 4, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        if (c.fileRights) {
            EXPECT_EQ(Content(folder.file()), "old\n");
        }
    }
}

TEST(WindowsJournal, RefusesTheUnixTemporaryFolderUnderWine)
{
    // Under wine, Z:\tmp is /tmp: mode 1777, which wine reports as a right
    // of Everyone to change the folder.
    const std::string tmp = "Z:\\tmp";
    const std::string rights = RightsOf(tmp);
    if (rights.empty())
        GTEST_SKIP() << "no Unix /tmp here (not under wine)";
    ASSERT_NE(rights.find(";;;WD)"), std::string::npos) << rights;
    std::string error;
    EXPECT_FALSE(journalfile::appendLine(tmp, "kalvix-journal-test.jsonl", "line\n", 1 << 20, 4, &error));
    EXPECT_NE(error.find("another account may change it"), std::string::npos) << error;
    EXPECT_EQ(Content(tmp + "\\kalvix-journal-test.jsonl"), "(missing)");
}

TEST(WindowsJournal, AnElevatedProcessKeepsTheMachinesJournal)
{
    Folder elsewhere;
    char saved[MAX_PATH + 1];
    const DWORD length = ::GetEnvironmentVariableA("LOCALAPPDATA", saved, sizeof saved);
    ::SetEnvironmentVariableA("LOCALAPPDATA", elsewhere.path().c_str());
    const std::string folder = journalfile::defaultFolder();
    if (length > 0 && length < sizeof saved)
        ::SetEnvironmentVariableA("LOCALAPPDATA", saved);
    else
        ::SetEnvironmentVariableA("LOCALAPPDATA", nullptr);
    if (!Elevated()) {
        EXPECT_EQ(folder, elsewhere.path() + "\\kalvix-updater");
        return;
    }
    char programData[MAX_PATH + 1];
    const DWORD dataLength = ::GetEnvironmentVariableA("ProgramData", programData, sizeof programData);
    ASSERT_GT(dataLength, 0u);
    EXPECT_EQ(folder, std::string(programData, dataLength) + "\\kalvix-updater");
}

} // namespace
