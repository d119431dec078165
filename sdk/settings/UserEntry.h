// UserEntry: one entry of the device's users list: a name, a second text and
// a flag. The second text is kept only because it is part of the entry; this
// system never shows or stores it.
#ifndef DRAVO_SETTINGS_USERENTRY_H
#define DRAVO_SETTINGS_USERENTRY_H

#include <string>

namespace DravoKalvix {

class UserEntry
{
public:
    UserEntry(const std::string& name, const std::string& secondText, bool flag);

    const std::string& GetName() const { return name_; }
    const std::string& GetSecondText() const { return secondText_; }
    bool GetFlag() const { return flag_; }

private:
    std::string name_;
    std::string secondText_;
    bool flag_;
};

} // namespace DravoKalvix

#endif
