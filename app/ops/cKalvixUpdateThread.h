// cKalvixUpdateThread: writes the package's firmware components into their
// partitions (LinuxKernel 5, RootFS 6, LogOn 8), then records the package's
// version on the device and reads it back into mDriveVersion.
//
// Which components are written is the version decision's (cVersionDecision):
// by default those whose version is at least the device's; a package older
// than the device is refused unless setAllowOlder(true). Before the first
// byte is written, every component to be written must decode whole and fit
// its partition; otherwise nothing is written.
//
// With setVerify(true), the written components are read back after the last
// write and compared with the package before the version is recorded: a
// device that does not hold what was written keeps its old version.
//
// mResult: 0 done; -1 could not start (no package version, device did not
// open, package older than the device); -2 recording or reading back the
// version failed; -3, -4, -5 LinuxKernel, RootFS, LogOn could not be checked
// or written; -6 what was read back differs from the package, or could not
// be read.
#ifndef CKALVIXUPDATETHREAD_H
#define CKALVIXUPDATETHREAD_H

#include <vector>

#include "cDeviceVerifier.h"
#include "cKalvixThread.h"
#include "cVersionDecision.h"
#include "cWritePlan.h"

class cKalvixUpdateThread : public cKalvixThread
{
    Q_OBJECT

public:
    cKalvixUpdateThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive, cKvxPackage* package);

    // Allows writing a package older than the device (every component with
    // a version is then written). Set before the thread starts.
    void setAllowOlder(bool allow);
    // The decision for the device as it was read when the thread was made.
    const cVersionDecision& decision() const { return mDecision; }
    // Reads the written components back before recording the version. Set
    // before the thread starts.
    void setVerify(bool verify);
    bool verifies() const { return mVerify; }
    // After finished(): whether the written components were read back (the
    // device opened for it and every write had succeeded), and what each
    // read-back found, in writing order.
    bool readBackDone() const { return mReadBackDone; }
    const std::vector<cDeviceVerifier::Result>& readBackResults() const { return mReadBackResults; }

protected:
    void run() override;

private:
    // The read-back; false with the failure recorded.
    bool verifyWritten();

    cVersionDecision mDecision;
    bool mVerify = false;
    bool mReadBackDone = false;
    std::vector<cDeviceVerifier::Result> mReadBackResults;
};

#endif
