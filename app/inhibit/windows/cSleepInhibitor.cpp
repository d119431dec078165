// The thread's execution state: the system stays awake while it is set.
#include "cSleepInhibitor.h"

#include <windows.h>

struct cSleepInhibitor::Platform
{
    bool held = false;
    std::string warning;
};

cSleepInhibitor::cSleepInhibitor(const std::string&, const std::string&) : mPlatform(new Platform)
{
    // Windows shows no reason for this request; it has no holder's name either.
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0)
        mPlatform->held = true;
    else
        mPlatform->warning = "the system refused to stay awake (error " + std::to_string(GetLastError()) +
                             "); the computer may sleep during the operation";
}

cSleepInhibitor::~cSleepInhibitor()
{
    if (mPlatform->held)
        SetThreadExecutionState(ES_CONTINUOUS);
}

bool cSleepInhibitor::isHeld() const
{
    return mPlatform->held;
}

const std::string& cSleepInhibitor::warning() const
{
    return mPlatform->warning;
}
