/*
 * Builds an entry from copies of its three values, unchecked.
 */
#include "settings/UserEntry.h"

namespace DravoKalvix {

UserEntry::UserEntry(const std::string& name, const std::string& secondText, bool flag)
    : name_(name), secondText_(secondText), flag_(flag)
{
}

} // namespace DravoKalvix
