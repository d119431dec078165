/*
 * Scans sysfs for SCSI disks and checks the process's right to send vendor commands. ListDisks
 * collects the matching entries of the block directory with their addresses, sorts them, and only
 * then appends one location per disk to the caller's list. The address serves the sort alone; a
 * location is built from the device path. HasAccessRights is independent of the scan and reads
 * just the process status file.
 */
#include "scsi/linux/LinuxDiskSource.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <tuple>

namespace DravoScsiLib {

namespace {

// CAP_SYS_RAWIO's bit in the capability sets.
const unsigned kCapSysRawIo = 17;

struct ScsiDisk
{
    std::string name;
    bool hasAddress;
    std::array<unsigned long, 4> address; // host, channel, target, lun
};

// The trailing %c catches leftover text: "0:0:1:0" converts 4 fields and passes, "0:0:1:0x"
// converts 5 and "0:0:1" only 3, so both fail. A failed parse may already have written the leading
// numbers.
bool ParseAddress(const std::string& text, std::array<unsigned long, 4>& address)
{
    char tail = 0;
    return std::sscanf(text.c_str(), "%lu:%lu:%lu:%lu%c", &address[0], &address[1], &address[2], &address[3],
                       &tail) == 4;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An unreadable directory and an empty one both give an empty list; `opened` is how a caller tells
// them apart. Skipping names that start with a dot also drops "." and "..".
std::vector<std::string> ListDirectory(const std::string& path, bool* opened = nullptr)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (opened != nullptr) {
        *opened = dir != nullptr;
    }
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// The SCSI address of a disk: the name of its scsi_disk entry, else the last
// component of the device link (both read "host:channel:target:lun").
bool FindAddress(const std::string& deviceDir, std::array<unsigned long, 4>& address)
{
    for (const std::string& name : ListDirectory(deviceDir + "/scsi_disk")) {
        if (ParseAddress(name, address)) {
            return true;
        }
    }
    char target[4096];
    const ssize_t length = ::readlink(deviceDir.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const std::string link(target, static_cast<size_t>(length));
    const size_t slash = link.find_last_of('/');
    return ParseAddress(slash == std::string::npos ? link : link.substr(slash + 1), address);
}

} // namespace

LinuxDiskSource::LinuxDiskSource(std::string sysfsRoot, std::string devRoot, std::string procStatusPath)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)),
      procStatusPath_(std::move(procStatusPath))
{
}

bool LinuxDiskSource::ListDisks(std::vector<std::unique_ptr<DeviceLocation>>& disks)
{
    const std::string blockDir = sysfsRoot_ + "/block";
    bool opened = false;
    const std::vector<std::string> names = ListDirectory(blockDir, &opened);
    if (!opened) {
        return false;
    }

    std::vector<ScsiDisk> found;
    for (const std::string& name : names) {
        const std::string deviceDir = blockDir + "/" + name + "/device";
        // Block devices that are not SCSI disks, such as loop devices, lack this directory.
        if (!IsDirectory(deviceDir + "/scsi_disk")) {
            continue;
        }
        ScsiDisk disk{name, false, {}};
        disk.hasAddress = FindAddress(deviceDir, disk.address);
        found.push_back(disk);
    }
    // Numeric address order; a disk without a readable address goes last.
    std::sort(found.begin(), found.end(), [](const ScsiDisk& a, const ScsiDisk& b) {
        // The negated flag is false for a disk with an address, and false sorts first. Comparing
        // numbers puts 2:0:0:0 before 10:0:0:0, which text order would reverse; the name settles
        // ties.
        return std::make_tuple(!a.hasAddress, a.address, a.name) <
               std::make_tuple(!b.hasAddress, b.address, b.name);
    });
    for (const ScsiDisk& disk : found) {
        disks.push_back(
            std::unique_ptr<DeviceLocation>(new DiskInterfaceLocation(devRoot_ + "/" + disk.name)));
    }
    return true;
}

bool LinuxDiskSource::HasAccessRights()
{
    std::ifstream in(procStatusPath_);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "CapEff:") != 0) {
            continue;
        }
        // The rest of the line is a hexadecimal mask. Bit 17 is 20000h, so a mask of 0 gives false
        // and 3fffffffffh gives true.
        std::istringstream fields(line.substr(7));
        unsigned long long mask = 0;
        if (!(fields >> std::hex >> mask)) {
            return false;
        }
        return (mask >> kCapSysRawIo) & 1ULL;
    }
    // A status file that cannot be opened, or has no CapEff line, counts as lacking the right.
    return false;
}

DiskSource& PlatformDiskSource()
{
    static LinuxDiskSource source;
    return source;
}

std::string AccessDenialText(DeviceLocation::Denial denial)
{
    if (denial == DeviceLocation::Denial::Command)
        return "the kernel refused the Kalvix's vendor commands on %1: they need CAP_SYS_RAWIO "
               "(run as root or grant the capability)";
    return "%1 cannot be opened: read access to the disk node is missing (run as root)";
}

} // namespace DravoScsiLib
