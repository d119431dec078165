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
#ifndef FILEOWNERSHIP_H
#define FILEOWNERSHIP_H

#include <QString>

namespace fileownership {

enum class Kind
{
    File,         // a file read by name: no one else may write it or replace it
    EntriesFolder // a folder whose every entry is trusted: no one else may add one either
};

// Whether this process has the rights that make the check necessary.
bool privileged();

// True when only trusted accounts can change (or replace) the file or folder
// at path; always true when the process is not privileged. False with a
// one-line reason that names the file, who else can change it, and the fix.
bool check(const QString& path, Kind kind, QString& error);

} // namespace fileownership

#endif
