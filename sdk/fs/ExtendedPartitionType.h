// ExtendedPartitionType: an extended-partition entry. It owns the entries of
// the extended boot record it points to.
#ifndef DRAVO_FS_EXTENDEDPARTITIONTYPE_H
#define DRAVO_FS_EXTENDEDPARTITIONTYPE_H

#include "fs/PartitionType.h"

namespace DravoFS {

class ExtendedPartitionType : public PartitionType
{
public:
    ExtendedPartitionType();
    ~ExtendedPartitionType() override;

    PartitionList& GetChildren() { return children_; }
    const PartitionList& GetChildren() const { return children_; }

private:
    PartitionList children_;
};

} // namespace DravoFS

#endif
