#include "DeviceInterruptGuard.h"

#include <atomic>

#include "JsonOutput.h"

namespace kalvixctl {

namespace {
std::atomic<int> refusedCount{0};

#define KALVIXCTL_REFUSAL                                                                                   \
    "interrupt refused: the device is being written; do not unplug it; the operation goes on to its end "   \
    "and kalvixctl then exits with its status"
const char kWarning[] = "\nkalvixctl: " KALVIXCTL_REFUSAL "\n";
// The same warning for --json, as JsonOutput would print it (an interrupt
// handler cannot build it).
const char kJsonWarning[] = "{\"schemaVersion\":1,\"warning\":\"" KALVIXCTL_REFUSAL "\"}\n";
std::atomic<bool> jsonWarning{false};
std::atomic<bool> silent{false};

void RefuseInterrupt()
{
    ++refusedCount;
    if (silent)
        return;
    if (jsonWarning)
        Console::WriteErrorRaw(kJsonWarning, sizeof(kJsonWarning) - 1);
    else
        Console::WriteErrorRaw(kWarning, sizeof(kWarning) - 1);
}

// Resets the count and picks the warning's form before the routing starts.
Console::InterruptRouting::Handler FreshRefusal(bool shownByCaller)
{
    refusedCount = 0;
    silent = shownByCaller;
    jsonWarning = JsonRequested();
    return RefuseInterrupt;
}
} // namespace

DeviceInterruptGuard::DeviceInterruptGuard(bool shownByCaller) : routing_(FreshRefusal(shownByCaller))
{
}

DeviceInterruptGuard::~DeviceInterruptGuard() = default;

int DeviceInterruptGuard::RefusedCount()
{
    return refusedCount;
}

QString DeviceInterruptGuard::RefusalText()
{
    return QStringLiteral(KALVIXCTL_REFUSAL);
}

} // namespace kalvixctl
