/*
 * Makes the shared drive record known to Qt by name.
 */
#include "DriveInfoMetaType.h"

void registerDriveInfoMetaType()
{
    qRegisterMetaType<DravoScsiLib::spDriveInfo>("DravoScsiLib::spDriveInfo");
}
