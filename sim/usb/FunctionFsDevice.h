// FunctionFsDevice: one emulated Kalvix as a USB mass-storage device
// (interface class 08h, SCSI transparent 06h, Bulk-Only 50h) through a
// FunctionFS instance. Together with a USB device controller (dummy_hcd in a
// test machine) the kernel's own usb-storage and sd drivers then see it as a
// USB disk, /dev/sdX, with the same SimDevice answering every command.
//
// ep0 answers GET MAX LUN (0) and the bulk-only mass storage reset; a reset
// or a disconnect drops the command in flight (its data and CSW are never
// sent). When the device disappears (its unplug fault), the front end unbinds
// the gadget from its controller; when the gadget is bound and enabled again,
// the device is plugged again.
#ifndef KALVIX_SIM_USB_FUNCTIONFSDEVICE_H
#define KALVIX_SIM_USB_FUNCTIONFSDEVICE_H

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "BulkOnlyBridge.h"

namespace KalvixSim {

class FunctionFsDevice
{
public:
    // ffsDir: where the FunctionFS instance is mounted. gadgetDir: the
    // configfs gadget directory whose UDC file unbinds the gadget (empty: the
    // device is never unbound). log: where each command is described (may be null).
    FunctionFsDevice(std::shared_ptr<SimDevice> device, std::string ffsDir, std::string gadgetDir, FILE* log);
    ~FunctionFsDevice();

    FunctionFsDevice(const FunctionFsDevice&) = delete;
    FunctionFsDevice& operator=(const FunctionFsDevice&) = delete;

    // Writes the descriptors and opens the endpoints; false with Error() set.
    bool Start();
    // Serves commands for as long as the process lives: a disabled or reset
    // endpoint is waited for, as after an unplug, never given up.
    [[noreturn]] void Run();
    const std::string& Error() const { return error_; }
    BulkOnlyBridge& Bridge() { return bridge_; }

private:
    void ControlLoop();
    void HandleSetup(const void* setup);
    bool ReadAll(uint8_t* data, size_t length);
    bool WriteAll(const uint8_t* data, size_t length);
    void StallBulkEndpoints();
    void UnbindGadget();
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    BulkOnlyBridge bridge_;
    std::string ffsDir_;
    std::string gadgetDir_;
    FILE* log_;
    std::string error_;
    int ep0_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread control_;
    // Counts resets and disconnects; a command whose answer would cross one is dropped.
    std::atomic<uint64_t> resets_{0};
    // Set when the host enabled the function again after the device went away.
    std::atomic<bool> replug_{false};
    bool unbound_ = false;
};

} // namespace KalvixSim

#endif
