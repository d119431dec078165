// Who can change a file, on Linux: owners and mode bits of the file, of every
// folder it is reached through and of every link followed on the way, each
// read from a descriptor of the very object (fstat), never from a name
// looked up again later.
#include "FileOwnership.h"

#include "Descriptor.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace fileownership {

namespace {

using packagefile::Descriptor;

// As many links as the kernel follows in one path.
const int kMaxLinks = 40;

// root, and the user who started this run through sudo or pkexec.
std::vector<uid_t> trustedOwners()
{
    std::vector<uid_t> owners{0};
    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
        const QByteArray text = qgetenv(variable);
        bool ok = false;
        const qulonglong uid = text.toULongLong(&ok, 10);
        if (ok && !text.isEmpty() && uid < qulonglong(uid_t(-1)))
            owners.push_back(uid_t(uid));
    }
    return owners;
}

bool trusted(uid_t owner, const std::vector<uid_t>& owners)
{
    for (uid_t uid : owners) {
        if (uid == owner)
            return true;
    }
    return false;
}

QString mode(mode_t bits)
{
    return QStringLiteral("%1").arg(uint(bits & 07777), 4, 8, QLatin1Char('0'));
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openAt(int folder, const char* name, int flags)
{
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The names of path, in order; "." and empty names (doubled slashes) left out.
std::deque<std::string> names(const std::string& path)
{
    std::deque<std::string> result;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(at, end - at);
        if (!name.empty() && name != ".")
            result.push_back(name);
        at = end + 1;
    }
    return result;
}

std::string joined(const std::vector<std::string>& folders)
{
    std::string path;
    for (const std::string& name : folders)
        path += "/" + name;
    return path.empty() ? std::string("/") : path;
}

// Follows a path one name at a time from the root folder through folder
// descriptors, recording the first reason why an account other than a
// trusted one could change what the path leads to (the deepest folder's,
// since it is the nearest to the file; the file's own comes first).
class Walk
{
public:
    Walk(const QString& path, const std::vector<uid_t>& owners) : mPath(path), mOwners(owners) {}

    // The folder that a name is looked up in: owned by a trusted account,
    // and writable by no one else unless it is a sticky folder (like /tmp),
    // where others cannot rename or remove an entry that they do not own.
    void examineFolder(const struct stat& folder)
    {
        const QString folderName = QFile::decodeName(joined(mFolders).c_str());
        if (!trusted(folder.st_uid, mOwners)) {
            mFolderProblem =
                QStringLiteral("refused as root: '%1' lies in the folder '%2' of user %3, who could "
                               "replace it; move it to a folder that only root can change")
                    .arg(mPath, folderName)
                    .arg(folder.st_uid);
        } else if ((folder.st_mode & 022) != 0 && (folder.st_mode & S_ISVTX) == 0) {
            mFolderProblem =
                QStringLiteral("refused as root: other users can replace '%1' in the folder '%2' "
                               "(mode %3); move it to a folder that only root can change")
                    .arg(mPath, folderName, mode(folder.st_mode));
        }
    }

    // A link followed: whoever can replace it chooses where it leads. Its
    // folder was examined; in a sticky folder that others can write, the
    // link's owner can replace it too.
    void examineLink(const struct stat& folder, const struct stat& link, const std::string& name)
    {
        if ((folder.st_mode & 022) != 0 && !trusted(link.st_uid, mOwners)) {
            std::vector<std::string> at = mFolders;
            at.push_back(name);
            mFolderProblem =
                QStringLiteral("refused as root: '%1' leads through the link '%2' of user %3, who "
                               "could change where it leads; give the path of the file itself")
                    .arg(mPath, QFile::decodeName(joined(at).c_str()))
                    .arg(link.st_uid);
        }
    }

    // The object opened: owned by a trusted account, writable by no one else.
    // A folder of trusted entries is held to the same bits, sticky or not:
    // whoever can write it can add an entry.
    QString objectProblem(const struct stat& info, const std::string& real) const
    {
        const QString realName = QFile::decodeName(real.c_str());
        const QString shown = mPath == realName ? QStringLiteral("'%1'").arg(mPath)
                                                : QStringLiteral("'%1' (%2)").arg(mPath, realName);
        if (!trusted(info.st_uid, mOwners))
            return QStringLiteral(
                       "refused as root: %1 belongs to user %2, who could change it; make root its "
                       "owner (chown root) or use a copy that only root can change")
                .arg(shown)
                .arg(info.st_uid);
        if ((info.st_mode & 022) != 0)
            return QStringLiteral("refused as root: other users can write %1, mode %2; remove their write "
                                  "permission (chmod go-w)")
                .arg(shown, mode(info.st_mode));
        return QString();
    }

    // Opens the object; false with a short reason. On success fd is its
    // descriptor, real its real path and problem why others could change it.
    bool run(Kind kind, Descriptor& fd, std::string& real, QString& problem, QString& reason)
    {
        std::string start = QFile::encodeName(mPath).toStdString();
        if (start.empty()) {
            reason = systemText(ENOENT);
            return false;
        }
        if (start[0] != '/') {
            char here[PATH_MAX];
            if (!::getcwd(here, sizeof here)) {
                reason = systemText(errno);
                return false;
            }
            start = std::string(here) + "/" + start;
        }
        std::deque<std::string> pending = names(start);
        Descriptor folder;
        struct stat folderInfo;
        if (!enterRoot(folder, folderInfo, reason))
            return false;
        int links = 0;
        while (!pending.empty()) {
            const std::string name = pending.front();
            pending.pop_front();
            if (name == "..") {
                if (mFolders.empty())
                    continue;
                mFolders.pop_back();
                if (!enter(folder, folderInfo, "..", reason))
                    return false;
                continue;
            }
            struct stat entry;
            if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                reason = systemText(errno);
                return false;
            }
            if (S_ISLNK(entry.st_mode)) {
                if (++links > kMaxLinks) {
                    reason = systemText(ELOOP);
                    return false;
                }
                examineLink(folderInfo, entry, name);
                std::vector<char> target(size_t(entry.st_size > 0 ? entry.st_size : PATH_MAX) + 1);
                const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
                if (length < 0 || size_t(length) >= target.size()) {
                    reason = systemText(length < 0 ? errno : ENAMETOOLONG);
                    return false;
                }
                const std::string to(target.data(), size_t(length));
                std::deque<std::string> more = names(to);
                pending.insert(pending.begin(), more.begin(), more.end());
                if (!to.empty() && to[0] == '/') {
                    mFolders.clear();
                    if (!enterRoot(folder, folderInfo, reason))
                        return false;
                }
                continue;
            }
            if (!pending.empty()) {
                mFolders.push_back(name);
                if (!enter(folder, folderInfo, name.c_str(), reason))
                    return false;
                continue;
            }
            // The last name: the object itself, opened without following a
            // link put there since (the loop follows links itself), and of
            // the kind asked for by what the open gives, not by the name.
            if (kind == Kind::File && !S_ISREG(entry.st_mode)) {
                reason = QStringLiteral("not a regular file");
                return false;
            }
            const int flags = kind == Kind::File ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                                                 : O_RDONLY | O_NOFOLLOW | O_DIRECTORY;
            fd.reset(openAt(folder.get(), name.c_str(), flags));
            if (fd.get() < 0) {
                reason = errno == ENOTDIR ? QStringLiteral("not a folder") : systemText(errno);
                return false;
            }
            std::vector<std::string> at = mFolders;
            at.push_back(name);
            real = joined(at);
            return finish(kind, fd, real, problem, reason);
        }
        // The path ends in a folder reached by "..", or is the root folder.
        fd.reset(openAt(folder.get(), ".", O_RDONLY | O_DIRECTORY));
        if (fd.get() < 0) {
            reason = systemText(errno);
            return false;
        }
        real = joined(mFolders);
        return finish(kind, fd, real, problem, reason);
    }

private:
    bool finish(Kind kind, Descriptor& fd, const std::string& real, QString& problem, QString& reason)
    {
        struct stat info;
        if (::fstat(fd.get(), &info) != 0) {
            reason = systemText(errno);
            return false;
        }
        if (kind == Kind::File ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) {
            reason =
                kind == Kind::File ? QStringLiteral("not a regular file") : QStringLiteral("not a folder");
            return false;
        }
        problem = objectProblem(info, real);
        if (problem.isEmpty())
            problem = mFolderProblem;
        return true;
    }

    bool enterRoot(Descriptor& folder, struct stat& info, QString& reason)
    {
        return enter(folder, info, "/", reason);
    }

    // Moves into the folder name (of the current folder) and examines it.
    bool enter(Descriptor& folder, struct stat& info, const char* name, QString& reason)
    {
        const int next =
            openAt(name[0] == '/' ? AT_FDCWD : folder.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            reason = systemText(errno);
            return false;
        }
        folder.reset(next);
        if (::fstat(folder.get(), &info) != 0) {
            reason = systemText(errno);
            return false;
        }
        examineFolder(info);
        return true;
    }

    const QString mPath;
    const std::vector<uid_t>& mOwners;
    std::vector<std::string> mFolders; // the real path of the current folder
    QString mFolderProblem;
};

} // namespace

bool privileged()
{
    return ::geteuid() == 0;
}

Opened::~Opened()
{
    close();
}

bool Opened::isOpen() const
{
    return mHandle >= 0;
}

void Opened::close()
{
    if (mHandle >= 0)
        ::close(int(mHandle));
    mHandle = -1;
    mPath.clear();
    mRealPath.clear();
    mProblem.clear();
}

bool Opened::trusted(QString& error) const
{
    if (!isOpen()) {
        error = QStringLiteral("'%1' is not open").arg(mPath);
        return false;
    }
    if (mProblem.isEmpty())
        return true;
    error = mProblem;
    return false;
}

bool Opened::read(qint64 maxBytes, QByteArray& bytes, QString& reason) const
{
    bytes.clear();
    if (!isOpen() || maxBytes < 0) {
        reason = systemText(EBADF);
        return false;
    }
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    qint64 done = 0;
    while (done < maxBytes) {
        const ssize_t n = ::pread(int(mHandle), buffer.data() + done, size_t(maxBytes - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = systemText(errno);
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    buffer.truncate(qsizetype(done));
    bytes = buffer;
    return true;
}

QString Opened::samePath() const
{
    return isOpen() ? QStringLiteral("/proc/self/fd/%1").arg(int(mHandle)) : QString();
}

bool open(const QString& path, Kind kind, Opened& opened, QString& reason)
{
    opened.close();
    Descriptor fd;
    std::string real;
    QString problem;
    if (privileged()) {
        const std::vector<uid_t> owners = trustedOwners();
        Walk walk(path, owners);
        if (!walk.run(kind, fd, real, problem, reason))
            return false;
    } else {
        // Nothing is checked: the path is opened as any program would.
        const int flags = kind == Kind::File ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_RDONLY | O_DIRECTORY;
        fd.reset(openAt(AT_FDCWD, QFile::encodeName(path).constData(), flags));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
            reason = errno == ENOTDIR ? QStringLiteral("not a folder") : systemText(errno);
            return false;
        }
        if (kind == Kind::File ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) {
            reason =
                kind == Kind::File ? QStringLiteral("not a regular file") : QStringLiteral("not a folder");
            return false;
        }
        char resolved[PATH_MAX];
        real = ::realpath(QFile::encodeName(path).constData(), resolved)
                   ? std::string(resolved)
                   : QFile::encodeName(path).toStdString();
    }
    // A file opened without blocking is read normally from here on.
    if (kind == Kind::File) {
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status >= 0)
            ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    opened.mHandle = fd.release();
    opened.mPath = path;
    opened.mRealPath = QFile::decodeName(real.c_str());
    opened.mProblem = problem;
    return true;
}

} // namespace fileownership
