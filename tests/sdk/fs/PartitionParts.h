// A data partition as the tests compare it: absolute start, size and type
// text, printable in failure messages.
#ifndef KALVIX_TEST_PARTITIONPARTS_H
#define KALVIX_TEST_PARTITIONPARTS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fs/PartitionType.h"

struct Part
{
    uint32_t start;
    uint32_t size;
    std::string type;
    bool operator==(const Part& o) const { return start == o.start && size == o.size && type == o.type; }
};

inline std::ostream& operator<<(std::ostream& out, const Part& p)
{
    return out << "{" << p.start << "," << p.size << ",type " << p.type << "}";
}

// The entries of a partition list, in list order.
inline std::vector<Part> Parts(const DravoFS::PartitionList& list)
{
    std::vector<Part> parts;
    for (const DravoFS::PartitionType* p : list) {
        parts.push_back(Part{p->GetStart(), p->GetSize(), p->GetType()});
    }
    return parts;
}

#endif
