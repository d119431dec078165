// kalvixctl list, info, update and reset: the device side of the updater,
// headless. update and reset run the window's own operation threads.

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "Command.h"
#include "Console.h"
#include "DeviceListing.h"
#include "DeviceProgress.h"
#include "DeviceSelection.h"
#include "DeviceVerification.h"
#include "WatchCommands.h"
#include "ErrorReport.h"
#include "FleetRun.h"
#include "JsonOutput.h"
#include "KvxVersion.h"
#include "cDeviceScan.h"
#include "cFailureCause.h"
#include "OptionParser.h"
#include "PackageSource.h"
#include "PackageTrustCheck.h"
#include "TerminalText.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "kalvix/KalvixDrive.h"

namespace kalvixctl {

namespace {

// The separator goes in front of a part once there is text before it, so RootFS and LogOn give
// "RootFS, LogOn" and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Parses the arguments of a command that takes at most one DEVICE; false
// with *status set to the exit status when the command ends here (help
// printed or a usage error).
bool ParseDeviceArguments(OptionParser& parser, const QStringList& args, const QString& help, QString* device,
                          int* status)
{
    // A parse error is looked at before the help flag, so when Parse fails the command ends with
    // the usage error even if help was asked for as well.
    if (!parser.Parse(args)) {
        *status = UsageError(parser.Error());
        return false;
    }
    // Help is answered before the positional arguments are counted; otherwise asking info for its
    // help without a DEVICE would end as a usage error.
    if (parser.HelpWanted()) {
        PrintText(help);
        *status = 0;
        return false;
    }
    const QStringList& positional = parser.Positional();
    // A null device means that the command takes no positional argument. The limit doubles as the
    // index of the first argument too many: with a limit of 1 and the arguments "a b", at(1) is
    // "b".
    const int allowed = device ? 1 : 0;
    if (positional.size() > allowed) {
        *status = UsageError(
            QStringLiteral("%1: unexpected argument '%2'").arg(parser.Command(), positional.at(allowed)));
        return false;
    }
    if (device) {
        // A missing DEVICE is an error only for commands that passed a place to store it. In that
        // case *device keeps its old value.
        if (positional.isEmpty()) {
            *status = UsageError(QStringLiteral("%1: no DEVICE given").arg(parser.Command()));
            return false;
        }
        *device = positional.first();
    }
    // On success *status is left as the caller set it; it has a meaning only after a false return.
    return true;
}

// ---- list ----------------------------------------------------------------

QJsonObject ListJson(const QList<KalvixDevice>& listed)
{
    // The position in the list is handed on as the index, the same number that ListText prints in
    // its first column.
    QJsonArray devices;
    for (int i = 0; i < listed.size(); ++i)
        devices.append(DeviceJson(listed.at(i), i));
    return QJsonObject{{QStringLiteral("devices"), devices}};
}

// Collects all rows before it formats one, because a column's width is known only after its last
// entry. Device texts pass through Printable before they are measured, so the padding fits the
// characters that are really shown.
QString ListText(const QList<KalvixDevice>& listed)
{
    if (listed.isEmpty())
        return QStringLiteral("No Kalvix detected.\n");
    // A header line, then one line per device; each column as wide as its
    // widest entry.
    QList<QStringList> rows{{QStringLiteral("INDEX"), QStringLiteral("PATH"), QStringLiteral("NAME"),
                             QStringLiteral("MAC ADDRESS"), QStringLiteral("VERSION")}};
    for (int i = 0; i < listed.size(); ++i) {
        const KalvixDevice& device = listed.at(i);
        // A device whose version could not be read keeps its row, with a question mark for the
        // version.
        rows << QStringList{QString::number(i), Printable(device.path), Printable(device.name),
                            Printable(device.mac),
                            device.versionRead ? formatVersion(device.version) : QStringLiteral("?")};
    }
    // The header is the first row, so its titles count towards the widths. Each row must have as
    // many cells as the header, since the cell's column is used as an index into widths. Names
    // "Lab" and "Reception" under NAME give that column the width 9.
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList& row : rows) {
        for (int column = 0; column < row.size(); ++column)
            widths[column] = qMax(widths[column], int(row.at(column).size()));
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        // Two blanks separate the columns: a column of width 9 is padded to 11. The last column is
        // not padded, so lines carry no trailing blanks from the padding.
        for (int column = 0; column < row.size(); ++column)
            line += column + 1 < row.size() ? row.at(column).leftJustified(widths[column] + 2) : row.at(column);
        text += line + QLatin1Char('\n');
    }
    return text;
}

// The argument check and the device source are common to both forms of the command; after them it
// either follows the devices through WatchList or scans once and prints.
int RunList(const GlobalOptions& options, const QStringList& args)
{
    bool json = false;
    bool watch = false;
    OptionParser parser(QStringLiteral("list"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    parser.AddFlag({QStringLiteral("--watch")}, &watch);
    int status = 0;
    if (!ParseDeviceArguments(
            parser, args,
            QStringLiteral("Usage: kalvixctl list [--json] [--watch]\n\n"
                           "Lists the attached Kalvix devices that open, as the updater window does:\n"
                           "index, device path, name, hardware address and firmware version. The index\n"
                           "names the device in info, update and reset.\n\n"
                           "  --json   print the list as JSON\n"
                           "  --watch  list the devices, then follow them: print one line whenever a\n"
                           "           Kalvix is connected or disconnected, \"[HH:MM:SS] added\" or\n"
                           "           \"[HH:MM:SS] removed\" and the device as in the list; with --json\n"
                           "           one object per line, {\"event\": \"added\" or \"removed\",\n"
                           "           \"device\": {...}} with the device as in the list (its index at\n"
                           "           that moment). The devices present at the start come as \"added\".\n"
                           "           The disks are read again only when the system reports a disk\n"
                           "           connected or disconnected (udev or kernel events on Linux,\n"
                           "           device notifications on Windows, the folder under --simulate),\n"
                           "           never while nothing changes. Ends with exit status 0 on Ctrl-C,\n"
                           "           SIGINT, SIGTERM or SIGHUP\n"),
            nullptr, &status))
        return status;

    // The scans below take no folder argument, so --simulate reaches them through this object
    // alone. It has to be constructed before the first scan and stay in scope until the command is
    // done.
    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(kExitNotStarted, source.Error());
    // WatchList takes over the rest of the command, its exit status included; the single scan and
    // the warnings below belong to the plain listing.
    if (watch)
        return WatchList(json);
    RightsProblems rights;
    const QList<KalvixDevice> listed = cDeviceScan::listed(cDeviceScan::scan(&rights));
    // The call is told whether a device was listed, so that refused disks can be weighed against
    // those that did open. When it returns true the command ends with the rights failure in place
    // of a list.
    if (rights.hide(!listed.isEmpty()))
        return NoRightsFailure(rights);
    // Emulated disks that cannot be used are named, so that a bad sidecar
    // does not pass for a missing device.
    const QStringList unusable = UnusableDevices();
    for (const QString& problem : unusable)
        ReportWarning(QStringLiteral("unusable emulated device %1").arg(problem));
    // The JSON document is printed even when it holds no device, so a reader always gets a devices
    // array here. The text form stays silent when nothing is listed but unusable disks were
    // reported: "No Kalvix detected." after those warnings would mislead.
    if (json)
        PrintJson(stdout, ListJson(listed), JsonLayout::Indented);
    else if (!listed.isEmpty() || unusable.isEmpty())
        PrintText(ListText(listed));
    return 0;
}

// ---- info ----------------------------------------------------------------

// What a numbered partition of a Kalvix disk holds.
QString PartitionContent(int number)
{
    // Number 4 has no case of its own, so it is shown as "data", like numbers above 8. The names
    // serve the text form of info; its JSON gives the bare numbers.
    switch (number) {
    case 0:
        return QStringLiteral("boot record");
    case 1:
        return QStringLiteral("layout block");
    case 2:
        return QStringLiteral("settings");
    case 3:
        return QStringLiteral("users list");
    case 5:
        return QStringLiteral("LinuxKernel");
    case 6:
        return QStringLiteral("RootFS");
    case 7:
        return QStringLiteral("ConfLog");
    case 8:
        return QStringLiteral("LogOn");
    default:
        return QStringLiteral("data");
    }
}

// Reads all it needs from the device into local variables, closes the drive and only then formats,
// as JSON or as text. Both forms therefore show the same single reading.
int RunInfo(const GlobalOptions& options, const QStringList& args)
{
    bool json = false;
    QString deviceArg;
    OptionParser parser(QStringLiteral("info"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    int status = 0;
    if (!ParseDeviceArguments(
            parser, args,
            QStringLiteral("Usage: kalvixctl info DEVICE [--json]\n\n"
                           "Shows one Kalvix: name, hardware address, firmware version, the numbered\n"
                           "partitions (first block and block count), the network settings and the\n"
                           "users' names and flags. Exit status 1 when the device cannot be found or\n"
                           "opened.\n\n") +
                DeviceSelectorHelp(),
            &deviceArg, &status))
        return status;

    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(kExitNotStarted, source.Error());
    KalvixDevice device;
    QString error;
    RightsProblems rights;
    // Both the error text and the collected rights problems go to DeviceFailure, so that a disk
    // refused for lack of rights can be told from one that was not found.
    if (!SelectDevice(deviceArg, device, error, &rights))
        return DeviceFailure(error, rights);

    DravoKalvix::KalvixDrive drive(device.drive);
    std::string name;
    std::string mac;
    uint8_t version = 0;
    DravoKalvix::KalvixDrive::NetworkSettings network;
    std::vector<DravoKalvix::KalvixDrive::UserSummary> users;
    // The chain stops at the first step that fails, and Open has to come first because the getters
    // read from the opened drive. One failed read fails the whole command, so info never prints a
    // half-filled description.
    if (!drive.Open() || !drive.GetName(name) || !drive.GetMacAddress(mac) || !drive.GetVersion(&version) ||
        !drive.GetNetworkSettings(network) || !drive.GetUsers(users))
        return DeviceFailure(QStringLiteral("'%1' does not open as a Kalvix disk").arg(device.path),
                             RightsProblems(), device.drive);
    // Held by value and not as a reference, so the map can still be walked after the drive is
    // closed.
    const DravoKalvix::PartitionMap partitions = drive.GetPartitionMap();
    drive.Close();

    if (json) {
        QJsonArray partitionArray;
        for (const auto& entry : partitions) {
            // QJsonValue has constructors for int, double and qint64 but none for unsigned types,
            // hence the explicit conversion of the block figures.
            partitionArray.append(QJsonObject{{QStringLiteral("number"), entry.first},
                                              {QStringLiteral("first"), qint64(entry.second.firstBlock)},
                                              {QStringLiteral("count"), qint64(entry.second.blockCount)}});
        }
        QJsonArray addressList;
        // fromLatin1 turns each byte into one character, so no byte sequence from the device is
        // rejected as badly encoded. Going through c_str() ends the text at the first zero byte.
        for (const std::string& address : network.addressList)
            addressList.append(QString::fromLatin1(address.c_str()));
        QJsonArray userArray;
        for (const auto& user : users) {
            userArray.append(QJsonObject{{QStringLiteral("name"), QString::fromLatin1(user.name.c_str())},
                                         {QStringLiteral("flag"), user.flag}});
        }
        // Device texts enter the JSON as they were read. Printable is left to the text form below,
        // where they would reach a terminal directly.
        QJsonObject settings{{QStringLiteral("address"), QString::fromLatin1(network.address.c_str())},
                             {QStringLiteral("netmask"), QString::fromLatin1(network.netmask.c_str())},
                             {QStringLiteral("gateway"), QString::fromLatin1(network.gateway.c_str())},
                             {QStringLiteral("addressMode"), network.addressMode},
                             {QStringLiteral("addressList"), addressList},
                             {QStringLiteral("changeMask"), int(network.changeMask)}};
        QJsonObject info{{QStringLiteral("path"), device.path},
                         {QStringLiteral("name"), QString::fromLatin1(name.c_str())},
                         {QStringLiteral("mac"), QString::fromLatin1(mac.c_str())},
                         {QStringLiteral("partitions"), partitionArray},
                         {QStringLiteral("settings"), settings},
                         {QStringLiteral("users"), userArray}};
        InsertVersion(info, version);
        PrintJson(stdout, info, JsonLayout::Indented);
        return 0;
    }

    QString text;
    QTextStream out(&text);
    // Every text below but the numbers comes from the device.
    const auto shown = [](const std::string& value) { return Printable(QString::fromLatin1(value.c_str())); };
    // The heading of the partition table is built with the same field widths as the rows that
    // follow: 6 characters for the number, the length of the word NUMBER, then 12 for each other
    // column. Changing one width means changing it in both places.
    out << "Device:      " << Printable(device.path) << "\n"
        << "Name:        " << shown(name) << "\n"
        << "MAC address: " << shown(mac) << "\n"
        << "Version:     " << formatVersion(version) << "\n"
        << "Partitions:\n"
        << QStringLiteral("  %1  %2  %3  %4\n")
               .arg(QStringLiteral("NUMBER"), QStringLiteral("CONTENT").leftJustified(12),
                    QStringLiteral("FIRST BLOCK").rightJustified(12), QStringLiteral("BLOCKS").rightJustified(12));
    for (const auto& entry : partitions)
        out << QStringLiteral("  %1  %2  %3  %4\n")
                   .arg(entry.first, 6)
                   .arg(PartitionContent(entry.first).leftJustified(12))
                   .arg(entry.second.firstBlock, 12)
                   .arg(entry.second.blockCount, 12);
    QStringList addressTexts;
    for (const std::string& address : network.addressList)
        addressTexts << shown(address);
    // The change mask is padded to two hex digits, so a mask of 5 is shown as 0x05. An empty
    // address list and an empty users list are named as such, so that a bare heading is not taken
    // for a failed reading.
    out << "Network:\n"
        << "  address mode  " << (network.addressMode ? "on" : "off") << "\n"
        << "  address       " << shown(network.address) << "\n"
        << "  netmask       " << shown(network.netmask) << "\n"
        << "  gateway       " << shown(network.gateway) << "\n"
        << "  address list  " << (addressTexts.isEmpty() ? QStringLiteral("(empty)") : addressTexts.join(' '))
        << "\n"
        << "  change mask   " << QStringLiteral("0x%1").arg(network.changeMask, 2, 16, QLatin1Char('0'))
        << "\n"
        << "Users:" << (users.empty() ? " (none)" : "") << "\n";
    for (const auto& user : users)
        out << "  " << shown(user.name) << (user.flag ? "  [flag]" : "") << "\n";
    // The stream writes into text, so it is flushed before text is handed on.
    out.flush();
    PrintText(text);
    return 0;
}

// ---- update and reset ----------------------------------------------------

QString OperationHelp(Operation operation)
{
    // The help is put together from shared pieces and pieces for one operation. It must be kept in
    // step with ParseOperation, which registers --all, --allow-older and --no-verify for update,
    // and --allow-missing-conflog for reset; nothing ties the two together.
    const bool update = operation == Operation::Update;
    QString text =
        update ? QStringLiteral(
                     "Usage: kalvixctl update DEVICE... [--all] [--package FILE]\n"
                     "                        [--trusted-key FILE]... [-y|--yes] [--json]\n"
                     "                        [--allow-older] [--no-verify] [--dry-run]\n\n"
                     "Writes the package's LinuxKernel, RootFS and LogOn components into each\n"
                     "device and records the package's version on it. A package newer than the\n"
                     "device updates it; one of the device's own version restores it; in both\n"
                     "cases components older than the device's firmware are skipped. A package\n"
                     "older than the device is refused unless --allow-older is given, which then\n"
                     "writes every component. An update that would write no component is refused.\n")
               : QStringLiteral(
                     "Usage: kalvixctl reset DEVICE... [--package FILE] [--trusted-key FILE]...\n"
                     "                       [-y|--yes] [--json] [--dry-run] [--allow-missing-conflog]\n\n"
                     "Restores the factory settings of each device: erases its users list, sets\n"
                     "the factory network settings and the name \"Kalvix\", and rewrites its\n"
                     "configuration partition from the package's ConfLog component. A package\n"
                     "without ConfLog is refused (exit status 1, nothing written) unless\n"
                     "--allow-missing-conflog is given; the configuration partition then stays as\n"
                     "it is. What the reset wrote is named when it ends.\n");
    text += QStringLiteral("\nSeveral devices are written at the same time, each with its own result, from\n"
                           "one reading of the package; a device that fails does not stop the others.\n\n"
                           "Before anything is written, every component to be written is decoded whole and\n"
                           "must have exactly its announced size and fit its partition; a package that\n"
                           "fails is refused (the first fault names the component and the chunk) and no\n"
                           "device is touched; a device whose partitions the components do not fit, or\n"
                           "that the version rules refuse, is not touched either. One writer at a time:\n"
                           "while the updater window or another kalvixctl writes a device, that device is\n"
                           "refused with exit status 75.\n");
    // Only update describes the reading back, because ParseOperation leaves verify off for a
    // reset.
    if (update)
        text += QStringLiteral("\nAfter writing, the components written are read back through the same raw\n"
                               "commands and compared with the package by SHA-256 (see 'kalvixctl verify');\n"
                               "a mismatch names the component and exits with 6.\n");
    text += QStringLiteral("\n") + DeviceSelectorHelp();
    text += QStringLiteral("\n") + PackageLookupHelp() + QStringLiteral("\nOptions:\n");
    if (update)
        text += QStringLiteral("  --all           every listed device older than the package; the others\n"
                               "                  are named with the reason they are skipped\n");
    text += QStringLiteral("  --package FILE  the firmware package\n") +
            QString::fromLatin1(kTrustedKeyOptionHelp) +
            QStringLiteral(
                "  -y, --yes       do not ask for confirmation (without it kalvixctl asks on the\n"
                "                  terminal, and refuses when standard input is not a terminal)\n"
                "  --json          one JSON object per line on stdout: progress events\n"
                "                  {\"event\": \"progress\", \"device\", \"path\", \"name\", \"mac\",\n"
                "                  \"action\" (update, restore, downgrade, reset), \"phase\"\n"
                "                  (waiting, settings, writing, verifying, done, failed,\n"
                "                  notStarted), \"component\" (the one written or read back,\n"
                "                  else null), \"percent\", \"bytesDone\", \"bytesTotal\" (bytes\n"
                "                  written, then read back), \"bytesPerSecond\", \"secondsLeft\",\n"
                "                  \"message\", \"finished\"}, then the summary {\"devices\":\n"
                "                  [{\"path\", \"name\", \"mac\", \"action\", \"result\", \"message\",\n"
                "                  \"verified\", ...}]} where result is the device's exit status\n"
                "                  as below; errors that stop the whole command go to stderr\n"
                "                  as JSON\n");
    if (update)
        text += QStringLiteral("  --allow-older   write a package older than the device\n"
                               "  --no-verify     do not read the written components back\n");
    else
        text += QStringLiteral("  --allow-missing-conflog\n"
                               "                  reset with a package that holds no ConfLog: the users\n"
                               "                  list, network settings and name only\n");
    text += QStringLiteral(
        "  --dry-run       decide only, and write nothing: the package is checked as\n"
        "                  above, each device is opened and read, no lock is taken (a\n"
        "                  device whose lock another writer holds is \"busy\"); prints\n"
        "                  per device what would be done and which components would be\n"
        "                  written; with --json one line {\"dryRun\": true, \"package\",\n"
        "                  \"devices\": [{\"path\", \"name\", \"mac\", \"action\", \"result\",\n"
        "                  \"message\", \"refusal\", \"previousVersion\", \"version\",\n"
        "                  \"components\", \"bytes\", \"verified\"}]}; action is one of\n");
    // The action names differ because a reset does not compare versions: restore, downgrade and
    // current have a meaning for update alone.
    text += update ? QStringLiteral(
                         "                  update, restore, downgrade, current (at the package's version\n"
                         "                  and holding what a restore would write: read back unless\n"
                         "                  --no-verify), refused, busy; the exit status is the one the\n"
                         "                  update would end with\n")
                   : QStringLiteral("                  reset, refused, busy; the exit status is the one the\n"
                                    "                  reset would end with\n");
    text += QStringLiteral("\n") + TrustHelp(kPackageTrustHelp);
    text +=
        QStringLiteral("\nProgress: on a terminal one line per device (bytes written and read back of\n"
                       "the total, MB/s, time left, status) redrawn in place and fitted to the\n"
                       "terminal's width (long names are shortened, figures left out, the status\n"
                       "never; a failed device's line says FAILED); otherwise a plain line per\n"
                       "device when its step changes and at most every 5 seconds.\n\n"
                       "Interrupts: once the devices are being written, Ctrl-C, SIGINT, SIGTERM and\n"
                       "SIGHUP are refused with a warning (on a terminal above the progress lines,\n"
                       "where it stays; otherwise on stderr); the operations run to their end and\n"
                       "kalvixctl exits with their status; a closed output pipe does not stop them\n"
                       "either. Before that (while asking) an interrupt ends kalvixctl with nothing\n"
                       "written.\n\n"
                       "Exit status: 0 when every device succeeded; 64 usage error; otherwise the status\n"
                       "of the first device, in the order given, that did not succeed (or that of the\n"
                       "command when it stops before any device):\n"
                       "  1 not started, nothing written (no usable package, refused by the check before\n"
                       "    writing or by the version rules, device not found or not opened, not\n"
                       "    confirmed); 75 another writer holds the device; 77 no right to send raw\n"
                       "    SCSI commands;\n");
    // The same exit status stands for different steps: 3 is LinuxKernel for an update and the
    // network settings for a reset. Each operation therefore prints its own table.
    text += update
                ? QStringLiteral("  6 written, but a component read back does not match the package;\n"
                                 "  otherwise the operation's error code without its sign: 2 recording the\n"
                                 "  version, 3 LinuxKernel, 4 RootFS, 5 LogOn failed.\n")
                : QStringLiteral("  otherwise the operation's error code without its sign: 2 users list,\n"
                                 "  3 network settings, 4 device name, 5 ConfLog failed.\n");
    return text;
}

// Asks on the terminal; false when the answer is not yes. The question's
// lines are shown one under the other, the last one followed by [y/N].
bool Confirm(const QStringList& question)
{
    // The question goes to stderr, which keeps stdout free for the command's results, such as the
    // JSON lines. Each line passes through PrintableLine here, so callers may put device and file
    // names into it as they are.
    for (int i = 0; i < question.size(); ++i)
        std::fprintf(stderr, i + 1 < question.size() ? "%s\n" : "%s [y/N] ",
                     qPrintable(PrintableLine(question.at(i))));
    // The last line ends without a line break, so it is flushed before the read blocks.
    std::fflush(stderr);
    std::string answer;
    // End of input or a read error counts as no, so a closed terminal cannot start a write.
    if (!std::getline(std::cin, answer))
        return false;
    // Blanks around the answer and its case do not matter: " YES " is accepted. An empty line is a
    // no, as the capital N in the prompt announces, and so is anything else, such as "yep".
    const QString text = QString::fromLocal8Bit(answer.c_str()).trimmed().toLower();
    return text == QLatin1String("y") || text == QLatin1String("yes");
}

// One device of the question: who it is and, for an update, the version it
// goes from and whether that is a restore or a downgrade.
QString ConfirmationDevice(Operation operation, const DeviceOutcome& outcome)
{
    // A reset leaves the firmware version alone, so the device's identity is enough for the
    // question.
    if (operation != Operation::Update)
        return outcome.who();
    QString text = QStringLiteral("%1 from version %2").arg(outcome.who(), formatVersion(outcome.previousVersion));
    // A plain update gets no remark: a device at 1.2 reads "from version 1.2". The two cases a
    // user might not expect, writing the same version again or going back to an older one, are
    // spelled out.
    if (outcome.action == DeviceOutcome::Action::Restore)
        text += QStringLiteral(" (restore: it is at the package's version)");
    else if (outcome.action == DeviceOutcome::Action::Downgrade)
        text += QStringLiteral(" (downgrade)");
    return text;
}

// The question before writing: one line for one device; for several, a
// heading, one line per device and a line for the package.
QStringList ConfirmationQuestion(Operation operation, const FleetRun& run, quint8 packageVersion,
                                 const QString& packageName, const QString& signer)
{
    // Which bytes are written: the package as it was read and checked (a
    // private copy; the file may change meanwhile), and who signed it.
    const QString source =
        QStringLiteral("Package '%1' (%2).").arg(Printable(QFileInfo(packageName).absoluteFilePath()), signer);
    // The question counts the devices that will really be written. With three selected and one
    // refused the list holds two, and the heading speaks of two; ConfirmOperation has already
    // named the refused one.
    QStringList devices;
    for (int i = 0; i < run.size(); ++i) {
        if (run.Outcome(i).ready) // nothing is done to the others
            devices << ConfirmationDevice(operation, run.Outcome(i));
    }
    const bool update = operation == Operation::Update;
    // This form also applies when several devices were selected but just one of them is ready.
    if (devices.size() == 1) {
        return {(update ? QStringLiteral("Update Kalvix %1 to %2?").arg(devices.first(), formatVersion(packageVersion))
                        : QStringLiteral("Reset the settings of Kalvix %1? Its users and network settings are "
                                         "erased.")
                              .arg(devices.first())) +
                QLatin1Char(' ') + source};
    }
    // For two devices this makes four lines: the heading, one line each and the package.
    QStringList lines{update ? QStringLiteral("Update %1 Kalvix devices to version %2:")
                                   .arg(devices.size())
                                   .arg(formatVersion(packageVersion))
                             : QStringLiteral("Reset the settings of %1 Kalvix devices (their users and "
                                              "network settings are erased):")
                                   .arg(devices.size())};
    for (const QString& device : devices)
        lines << QStringLiteral("  ") + device;
    // The package stays last because Confirm puts the [y/N] prompt behind the last line.
    lines << source;
    return lines;
}

// Why --all leaves a device alone.
QString SkipReason(const cSkippedDevice& skipped, quint8 packageVersion)
{
    // The switch has no default, which lets a compiler warn when a new reason is added.
    // NewerThanPackage leaves the switch for the return below, so the function ends with a return
    // on every path.
    switch (skipped.why) {
    case cSkippedDevice::Why::VersionUnreadable:
        return QStringLiteral("its version cannot be read");
    case cSkippedDevice::Why::AtPackageVersion:
        return QStringLiteral("it is at the package's version %1").arg(formatVersion(skipped.device.version));
    case cSkippedDevice::Why::NewerThanPackage:
        break;
    }
    return QStringLiteral("its version %1 is newer than the package's %2")
        .arg(formatVersion(skipped.device.version), formatVersion(packageVersion));
}

// The devices of --all: the listed ones the package would update (it is newer
// than they are); a line (or a JSON entry) for each one skipped.
QList<KalvixDevice> DevicesOlderThan(const QList<KalvixDevice>& scanned, quint8 packageVersion,
                                     QJsonArray& skipped, bool json)
{
    QList<cSkippedDevice> left;
    // The scan is split in two: the devices to update are returned, and the others land in left
    // together with the reason.
    const QList<KalvixDevice> devices = cDeviceScan::olderThan(scanned, packageVersion, &left);
    for (const cSkippedDevice& skip : left) {
        const QString reason = SkipReason(skip, packageVersion);
        // The entry is collected in text mode too, so the caller gets the same array either way.
        // Names and paths are stored unescaped here; the text line below escapes them.
        skipped.append(QJsonObject{{QStringLiteral("path"), skip.device.path},
                                   {QStringLiteral("name"), skip.device.name},
                                   {QStringLiteral("mac"), skip.device.mac},
                                   {QStringLiteral("message"), QStringLiteral("skipped: ") + reason}});
        // With --json nothing is printed at this point, since stdout then carries JSON objects
        // only; the skipped devices come with the closing document.
        if (!json)
            PrintText(QStringLiteral("skipping '%1' (%2): %3\n")
                          .arg(Printable(skip.device.name), Printable(skip.device.path), reason));
    }
    return devices;
}

// The fields every device entry of update's and reset's JSON has.
QJsonObject OutcomeJson(const DeviceOutcome& outcome)
{
    // The verified field has three values: null when nothing was read back, otherwise true or
    // false for a match or a mismatch. A reader must not take null for a failed comparison.
    return QJsonObject{
        {QStringLiteral("path"), outcome.device.path},
        {QStringLiteral("name"), outcome.name},
        {QStringLiteral("mac"), outcome.device.mac},
        {QStringLiteral("action"), DeviceOutcome::actionName(outcome.action)},
        {QStringLiteral("result"), outcome.exitStatus()},
        {QStringLiteral("message"), outcome.message},
        {QStringLiteral("verified"), outcome.verified ? QJsonValue(outcome.verification.match) : QJsonValue()}};
}

// The decision for one device of a dry run, as the summary shows it.
QJsonObject DryRunJson(const DeviceOutcome& outcome, const cKvxPackage& package, const cPackageCheck& check)
{
    using Action = DeviceOutcome::Action;
    // Starts from the fields shared with the real run's summary and adds what would be written. A
    // script can therefore read path, action and result the same way in both documents.
    QJsonObject entry = OutcomeJson(outcome);
    const QString refusal = DeviceOutcome::refusalName(outcome.refusal);
    // An outcome without a refusal has an empty name, which becomes null so that the key is always
    // present.
    entry.insert(QStringLiteral("refusal"), refusal.isEmpty() ? QJsonValue() : QJsonValue(refusal));
    // The device's version now and after the operation, as in update's summary.
    const bool probed = outcome.action == Action::Busy;
    // For a busy device the version comes from the device entry that the run was given; for the
    // others it comes from the outcome's previousVersion. Whether the version is known has to be
    // taken from the same side, as the next line does.
    const quint8 before = probed ? outcome.device.version : outcome.previousVersion;
    const bool known = probed ? outcome.device.versionRead : outcome.versionKnown;
    entry.insert(QStringLiteral("previousVersion"), JsonVersion(before, known));
    // Only a device that is ready for an update ends at the package's version. For a device at 1.2
    // and a package at 1.5 the entry shows 1.2 before and 1.5 after; a refused device or a reset
    // keeps 1.2 in both. When the package's version applies it is known, even if the device's own
    // was not.
    const bool writes = outcome.ready && outcome.action != Action::Reset;
    InsertVersion(entry, writes ? package.version() : before, writes || known);
    QJsonArray components;
    quint64 bytes = 0;
    // A device that is not ready or already current has nothing to write, so it keeps an empty
    // component list and 0 bytes.
    if (outcome.ready && outcome.action != Action::Current) {
        for (const cWritePlan::Entry& planned : outcome.plan.entries()) {
            // The plan says which components go where, and their sizes come from the check that
            // decoded the package. A component the check does not hold counts as 0 bytes.
            const cPackageCheck::Component* decoded = check.find(planned.tag);
            const quint64 size = decoded ? decoded->totalSize : 0;
            bytes += size;
            QJsonObject component{{QStringLiteral("tag"), QString::fromStdString(planned.tag)},
                                  {QStringLiteral("partition"), planned.partition},
                                  {QStringLiteral("bytes"), qint64(size)}};
            InsertVersion(component, package.componentVersion(planned.tag));
            components.append(component);
        }
    }
    entry.insert(QStringLiteral("components"), components);
    entry.insert(QStringLiteral("bytes"), qint64(bytes));
    // Present when the decision involved reading the components back, as the help describes for a
    // device that is current.
    if (outcome.verified)
        entry.insert(QStringLiteral("verification"), VerificationJson(outcome.device.path, outcome.verification));
    return entry;
}

// update/reset --dry-run: each device's decision, and nothing written. Every
// text that comes from a device or another process is escaped.
void PrintDryRun(const FleetRun& run, const cKvxPackage& package, const QString& packageName, bool json,
                 const QJsonArray* skipped, const cPackageCheck& check)
{
    // The JSON form is one document on one line and returns here, so the closing text about the
    // dry run does not follow it.
    if (json) {
        QJsonArray devices;
        for (int i = 0; i < run.size(); ++i)
            devices.append(DryRunJson(run.Outcome(i), package, check));
        QJsonObject packageEntry{{QStringLiteral("path"), packageName}};
        InsertVersion(packageEntry, package.version());
        QJsonObject document{{QStringLiteral("dryRun"), true},
                             {QStringLiteral("package"), packageEntry},
                             {QStringLiteral("devices"), devices}};
        // A null pointer means that --all was not given, and the key is then left out. With --all
        // and no device skipped the key is there with an empty array.
        if (skipped)
            document.insert(QStringLiteral("skipped"), *skipped);
        PrintJson(stdout, document, JsonLayout::Line);
        return;
    }
    QString text;
    for (int i = 0; i < run.size(); ++i) {
        const DeviceOutcome& outcome = run.Outcome(i);
        // A refusal names the device itself.
        const QString line = outcome.message.contains(outcome.who())
                                 ? outcome.message
                                 : QStringLiteral("%1: %2").arg(outcome.who(), outcome.message);
        text += PrintableLine(line) + QLatin1Char('\n');
    }
    // An empty run prints no device line, so this sentence says why. A non-null skipped stands for
    // --all, which belongs to update, hence the fixed word.
    if (run.size() == 0)
        text += QStringLiteral("No device to %1.\n")
                    .arg(skipped ? QStringLiteral("update") : QStringLiteral("write"));
    text += QStringLiteral("Dry run: nothing was written.\n");
    PrintText(text);
}

// What update and reset were asked to do.
struct OperationRequest
{
    Operation operation = Operation::Update;
    // After a successful ParseOperation this is empty exactly when all is set, since any other
    // combination is refused there.
    QStringList selectors;
    bool yes = false;
    bool json = false;
    bool all = false;
    bool allowOlder = false;
    // Starts as true but is always overwritten by ParseOperation; a reset ends up with false.
    bool verify = true;
    bool dryRun = false;
    bool allowMissingConfLog = false;
    QString packageOption;
    QStringList trustedKeys;
};

// Parses update's or reset's arguments; false with *status set when the
// command ends here (help printed or a usage error).
bool ParseOperation(Operation operation, const QStringList& args, OperationRequest& request, int* status)
{
    const bool update = operation == Operation::Update;
    const QString command = CommandName(operation);
    request.operation = operation;
    // The option is worded as a negative, so it is collected here and turned round into
    // request.verify at the end.
    bool noVerify = false;
    OptionParser parser(command);
    parser.AddFlag({QStringLiteral("-y"), QStringLiteral("--yes")}, &request.yes);
    parser.AddFlag({QStringLiteral("--json")}, &request.json);
    parser.AddFlag({QStringLiteral("--dry-run")}, &request.dryRun);
    // Options are registered just for the operation that has them. The fields of the other
    // operation keep their defaults: all and allowOlder stay false for a reset,
    // allowMissingConfLog for an update.
    if (update) {
        parser.AddFlag({QStringLiteral("--all")}, &request.all);
        parser.AddFlag({QStringLiteral("--allow-older")}, &request.allowOlder);
        parser.AddFlag({QStringLiteral("--no-verify")}, &noVerify);
    } else {
        parser.AddFlag({QStringLiteral("--allow-missing-conflog")}, &request.allowMissingConfLog);
    }
    parser.AddValue({QStringLiteral("--package")}, &request.packageOption);
    parser.AddList({QStringLiteral("--trusted-key")}, &request.trustedKeys);
    if (!parser.Parse(args)) {
        *status = UsageError(parser.Error());
        return false;
    }
    if (parser.HelpWanted()) {
        PrintText(OperationHelp(operation));
        *status = 0;
        return false;
    }
    request.selectors = parser.Positional();
    // Checked after help, so that help needs no DEVICE. Naming devices next to --all is refused
    // instead of ignored, because the user may have meant to write only the named ones.
    if (request.all && !request.selectors.isEmpty()) {
        *status = UsageError(
            QStringLiteral("%1: --all takes no DEVICE ('%2' given)").arg(command, request.selectors.first()));
        return false;
    }
    // Without --all an empty selection is an error; it never means every device.
    if (!request.all && request.selectors.isEmpty()) {
        *status = UsageError(QStringLiteral("%1: no DEVICE given").arg(command));
        return false;
    }
    // Reading back belongs to update, so a reset gets false here although it has no --no-verify
    // option.
    request.verify = update && !noVerify;
    return true;
}

// Asks before writing unless --yes; 0 when the run may go on, else the
// command's exit status.
int ConfirmOperation(const OperationRequest& request, const FleetRun& run, quint8 packageVersion,
                     const QString& packageName, const QString& signer)
{
    const QString command = CommandName(request.operation);
    int ready = 0;
    // Counts the devices that can be written and names the others before the question, so the user
    // sees what is left out before agreeing. With --json those messages are left to the summary.
    for (int i = 0; i < run.size(); ++i) {
        if (run.Outcome(i).ready)
            ++ready;
        else if (!request.json)
            std::fprintf(stderr, "kalvixctl: %s\n", qPrintable(PrintableLine(run.Outcome(i).message)));
    }
    // With no device ready there is nothing to agree to. The result is still 0, which here means
    // go on and not success: the run continues so that the summary and the exit status report the
    // refusals.
    if (ready == 0 || request.yes)
        return 0;
    // An answer read from a pipe or a file would not be a person's consent, so the command stops
    // and points to --yes.
    if (!Console::InputIsTerminal())
        return ReportError(kExitNotStarted,
                           QStringLiteral("%1 not confirmed: standard input is not a terminal (use --yes)").arg(command));
    // The question is built from the run's outcomes and the package as it was checked. Anything
    // but a yes ends the command before RunWithProgress, where the writing starts.
    if (!Confirm(ConfirmationQuestion(request.operation, run, packageVersion, packageName, signer)))
        return ReportError(kExitNotStarted, QStringLiteral("%1 cancelled; nothing was written").arg(command));
    return 0;
}

// The summary after the run: JSON, or a text per device (failures on stderr).
void PrintSummary(const OperationRequest& request, const FleetRun& run, const QList<KalvixDevice>& devices,
                  const QJsonArray& skipped, quint8 packageVersion)
{
    // Walks through the outcomes in the run's order and reports each in one of two forms. JSON
    // entries are collected and printed as one document at the end, while texts are printed device
    // by device.
    const bool update = request.operation == Operation::Update;
    QJsonArray summary;
    for (int i = 0; i < run.size(); ++i) {
        const DeviceOutcome& outcome = run.Outcome(i);
        // JSON gets an entry for every outcome. In text form a success goes to stdout and a
        // failure to stderr, while a device that was not started prints nothing: those that were
        // not ready have been named by ConfirmOperation.
        if (request.json) {
            QJsonObject entry = OutcomeJson(outcome);
            // The keys cause and hint are left out, not set to null, when the outcome has no cause
            // to show.
            if (HasCause(outcome)) {
                entry.insert(QStringLiteral("cause"), cFailureCause::cause(outcome.failure));
                entry.insert(QStringLiteral("hint"), cFailureCause::hint(outcome.failure));
            }
            if (outcome.started) {
                // The code keeps the operation's own number with its sign, while result from
                // OutcomeJson is the exit status. A RootFS failure with code -4 has result 4. A
                // device that was not started has neither code nor versions.
                entry.insert(QStringLiteral("code"), outcome.result);
                entry.insert(QStringLiteral("previousVersion"), JsonVersion(outcome.previousVersion));
                InsertVersion(entry, outcome.version);
                entry.insert(QStringLiteral("readBack"), ReadBackJson(outcome));
            }
            if (outcome.verified)
                entry.insert(QStringLiteral("verification"),
                             VerificationJson(outcome.device.path, outcome.verification));
            summary.append(entry);
        } else if (outcome.started && outcome.exitStatus() == 0) {
            // The wording follows the action: a restore keeps the version and a downgrade lowers
            // it; anything else reads "now at".
            const QString done = outcome.action == DeviceOutcome::Action::Restore     ? QStringLiteral("restored at")
                                 : outcome.action == DeviceOutcome::Action::Downgrade ? QStringLiteral("downgraded to")
                                                                                      : QStringLiteral("now at");
            QString text = update ? QStringLiteral("Kalvix %1 is %2 version %3.\n")
                                        .arg(Printable(outcome.who()), done, formatVersion(outcome.version))
                                  : QStringLiteral("The settings of %1 are reset: %2.\n")
                                        .arg(Printable(outcome.who()), ResetWrittenText(outcome.plan));
            // This branch is reached with exit status 0 only, so a read-back that took place here
            // has matched; a mismatch has status 6 and goes to the failure branch. When reading
            // back was switched off, the text says so, because the recorded version then proves
            // less.
            if (outcome.verified)
                text += QStringLiteral("Read back and matching the package: %1.\n")
                            .arg(QString::fromStdString(Join(outcome.plan.tags())));
            else if (outcome.readBack == DeviceOutcome::ReadBack::Skipped)
                text += QStringLiteral("Not read back (--no-verify): the version was recorded without checking "
                                       "what was written.\n");
            PrintText(text);
        } else if (outcome.started) {
            // The comparison is printed only if the device could be opened for reading back;
            // without that there is no component result to show. The details go to stdout and the
            // failure itself to stderr.
            if (outcome.verified && outcome.verification.opened)
                PrintText(VerificationText(outcome.verification));
            std::fprintf(stderr, "kalvixctl: %s\n", qPrintable(PrintableLine(outcome.message)));
        }
    }
    if (request.json) {
        QJsonObject document{{QStringLiteral("devices"), summary}};
        if (request.all)
            document.insert(QStringLiteral("skipped"), skipped);
        // Kept to one line so that it fits the stream of progress events before it: a reader can
        // take stdout line by line and finds the summary last.
        PrintJson(stdout, document, JsonLayout::Line);
    } else if (request.all && devices.isEmpty()) {
        // With --all an empty selection is not an error. The loop above printed nothing in that
        // case, so this line tells the user why.
        PrintText(QStringLiteral("No listed Kalvix is older than the package (%1); nothing to update.\n")
                      .arg(formatVersion(packageVersion)));
    }
}

// Goes through arguments, package, device source, scan, selection and confirmation in that order,
// and returns at the first stage that fails. Writing starts in RunWithProgress, so a return before
// it leaves the devices as they were.
int RunOperation(Operation operation, const GlobalOptions& options, const QStringList& args)
{
    OperationRequest request;
    int status = 0;
    if (!ParseOperation(operation, args, request, &status))
        return status;
    const QString command = CommandName(operation);

    // The package is opened and every component the operation may write is
    // decoded whole here, once for every device, before any device is touched.
    cKvxPackage package;
    // Keeps what the decoding found out. The run is given it together with the package, and a dry
    // run takes the component sizes from it.
    cPackageCheck check;
    QString packageName;
    QString signer;
    QString error;
    // The component list depends on the operation, so a package is judged by what this command may
    // write. On success packageName and signer are filled for the confirmation question; on
    // failure error holds the reason.
    if (!OpenCheckedPackage(request.packageOption, OperationComponents(operation), request.verify, package, check,
                            packageName, error, &request.trustedKeys, &signer))
        return ReportError(kExitNotStarted, QStringLiteral("%1: %2").arg(command, error));
    // A reset rewrites the configuration partition from ConfLog: without it,
    // only when asked for.
    if (operation == Operation::Reset && !request.allowMissingConfLog && cWritePlan::forReset(package).empty())
        return ReportError(kExitNotStarted,
                           QStringLiteral("reset: the package '%1' holds no ConfLog component (with a version), so "
                                          "the configuration partition would not be rewritten; nothing was written; "
                                          "use a package with ConfLog, or give --allow-missing-conflog to reset "
                                          "only the users list, network settings and name")
                               .arg(packageName));

    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(kExitNotStarted, source.Error());
    // A disk that refused this process for lack of rights is reported as
    // such, never as a missing device.
    RightsProblems rights;
    // One scan serves both ways of choosing devices, so --all and named devices are judged by the
    // same state of the disks.
    const QList<KalvixDevice> scanned = cDeviceScan::scan(&rights);
    if (rights.hide(!cDeviceScan::listed(scanned).isEmpty()))
        return NoRightsFailure(rights);
    QList<KalvixDevice> devices;
    QJsonArray skipped;
    // With --all the choice is made by version and may come out empty, which is no failure. Named
    // devices have to be found, otherwise the command ends with the error from SelectDevices.
    if (request.all)
        devices = DevicesOlderThan(scanned, package.version(), skipped, request.json);
    else if (!SelectDevices(request.selectors, scanned, devices, error))
        return ReportError(kExitNotStarted, error);

    FleetRun::Options runOptions;
    runOptions.allowOlder = request.allowOlder;
    runOptions.verify = request.verify;
    runOptions.dryRun = request.dryRun;
    // ConfirmOperation reads the outcomes right after this and calls nothing else on the run
    // first, so which devices are ready must be settled by the time the constructor returns.
    FleetRun run(operation, package, check, devices, runOptions);
    if (request.dryRun) {
        // A dry run takes this branch and returns, so it reaches neither the question nor
        // RunWithProgress. Its exit status comes from the same method as that of a real run, which
        // lets a script use it as a forecast.
        run.Plan();
        PrintDryRun(run, package, packageName, request.json, request.all ? &skipped : nullptr, check);
        return run.ExitStatus();
    }
    // A status other than 0 is passed on unchanged; the reason has already been reported.
    status = ConfirmOperation(request, run, package.version(), packageName, signer);
    if (status != 0)
        return status;
    RunWithProgress(run, request.json);
    PrintSummary(request, run, devices, skipped, package.version());
    // The status comes from the run and not from the summary, so it is the same with and without
    // --json.
    return run.ExitStatus();
}

// CommandFunction has no parameter for the operation, so update and reset each need a small
// function of their own that adds it.
int RunUpdate(const GlobalOptions& options, const QStringList& args)
{
    return RunOperation(Operation::Update, options, args);
}

int RunReset(const GlobalOptions& options, const QStringList& args)
{
    return RunOperation(Operation::Reset, options, args);
}

// These objects register the commands from their constructors, which run during static
// initialization, and no code refers to them by name. The numbers 20 to 23 place them in the help
// listing as list, info, update and reset. The synopsis repeats the options from the command's own
// help, so a new option has to be added in both.
const CommandRegistration
    listRegistration({20, "list", "[--json] [--watch]",
                      "list the attached Kalvix devices (index, path, name, address, version)", RunList});
const CommandRegistration infoRegistration({21, "info", "DEVICE [--json]",
                                            "show a device's partitions, settings and users", RunInfo});
const CommandRegistration
    updateRegistration({22, "update",
                        "DEVICE... [--all] [--package FILE] [--trusted-key FILE]... [-y|--yes] "
                        "[--json] [--allow-older] [--no-verify] [--dry-run]",
                        "write the package's firmware into devices", RunUpdate});
const CommandRegistration resetRegistration(
    {23, "reset",
     "DEVICE... [--package FILE] [--trusted-key FILE]... [-y|--yes] [--json] [--dry-run] "
     "[--allow-missing-conflog]",
     "restore devices' factory settings", RunReset});

} // namespace

} // namespace kalvixctl
