// The journal's files on Windows. The folder is opened once (never through a
// reparse point) and held without delete sharing, so that nobody can rename,
// remove or replace it while a line is written; the file is opened for
// reading and appending: appending keeps every write at the end of the file,
// and LockFileEx, which serialises rotation, needs read or write data access
// on the handle. Both are examined through their open handles, never by name
// before the open: no reparse point, one name only (the file), the file
// inside the very folder that was opened, and an owner and access list that
// let nobody but this account, the administrators and the system change them.
#include "JournalFile.h"
#include "JournalFileWindows.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/ProcessTrust.h"
#include "platform/windows/SystemLibrary.h"

namespace journalfile {

namespace {

const wchar_t kFolderName[] = L"kalvix-updater";

// FOLDERID_ProgramData, the machine's folder for programs' data.
const GUID kProgramDataFolder = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Rights that change an object's content, its entries, its security or its
// existence.
const ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                  GENERIC_ALL;

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], length);
    return out;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], length, nullptr, nullptr);
    return out;
}

std::string lastError(const std::string& what)
{
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

struct LocalFreer
{
    void operator()(void* p) const { LocalFree(p); }
};
using LocalPointer = std::unique_ptr<void, LocalFreer>;

// The SID of this process's user, as text; empty when unknown.
std::wstring userSidText()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::wstring();
    std::wstring text;
    DWORD length = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    std::vector<unsigned char> buffer(length);
    wchar_t* converted = nullptr;
    if (length > 0 && GetTokenInformation(token, TokenUser, buffer.data(), length, &length) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &converted)) {
        text = converted;
        LocalFree(converted);
    }
    CloseHandle(token);
    return text;
}

// The accounts that may change the journal: the administrators, the system,
// the installer service and this process's user.
class TrustedAccounts
{
public:
    TrustedAccounts()
    {
        for (const std::wstring& text :
             {std::wstring(L"BA"), std::wstring(L"SY"), std::wstring(kTrustedInstaller), userSidText()}) {
            PSID sid = nullptr;
            if (!text.empty() && ConvertStringSidToSidW(text.c_str(), &sid))
                mSids.emplace_back(sid);
        }
    }
    bool contains(PSID sid) const
    {
        for (const LocalPointer& trusted : mSids) {
            if (EqualSid(trusted.get(), sid))
                return true;
        }
        return false;
    }

private:
    std::vector<LocalPointer> mSids;
};

// Whether nobody but a trusted account owns the object open at handle or
// holds a right that changes it; else why not.
bool onlyTrustedCanChange(HANDLE handle, std::string& why)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        why = "its owner and access list cannot be read (error " + std::to_string(status) + ")";
        return false;
    }
    LocalPointer keep(descriptor);
    const TrustedAccounts trusted;
    if (!owner || !trusted.contains(owner)) {
        why = "another account owns it";
        return false;
    }
    if (!dacl) {
        why = "it has no access list, so everyone may change it";
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        // Only the plain kind of entry is read; any other (object, callback,
        // conditional) may grant rights to someone else.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            why = "its access list holds an entry of a kind this program does not read";
            return false;
        }
        const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kChangeRights) != 0 && !trusted.contains(sid)) {
            why = "another account may change it";
            return false;
        }
    }
    return true;
}

// The final path of an open handle, as the system resolved it.
bool finalPath(HANDLE handle, std::wstring& path)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return false;
        if (length < buffer.size()) {
            path.assign(buffer.data(), length);
            return true;
        }
        buffer.resize(size_t(length) + 1);
    }
}

bool samePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// A new folder's security: full control for the administrators, the system
// and (unelevated) this user, inherited by the files in it, and nothing
// inherited from the folder above (ProgramData lets every user add files).
bool folderSecurity(LocalPointer& descriptor, std::string* error)
{
    std::wstring sddl;
    if (DravoPlatform::EnvironmentMayChooseFolders()) {
        const std::wstring user = userSidText();
        if (user.empty()) {
            *error = "cannot tell which account runs this program";
            return false;
        }
        sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    } else {
        sddl = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    }
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made,
                                                              nullptr)) {
        *error = lastError("cannot describe the journal folder's rights");
        return false;
    }
    descriptor.reset(made);
    return true;
}

// Creates the folders above the journal's own one that are missing (with
// the rights they inherit) and the journal's folder with folderSecurity().
bool createFolder(const std::wstring& folder, std::string* error)
{
    for (size_t separator = folder.find_first_of(L"\\/", 3); separator != std::wstring::npos;
         separator = folder.find_first_of(L"\\/", separator + 1))
        CreateDirectoryW(folder.substr(0, separator).c_str(), nullptr);
    LocalPointer descriptor;
    if (!folderSecurity(descriptor, error))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
    if (!CreateDirectoryW(folder.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = lastError("cannot create '" + narrow(folder) + "'");
        return false;
    }
    return true;
}

void rotate(const std::wstring& path, int keep)
{
    for (int part = keep - 1; part >= 1; --part)
        MoveFileExW((path + L"." + std::to_wstring(part)).c_str(),
                    (path + L"." + std::to_wstring(part + 1)).c_str(), MOVEFILE_REPLACE_EXISTING);
    if (keep >= 1)
        MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    else
        DeleteFileW(path.c_str());
}

// Whether path still names the file open as `file`.
bool sameFile(HANDLE file, const std::wstring& path)
{
    JournalHandle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    return named.valid() && GetFileInformationByHandle(file, &a) &&
           GetFileInformationByHandle(named.get(), &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The machine's folder for programs' data (ProgramData), from the system's
// own record of it, not from an environment variable.
std::wstring programDataFolder()
{
    using GetKnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, wchar_t**);
    using FreeTaskMemory = void(WINAPI*)(void*);
    const auto getPath =
        DravoPlatform::SystemFunction<GetKnownFolderPath>(L"shell32.dll", "SHGetKnownFolderPath");
    const auto freeMemory = DravoPlatform::SystemFunction<FreeTaskMemory>(L"ole32.dll", "CoTaskMemFree");
    if (!getPath || !freeMemory)
        return std::wstring();
    wchar_t* path = nullptr;
    std::wstring result;
    if (SUCCEEDED(getPath(kProgramDataFolder, 0, nullptr, &path)) && path)
        result = path;
    freeMemory(path);
    return result;
}

std::wstring environmentFolder(const wchar_t* name)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetEnvironmentVariableW(name, buffer.data(), DWORD(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetEnvironmentVariableW(name, buffer.data(), DWORD(buffer.size()));
    }
    if (length == 0 || length >= buffer.size())
        return std::wstring();
    return std::wstring(buffer.data(), length);
}

} // namespace

JournalHandle::~JournalHandle()
{
    reset();
}

void JournalHandle::reset(HANDLE handle)
{
    if (valid())
        CloseHandle(mHandle);
    mHandle = handle;
}

bool JournalHandle::valid() const
{
    return mHandle != INVALID_HANDLE_VALUE && mHandle != nullptr;
}

bool openJournalFolder(const std::string& folder, JournalHandle& out, std::string* error)
{
    const std::wstring path = wide(folder);
    if (!createFolder(path, error))
        return false;
    // Not shared for deletion: while held, nobody renames, removes or
    // replaces the folder (by a link, say).
    out.reset(CreateFileW(path.c_str(),
                          FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) {
        *error = lastError("cannot open '" + folder + "'");
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(out.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        out.reset();
        *error =
            "'" + folder + "' is not a folder (a link is not followed); the journal is not written there";
        return false;
    }
    std::string why;
    if (!onlyTrustedCanChange(out.get(), why)) {
        out.reset();
        *error = "'" + folder + "': " + why + "; the journal is not written there";
        return false;
    }
    return true;
}

bool openJournalFile(HANDLE folder, const std::string& folderPath, const std::string& name,
                     JournalHandle& out, std::string* error)
{
    const std::wstring path = wide(folderPath) + L"\\" + wide(name);
    // Reading data is what LockFileEx asks of the handle; appending without
    // the right to write data keeps every write at the end of the file.
    // Others may read, append and rename it (rotation) meanwhile.
    out.reset(CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA | READ_CONTROL | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) {
        *error = lastError("cannot open the journal file '" + narrow(path) + "'");
        return false;
    }
    // A second name (a hard link) would let this account's writes land in
    // another file; a file reached through anything but the folder held
    // open is not the journal.
    BY_HANDLE_FILE_INFORMATION info;
    std::wstring folderFinal;
    std::wstring fileFinal;
    if (!GetFileInformationByHandle(out.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1 || !finalPath(folder, folderFinal) || !finalPath(out.get(), fileFinal) ||
        !samePath(folderFinal + L"\\" + wide(name), fileFinal)) {
        out.reset();
        *error = "the journal file '" + narrow(path) + "' is no plain file of the journal's folder";
        return false;
    }
    std::string why;
    if (!onlyTrustedCanChange(out.get(), why)) {
        out.reset();
        *error = "the journal file '" + narrow(path) + "': " + why + "; it is not written";
        return false;
    }
    return true;
}

std::string defaultFolder()
{
    // Elevated, the machine's journal, in a folder only administrators can
    // change; otherwise the user's own.
    const std::wstring base = DravoPlatform::EnvironmentMayChooseFolders()
                                  ? environmentFolder(L"LOCALAPPDATA")
                                  : programDataFolder();
    if (base.empty())
        return std::string();
    return narrow(base + L"\\" + kFolderName);
}

bool appendLine(const std::string& folder, const std::string& name, const std::string& line,
                uint64_t maxBytes, int keep, std::string* error)
{
    JournalHandle folderHandle;
    if (!openJournalFolder(folder, folderHandle, error))
        return false;
    const std::wstring path = wide(folder) + L"\\" + wide(name);
    for (int round = 0; round < 8; ++round) {
        JournalHandle file;
        if (!openJournalFile(folderHandle.get(), folder, name, file, error))
            return false;
        OVERLAPPED whole = {};
        if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            *error = lastError("cannot lock the journal file '" + narrow(path) + "'");
            return false;
        }
        if (!sameFile(file.get(), path))
            continue; // rotated while this writer waited for the lock (closing unlocks)
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file.get(), &size)) {
            *error = lastError("cannot read the size of '" + narrow(path) + "'");
            return false;
        }
        if (size.QuadPart > 0 && uint64_t(size.QuadPart) + line.size() > maxBytes) {
            rotate(path, keep);
            continue;
        }
        DWORD written = 0;
        const BOOL ok = WriteFile(file.get(), line.data(), DWORD(line.size()), &written, nullptr);
        if (!ok || written != DWORD(line.size())) {
            *error = lastError("cannot write the journal file '" + narrow(path) + "'");
            return false;
        }
        return true; // closing the handle releases the lock
    }
    *error = "the journal file '" + narrow(path) + "' keeps being replaced";
    return false;
}

} // namespace journalfile
