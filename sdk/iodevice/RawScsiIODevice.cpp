/*
 * Reuses the base class's open, range checks and command splitting, and replaces the two data
 * commands with raw ones. Transfer in the base reaches them through virtual calls, so the geometry
 * set here governs raw access too.
 */
#include "iodevice/RawScsiIODevice.h"

namespace DravoIODevice {

RawScsiIODevice::RawScsiIODevice(const DravoScsiLib::spScsiRawDevice& device)
    : ScsiIODevice(device), rawDevice_(device)
{
}

RawScsiIODevice::~RawScsiIODevice()
{
    if (rawDevice_ && openCount_ == 1) {
        rawDevice_->Close();
    }
    rawDevice_ = DravoScsiLib::spScsiRawDevice();
}

bool RawScsiIODevice::Open()
{
    if (isOpen_) {
        return true;
    }
    if (!ScsiIODevice::Open()) {
        return false;
    }
    if (!rawDevice_ || !rawDevice_->SetRawMode(true)) {
        Close();
        return false;
    }
    uint32_t blockCount = 0;
    uint32_t blockSize = 0;
    // The base Open has already stored the ordinary capacity. This overwrites it, because Transfer
    // checks block numbers against blockCount_ and sizes each command by blockSize_, and both must
    // describe the raw view.
    if (!rawDevice_->RawReadCapacity(blockCount, blockSize) || !SetGeometry(blockCount, blockSize)) {
        Close();
        return false;
    }
    return true;
}

bool RawScsiIODevice::Close()
{
    if (rawDevice_ && openCount_ == 1) {
        rawDevice_->Close();
    }
    return ScsiIODevice::Close();
}

bool RawScsiIODevice::ReadCommand(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength)
{
    return rawDevice_ && rawDevice_->RawRead(lba, count, buffer, byteLength);
}

bool RawScsiIODevice::WriteCommand(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength)
{
    return rawDevice_ && rawDevice_->RawWrite(lba, count, buffer, byteLength);
}

} // namespace DravoIODevice
