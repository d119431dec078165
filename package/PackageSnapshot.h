// A private copy of a package file's bytes that no other process can change.
//
// Everything that reads a package (the signature hash, the check before
// writing, each device's write, the read-back digests) reads this copy, so
// the bytes whose signature was checked are the bytes that reach a device,
// whatever happens to the file itself after it was opened: rewritten in
// place, truncated or replaced.
//
// The copy is bounded before it is made: a file larger than kMaxSize is
// refused from its size, and the caller's check of the file's first bytes
// (the package header and the length it declares) runs before anything is
// copied, so a file that is no package costs no copy.
//
// Linux: a sealed memfd (memory; sealed against writing, growing and
// shrinking), at most kMaxSize bytes, charged to the process's memory control
// group like its other memory. Windows: a temporary file that only this
// process can write (shared for reading only) and that is deleted when it is
// closed.
#ifndef PACKAGESNAPSHOT_H
#define PACKAGESNAPSHOT_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

namespace packagesnapshot {

// The largest package file accepted: 512 MiB. A package holds what is written
// to a device's LinuxKernel, RootFS, ConfLog and LogOn partitions (16, 320, 8
// and 8 MiB on a Kalvix), compressed, and zlib makes nothing more than 0.1 %
// larger; real packages are tens to a few hundred MiB. The rest is headroom.
constexpr qint64 kMaxSize = qint64(512) * 1024 * 1024;

// Checks the first bytes of the file (up to headSize of them; fewer when the
// file is shorter) against the file's size before anything is copied: an
// empty text when the file may be a package, otherwise the one-line reason.
using HeadCheck = std::function<QString(const QByteArray& head, quint64 fileSize)>;

// Opens the regular file at path, refuses it when it is larger than kMaxSize
// or when check refuses its first headSize bytes, copies its bytes (as many
// as its size when it was opened) into private storage and opens `into`
// read-only on that copy, positioned at its start; the copy goes when `into`
// is closed. `into` must be closed. False with a one-line reason that names
// the file (the file, a folder or a device node, too large, refused by the
// check, or the copy cannot be made).
bool open(const QString& path, QFile& into, QString& error, qint64 headSize = 0,
          const HeadCheck& check = HeadCheck());

// The reason for a file of size bytes above kMaxSize, naming it and the limit.
inline QString tooLarge(const QString& path, quint64 size)
{
    return QStringLiteral("'%1' is %2 bytes, more than the %3 bytes (512 MiB) a package may have")
        .arg(path)
        .arg(size)
        .arg(kMaxSize);
}

} // namespace packagesnapshot

#endif
