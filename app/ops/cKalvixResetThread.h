// cKalvixResetThread: restores a device's factory settings: erases the users
// list, sets the factory network settings and the name "Kalvix", and rewrites
// partition 7 from the package's ConfLog component (whatever its version).
// ConfLog must decode whole and fit partition 7 before anything is written;
// otherwise the reset ends with -5 and the device is untouched.
//
// mResult: 0 done; -1 could not start; -2 erasing the users failed; -3 the
// network settings, -4 the name, -5 the ConfLog component could not be written.
#ifndef CKALVIXRESETTHREAD_H
#define CKALVIXRESETTHREAD_H

#include "cKalvixThread.h"

class cKalvixResetThread : public cKalvixThread
{
    Q_OBJECT

public:
    cKalvixResetThread(QObject* parent, const DravoScsiLib::spDriveInfo& drive, cKvxPackage* package);

protected:
    void run() override;
};

#endif
