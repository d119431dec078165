// kalvixctl list --watch and wait: the Kalvix devices followed as they are
// connected and disconnected, through the system's device events.

#include <QJsonObject>
#include <QTime>

#include <climits>
#include <cmath>

#include "Command.h"
#include "DeviceListing.h"
#include "DeviceSelection.h"
#include "DeviceWatch.h"
#include "ErrorReport.h"
#include "JsonOutput.h"
#include "OptionParser.h"
#include "TerminalText.h"
#include "WatchCommands.h"

namespace kalvixctl {

// Follows the devices without a time limit (-1) and prints one entry per change. The callback
// returns true to go on and false to stop; here it stops only when the first look shows disks that
// refused this process.
int WatchList(bool json)
{
    bool first = true;
    int status = 0;
    DeviceWatch::Run(
        [&](const QList<KalvixDevice>& listed, const QList<DeviceWatch::Change>& changes,
            const RightsProblems& rights) {
            // The starting state is judged only once. If the last device is unplugged later, that
            // shows as a "removed" entry and the waiting message is not repeated.
            if (first) {
                first = false;
                // As list: a disk that refused this process is no missing device.
                if (rights.hide(!listed.isEmpty())) {
                    // The callback can only say whether to go on, so the exit status leaves
                    // through the captured variable.
                    status = NoRightsFailure(rights);
                    return false;
                }
                // With --json nothing is printed for an empty start, which keeps the stream to
                // event objects, one per line.
                if (listed.isEmpty() && !json)
                    PrintText(QStringLiteral("No Kalvix detected; waiting for one to be connected.\n"));
            }
            for (const DeviceWatch::Change& change : changes) {
                const QString event = change.added ? QStringLiteral("added") : QStringLiteral("removed");
                if (json) {
                    PrintJson(stdout,
                              QJsonObject{{QStringLiteral("event"), event},
                                          {QStringLiteral("device"), DeviceJson(change.device, change.index)}},
                              JsonLayout::Line);
                } else {
                    // Padding to 7, the length of "removed", gives "added" two more spaces and
                    // keeps the device column aligned.
                    PrintText(QStringLiteral("[%1] %2  %3\n")
                                  .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                       event.leftJustified(7), DeviceLine(change.device, change.index)));
                }
            }
            return true;
        },
        -1, true);
    return status;
}

namespace {

// Here a callback result of false means success: it ends the watch with End::Stopped once `found`
// is filled. Any other end means that no wanted device appeared.
int RunWait(const GlobalOptions& options, const QStringList& args)
{
    bool json = false;
    QString timeoutText;
    OptionParser parser(QStringLiteral("wait"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    parser.AddValue({QStringLiteral("--timeout")}, &timeoutText);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QStringLiteral(
                      "Usage: kalvixctl wait [DEVICE] [--timeout SECONDS] [--json]\n\n"
                      "Waits until a Kalvix is connected and listed (as by 'kalvixctl list'): DEVICE\n"
                      "when given (it must select exactly one device), else any Kalvix. Returns at\n"
                      "once when one is present already. Prints the device as list does (with --json\n"
                      "as list's device object) and exits with status 0. The disks are read again\n"
                      "only when the system reports a disk connected or disconnected.\n\n"
                      "  --timeout SECONDS  give up after this long (decimals allowed; 0 looks once):\n"
                      "                     exit status 1; without it, wait for as long as it takes\n"
                      "  --json             print the device, or the error, as JSON\n\n"
                      "Exit status: 0 when the device is present, 1 when the time ran out, 64 on a\n"
                      "usage error, 77 when the time ran out while a disk refused this process\n"
                      "the right to send raw SCSI commands.\n\n") +
                  DeviceSelectorHelp());
        return 0;
    }
    const QStringList& positional = parser.Positional();
    if (positional.size() > 1)
        return UsageError(QStringLiteral("wait: unexpected argument '%1'").arg(positional.at(1)));
    const QString selector = positional.isEmpty() ? QString() : positional.first();
    int timeoutMs = -1;
    if (parser.Given(QStringLiteral("--timeout"))) {
        bool ok = false;
        const double seconds = timeoutText.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0)
            return UsageError(
                QStringLiteral("wait: --timeout needs a number of seconds, not '%1'").arg(timeoutText));
        // Rounding up keeps a tiny wait from becoming 0, which looks only once: 0.0004 s gives 1
        // ms, and 2.5 s gives 2500 ms. The bound is tested before the cast, since converting a
        // double too large for int is undefined; INT_MAX ms is nearly 25 days.
        timeoutMs = seconds * 1000.0 >= double(INT_MAX) ? INT_MAX : int(std::ceil(seconds * 1000.0));
    }

    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(kExitNotStarted, source.Error());

    KalvixDevice found;
    int foundIndex = -1;
    QString lastError;
    RightsProblems lastRights;
    const DeviceWatch::End end = DeviceWatch::Run(
        [&](const QList<KalvixDevice>& listed, const QList<DeviceWatch::Change>&, const RightsProblems& rights) {
            // Kept from each look, so that a timeout is explained by the latest state and not by
            // the first.
            lastRights = rights;
            if (selector.isEmpty()) {
                if (listed.isEmpty())
                    return true;
                found = listed.first();
            } else {
                QList<KalvixDevice> selected;
                // A selector that fails now is no final error, because the next connection or
                // removal may settle it. The reason is kept for the timeout message.
                if (!SelectDevices({selector}, listed, selected, lastError))
                    return true;
                found = selected.first();
            }
            // The selection does not give a position, so the index to print is found by comparing
            // drive pointers with the full list.
            for (int i = 0; i < listed.size(); ++i) {
                if (listed.at(i).drive.Get() == found.drive.Get())
                    foundIndex = i;
            }
            return false;
        },
        timeoutMs, false);

    // Refused disks are reported first, because the device waited for may be one of them; the
    // plain timeout message would hide that.
    if (end != DeviceWatch::End::Stopped) {
        if (lastRights.hide(false))
            return NoRightsFailure(lastRights);
        QString message = selector.isEmpty()
                              ? QStringLiteral("wait: no Kalvix was connected")
                              : QStringLiteral("wait: no Kalvix matching '%1' was connected").arg(selector);
        // Repeats the time as the user typed it, not the rounded milliseconds.
        message += QStringLiteral(" within %1 s").arg(timeoutText);
        if (!lastError.isEmpty())
            message += QStringLiteral(" (%1)").arg(lastError);
        return Failure(message);
    }
    if (json)
        PrintJson(stdout, DeviceJson(found, foundIndex), JsonLayout::Indented);
    else
        PrintText(DeviceLine(found, foundIndex) + QLatin1Char('\n'));
    return 0;
}

const CommandRegistration waitRegistration({25, "wait", "[DEVICE] [--timeout SECONDS] [--json]",
                                            "wait until a Kalvix (or DEVICE) is connected", RunWait});

} // namespace

} // namespace kalvixctl
