/*
 * Works out why an operation failed from the drive's last failed command and whether the device
 * still opens. The tests run from the broadest cause to the narrowest, and the first that applies
 * sets the kind.
 */
#include "cOperationFailure.h"

#include "kalvix/KalvixDrive.h"
#include "scsi/ScsiFailure.h"

bool cOperationFailure::wroteSomething() const
{
    // A reset's later steps come after it erased the users list.
    if (reset)
        return code <= -3 || partial;
    // Code -2 counts even with an empty list, because the version may have been stored before
    // reading it back failed.
    return !written.empty() || partial || code == -2 || code == -6;
}

void cOperationFailure::classify(DravoKalvix::KalvixDrive& drive)
{
    // Copied before Reachable() probes the device, so the probe cannot change the failure being
    // classified.
    const DravoScsiLib::ScsiFailure failure = drive.GetLastFailure();
    // A device that went away is told apart from one that refused: only a
    // fresh open says which (an unplugged disk no longer opens).
    const bool opened = failure.kind == DravoScsiLib::ScsiFailure::Kind::OpenFailed ? false : drive.Reachable();
    classify(failure, opened);
}

void cOperationFailure::classify(const DravoScsiLib::ScsiFailure& failure, bool reachable)
{
    using Failure = DravoScsiLib::ScsiFailure;
    // The object may hold an earlier classification; block itself is left alone and means
    // something only while hasBlock is true.
    hasBlock = false;
    senseKey = asc = ascq = 0;
    if (failure.denied) {
        kind = RightsRefused;
        return;
    }
    if (!reachable) {
        kind = Disconnected;
        return;
    }
    switch (failure.kind) {
    case Failure::Kind::SystemRefused:
        kind = SystemRefused;
        return;
    case Failure::Kind::Completed:
        break;
    default:
        kind = Unknown;
        return;
    }
    if (failure.TimedOut()) {
        kind = TimedOut;
        return;
    }
    if (failure.status.hostStatus != 0 || failure.status.driverStatus != 0) {
        kind = SystemRefused;
        return;
    }
    // Tested before the sense key is used below, which says nothing without valid sense data.
    if (failure.status.scsiStatus == DravoScsiLib::kStatusCheckCondition && !failure.status.SenseValid()) {
        kind = NoSense;
        return;
    }
    // Comes before the general status test, which would otherwise report a bad block as
    // DeviceRefused.
    if (failure.SenseKey() == DravoScsiLib::kSenseKeyMediumError) {
        kind = MediumError;
        hasBlock = failure.Block(block);
        return;
    }
    if (failure.status.scsiStatus != DravoScsiLib::kStatusGood) {
        kind = DeviceRefused;
        senseKey = failure.SenseKey();
        asc = failure.Asc();
        ascq = failure.Ascq();
        return;
    }
    // The command ended with good status here, so a short transfer is the one cause left to
    // recognise.
    kind = failure.shortTransfer ? ShortTransfer : Unknown;
}
