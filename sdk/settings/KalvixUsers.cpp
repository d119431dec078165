#include "settings/KalvixUsers.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace DravoKalvix {

namespace {

// Text of a fixed field up to its first NUL byte.
std::string FieldText(const uint8_t* field, uint32_t size)
{
    return std::string(field, std::find(field, field + size, 0));
}

// Byte offsets are 32-bit: the last block whose start can be addressed.
const uint64_t kLastBlockOffset = std::numeric_limits<uint32_t>::max() - KalvixUsers::kBlockSize + 1;

} // namespace

KalvixUsers::KalvixUsers(const DravoIODevice::spBaseIODevice& partition) : entries_(), partition_(partition)
{
}

KalvixUsers::~KalvixUsers()
{
    Clear();
    partition_ = DravoIODevice::spBaseIODevice();
}

void KalvixUsers::Clear()
{
    entries_.clear();
}

bool KalvixUsers::Read()
{
    Clear();
    if (!partition_) {
        return false;
    }
    uint8_t block[kBlockSize];
    // Offsets are 64-bit here so that an area without an end marker that runs
    // to 4 GiB ends the loop instead of wrapping back to offset 0.
    for (uint64_t offset = 0; offset <= kLastBlockOffset; offset += kBlockSize) {
        std::memset(block, 0, sizeof(block));
        uint32_t done = 0;
        if (!partition_->Read(static_cast<uint32_t>(offset), kBlockSize, block, &done)) {
            return false;
        }
        for (uint32_t entry = 0; entry < kBlockSize && entry < done; entry += kEntrySize) {
            const uint8_t* raw = block + entry;
            if (raw[0] == 0) {
                return true;
            }
            entries_.emplace_back(FieldText(raw, kNameSize), FieldText(raw + kNameSize, kSecondTextSize),
                                  (raw[kFlagOffset] & kFlagBit) != 0);
        }
    }
    return false;
}

bool KalvixUsers::Erase()
{
    if (!partition_) {
        return false;
    }
    uint64_t areaSize = 0;
    if (!partition_->GetSize(areaSize)) {
        return false;
    }
    // Find where the stored list ends: just after its end-marker entry, or at
    // the end of the area when it has no marker.
    uint64_t wipeEnd = 0;
    bool markerFound = false;
    uint8_t block[kBlockSize];
    for (uint64_t offset = 0; offset <= kLastBlockOffset && !markerFound; offset += kBlockSize) {
        std::memset(block, 0, sizeof(block));
        uint32_t done = 0;
        if (!partition_->Read(static_cast<uint32_t>(offset), kBlockSize, block, &done)) {
            if (offset < areaSize) {
                // A read inside the area failed: where the list ends is
                // unknown, and erasing only its start would hide the rest.
                return false;
            }
            break;
        }
        if (done > kBlockSize) {
            done = kBlockSize;
        }
        for (uint32_t entry = 0; entry < done; entry += kEntrySize) {
            const uint32_t entryEnd = std::min(entry + kEntrySize, done);
            wipeEnd = offset + entryEnd;
            if (block[entry] == 0) {
                markerFound = true;
                break;
            }
        }
        if (done < kBlockSize) {
            break;
        }
    }
    if (wipeEnd == 0) {
        return false;
    }

    // Zero every entry of the list, the end marker included, so that no name or
    // second text outlives the erase; nothing after the marker is touched.
    // The blocks are zeroed one write each, from the last to the first: a cut
    // between two writes (power loss, unplug, a refused command) leaves the
    // entries before the zeroed blocks followed by a zero first byte, i.e. a
    // shorter list that still ends in a marker, so the next erase finds and
    // wipes everything that is left.
    const uint8_t zeros[kBlockSize] = {};
    uint64_t blockStart = (wipeEnd - 1) / kBlockSize * kBlockSize;
    for (;;) {
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, wipeEnd - blockStart));
        uint32_t done = 0;
        if (!partition_->Write(static_cast<uint32_t>(blockStart), size, zeros, &done) || done != size) {
            return false;
        }
        if (blockStart == 0) {
            break;
        }
        blockStart -= kBlockSize;
    }
    return true;
}

} // namespace DravoKalvix
