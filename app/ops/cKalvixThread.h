// cKalvixThread: one operation on one Kalvix device, run on a thread of its
// own. The object is made on the GUI thread, where it opens the device and
// reads its name and firmware version for the confirmations; the derived
// class's run() does the work and reports through signal_SetMessage and
// signal_SetProgress (queued to the receiver's thread), leaving its result
// code in mResult.
#ifndef CKALVIXTHREAD_H
#define CKALVIXTHREAD_H

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cOperationFailure.h"
#include "cWritePlan.h"
#include "kalvix/KalvixDrive.h"

class cComponentSource;
class cKvxPackage;
class cPackageCheck;

class cKalvixThread : public QThread
{
    Q_OBJECT

public:
    // Opens the device (unless the package has no version) and reads its name
    // and version; mResult is 0 when the operation can run, -1 otherwise.
    cKalvixThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive, cKvxPackage* package);
    ~cKalvixThread() override;

    // Lends the thread a passed check of its package (not owned; it must
    // outlive the run), so that the package is not decoded again before
    // writing. Without one, or with one that does not cover what the
    // operation writes, the thread makes its own.
    void setPackageCheck(const cPackageCheck* check) { mPackageCheck = check; }

    // Read by the owner right after construction (whether mDrive is open,
    // mDriveName) and after finished() (mResult, mDriveVersion); never while
    // the thread runs.
    int mProgress;
    int mResult;
    DravoKalvix::KalvixDrive mDrive;
    std::string mDriveName;
    uint8_t mDriveVersion;
    cKvxPackage* mPackage;
    uint8_t mPackageVersion;
    // The device's hardware address, read with its name (empty when the
    // device did not open).
    std::string mDriveMac;
    // After a failed operation (mResult negative): what failed, why, and what
    // the device holds now. Read by the owner after finished().
    cOperationFailure mFailure;

    // Where writeComponent takes the components: the package itself unless
    // another source (shared by several threads) is set before start().
    void setComponentSource(cComponentSource* source);
    // Component bytes written to the device so far; readable from any thread
    // while the operation runs.
    quint64 bytesWritten() const { return mBytesWritten.load(); }
    // Bytes read back so far, and whether the operation is reading back
    // what it wrote; readable from any thread while the operation runs.
    quint64 bytesRead() const { return mBytesRead.load(); }
    bool readingBack() const { return mReadingBack.load(); }
    // What the operation writes into this device, worked out on the owner's
    // thread when the thread is made (and when its rules change), so that
    // run() reads no package descriptor while other threads may read it too.
    const cWritePlan& plan() const { return mPlan; }
    // The components written whole so far, in their order; read after
    // finished().
    const std::vector<std::string>& componentsWritten() const { return mWritten; }

signals:
    void signal_SetMessage(QString aMessageStr);
    void signal_SetProgress(int aPos);

protected:
    // The check made before the first byte is written: every component of
    // the plan decodes whole to its announced size (see setPackageCheck) and
    // fits its partition. False with mResult set to the failing component's
    // code; nothing has been written then.
    bool checkBeforeWriting();

    // Writes the package component `name` from byte 0 of partition
    // `partitionNumber`, moving mProgress up by at most `share` as the chunks
    // are written. A component absent from the package (or without version)
    // counts as done; which components to write is the plan's choice. False
    // when the component cannot be written whole.
    bool writeComponent(int partitionNumber, const std::string& name, int share);

    // Ends the operation with the result code `code`: sets mResult and fills
    // mFailure with the code and what was written so far; unless the failing
    // step already said why (mFailure.kind), the cause is read from the device.
    void recordFailure(int code);
    // Emits mProgress, scaled to the share of the bar that writing takes.
    void emitProgress();
    // Writing is over: the component source no longer waits for this thread
    // (other devices fed from the same decoding go on while it reads back).
    void finishComponents();

    cWritePlan mPlan;
    // The part of the progress bar (in percent) that writing takes; the rest
    // is for reading back.
    int mWriteShare = 100;
    // The operation is a settings reset (its failures are worded as such).
    bool mResets = false;

private:
    std::unique_ptr<cComponentSource> mPackageSource;
    cComponentSource* mSource;
    std::atomic<quint64> mBytesWritten;
    const cPackageCheck* mPackageCheck = nullptr;

protected:
    std::atomic<quint64> mBytesRead{0};
    std::atomic<bool> mReadingBack{false};

private:

protected:
    // Components written completely so far, in writing order.
    std::vector<std::string> mWritten;
    // The check of the package this thread uses (lent or its own), with
    // digests when `digests`: null when none passes.
    const cPackageCheck* packageCheck(bool digests);

private:
    std::unique_ptr<cPackageCheck> mOwnCheck;
};

#endif
