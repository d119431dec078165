#include "scsi/DiskSource.h"

namespace DravoScsiLib {

namespace {
DiskSource* installedSource = nullptr;
}

DiskSource& CurrentDiskSource()
{
    return installedSource ? *installedSource : PlatformDiskSource();
}

void SetDiskSource(DiskSource* source)
{
    installedSource = source;
}

} // namespace DravoScsiLib
