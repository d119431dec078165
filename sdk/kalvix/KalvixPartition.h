// KalvixPartition: one numbered partition of a Kalvix disk, a block-mode
// window over the drive's raw disk device.
#ifndef DRAVO_KALVIX_KALVIXPARTITION_H
#define DRAVO_KALVIX_KALVIXPARTITION_H

#include <cstdint>

#include "iodevice/ChunkIODevice.h"

namespace DravoKalvix {

class KalvixPartition : public DravoIODevice::ChunkIODevice
{
public:
    // A window of `length` blocks from block `first` of `disk`; number 0 until set.
    KalvixPartition(const DravoIODevice::spBaseIODevice& disk, uint64_t first, uint64_t length);
    ~KalvixPartition() override;

    int32_t GetNumber() const { return number_; }
    void SetNumber(int32_t number) { number_ = number; }

private:
    int32_t number_;
};

typedef SmartPointer<KalvixPartition> spKalvixPartition;

} // namespace DravoKalvix

#endif
