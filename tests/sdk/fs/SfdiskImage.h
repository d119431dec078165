// Disk images made by sfdisk (an independent producer of DOS tables) and
// what sfdisk itself reports about them, for comparison with our reader.
#ifndef KALVIX_TEST_SFDISKIMAGE_H
#define KALVIX_TEST_SFDISKIMAGE_H

#include <cstdint>
#include <string>
#include <vector>

struct SfdiskEntry
{
    int slot;         // partition number as sfdisk names it: 1-4 primary, 5.. logical
    uint32_t start;   // absolute sector
    uint32_t size;    // sectors
    std::string type; // type byte in decimal, as the reader's type text
};

// Full path of sfdisk, or empty when it is not installed.
std::string FindSfdisk();

// Creates a sparse image of `bytes` at `path` and writes the table given as an
// sfdisk script in which "@" stands for the image path. Empty on success, else
// sfdisk's message.
std::string MakeSfdiskImage(const std::string& path, uint64_t bytes, const std::string& script);

// The partitions sfdisk lists for an image (its JSON dump), in its order.
bool ReadSfdiskEntries(const std::string& path, std::vector<SfdiskEntry>& entries, std::string& error);

// The data partitions a DOS reader must hand out for this listing: primaries
// in slot order, a type-5 entry replaced by the logical partitions. Any other
// container type (0x0F, 0x85) stays a data partition and hides its logicals.
std::vector<SfdiskEntry> ExpectedDataPartitions(const std::vector<SfdiskEntry>& listing);

#endif
