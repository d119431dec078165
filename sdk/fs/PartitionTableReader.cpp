/*
 * Loads a DOS table in two steps, probe then read, and turns its tree of entries into one flat
 * list. A new Load frees the previous table, so pointers handed out earlier must not be used after
 * it.
 */
#include "fs/PartitionTableReader.h"

#include "fs/ExtendedPartitionType.h"

namespace DravoFS {

namespace {

// Depth-first: each extended entry is replaced by the walk of its children.
void Flatten(const PartitionList& entries, PartitionList& out)
{
    // With entries A, E holding B and C, then D, the result is A, B, C, D.
    for (PartitionType* entry : entries) {
        const ExtendedPartitionType* extended = dynamic_cast<const ExtendedPartitionType*>(entry);
        if (extended != nullptr) {
            Flatten(extended->GetChildren(), out);
        } else {
            out.push_back(entry);
        }
    }
}

} // namespace

PartitionTableReader::PartitionTableReader(DravoIODevice::BaseIODevice* device) : device_(device), table_() {}

PartitionTableReader::~PartitionTableReader() = default;

bool PartitionTableReader::Load()
{
    table_.reset(new DOSPartitionTable(device_));
    // A failed probe leaves no table, so GetPartitions then returns an empty list.
    if (!table_->Probe()) {
        table_.reset();
        return false;
    }
    return table_->Read();
}

PartitionList PartitionTableReader::GetPartitions() const
{
    PartitionList out;
    if (table_) {
        Flatten(table_->GetEntries(), out);
    }
    return out;
}

} // namespace DravoFS
