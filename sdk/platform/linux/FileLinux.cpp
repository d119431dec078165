// The file layer on Linux: file descriptors, pread/pwrite, flock.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace DravoPlatform {

namespace {

// Narrowing loses nothing: every descriptor stored in handle_ here began as an int.
int Fd(intptr_t handle)
{
    return static_cast<int>(handle);
}

// Largest single read or write handed to the kernel (it moves at most about
// 2 GiB per call anyway).
const size_t kMaxTransfer = size_t(1) << 30;

} // namespace

// Reads errno, so it must run before any other call that could change it.
std::string LastErrorText()
{
    return std::strerror(errno);
}

// Leaves the object closed on every failure, with the reason in error_.
bool File::Open(const std::string& path, OpenMode mode, unsigned flags)
{
    // A File may be reused; closing first also gives up the lock of the previous file.
    Close();
    path_ = path;
    error_.clear();
    int how = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read:
        how |= O_RDONLY;
        break;
    case OpenMode::ReadWrite:
        how |= O_RDWR;
        break;
    case OpenMode::CreateNew:
        // O_EXCL refuses any existing name, a dangling link included.
        how |= O_RDWR | O_CREAT | O_EXCL;
        break;
    }
    // O_NOFOLLOW concerns only the last component of the path; links among the folders before it
    // are still followed.
    if (flags & NoFollow)
        how |= O_NOFOLLOW;
    // A FIFO or a device must not block the open before the type is checked.
    if (flags & RequireRegular)
        how |= O_NONBLOCK;
    // Used only when O_CREAT makes the file, and the umask still takes bits away: 0666 under a
    // umask of 022 gives 0644.
    const mode_t permissions = (flags & OwnerOnly) ? 0600 : 0666;
    int fd;
    do {
        fd = ::open(path.c_str(), how, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP && (flags & NoFollow)) {
            error_ = "cannot open '" + path + "': it is a symbolic link";
            return false;
        }
        return Fail(mode == OpenMode::CreateNew ? "cannot create" : "cannot open");
    }
    // Stored before the checks below, so that their Close() calls release the descriptor.
    handle_ = fd;
    if (flags & RequireRegular) {
        // The descriptor is examined, not the path, so the answer is about the very file that was
        // opened even if the name has changed since.
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            Fail("cannot examine");
            Close();
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            error_ = "'" + path + "' is not a regular file";
            Close();
            return false;
        }
        // F_SETFL replaces the whole set of status flags, so they are read first and only
        // O_NONBLOCK is dropped; later I/O then blocks as usual.
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            Fail("cannot open");
            Close();
            return false;
        }
    }
    return true;
}

// The caller keeps its own descriptor, since Close() ends only the duplicate. The access mode is
// whatever that descriptor was opened with.
bool File::OpenDescriptorFile(int descriptor)
{
    Close();
    path_ = "descriptor " + std::to_string(descriptor);
    error_.clear();
    // A duplicate shares the descriptor's position, which pread and pwrite
    // never move.
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return Fail("cannot open");
    handle_ = fd;
    return true;
}

bool File::Close()
{
    if (handle_ == kInvalid)
        return true;
    const int fd = Fd(handle_);
    // Cleared before the close, so a second Close() returns true and does nothing, even after an
    // error.
    handle_ = kInvalid;
    locked_ = false;
    // The descriptor is gone after close even when it reports an error; it is
    // never closed twice.
    if (::close(fd) != 0 && errno != EINTR)
        return Fail("cannot write");
    return true;
}

// Succeeds only with all length bytes. With 120 bytes in the file, a read of 50 at offset 100 gets
// 20, then 0 at offset 120, and fails with "it ends at 120"; the 20 bytes are already in data.
bool File::ReadAt(uint64_t offset, void* data, size_t length)
{
    auto* out = static_cast<uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::pread(Fd(handle_), out, std::min(length, kMaxTransfer), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail("cannot read");
        if (n == 0) {
            error_ = "cannot read '" + path_ + "': it ends at " + std::to_string(offset);
            return false;
        }
        out += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// A short write continues where it stopped: 3 GiB takes at least three calls. After a failure, the
// parts already written stay in the file.
bool File::WriteAt(uint64_t offset, const void* data, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(Fd(handle_), in, std::min(length, kMaxTransfer), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so one is supplied for the message.
            if (n == 0)
                errno = EIO;
            return Fail("cannot write");
        }
        in += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool File::Size(uint64_t& size)
{
    struct stat info;
    if (::fstat(Fd(handle_), &info) != 0)
        return Fail("cannot examine");
    // st_size is no capacity for a block device, so the end is found by seeking. The moved
    // position disturbs nothing, as reads and writes name their offsets.
    if (S_ISBLK(info.st_mode)) {
        const off_t end = ::lseek(Fd(handle_), 0, SEEK_END);
        if (end < 0)
            return Fail("cannot examine");
        size = static_cast<uint64_t>(end);
        return true;
    }
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

// Growing adds bytes that read as zero; shrinking discards the tail.
bool File::Resize(uint64_t size)
{
    int result;
    do {
        result = ::ftruncate(Fd(handle_), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return Fail("cannot size");
    return true;
}

bool File::Sync()
{
    if (::fsync(Fd(handle_)) != 0)
        return Fail("cannot write");
    return true;
}

// FIFOs and sockets come out as Other.
bool File::Type(FileType& type)
{
    struct stat info;
    if (::fstat(Fd(handle_), &info) != 0)
        return Fail("cannot examine");
    if (S_ISREG(info.st_mode))
        type = FileType::Regular;
    else if (S_ISDIR(info.st_mode))
        type = FileType::Directory;
    else if (S_ISBLK(info.st_mode))
        type = FileType::BlockDevice;
    else if (S_ISCHR(info.st_mode))
        type = FileType::CharacterDevice;
    else
        type = FileType::Other;
    return true;
}

// An inode number is unique only within its filesystem, so both fields must be compared. Two hard
// links to one file give equal identities.
bool File::Identity(FileIdentity& identity)
{
    struct stat info;
    if (::fstat(Fd(handle_), &info) != 0)
        return Fail("cannot examine");
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    return true;
}

// The lock is advisory and belongs to the open file: a second File opened on the same path gets
// Busy, even in this process. Busy sets no error text.
LockResult File::TryLockExclusive()
{
    if (locked_)
        return LockResult::Locked;
    int result;
    do {
        result = ::flock(Fd(handle_), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        locked_ = true;
        return LockResult::Locked;
    }
    if (errno == EWOULDBLOCK)
        return LockResult::Busy;
    Fail("cannot lock");
    return LockResult::Failed;
}

std::vector<int64_t> File::LockHolders()
{
    // The kernel lists every lock with the process that took it, recorded
    // when it was taken; the file is named by its filesystem's device number
    // (major:minor in hex) and inode. A lock's holder is thus known the
    // moment the lock exists.
    std::vector<int64_t> holders;
    struct stat info;
    if (handle_ == kInvalid || ::fstat(Fd(handle_), &info) != 0)
        return holders;
    char key[64];
    // Device 8:2 with inode 5678 gives "08:02:5678", the form compared below.
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    // If the list cannot be opened, the loop never runs and the result is empty, so empty does not
    // prove the file unlocked.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF"; lines of
        // waiting lockers have "->" after the number.
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, file;
        if (!(fields >> number >> kind))
            continue;
        if (kind == "->")
            continue;
        // The kind of lock is not tested, so a POSIX record lock on the file counts too, and a
        // process with several locks appears several times.
        if (!(fields >> advisory >> access >> pid >> file) || file != key)
            continue;
        char* end = nullptr;
        // Zero and negative numbers name no process and are left out.
        const long long value = std::strtoll(pid.c_str(), &end, 10);
        if (end && *end == '\0' && value > 0)
            holders.push_back(value);
    }
    return holders;
}

// rename swaps the name in one step, so others opening it find the old file or the new one. Both
// paths must be on one filesystem; nothing is copied.
bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* error)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (error)
            *error = "cannot replace '" + to + "': " + LastErrorText();
        return false;
    }
    return true;
}

// Removes the name only: a link goes, not its target, and a file still open keeps its data until
// closed. A missing name is an error.
bool RemoveFile(const std::string& path, std::string* error)
{
    if (::unlink(path.c_str()) != 0) {
        if (error)
            *error = "cannot remove '" + path + "': " + LastErrorText();
        return false;
    }
    return true;
}

} // namespace DravoPlatform
