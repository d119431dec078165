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
        mResult = 0;
    } else {
        mResult = -1;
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

bool cKalvixThread::checkBeforeWriting()
{
    const std::vector<std::string> tags = mPlan.tags();
    cPackageCheck ownCheck;
    const cPackageCheck* check = mPackageCheck;
    if (!check || !check->covers(*mPackage, tags, false)) {
        ownCheck.run(*mPackage, tags, false);
        check = &ownCheck;
    }
    if (!check->passed()) {
        mResult = mPlan.entries().empty() ? -1 : mPlan.entries().front().failureCode;
        for (const cWritePlan::Entry& entry : mPlan.entries()) {
            if (entry.tag == check->faultComponent())
                mResult = entry.failureCode;
        }
        return false;
    }
    int failureCode = 0;
    if (!mPlan.fits(mDrive, *check, &failureCode, nullptr)) {
        mResult = failureCode;
        return false;
    }
    return true;
}

bool cKalvixThread::writeComponent(int partitionNumber, const std::string& name, int share)
{
    const int base = mProgress;
    if (mSource->componentVersion(name) == 255) {
        mSource->skip(name);
        return true;
    }

    // Destroying the reader stops its decoding, on every way out.
    const std::unique_ptr<cComponentReader> chunks = mSource->open(name);
    if (!chunks)
        return false;

    DravoIODevice::spBaseIODevice partition;
    if (!mDrive.OpenPartition(partitionNumber, partition) || !partition)
        return false;

    bool result = false;
    uint64_t partitionSize = 0;
    const quint64 total = chunks->totalSize();
    // The whole component must fit the partition and the 32-bit offsets of
    // its writes; nothing is written otherwise.
    if (partition->GetSize(partitionSize) && total <= partitionSize && total < cWritePlan::kLargestComponent) {
        const QString componentName = QString::fromLatin1(name.c_str());
        quint64 written = 0;
        QByteArray chunk;
        for (;;) {
            bool atEnd = false;
            if (!chunks->nextChunk(chunk, &atEnd)) {
                // Regular end of the stream: the component is complete only
                // when it delivered every byte the header announced.
                result = atEnd && written == total;
                break;
            }
            const quint64 size = quint64(chunk.size());
            // A chunk must not carry the component past its announced size
            // (which also keeps every offset below 4 GiB).
            if (size > total - written)
                break;
            uint32_t done = 0;
            if (!partition->Write(uint32_t(written), uint32_t(size), chunk.constData(), &done) ||
                done != size)
                break;
            written += size;
            mBytesWritten += size;

            // total is 0 only with empty chunks, which complete nothing new.
            const quint64 percent = total ? written * 100 / total : 100;
            mProgress = base + int(total ? quint64(share) * written / total : quint64(share));
            emit signal_SetProgress(mProgress);
            emit signal_SetMessage(tr("Updating %1 (%2%)").arg(componentName).arg(percent));
        }
    }

    partition = DravoIODevice::spBaseIODevice();
    if (result)
        mComponentsWritten.push_back(name);
    return result;
}
