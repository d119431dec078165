// JournalFile: the operation journal's platform side. One journal is a folder
// holding "journal.jsonl" and its older parts "journal.jsonl.1" (the most
// recent) to "journal.jsonl.N". Paths are UTF-8; nothing here uses Qt.
#ifndef JOURNALFILE_H
#define JOURNALFILE_H

#include <cstdint>
#include <string>

namespace journalfile {

// The folder of the running user's journal: as root (Linux)
// /var/log/kalvix-updater; elevated (Windows) %ProgramData%\kalvix-updater,
// found through the system, not the environment; otherwise the user's state folder
// ($XDG_STATE_HOME/kalvix-updater, else ~/.local/state/kalvix-updater) on
// Linux and %LOCALAPPDATA%\kalvix-updater on Windows. Empty when none can be
// found.
std::string defaultFolder();

// Appends `line` (one whole line, ending in a newline) to folder/name with a
// single write at the end of the file, so that writers of other processes
// never interleave parts of their lines. The folder and the file are created
// when missing (folder 0750, file 0640 on Linux; on Windows full control for
// the administrators, the system and, unelevated, this user); neither may be
// a symbolic link, and both must belong to this user and be writable by
// nobody else (on Windows: by no account but this user, the administrators
// and the system). A journal another user can change or redirect is not
// written. The checks are made on the opened folder and file.
//
// Rotation: when the file holds something and the line would take it past
// maxBytes, the parts move up by one (name.1 becomes name.2 ...; name.keep is
// dropped), the file becomes name.1 and the line starts a new file. A lock on
// the file serialises rotations among writers; a writer that waited on a file
// that has meanwhile been rotated opens the new one.
//
// False with a one-line reason.
bool appendLine(const std::string& folder, const std::string& name, const std::string& line, uint64_t maxBytes,
                int keep, std::string* error);

} // namespace journalfile

#endif
