// The journal's files on Linux: openat() below a folder descriptor opened
// without following links, O_APPEND writes, flock() around rotation.
#include "JournalFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journalfile {

namespace {

const char kFolderName[] = "kalvix-updater";

std::string lastError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : mFd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    int get() const { return mFd; }

private:
    int mFd;
};

// Creates the folders above the journal's own one that are missing, for this
// user only.
void createParents(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// Nobody but this user may add, remove or rename entries (nor change the
// file), or the journal could be redirected or forged.
bool ownedAndPrivate(const struct stat& st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the journal folder: its last part is never followed as a link.
bool openFolder(const std::string& folder, Descriptor& out, std::string* error)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) {
        *error = "the journal folder '" + folder + "' is not an absolute path";
        return false;
    }
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string leaf = path.substr(slash + 1);
    createParents(path);
    Descriptor parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) {
        *error = lastError("cannot open '" + parent + "'");
        return false;
    }
    if (::mkdirat(parentFd.get(), leaf.c_str(), 0750) != 0 && errno != EEXIST) {
        *error = lastError("cannot create '" + path + "'");
        return false;
    }
    out.reset(::openat(parentFd.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0) {
        *error = errno == ELOOP || errno == ENOTDIR ? "'" + path + "' is not a folder (a link is not followed)"
                                                    : lastError("cannot open '" + path + "'");
        return false;
    }
    struct stat st;
    if (::fstat(out.get(), &st) != 0 || !ownedAndPrivate(st)) {
        *error = "'" + path + "' belongs to another user or others may change it; the journal is not written there";
        return false;
    }
    return true;
}

bool openJournal(int folderFd, const std::string& name, Descriptor& out, struct stat& st, std::string* error)
{
    out.reset(::openat(folderFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                       0640));
    if (out.get() < 0) {
        *error = lastError("cannot open the journal file " + name);
        return false;
    }
    // A hard link would let this user's writes land in another file.
    if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !ownedAndPrivate(st)) {
        *error = "the journal file " + name + " is no plain file of this user";
        return false;
    }
    return true;
}

void rotate(int folderFd, const std::string& name, int keep)
{
    for (int part = keep - 1; part >= 1; --part) {
        const std::string from = name + "." + std::to_string(part);
        const std::string to = name + "." + std::to_string(part + 1);
        ::renameat(folderFd, from.c_str(), folderFd, to.c_str());
    }
    if (keep >= 1)
        ::renameat(folderFd, name.c_str(), folderFd, (name + ".1").c_str());
    else
        ::unlinkat(folderFd, name.c_str(), 0);
}

} // namespace

std::string defaultFolder()
{
    if (::geteuid() == 0)
        return std::string("/var/log/") + kFolderName;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/" + kFolderName;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const struct passwd* user = ::getpwuid(::geteuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return std::string();
    return std::string(home) + "/.local/state/" + kFolderName;
}

bool appendLine(const std::string& folder, const std::string& name, const std::string& line, uint64_t maxBytes,
                int keep, std::string* error)
{
    Descriptor folderFd;
    if (!openFolder(folder, folderFd, error))
        return false;
    // A few rounds: each one that finds the file rotated (by this writer or
    // another) opens the new file.
    for (int round = 0; round < 8; ++round) {
        Descriptor file;
        struct stat st;
        if (!openJournal(folderFd.get(), name, file, st, error))
            return false;
        if (::flock(file.get(), LOCK_EX) != 0) {
            *error = lastError("cannot lock the journal file " + name);
            return false;
        }
        struct stat named;
        if (::fstatat(folderFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
            named.st_dev != st.st_dev)
            continue; // rotated while this writer waited for the lock
        if (::fstat(file.get(), &st) != 0) {
            *error = lastError("cannot read the size of the journal file " + name);
            return false;
        }
        if (st.st_size > 0 && uint64_t(st.st_size) + line.size() > maxBytes) {
            rotate(folderFd.get(), name, keep);
            continue;
        }
        const ssize_t written = ::write(file.get(), line.data(), line.size());
        if (written != ssize_t(line.size())) {
            *error = written < 0 ? lastError("cannot write the journal file " + name)
                                 : "the journal file " + name + " was written short (is the disk full?)";
            return false;
        }
        return true; // closing the file releases the lock
    }
    *error = "the journal file " + name + " keeps being replaced";
    return false;
}

} // namespace journalfile
