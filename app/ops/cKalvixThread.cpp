#include "cKalvixThread.h"

#include <QByteArray>

#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "cPackageComponentSource.h"
#include "cWritePlan.h"


cKalvixThread::cKalvixThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive, cKvxPackage* package)
    : QThread(parent), mProgress(0), mResult(-1), mDrive(drive), mDriveVersion(0), mPackage(package),
      mPackageVersion(255), mPackageSource(new cPackageComponentSource(package)),
      mSource(mPackageSource.get()), mBytesWritten(0)
{
    if (mPackage)
        mPackageVersion = mPackage->version();
    if (mPackageVersion != 255 && mDrive.Open()) {
        // The window shows whatever could be read; a failed read leaves the defaults.
        mDrive.GetName(mDriveName);
        mDrive.GetVersion(&mDriveVersion);
        mDrive.GetMacAddress(mDriveMac);
        mResult = 0;
    } else {
        mResult = -1;
        mFailure.code = -1;
        if (mPackageVersion != 255) {
            mFailure.classify(mDrive);
            // A device that still opens is there, but is no Kalvix disk (any more).
            if (mFailure.kind != cOperationFailure::Disconnected && mFailure.kind != cOperationFailure::RightsRefused)
                mFailure.kind = cOperationFailure::DoesNotOpen;
        } else {
            mFailure.kind = cOperationFailure::PackageFault;
        }
    }
}

cKalvixThread::~cKalvixThread()
{
    mDrive.Close();
}

void cKalvixThread::setComponentSource(cComponentSource* source)
{
    mSource = source ? source : mPackageSource.get();
}

const cPackageCheck* cKalvixThread::packageCheck(bool digests)
{
    const std::vector<std::string> tags = mPlan.tags();
    if (mPackageCheck && mPackageCheck->covers(*mPackage, tags, digests))
        return mPackageCheck;
    if (!mOwnCheck || !mOwnCheck->covers(*mPackage, tags, digests)) {
        mOwnCheck.reset(new cPackageCheck);
        mOwnCheck->run(*mPackage, tags, digests);
    }
    return mOwnCheck.get();
}

bool cKalvixThread::checkBeforeWriting()
{
    const cPackageCheck* check = packageCheck(false);
    if (!check->passed()) {
        int code = mPlan.entries().empty() ? -1 : mPlan.entries().front().failureCode;
        for (const cWritePlan::Entry& entry : mPlan.entries()) {
            if (entry.tag == check->faultComponent())
                code = entry.failureCode;
        }
        mFailure.kind = cOperationFailure::PackageFault;
        mFailure.component = check->faultComponent();
        recordFailure(code);
        return false;
    }
    int failureCode = 0;
    if (!mPlan.fits(mDrive, *check, &failureCode, nullptr)) {
        mFailure.kind = cOperationFailure::DoesNotFit;
        for (const cWritePlan::Entry& entry : mPlan.entries()) {
            if (entry.failureCode == failureCode)
                mFailure.component = entry.tag;
        }
        recordFailure(failureCode);
        return false;
    }
    return true;
}

void cKalvixThread::recordFailure(int code)
{
    mResult = code;
    mFailure.code = code;
    mFailure.reset = mResets;
    mFailure.written = mWritten;
    mFailure.deviceVersion = mDriveVersion;
    if (mFailure.kind == cOperationFailure::None)
        mFailure.classify(mDrive);
}

void cKalvixThread::finishComponents()
{
    mSource->finish();
}

void cKalvixThread::emitProgress()
{
    emit signal_SetProgress(mProgress * mWriteShare / 100);
}

bool cKalvixThread::writeComponent(int partitionNumber, const std::string& name, int share)
{
    const int base = mProgress;
    if (mSource->componentVersion(name) == 255) {
        mSource->skip(name);
        return true;
    }

    mFailure = cOperationFailure();
    mFailure.component = name;
    // Destroying the reader stops its decoding, on every way out.
    const std::unique_ptr<cComponentReader> chunks = mSource->open(name);
    if (!chunks) {
        mFailure.kind = cOperationFailure::PackageFault;
        return false;
    }

    DravoIODevice::spBaseIODevice partition;
    if (!mDrive.OpenPartition(partitionNumber, partition) || !partition)
        return false;

    bool result = false;
    uint64_t partitionSize = 0;
    const quint64 total = chunks->totalSize();
    // The whole component must fit the partition and the 32-bit offsets of
    // its writes; nothing is written otherwise.
    const bool sized = partition->GetSize(partitionSize);
    if (sized && !(total <= partitionSize && total < cWritePlan::kLargestComponent))
        mFailure.kind = cOperationFailure::DoesNotFit;
    if (sized && total <= partitionSize && total < cWritePlan::kLargestComponent) {
        const QString componentName = QString::fromLatin1(name.c_str());
        quint64 written = 0;
        QByteArray chunk;
        for (;;) {
            bool atEnd = false;
            if (!chunks->nextChunk(chunk, &atEnd)) {
                // Regular end of the stream: the component is complete only
                // when it delivered every byte the header announced.
                result = atEnd && written == total;
                if (!result)
                    mFailure.kind = cOperationFailure::PackageFault;
                break;
            }
            const quint64 size = quint64(chunk.size());
            // A chunk must not carry the component past its announced size
            // (which also keeps every offset below 4 GiB).
            if (size > total - written) {
                mFailure.kind = cOperationFailure::PackageFault;
                break;
            }
            uint32_t done = 0;
            if (!partition->Write(uint32_t(written), uint32_t(size), chunk.constData(), &done) || done != size) {
                // A failed write may have changed blocks before the one that
                // failed: from the first write on, the partition is no longer
                // what it was. Why, asked of the device before anything else
                // is sent to it.
                mFailure.partial = true;
                mFailure.classify(mDrive);
                break;
            }
            written += size;
            mBytesWritten += size;

            // total is 0 only with empty chunks, which complete nothing new.
            const quint64 percent = total ? written * 100 / total : 100;
            mProgress = base + int(total ? quint64(share) * written / total : quint64(share));
            emitProgress();
            emit signal_SetMessage(tr("Updating %1 (%2%)").arg(componentName).arg(percent));
        }
    }

    partition = DravoIODevice::spBaseIODevice();
    if (result) {
        mWritten.push_back(name);
        mFailure = cOperationFailure();
    }
    return result;
}
