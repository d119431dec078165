#include "scsi/linux/LinuxScsiTransport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace DravoScsiLib {

namespace {

// The driver byte's DRIVER_SENSE flag only says that sense data came back;
// the low three bits carry the driver's error, if any.
const uint8_t kDriverErrorMask = 0x07;
// The SCSI midlayer's codes for a command that ran out of time: host status
// DID_TIME_OUT, driver status DRIVER_TIMEOUT.
const unsigned kHostTimedOut = 0x03;
const unsigned kDriverTimedOut = 0x06;
const uint32_t kSectorBytes = 512;
const uint32_t kEjectTimeoutSeconds = 10;

int Descriptor(SystemHandle handle)
{
    return static_cast<int>(handle);
}

// errno of the calling thread's last failed open or SG_IO request.
thread_local int lastFailure = 0;

bool Failed(int error)
{
    lastFailure = error;
    return false;
}

uint32_t ReadKilobytes(const std::string& path)
{
    std::ifstream in(path);
    unsigned long long kilobytes = 0;
    if (!(in >> kilobytes) || kilobytes == 0) {
        return 0;
    }
    const unsigned long long bytes = kilobytes * 1024ULL;
    return static_cast<uint32_t>(std::min<unsigned long long>(bytes, std::numeric_limits<uint32_t>::max()));
}

} // namespace

LinuxScsiTransport::LinuxScsiTransport(std::string sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {}

SystemHandle LinuxScsiTransport::OpenPath(const std::string& path)
{
    // Read-only: with CAP_SYS_RAWIO the kernel lets every opcode through SG_IO
    // on a read-only descriptor, while closing a descriptor opened for writing
    // makes udev probe the disk again (blkid, partition re-read, change
    // events), once per command here; a write-protected disk would not open
    // for writing at all. O_NONBLOCK: a removable drive without medium still
    // opens.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Failed(errno);
        return kInvalidHandle;
    }
    return static_cast<SystemHandle>(fd);
}

bool LinuxScsiTransport::ClosePath(SystemHandle handle)
{
    if (handle == kInvalidHandle) {
        return false;
    }
    return ::close(Descriptor(handle)) == 0;
}

bool LinuxScsiTransport::Eject(SystemHandle handle)
{
    const uint8_t allowRemoval[6] = {0x1E, 0, 0, 0, 0, 0};
    const uint8_t stopAndEject[6] = {0x1B, 0, 0, 0, 0x02, 0};
    for (const uint8_t* cdb : {allowRemoval, stopAndEject}) {
        PassThroughRequest request;
        request.cdb = cdb;
        request.cdbLength = 6;
        request.timeoutSeconds = kEjectTimeoutSeconds;
        PassThroughReply reply;
        if (!PassThrough(handle, request, reply) || reply.scsiStatus != 0 || reply.hostStatus != 0 ||
            reply.driverStatus != 0) {
            return false;
        }
    }
    return true;
}

bool LinuxScsiTransport::PassThrough(SystemHandle handle, const PassThroughRequest& request,
                                     PassThroughReply& reply)
{
    if (handle == kInvalidHandle || request.cdb == nullptr || request.cdbLength == 0 ||
        request.cdbLength > 16) {
        return Failed(EINVAL);
    }
    uint8_t sense[kSenseLength] = {};
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.cmdp = const_cast<unsigned char*>(request.cdb);
    header.cmd_len = static_cast<unsigned char>(request.cdbLength);
    header.sbp = sense;
    header.mx_sb_len = sizeof sense;
    const bool hasData =
        request.direction != DataDirection::None && request.data != nullptr && request.dataLength != 0;
    if (hasData) {
        header.dxfer_direction =
            request.direction == DataDirection::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        header.dxferp = request.data;
        header.dxfer_len = request.dataLength;
    } else {
        header.dxfer_direction = SG_DXFER_NONE;
    }
    // Milliseconds. The block layer raises an SG_IO timeout below 7 s to 7 s,
    // so the library's 2 s become 7 s on /dev/sdX; a command that runs out
    // comes back with host status DID_TIME_OUT (usb-storage resets the
    // device) and counts as failed.
    const unsigned long long timeoutMs = static_cast<unsigned long long>(request.timeoutSeconds) * 1000ULL;
    header.timeout = static_cast<unsigned int>(std::min<unsigned long long>(timeoutMs, UINT32_MAX));

    int result;
    do {
        result = ::ioctl(Descriptor(handle), SG_IO, &header);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // EPERM: the kernel's command filter refuses this opcode to a process
        // without CAP_SYS_RAWIO.
        return Failed(errno);
    }

    reply = PassThroughReply();
    reply.scsiStatus = header.status;
    reply.hostStatus = static_cast<uint8_t>(std::min<unsigned>(header.host_status, 0xFF));
    reply.driverStatus = static_cast<uint8_t>(header.driver_status & kDriverErrorMask);
    reply.timedOut = header.host_status == kHostTimedOut || (header.driver_status & 0x0F) == kDriverTimedOut;
    const size_t senseBytes = std::min<size_t>(header.sb_len_wr, kSenseLength);
    std::memcpy(reply.sense, sense, senseBytes);
    reply.senseLength = static_cast<uint8_t>(senseBytes);
    if (hasData) {
        const int resid = std::max(0, header.resid);
        reply.transferred =
            request.dataLength - std::min<uint32_t>(static_cast<uint32_t>(resid), request.dataLength);
    }
    return true;
}

bool LinuxScsiTransport::LastFailureWasDenied() const
{
    return lastFailure == EACCES || lastFailure == EPERM;
}

uint32_t LinuxScsiTransport::MaxTransferLength(SystemHandle handle)
{
    struct stat info;
    if (handle == kInvalidHandle || ::fstat(Descriptor(handle), &info) != 0) {
        return 0;
    }
    if (S_ISBLK(info.st_mode)) {
        // A block device answers in 512-byte sectors.
        unsigned short sectors = 0;
        if (::ioctl(Descriptor(handle), BLKSECTGET, &sectors) == 0 && sectors != 0) {
            return uint32_t(sectors) * kSectorBytes;
        }
        return SysfsMaxTransferLength(major(info.st_rdev), minor(info.st_rdev));
    }
    if (S_ISCHR(info.st_mode)) {
        // A SCSI generic device answers in bytes.
        int bytes = 0;
        if (::ioctl(Descriptor(handle), BLKSECTGET, &bytes) == 0 && bytes > 0) {
            return static_cast<uint32_t>(bytes);
        }
    }
    return 0;
}

uint32_t LinuxScsiTransport::SysfsMaxTransferLength(unsigned major, unsigned minor) const
{
    const std::string device =
        sysfsRoot_ + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    uint32_t bytes = ReadKilobytes(device + "/queue/max_sectors_kb");
    if (bytes == 0) {
        // A partition has no queue of its own; its disk's applies.
        bytes = ReadKilobytes(device + "/../queue/max_sectors_kb");
    }
    return bytes;
}

ScsiTransport& PlatformTransport()
{
    static LinuxScsiTransport transport;
    return transport;
}

} // namespace DravoScsiLib
