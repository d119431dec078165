#include "scsi/windows/DeviceInterfacePath.h"

#include <cstring>
#include <vector>

namespace DravoScsiLib {

const GUID kDiskInterfaceClass = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

bool GetDeviceInterfacePath(DWORD index, HDEVINFO set, std::string& path)
{
    SP_DEVICE_INTERFACE_DATA data;
    std::memset(&data, 0, sizeof data);
    // The structure sizes differ between 32-bit and 64-bit Windows, and the
    // API checks them: always give the size of this build's structures.
    data.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterfaceClass, index, &data)) {
        return false;
    }

    DWORD required = 0;
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return false;
    }
    // DWORD-aligned storage for the detail structure.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
        return false;
    }
    // The path ends at its NUL or at the end of what the call filled in.
    const char* text = detail->DevicePath;
    const size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    path.assign(text, strnlen(text, room));
    return true;
}

} // namespace DravoScsiLib
