// DeviceControl: the one Windows call through which the SCSI transport talks
// to a disk's drivers (DeviceIoControl). The transport builds its requests
// and reads their answers around it, so a stand-in for the drivers can check
// what a request holds without an adapter.
#ifndef DRAVO_SCSI_WINDOWS_DEVICECONTROL_H
#define DRAVO_SCSI_WINDOWS_DEVICECONTROL_H

#include <windows.h>

namespace DravoScsiLib {

class DeviceControl
{
public:
    virtual ~DeviceControl() = default;

    // Sends one control code to the device behind handle, synchronously. True
    // when the call succeeded; returned then holds the bytes written to output.
    virtual bool Control(HANDLE handle, DWORD code, void* input, DWORD inputLength, void* output,
                         DWORD outputLength, DWORD* returned) = 0;
};

// DeviceIoControl itself.
DeviceControl& SystemDeviceControl();

} // namespace DravoScsiLib

#endif
