#include "cKalvixUpdateThread.h"

namespace {
struct ComponentStep
{
    const char* name;
    int partition;
    int progressAfter;
    int failureCode;
};

// Written in this order; each component's share of the progress is 33.
const ComponentStep kComponents[] = {
    {"LinuxKernel", 5, 33, -3},
    {"RootFS", 6, 66, -4},
    {"LogOn", 8, 100, -5},
};
const int kComponentShare = 33;
} // namespace

cKalvixUpdateThread::cKalvixUpdateThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive,
                                         cKvxPackage* package)
    : cKalvixThread(parent, drive, package)
{
}

void cKalvixUpdateThread::run()
{
    if (!mDrive.IsOpen())
        return;

    mResult = 0;
    mProgress = 0;
    emit signal_SetProgress(mProgress);

    for (const ComponentStep& step : kComponents) {
        if (!writeComponent(step.partition, step.name, false, kComponentShare)) {
            mResult = step.failureCode;
            break;
        }
        mProgress = step.progressAfter;
        emit signal_SetProgress(mProgress);
    }

    // The package's version is recorded only when every component is on the device.
    if (mResult == 0) {
        if (!mDrive.SetVersion(mPackageVersion) || !mDrive.GetVersion(&mDriveVersion))
            mResult = -2;
    }

    mDrive.Close();
}
