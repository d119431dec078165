// cReadBack: a device's firmware components read back and compared with the
// package (cDeviceVerifier), and where a count of bytes read stands in a
// plan. Used by the update itself (inside its operation thread, before the
// version is recorded), by a dry run to tell a device that holds the package
// already, and by kalvixctl verify.
#ifndef CREADBACK_H
#define CREADBACK_H

#include <QString>

#include <functional>
#include <vector>

#include "cDeviceVerifier.h"
#include "scsi/DriveInfo.h"

class cPackageCheck;
class cWritePlan;

struct cReadBack
{
    bool opened = false; // the device opened for reading
    bool match = false;  // it opened and every component matched
    std::vector<cDeviceVerifier::Result> results;

    // A component could not be read whole, or the device did not open.
    bool unreadable() const;

    // Told after every block read: the bytes read of all the plan's
    // components, their total, and a status text "Verifying TAG (N%)".
    // Called on the thread that reads.
    typedef std::function<void(quint64 done, quint64 total, const QString& message)> Progress;

    // Opens the device afresh and reads the plan's components back,
    // comparing each with the digest `check` kept. Safe to run for several
    // devices at once on threads of their own.
    static cReadBack ofDevice(const DravoScsiLib::spDriveInfo& drive, const cWritePlan& plan,
                              const cPackageCheck& check, const Progress& progress);

    // The plan's component that `done` bytes of the plan's bytes (as `check`
    // decoded them), in writing and reading order, have reached: the first
    // one at 0, the one whose last byte is the last done, the last one once
    // every byte is done; empty for an empty plan.
    static QString componentAt(const cWritePlan& plan, const cPackageCheck& check, quint64 done);
};

#endif
