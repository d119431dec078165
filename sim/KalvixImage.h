// Creation of emulated disk images: a healthy Kalvix disk (DOS table with
// three primary and three logical data partitions, layout block, settings
// block, users list) and foreign disks (another maker's plain disk).
#ifndef KALVIX_SIM_KALVIXIMAGE_H
#define KALVIX_SIM_KALVIXIMAGE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SimConfig.h"

namespace KalvixSim {

const uint64_t kMiB = 1024 * 1024;

struct KalvixImageOptions
{
    uint64_t sizeBytes = 512 * kMiB;
    std::string name = "Kalvix";
    std::array<uint8_t, 6> mac = {{0x02, 0x4b, 0x56, 0x58, 0x00, 0x01}};
    uint8_t version = 0x10; // 1.0
    int users = 2;
    // Data partitions of the DOS table (at least 1): the first three are
    // primaries, the others logical partitions of one extended partition. In
    // order of start: boot/spare, LinuxKernel, RootFS, ConfLog, LogOn, user
    // data, then extra ones; the last one takes the rest of the disk.
    int dataPartitions = 6;
    // Sizes of the partitions before the last one, in bytes.
    uint64_t bootBytes = 4 * kMiB;
    uint64_t kernelBytes = 16 * kMiB;
    uint64_t rootfsBytes = 320 * kMiB;
    uint64_t conflogBytes = 8 * kMiB;
    uint64_t logonBytes = 8 * kMiB;
    uint64_t extraBytes = 8 * kMiB; // user data when it is not last, and every extra partition
    uint32_t blockSize = 512;
    // Written to the sidecar NAME.kvxdisk.json when set (an identity of another
    // maker, faults, ...); otherwise a stale sidecar is removed.
    bool writeSidecar = false;
    SimConfig sidecar;
    // False: the image file is created exclusively, so an existing file (or a
    // link in its place) is never overwritten, and a file left half-written
    // by a failure is removed again.
    bool replaceExisting = true;

    // A small image (24 MiB) with the same structure, for tests.
    static KalvixImageOptions Compact();
};

// One data partition as laid out in the image (blocks of the image).
struct ImagePartition
{
    int number = 0;    // 4, 5, ... in ascending order of start
    std::string label; // "Boot", "LinuxKernel", "RootFS", "ConfLog", "LogOn", "UserData", "Extra1", ...
    uint64_t first = 0;
    uint64_t count = 0;
    bool logical = false;
    uint64_t ebrBlock = 0; // the logical partition's extended boot record
};

struct ImageLayout
{
    uint32_t blockSize = 512;
    uint64_t blockCount = 0;
    uint64_t settingsFirst = 0, settingsLast = 0; // layout entry 2
    uint64_t usersFirst = 0, usersLast = 0;       // layout entry 3
    uint64_t extendedFirst = 0, extendedCount = 0;
    std::vector<ImagePartition> partitions;
};

// Creates (or overwrites) a Kalvix disk image at path. False with a one-line
// reason in *error when the options do not fit or the file cannot be written.
bool CreateKalvixImage(const std::string& path, const KalvixImageOptions& options,
                       std::string* error = nullptr, ImageLayout* layout = nullptr);

// Creates (or overwrites) a foreign disk: a zero image of sizeBytes with a
// one-partition DOS table and a sidecar naming another maker's product; its
// device knows no raw commands.
bool CreateForeignImage(const std::string& path, uint64_t sizeBytes, const std::string& vendor = "Generic ",
                        const std::string& product = "USB Flash Disk  ", std::string* error = nullptr);

// The recognisable header written at the start of each data partition
// ("KVXSIM:" followed by the partition label).
std::string PartitionHeader(const std::string& label);

} // namespace KalvixSim

#endif
