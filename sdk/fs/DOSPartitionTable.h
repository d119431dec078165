// DOSPartitionTable: the DOS partition table: the master boot record in
// sector 0 and the chain of extended boot records behind a type-5 entry.
// Read only; every start handed out is an absolute sector number.
#ifndef DRAVO_FS_DOSPARTITIONTABLE_H
#define DRAVO_FS_DOSPARTITIONTABLE_H

#include <cstdint>
#include <set>

#include "fs/PartitionTable.h"

namespace DravoFS {

class DOSPartitionTable : public PartitionTable
{
public:
    static constexpr uint32_t kEntryOffset = 446;
    static constexpr uint32_t kEntrySize = 16;
    static constexpr uint32_t kEntryCount = 4;
    static constexpr uint32_t kSignatureOffset = 510;
    static constexpr uint8_t kExtendedType = 5;
    // Most boot records one Read visits (sector 0 included); a real chain is far
    // shorter. It bounds the recursion on a crafted chain.
    static constexpr uint32_t kMaxBootRecords = 256;

    explicit DOSPartitionTable(DravoIODevice::BaseIODevice* device);
    ~DOSPartitionTable() override;

    bool Read() override;
    // Writing a DOS table is not supported.
    bool Write() override;
    bool Probe() override;
    bool InitSector(uint8_t* buffer) override;

    // Signature 55 AA at 510 and a boot indicator of 00 or 80 in all four slots.
    static bool IsValidSector(const uint8_t* sector);
    static bool HasBootSignature(const uint8_t* sector);

private:
    // Appends the entries of the sector in the buffer to list and follows its
    // extended entries. False when the sector is not a table sector or a boot
    // record it links to cannot be read.
    bool Parse(PartitionList& list);

    uint32_t extendedBase_;
    // Boot records read during the current Read, so a chain cannot loop.
    std::set<uint32_t> visited_;
};

} // namespace DravoFS

#endif
