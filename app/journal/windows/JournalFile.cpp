// The journal's files on Windows: writes at the end of the file through a
// handle opened for appending only, a lock on the whole file around rotation,
// and no reparse point (link) followed at the folder or the file.
#include "JournalFile.h"

#include <windows.h>

#include <vector>

namespace journalfile {

namespace {

const wchar_t kFolderName[] = L"kalvix-updater";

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
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], length, nullptr, nullptr);
    return out;
}

std::string lastError(const std::string& what)
{
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : mHandle(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (mHandle != INVALID_HANDLE_VALUE)
            CloseHandle(mHandle);
        mHandle = handle;
    }
    HANDLE get() const { return mHandle; }
    bool valid() const { return mHandle != INVALID_HANDLE_VALUE; }

private:
    HANDLE mHandle;
};

bool isReparsePoint(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Creates the folder and those above it that are missing.
bool createFolder(const std::wstring& folder, std::string* error)
{
    for (size_t separator = folder.find_first_of(L"\\/", 3); separator != std::wstring::npos;
         separator = folder.find_first_of(L"\\/", separator + 1))
        CreateDirectoryW(folder.substr(0, separator).c_str(), nullptr);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = lastError("cannot create '" + narrow(folder) + "'");
        return false;
    }
    if (isReparsePoint(folder)) {
        *error = "'" + narrow(folder) + "' is a link; the journal is not written there";
        return false;
    }
    return true;
}

bool openJournal(const std::wstring& path, Handle& out, std::string* error)
{
    // Appending only: every write lands at the end of the file. Others may
    // read, append and rename it (rotation) meanwhile.
    out.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) {
        *error = lastError("cannot open the journal file '" + narrow(path) + "'");
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(out.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
        *error = "the journal file '" + narrow(path) + "' is no plain file";
        return false;
    }
    return true;
}

// Whether path still names the file open as `file`.
bool sameFile(HANDLE file, const std::wstring& path)
{
    Handle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    return named.valid() && GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(named.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

void rotate(const std::wstring& path, int keep)
{
    for (int part = keep - 1; part >= 1; --part)
        MoveFileExW((path + L"." + std::to_wstring(part)).c_str(), (path + L"." + std::to_wstring(part + 1)).c_str(),
                    MOVEFILE_REPLACE_EXISTING);
    if (keep >= 1)
        MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    else
        DeleteFileW(path.c_str());
}

} // namespace

std::string defaultFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), DWORD(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), DWORD(buffer.size()));
    }
    if (length == 0 || length >= buffer.size())
        return std::string();
    return narrow(std::wstring(buffer.data(), length) + L"\\" + kFolderName);
}

bool appendLine(const std::string& folder, const std::string& name, const std::string& line, uint64_t maxBytes,
                int keep, std::string* error)
{
    const std::wstring folderPath = wide(folder);
    if (!createFolder(folderPath, error))
        return false;
    const std::wstring path = folderPath + L"\\" + wide(name);
    for (int round = 0; round < 8; ++round) {
        Handle file;
        if (!openJournal(path, file, error))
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
