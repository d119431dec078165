// Handle: owns one Windows handle and closes it on every way out.
#ifndef KALVIX_PACKAGE_HANDLE_H
#define KALVIX_PACKAGE_HANDLE_H

#include <windows.h>

namespace packagefile {

class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : mHandle(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(mHandle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return mHandle != INVALID_HANDLE_VALUE && mHandle != nullptr; }
    HANDLE get() const { return mHandle; }
    // Hands the handle over; nothing is closed.
    HANDLE release()
    {
        HANDLE handle = mHandle;
        mHandle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE mHandle;
};

} // namespace packagefile

#endif
