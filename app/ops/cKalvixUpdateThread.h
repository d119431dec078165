// cKalvixUpdateThread: writes the package's firmware components into their
// partitions (LinuxKernel 5, RootFS 6, LogOn 8), then records the package's
// version on the device and reads it back into mDriveVersion.
//
// mResult: 0 done; -1 could not start (no package version, device did not
// open); -2 recording or reading back the version failed; -3, -4, -5 writing
// LinuxKernel, RootFS, LogOn failed.
#ifndef CKALVIXUPDATETHREAD_H
#define CKALVIXUPDATETHREAD_H

#include "cKalvixThread.h"

class cKalvixUpdateThread : public cKalvixThread
{
    Q_OBJECT

public:
    cKalvixUpdateThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive, cKvxPackage* package);

protected:
    void run() override;
};

#endif
