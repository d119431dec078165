// ScsiRawDevice: the Kalvix's vendor commands that reach its whole internal
// disk. Raw mode has to be switched on first; the raw data commands are
// refused (and nothing is sent) while it is off.
#ifndef DRAVO_SCSI_SCSIRAWDEVICE_H
#define DRAVO_SCSI_SCSIRAWDEVICE_H

#include "scsi/ScsiBlockDevice.h"

namespace DravoScsiLib {

const uint8_t kOpRawStatus = 0xD3;
const uint8_t kOpSetRawMode = 0xDE;
const uint8_t kOpRawRead = 0xD8;
const uint8_t kOpRawWrite = 0xDA;
const uint8_t kOpRawReadCapacity = 0xD5;

// Fixed values the device's firmware checks in the raw-mode command.
const uint8_t kRawModeGuardMask = 0x5A;
const uint8_t kRawModeSelect = 0x07;
const uint8_t kRawModeOnBit = 0x10;
const uint8_t kRawModeKey = 0x12;
const uint32_t kRawModeCdbLength = 6;

class ScsiRawDevice : public ScsiBlockDevice
{
public:
    explicit ScsiRawDevice(const spDriveInfo& drive);
    ~ScsiRawDevice() override;

    bool CheckCommandSet(std::vector<uint8_t> opcodes) override;

    // Switches raw access on or off; rawMode follows `on` when it succeeds.
    bool SetRawMode(bool on);
    bool IsRawMode() const { return rawMode_; }

    // As ReadCapacity, Read10 and Write10, on the raw view; false at once,
    // with nothing sent and nothing changed, while raw mode is off.
    bool RawReadCapacity(uint32_t& blockCount, uint32_t& blockSize);
    bool RawRead(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength);
    bool RawWrite(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength);

    // The six CDB bytes of the raw-mode command.
    static void BuildRawModeCdb(bool on, uint8_t cdb[kRawModeCdbLength]);

protected:
    bool rawMode_;
};

typedef SmartPointer<ScsiRawDevice> spScsiRawDevice;

} // namespace DravoScsiLib

#endif
