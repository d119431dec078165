// A child program for the process-trust tests: prints what the platform
// layer decides in a process of its own, so that a test can run it elevated
// and unelevated, and from a folder holding a planted library.
//
//   trust-probe.exe environment          "elevated=E environment=M"
//   trust-probe.exe load NAME [restrict] "loaded" or "not loaded", after
//                                        RestrictLibrarySearch with restrict
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ProcessTrust.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "environment") == 0) {
        HANDLE token = nullptr;
        TOKEN_ELEVATION elevation = {};
        DWORD length = 0;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) ||
            !::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length))
            return 2;
        ::CloseHandle(token);
        std::printf("elevated=%d environment=%d\n", elevation.TokenIsElevated ? 1 : 0,
                    DravoPlatform::EnvironmentMayChooseFolders() ? 1 : 0);
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "load") == 0) {
        std::string error;
        if (argc == 4 && !DravoPlatform::RestrictLibrarySearch(&error)) {
            std::printf("%s\n", error.c_str());
            return 2;
        }
        HMODULE module = ::LoadLibraryA(argv[2]);
        std::printf("%s\n", module ? "loaded" : "not loaded");
        return 0;
    }
    return 64;
}
