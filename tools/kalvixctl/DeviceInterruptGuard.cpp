#include "DeviceInterruptGuard.h"

#include <atomic>

#include "JsonOutput.h"

namespace kalvixctl {

namespace {
std::atomic<int> refusedCount{0};

const char kWarning[] = "\nkalvixctl: interrupt refused: the device is being written; the operation goes on "
                        "to its end and kalvixctl then exits with its status\n";
// The same warning for --json, as JsonOutput would print it (an interrupt
// handler cannot build it).
const char kJsonWarning[] =
    "{\"schemaVersion\":1,\"warning\":\"interrupt refused: the device is being written; "
    "the operation goes on to its end and kalvixctl then exits with its status\"}\n";
std::atomic<bool> jsonWarning{false};

void RefuseInterrupt()
{
    ++refusedCount;
    if (jsonWarning)
        Console::WriteErrorRaw(kJsonWarning, sizeof(kJsonWarning) - 1);
    else
        Console::WriteErrorRaw(kWarning, sizeof(kWarning) - 1);
}

// Resets the count and picks the warning's form before the routing starts.
Console::InterruptRouting::Handler FreshRefusal()
{
    refusedCount = 0;
    jsonWarning = JsonRequested();
    return RefuseInterrupt;
}
} // namespace

DeviceInterruptGuard::DeviceInterruptGuard() : routing_(FreshRefusal())
{
}

DeviceInterruptGuard::~DeviceInterruptGuard() = default;

int DeviceInterruptGuard::RefusedCount()
{
    return refusedCount;
}

} // namespace kalvixctl
