/*
 * Opens a SCSI disk, takes its capacity as the geometry, and moves blocks in as many commands as
 * the limits demand. ReadBlocks and WriteBlocks share one loop, Transfer, which issues each piece
 * through the virtual ReadCommand and WriteCommand, so a subclass can change the commands without
 * touching the splitting. The geometry must be set before any transfer, as it supplies both the
 * range check and the byte lengths.
 */
#include "iodevice/ScsiIODevice.h"

#include <algorithm>
#include <limits>

namespace DravoIODevice {

namespace {

// READ(10) and WRITE(10) carry the block count in 16 bits.
const uint32_t kMaxCdbBlocks = 0xFFFF;

} // namespace

ScsiIODevice::ScsiIODevice(const DravoScsiLib::spScsiBlockDevice& device) : device_(device) {}

ScsiIODevice::~ScsiIODevice()
{
    if (device_ && openCount_ == 1) {
        device_->Close();
    }
    BaseIODevice::Close();
    device_ = DravoScsiLib::spScsiBlockDevice();
}

bool ScsiIODevice::Open()
{
    // Opening again does not raise openCount_, which therefore stays at 1, the value Close tests
    // before closing the SCSI device.
    if (isOpen_) {
        return true;
    }
    // Marks this object open first, so that Close() on the failure paths below has an open to
    // undo.
    BaseIODevice::Open();
    if (!device_) {
        Close();
        return false;
    }
    if (!device_->Open()) {
        Close();
        return false;
    }
    uint32_t blockCount = 0;
    uint32_t blockSize = 0;
    if (!device_->ReadCapacity(blockCount, blockSize) || !SetGeometry(blockCount, blockSize)) {
        Close();
        return false;
    }
    return true;
}

bool ScsiIODevice::Close()
{
    if (device_ && openCount_ == 1) {
        device_->Close();
    }
    return BaseIODevice::Close();
}

bool ScsiIODevice::SetGeometry(uint32_t blockCount, uint32_t blockSize)
{
    // A zero here would also make MaxBlocksPerCommand return 0, and the loop in Transfer would
    // never advance.
    if (blockSize == 0) {
        return false;
    }
    blockCount_ = blockCount;
    blockSize_ = blockSize;
    return true;
}

uint32_t ScsiIODevice::MaxBlocksPerCommand() const
{
    if (blockSize_ == 0) {
        return 0;
    }
    uint32_t limit = kMaxCdbBlocks;
    // The byte length of one command must fit its 32-bit field.
    limit = std::min(limit, std::numeric_limits<uint32_t>::max() / blockSize_);
    const uint32_t maxTransfer = device_ ? device_->GetMaxTransferLength() : 0;
    if (maxTransfer != 0) {
        // At least one block is allowed even if the transport's limit is below the block size.
        // With 512-byte blocks and a limit of 65536 bytes, the result is 128 blocks.
        limit = std::min(limit, std::max<uint32_t>(1, maxTransfer / blockSize_));
    }
    return limit;
}

bool ScsiIODevice::ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done)
{
    return Transfer(false, first, count, static_cast<uint8_t*>(buffer), done);
}

bool ScsiIODevice::WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done)
{
    // Transfer only reads from the buffer when writing.
    return Transfer(true, first, count, static_cast<uint8_t*>(const_cast<void*>(buffer)), done);
}

bool ScsiIODevice::Transfer(bool write, uint64_t first, uint32_t count, uint8_t* buffer, uint32_t* done)
{
    if (buffer == nullptr || !isOpen_ || !device_) {
        return false;
    }
    // Also keeps the subtraction below from wrapping.
    if (first >= blockCount_) {
        return false;
    }
    // A request running past the end of the disk is shortened.
    const uint64_t left = blockCount_ - first;
    if (count > left) {
        count = static_cast<uint32_t>(left);
    }

    // Block numbers below blockCount_ fit 32 bits: the capacity is a 32-bit count.
    uint32_t lba = static_cast<uint32_t>(first);
    uint32_t remaining = count;
    // At 128 blocks per command, a request for 300 goes out as 128, 128 and 44. A count of 0 sends
    // nothing and succeeds.
    while (remaining > 0) {
        const uint32_t blocks = std::min(remaining, MaxBlocksPerCommand());
        const uint32_t bytes = blocks * blockSize_;
        const bool ok =
            write ? WriteCommand(lba, blocks, buffer, bytes) : ReadCommand(lba, blocks, buffer, bytes);
        if (!ok) {
            return false;
        }
        lba += blocks;
        buffer += bytes;
        remaining -= blocks;
    }
    // Set only after the last command, so a failure midway leaves the caller's value untouched.
    if (done != nullptr) {
        *done = count;
    }
    return true;
}

bool ScsiIODevice::ReadCommand(uint32_t lba, uint32_t count, void* buffer, uint32_t byteLength)
{
    return device_->Read10(lba, count, buffer, byteLength);
}

bool ScsiIODevice::WriteCommand(uint32_t lba, uint32_t count, const void* buffer, uint32_t byteLength)
{
    return device_->Write10(lba, count, buffer, byteLength);
}

} // namespace DravoIODevice
