// PartitionType: one entry of a partition table: first sector, number of
// sectors and the type byte as decimal text ("131" for type 0x83).
#ifndef DRAVO_FS_PARTITIONTYPE_H
#define DRAVO_FS_PARTITIONTYPE_H

#include <cstdint>
#include <list>
#include <string>

namespace DravoFS {

class PartitionType
{
public:
    PartitionType();
    virtual ~PartitionType();

    PartitionType(const PartitionType&) = delete;
    PartitionType& operator=(const PartitionType&) = delete;

    uint32_t GetStart() const { return start_; }
    uint32_t GetSize() const { return size_; }
    // A copy of the type text.
    std::string GetType() const { return type_; }
    // Stores the type byte as decimal text.
    void SetType(unsigned long type);

    void SetStart(uint32_t start) { start_ = start; }
    void SetSize(uint32_t size) { size_ = size; }

protected:
    uint32_t start_;
    uint32_t size_;
    std::string type_;
};

typedef std::list<PartitionType*> PartitionList;

} // namespace DravoFS

#endif
