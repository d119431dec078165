// cOperationJournal: the journal of device operations, for support. Every
// update, restore, downgrade, reset and verify, from the window or from
// kalvixctl, appends one JSON object on one line (cJournalRecord gives its
// fields) to "journal.jsonl" in the journal folder:
//   - the folder named by the environment variable KALVIX_JOURNAL_DIR, when
//     set (tests, or an administrator who keeps it elsewhere), except in an
//     elevated Windows program, which ignores it;
//   - otherwise, run as root, /var/log/kalvix-updater; elevated on Windows,
//     %ProgramData%\kalvix-updater; as another user the user's state folder
//     (Linux: $XDG_STATE_HOME/kalvix-updater, else
//     ~/.local/state/kalvix-updater; Windows: %LOCALAPPDATA%\kalvix-updater).
// Bounded: a line that would take the file past kMaxBytes (1 MiB) first
// moves it to "journal.jsonl.1" (the older parts move up to .2 ... .4, the
// oldest is dropped), so the journal never holds much more than 5 MiB.
//
// A journal that cannot be written is never a failure of the operation: the
// caller shows append's reason as a warning.
#ifndef COPERATIONJOURNAL_H
#define COPERATIONJOURNAL_H

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class cOperationJournal
{
public:
    static const qint64 kMaxBytes = 1024 * 1024;
    static const int kKeptParts = 4;

    // The journal of folder (defaultFolder() when empty).
    explicit cOperationJournal(const QString& folder = QString(), qint64 maxBytes = kMaxBytes,
                               int keptParts = kKeptParts);

    // KALVIX_JOURNAL_DIR (not when elevated on Windows), else the platform's
    // folder for the running user.
    static QString defaultFolder();

    const QString& folder() const { return mFolder; }
    // The current file, "FOLDER/journal.jsonl", in the system's notation.
    QString path() const;
    // Every part that exists, the oldest first, the current file last.
    QStringList parts() const;

    // Appends the entry as one line. Its text is JSON with every control
    // character escaped (device names and package paths come from outside).
    bool append(const QJsonObject& entry, QString* error = nullptr) const;

    // Every entry of every part, the oldest first. A line that is not a JSON
    // object (a file cut short by a full disk) is left out and counted.
    QList<QJsonObject> read(int* unreadable = nullptr) const;

private:
    QString mFolder;
    qint64 mMaxBytes;
    int mKeptParts;
};

#endif
