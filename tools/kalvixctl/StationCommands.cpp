// kalvixctl plan check and station: a bench that updates units one after
// another as they are plugged in, each against the plan pinned to its
// hardware address. The station only watches, matches and reports: every
// write is an operation run (FleetRun, and through it cOperationRun), one
// per batch of units that came together, with its lock, shared decoding,
// read-back and journal record.

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSysInfo>
#include <QTime>
#include <QTimer>

#include <cstdio>
#include <map>
#include <set>

#include "Command.h"
#include "Console.h"
#include "DeviceInterruptGuard.h"
#include "DeviceSelection.h"
#include "DeviceWatch.h"
#include "ErrorReport.h"
#include "FleetRun.h"
#include "JsonOutput.h"
#include "KvxVersion.h"
#include "OptionParser.h"
#include "PackageTrustCheck.h"
#include "Password.h"
#include "StationPlan.h"
#include "StationReceipt.h"
#include "TerminalText.h"
#include "cFailureCause.h"
#include "cKvxPackage.h"
#include "cSecretKey.h"

namespace kalvixctl {

namespace {

using Packages = std::map<QString, std::shared_ptr<OpenedStationPackage>>;

// ---- plan check ------------------------------------------------------------

const char kPlanHelp[] =
    "Usage: kalvixctl plan check PLAN [--trusted-key FILE]... [--json]\n\n"
    "Checks a station plan (doc/station-plan.md): a JSON object with \"default\"\n"
    "(\"refuse\", or an entry for the units it does not list) and \"units\", each\n"
    "with \"address\" (a hardware address) or \"name\" (a pattern of the unit's\n"
    "name, * and ?), a \"package\" {\"path\", \"sha256\", \"signer\"} (path relative to\n"
    "the plan's folder; sha256 or signer or both) and \"reset\" (true: the settings\n"
    "are reset after the update). Every error is printed as PLAN:LINE: what, all\n"
    "of them: JSON that does not parse, unknown keys, a key given twice, wrong\n"
    "types, addresses that are not addresses or listed twice, packages that do\n"
    "not open or decode, that do not have the SHA-256 given, or that are not\n"
    "signed by the signer given (verified with a trusted key), and a reset with\n"
    "a package that holds no ConfLog. Nothing is written to any device.\n\n"
    "  --json  {\"valid\": true|false, \"plan\", \"units\", \"default\", \"packages\":\n"
    "          [{\"path\", \"version\", \"sha256\", \"signer\"}], \"errors\": [...]}\n\n"
    "Exit status: 0 the plan is valid, 1 it is not, 64 usage error.\n";

// Shared by the JSON and the text output. The path is put in as the plan gives it, so the text
// output passes the result through Printable, while JSON takes it raw.
QString DefaultText(const StationPlan& plan)
{
    return plan.fallback.refuse ? QStringLiteral("refuse")
                                : QStringLiteral("package '%1'").arg(plan.fallback.package.path);
}

// The plan and its packages add to one list of errors, and that list alone decides validity: an
// empty list gives exit status 0, anything else kExitNotStarted, the same with and without --json.
int RunPlanCheck(const GlobalOptions&, const QStringList& args)
{
    bool json = false;
    QStringList trustedKeys;
    OptionParser parser(QStringLiteral("plan check"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    parser.AddList({QStringLiteral("--trusted-key")}, &trustedKeys);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kPlanHelp) + QStringLiteral("\n") + TrustHelp(kPackageTrustHelp));
        return 0;
    }
    // Here the count is either 0 or at least 2, so at(1) in the second message is within range and
    // names the first surplus argument.
    if (parser.Positional().size() != 1)
        return UsageError(
            parser.Positional().isEmpty()
                ? QStringLiteral("plan check: no PLAN given")
                : QStringLiteral("plan check: unexpected argument '%1'").arg(parser.Positional().at(1)));
    StationPlan plan;
    QStringList errors;
    Packages packages;
    // Every error at once: the packages are checked also when the plan has
    // errors of its own.
    LoadStationPlan(parser.Positional().first(), plan, errors);
    OpenStationPackages(plan, trustedKeys, packages, errors);

    if (json) {
        QJsonArray packageList;
        for (const auto& entry : packages) {
            // An entry can be present without an opened package. It is left out of the list; what
            // went wrong with the plan is told by "errors".
            if (!entry.second)
                continue;
            // An empty keyId becomes a JSON null, so a reader can tell "no signer established"
            // from a signer's ID without comparing strings.
            QJsonObject package{{QStringLiteral("path"), entry.first},
                                {QStringLiteral("sha256"), entry.second->sha256},
                                {QStringLiteral("signer"), entry.second->keyId.isEmpty()
                                                               ? QJsonValue()
                                                               : QJsonValue(entry.second->keyId)}};
            InsertVersion(package, entry.second->package->version());
            packageList.append(package);
        }
        PrintJson(stdout,
                  QJsonObject{{QStringLiteral("valid"), errors.isEmpty()},
                              {QStringLiteral("plan"), plan.path},
                              {QStringLiteral("units"), int(plan.entries.size())},
                              {QStringLiteral("default"), DefaultText(plan)},
                              {QStringLiteral("packages"), packageList},
                              {QStringLiteral("errors"), QJsonArray::fromStringList(errors)}},
                  JsonLayout::Indented);
        // With --json the errors are part of the object on stdout, so the function returns before
        // the lines for stderr, and the output stays one JSON document.
        return errors.isEmpty() ? 0 : kExitNotStarted;
    }
    for (const QString& error : errors)
        std::fprintf(stderr, "kalvixctl: %s\n", qPrintable(PrintableLine(error)));
    if (!errors.isEmpty()) {
        std::fprintf(stderr,
                     "kalvixctl: the plan '%s' is not valid (%d error%s); fix it and check it again\n",
                     qPrintable(Printable(plan.path)), int(errors.size()), errors.size() == 1 ? "" : "s");
        return kExitNotStarted;
    }
    // The last two values go through one arg call, which replaces both places in one pass: a
    // percent sign followed by a digit inside a package path is not taken for another place to
    // fill.
    QString text = QStringLiteral("%1: valid: %2 unit entr%3, default: %4\n")
                       .arg(Printable(plan.path))
                       .arg(plan.entries.size())
                       .arg(plan.entries.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"),
                            Printable(DefaultText(plan)));
    // Reached only with an empty error list. The entries are used without the null test of the
    // JSON branch, so this relies on a package that could not be opened having left an error.
    for (const auto& entry : packages)
        text += QStringLiteral("  package '%1': version %2, SHA-256 %3, %4\n")
                    .arg(Printable(entry.first), formatVersion(entry.second->package->version()),
                         entry.second->sha256, Printable(entry.second->signer));
    PrintText(text);
    return 0;
}

// ---- station ---------------------------------------------------------------

struct StationOptions
{
    int parallel = 0; // 0: every unit that came together
    int count = 0;    // 0: until interrupted
    bool json = false;
    QString receipts;                // folder of the receipts, empty for none
    const cSecretKey* key = nullptr; // signs them
};

// The address a unit is known by; its path when it has none.
QString UnitKey(const KalvixDevice& device)
{
    // The "path:" prefix keeps the two kinds of key apart, so a path can never equal an address. A
    // unit without a usable address is thus known by where it is plugged in.
    const QString mac = NormalMac(device.mac);
    return mac.isEmpty() ? QStringLiteral("path:") + device.path : mac;
}

QString Clock()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

// Carries units from the watch to their result. OnScan queues arrivals in pending_, Schedule
// defers to the event loop, Pump cuts batches, RunBatch matches them to the plan and RunGroup
// writes them; Started, Finished and Refuse report. The flags busy_, scheduled_ and stopping_ keep
// these stages from overlapping, and there is no locking, so all of it has to run on the event
// loop's thread. PrintSummary is meant for after the watch has ended.
class Station
{
public:
    // The plan and the packages are held by reference and must outlive the station. The options
    // are copied, but the key they point to is still the caller's. With --json the terminal marks
    // are off even on a terminal, since escape codes would spoil the lines.
    Station(const StationPlan& plan, const Packages& packages, const StationOptions& options)
        : plan_(plan), packages_(packages), options_(options),
          terminal_(Console::IsTerminal(stdout) && !options.json)
    {
    }

    // The watch's handler: notes the units that came and went, and has the
    // event loop take the new ones (never from inside the handler).
    bool OnScan(const QList<KalvixDevice>& listed, const QList<DeviceWatch::Change>& changes,
                const RightsProblems& rights)
    {
        // Missing rights are looked at in the first scan only. The status is then set and false
        // returned, so no unit has been queued or written by that time.
        if (first_) {
            first_ = false;
            if (rights.hide(!listed.isEmpty())) {
                status_ = NoRightsFailure(rights);
                return false;
            }
            if (!options_.json)
                PrintText(QStringLiteral("Station ready: plan %1; waiting for units (Ctrl-C ends).\n")
                              .arg(plan_.fromPackageOption
                                       ? QStringLiteral("'every Kalvix gets %1'")
                                             .arg(Printable(plan_.fallback.package.path))
                                       : QStringLiteral("'%1'").arg(Printable(plan_.path))));
        }
        // Changes are handled in the order given, so a unit reported as gone and then as added
        // within one scan is first released from held_ and then queued again.
        for (const DeviceWatch::Change& change : changes) {
            const QString key = UnitKey(change.device);
            if (!change.added) {
                // Unplugged: the address may be taken again.
                held_.erase(key);
                // Runs from the end, because removeAt shifts the later elements down: going
                // forwards would skip the one that follows a removed unit.
                for (int i = pending_.size() - 1; i >= 0; --i) {
                    if (UnitKey(pending_.at(i)) == key)
                        pending_.removeAt(i);
                }
                continue;
            }
            // A unit already taken stays in held_ until it is unplugged, whatever its result.
            // Without this test a unit reported as added again would be written a second time.
            if (stopping_ || held_.count(key))
                continue;
            // held_ is filled only when a batch starts, so units still waiting have to be looked
            // up in pending_. The comparison is by key: one address seen at two paths is queued
            // once.
            bool queued = false;
            for (const KalvixDevice& device : pending_)
                queued = queued || UnitKey(device) == key;
            if (!queued)
                pending_.append(change.device);
        }
        Schedule();
        return true;
    }

    // The status the command ends with: 0 when every unit taken succeeded.
    int Status() const { return status_; }

    void PrintSummary() const;

private:
    // One line of the final summary. Refusals carry status 0, which PrintSummary uses to leave the
    // status out for them.
    struct Report
    {
        int unit = 0;
        QString mac;
        QString name;
        QString path;
        int status = 0;
        QString message;
    };

    // Keeps at most one timer outstanding. While Pump is busy nothing is scheduled, because its
    // loop looks at pending_ again after each batch. A zero timer fires once control is back in
    // the event loop, so the watch's handler has returned before any unit is opened.
    void Schedule()
    {
        if (busy_ || scheduled_ || pending_.isEmpty())
            return;
        scheduled_ = true;
        QTimer::singleShot(0, [this] {
            scheduled_ = false;
            Pump();
        });
    }

    // A count of 0 means no limit and is never reached. Refused units are part of handled_, so
    // they use up the count too.
    bool CountReached() const { return options_.count > 0 && handled_ >= options_.count; }

    // Takes the pending units, a batch at a time; the disks are not read
    // meanwhile (a unit being written is not opened by a scan): units that
    // come meanwhile are taken when the batch has ended.
    void Pump()
    {
        // Set before the first batch, so that a scan delivered while a run is under way cannot
        // schedule a second Pump on top of this one.
        busy_ = true;
        DeviceWatch::Hold(true);
        while (!pending_.isEmpty() && !stopping_) {
            // Takes the smaller of the limit and the queue. With --parallel 4, ten units pending,
            // --count 6 and four handled, this gives 4 and the next step cuts it to 2.
            int size =
                options_.parallel > 0 ? qMin(options_.parallel, int(pending_.size())) : int(pending_.size());
            // The remainder is at least 1 here: the loop stops as soon as the count is reached,
            // and --count is accepted only when above 0. A size of 0 would take nothing and loop
            // for ever.
            if (options_.count > 0)
                size = qMin(size, options_.count - handled_);
            const QList<KalvixDevice> batch = pending_.mid(0, size);
            // The batch leaves the queue before it runs. Its units are then known through held_,
            // so no unit is both waiting and taken once RunBatch has gone through the list.
            pending_ = pending_.mid(size);
            RunBatch(batch);
            // Looked at between batches only, so a batch that has begun is completed first. What
            // is still pending after that is left untaken and does not appear in the summary.
            if (CountReached() || DeviceWatch::Interrupted())
                stopping_ = true;
        }
        busy_ = false;
        // When stopping, the hold is not lifted: the watch is told to end instead, and no further
        // scan is wanted. Otherwise the hold must be released below, or units plugged in later
        // would not be noticed.
        if (stopping_) {
            DeviceWatch::Stop();
            return;
        }
        DeviceWatch::Hold(false);
    }

    // Keeps a unit's number and its planned reset next to the device, because grouping by package
    // changes the order in which the units are run.
    struct Taken
    {
        int unit = 0;
        KalvixDevice device;
        bool reset = false;
    };

    // Numbers and matches the whole batch first, then runs the groups one after another. The map
    // is ordered by package file, so units with different packages may be written in another order
    // than their numbers suggest.
    void RunBatch(const QList<KalvixDevice>& batch)
    {
        // The units of one package share one run (one decoding).
        std::map<QString, QList<Taken>> groups;
        for (const KalvixDevice& device : batch) {
            // The number is given before the plan is asked, so refused units have one too. It
            // starts at 1 and is not used twice within a run of the station.
            const int unit = ++handled_;
            // Also done for a unit that is about to be refused; otherwise it could be refused
            // again while it stays plugged in.
            held_.insert(UnitKey(device));
            const StationEntry& entry = plan_.Match(device.mac, device.name);
            if (entry.refuse) {
                Refuse(unit, device);
                continue;
            }
            // The file is the key under which the opened packages are stored. The lookup below
            // uses at(), which throws when a file is missing, so each package an entry can name
            // must have been opened beforehand.
            groups[entry.package.file].append(Taken{unit, device, entry.reset});
        }
        for (const auto& group : groups)
            RunGroup(*packages_.at(group.first), group.second);
    }

    // Runs the update for all units, then the reset for those that need it, and reports results
    // last. units, devices and the update's outcomes share one index, so the order of devices must
    // not be changed in between.
    void RunGroup(OpenedStationPackage& package, const QList<Taken>& units)
    {
        QList<KalvixDevice> devices;
        for (const Taken& unit : units)
            devices << unit.device;
        FleetRun::Options updateOptions;
        // Asks for the read-back that the result line and the receipts speak of. The reset run
        // further down is given the default options instead.
        updateOptions.verify = true;
        FleetRun update(Operation::Update, *package.package, *package.check, devices, updateOptions);
        // Reported before the run begins, from the outcomes as they stand once the run is
        // constructed. All units of the group are therefore announced together.
        for (int i = 0; i < update.size(); ++i)
            Started(units.at(i).unit, update.Outcome(i), package, units.at(i).reset);
        RunWithProgress(update, options_.json);
        // An interrupt that was refused during the run is remembered here. Pump sees the flag when
        // RunBatch returns and then takes no further batch.
        if (DeviceInterruptGuard::RefusedCount() > 0)
            stopping_ = true;

        // The reset planned after the update is a run of its own, on the
        // units whose update succeeded.
        std::map<int, int> resetIndex;
        QList<KalvixDevice> resetDevices;
        for (int i = 0; i < update.size(); ++i) {
            if (units.at(i).reset && update.Outcome(i).exitStatus() == 0) {
                resetIndex[i] = int(resetDevices.size());
                resetDevices << devices.at(i);
            }
        }
        // Declared outside the block because the outcomes it owns are read in the last loop. It
        // stays null when no unit is to be reset, and resetIndex is then empty, so it is not
        // dereferenced.
        std::unique_ptr<FleetRun> resetRun;
        if (!resetDevices.isEmpty()) {
            resetRun.reset(new FleetRun(Operation::Reset, *package.package, *package.check, resetDevices,
                                        FleetRun::Options()));
            RunWithProgress(*resetRun, options_.json);
            if (DeviceInterruptGuard::RefusedCount() > 0)
                stopping_ = true;
        }
        // Results are given once both runs are over, so a quick unit's line waits for the slowest
        // of its group. The reset's outcome is passed as null for a unit that was not in that run.
        for (int i = 0; i < update.size(); ++i) {
            const auto found = resetIndex.find(i);
            Finished(units.at(i).unit, update.Outcome(i),
                     found == resetIndex.end() ? nullptr : &resetRun->Outcome(found->second), package,
                     units.at(i).reset);
        }
    }

    // The fields that all events of a unit begin with; callers add their own. The name is a
    // separate argument because an outcome may hold a different one than the scanned device.
    QJsonObject UnitJson(const QString& event, int unit, const KalvixDevice& device,
                         const QString& name) const
    {
        return QJsonObject{{QStringLiteral("event"), event},
                           {QStringLiteral("unit"), unit},
                           {QStringLiteral("path"), device.path},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("mac"), device.mac}};
    }

    // The three texts that come from the device are filled in together and last, so a name that
    // holds a percent sign and a digit is not expanded by a later arg call.
    QString UnitText(int unit, const KalvixDevice& device, const QString& name) const
    {
        return QStringLiteral("[%1] unit %2  %3  '%4' (%5)")
            .arg(Clock())
            .arg(unit)
            .arg(Printable(device.mac), Printable(name), Printable(device.path));
    }

    // A finished unit's mark: its word, coloured on a terminal, and the bell.
    QString Mark(bool done) const
    {
        const QString word = done ? QStringLiteral("done") : QStringLiteral("FAILED");
        if (!terminal_)
            return word;
        // Bell, then bold in colour 32 (green) or 31 (red), then the code that resets the style,
        // so the text after the word is plain.
        return QStringLiteral("\a\033[1;%1m%2\033[0m").arg(done ? 32 : 31).arg(word);
    }

    // Leaves status_ and failures_ alone, so refusals do not change the exit status. The unit
    // still appears in the summary through refused_. No receipt is written for it.
    void Refuse(int unit, const KalvixDevice& device)
    {
        const QString reason =
            QStringLiteral("not in the plan (its default is \"refuse\"); nothing was written");
        refused_.append(Report{unit, device.mac, device.name, device.path, 0, reason});
        if (options_.json) {
            QJsonObject event = UnitJson(QStringLiteral("unit-refused"), unit, device, device.name);
            event.insert(QStringLiteral("previousVersion"), JsonVersion(device.version, device.versionRead));
            event.insert(QStringLiteral("reason"), reason);
            PrintJson(stdout, event, JsonLayout::Line);
        } else {
            PrintText(
                PrintableLine(UnitText(unit, device, device.name) + QStringLiteral("  refused: ") + reason) +
                QLatin1Char('\n'));
        }
    }

    void Started(int unit, const DeviceOutcome& outcome, const OpenedStationPackage& package, bool reset)
    {
        // The name held by the outcome wins; the scanned one is the fallback when the outcome has
        // none. Finished makes the same choice.
        const QString name = outcome.name.isEmpty() ? outcome.device.name : outcome.name;
        // Noted in both output modes, since the receipt takes its start time from here. In a group
        // all units get nearly the same time, as they are announced before the run.
        startedAt_[unit] = QDateTime::currentDateTimeUtc();
        if (options_.json) {
            QJsonObject event = UnitJson(QStringLiteral("unit-started"), unit, outcome.device, name);
            event.insert(QStringLiteral("previousVersion"),
                         JsonVersion(outcome.device.version, outcome.device.versionRead));
            event.insert(QStringLiteral("package"), package.name);
            event.insert(QStringLiteral("packageVersion"), JsonVersion(package.package->version()));
            event.insert(QStringLiteral("reset"), reset);
            PrintJson(stdout, event, JsonLayout::Line);
        } else {
            PrintText(
                PrintableLine(UnitText(unit, outcome.device, name) +
                              QStringLiteral("  started: %1 -> %2%3")
                                  .arg(outcome.device.versionRead ? formatVersion(outcome.device.version)
                                                                  : QStringLiteral("?"),
                                       formatVersion(package.package->version()),
                                       reset ? QStringLiteral(", then reset") : QString())) +
                QLatin1Char('\n'));
        }
    }

    // Merges the update and the optional reset into one result, then uses it three times: for the
    // counters and the exit status, for the receipt, and for the JSON event or the text line. The
    // receipt comes before the output because the event carries its path.
    void Finished(int unit, const DeviceOutcome& update, const DeviceOutcome* reset,
                  const OpenedStationPackage& package, bool resetPlanned)
    {
        // The first operation that failed speaks for the unit.
        const DeviceOutcome& failedAt = update.exitStatus() != 0 || !reset ? update : *reset;
        // A failed update decides alone. With a good update and a planned reset the reset's status
        // counts: update 0 and reset 3 give 3, and a planned reset without an outcome gives 1, so
        // it cannot pass as done.
        const int status = resetPlanned && update.exitStatus() == 0 ? (reset ? reset->exitStatus() : 1)
                                                                    : update.exitStatus();
        const bool done = status == 0;
        // The sum of both operations' own durations, so time spent waiting for other units between
        // the two is not included. 2500 ms and 1200 ms are shown as 3.7 s.
        const qint64 ms = update.durationMs + (reset ? reset->durationMs : 0);
        const QString seconds = QString::number(double(ms) / 1000.0, 'f', 1);
        const QString name = update.name.isEmpty() ? update.device.name : update.name;
        // The version found by the update is preferred over the one from the scan, and either is
        // enough. before must be picked by the same test, or a value that was not read could be
        // shown as known.
        const bool knownBefore = update.versionKnown || update.device.versionRead;
        const quint8 before = update.versionKnown ? update.previousVersion : update.device.version;
        const QString message = failedAt.message;
        if (done)
            ++done_;
        else
            failures_.append(Report{unit, update.device.mac, name, update.device.path, status, message});
        // Only the first failure sets the status; later ones are kept in failures_ but do not
        // replace it.
        if (!done && status_ == 0)
            status_ = status;
        // An exit status of 0 is not enough: the update must also have started. Otherwise the unit
        // is reported with the version it had before.
        const bool updated = update.started && update.exitStatus() == 0;
        QString receiptPath;
        // The receipt is built for failed units as well. "reset" has three values: null when none
        // was planned, true when it succeeded, and false when it failed or was not reached because
        // the update failed.
        if (!options_.receipts.isEmpty()) {
            const QJsonObject receipt{
                {QStringLiteral("receipt"), 1},
                {QStringLiteral("unit"), unit},
                {QStringLiteral("address"), update.device.mac},
                {QStringLiteral("name"), name},
                {QStringLiteral("path"), update.device.path},
                {QStringLiteral("previousVersion"), JsonVersion(before, knownBefore)},
                {QStringLiteral("version"),
                 JsonVersion(updated ? update.version : before, updated || knownBefore)},
                {QStringLiteral("result"), done ? QStringLiteral("done") : QStringLiteral("failed")},
                {QStringLiteral("status"), status},
                {QStringLiteral("readBack"), ReadBackJson(update)},
                {QStringLiteral("reset"),
                 resetPlanned ? QJsonValue(reset && reset->exitStatus() == 0) : QJsonValue()},
                {QStringLiteral("package"),
                 QJsonObject{{QStringLiteral("path"), QFileInfo(package.name).absoluteFilePath()},
                             {QStringLiteral("sha256"), package.sha256},
                             {QStringLiteral("signer"),
                              package.keyId.isEmpty() ? QStringLiteral("unverified") : package.keyId},
                             {QStringLiteral("version"), JsonVersion(package.package->version())}}},
                {QStringLiteral("started"), startedAt_.value(unit).toString(Qt::ISODateWithMs)},
                {QStringLiteral("ended"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                {QStringLiteral("host"), QSysInfo::machineHostName()},
                {QStringLiteral("message"), message}};
            QString error;
            // A receipt that cannot be written gives a warning and leaves the unit's result and
            // the exit status as they are. The path is cleared so that the event below does not
            // name a receipt that was not completed.
            if (!WriteReceipt(options_.receipts, unit, receipt, options_.key, receiptPath, error)) {
                ReportWarning(error);
                receiptPath.clear();
            }
        }

        if (options_.json) {
            QJsonObject event = UnitJson(QStringLiteral("unit-finished"), unit, update.device, name);
            event.insert(QStringLiteral("result"), done ? QStringLiteral("done") : QStringLiteral("failed"));
            event.insert(QStringLiteral("status"), status);
            event.insert(QStringLiteral("previousVersion"), JsonVersion(before, knownBefore));
            // The version the unit holds now: the package's once the update
            // succeeded (read back), else the one it had.
            InsertVersion(event, updated ? update.version : before, updated || knownBefore);
            event.insert(QStringLiteral("seconds"), double(ms) / 1000.0);
            event.insert(QStringLiteral("readBack"), ReadBackJson(update));
            event.insert(QStringLiteral("reset"),
                         resetPlanned ? QJsonValue(reset && reset->exitStatus() == 0) : QJsonValue());
            event.insert(QStringLiteral("package"), package.name);
            event.insert(QStringLiteral("message"), message);
            // The key is absent when no receipts were asked for, and null when one was asked for
            // but could not be written, so a reader can tell the two apart.
            if (!options_.receipts.isEmpty())
                event.insert(QStringLiteral("receipt"),
                             receiptPath.isEmpty() ? QJsonValue() : QJsonValue(receiptPath));
            // Taken from the operation that failed, which may be the reset. When it holds no cause
            // of its own, the message stands in, so a failed unit's event has the field either
            // way.
            if (!done) {
                event.insert(QStringLiteral("cause"),
                             HasCause(failedAt) ? cFailureCause::cause(failedAt.failure) : message);
            }
            PrintJson(stdout, event, JsonLayout::Line);
            return;
        }
        QString versions =
            QStringLiteral("%1 -> %2")
                .arg(knownBefore ? formatVersion(before) : QStringLiteral("?"),
                     update.started && update.exitStatus() == 0 ? formatVersion(update.version)
                                                                : QStringLiteral("(not updated)"));
        // arg belongs to the second literal alone, not to the joined text, so a percent sign in
        // the unit's name or path is out of its reach.
        QString line =
            UnitText(unit, update.device, name) + QStringLiteral("  %1  %2 s  ").arg(versions, seconds);
        line +=
            done ? QStringLiteral("read back%1").arg(reset ? QStringLiteral(", settings reset") : QString())
                 : QStringLiteral("status %1: %2").arg(status).arg(message);
        // The mark is put in front after PrintableLine has handled the rest, so its bell and
        // colour codes do not go through that function.
        PrintText(Mark(done) + QStringLiteral(" ") + PrintableLine(line) + QLatin1Char('\n'));
    }

    const StationPlan& plan_;
    const Packages& packages_;
    const StationOptions options_;
    const bool terminal_;
    bool first_ = true;
    bool busy_ = false;
    bool scheduled_ = false;
    bool stopping_ = false;
    // Units that arrived and wait for a batch, in order of arrival. OnScan adds and removes, Pump
    // takes from the front.
    QList<KalvixDevice> pending_;
    std::set<QString> held_; // taken and still plugged
    // Start times by unit number. Entries stay after the unit has finished, which does no harm to
    // later units as numbers are not used again.
    QMap<int, QDateTime> startedAt_;
    // Units taken so far, refused ones included; also the source of unit numbers and what --count
    // is measured against.
    int handled_ = 0;
    int done_ = 0;
    QList<Report> failures_;
    QList<Report> refused_;
    // The exit status to be: 0 until the first failed unit, or until the first scan reports
    // missing rights.
    int status_ = 0;
};

// Built from the results alone. The total is done, failed and refused added up, so units still
// waiting when the station stopped are not counted.
void Station::PrintSummary() const
{
    const int total = done_ + int(failures_.size()) + int(refused_.size());
    if (options_.json) {
        // One helper for both lists; the field name differs because a failure has a "message" and
        // a refusal a "reason", as in the events printed for the units.
        const auto reports = [](const QList<Report>& list, const char* field) {
            QJsonArray array;
            for (const Report& report : list) {
                QJsonObject entry{{QStringLiteral("unit"), report.unit},
                                  {QStringLiteral("mac"), report.mac},
                                  {QStringLiteral("name"), report.name},
                                  {QStringLiteral("path"), report.path},
                                  {QLatin1String(field), report.message}};
                // A refusal is stored with status 0 and gets no "status" field; a failed unit has
                // a status other than 0 by definition.
                if (report.status != 0)
                    entry.insert(QStringLiteral("status"), report.status);
                array.append(entry);
            }
            return array;
        };
        PrintJson(stdout,
                  QJsonObject{{QStringLiteral("event"), QStringLiteral("summary")},
                              {QStringLiteral("done"), done_},
                              {QStringLiteral("failed"), int(failures_.size())},
                              {QStringLiteral("refused"), int(refused_.size())},
                              {QStringLiteral("total"), total},
                              {QStringLiteral("failures"), reports(failures_, "message")},
                              {QStringLiteral("refusals"), reports(refused_, "reason")},
                              {QStringLiteral("status"), status_}},
                  JsonLayout::Line);
        return;
    }
    QString text = QStringLiteral("Station summary: %1 done, %2 failed, %3 refused; %4 unit%5 in all.\n")
                       .arg(done_)
                       .arg(failures_.size())
                       .arg(refused_.size())
                       .arg(total)
                       .arg(total == 1 ? QString() : QStringLiteral("s"));
    for (const Report& report : failures_)
        text += PrintableLine(QStringLiteral("  failed:  unit %1  %2  '%3': status %4: %5")
                                  .arg(report.unit)
                                  .arg(Printable(report.mac), Printable(report.name))
                                  .arg(report.status)
                                  .arg(report.message)) +
                QLatin1Char('\n');
    for (const Report& report : refused_)
        text += PrintableLine(QStringLiteral("  refused: unit %1  %2  '%3': %4")
                                  .arg(report.unit)
                                  .arg(Printable(report.mac), Printable(report.name), report.message)) +
                QLatin1Char('\n');
    PrintText(text);
}

// Joined at run time, because the option text is shared between commands and TrustHelp fills in
// the trusted-keys folder.
QString StationHelp()
{
    return QStringLiteral("Usage: kalvixctl station [--plan PLAN | --package FILE] [--trusted-key FILE]...\n"
                          "                         [--receipts DIR [--sign KEY]] [--parallel N]\n"
                          "                         [--count N] [--json]\n\n"
                          "A bench: waits for units to be plugged in and updates each one that appears,\n"
                          "against a plan pinned to its hardware address (--plan, see 'kalvixctl plan\n"
                          "check --help' and doc/station-plan.md), or with one package for every Kalvix\n"
                          "(--package FILE, or the package found as update finds it). Units connected\n"
                          "when the station starts are taken too. Nothing is asked: the plan (or the\n"
                          "package) is the confirmation.\n\n"
                          "Each unit is matched against the plan: a unit the plan does not list, with\n"
                          "the default \"refuse\", is refused untouched. Each unit taken is updated as\n"
                          "'kalvixctl update' does (version rules, read-back before the version is\n"
                          "recorded, one journal record, see 'kalvixctl history'), then its settings\n"
                          "are reset when the plan says so (a second operation, journaled too), and it\n"
                          "is reported on one line: unit number, address, name and path, old -> new\n"
                          "version, seconds, and \"done\" or \"FAILED\" with the status and the cause\n"
                          "(on a terminal in colour, with the bell). A unit, done, failed or refused,\n"
                          "is not taken again until it has been unplugged and plugged in again.\n\n"
                          "Units that appear together are written together, from one reading of the\n"
                          "package; units plugged while others are written are taken when those have\n"
                          "ended (the disks are not read while a unit is written).\n\n"
                          "  --plan PLAN     the plan; its packages are opened and checked first\n"
                          "                  (as 'plan check'); an invalid plan writes nothing\n"
                          "  --package FILE  every Kalvix gets this package\n") +
           QString::fromLatin1(kTrustedKeyOptionHelp) +
           QStringLiteral(
               "  --receipts DIR  leave a JSON receipt for each unit done or failed in DIR\n"
               "                  (address, name, path, versions before and after, result,\n"
               "                  status, read-back, reset, the package's path, SHA-256,\n"
               "                  signer and version, start and end time, host)\n"
               "  --sign KEY      sign each receipt with the minisign secret key KEY\n"
               "                  (RECEIPT.minisig; see 'kalvixctl receipt verify'); an\n"
               "                  encrypted key's password is asked before any unit is\n"
               "                  taken (read from standard input when it is no terminal)\n"
               "  --parallel N    write at most N units at once (default: every unit that\n"
               "                  appeared together)\n"
               "  --count N       end after N units (done, failed or refused)\n"
               "  --json          one JSON object per line: {\"event\": \"unit-started\", \"unit\",\n"
               "                  \"path\", \"name\", \"mac\", \"previousVersion\", \"package\",\n"
               "                  \"packageVersion\", \"reset\"}; {\"event\": \"unit-finished\", the\n"
               "                  same fields, \"result\" (done or failed), \"status\" (the\n"
               "                  unit's exit status), \"version\", \"seconds\", \"readBack\",\n"
               "                  \"reset\", \"message\", \"cause\" (on failure), \"receipt\"\n"
               "                  (its path, with --receipts)};\n"
               "                  {\"event\": \"unit-refused\", ..., \"reason\"}; the progress\n"
               "                  events of update --json meanwhile; at the end {\"event\":\n"
               "                  \"summary\", \"done\", \"failed\", \"refused\", \"total\", \"failures\",\n"
               "                  \"refusals\", \"status\"}\n\n"
               "Ctrl-C, SIGINT, SIGTERM or SIGHUP: the station takes no new unit; units\n"
               "being written are written to their end (the interrupt is refused with a\n"
               "warning while they are), then the summary is printed: units done, failed\n"
               "with their causes, refused, and the total.\n\n"
               "Exit status: 0 when every unit taken succeeded (refused units do not count),\n"
               "else the status of the first unit that failed, as update's: 1 not started\n"
               "(refused by the version rules, did not open), 2-5 the operation's error\n"
               "code, 6 read back mismatch, 75 busy; 1 when the station does not start\n"
               "(the plan or a package cannot be used, the receipts folder is missing, the\n"
               "key does not unlock); 64 usage error; 77 no right to send raw SCSI\n"
               "commands.\n\n") +
           TrustHelp(kPackageTrustHelp);
}

// Zero is refused because in StationOptions it means "no limit". value is written even when the
// text is refused, so callers must not go on after false; both return at once.
bool ParseCount(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value > 0;
}

// The order is deliberate: usage errors first, then the receipts folder and the key, then the plan
// and its packages, and the device source last. Whatever can be found wrong without a device ends
// the command before the first scan, with nothing written.
int RunStation(const GlobalOptions& options, const QStringList& args)
{
    StationOptions station;
    QString planPath;
    QString packagePath;
    QString parallelText;
    QString countText;
    QStringList trustedKeys;
    QString signKey;
    OptionParser parser(QStringLiteral("station"));
    parser.AddValue({QStringLiteral("--receipts")}, &station.receipts);
    parser.AddValue({QStringLiteral("--sign")}, &signKey);
    parser.AddFlag({QStringLiteral("--json")}, &station.json);
    parser.AddValue({QStringLiteral("--plan")}, &planPath);
    parser.AddValue({QStringLiteral("--package")}, &packagePath);
    parser.AddValue({QStringLiteral("--parallel")}, &parallelText);
    parser.AddValue({QStringLiteral("--count")}, &countText);
    parser.AddList({QStringLiteral("--trusted-key")}, &trustedKeys);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(StationHelp());
        return 0;
    }
    if (!parser.Positional().isEmpty())
        return UsageError(
            QStringLiteral("station: unexpected argument '%1'").arg(parser.Positional().first()));
    if (parser.Given(QStringLiteral("--plan")) && parser.Given(QStringLiteral("--package")))
        return UsageError(QStringLiteral("station: give --plan or --package, not both"));
    if (parser.Given(QStringLiteral("--parallel")) && !ParseCount(parallelText, station.parallel))
        return UsageError(
            QStringLiteral("station: --parallel needs a number of units, not '%1'").arg(parallelText));
    if (parser.Given(QStringLiteral("--count")) && !ParseCount(countText, station.count))
        return UsageError(
            QStringLiteral("station: --count needs a number of units, not '%1'").arg(countText));

    // Without a receipts folder there would be nothing to sign, and the key would be unlocked for
    // no purpose.
    if (parser.Given(QStringLiteral("--sign")) && !parser.Given(QStringLiteral("--receipts")))
        return UsageError(QStringLiteral("station: --sign signs receipts: give --receipts DIR too"));
    if (parser.Given(QStringLiteral("--receipts")) && !QFileInfo(station.receipts).isDir())
        return ReportError(
            kExitNotStarted,
            QStringLiteral("station: the receipts folder '%1' is not a folder; create it first")
                .arg(station.receipts));
    // The key is unlocked (its password asked) before any unit is taken.
    cSecretKey key;
    if (!signKey.isEmpty()) {
        QString error;
        if (!LoadSecretKey(signKey, key, error))
            return ReportError(kExitNotStarted, QStringLiteral("station: %1").arg(error));
        station.key = &key;
    }

    StationPlan plan;
    QStringList errors;
    if (parser.Given(QStringLiteral("--plan"))) {
        LoadStationPlan(planPath, plan, errors);
    } else {
        // "Every Kalvix gets P": the package found as update finds it.
        const QStringList candidates = PackageCandidates(packagePath);
        // Starts with the first candidate, so when none exists there is still a path for the
        // attempt to open it and for the error that follows. This needs the list of candidates not
        // to be empty.
        QString found = candidates.first();
        for (const QString& candidate : candidates) {
            if (QFileInfo::exists(candidate)) {
                found = candidate;
                break;
            }
        }
        // The whole plan is its fallback entry: no units are listed here. path is what messages
        // show and file is the key for the opened package; both are the same in this case.
        plan.fromPackageOption = true;
        plan.fallback.package.path = found;
        plan.fallback.package.file = found;
    }
    Packages packages;
    // Unlike plan check, the packages are not opened once the plan itself has errors, because the
    // station will not start anyway.
    if (errors.isEmpty())
        OpenStationPackages(plan, trustedKeys, packages, errors);
    if (!errors.isEmpty()) {
        // Prints all errors but the last one, which then gets the closing remark. With three
        // errors, two lines come from the loop and the third is the one that says the station did
        // not start.
        for (int i = 0; i + 1 < errors.size(); ++i)
            ReportError(kExitNotStarted, errors.at(i));
        return ReportError(kExitNotStarted,
                           errors.last() +
                               QStringLiteral("; the station did not start, nothing was written"));
    }

    // Has to stay in scope for the whole watch, not just for this check, because scans go on until
    // the station ends.
    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(kExitNotStarted, source.Error());
    // Declared after the plan, the packages and the key, so it is destroyed before the things it
    // refers to.
    Station bench(plan, packages, station);
    // Blocks until the watch ends. The lambda may hold bench by reference because Run returns
    // before bench goes out of scope. How the watch ended is not used: the result comes from the
    // station's own status.
    const DeviceWatch::End end = DeviceWatch::Run(
        [&bench](const QList<KalvixDevice>& listed, const QList<DeviceWatch::Change>& changes,
                 const RightsProblems& rights) { return bench.OnScan(listed, changes, rights); },
        -1, true);
    (void)end;
    // Without the rights there is nothing to sum up, so this status skips the summary, in JSON
    // mode too.
    if (bench.Status() == kExitNoRights)
        return kExitNoRights;
    bench.PrintSummary();
    return bench.Status();
}

// Both registrations are constructed during static initialisation and only hand over the usage
// text and the function to run; no plan or device is touched until the command is called.
const CommandRegistration planCheckRegistration({26, "plan check", "PLAN [--trusted-key FILE]... [--json]",
                                                 "check a station plan and its packages", RunPlanCheck});
const CommandRegistration stationRegistration(
    {27, "station",
     "[--plan PLAN | --package FILE] [--trusted-key FILE]... [--receipts DIR [--sign KEY]] "
     "[--parallel N] [--count N] [--json]",
     "update units one after another as they are plugged in, by a plan", RunStation});

} // namespace

} // namespace kalvixctl
