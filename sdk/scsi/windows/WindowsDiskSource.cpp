/*
 * Lists the present disks from a SetupAPI device information set and tests the caller for
 * Administrators membership. ListDisks keeps the set only while it walks the indexes, and appends
 * to the caller's list without clearing it.
 */
#include "scsi/windows/WindowsDiskSource.h"

#include "scsi/windows/DeviceInterfacePath.h"

namespace DravoScsiLib {

bool WindowsDiskSource::ListDisks(std::vector<std::unique_ptr<DeviceLocation>>& disks)
{
    HDEVINFO set =
        ::SetupDiGetClassDevsA(&kDiskInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // SetupAPI reports failure here as INVALID_HANDLE_VALUE, not as null.
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string path;
    // The first index without a path ends the list.
    for (DWORD index = 0; GetDeviceInterfacePath(index, set, path); ++index) {
        disks.push_back(std::unique_ptr<DeviceLocation>(new DiskInterfaceLocation(path)));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return true;
}

bool WindowsDiskSource::HasAccessRights()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // The two subauthorities, the built-in domain and the administrators alias, form the SID
    // S-1-5-32-544.
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                    0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    // The null token means the calling thread's own identity. Under UAC an administrator who is
    // not elevated holds the group for denial only and so is no member here. A failed check also
    // counts as no.
    if (!::CheckTokenMembership(nullptr, administrators, &member)) {
        member = FALSE;
    }
    ::FreeSid(administrators);
    return member != FALSE;
}

DiskSource& PlatformDiskSource()
{
    static WindowsDiskSource source;
    return source;
}

std::string AccessDenialText(DeviceLocation::Denial denial)
{
    if (denial == DeviceLocation::Denial::Command)
        return "Windows refused the Kalvix's vendor commands on %1: they need administrator rights "
               "(start the program with 'Run as administrator', or from an elevated prompt)";
    return "%1 cannot be opened: opening a physical disk needs administrator rights "
           "(start the program with 'Run as administrator', or from an elevated prompt)";
}

} // namespace DravoScsiLib
