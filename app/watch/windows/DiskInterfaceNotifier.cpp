/*
 * Receives disk arrival and removal through a hidden window and passes each on as a call of
 * onChange_. Start registers the window class, creates the window, stores this object's pointer in
 * it and then asks for the notifications. WindowProcedure is static, so it finds the object again
 * through that stored pointer. Stop undoes these steps in reverse and serves both the destructor
 * and a failed Start.
 */
#include "DiskInterfaceNotifier.h"

#include <dbt.h>

#include "scsi/windows/DeviceInterfacePath.h"

namespace {
const wchar_t kWindowClass[] = L"KalvixDiskInterfaceNotifier";
} // namespace

DiskInterfaceNotifier::DiskInterfaceNotifier(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

DiskInterfaceNotifier::~DiskInterfaceNotifier()
{
    Stop();
}

bool DiskInterfaceNotifier::Start()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass;
    ::ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &DiskInterfaceNotifier::WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // A second notifier of the process finds the class registered already.
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // Messages sent during creation reach WindowProcedure before the pointer is stored, which is
    // why it checks the pointer for null.
    window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window_)
        return false;
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    ::ZeroMemory(&filter, sizeof filter);
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = DravoScsiLib::kDiskInterfaceClass;
    registration_ = ::RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!registration_) {
        // Destroys the window made above, so that a failed Start leaves nothing behind.
        Stop();
        return false;
    }
    return true;
}

void DiskInterfaceNotifier::Stop()
{
    // The registration names the window as its target, so it ends before the window does. Both
    // handles are then nulled, which makes a repeated Stop harmless.
    if (registration_)
        ::UnregisterDeviceNotification(registration_);
    registration_ = nullptr;
    if (window_)
        ::DestroyWindow(window_);
    window_ = nullptr;
}

LRESULT CALLBACK DiskInterfaceNotifier::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        auto* notifier = reinterpret_cast<DiskInterfaceNotifier*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // The device type is checked because arrival and removal messages also report other kinds,
        // such as volumes.
        if (notifier && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && notifier->onChange_)
            notifier->onChange_();
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
