/*
 * Carries one firmware update through its stages: check the package, write the planned components,
 * optionally read them back, then record the version. mResult steers the sequence, since each
 * later stage runs only while it is still 0. The version decision, the plan and the progress split
 * are read by run() without locking, so they have to be settled before the thread starts.
 */
#include "cKalvixUpdateThread.h"

#include "cDeviceVerifier.h"
#include "cPackageCheck.h"
#include "cWritePlan.h"

namespace {
// Each component's share of the progress; component k of the three ends at 100 * k / 3.
const int kComponentShare = 33;
// With a read-back, writing takes this part of the progress bar and reading
// the same bytes back the rest.
const int kWriteShareWithReadBack = 50;
} // namespace

cKalvixUpdateThread::cKalvixUpdateThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive,
                                         cKvxPackage* package)
    : cKalvixThread(parent, drive, package), mDecision(mPackageVersion, mDriveVersion, false)
{
    // The base constructor has already read both versions, so this call can build the first mPlan
    // from them.
    setAllowOlder(false);
}

void cKalvixUpdateThread::setAllowOlder(bool allow)
{
    mDecision = cVersionDecision(mPackageVersion, mDriveVersion, allow);
    if (mPackage)
        mPlan = cWritePlan::forUpdate(*mPackage, mDecision);
}

void cKalvixUpdateThread::setVerify(bool verify)
{
    mVerify = verify;
    mWriteShare = verify ? kWriteShareWithReadBack : 100;
}

void cKalvixUpdateThread::run()
{
    if (!mDrive.IsOpen())
        return;

    mResult = 0;
    mProgress = 0;
    mFailure = cOperationFailure();
    mWritten.clear();
    mReadBackDone = false;
    mReadBackResults.clear();
    emitProgress();

    // Nothing is written unless the whole update is known to be writable.
    if (mDecision.refused()) {
        // Setting the kind first keeps recordFailure from asking the device for a cause: this
        // refusal comes from comparing versions, not from a failed command.
        mFailure.kind = cOperationFailure::Unknown;
        recordFailure(-1);
    } else {
        // The return value can be ignored because a failed check sets mResult, which keeps the
        // loop below from starting.
        checkBeforeWriting();
    }

    const std::vector<cWritePlan::Entry>& components = cWritePlan::firmwareComponents();
    for (size_t i = 0; i < components.size() && mResult == 0; ++i) {
        const cWritePlan::Entry& component = components[i];
        if (mPlan.writes(component.tag) &&
            !writeComponent(component.partition, component.tag, kComponentShare)) {
            recordFailure(component.failureCode);
            break;
        }
        // A component the plan leaves out still advances the bar; with three components the steps
        // are 33, 66 and 100.
        mProgress = int(100 * (i + 1) / components.size());
        emitProgress();
    }
    // Called after a failed write too, so that other devices fed from a shared source do not keep
    // waiting for this thread.
    finishComponents();

    if (mResult == 0 && mVerify)
        verifyWritten();

    // The package's version is recorded only when every component is on the device.
    if (mResult == 0) {
        mFailure = cOperationFailure();
        // If SetVersion fails, GetVersion is not called and mDriveVersion keeps the version read
        // earlier.
        if (!mDrive.SetVersion(mPackageVersion) || !mDrive.GetVersion(&mDriveVersion))
            recordFailure(-2);
    }
    if (mResult == 0 && mVerify)
        emit signal_SetProgress(100);

    mDrive.Close();
}

bool cKalvixUpdateThread::verifyWritten()
{
    const cWritePlan written = mPlan.restrictedTo(mWritten);
    const cPackageCheck* check = packageCheck(true);
    const quint64 total = written.bytes(*check);
    quint64 before = 0;
    quint64 current = 0;
    std::string currentTag;

    mReadingBack = true;
    cDeviceVerifier verifier(mDrive);
    verifier.setProgress([&](const std::string& tag, quint64 done, quint64 size) {
        // A new tag means the previous component is over; its last count joins the base, so
        // mBytesRead runs on across components instead of restarting.
        if (tag != currentTag) {
            before += current;
            currentTag = tag;
        }
        current = done;
        mBytesRead = before + done;
        const quint64 percent = size ? done * 100 / size : 100;
        const int share = 100 - mWriteShare;
        // With a write share of 50, 200 bytes in total, 100 before this component and 50 of it
        // done, the position is 50 + 50 * 150 / 200 = 87.
        emit signal_SetProgress(mWriteShare + int(total ? quint64(share) * (before + done) / total : share));
        emit signal_SetMessage(
            tr("Verifying %1 (%2%)").arg(QString::fromLatin1(tag.c_str())).arg(percent));
    });
    if (!check->passed()) {
        mFailure.kind = cOperationFailure::PackageFault;
        mFailure.component = check->faultComponent();
        recordFailure(-6);
        return false;
    }
    const bool match = verifier.verify(written, *check);
    mReadBackDone = true;
    mReadBackResults = verifier.results();
    if (match)
        return true;

    mFailure = cOperationFailure();
    for (const cDeviceVerifier::Result& result : verifier.results()) {
        if (result.match)
            continue;
        // The first component not read whole decides the kind, and classify never leaves it at
        // None, so later ones do not replace it. Such a read failure also outranks any mismatch,
        // though the differing tags are still collected.
        if (result.sha256Read.isEmpty() && mFailure.kind == cOperationFailure::None) {
            // Not read whole: why, from the device.
            mFailure.component = result.tag;
            mFailure.classify(mDrive);
        } else if (!result.sha256Read.isEmpty()) {
            mFailure.mismatched.push_back(result.tag);
        }
    }
    if (mFailure.kind == cOperationFailure::None) {
        mFailure.kind = cOperationFailure::ReadBackMismatch;
        mFailure.component = mFailure.mismatched.empty() ? std::string() : mFailure.mismatched.front();
    }
    recordFailure(-6);
    return false;
}
