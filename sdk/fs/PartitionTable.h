// PartitionTable: the abstract partition table of a block device. It reads
// one sector at a time into its own buffer and owns the entries it finds.
#ifndef DRAVO_FS_PARTITIONTABLE_H
#define DRAVO_FS_PARTITIONTABLE_H

#include <cstdint>
#include <memory>

#include "fs/PartitionType.h"
#include "iodevice/BaseIODevice.h"

namespace DravoFS {

class PartitionTable
{
public:
    static constexpr uint32_t kDefaultSectorSize = 512;

    // The device is borrowed (it must outlive the table) and already open.
    explicit PartitionTable(DravoIODevice::BaseIODevice* device);
    virtual ~PartitionTable();

    PartitionTable(const PartitionTable&) = delete;
    PartitionTable& operator=(const PartitionTable&) = delete;

    virtual bool Read() = 0;
    virtual bool Write() = 0;
    virtual bool Probe() = 0;
    virtual bool InitSector(uint8_t* buffer) = 0;
    // Zeroes the sector buffer and reads sector currentSector_ into it; false
    // when the device's blocks have grown past the buffer since construction.
    virtual bool ReadSector();
    // Writes count sectors from buffer at sector first; the number written or -1.
    virtual int32_t WriteSectors(int32_t first, const void* buffer, int32_t count);

    uint32_t GetSectorSize() const { return sectorSize_; }
    // The entries of sector 0 in slot order (owned by the table).
    const PartitionList& GetEntries() const { return partitions_; }

protected:
    uint32_t sectorSize_;
    // At least 512 bytes, so that the table area at 446..511 always lies inside.
    std::unique_ptr<uint8_t[]> sector_;
    uint32_t sectorBufferSize_;
    uint32_t currentSector_;
    DravoIODevice::BaseIODevice* device_;
    PartitionList partitions_;
};

} // namespace DravoFS

#endif
