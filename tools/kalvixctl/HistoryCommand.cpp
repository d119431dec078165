// kalvixctl history: the operation journal, all of it or one device's.
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "Command.h"
#include "DeviceSelection.h"
#include "ErrorReport.h"
#include "JsonOutput.h"
#include "OptionParser.h"
#include "TerminalText.h"
#include "cOperationJournal.h"

namespace kalvixctl {

namespace {

// The marks @ROOT_JOURNAL@ and @JOURNAL@ are replaced in RunHistory before the text is printed. A
// mark renamed here without its replace call there would reach the user as it stands.
const char kHistoryHelp[] =
    "Usage: kalvixctl history [SELECTOR] [--last N] [--json]\n\n"
    "Shows the journal of operations: every update, restore, downgrade, reset and\n"
    "verify that kalvixctl or the updater window ran, refused ones included, the\n"
    "oldest first, one line each: time (UTC), operation, device, versions, result,\n"
    "read-back verdict, components written, bytes and duration.\n\n"
    "The journal of root is @ROOT_JOURNAL@ (on Linux); that of\n"
    "another user lies in the user's state folder; this run's is @JOURNAL@.\n"
    "The environment variable KALVIX_JOURNAL_DIR names another folder. The file\n"
    "journal.jsonl holds one JSON object per line; at 1 MiB it becomes\n"
    "journal.jsonl.1 (the older parts move up to .4, the oldest is dropped).\n\n"
    "SELECTOR keeps the entries of one device: a device name, a MAC address or a\n"
    "path as the journal recorded them (\"name:\", \"mac:\" or \"path:\" in front forces\n"
    "the kind), or an index of 'kalvixctl list', which names an attached device\n"
    "by its MAC address.\n\n"
    "Options:\n"
    "  --last N   only the last N entries (after SELECTOR)\n"
    "  --json     print {\"journal\", \"entries\": [...], \"schemaVersion\": 1}, each\n"
    "             entry as the journal holds it\n";

// Which entries a selector keeps: by the device fields the journal recorded.
struct EntryFilter
{
    // The three criteria are alternatives: one match keeps the entry. A name is unused while it is
    // null, a MAC or a path while it is empty. MakeFilter sets one or two of them.
    QString name;
    QString mac;
    QString path;

    // With no criterion set this keeps nothing, so RunHistory does not call it when no selector
    // was given.
    bool Keeps(const QJsonObject& entry) const
    {
        const QJsonObject device = entry.value(QLatin1String("device")).toObject();
        // The test is for null, not for empty: "name:" with nothing behind it is still a criterion
        // and keeps the entries whose recorded name is empty or absent.
        if (!name.isNull() && device.value(QLatin1String("name")).toString() == name)
            return true;
        // The recorded MAC is brought to the same normal form as the filter's, so a difference in
        // spelling does not hide an entry.
        if (!mac.isEmpty() && NormalMac(device.value(QLatin1String("mac")).toString()) == mac)
            return true;
        // An entry without a path must not match by path: resolving an empty text would compare
        // nothing useful. Otherwise equal texts match at once, and differing ones are made
        // absolute first, so "fw/dev0" given in /tmp matches a recorded "/tmp/fw/dev0". Links are
        // not resolved.
        const QString recorded = device.value(QLatin1String("path")).toString();
        return !path.isEmpty() && !recorded.isEmpty() &&
               (recorded == path || QFileInfo(recorded).absoluteFilePath() == QFileInfo(path).absoluteFilePath());
    }
};

// The filter of a selector; an index is looked up among the attached
// devices. False with a one-line reason.
bool MakeFilter(const GlobalOptions& options, const QString& selector, EntryFilter& filter, QString& error)
{
    // "3" and "index:3" both count as an index. A device whose name is all digits can therefore be
    // selected only as "name:3".
    static const QRegularExpression digits(QStringLiteral("^(index:)?[0-9]+$"));
    if (digits.match(selector).hasMatch()) {
        // The guard stays in scope until SelectDevice has returned, and its error is checked
        // first, so the lookup does not run on a source that failed to open.
        DeviceSourceGuard source(options.simulateDir);
        if (!source.Error().isEmpty()) {
            error = source.Error();
            return false;
        }
        KalvixDevice device;
        if (!SelectDevice(selector, device, error))
            return false;
        // Both criteria are filled, so an entry matches by either one. When the MAC is empty, the
        // path alone decides.
        filter.mac = NormalMac(device.mac);
        filter.path = device.path;
        return true;
    }
    if (selector.startsWith(QLatin1String("name:"))) {
        filter.name = selector.mid(5);
    } else if (selector.startsWith(QLatin1String("mac:"))) {
        filter.mac = NormalMac(selector.mid(4));
        // NormalMac yields an empty text for what is no MAC. Passing that on would leave the
        // filter without a criterion and show an empty history instead of the mistake.
        if (filter.mac.isEmpty()) {
            error = QStringLiteral("'%1' is not a MAC address").arg(selector.mid(4));
            return false;
        }
    } else if (selector.startsWith(QLatin1String("path:"))) {
        filter.path = selector.mid(5);
    } else if (!NormalMac(selector).isEmpty()) {
        // Unprefixed selectors are tried from the most specific kind to the least: a MAC, then
        // anything with a slash, then a name. The prefixes exist to override this order.
        filter.mac = NormalMac(selector);
    } else if (selector.contains(QLatin1Char('/'))) {
        filter.path = selector;
    } else {
        // A name, or failing that a path relative to the current directory.
        filter.name = selector;
        filter.path = selector;
    }
    return true;
}

// A value that is absent or not a string becomes an empty text, so a damaged entry still gives a
// line.
QString Text(const QJsonValue& value)
{
    return Printable(value.toString());
}

// One entry as one line of text; every recorded text is made printable.
QString EntryLine(const QJsonObject& entry)
{
    // A time that does not parse is shown as it was recorded rather than dropped, so the entry can
    // still be placed by eye.
    const QDateTime time = QDateTime::fromString(entry.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    const QJsonObject device = entry.value(QLatin1String("device")).toObject();
    const QString when = time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                        : Text(entry.value(QLatin1String("time")));
    // The operation is padded to nine characters, the length of "downgrade", to keep the columns
    // aligned. All seven texts go into one arg call, which fills the places in a single pass: a
    // device name that contains "%4" is not taken for a place. A version that is not a string
    // shows as "?".
    QString line = QStringLiteral("%1  %2  '%3' %4 %5  %6 -> %7  ")
                       .arg(when, Text(entry.value(QLatin1String("operation"))).leftJustified(9),
                            Text(device.value(QLatin1String("name"))), Text(device.value(QLatin1String("mac"))),
                            Text(device.value(QLatin1String("path"))),
                            entry.value(QLatin1String("versionBefore")).isString()
                                ? Text(entry.value(QLatin1String("versionBefore")))
                                : QStringLiteral("?"),
                            entry.value(QLatin1String("versionAfter")).isString()
                                ? Text(entry.value(QLatin1String("versionAfter")))
                                : QStringLiteral("?"));
    const int result = entry.value(QLatin1String("result")).toInt();
    // An absent exit status differs from status 0: only a number is shown and tested below.
    const QJsonValue status = entry.value(QLatin1String("exitStatus"));
    const QString statusText =
        status.isDouble() ? QStringLiteral(", exit status %1").arg(status.toInt()) : QString();
    // Refusal is tested first because a refused entry can carry a nonzero result too, as
    // JournalVerify records it, and would otherwise read as FAILED. Either number alone makes a
    // failure: result 0 with exit status 3 gives "FAILED (error 0, exit status 3)".
    if (entry.value(QLatin1String("refused")).toBool())
        line += QStringLiteral("refused%1: %2").arg(statusText, Text(entry.value(QLatin1String("message"))));
    else if (result != 0 || (status.isDouble() && status.toInt() != 0))
        line += QStringLiteral("FAILED (error %1%2): %3")
                    .arg(result)
                    .arg(statusText, Text(entry.value(QLatin1String("message"))));
    else
        line += QStringLiteral("ok");
    const QJsonValue readBack = entry.value(QLatin1String("readBack"));
    if (readBack.isString())
        line += QStringLiteral(", read back: %1").arg(Text(readBack));
    QStringList components;
    for (const QJsonValue& tag : entry.value(QLatin1String("components")).toArray())
        components << Text(tag);
    // Milliseconds become seconds with one decimal: 12340 is shown as "12.3".
    const QString seconds =
        QString::number(double(entry.value(QLatin1String("durationMs")).toInteger()) / 1000.0, 'f', 1);
    // A verify writes nothing, so its line tells the bytes read. For other operations an empty
    // component list shows as "nothing written".
    if (entry.value(QLatin1String("operation")).toString() == QLatin1String("verify"))
        line += QStringLiteral("  (%1 bytes read in %2 s)")
                    .arg(entry.value(QLatin1String("bytesRead")).toInteger())
                    .arg(seconds);
    else
        line += QStringLiteral("  (%1; %2 bytes written in %3 s)")
                    .arg(components.isEmpty() ? QStringLiteral("nothing written")
                                              : components.join(QStringLiteral(", ")))
                    .arg(entry.value(QLatin1String("bytesWritten")).toInteger())
                    .arg(seconds);
    // The newline is added after PrintableLine has treated the whole line, so that it stays a real
    // line end.
    return PrintableLine(line) + QLatin1Char('\n');
}

int RunHistory(const GlobalOptions& options, const QStringList& args)
{
    bool json = false;
    QString last;
    OptionParser parser(QStringLiteral("history"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    parser.AddValue({QStringLiteral("--last")}, &last);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    // The journal object is made before the help is handled because the help names its path.
    const cOperationJournal journal;
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kHistoryHelp)
                      .replace(QLatin1String("@ROOT_JOURNAL@"), QStringLiteral("/var/log/kalvix-updater/journal.jsonl"))
                      .replace(QLatin1String("@JOURNAL@"), journal.path()));
        return 0;
    }
    if (parser.Positional().size() > 1)
        return UsageError(QStringLiteral("history: unexpected argument '%1'").arg(parser.Positional().at(1)));
    // -1 means no limit. It cannot come from the user, since negative numbers are refused below.
    int count = -1;
    // Null means that --last was not given. "--last=" stores an empty text that is not null, fails
    // in toInt and is reported. 0 is accepted and leaves no entries.
    if (!last.isNull()) {
        bool ok = false;
        count = last.toInt(&ok, 10);
        if (!ok || count < 0)
            return UsageError(QStringLiteral("history: --last needs a number of entries, not '%1'").arg(last));
    }

    EntryFilter filter;
    const bool selected = !parser.Positional().isEmpty();
    QString error;
    if (selected && !MakeFilter(options, parser.Positional().first(), filter, error))
        return ReportError(kExitNotStarted, QStringLiteral("history: %1").arg(error));

    int unreadable = 0;
    QList<QJsonObject> entries;
    for (const QJsonObject& entry : journal.read(&unreadable)) {
        if (!selected || filter.Keeps(entry))
            entries.append(entry);
    }
    // The limit applies after the filter, and entries run from oldest to newest: with 10 kept
    // entries and --last 3, mid(7) leaves the last three.
    if (count >= 0 && entries.size() > count)
        entries = entries.mid(entries.size() - count);
    if (unreadable > 0)
        ReportWarning(QStringLiteral("%1 line(s) of the journal %2 are not entries and were skipped")
                          .arg(unreadable)
                          .arg(journal.path()));

    if (json) {
        QJsonArray array;
        for (const QJsonObject& entry : entries)
            array.append(entry);
        // The entries go out as the journal holds them, without the rewriting that EntryLine does;
        // JsonText escapes control characters for the whole document.
        PrintJson(stdout, QJsonObject{{QStringLiteral("journal"), journal.path()}, {QStringLiteral("entries"), array}},
                  JsonLayout::Indented);
        return 0;
    }
    // An empty history is a normal result with status 0. In JSON it has already gone out as an
    // empty array.
    if (entries.isEmpty()) {
        PrintText(QStringLiteral("No operation recorded in %1%2.\n")
                      .arg(Printable(journal.path()), selected ? QStringLiteral(" for that device") : QString()));
        return 0;
    }
    QString text;
    for (const QJsonObject& entry : entries)
        text += EntryLine(entry);
    PrintText(text);
    return 0;
}

const CommandRegistration historyRegistration({25, "history", "[SELECTOR] [--last N] [--json]",
                                               "show the journal of operations (all, or one device's)",
                                               RunHistory});

} // namespace

} // namespace kalvixctl
