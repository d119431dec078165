// Runs a program with tests/shims/swap-shim.cpp preloaded: another user's
// renames, made at one exact moment of the run (after the program renames a
// file over a path, or before it opens one), so that a race between two steps
// of the program is lost on every run instead of now and then.
#ifndef KALVIX_TEST_SWAPSHIM_H
#define KALVIX_TEST_SWAPSHIM_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include "ProgramRun.h"

struct SwapMoment
{
    enum Kind
    {
        AfterRenameTo, // right after the program renamed a file over path
        BeforeOpen,    // right before the program opens path (by that name)
    };
    Kind kind;
    QString path;
};

// FROM, TO: renamed in this order, as the user uid.
using SwapRenames = QList<QPair<QString, QString>>;

inline ProgramRun RunWithSwap(const QString& program, const QStringList& args, const QString& workDir,
                              const QByteArray& input, const SwapMoment& moment, const SwapRenames& renames,
                              uid_t uid = 65534)
{
    QStringList lines;
    for (const QPair<QString, QString>& rename : renames)
        lines << rename.first + QLatin1Char('\t') + rename.second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KALVIX_SWAP_SHIM_PATH));
    // A build with AddressSanitizer accepts a preloaded library before its own.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":verify_asan_link_order=0"));
    environment.insert(QStringLiteral("KALVIX_TEST_SWAP_RENAMES"), lines.join(QLatin1Char('\n')));
    environment.insert(QStringLiteral("KALVIX_TEST_SWAP_UID"), QString::number(uid));
    environment.insert(moment.kind == SwapMoment::AfterRenameTo
                           ? QStringLiteral("KALVIX_TEST_SWAP_AFTER_RENAME")
                           : QStringLiteral("KALVIX_TEST_SWAP_BEFORE_OPEN"),
                       moment.path);
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    ProgramRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

#endif
