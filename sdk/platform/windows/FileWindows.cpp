// The file layer on Windows: wide-character paths (UTF-8 converted), file
// handles, positional I/O through an OVERLAPPED offset on a synchronous
// handle, LockFileEx, MoveFileExW. Files are binary: nothing translates line
// ends or stops at 0x1A.
#include "platform/File.h"
#include "platform/windows/WideText.h"

#include <windows.h>
// clang-format off
#include <io.h>
#include <winioctl.h>
// clang-format on

#include <algorithm>

namespace DravoPlatform {

namespace {

HANDLE Native(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Largest single read or write (a DWORD count).
const size_t kMaxTransfer = size_t(1) << 30;

// The byte that the advisory lock covers: far beyond any data, because a
// Windows byte-range lock also keeps other handles from reading and writing
// the bytes it covers.
const DWORD kLockOffsetHigh = 0x7FFFFFFF;
const DWORD kLockOffsetLow = 0xFFFFFFF0;

OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED overlapped = {};
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

OVERLAPPED LockRange()
{
    OVERLAPPED overlapped = {};
    overlapped.Offset = kLockOffsetLow;
    overlapped.OffsetHigh = kLockOffsetHigh;
    return overlapped;
}

} // namespace

std::string LastErrorText()
{
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text) {
        result = Utf8FromWide(std::wstring(text, length));
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                                   result.back() == '.'))
            result.pop_back();
    }
    if (text)
        ::LocalFree(text);
    if (result.empty())
        result = "system error " + std::to_string(code);
    else
        result += " (" + std::to_string(code) + ")";
    ::SetLastError(code);
    return result;
}

bool File::Open(const std::string& path, OpenMode mode, unsigned flags)
{
    Close();
    path_ = path;
    error_.clear();
    std::wstring wide;
    if (!WideFromUtf8(path, wide)) {
        error_ = "cannot open '" + path + "': the name is not valid UTF-8";
        return false;
    }
    const DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Others may read, write, rename and delete the file while it is open,
    // as on Linux.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // CREATE_NEW refuses any existing name, a link included.
    const DWORD disposition = mode == OpenMode::CreateNew ? CREATE_NEW : OPEN_EXISTING;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & NoFollow)
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT; // the link itself, checked below
    HANDLE handle = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Fail(mode == OpenMode::CreateNew ? "cannot create" : "cannot open");
    handle_ = reinterpret_cast<intptr_t>(handle);

    if (flags & (NoFollow | RequireRegular)) {
        BY_HANDLE_FILE_INFORMATION info;
        const bool isDisk = ::GetFileType(handle) == FILE_TYPE_DISK;
        const bool haveInfo = isDisk && ::GetFileInformationByHandle(handle, &info);
        if ((flags & NoFollow) && haveInfo && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            Close();
            error_ = "cannot open '" + path + "': it is a symbolic link";
            return false;
        }
        if ((flags & RequireRegular) && (!haveInfo || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
            Close();
            error_ = "'" + path + "' is not a regular file";
            return false;
        }
    }
    if (mode == OpenMode::CreateNew && (flags & Sparse)) {
        // A filesystem without sparse files refuses; it still holds the data,
        // only with space for every byte.
        DWORD returned = 0;
        ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    }
    return true;
}

bool File::OpenDescriptorFile(int descriptor)
{
    Close();
    path_ = "descriptor " + std::to_string(descriptor);
    error_.clear();
    const intptr_t native = ::_get_osfhandle(descriptor);
    if (native == intptr_t(-1) || native == intptr_t(-2)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return Fail("cannot open");
    }
    // A handle of its own (ReOpenFile makes a new file object): positioned
    // reads through it move the file pointer of this handle only.
    HANDLE handle = ::ReOpenFile(reinterpret_cast<HANDLE>(native), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return Fail("cannot open");
    handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool File::Close()
{
    if (handle_ == kInvalid)
        return true;
    HANDLE handle = Native(handle_);
    if (locked_) {
        // Locks end with the handle anyway, but the system may release them
        // later; this ends it now.
        OVERLAPPED range = LockRange();
        ::UnlockFileEx(handle, 0, 1, 0, &range);
    }
    handle_ = kInvalid;
    locked_ = false;
    if (!::CloseHandle(handle))
        return Fail("cannot write");
    return true;
}

bool File::ReadAt(uint64_t offset, void* data, size_t length)
{
    auto* out = static_cast<uint8_t*>(data);
    while (length > 0) {
        OVERLAPPED at = At(offset);
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(std::min(length, kMaxTransfer));
        if (!::ReadFile(Native(handle_), out, want, &done, &at)) {
            if (::GetLastError() != ERROR_HANDLE_EOF)
                return Fail("cannot read");
            done = 0;
        }
        if (done == 0) {
            error_ = "cannot read '" + path_ + "': it ends at " + std::to_string(offset);
            return false;
        }
        out += done;
        length -= done;
        offset += done;
    }
    return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        OVERLAPPED at = At(offset);
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(std::min(length, kMaxTransfer));
        if (!::WriteFile(Native(handle_), in, want, &done, &at))
            return Fail("cannot write");
        if (done == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return Fail("cannot write");
        }
        in += done;
        length -= done;
        offset += done;
    }
    return true;
}

bool File::Size(uint64_t& size)
{
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(Native(handle_), &value))
        return Fail("cannot examine");
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool File::Resize(uint64_t size)
{
    // The end of the file is set through the handle's file pointer, which
    // nothing else here uses (every read and write names its offset).
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(Native(handle_), to, nullptr, FILE_BEGIN) || !::SetEndOfFile(Native(handle_)))
        return Fail("cannot size");
    return true;
}

bool File::Sync()
{
    if (!::FlushFileBuffers(Native(handle_)))
        return Fail("cannot write");
    return true;
}

bool File::Type(FileType& type)
{
    switch (::GetFileType(Native(handle_))) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(Native(handle_), &info)) {
            // A disk or volume opened as a device has no file information.
            type = FileType::BlockDevice;
            return true;
        }
        type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
        return true;
    }
    case FILE_TYPE_CHAR:
        type = FileType::CharacterDevice;
        return true;
    case FILE_TYPE_UNKNOWN:
        if (::GetLastError() != NO_ERROR)
            return Fail("cannot examine");
        type = FileType::Other;
        return true;
    default:
        type = FileType::Other;
        return true;
    }
}

bool File::Identity(FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(Native(handle_), &info))
        return Fail("cannot examine");
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

LockResult File::TryLockExclusive()
{
    if (locked_)
        return LockResult::Locked;
    OVERLAPPED range = LockRange();
    if (::LockFileEx(Native(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        locked_ = true;
        return LockResult::Locked;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return LockResult::Busy;
    Fail("cannot lock");
    return LockResult::Failed;
}

std::vector<int64_t> File::LockHolders()
{
    // Windows does not tell which process holds a byte-range lock.
    return {};
}

bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* error)
{
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!WideFromUtf8(from, wideFrom) || !WideFromUtf8(to, wideTo)) {
        if (error)
            *error = "cannot replace '" + to + "': the name is not valid UTF-8";
        return false;
    }
    // MoveFileExW replaces the name to (a link there is replaced, not
    // followed); MOVEFILE_WRITE_THROUGH returns once the move is on disk.
    if (!::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (error)
            *error = "cannot replace '" + to + "': " + LastErrorText();
        return false;
    }
    return true;
}

bool RemoveFile(const std::string& path, std::string* error)
{
    std::wstring wide;
    if (!WideFromUtf8(path, wide) || !::DeleteFileW(wide.c_str())) {
        if (error)
            *error = "cannot remove '" + path + "': " + LastErrorText();
        return false;
    }
    return true;
}

} // namespace DravoPlatform
