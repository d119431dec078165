// Lets a QVariant carry a shared drive record, so that each entry of the
// device list holds the drive it stands for. The SDK has no Qt; the
// registration lives with the window.
#ifndef KALVIX_DRIVEINFOMETATYPE_H
#define KALVIX_DRIVEINFOMETATYPE_H

#include <QMetaType>

#include "scsi/DriveInfo.h"

Q_DECLARE_METATYPE(DravoScsiLib::spDriveInfo)

// Registers the type under the name "DravoScsiLib::spDriveInfo"; harmless
// when repeated.
void registerDriveInfoMetaType();

#endif
