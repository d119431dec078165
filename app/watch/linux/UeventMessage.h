// UeventMessage: reads one message of the kernel's uevent netlink socket
// (NETLINK_KOBJECT_UEVENT, the kernel's own group): "ACTION@DEVPATH", then
// KEY=VALUE strings, each ending with a NUL byte. No Qt, so that it can be
// tested on its own.
#ifndef UEVENTMESSAGE_H
#define UEVENTMESSAGE_H

#include <cstddef>
#include <string>

struct sockaddr_nl;

struct UeventMessage
{
    std::string action;    // "add", "remove", "change", ...
    std::string subsystem; // "block", "usb", ...
    std::string devType;   // "disk", "partition", ...

    // Parses the length bytes of data (not NUL-terminated as a whole). False
    // for anything that is not a kernel uevent (such as udev's own messages,
    // which begin with "libudev").
    bool Parse(const char* data, size_t length);

    // A whole disk (not a partition) that appeared, went away or changed
    // (a medium inserted or removed).
    bool IsDiskChange() const;
};

// Whether a datagram that the uevent socket received from sender (the address
// recvmsg gave) tells of a disk change. Only the kernel (port 0) speaks for
// the devices: any process may send to the socket's own port, and what it
// sends is dropped unread.
bool IsKernelDiskChange(const sockaddr_nl& sender, const char* data, size_t length);

#endif
