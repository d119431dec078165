// Who can change a file, on Linux: owners and mode bits of the file and of
// every folder of its real path (symbolic links resolved).
#include "FileOwnership.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fileownership {

namespace {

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

} // namespace

bool privileged()
{
    return ::geteuid() == 0;
}

bool check(const QString& path, Kind kind, QString& error)
{
    if (!privileged())
        return true;
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        error = QStringLiteral("cannot resolve '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const std::vector<uid_t> owners = trustedOwners();
    std::string current(resolved);
    struct stat info;
    if (::stat(current.c_str(), &info) != 0) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The name as given, and where it leads when that is elsewhere.
    const QString real = QFile::decodeName(resolved);
    const QString shown = path == real ? QStringLiteral("'%1'").arg(path)
                                       : QStringLiteral("'%1' (%2)").arg(path, real);
    if (!trusted(info.st_uid, owners)) {
        error = QStringLiteral("refused as root: %1 belongs to user %2, who could change it; make root its "
                               "owner (chown root) or use a copy that only root can change")
                    .arg(shown)
                    .arg(info.st_uid);
        return false;
    }
    if ((info.st_mode & 022) != 0) {
        error = QStringLiteral("refused as root: other users can write %1, mode %2; remove their write "
                               "permission (chmod go-w)")
                    .arg(shown, mode(info.st_mode));
        return false;
    }
    // A folder of trusted entries is held to the same bits, sticky or not:
    // whoever can write it can add an entry.
    (void)kind;

    // Each folder above: owned by a trusted account, and writable by no one
    // else, unless it is a sticky folder (like /tmp), where others cannot
    // rename or remove the entry below it, which a trusted account owns.
    while (current.size() > 1) {
        const size_t slash = current.rfind('/');
        current = slash == 0 ? std::string("/") : current.substr(0, slash);
        struct stat folder;
        if (::stat(current.c_str(), &folder) != 0) {
            error = QStringLiteral("cannot read the folder '%1': %2")
                        .arg(QFile::decodeName(current.c_str()), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const QString folderName = QFile::decodeName(current.c_str());
        if (!trusted(folder.st_uid, owners)) {
            error = QStringLiteral("refused as root: '%1' lies in the folder '%2' of user %3, who could "
                                   "replace it; move it to a folder that only root can change")
                        .arg(path, folderName)
                        .arg(folder.st_uid);
            return false;
        }
        if ((folder.st_mode & 022) != 0 && (folder.st_mode & S_ISVTX) == 0) {
            error = QStringLiteral("refused as root: other users can replace '%1' in the folder '%2' (mode "
                                   "%3); move it to a folder that only root can change")
                        .arg(path, folderName, mode(folder.st_mode));
            return false;
        }
    }
    return true;
}

} // namespace fileownership
