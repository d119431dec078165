// The Windows journal's two opens, for appendLine and for the tests that
// show what each handle may do.
#ifndef JOURNALFILEWINDOWS_H
#define JOURNALFILEWINDOWS_H

#include <windows.h>

#include <string>

namespace journalfile {

// A handle closed with the object.
class JournalHandle
{
public:
    explicit JournalHandle(HANDLE handle = INVALID_HANDLE_VALUE) : mHandle(handle) {}
    ~JournalHandle();
    JournalHandle(const JournalHandle&) = delete;
    JournalHandle& operator=(const JournalHandle&) = delete;
    void reset(HANDLE handle = INVALID_HANDLE_VALUE);
    HANDLE get() const { return mHandle; }
    bool valid() const;

private:
    HANDLE mHandle;
};

// Creates the journal folder when missing (administrators and the system in
// full control, and this user when not elevated; nothing inherited) and
// opens it, without following a reparse point and without sharing deletion.
// Refused (false with *error) when what was opened is not a folder, or an
// account other than this user, the administrators, the system and the
// installer service owns it or may change it.
bool openJournalFolder(const std::string& folder, JournalHandle& out, std::string* error);

// Opens (creating) folderPath\name, the folder being open as `folder`, for
// reading and appending. Refused when what was opened is a reparse point or
// a folder, has another name (a hard link), is not in the folder held open,
// or may be changed by an account that the folder's rule does not trust.
bool openJournalFile(HANDLE folder, const std::string& folderPath, const std::string& name,
                     JournalHandle& out, std::string* error);

} // namespace journalfile

#endif
