/*
 * Forwards control requests to DeviceIoControl through one shared object that holds no state.
 */
#include "scsi/windows/DeviceControl.h"

namespace DravoScsiLib {

namespace {

class SystemControl : public DeviceControl
{
public:
    bool Control(HANDLE handle, DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                 DWORD* returned) override
    {
        // The null last argument is the OVERLAPPED pointer, which a handle opened for synchronous
        // use does not need.
        return ::DeviceIoControl(handle, code, input, inputLength, output, outputLength, returned, nullptr) !=
               FALSE;
    }
};

} // namespace

DeviceControl& SystemDeviceControl()
{
    static SystemControl control;
    return control;
}

} // namespace DravoScsiLib
