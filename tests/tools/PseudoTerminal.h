// PseudoTerminal: runs a program as a user at a terminal would: its standard
// input, output and error are one pseudo-terminal of a given size, which is
// its controlling terminal, so that typed Ctrl-C reaches it as SIGINT and the
// terminal echoes "^C". What it prints is read into a TerminalScreen.
#ifndef KALVIX_TEST_PSEUDOTERMINAL_H
#define KALVIX_TEST_PSEUDOTERMINAL_H

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include "TerminalScreen.h"

class PseudoTerminal
{
public:
    PseudoTerminal(int columns, int rows);
    // Ends a program still running (SIGKILL to its pid) and waits for it.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Starts program with args in workDir; false when it cannot be started.
    bool Start(const QString& program, const QStringList& args, const QString& workDir);
    // Types text on the terminal's keyboard ("\x03" is Ctrl-C).
    bool Type(const QByteArray& text);
    // Reads the program's output until condition holds for the screen, the
    // program has ended and everything it printed was read, or timeoutMs
    // passed; whether condition held.
    bool WaitFor(const std::function<bool(const TerminalScreen&)>& condition, int timeoutMs);
    // Reads until the program has ended; its exit status, -1 when it did not
    // end normally or within timeoutMs.
    int Finish(int timeoutMs);

    const TerminalScreen& Screen() const { return screen_; }
    // Every byte the program printed, as the terminal passed it on.
    const QByteArray& Output() const { return output_; }

private:
    // Reads what is there within waitMs; false once the program's side is
    // closed and nothing is left to read.
    bool ReadSome(int waitMs);
    void Reap(bool block);

    int master_ = -1;
    pid_t child_ = -1;
    int status_ = -1;
    bool ended_ = false;
    TerminalScreen screen_;
    QByteArray output_;
    int columns_;
    int rows_;
};

#endif
