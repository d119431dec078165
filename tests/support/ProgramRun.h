// Runs a program (kalvixctl, sfdisk) to its end and keeps what it printed.
// Standard input gets the input given, if any, and is then closed, so the
// program never sees a terminal.
#ifndef KALVIX_TEST_PROGRAMRUN_H
#define KALVIX_TEST_PROGRAMRUN_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct ProgramRun
{
    int status = -1; // exit status; -1 when the program did not end normally
    QByteArray out;
    QByteArray err;

    // Standard output read as a JSON object (empty when it is not one).
    QJsonObject json() const;
};

// Each non-empty line of text (a stream named `stream`) as a JSON object; a
// line that is not one fails the calling test.
QList<QJsonObject> JsonLines(const QByteArray& text, const char* stream = "output");

// Runs program with args in workDir (the current directory when empty), with
// input on its standard input. A program still running after timeoutMs is
// killed: status -1.
ProgramRun RunProgram(const QString& program, const QStringList& args, const QString& workDir = QString(),
                      const QByteArray& input = QByteArray(), int timeoutMs = 120000);

// Runs the kalvixctl built with the tests.
ProgramRun RunKalvixctl(const QStringList& args, const QString& workDir = QString());

// Runs kalvixctl in the folder of emulated disks dir, with "--simulate dir"
// in front of args when `simulate`; a run that does not end normally fails
// the calling test.
ProgramRun RunKalvixctlIn(const QString& dir, const QStringList& args, bool simulate);

#endif
