// kalvix-usb-device: serves one emulated Kalvix (a *.kvxdisk image with its
// optional sidecar) as a USB mass-storage device through FunctionFS.
//
//   kalvix-usb-device [--gadget DIR] [--log FILE] [--no-answer OPCODE:N] FFS_DIR IMAGE
//
// FFS_DIR is the mounted FunctionFS instance of the function; DIR the
// configfs gadget that holds it (its UDC file is cleared when the device
// disappears through its unplug fault). The gadget is bound to a controller
// by the caller once the endpoints are ready (ep1 and ep2 exist in FFS_DIR).
// --no-answer DA:20 leaves the 20th command with opcode DAh unanswered (the
// host times out and resets), for tests of a device that hangs.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FunctionFsDevice.h"

int main(int argc, char** argv)
{
    std::string gadget;
    std::string logPath;
    std::string noAnswer;
    std::string positional[2];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--gadget" || arg == "--log" || arg == "--no-answer") && i + 1 < argc) {
            (arg == "--gadget" ? gadget : arg == "--log" ? logPath : noAnswer) = argv[++i];
        } else if (arg.compare(0, 1, "-") != 0 && count < 2) {
            positional[count++] = arg;
        } else {
            count = -1;
            break;
        }
    }
    unsigned opcode = 0, occurrence = 0;
    char tail = 0;
    if (count != 2 ||
        (!noAnswer.empty() && (std::sscanf(noAnswer.c_str(), "%x:%u%c", &opcode, &occurrence, &tail) != 2 ||
                               opcode > 0xFF || occurrence == 0))) {
        std::fprintf(
            stderr,
            "usage: kalvix-usb-device [--gadget DIR] [--log FILE] [--no-answer OPCODE:N] FFS_DIR IMAGE\n");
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
    if (occurrence > 0)
        usb.Bridge().LeaveUnanswered(static_cast<uint8_t>(opcode), occurrence);
    if (!usb.Start()) {
        std::fprintf(stderr, "kalvix-usb-device: %s\n", usb.Error().c_str());
        return 1;
    }
    usb.Run();
}
