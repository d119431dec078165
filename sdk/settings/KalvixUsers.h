// KalvixUsers: the users list kept at the start of the users partition, a
// sequence of 128-byte entries (name 0..63, second text 64..126, flag in bit 7
// of byte 127). An entry whose first byte is 0 ends the list.
#ifndef DRAVO_SETTINGS_KALVIXUSERS_H
#define DRAVO_SETTINGS_KALVIXUSERS_H

#include <cstdint>
#include <vector>

#include "iodevice/BaseIODevice.h"
#include "settings/UserEntry.h"
#include "smartpointer"

namespace DravoKalvix {

class KalvixUsers
{
public:
    static constexpr uint32_t kEntrySize = 128;
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint32_t kNameSize = 64;
    static constexpr uint32_t kSecondTextSize = 63;
    static constexpr uint32_t kFlagOffset = 127;
    static constexpr uint8_t kFlagBit = 0x80;

    // The partition may be empty; Read and Erase then fail.
    explicit KalvixUsers(const DravoIODevice::spBaseIODevice& partition);
    ~KalvixUsers();

    // Replaces the entries in memory with the stored list. False when a read
    // fails before the end marker; the entries taken so far stay.
    bool Read();
    // Makes the stored list empty: every stored entry up to and including the
    // end marker (or up to the end of the area when it has none) is overwritten
    // with zeros; nothing after the end marker changes. Memory is untouched.
    // The blocks are zeroed from the last to the first, so an erase cut off
    // part-way leaves a shorter list that the next erase finds whole. False,
    // with nothing written, when a read inside the area fails.
    bool Erase();
    // Drops the entries held in memory.
    void Clear();

    const std::vector<UserEntry>& GetEntries() const { return entries_; }

private:
    std::vector<UserEntry> entries_;
    DravoIODevice::spBaseIODevice partition_;
};

typedef SmartPointer<KalvixUsers> spKalvixUsers;

} // namespace DravoKalvix

#endif
