// cFailureCause: the words both programs use to say what went wrong and what
// to do next: why a package cannot be used (missing, unreadable, damaged,
// with its component and chunk) and why an operation failed (cause, the
// state it left the device in, the next step). The window shows them
// translated, one sentence each; kalvixctl prints the same phrases joined
// with semicolons and in its JSON as "cause" and "hint".
#ifndef CFAILURECAUSE_H
#define CFAILURECAUSE_H

#include <QCoreApplication>
#include <QString>

#include <string>

#include "cOperationFailure.h"

class cFailureCause
{
    Q_DECLARE_TR_FUNCTIONS(cFailureCause)

public:
    // ---- the package --------------------------------------------------------
    // path is the package file's full path.
    static QString packageMissing(const QString& path);
    static QString packageUnreadable(const QString& path);
    static QString packageDamaged(const QString& path);
    static QString packageWithoutVersion(const QString& path);
    // A component that does not decode; `fault` is the check's description
    // (componentFault, chunkFault, chunkTooLarge or sizeFault).
    static QString componentDamaged(const QString& path, const QString& fault);
    static QString componentFault(const std::string& tag);
    static QString chunkFault(const std::string& tag, int chunk);
    // A chunk whose header declares more data (or payload) than a chunk may
    // hold; refused before it is read.
    static QString chunkTooLarge(const std::string& tag, int chunk, quint64 declared, quint64 limit);
    static QString sizeFault(const std::string& tag, quint64 delivered, quint64 announced);

    // ---- a failed operation -------------------------------------------------
    // Phrases without capital or full stop, as kalvixctl prints them.
    // What the operation was doing ("writing RootFS").
    static QString step(const cOperationFailure& failure);
    // Why it failed ("disconnected while writing RootFS").
    static QString cause(const cOperationFailure& failure);
    // What the device holds now ("the device still reports version 1.2 and
    // its firmware is now incomplete (LinuxKernel written, RootFS in part)").
    static QString state(const cOperationFailure& failure);
    // What to do ("reconnect it and run the update again").
    static QString hint(const cOperationFailure& failure);

    // The three as sentences, for the window: each begins with a capital and
    // ends with a full stop.
    static QString sentences(const cOperationFailure& failure);
    // A phrase as a sentence.
    static QString sentence(const QString& phrase);
};

#endif
