// Libraries of Windows itself, loaded from the system folder (System32) only,
// whatever the current folder, PATH or the program's folder hold.
#ifndef DRAVO_PLATFORM_WINDOWS_SYSTEMLIBRARY_H
#define DRAVO_PLATFORM_WINDOWS_SYSTEMLIBRARY_H

#include <windows.h>

namespace DravoPlatform {

// The module of the system library `name` ("bcrypt.dll"), loaded from
// System32 and kept for the process's life; nullptr with GetLastError() set
// when it cannot be loaded.
HMODULE SystemLibrary(const wchar_t* name);

// The function `function` of the system library `name`, cast to T; nullptr
// when the library or the function is missing.
template <typename T> T SystemFunction(const wchar_t* name, const char* function)
{
    HMODULE module = SystemLibrary(name);
    return module ? reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(module, function)))
                  : nullptr;
}

} // namespace DravoPlatform

#endif
