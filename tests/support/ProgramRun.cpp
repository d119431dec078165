/*
 * Runs a child process with a time limit and hands back its exit code and output in a ProgramRun.
 * The kalvixctl helpers end in RunProgram, so its limit and its -1 status hold for them too, while
 * the JSON helpers parse captured text.
 */
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QProcess>

QJsonObject ProgramRun::json() const
{
    return QJsonDocument::fromJson(out).object();
}

QList<QJsonObject> JsonLines(const QByteArray& text, const char* stream)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject())
            << stream << " line is not a JSON object: " << line.constData();
        // The expectation above is non-fatal, so a bad line still adds an empty object and the
        // list keeps one entry for each non-empty line.
        objects.append(document.object());
    }
    return objects;
}

ProgramRun RunProgram(const QString& program, const QStringList& args, const QString& workDir,
                      const QByteArray& input, int timeoutMs)
{
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    ProgramRun run;
    // A timeout, a failed start and a crash all end here: status keeps its initial -1 and out
    // stays empty, but standard error is kept for the test's message.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = process.readAllStandardError();
        return run;
    }
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

ProgramRun RunKalvixctl(const QStringList& args, const QString& workDir)
{
    return RunProgram(QStringLiteral(KALVIXCTL_PATH), args, workDir);
}

ProgramRun RunKalvixctlIn(const QString& dir, const QStringList& args, bool simulate)
{
    const ProgramRun run =
        RunKalvixctl(simulate ? QStringList{QStringLiteral("--simulate"), dir} + args : args, dir);
    if (run.status == -1)
        ADD_FAILURE() << "kalvixctl did not end normally";
    return run;
}
