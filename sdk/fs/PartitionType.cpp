/*
 * A new entry has zero start and size and empty type text.
 */
#include "fs/PartitionType.h"

namespace DravoFS {

PartitionType::PartitionType() : start_(0), size_(0), type_() {}

PartitionType::~PartitionType() = default;

void PartitionType::SetType(unsigned long type)
{
    type_ = std::to_string(type);
}

} // namespace DravoFS
