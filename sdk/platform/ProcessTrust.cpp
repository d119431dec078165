// The parts of the process-trust layer that are the same on every system.
#include "platform/ProcessTrust.h"

namespace DravoPlatform {

const char* const kLibraryPathVariables[] = {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", nullptr};

} // namespace DravoPlatform
