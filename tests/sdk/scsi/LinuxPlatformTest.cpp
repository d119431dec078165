// The Linux platform layer: disk listing over a directory laid out like
// /sys/block, the rights check, the request size limit, and the SG_IO
// transport's error paths on a regular file and a loop device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Oracle.h"
#include "scsi/DriveList.h"
#include "scsi/ScsiBlockDevice.h"
#include "scsi/linux/LinuxDiskSource.h"
#include "scsi/linux/LinuxScsiTransport.h"

using namespace DravoScsiLib;
namespace fs = std::filesystem;

namespace {

// Owns a fresh directory under /tmp for the length of one test and removes the whole tree on
// destruction. Declare it before whatever uses its path, because locals are destroyed in reverse
// order. A copy would name the same directory, and the first of the two to go would delete it for
// both.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kalvix-scsi-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Replaces the content of the file and creates missing parent directories first. The stream is a
// temporary, closed at the end of its statement, so the text is on file before the code under test
// opens it.
void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::vector<std::string> Paths(const std::vector<std::unique_ptr<DeviceLocation>>& disks)
{
    std::vector<std::string> paths;
    for (const auto& disk : disks) {
        paths.push_back(disk->GetPath());
    }
    return paths;
}

// Runs a command line; true when it exited with status 0.
bool RunCommand(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char chunk[256];
    std::string text;
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) {
        text += chunk;
    }
    if (output != nullptr) {
        *output = text;
    }
    // pclose gives a wait status, not the bare exit code: zero means a normal exit with code 0,
    // and a nonzero code or death by signal both compare unequal.
    return ::pclose(pipe) == 0;
}

// A request that reads `length` bytes from the device.
PassThroughRequest DataInRequest(const uint8_t* cdb, uint32_t cdbLength, uint8_t* data, uint32_t length)
{
    PassThroughRequest request;
    request.cdb = cdb;
    request.cdbLength = cdbLength;
    request.direction = DataDirection::FromDevice;
    request.data = data;
    request.dataLength = length;
    request.timeoutSeconds = 2;
    return request;
}

} // namespace

TEST(LinuxDiskSource, ListsScsiDisksInNumericAddressOrder)
{
    TempDir root;
    const fs::path block = fs::path(root.Path()) / "sys/block";
    // name -> SCSI address of its scsi_disk entry ("" for none)
    const std::vector<std::pair<std::string, std::string>> scsiDisks = {
        {"sda", "2:0:0:0"}, {"sdb", "0:0:10:0"}, {"sdc", "0:0:2:0"}, {"sdd", ""}, {"sdf", "0:0:2:1"}};
    for (const auto& disk : scsiDisks) {
        // An empty address still gets the scsi_disk directory, only without an entry in it: sdd
        // counts as a SCSI disk whose address is unknown.
        fs::create_directories(block / disk.first / "device/scsi_disk");
        if (!disk.second.empty()) {
            fs::create_directories(block / disk.first / "device/scsi_disk" / disk.second);
        }
    }
    // The address can also come from the device link, as in the real tree.
    const fs::path target = fs::path(root.Path()) / "sys/devices/host0/target0:0:1/0:0:1:0";
    // No address entry is made below scsi_disk here, so 0:0:1:0 can be learned only from the name
    // of the directory that the device link leads to.
    fs::create_directories(target / "scsi_disk");
    fs::create_directories(block / "sde");
    fs::create_directory_symlink(target, block / "sde/device");
    // Not SCSI disks: no device at all, or a device without scsi_disk.
    fs::create_directories(block / "loop0");
    fs::create_directories(block / "nvme0n1/device");
    fs::create_directories(block / "sdz/device/scsi_generic");

    LinuxDiskSource source(root.Path() + "/sys", "/devroot");
    std::vector<std::unique_ptr<DeviceLocation>> disks;
    ASSERT_TRUE(source.ListDisks(disks));
    // Sorted by the four numbers of the address: sde 0:0:1:0, sdc 0:0:2:0, sdf 0:0:2:1, sdb
    // 0:0:10:0, sda 2:0:0:0, then sdd, which has none. Compared as text, 0:0:10:0 would come
    // before 0:0:2:0.
    const std::vector<std::string> expected = {"/devroot/sde", "/devroot/sdc", "/devroot/sdf",
                                               "/devroot/sdb", "/devroot/sda", "/devroot/sdd"};
    EXPECT_EQ(Paths(disks), expected);
    for (const auto& disk : disks) {
        EXPECT_NE(dynamic_cast<DiskInterfaceLocation*>(disk.get()), nullptr);
        EXPECT_EQ(&disk->GetTransport(), &PlatformTransport());
    }
}

TEST(LinuxDiskSource, AMissingBlockDirectoryIsAnEmptyScan)
{
    TempDir root;
    LinuxDiskSource source(root.Path() + "/nothing-here", "/dev");
    std::vector<std::unique_ptr<DeviceLocation>> disks;
    EXPECT_FALSE(source.ListDisks(disks));
    EXPECT_TRUE(disks.empty());

    // Enumeration reports a scan that found nothing.
    SetDiskSource(&source);
    DriveList list;
    // A leftover entry, so that the empty list afterwards proves Enumerate discards the old
    // content even when the scan fails.
    list.push_back(spDriveInfo(new DriveInfo()));
    EXPECT_TRUE(list.Enumerate());
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.Filter("Dravo   ", "Kalvixo         ").empty());
    // The replacement is undone while the local source still exists; later tests must not reach it
    // through the global setting.
    SetDiskSource(nullptr);
}

TEST(LinuxDiskSource, RightsFollowCapSysRawIoInTheEffectiveSet)
{
    TempDir root;
    const std::string status = root.Path() + "/status";
    // CAP_SYS_RAWIO is bit 17, mask 20000h. The value ending in feffffff lacks bit 24 but has bit
    // 17 and passes; the one ending in fffdffff lacks bit 17 and fails. A status text without a
    // CapEff line, or with one that is no hexadecimal number, grants nothing.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Name:\tx\nCapPrm:\t0000000000020000\nCapEff:\t0000000000020000\n", true},
        {"CapEff:\t000001ffffffffff\n", true},
        {"CapEff:\t000001fffeffffff\n", true},
        {"CapEff:\t0000000000000000\n", false},
        // Permitted is not enough; bit 17 has to be effective.
        {"CapPrm:\t000001ffffffffff\nCapEff:\t000001fffffdffff\n", false},
        {"Name:\tx\n", false},
        {"CapEff:\tzz\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        WriteFile(status, c.first);
        LinuxDiskSource source("/sys", "/dev", status);
        EXPECT_EQ(source.HasAccessRights(), c.second);
    }
    LinuxDiskSource missing("/sys", "/dev", root.Path() + "/absent");
    EXPECT_FALSE(missing.HasAccessRights());

    // The real process: the answer agrees with the kernel's capget.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface fills two elements of 32 bits each, hence the array. Bit 17 lies
    // in element 17 / 32 = 0 at position 17 % 32 = 17; pid 0 in the header asks about the caller.
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    const bool rawIo = (data[CAP_SYS_RAWIO / 32].effective >> (CAP_SYS_RAWIO % 32)) & 1;
    EXPECT_EQ(LinuxDiskSource().HasAccessRights(), rawIo);
}

TEST(LinuxScsiTransport, SysfsGivesTheRequestLimitOfADiskOrOfAPartitionsDisk)
{
    TempDir root;
    const fs::path devBlock = fs::path(root.Path()) / "dev/block";
    WriteFile(devBlock / "8:0/queue/max_sectors_kb", "120\n");
    fs::create_directories(devBlock / "8:0/sda1");
    // The partition's own directory has no queue entry. The link resolves to 8:0/sda1, whose
    // parent is the disk, and there the 120 is found: 120 * 1024 = 122880 bytes for 8:1 as for
    // 8:0.
    fs::create_directory_symlink(devBlock / "8:0/sda1", devBlock / "8:1");
    WriteFile(devBlock / "8:16/queue/max_sectors_kb", "garbage\n");

    LinuxScsiTransport transport(root.Path());
    EXPECT_EQ(transport.SysfsMaxTransferLength(8, 0), 120u * 1024);
    EXPECT_EQ(transport.SysfsMaxTransferLength(8, 1), 120u * 1024);
    EXPECT_EQ(transport.SysfsMaxTransferLength(8, 16), 0u);
    EXPECT_EQ(transport.SysfsMaxTransferLength(8, 32), 0u);
}

TEST(LinuxScsiTransport, ARegularFileRefusesTheRequestAndTheHandleStaysOpen)
{
    TempDir root;
    const std::string file = root.Path() + "/disk.img";
    WriteFile(file, std::string(4096, 'x'));

    LinuxScsiTransport transport;
    EXPECT_EQ(transport.OpenPath(root.Path() + "/absent"), kInvalidHandle);
    const SystemHandle handle = transport.OpenPath(file);
    ASSERT_NE(handle, kInvalidHandle);
    EXPECT_EQ(transport.MaxTransferLength(handle), 0u);
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 0xFF, 0};
    uint8_t data[255];
    PassThroughReply reply;
    EXPECT_FALSE(transport.PassThrough(handle, DataInRequest(cdb, sizeof cdb, data, sizeof data), reply));
    EXPECT_TRUE(transport.ClosePath(handle));

    // Through the SCSI device: the command fails, nothing is stored and the
    // handle stays open until the device goes.
    spDriveInfo drive(new DriveInfo(new DiskInterfaceLocation(file)));
    ScsiBlockDevice device(drive);
    uint32_t count = 5, size = 5;
    EXPECT_FALSE(device.ReadCapacity(count, size));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(device.IsOpen());
    EXPECT_EQ(device.GetStatus().scsiStatus, 0);
    EXPECT_EQ(device.GetStatus().sense[0], 0);
    EXPECT_TRUE(device.Close());
    EXPECT_FALSE(device.IsOpen());
}

TEST(LinuxScsiTransport, TheDiskNodeOpensReadOnlyNonBlockingAndCloseOnExec)
{
    // Closing a descriptor opened for writing makes udev probe the disk again;
    // the transport never opens one.
    TempDir root;
    const std::string file = root.Path() + "/disk.img";
    WriteFile(file, std::string(512, 'x'));
    LinuxScsiTransport transport;
    const SystemHandle handle = transport.OpenPath(file);
    ASSERT_NE(handle, kInvalidHandle);
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(handle));
    std::string line;
    unsigned long flags = 0;
    bool found = false;
    while (std::getline(info, line)) {
        if (line.compare(0, 6, "flags:") == 0) {
            // The kernel prints the flags in octal, hence base 8; stoul skips the tab after the
            // colon.
            flags = std::stoul(line.substr(6), nullptr, 8);
            found = true;
        }
    }
    EXPECT_TRUE(transport.ClosePath(handle));
    ASSERT_TRUE(found);
    // O_RDONLY is zero on Linux and cannot be tested as a bit, so the access mode is masked out
    // and compared.
    EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY));
    EXPECT_NE(flags & O_NONBLOCK, 0ul);
    EXPECT_NE(flags & O_CLOEXEC, 0ul);
}

TEST(LinuxScsiTransport, ANodeThisProcessMayNotOpenIsARightsRefusal)
{
    TempDir root;
    const std::string file = root.Path() + "/disk.img";
    WriteFile(file, std::string(512, 'x'));
    // Mode 0600 shuts out other users. mkdtemp makes the directory 0700, so it is opened to 0755
    // for the child to reach the file and be refused by the file itself.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ::chmod(root.Path().c_str(), 0755);

    LinuxScsiTransport transport;
    EXPECT_EQ(transport.OpenPath(root.Path() + "/absent"), kInvalidHandle);
    EXPECT_FALSE(transport.LastFailureWasDenied()) << "a missing node is no rights problem";

    // Root reads every file: the refusal is checked as another user.
    auto deniedAsUser = [&]() {
        if (::geteuid() != 0) {
            ::chmod(file.c_str(), 0);
            const SystemHandle handle = transport.OpenPath(file);
            return handle == kInvalidHandle && transport.LastFailureWasDenied();
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // Dropping root with setuid cannot be undone, so it happens in the child. The order of
            // the terms matters: LastFailureWasDenied speaks of the open just before it. _exit
            // skips the destructors and exit handlers copied from the parent, TempDir's among
            // them.
            const bool denied = ::setuid(65534) == 0 && transport.OpenPath(file) == kInvalidHandle &&
                                transport.LastFailureWasDenied();
            ::_exit(denied ? 0 : 1);
        }
        // With fork or waitpid failing, status keeps -1, which does not read as a normal exit, and
        // the lambda returns false.
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(deniedAsUser());
}

TEST(LinuxScsiTransport, ALoopDeviceReportsItsRequestLimit)
{
    if (::geteuid() != 0) {
        KALVIX_ORACLE_MISSING("setting up a loop device needs root: run the test as root");
    }
    TempDir root;
    const std::string file = root.Path() + "/loop.img";
    WriteFile(file, "");
    fs::resize_file(file, 1 << 20);
    std::string device;
    if (!RunCommand("losetup --find --show '" + file + "' 2>/dev/null", &device) || device.empty()) {
        KALVIX_ORACLE_MISSING("losetup cannot attach a loop device here: it needs the package mount "
                              "and a loop device (modprobe loop; in a container, access to /dev/loop*)");
    }
    // Cuts the newline losetup prints after the name: for /dev/loop0 plus newline the last other
    // character is at index 9 and the erase starts at 10.
    device.erase(device.find_last_not_of("\n") + 1);
    std::string sectors;
    const bool haveSectors = RunCommand("blockdev --getmaxsect '" + device + "'", &sectors);

    LinuxScsiTransport transport;
    const SystemHandle handle = transport.OpenPath(device);
    // EXPECT and not ASSERT from here on: a return at this point would skip the detach at the end
    // and leave the loop device attached.
    EXPECT_NE(handle, kInvalidHandle);
    if (handle != kInvalidHandle) {
        if (haveSectors) {
            EXPECT_EQ(transport.MaxTransferLength(handle), std::stoul(sectors) * 512);
        } else {
            EXPECT_GT(transport.MaxTransferLength(handle), 0u);
        }
        // A loop device is no SCSI disk: the request is refused.
        const uint8_t cdb[10] = {0x25};
        uint8_t data[8];
        PassThroughReply reply;
        EXPECT_FALSE(transport.PassThrough(handle, DataInRequest(cdb, sizeof cdb, data, sizeof data), reply));
        EXPECT_TRUE(transport.ClosePath(handle));
    }
    RunCommand("losetup -d '" + device + "'");
}
