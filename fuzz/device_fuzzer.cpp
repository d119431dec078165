// libFuzzer target for what the updater reads from a device: a Kalvix whose
// system structures are damaged (a worn-out disk, a half-written settings
// record, a device of another firmware) is opened as the device list opens
// it, everything the window and kalvixctl show is read from it, and then its
// settings are reset as a factory reset does. Nothing may crash, hang or
// write outside the device.
//
// The disk is a small healthy emulated Kalvix; the input is a list of patches
// to its system structures (boot record, layout block, settings area, users
// area, the extended boot records), each a record
//
//     structure (1 byte), offset in it (2 bytes), length (1 byte), bytes
//
// so that the fuzzer reaches past the first checks into every reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "KalvixImage.h"
#include "SimDevice.h"
#include "SimLocation.h"
#include "iodevice/BaseIODevice.h"
#include "platform/File.h"
#include "kalvix/KalvixDrive.h"
#include "scsi/DriveInfo.h"

namespace {

struct Region
{
    uint64_t offset;
    uint64_t size;
};

std::string imagePath;
std::vector<uint8_t> healthy;  // the image before any patch
std::vector<Region> regions;   // the structures that patches land in
uint32_t blockSize = 512;

DravoPlatform::File image;

// Puts the healthy bytes back over [offset, offset + length) of the image.
void Restore(uint64_t offset, uint64_t length)
{
    if (offset >= healthy.size())
        return;
    length = std::min<uint64_t>(length, healthy.size() - offset);
    if (!image.WriteAt(offset, healthy.data() + offset, size_t(length)))
        __builtin_trap();
}

// Opens, reads and resets the device; returns the commands it answered.
std::vector<KalvixSim::SimLogEntry> ExerciseDrive()
{
    auto device = std::make_shared<KalvixSim::SimDevice>(imagePath, KalvixSim::SimConfig());
    DravoScsiLib::spDriveInfo info(new DravoScsiLib::DriveInfo(new KalvixSim::SimLocation(device)));
    DravoKalvix::KalvixDrive drive(info);
    if (!drive.Open())
        return device->Commands();

    // What the device list, info and the window show.
    uint8_t version = 0;
    std::string name, mac;
    drive.GetVersion(&version);
    drive.GetName(name);
    drive.GetMacAddress(mac);
    DravoKalvix::KalvixDrive::NetworkSettings network;
    drive.GetNetworkSettings(network);
    std::vector<DravoKalvix::KalvixDrive::UserSummary> users;
    drive.GetUsers(users);

    // Every numbered partition opens and reads its first block (the table
    // may claim blocks past the disk's end; the read then fails cleanly).
    std::vector<uint8_t> block(blockSize);
    for (const auto& entry : drive.GetPartitionMap()) {
        DravoIODevice::spBaseIODevice partition;
        if (drive.OpenPartition(entry.first, partition) && partition->Open()) {
            uint32_t done = 0;
            partition->ReadBlocks(0, 1, block.data(), &done);
            partition->Close();
        }
    }

    // A factory reset of the settings on the damaged device: it writes into
    // the settings and users areas that the layout block names, nowhere else.
    const DravoKalvix::PartitionExtent settingsArea = drive.GetPartitionMap().at(2);
    const DravoKalvix::PartitionExtent usersArea = drive.GetPartitionMap().at(3);
    drive.ClearUsers();
    drive.SetNetworkSettings(false, "192.168.0.100", "255.255.255.0", "192.168.0.1", {});
    drive.SetName("Kalvix");
    drive.Close();
    const std::vector<KalvixSim::SimLogEntry> commands = device->Commands();
    const auto inside = [](const KalvixSim::SimLogEntry& write, const DravoKalvix::PartitionExtent& area) {
        return write.lba >= area.firstBlock && write.lba - area.firstBlock <= area.blockCount &&
               write.blocks <= area.blockCount - (write.lba - area.firstBlock);
    };
    for (const KalvixSim::SimLogEntry& command : commands) {
        if (command.event == KalvixSim::SimEvent::Command && command.opcode == KalvixSim::Opcode::RawWrite &&
            !inside(command, settingsArea) && !inside(command, usersArea))
            __builtin_trap();
    }
    return commands;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In memory where there is a memory file system: the image is rewritten
    // for every input.
    char folder[] = "/dev/shm/kalvix-device-fuzzer-XXXXXX";
    char fallback[] = "/tmp/kalvix-device-fuzzer-XXXXXX";
    const char* made = ::mkdtemp(folder);
    if (made == nullptr)
        made = ::mkdtemp(fallback);
    if (made == nullptr)
        std::exit(1);
    imagePath = std::string(made) + "/fuzz.kvxdisk";

    // A small Kalvix with every structure of a real one, logical partitions too.
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.sizeBytes = 4 * 1024 * 1024;
    options.bootBytes = options.kernelBytes = options.rootfsBytes = 96 * 1024;
    options.conflogBytes = options.logonBytes = options.extraBytes = 96 * 1024;
    options.dataPartitions = 7;
    options.users = 3;
    KalvixSim::ImageLayout layout;
    std::string error;
    if (!KalvixSim::CreateKalvixImage(imagePath, options, &error, &layout)) {
        std::fprintf(stderr, "device_fuzzer: %s\n", error.c_str());
        std::exit(1); // libFuzzer ignores what this function returns
    }
    healthy.resize(size_t(options.sizeBytes));
    if (!image.Open(imagePath, DravoPlatform::OpenMode::ReadWrite) ||
        !image.ReadAt(0, healthy.data(), healthy.size()))
        std::exit(1);
    blockSize = layout.blockSize;
    regions.push_back({0, 4 * uint64_t(blockSize)}); // boot record and layout block
    regions.push_back({layout.settingsFirst * blockSize, (layout.settingsLast - layout.settingsFirst + 1) * blockSize});
    regions.push_back({layout.usersFirst * blockSize, (layout.usersLast - layout.usersFirst + 1) * blockSize});
    for (const KalvixSim::ImagePartition& partition : layout.partitions) {
        if (partition.logical)
            regions.push_back({partition.ebrBlock * blockSize, blockSize});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The image file is healthy between inputs: what an input patches, and
    // what the device was made to write, is put back afterwards.
    std::vector<std::pair<uint64_t, uint64_t>> patched;
    size_t at = 0;
    while (size - at >= 4) {
        const Region& region = regions[data[at] % regions.size()];
        const uint64_t offset = ((uint64_t(data[at + 1]) << 8) | data[at + 2]) % region.size;
        size_t length = data[at + 3];
        at += 4;
        length = std::min({length, size - at, size_t(region.size - offset)});
        if (!image.WriteAt(region.offset + offset, data + at, length))
            __builtin_trap();
        patched.emplace_back(region.offset + offset, length);
        at += length;
    }
    const std::vector<KalvixSim::SimLogEntry> commands = ExerciseDrive();
    for (const auto& patch : patched)
        Restore(patch.first, patch.second);
    for (const KalvixSim::SimLogEntry& command : commands) {
        if (command.event != KalvixSim::SimEvent::Command)
            continue;
        if (command.opcode == KalvixSim::Opcode::Write10)
            __builtin_trap(); // the user's share is never written
        if (command.opcode == KalvixSim::Opcode::RawWrite)
            Restore(command.lba * blockSize, uint64_t(command.blocks) * blockSize);
    }
    // Now and then: the image is healthy again, so inputs do not leak into
    // each other.
    static unsigned runs = 0;
    if (++runs % 1024 == 0) {
        std::vector<uint8_t> now(healthy.size());
        if (!image.ReadAt(0, now.data(), now.size()) || now != healthy)
            __builtin_trap();
    }
    return 0;
}
