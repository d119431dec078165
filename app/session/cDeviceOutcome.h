// cDeviceOutcome: what one operation decided and did on one device, typed:
// the action, why nothing was done (the refusal), the operation's result
// code and failure, the versions before and after, what was written and
// read back. Texts are made from it only where they are shown or written
// (the window's boxes, kalvixctl's lines and JSON, the journal).
#ifndef CDEVICEOUTCOME_H
#define CDEVICEOUTCOME_H

#include <QString>
#include <QStringList>

#include <cstdint>

#include "cKalvixDevice.h"
#include "cOperationFailure.h"
#include "cReadBack.h"
#include "cWritePlan.h"

enum class cOperationKind
{
    Update,
    Reset,
};

struct cDeviceOutcome
{
    enum class Action
    {
        Update,    // the package is newer than the device
        Restore,   // the package has the device's version
        Downgrade, // an older package, allowed
        Current,   // dry run: at the package's version and holding what a restore would write
        Reset,
        Refused, // refusal says why
        Busy,    // another writer holds the device's lock
    };
    // Why nothing is done to the device (Action::Refused).
    enum class Refusal
    {
        None,
        PackageOlder, // the version rules refuse an older package
        NoComponent,  // the update would write no component
        DoesNotFit,   // a component does not fit its partition
        DoesNotOpen,  // the device did not open
        LockFailed,   // the device's lock could not be taken (not because another writer holds it)
    };
    // What the read-back after an update found.
    enum class ReadBack
    {
        NotRead, // not an update, or it failed before reading back
        Skipped, // the update was asked not to read back
        Match,
        Mismatch,
        Unreadable, // a component could not be read whole
    };

    cKalvixDevice device;
    QString name; // as read when the operation opened the device
    Action action = Action::Refused;
    Refusal refusal = Refusal::None;
    // A refusal's own words (the lock's error, the component that does not
    // fit and why); empty otherwise.
    QString reason;
    qint64 holderPid = 0; // Busy: the writer holding the lock, when known

    bool ready = false;   // locked, opened, allowed, fitting: the operation will run
    bool started = false; // the operation ran
    int result = -1;      // the operation's result code (0 done, negative: failed)
    // After a failure (result negative), or a refusal the operation itself
    // would report with a code (DoesNotOpen, DoesNotFit): what failed and why.
    cOperationFailure failure;

    bool versionKnown = false; // previousVersion was read
    uint8_t previousVersion = 0;
    uint8_t version = 0; // after the operation (the update reads it back)
    cWritePlan plan;
    QStringList written; // the components written whole, in their order
    quint64 bytesWritten = 0;
    quint64 bytesRead = 0;
    qint64 durationMs = 0; // from the start of the run to the device's end

    ReadBack readBack = ReadBack::NotRead;
    // The comparison, when the device was read back (verified).
    bool verified = false;
    cReadBack verification;

    // The one line of the outcome that the journal keeps, as the front end
    // words it.
    QString message;
    // The journal took the device's record; or why not.
    bool journaled = false;
    QString journalError;

    // How texts name the device: 'name' (path).
    QString who() const { return QStringLiteral("'%1' (%2)").arg(name, device.path); }
    // The device's status as a command ends with it: 0 done (or, in a dry
    // run, ready); 1 not started; 75 busy; otherwise the operation's code
    // without its sign (6: what was read back differs).
    int exitStatus() const;

    // The names that JSON and the journal use.
    static QString actionName(Action action);
    static QString refusalName(Refusal refusal);
    // "match", "mismatch", "unreadable", "skipped"; empty for NotRead.
    static QString readBackName(ReadBack readBack);
};

#endif
