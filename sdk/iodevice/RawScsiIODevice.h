// RawScsiIODevice: the whole internal disk of a Kalvix as a block device.
// Opening switches the device into raw access and reads the raw capacity;
// blocks move with the raw read and write commands.
#ifndef DRAVO_IODEVICE_RAWSCSIIODEVICE_H
#define DRAVO_IODEVICE_RAWSCSIIODEVICE_H

#include "iodevice/ScsiIODevice.h"
#include "scsi/ScsiRawDevice.h"

namespace DravoIODevice {

class RawScsiIODevice : public ScsiIODevice
{
public:
    // The device is shared with the ScsiIODevice base: one object, one count.
    explicit RawScsiIODevice(const DravoScsiLib::spScsiRawDevice& device);
    ~RawScsiIODevice() override;

    bool Open() override;
    bool Close() override;

protected:
    bool ReadCommand(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength) override;
    bool WriteCommand(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength) override;

    DravoScsiLib::spScsiRawDevice rawDevice_;
};

typedef SmartPointer<RawScsiIODevice> spRawScsiIODevice;

} // namespace DravoIODevice

#endif
