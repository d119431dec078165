// DiskInterfaceNotifier: Windows tells a window when a device interface of a
// class it registered for arrives or goes away (RegisterDeviceNotification,
// WM_DEVICECHANGE). This one registers a message-only window of its own for
// the disk interface class and calls back on each disk's arrival and removal.
// The window belongs to the thread that starts the notifier, whose message
// loop (Qt's event loop does it) delivers the calls. No Qt, so that it can be
// compiled on its own.
#ifndef DISKINTERFACENOTIFIER_H
#define DISKINTERFACENOTIFIER_H

#include <windows.h>

#include <functional>

class DiskInterfaceNotifier
{
public:
    explicit DiskInterfaceNotifier(std::function<void()> onChange);
    ~DiskInterfaceNotifier();
    DiskInterfaceNotifier(const DiskInterfaceNotifier&) = delete;
    DiskInterfaceNotifier& operator=(const DiskInterfaceNotifier&) = delete;

    // Makes the window and registers it; false when either fails (nothing
    // is then held).
    bool Start();

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Stop();

    std::function<void()> onChange_;
    HWND window_ = nullptr;
    HDEVNOTIFY registration_ = nullptr;
};

#endif
