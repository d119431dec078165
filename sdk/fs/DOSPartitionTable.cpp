#include "fs/DOSPartitionTable.h"

#include <limits>

#include "fs/ExtendedPartitionType.h"
#include "iodevice/ByteOrder.h"

namespace DravoFS {

namespace {

const uint64_t kLastSector = std::numeric_limits<uint32_t>::max();

} // namespace

DOSPartitionTable::DOSPartitionTable(DravoIODevice::BaseIODevice* device)
    : PartitionTable(device), extendedBase_(0), visited_()
{
}

DOSPartitionTable::~DOSPartitionTable() = default;

bool DOSPartitionTable::HasBootSignature(const uint8_t* sector)
{
    return sector != nullptr && sector[kSignatureOffset] == 0x55 && sector[kSignatureOffset + 1] == 0xAA;
}

bool DOSPartitionTable::IsValidSector(const uint8_t* sector)
{
    if (!HasBootSignature(sector)) {
        return false;
    }
    for (uint32_t slot = 0; slot < kEntryCount; ++slot) {
        const uint8_t boot = sector[kEntryOffset + slot * kEntrySize];
        if (boot != 0x00 && boot != 0x80) {
            return false;
        }
    }
    return true;
}

bool DOSPartitionTable::Probe()
{
    currentSector_ = 0;
    return ReadSector() && IsValidSector(sector_.get());
}

bool DOSPartitionTable::Read()
{
    currentSector_ = 0;
    if (!ReadSector()) {
        return false;
    }
    if (IsValidSector(sector_.get())) {
        visited_.clear();
        visited_.insert(0);
        return Parse(partitions_);
    }
    // A boot signature without a table (a volume boot sector): no partitions.
    return HasBootSignature(sector_.get());
}

bool DOSPartitionTable::Write()
{
    return false;
}

bool DOSPartitionTable::InitSector(uint8_t* buffer)
{
    if (buffer == nullptr) {
        return false;
    }
    buffer[kSignatureOffset] = 0x55;
    buffer[kSignatureOffset + 1] = 0xAA;
    return true;
}

bool DOSPartitionTable::Parse(PartitionList& list)
{
    if (!IsValidSector(sector_.get())) {
        return false;
    }

    // Only the entries of this sector are walked below, so entries already in
    // the list are never made absolute twice.
    const size_t before = list.size();
    for (uint32_t slot = 0; slot < kEntryCount; ++slot) {
        const uint8_t* raw = sector_.get() + kEntryOffset + slot * kEntrySize;
        const uint8_t type = raw[4];
        if (type == 0) {
            continue;
        }
        PartitionType* entry = (type == kExtendedType) ? new ExtendedPartitionType() : new PartitionType();
        entry->SetStart(DravoIODevice::GetLittleEndian32(raw + 8));
        entry->SetSize(DravoIODevice::GetLittleEndian32(raw + 12));
        entry->SetType(type);
        list.push_back(entry);
    }
    PartitionList::iterator it = list.begin();
    std::advance(it, before);

    // Ordinary entries count from this boot record; links from the start of the
    // primary extended partition.
    const uint32_t tableSector = currentSector_;
    bool linksRelative = true;
    // Cleared when a linked boot record cannot be read or parsed: no further
    // link is followed, but every remaining entry is still made absolute.
    bool follow = true;
    bool result = true;

    while (it != list.end()) {
        PartitionType* entry = *it;
        ExtendedPartitionType* extended = dynamic_cast<ExtendedPartitionType*>(entry);
        uint64_t absolute = 0;
        if (extended != nullptr && entry->GetType() == std::to_string(kExtendedType)) {
            if (follow) {
                const uint64_t target = static_cast<uint64_t>(extendedBase_) + extended->GetStart();
                if (extendedBase_ == 0) {
                    extendedBase_ = extended->GetStart();
                    linksRelative = false;
                }
                // A boot record already visited (a chain pointing back at itself
                // or an earlier record), one past 32 bits, or one beyond the bound
                // ends the chain as if it could not be read.
                if (target > kLastSector || visited_.count(static_cast<uint32_t>(target)) != 0 ||
                    visited_.size() >= kMaxBootRecords) {
                    follow = false;
                    result = false;
                } else {
                    visited_.insert(static_cast<uint32_t>(target));
                    currentSector_ = static_cast<uint32_t>(target);
                    if (!ReadSector()) {
                        follow = false;
                        result = false;
                    } else if (!Parse(extended->GetChildren())) {
                        follow = false;
                    }
                }
            }
            absolute =
                linksRelative ? static_cast<uint64_t>(extendedBase_) + entry->GetStart() : entry->GetStart();
        } else {
            absolute = static_cast<uint64_t>(tableSector) + entry->GetStart();
        }
        // A start that does not fit a 32-bit sector number cannot be addressed;
        // wrapping it would point at the wrong sectors, so the entry is dropped.
        if (absolute > kLastSector) {
            delete entry;
            it = list.erase(it);
            continue;
        }
        entry->SetStart(static_cast<uint32_t>(absolute));
        ++it;
    }
    return result;
}

} // namespace DravoFS
