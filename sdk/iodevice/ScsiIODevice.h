// ScsiIODevice: a SCSI disk as a block device, through READ CAPACITY(10),
// READ(10) and WRITE(10). A block request larger than one command can carry
// (65535 blocks, or the transport's transfer limit) is sent as several
// commands; it succeeds only when all of them do.
#ifndef DRAVO_IODEVICE_SCSIIODEVICE_H
#define DRAVO_IODEVICE_SCSIIODEVICE_H

#include "iodevice/BaseIODevice.h"
#include "scsi/ScsiBlockDevice.h"

namespace DravoIODevice {

class ScsiIODevice : public BaseIODevice
{
public:
    explicit ScsiIODevice(const DravoScsiLib::spScsiBlockDevice& device);
    ~ScsiIODevice() override;

    bool Open() override;
    bool Close() override;
    bool ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done = nullptr) override;
    bool WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done = nullptr) override;

    // The most blocks one command may carry on this disk.
    uint32_t MaxBlocksPerCommand() const;

protected:
    // The data commands of the view this device presents.
    virtual bool ReadCommand(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength);
    virtual bool WriteCommand(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength);

    // Takes a capacity the device reported; a zero block size is refused,
    // since nothing could be addressed on such a disk.
    bool SetGeometry(uint32_t blockCount, uint32_t blockSize);

    DravoScsiLib::spScsiBlockDevice device_;

private:
    bool Transfer(bool write, uint64_t first, uint32_t count, uint8_t* buffer, uint32_t* done);
};

typedef SmartPointer<ScsiIODevice> spScsiIODevice;

} // namespace DravoIODevice

#endif
