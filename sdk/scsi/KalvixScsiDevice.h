// KalvixScsiDevice: the SCSI device of a Kalvix: the raw device with the
// Kalvix's own opcode added to its command set.
#ifndef DRAVO_SCSI_KALVIXSCSIDEVICE_H
#define DRAVO_SCSI_KALVIXSCSIDEVICE_H

#include "scsi/ScsiRawDevice.h"

namespace DravoScsiLib {

const uint8_t kOpKalvixVendor = 0xD2;

class KalvixScsiDevice : public ScsiRawDevice
{
public:
    using ScsiRawDevice::ScsiRawDevice;
    ~KalvixScsiDevice() override;

    bool CheckCommandSet(std::vector<uint8_t> opcodes) override;
};

typedef SmartPointer<KalvixScsiDevice> spKalvixScsiDevice;

} // namespace DravoScsiLib

#endif
