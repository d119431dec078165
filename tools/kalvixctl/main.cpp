// kalvixctl: the headless companion of the Kalvix updater.
#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <list>
#include <string>

#include "Command.h"
#include "Console.h"
#include "ErrorReport.h"
#include "JsonOutput.h"
#include "KalvixVersion.h"
#include "cTrustedKeys.h"
#include "platform/ProcessTrust.h"

namespace kalvixctl {

namespace {
// The command being run ("update", "sim create"), whose help a usage error
// points at; empty before one is found.
QString runningCommand;

// Commands register themselves during static initialisation; std::list keeps
// their addresses stable as more arrive.
std::list<Command>& Registry()
{
    // Built on the first call, so a command can register from another source file whatever the
    // order of static initialisation.
    static std::list<Command> commands;
    return commands;
}

// Builds the command list from the registry, so a newly registered command shows up here without a
// change to this text.
void PrintHelp(QTextStream& out)
{
    out << "Usage: kalvixctl [--simulate DIR] COMMAND [ARGS...]\n\n"
        << "The companion of the Kalvix updater: builds and inspects firmware packages,\n"
        << "lists, updates and resets Kalvix devices, and creates emulated devices.\n\n"
        << "Global options:\n"
        << "  --simulate DIR   use the emulated devices of DIR (its *.kvxdisk files, by name)\n"
        << "                   instead of the operating system's disks\n"
        << "  -h, --help       show this help\n"
        << "  --version        show the version\n\n"
        << "Commands:\n";
    for (const Command* command : AllCommands()) {
        out << "  " << command->name << " " << command->usage << "\n      " << command->summary << "\n";
    }
    out << "\nPackage signatures: a maker signs packages ('kalvixctl keygen', 'kalvixctl pack\n"
        << "--sign'); an administrator trusts the maker's public key by putting it into\n"
        << cTrustedKeys::defaultFolder() << "/ (*.pub files; the environment variable\n"
        << "KALVIX_TRUSTED_KEYS_DIR names another folder). With a trusted key, update and\n"
        << "reset refuse a package that is not signed by one ('kalvixctl update --help').\n";
    out << "\nJournal: every update, restore, downgrade, reset and verify, from kalvixctl or\n"
        << "the window, is recorded as one JSON line ('kalvixctl history --help' says where).\n";
    out << "\nExit status: 0 on success, 64 on a usage error, 77 when a disk refuses this\n"
        << "process the right to send raw SCSI commands, otherwise the failure's code\n"
        << "(update and reset: 1 when nothing was started, else the operation's error\n"
        << "code without its sign; with several devices, the status of the first device\n"
        << "in the order given that did not succeed; see 'kalvixctl update --help').\n";
    // The note on interrupting is printed only if a command named "update" is registered.
    for (const Command* command : AllCommands()) {
        if (QString::fromLatin1(command->name) == QLatin1String("update")) {
            out << "\nInterrupting (Ctrl-C) while a device is written does not stop the write\n"
                << "half-way: the first interrupt is answered with a warning and the operation\n"
                << "goes on to its end; a second interrupt is refused the same way.\n";
            break;
        }
    }
}
} // namespace

CommandRegistration::CommandRegistration(const Command& command)
{
    Registry().push_back(command);
}

// Matches the whole name, case included, so "sim create" is one name with a single space. The
// pointer refers to the registry's own entry and stays valid as further commands register; an
// unknown name gives nullptr.
const Command* FindCommand(const QString& name)
{
    for (const Command& command : Registry()) {
        if (QString::fromLatin1(command.name) == name)
            return &command;
    }
    return nullptr;
}

QList<const Command*> AllCommands()
{
    QList<const Command*> commands;
    for (const Command& command : Registry())
        commands.append(&command);
    // Registration order across source files is not something to rely on, so the order field
    // decides. Equal values keep their registration order: 20, 10, 10 becomes the first 10, the
    // second 10, then 20.
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Command* a, const Command* b) { return a->order < b->order; });
    return commands;
}

// Converts to the local 8-bit encoding and flushes at once, so the text is out before anything
// that follows on another stream.
void PrintText(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// Returns the status instead of exiting, so callers write "return UsageError(...)". Once JSON was
// requested the message goes through ReportError; otherwise it is one line on stderr.
int UsageError(const QString& message)
{
    if (JsonRequested())
        return ReportError(kExitUsage, message);
    // While runningCommand is "sim create" the hint reads 'kalvixctl sim create --help'; before a
    // command is found it names the general help.
    const QString help = runningCommand.isEmpty() ? QStringLiteral("kalvixctl --help")
                                                  : QStringLiteral("kalvixctl %1 --help").arg(runningCommand);
    std::fprintf(stderr, "kalvixctl: %s (see '%s')\n", qPrintable(message), qPrintable(help));
    return kExitUsage;
}

// For failures without a code of their own: the exit status passed on is 1.
int Failure(const QString& message)
{
    return ReportError(1, message);
}

} // namespace kalvixctl

int main(int argc, char** argv)
{
    using namespace kalvixctl;
    // Before anything loads a library: only the system's folder and the
    // program's own one are searched.
    std::string restricted;
    if (!DravoPlatform::RestrictLibrarySearch(&restricted)) {
        std::fprintf(stderr, "kalvixctl: %s; the program stops here\n", restricted.c_str());
        return 1;
    }
    // Elevated on Windows, Qt loads its plugins only from the installation,
    // never from a folder that the user's environment names.
    if (!DravoPlatform::EnvironmentMayChooseFolders()) {
        // The array ends with a null pointer. The variables have to go before QCoreApplication is
        // constructed, because Qt reads its plugin paths from the environment.
        for (const char* const* variable = DravoPlatform::kLibraryPathVariables; *variable; ++variable)
            qunsetenv(*variable);
    }
    // Comes before any help, version or command output, since on Windows it changes how the bytes
    // of the standard streams are written.
    Console::Prepare();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kalvixctl"));

    // The first argument is the program's own name.
    QStringList args = app.arguments().mid(1);
    GlobalOptions options;
    // Only options ahead of the command are read here; the first word without a leading dash ends
    // the loop. "--simulate d list --json" sets simulateDir to "d" and leaves "list --json", so
    // --json belongs to the command.
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            QTextStream out(stdout);
            PrintHelp(out);
            return 0;
        }
        if (option == QLatin1String("--version")) {
            PrintText(QStringLiteral("kalvixctl " KALVIX_VERSION "\n"));
            return 0;
        }
        if (option == QLatin1String("--simulate")) {
            // The next argument is taken as the directory whatever it looks like, even with a
            // leading dash. If --simulate is repeated, the last directory wins.
            if (args.isEmpty())
                return UsageError(QStringLiteral("--simulate needs a directory"));
            options.simulateDir = args.takeFirst();
            continue;
        }
        return UsageError(QStringLiteral("unknown option '%1'").arg(option));
    }
    if (args.isEmpty())
        return UsageError(QStringLiteral("no command given"));

    // Two-word commands ("sim create") are tried before one-word ones.
    const Command* command = nullptr;
    // "list --json" is also looked up as a two-word name; when nothing matches, the lookup below
    // tries "list" alone.
    if (args.size() >= 2)
        command = FindCommand(args.at(0) + QLatin1Char(' ') + args.at(1));
    if (command) {
        // Both words of the name are dropped, so run receives only the command's own arguments.
        args = args.mid(2);
    } else {
        command = FindCommand(args.first());
        if (!command)
            return UsageError(QStringLiteral("unknown command '%1'").arg(args.first()));
        args = args.mid(1);
    }
    // A command that prints JSON and was given --json reports every error as
    // JSON too, from its usage errors on.
    if (QString::fromLatin1(command->usage).contains(QLatin1String("--json"))) {
        for (const QString& arg : args) {
            // Whatever follows "--" is an operand, so a --json there does not switch the error
            // format.
            if (arg == QLatin1String("--"))
                break;
            if (arg == QLatin1String("--json"))
                SetJsonRequested(true);
        }
    }
    // Set only once the command is known, so the usage errors above point at the general help and
    // those raised inside run at the command's own.
    runningCommand = QString::fromLatin1(command->name);
    // The command's return value becomes the exit status of the process.
    return command->run(options, args);
}
