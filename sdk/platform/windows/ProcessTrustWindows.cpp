// The process-trust layer on Windows: the default library search of the
// process limited to System32 and the program's folder, system libraries
// loaded from System32 by full intent (LOAD_LIBRARY_SEARCH_SYSTEM32), and the
// process token's elevation.
#include "platform/File.h"
#include "platform/ProcessTrust.h"
#include "platform/windows/SystemLibrary.h"

namespace DravoPlatform {

bool RestrictLibrarySearch(std::string* error)
{
    if (::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR))
        return true;
    if (error)
        *error = "cannot restrict where libraries are loaded from: " + LastErrorText();
    return false;
}

bool EnvironmentMayChooseFolders()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation = {};
    DWORD length = 0;
    const bool known =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length) != FALSE;
    ::CloseHandle(token);
    return known && elevation.TokenIsElevated == 0;
}

HMODULE SystemLibrary(const wchar_t* name)
{
    // Never freed, so that the module stays valid for the process's life; a
    // library loaded already only gains a reference.
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace DravoPlatform
