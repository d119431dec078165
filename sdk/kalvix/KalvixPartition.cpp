/*
 * Hands the block range to ChunkIODevice; KalvixDrive::OpenPartition replaces the initial number 0
 * before opening.
 */
#include "kalvix/KalvixPartition.h"

namespace DravoKalvix {

KalvixPartition::KalvixPartition(const DravoIODevice::spBaseIODevice& disk, uint64_t first, uint64_t length)
    : ChunkIODevice(disk, first, length, true), number_(0)
{
}

KalvixPartition::~KalvixPartition() = default;

} // namespace DravoKalvix
