// GetDeviceInterfacePath: the device path of one present disk interface of
// a SetupAPI device information set.
#ifndef DRAVO_SCSI_WINDOWS_DEVICEINTERFACEPATH_H
#define DRAVO_SCSI_WINDOWS_DEVICEINTERFACEPATH_H

#include <windows.h>
// setupapi.h needs the Windows base types first.
#include <setupapi.h>

#include <string>

namespace DravoScsiLib {

// The disk interface class, {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}.
extern const GUID kDiskInterfaceClass;

// False when the set has no disk interface of that index or its path cannot
// be obtained.
bool GetDeviceInterfacePath(DWORD index, HDEVINFO set, std::string& path);

} // namespace DravoScsiLib

#endif
