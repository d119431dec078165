// The package snapshot on Linux: a memfd holding a copy of the file, sealed
// against every change before anything reads it. The file's size and first
// bytes are checked before the memfd is made, so the copy is never larger
// than kMaxSize.
#include "PackageSnapshot.h"

#include "Descriptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace packagesnapshot {

namespace {

using packagefile::Descriptor;

const size_t kCopyBlock = 1 << 20;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Reads up to size bytes from the file's start into head (fewer at its end).
bool readHead(int fd, QByteArray& head, qint64 size)
{
    head.resize(qsizetype(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, head.data() + done, size_t(size - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    head.truncate(qsizetype(done));
    return true;
}

} // namespace

bool open(const QString& path, QFile& into, QString& error, qint64 headSize, const HeadCheck& check)
{
    // O_NONBLOCK: a FIFO put under the name must not block the open.
    Descriptor source(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (source.get() < 0) {
        error = QStringLiteral("cannot open '%1': %2").arg(path, systemError(errno));
        return false;
    }
    struct stat info;
    if (::fstat(source.get(), &info) != 0) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, systemError(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = QStringLiteral("cannot open '%1': not a regular file").arg(path);
        return false;
    }
    // Bounded before anything is copied: the size first, then what the
    // file's first bytes declare.
    if (info.st_size > kMaxSize) {
        error = tooLarge(path, quint64(info.st_size));
        return false;
    }
    if (check) {
        QByteArray head;
        if (!readHead(source.get(), head, std::min<qint64>(std::max<qint64>(headSize, 0), info.st_size))) {
            error = QStringLiteral("cannot read '%1': %2").arg(path, systemError(errno));
            return false;
        }
        const QString refusal = check(head, quint64(info.st_size));
        if (!refusal.isEmpty()) {
            error = refusal;
            return false;
        }
    }

    Descriptor copy(::memfd_create("kalvix-package", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.get() < 0) {
        error = QStringLiteral("cannot make a private copy of '%1': %2").arg(path, systemError(errno));
        return false;
    }
    // The size at the open bounds the copy: a file that keeps growing ends
    // the copy all the same. A file that shrinks gives a shorter copy, which
    // is what was read; its signature and its header decide whether it is used.
    std::unique_ptr<unsigned char[]> block(new unsigned char[kCopyBlock]);
    off_t copied = 0;
    while (copied < info.st_size) {
        const size_t want = size_t(std::min<off_t>(off_t(kCopyBlock), info.st_size - copied));
        const ssize_t n = ::pread(source.get(), block.get(), want, copied);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = QStringLiteral("cannot read '%1': %2").arg(path, systemError(errno));
            return false;
        }
        if (n == 0)
            break;
        if (!writeAll(copy.get(), block.get(), size_t(n))) {
            error = QStringLiteral("cannot make a private copy of '%1': %2").arg(path, systemError(errno));
            return false;
        }
        copied += n;
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(copy.get(), 0, SEEK_SET) != 0) {
        error = QStringLiteral("cannot seal the private copy of '%1': %2").arg(path, systemError(errno));
        return false;
    }
    if (!into.open(copy.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = QStringLiteral("cannot read the private copy of '%1': %2").arg(path, into.errorString());
        return false;
    }
    copy.release();
    return true;
}

} // namespace packagesnapshot
