/*
 * Gives the adapter either the caller's own buffer or an aligned copy. Prepare makes that choice,
 * and Deliver copies arrived bytes back, doing nothing if no copy was made. The caller's buffer
 * must outlive both calls.
 */
#include "scsi/windows/AlignedTransferBuffer.h"

#include <cstring>
#include <new>

namespace DravoScsiLib {

bool AlignedTransferBuffer::Prepare(void* data, uint32_t length, uint32_t alignmentMask, bool toDevice)
{
    caller_ = static_cast<uint8_t*>(data);
    length_ = length;
    copy_.reset();
    transfer_ = data;
    if ((reinterpret_cast<uintptr_t>(data) & alignmentMask) == 0) {
        return true;
    }
    // An address that is a multiple of the smallest power of two above the
    // mask has every mask bit clear.
    uint64_t alignment = 1;
    while (alignment <= alignmentMask) {
        alignment <<= 1;
    }
    // With mask 3 the alignment is 4 and room is length + 3: a block starting at remainder 2 skips
    // 2 bytes, at remainder 0 none.
    const uint64_t room = length + alignment - 1;
    if (room > SIZE_MAX) {
        return false;
    }
    copy_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(room)]());
    if (!copy_) {
        return false;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(copy_.get());
    const uintptr_t skip = static_cast<uintptr_t>((alignment - start % alignment) % alignment);
    uint8_t* aligned = copy_.get() + skip;
    if (toDevice) {
        std::memcpy(aligned, caller_, length_);
    }
    transfer_ = aligned;
    return true;
}

void AlignedTransferBuffer::Deliver(uint32_t arrived)
{
    if (!copy_) {
        return;
    }
    std::memcpy(caller_, transfer_, arrived < length_ ? arrived : length_);
}

} // namespace DravoScsiLib
