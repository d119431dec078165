// PartitionTableReader: loads the DOS partition table of a device and hands
// out its data partitions, primary and logical, with the extended containers
// flattened away.
#ifndef DRAVO_FS_PARTITIONTABLEREADER_H
#define DRAVO_FS_PARTITIONTABLEREADER_H

#include <memory>

#include "fs/DOSPartitionTable.h"
#include "fs/PartitionType.h"
#include "iodevice/BaseIODevice.h"

namespace DravoFS {

class PartitionTableReader
{
public:
    // The device is borrowed and must be open while Load runs.
    explicit PartitionTableReader(DravoIODevice::BaseIODevice* device);
    ~PartitionTableReader();

    PartitionTableReader(const PartitionTableReader&) = delete;
    PartitionTableReader& operator=(const PartitionTableReader&) = delete;

    // Probes and reads a fresh DOS table; false when there is none or it does not read.
    bool Load();
    // The data partitions in table order (depth-first, extended entries replaced by
    // their children). The pointers belong to the reader's table.
    PartitionList GetPartitions() const;

private:
    DravoIODevice::BaseIODevice* device_;
    std::unique_ptr<DOSPartitionTable> table_;
};

} // namespace DravoFS

#endif
