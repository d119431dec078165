/*
 * Runs the reset on its own thread as a chain of steps, each started only while mResult is still
 * 0. The first failing step records its code, later ones are passed over, and the drive is closed
 * at the end. The base class opens the drive and supplies the check and the component writing.
 */
#include "cKalvixResetThread.h"

#include <vector>

#include "cWritePlan.h"

cKalvixResetThread::cKalvixResetThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive,
                                       cKvxPackage* package)
    : cKalvixThread(parent, drive, package)
{
    mResets = true;
    // The base constructor may already have filled in a failure, so the flag is added here for its
    // wording.
    mFailure.reset = true;
    if (mPackage)
        mPlan = cWritePlan::forReset(*mPackage);
}

void cKalvixResetThread::run()
{
    // Returning before mResult is cleared keeps the -1 and the cause set at construction.
    if (!mDrive.IsOpen())
        return;

    mProgress = 0;
    emit signal_SetProgress(mProgress);
    mResult = 0;
    mFailure = cOperationFailure();
    mFailure.reset = true;

    // ConfLog must decode whole and fit its partition before the settings
    // are touched: a reset that cannot finish is not started.
    if (!checkBeforeWriting()) {
        mDrive.Close();
        return;
    }

    emit signal_SetMessage(cKalvixThread::tr("Clearing users list"));
    if (mDrive.ClearUsers()) {
        mProgress = 30;
        emit signal_SetProgress(mProgress);
    } else {
        // Must come before any further drive command, because recordFailure() asks the drive for
        // the cause.
        recordFailure(-2);
    }

    if (mResult == 0) {
        emit signal_SetMessage(cKalvixThread::tr("Reset network settings"));
        if (mDrive.SetNetworkSettings(true, "192.168.1.100", "255.255.255.0", "192.168.1.1",
                                      std::vector<std::string>())) {
            mProgress = 60;
            emit signal_SetProgress(mProgress);
        } else {
            recordFailure(-3);
        }
    }

    if (mResult == 0) {
        emit signal_SetMessage(cKalvixThread::tr("Reset device name"));
        if (mDrive.SetName("Kalvix")) {
            mProgress = 70;
            emit signal_SetProgress(mProgress);
        } else {
            recordFailure(-4);
        }
        // The configuration partition is rewritten whatever the component's version.
        const cWritePlan::Entry& conflog = cWritePlan::configurationComponent();
        // From 70 the share is 30, which brings mProgress to 100.
        if (mResult == 0 && !writeComponent(conflog.partition, conflog.tag, 100 - mProgress))
            recordFailure(conflog.failureCode);
    }

    mDrive.Close();
}
