// The device lock on Windows.
// - A disk image (a regular file): LockFileEx on the image file itself.
// - A disk: a mutex named after the disk's number (IOCTL_STORAGE_GET_DEVICE_NUMBER)
//   in the global namespace, "Global\KalvixDisk-N". Creating an object there
//   takes a right that only administrators and services have, the mutex is
//   made with an access list for SYSTEM and the administrators only, and one
//   found already made must be owned by one of them: nobody else can make or
//   hold it. A mutex whose owner ends without releasing it is abandoned and
//   taken over at once. A mutex belongs to the thread that acquired it, so one
//   thread of the lock's own acquires it, holds it and releases it.
// Windows does not tell who holds either kind, so a busy lock names no process.
#include "platform/DeviceLock.h"
#include "platform/windows/WideText.h"

#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>
// clang-format on

#include <future>
#include <thread>

namespace DravoPlatform {

namespace {

// The result of asking for a disk's mutex.
struct MutexAnswer
{
    LockResult result = LockResult::Failed;
    std::string error;
};

bool OwnedByAdministrators(HANDLE object)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool trusted = owner && (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                   ::IsWellKnownSid(owner, WinLocalSystemSid));
    ::LocalFree(descriptor);
    return trusted;
}

// Runs on the lock's own thread: acquires the mutex of disk number, answers,
// and when acquired holds it until release is signalled.
void HoldDiskMutex(unsigned long number, HANDLE release, std::promise<MutexAnswer> answer)
{
    MutexAnswer reply;
    const std::wstring name = L"Global\\KalvixDisk-" + std::to_wstring(number);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Full access for SYSTEM and the administrators, nobody else; not inherited.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        reply.error = "cannot describe the lock of disk " + std::to_string(number) + ": " + LastErrorText();
        answer.set_value(reply);
        return;
    }
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    HANDLE mutex = ::CreateMutexW(&attributes, FALSE, name.c_str());
    const DWORD created = ::GetLastError();
    ::LocalFree(descriptor);
    if (!mutex) {
        reply.error = "cannot make the lock of disk " + std::to_string(number) + ": " + LastErrorText();
        answer.set_value(reply);
        return;
    }
    if (created == ERROR_ALREADY_EXISTS && !OwnedByAdministrators(mutex)) {
        ::CloseHandle(mutex);
        reply.error = "the lock of disk " + std::to_string(number) +
                      " was made by an account that is neither SYSTEM nor an administrator";
        answer.set_value(reply);
        return;
    }
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited == WAIT_TIMEOUT) {
        ::CloseHandle(mutex);
        reply.result = LockResult::Busy;
        answer.set_value(reply);
        return;
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        reply.error = "cannot take the lock of disk " + std::to_string(number) + ": " + LastErrorText();
        ::CloseHandle(mutex);
        answer.set_value(reply);
        return;
    }
    reply.result = LockResult::Locked;
    answer.set_value(reply);
    ::WaitForSingleObject(release, INFINITE);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

} // namespace

struct DeviceLock::Held
{
    File image;
    HANDLE release = nullptr;
    std::thread holder;

    ~Held()
    {
        if (holder.joinable()) {
            ::SetEvent(release);
            holder.join();
        }
        if (release)
            ::CloseHandle(release);
    }
};

DeviceLock::DeviceLock() = default;

DeviceLock::~DeviceLock() = default;

LockResult DeviceLock::TryLock(const std::string& devicePath)
{
    if (IsLocked())
        return LockResult::Locked;
    holders_.clear();
    error_.clear();
    if (devicePath.empty()) {
        error_ = "the device has no path";
        return LockResult::Failed;
    }
    std::unique_ptr<Held> held(new Held);

    // An image of the emulator: the lock is on the file itself.
    if (held->image.Open(devicePath, OpenMode::ReadWrite, RequireRegular)) {
        const LockResult result = held->image.TryLockExclusive();
        if (result == LockResult::Locked)
            held_ = std::move(held);
        else if (result == LockResult::Failed)
            error_ = held->image.Error();
        return result;
    }
    const std::string notAnImage = held->image.Error();

    // A disk: its number names its lock, whatever path reached it.
    std::wstring wide;
    if (!WideFromUtf8(devicePath, wide)) {
        error_ = "cannot open '" + devicePath + "': the name is not valid UTF-8";
        return LockResult::Failed;
    }
    HANDLE disk = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) {
        error_ = notAnImage;
        return LockResult::Failed;
    }
    STORAGE_DEVICE_NUMBER number = {};
    DWORD returned = 0;
    const bool known = ::DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                         sizeof number, &returned, nullptr) != 0;
    if (!known)
        error_ = "cannot tell which disk '" + devicePath + "' is: " + LastErrorText();
    ::CloseHandle(disk);
    if (!known)
        return LockResult::Failed;

    held->release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!held->release) {
        error_ = "cannot lock '" + devicePath + "': " + LastErrorText();
        return LockResult::Failed;
    }
    std::promise<MutexAnswer> promise;
    std::future<MutexAnswer> future = promise.get_future();
    held->holder = std::thread(HoldDiskMutex, number.DeviceNumber, held->release, std::move(promise));
    const MutexAnswer answer = future.get();
    if (answer.result == LockResult::Locked) {
        held_ = std::move(held);
    } else {
        held->holder.join();
        error_ = answer.error;
    }
    return answer.result;
}

void DeviceLock::Unlock()
{
    held_.reset();
}

bool DeviceLock::IsLocked() const
{
    return held_ != nullptr;
}

bool DeviceLock::NamesHolders()
{
    return false;
}

std::string ProcessName(int64_t)
{
    return std::string();
}

} // namespace DravoPlatform
