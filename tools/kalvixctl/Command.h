// kalvixctl subcommands. Each command lives in a file of its own and registers
// itself with a static CommandRegistration; main() looks commands up by name.
#ifndef KALVIXCTL_COMMAND_H
#define KALVIXCTL_COMMAND_H

#include <QString>
#include <QStringList>

namespace kalvixctl {

// What every command gets besides its own arguments.
struct GlobalOptions
{
    QString simulateDir; // --simulate DIR, empty for the operating system's disks
};

typedef int (*CommandFunction)(const GlobalOptions& options, const QStringList& args);

struct Command
{
    int order;           // position in the help listing
    const char* name;    // "pack", "sim create", ...
    const char* usage;   // argument synopsis
    const char* summary; // one line
    CommandFunction run;
};

struct CommandRegistration
{
    explicit CommandRegistration(const Command& command);
};

const Command* FindCommand(const QString& name);
QList<const Command*> AllCommands();

// Writes text to stdout in the local 8-bit encoding, at once.
void PrintText(const QString& text);
// Exit status of a usage error. It stays clear of 1 to 5, which the device
// commands use for their operations' results.
const int kExitUsage = 64;

// Prints "kalvixctl: <message>" on stderr and returns kExitUsage.
int UsageError(const QString& message);
// Prints "kalvixctl: <message>" on stderr and returns 1.
int Failure(const QString& message);

} // namespace kalvixctl

#endif
