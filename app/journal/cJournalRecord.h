// cJournalRecord: one entry of the operation journal (cOperationJournal), as
// the window and kalvixctl fill it. toJson() gives the line's fields:
//
//   time (UTC, ISO 8601 with milliseconds), host, program, programVersion,
//   operation ("update", "restore", "downgrade", "reset", "verify"),
//   device {name, mac, path, serial (null: the Kalvix reports none)},
//   package {path, sha256 (of the bytes read), version, versionByte,
//            signer (the signature's key id, or "unsigned")},
//   versionBefore, versionAfter (text, null when not read),
//   planned (the components the operation was to write),
//   components (those written whole), result (the operation's code: 0 done,
//   negative failed), exitStatus (kalvixctl's status for the device; null
//   from the window), refused (true when nothing was started: version rules,
//   busy device, check before writing), readBack ("match", "mismatch",
//   "unreadable", "skipped" when an update was asked not to read back, or
//   null when nothing was to be read back), message (one line),
//   durationMs, bytesWritten, bytesRead.
#ifndef CJOURNALRECORD_H
#define CJOURNALRECORD_H

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class cKalvixThread;
class cKvxPackage;

class cJournalRecord
{
public:
    // What the journal says of a package; describe() once per package opened.
    struct Package
    {
        QString path;
        QString sha256; // lowercase hex; empty when the bytes could not be read
        quint8 version = 255;
        QString signer; // key id, or "unsigned"
    };
    static Package describe(const cKvxPackage& package);

    enum class ReadBack
    {
        NotRead,
        Match,
        Mismatch,
        Unreadable, // the device did not open again, or a partition not read whole
        Skipped,    // the update was asked not to read back (its version recorded unchecked)
    };

    // program: "kalvixctl", "kalvix-updater" ...
    cJournalRecord(const QString& program, const QString& operation);

    // The operation's name for a thread: reset, or the update's decision
    // (update, restore, downgrade).
    static QString operationOf(const cKalvixThread& thread);

    void setDevice(const QString& path, const QString& name, const QString& mac);
    void setPackage(const Package& package) { mPackage = package; }
    void setVersionBefore(quint8 version) { mBefore = version; }
    void setVersionAfter(quint8 version) { mAfter = version; }
    void setPlanned(const QStringList& tags) { mPlanned = tags; }
    // Nothing was started: components, bytes and the after version stay empty.
    void setRefused(int result, const QString& message);
    // An operation thread that has ended: result, what it wrote, the device's
    // version after it (the update reads it back; a reset leaves it).
    void takeThread(const cKalvixThread& thread);
    // The components written whole and the bytes written, when no thread
    // is at hand.
    void setWritten(const QStringList& tags, quint64 bytes);
    void setResult(int result) { mResult = result; }
    void setExitStatus(int status) { mExitStatus = status; }
    void setReadBack(ReadBack readBack, quint64 bytesRead);
    void setMessage(const QString& message) { mMessage = message; }
    void setDurationMs(qint64 ms) { mDurationMs = ms; }

    QJsonObject toJson() const;

private:
    QString mProgram;
    QString mOperation;
    QString mTime;
    QString mDevicePath;
    QString mDeviceName;
    QString mDeviceMac;
    Package mPackage;
    int mBefore = -1; // -1: not read
    int mAfter = -1;
    QStringList mPlanned;
    QStringList mWritten;
    int mResult = 0;
    int mExitStatus = -1; // -1: none (the window)
    bool mRefused = false;
    ReadBack mReadBack = ReadBack::NotRead;
    QString mMessage;
    qint64 mDurationMs = 0;
    quint64 mBytesWritten = 0;
    quint64 mBytesRead = 0;
};

#endif
