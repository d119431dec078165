#include "cKalvixUpdateThread.h"

#include "cWritePlan.h"

namespace {
// Each component's share of the progress; component k of the three ends at 100 * k / 3.
const int kComponentShare = 33;
} // namespace

cKalvixUpdateThread::cKalvixUpdateThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive,
                                         cKvxPackage* package)
    : cKalvixThread(parent, drive, package), mDecision(mPackageVersion, mDriveVersion, false)
{
    setAllowOlder(false);
}

void cKalvixUpdateThread::setAllowOlder(bool allow)
{
    mDecision = cVersionDecision(mPackageVersion, mDriveVersion, allow);
    if (mPackage)
        mPlan = cWritePlan::forUpdate(*mPackage, mDecision);
}

void cKalvixUpdateThread::run()
{
    if (!mDrive.IsOpen())
        return;

    mResult = 0;
    mProgress = 0;
    emit signal_SetProgress(mProgress);

    // Nothing is written unless the whole update is known to be writable.
    if (mDecision.refused())
        mResult = -1;
    else
        checkBeforeWriting();

    const std::vector<cWritePlan::Entry>& components = cWritePlan::firmwareComponents();
    for (size_t i = 0; i < components.size() && mResult == 0; ++i) {
        const cWritePlan::Entry& component = components[i];
        if (mPlan.writes(component.tag) &&
            !writeComponent(component.partition, component.tag, kComponentShare)) {
            mResult = component.failureCode;
            break;
        }
        mProgress = int(100 * (i + 1) / components.size());
        emit signal_SetProgress(mProgress);
    }

    // The package's version is recorded only when every component is on the device.
    if (mResult == 0) {
        if (!mDrive.SetVersion(mPackageVersion) || !mDrive.GetVersion(&mDriveVersion))
            mResult = -2;
    }

    mDrive.Close();
}
