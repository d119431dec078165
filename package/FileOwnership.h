// Who can change a file that a privileged run trusts: a package, its
// signature, a trusted key, the trusted-keys folder.
//
// A process with the rights to write firmware (root on Linux, an elevated
// administrator on Windows) refuses such a file when an account other than
// itself, the system, or the user who started it (Linux: SUDO_UID or
// PKEXEC_UID) could change its content or replace it: the file's owner and
// write rights, and those of every folder above it. Like an SSH server's
// strict modes: a key or a package that someone else can rewrite proves
// nothing. An unprivileged process checks nothing (it writes no firmware).
//
// The check is of what was opened, never of a name looked at before the
// open: the file is opened once, its owners are read from that open handle,
// and everything that is later read of it is read through that handle (or a
// name that leads to that very file). Nothing that another account does to
// the names in between, such as flipping a link between a file of root's and
// one of its own, changes which file was checked.
#ifndef FILEOWNERSHIP_H
#define FILEOWNERSHIP_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>

namespace fileownership {

enum class Kind
{
    File,         // a file read by name: no one else may write it or replace it
    EntriesFolder // a folder whose every entry is trusted: no one else may add one either
};

// Whether this process has the rights that make the check necessary.
bool privileged();

// A regular file or a folder opened by open(); closed with the object.
class Opened
{
public:
    Opened() = default;
    ~Opened();
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    bool isOpen() const;
    void close();

    // True when only trusted accounts can change or replace what was opened
    // (the file, every folder it was reached through, and every link on the
    // way); always true when the process is not privileged. False with a
    // one-line reason that names the path, who else can change it, and the
    // fix.
    bool trusted(QString& error) const;

    // Reads the opened file from its start: at most maxBytes bytes; a file
    // longer than that gives its first maxBytes. False with the system's
    // reason when a read fails.
    bool read(qint64 maxBytes, QByteArray& bytes, QString& reason) const;

    // A name that leads to the opened file itself, whatever its path leads to
    // by now, for code that can only open files by name (the package
    // snapshot). Linux: /proc/self/fd/N. Windows: the file's final path,
    // which cannot change while this handle is held (it is opened without
    // sharing writes or deletion). Valid while this object is open.
    QString samePath() const;

    // The path as given, and the real path of what was opened.
    const QString& path() const { return mPath; }
    const QString& realPath() const { return mRealPath; }

private:
    friend bool open(const QString& path, Kind kind, Opened& opened, QString& reason);

    intptr_t mHandle = -1; // a file descriptor or a HANDLE
    QString mPath;
    QString mRealPath;
    QString mProblem; // why someone else could change it; empty when no one can
};

// Opens path for reading: a regular file (Kind::File, without blocking on a
// FIFO or opening a device) or a folder (Kind::EntriesFolder). Privileged,
// the path is followed one name at a time from the root folder, each folder
// opened and examined before the next name is looked up in it, so that the
// owners recorded for trusted() are those of the folders and links actually
// gone through and of the object actually opened. False with a short reason
// (the system's text, "not a regular file", "not a folder"), without the
// path; opened is then closed.
bool open(const QString& path, Kind kind, Opened& opened, QString& reason);

} // namespace fileownership

#endif
