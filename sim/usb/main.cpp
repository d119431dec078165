// kalvix-usb-device: serves one emulated Kalvix (a *.kvxdisk image with its
// optional sidecar) as a USB mass-storage device through FunctionFS.
//
//   kalvix-usb-device [--gadget DIR] [--log FILE] FFS_DIR IMAGE
//
// FFS_DIR is the mounted FunctionFS instance of the function; DIR the
// configfs gadget that holds it (its UDC file is cleared when the device
// disappears through its unplug fault). The gadget is bound to a controller
// by the caller once the endpoints are ready (ep1 and ep2 exist in FFS_DIR).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FunctionFsDevice.h"

int main(int argc, char** argv)
{
    std::string gadget;
    std::string logPath;
    std::string positional[2];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--gadget" || arg == "--log") && i + 1 < argc) {
            (arg == "--gadget" ? gadget : logPath) = argv[++i];
        } else if (arg.compare(0, 1, "-") != 0 && count < 2) {
            positional[count++] = arg;
        } else {
            count = -1;
            break;
        }
    }
    if (count != 2) {
        std::fprintf(stderr, "usage: kalvix-usb-device [--gadget DIR] [--log FILE] FFS_DIR IMAGE\n");
        return 64;
    }
    auto device = std::make_shared<KalvixSim::SimDevice>(positional[1]);
    if (!device->Usable()) {
        std::fprintf(stderr, "kalvix-usb-device: %s\n", device->Error().c_str());
        return 1;
    }
    FILE* log = nullptr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "kalvix-usb-device: %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    KalvixSim::FunctionFsDevice usb(device, positional[0], gadget, log);
    if (!usb.Start()) {
        std::fprintf(stderr, "kalvix-usb-device: %s\n", usb.Error().c_str());
        return 1;
    }
    return usb.Run();
}
