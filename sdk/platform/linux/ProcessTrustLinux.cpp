// The process-trust layer on Linux: the dynamic loader's search needs no
// change after start, and root's environment is root's own (sudo resets it;
// the window's launcher clears it).
#include "platform/ProcessTrust.h"

namespace DravoPlatform {

bool RestrictLibrarySearch(std::string*)
{
    return true;
}

bool EnvironmentMayChooseFolders()
{
    return true;
}

} // namespace DravoPlatform
