/*
 * Deletes the child entries along with their container, so nested extended entries go recursively.
 */
#include "fs/ExtendedPartitionType.h"

namespace DravoFS {

ExtendedPartitionType::ExtendedPartitionType() = default;

ExtendedPartitionType::~ExtendedPartitionType()
{
    for (PartitionType* child : children_) {
        delete child;
    }
    children_.clear();
}

} // namespace DravoFS
