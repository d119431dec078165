// AlignedTransferBuffer: the data buffer a pass-through request hands to the
// adapter. Adapters move data by DMA and refuse a buffer whose address does
// not meet their alignment mask; the caller's buffer is used directly when
// it does, otherwise the data goes through an aligned copy.
#ifndef DRAVO_SCSI_WINDOWS_ALIGNEDTRANSFERBUFFER_H
#define DRAVO_SCSI_WINDOWS_ALIGNEDTRANSFERBUFFER_H

#include <cstdint>
#include <memory>

namespace DravoScsiLib {

class AlignedTransferBuffer
{
public:
    AlignedTransferBuffer() = default;
    AlignedTransferBuffer(const AlignedTransferBuffer&) = delete;
    AlignedTransferBuffer& operator=(const AlignedTransferBuffer&) = delete;

    // Readies length bytes of data for a transfer to (toDevice) or from the
    // device with an adapter whose alignment mask is alignmentMask (the
    // address bits that must be 0). False when no aligned copy can be had.
    bool Prepare(void* data, uint32_t length, uint32_t alignmentMask, bool toDevice);
    // The buffer to hand to the adapter.
    void* Pointer() const { return transfer_; }
    // After a transfer from the device: gives the caller the bytes that
    // arrived (at most the prepared length); the rest of its buffer stays.
    void Deliver(uint32_t arrived);

private:
    uint8_t* caller_ = nullptr;
    uint32_t length_ = 0;
    void* transfer_ = nullptr;
    std::unique_ptr<uint8_t[]> copy_;
};

} // namespace DravoScsiLib

#endif
