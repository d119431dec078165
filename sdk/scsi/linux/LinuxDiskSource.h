// LinuxDiskSource: the SCSI disks the kernel lists under /sys/block (those
// with a device/scsi_disk entry), reached as /dev/<name> and ordered by SCSI
// address host:channel:target:lun. The roots are parameters so that the scan
// can run over a prepared directory tree.
#ifndef DRAVO_SCSI_LINUX_LINUXDISKSOURCE_H
#define DRAVO_SCSI_LINUX_LINUXDISKSOURCE_H

#include <string>

#include "scsi/DiskSource.h"

namespace DravoScsiLib {

class LinuxDiskSource : public DiskSource
{
public:
    LinuxDiskSource(std::string sysfsRoot = "/sys", std::string devRoot = "/dev",
                    std::string procStatusPath = "/proc/self/status");

    // False when the block directory cannot be read.
    bool ListDisks(std::vector<std::unique_ptr<DeviceLocation>>& disks) override;
    // Sending vendor commands through SG_IO needs CAP_SYS_RAWIO in the
    // process's effective capability set.
    bool HasAccessRights() override;

private:
    std::string sysfsRoot_;
    std::string devRoot_;
    std::string procStatusPath_;
};

} // namespace DravoScsiLib

#endif
