/*
 * Turns one raw uevent datagram into three strings and decides from them whether a whole disk
 * changed. IsKernelDiskChange checks the sender first, then parses, then tests the result. Parse
 * clears the object at its start, so nothing is carried over from an earlier message.
 */
#include "UeventMessage.h"

#include <linux/netlink.h>

#include <cstring>

bool UeventMessage::Parse(const char* data, size_t length)
{
    *this = UeventMessage();
    // The header: "ACTION@DEVPATH".
    const char* end = data + length;
    const char* header = data;
    const char* headerEnd = static_cast<const char*>(std::memchr(header, '\0', length));
    if (!headerEnd)
        headerEnd = end;
    const char* at = static_cast<const char*>(std::memchr(header, '@', size_t(headerEnd - header)));
    // A message whose first string has no '@', or nothing before it, is refused here with all
    // fields still empty.
    if (!at || at == header)
        return false;
    action.assign(header, at);

    for (const char* field = headerEnd; field < end;) {
        if (*field == '\0') {
            ++field;
            continue;
        }
        const char* fieldEnd = static_cast<const char*>(std::memchr(field, '\0', size_t(end - field)));
        if (!fieldEnd)
            fieldEnd = end;
        const std::string text(field, fieldEnd);
        const size_t equals = text.find('=');
        // Split at the first '=': in "DEVTYPE=disk" it is at index 7, giving "DEVTYPE" and "disk".
        // Strings without one are skipped.
        if (equals != std::string::npos) {
            const std::string key = text.substr(0, equals);
            const std::string value = text.substr(equals + 1);
            if (key == "ACTION")
                action = value;
            else if (key == "SUBSYSTEM")
                subsystem = value;
            else if (key == "DEVTYPE")
                devType = value;
        }
        // Leaves field on the NUL, which the next round steps over.
        field = fieldEnd;
    }
    return true;
}

bool UeventMessage::IsDiskChange() const
{
    return subsystem == "block" && devType == "disk" &&
           (action == "add" || action == "remove" || action == "change");
}

bool IsKernelDiskChange(const sockaddr_nl& sender, const char* data, size_t length)
{
    if (sender.nl_pid != 0)
        return false;
    UeventMessage uevent;
    return uevent.Parse(data, length) && uevent.IsDiskChange();
}
