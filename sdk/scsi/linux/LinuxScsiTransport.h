// LinuxScsiTransport: SCSI pass-through on Linux through the SG_IO request of
// the block device (/dev/sdX).
#ifndef DRAVO_SCSI_LINUX_LINUXSCSITRANSPORT_H
#define DRAVO_SCSI_LINUX_LINUXSCSITRANSPORT_H

#include <string>

#include "scsi/ScsiTransport.h"

namespace DravoScsiLib {

class LinuxScsiTransport : public ScsiTransport
{
public:
    // `sysfsRoot` is where the request size limit is looked up when the
    // device does not answer BLKSECTGET.
    explicit LinuxScsiTransport(std::string sysfsRoot = "/sys");

    SystemHandle OpenPath(const std::string& path) override;
    bool ClosePath(SystemHandle handle) override;
    // Allows medium removal, then stops the unit with the eject bit set.
    bool Eject(SystemHandle handle) override;
    bool PassThrough(SystemHandle handle, const PassThroughRequest& request,
                     PassThroughReply& reply) override;
    uint32_t MaxTransferLength(SystemHandle handle) override;
    // EACCES when opening the node, EPERM from SG_IO.
    bool LastFailureWasDenied() const override;

    // queue/max_sectors_kb of the block device major:minor (or of the disk a
    // partition lies on), in bytes; 0 when it cannot be read.
    uint32_t SysfsMaxTransferLength(unsigned major, unsigned minor) const;

private:
    std::string sysfsRoot_;
};

} // namespace DravoScsiLib

#endif
