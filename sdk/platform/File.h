// The program's own portable file layer: the few file operations the updater,
// the emulator and the package tools need, with one meaning on every system.
// Paths are UTF-8; files are always binary; offsets and sizes are 64 bits.
// Nothing here uses Qt, so the SDK and the emulator can share it.
//
// The Linux implementation is in linux/, the Windows one in windows/; the
// build picks one.
#ifndef DRAVO_PLATFORM_FILE_H
#define DRAVO_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DravoPlatform {

// What names one file on one system for as long as it exists, whatever path
// reaches it: filesystem and inode on Linux, volume serial number and file
// index on Windows.
struct FileIdentity
{
    uint64_t volume = 0;
    uint64_t index = 0;

    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

enum class FileType
{
    Regular,
    Directory,
    BlockDevice,
    CharacterDevice,
    Other,
};

enum class OpenMode
{
    Read,      // an existing file, for reading
    ReadWrite, // an existing file, for reading and writing
    CreateNew, // a file that must not exist yet (not even as a link), for reading and writing
};

// Flags of File::Open, combined with |.
enum OpenFlag : unsigned
{
    // The last part of the path must not be a symbolic link (or another kind
    // of reparse point on Windows); such a path fails to open.
    NoFollow = 1u << 0,
    // The opened file must be a regular file: checked on the open handle, so
    // that nothing can swap the file between the check and the use.
    RequireRegular = 1u << 1,
    // CreateNew: readable and writable only by the owner (mode 0600 on
    // Linux; on Windows the folder's inherited rights apply).
    OwnerOnly = 1u << 2,
    // CreateNew: a sparse file, whose unwritten ranges take no space (the
    // default on Linux; marked explicitly on Windows).
    Sparse = 1u << 3,
};

enum class LockResult
{
    Locked, // this handle holds the lock now
    Busy,   // another handle holds it
    Failed, // the system refused for another reason (Error() says why)
};

// One open file. Not copyable; movable. The handle closes with the object.
class File
{
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens path; false with Error() set. An open file is closed first.
    bool Open(const std::string& path, OpenMode mode, unsigned flags = 0);
    // Opens the file that a C runtime file descriptor (QFile::handle(),
    // fileno) refers to, read-only, as a handle of its own: reading through
    // it never moves the descriptor's position. The descriptor stays open.
    bool OpenDescriptorFile(int descriptor);
    bool IsOpen() const { return handle_ != kInvalid; }
    // Closes the handle (and ends its lock); false when the system reported
    // a failure of the last writes at closing.
    bool Close();

    // Reads exactly length bytes at offset; false on an error and at the end
    // of the file (Error() says which).
    bool ReadAt(uint64_t offset, void* data, size_t length);
    // Writes exactly length bytes at offset (the file grows as needed).
    bool WriteAt(uint64_t offset, const void* data, size_t length);

    bool Size(uint64_t& size);
    // Makes the file size bytes long: cut, or extended with zeros.
    bool Resize(uint64_t size);
    // Puts written data on the storage device.
    bool Sync();
    bool Type(FileType& type);
    bool Identity(FileIdentity& identity);

    // An exclusive advisory lock held by this handle until it closes (flock
    // on Linux; on Windows a byte-range lock far beyond any data, so that the
    // lock never gets in the way of reading or writing the file). Another
    // handle of the same file, in this process or another, gets Busy. A lock
    // never goes stale: it ends only with its handle.
    LockResult TryLockExclusive();
    // The processes that hold a lock on this file, where the system tells
    // (Linux); empty where it does not or when none does.
    std::vector<int64_t> LockHolders();

    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

private:
    static constexpr intptr_t kInvalid = -1;

    bool Fail(const std::string& what);

    intptr_t handle_ = kInvalid; // a file descriptor or a HANDLE
    bool locked_ = false;
    std::string path_;
    std::string error_;
};

// A new version of a file, written under a temporary name in the target's
// folder and put in the target's place in one step (rename; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows) once complete. What was at the target
// is replaced, never written through: a link planted there is replaced, not
// followed. Until Commit, the target is untouched; a discarded or abandoned
// replacement leaves nothing behind. On Windows a target that another handle
// holds open cannot be replaced: Commit fails and leaves it as it was.
class ReplacementFile
{
public:
    explicit ReplacementFile(std::string targetPath);
    ~ReplacementFile(); // discards an uncommitted replacement
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file (flags: OwnerOnly, Sparse). False with Error().
    bool Create(unsigned flags = 0);
    // The temporary file, for writing and reading back.
    File& Content() { return file_; }
    // Syncs, closes and renames over the target. False with Error(); the
    // temporary file is then removed and the target left as it was.
    bool Commit();
    void Discard();

    const std::string& TargetPath() const { return target_; }
    const std::string& Error() const { return error_; }

private:
    std::string target_;
    std::string temporary_;
    File file_;
    std::string error_;
};

// Writes length bytes as the whole new content of path through a
// ReplacementFile. False with *error set.
bool WriteFileReplacing(const std::string& path, const void* data, size_t length, unsigned flags,
                        std::string* error);

// Renames from over to in one step, replacing what to names (a link there is
// replaced, not followed). False with *error set.
bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* error);
// Removes the file (or link) path. False with *error set.
bool RemoveFile(const std::string& path, std::string* error);
// The system's text for its last error (errno, GetLastError) at the call.
std::string LastErrorText();

} // namespace DravoPlatform

#endif
