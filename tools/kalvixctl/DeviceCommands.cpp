// kalvixctl list, info, update and reset: the device side of the updater,
// headless. update and reset run the window's own operation threads.
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "Command.h"
#include "DeviceInterruptGuard.h"
#include "DeviceProgress.h"
#include "DeviceSelection.h"
#include "DeviceVerification.h"
#include "ErrorReport.h"
#include "KvxVersion.h"
#include "OptionParser.h"
#include "PackageTrustCheck.h"
#include "PackageSource.h"
#include "cDeviceLock.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "cVersionDecision.h"
#include "cWritePlan.h"
#include "kalvix/KalvixDrive.h"

namespace kalvixctl {

namespace {

void PrintJson(const QJsonObject& object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}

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
    if (!parser.Parse(args)) {
        *status = UsageError(parser.Error());
        return false;
    }
    if (parser.HelpWanted()) {
        PrintText(help);
        *status = 0;
        return false;
    }
    const QStringList& positional = parser.Positional();
    const int allowed = device ? 1 : 0;
    if (positional.size() > allowed) {
        *status = UsageError(
            QStringLiteral("%1: unexpected argument '%2'").arg(parser.Command(), positional.at(allowed)));
        return false;
    }
    if (device) {
        if (positional.isEmpty()) {
            *status = UsageError(QStringLiteral("%1: no DEVICE given").arg(parser.Command()));
            return false;
        }
        *device = positional.first();
    }
    return true;
}

// ---- list ----------------------------------------------------------------

int RunList(const GlobalOptions& options, const QStringList& args)
{
    bool json = false;
    OptionParser parser(QStringLiteral("list"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    int status = 0;
    if (!ParseDeviceArguments(
            parser, args,
            QStringLiteral("Usage: kalvixctl list [--json]\n\n"
                           "Lists the attached Kalvix devices that open, as the updater window does:\n"
                           "index, device path, name, hardware address and firmware version. The index\n"
                           "names the device in info, update and reset.\n"),
            nullptr, &status))
        return status;

    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(json, kExitNotStarted, source.Error());
    RightsProblems rights;
    const QList<KalvixDevice> listed = ListedDevices(ScanKalvixDevices(&rights));
    if (rights.Hide(!listed.isEmpty()))
        return NoRightsFailure(rights);
    // Emulated disks that cannot be used are named, so that a bad sidecar
    // does not pass for a missing device.
    const QStringList unusable = UnusableDevices();
    for (const QString& problem : unusable)
        std::fprintf(stderr, "kalvixctl: unusable emulated device %s\n", qPrintable(problem));

    if (json) {
        QJsonArray devices;
        for (int i = 0; i < listed.size(); ++i) {
            const KalvixDevice& device = listed.at(i);
            QJsonObject entry{{QStringLiteral("index"), i},
                              {QStringLiteral("path"), device.path},
                              {QStringLiteral("name"), device.name},
                              {QStringLiteral("mac"), device.mac}};
            entry.insert(QStringLiteral("version"),
                         device.versionRead ? QJsonValue(formatVersion(device.version)) : QJsonValue());
            entry.insert(QStringLiteral("versionByte"),
                         device.versionRead ? QJsonValue(int(device.version)) : QJsonValue());
            devices.append(entry);
        }
        PrintJson(QJsonObject{{QStringLiteral("devices"), devices}});
        return 0;
    }

    if (listed.isEmpty()) {
        if (unusable.isEmpty())
            PrintText(QStringLiteral("No Kalvix detected.\n"));
        return 0;
    }
    QString text;
    for (int i = 0; i < listed.size(); ++i) {
        const KalvixDevice& device = listed.at(i);
        text += QStringLiteral("%1  %2  %3 - %4  version %5\n")
                    .arg(i)
                    .arg(device.path, device.name, device.mac,
                         device.versionRead ? formatVersion(device.version) : QStringLiteral("?"));
    }
    PrintText(text);
    return 0;
}

// ---- info ----------------------------------------------------------------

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
                           "users' names and flags. DEVICE is an index of 'kalvixctl list' or a device\n"
                           "path. Exit status 1 when the device cannot be found or opened.\n"),
            &deviceArg, &status))
        return status;

    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return Failure(source.Error());
    KalvixDevice device;
    QString error;
    RightsProblems rights;
    if (!SelectDevice(deviceArg, device, error, &rights))
        return DeviceFailure(error, rights);

    DravoKalvix::KalvixDrive drive(device.drive);
    std::string name;
    std::string mac;
    uint8_t version = 0;
    DravoKalvix::KalvixDrive::NetworkSettings network;
    std::vector<DravoKalvix::KalvixDrive::UserSummary> users;
    if (!drive.Open() || !drive.GetName(name) || !drive.GetMacAddress(mac) || !drive.GetVersion(&version) ||
        !drive.GetNetworkSettings(network) || !drive.GetUsers(users))
        return DeviceFailure(QStringLiteral("'%1' does not open as a Kalvix disk").arg(device.path),
                             RightsProblems(), device.drive);
    const DravoKalvix::PartitionMap partitions = drive.GetPartitionMap();
    drive.Close();

    if (json) {
        QJsonArray partitionArray;
        for (const auto& entry : partitions) {
            partitionArray.append(QJsonObject{{QStringLiteral("number"), entry.first},
                                              {QStringLiteral("first"), qint64(entry.second.firstBlock)},
                                              {QStringLiteral("count"), qint64(entry.second.blockCount)}});
        }
        QJsonArray addressList;
        for (const std::string& address : network.addressList)
            addressList.append(QString::fromLatin1(address.c_str()));
        QJsonArray userArray;
        for (const auto& user : users) {
            userArray.append(QJsonObject{{QStringLiteral("name"), QString::fromLatin1(user.name.c_str())},
                                         {QStringLiteral("flag"), user.flag}});
        }
        QJsonObject settings{{QStringLiteral("address"), QString::fromLatin1(network.address.c_str())},
                             {QStringLiteral("netmask"), QString::fromLatin1(network.netmask.c_str())},
                             {QStringLiteral("gateway"), QString::fromLatin1(network.gateway.c_str())},
                             {QStringLiteral("addressMode"), network.addressMode},
                             {QStringLiteral("addressList"), addressList},
                             {QStringLiteral("changeMask"), int(network.changeMask)}};
        PrintJson(QJsonObject{{QStringLiteral("path"), device.path},
                              {QStringLiteral("name"), QString::fromLatin1(name.c_str())},
                              {QStringLiteral("mac"), QString::fromLatin1(mac.c_str())},
                              {QStringLiteral("version"), formatVersion(version)},
                              {QStringLiteral("versionByte"), int(version)},
                              {QStringLiteral("partitions"), partitionArray},
                              {QStringLiteral("settings"), settings},
                              {QStringLiteral("users"), userArray}});
        return 0;
    }

    QString text;
    QTextStream out(&text);
    out << "Device:      " << device.path << "\n"
        << "Name:        " << QString::fromLatin1(name.c_str()) << "\n"
        << "MAC address: " << QString::fromLatin1(mac.c_str()) << "\n"
        << "Version:     " << formatVersion(version) << "\n"
        << "Partitions:\n";
    for (const auto& entry : partitions)
        out << QStringLiteral("  %1  first %2  count %3\n")
                   .arg(entry.first)
                   .arg(entry.second.firstBlock)
                   .arg(entry.second.blockCount);
    QStringList addressTexts;
    for (const std::string& address : network.addressList)
        addressTexts << QString::fromLatin1(address.c_str());
    out << "Network:\n"
        << "  address mode  " << (network.addressMode ? "on" : "off") << "\n"
        << "  address       " << QString::fromLatin1(network.address.c_str()) << "\n"
        << "  netmask       " << QString::fromLatin1(network.netmask.c_str()) << "\n"
        << "  gateway       " << QString::fromLatin1(network.gateway.c_str()) << "\n"
        << "  address list  " << (addressTexts.isEmpty() ? QStringLiteral("(empty)") : addressTexts.join(' '))
        << "\n"
        << "  change mask   " << QStringLiteral("0x%1").arg(network.changeMask, 2, 16, QLatin1Char('0'))
        << "\n"
        << "Users:" << (users.empty() ? " (none)" : "") << "\n";
    for (const auto& user : users)
        out << "  " << QString::fromLatin1(user.name.c_str()) << (user.flag ? "  [flag]" : "") << "\n";
    out.flush();
    PrintText(text);
    return 0;
}

// ---- update and reset ----------------------------------------------------

enum class Operation
{
    Update,
    Reset,
};

const char* FailureStep(Operation operation, int code)
{
    if (operation == Operation::Update) {
        switch (code) {
        case -2:
            return "recording the new version on the device";
        case -3:
            return "writing LinuxKernel";
        case -4:
            return "writing RootFS";
        case -5:
            return "writing LogOn";
        default:
            return "opening the device";
        }
    }
    switch (code) {
    case -2:
        return "clearing the users list";
    case -3:
        return "writing the network settings";
    case -4:
        return "writing the device name";
    case -5:
        return "writing ConfLog";
    default:
        return "opening the device";
    }
}

QString OperationHelp(Operation operation)
{
    const bool update = operation == Operation::Update;
    QString text =
        update ? QStringLiteral(
                     "Usage: kalvixctl update DEVICE [--package FILE] [--trusted-key FILE]... [--yes]\n"
                     "                        [--json] [--allow-older] [--no-verify]\n\n"
                     "Writes the package's LinuxKernel, RootFS and LogOn components into the\n"
                     "device and records the package's version on it. A package newer than the\n"
                     "device updates it; one of the device's own version restores it; in both\n"
                     "cases components older than the device's firmware are skipped. A package\n"
                     "older than the device is refused unless --allow-older is given, which then\n"
                     "writes every component. An update that would write no component is refused.\n")
               : QStringLiteral(
                     "Usage: kalvixctl reset DEVICE [--package FILE] [--trusted-key FILE]... [--yes]\n\n"
                     "Restores the device's factory settings: erases its users list, sets\n"
                     "the factory network settings and the name \"Kalvix\", and rewrites its\n"
                     "configuration partition from the package's ConfLog component.\n");
    text +=
        QStringLiteral("\nBefore anything is written, every component to be written is decoded whole and\n"
                       "must have exactly its announced size and fit its partition; a package that\n"
                       "fails is refused (the first fault names the component and the chunk) and the\n"
                       "device is not touched. One writer at a time: while the updater window or another\n"
                       "kalvixctl writes the device, the command is refused with exit status 75.\n");
    if (update)
        text += QStringLiteral("\nAfter writing, the components written are read back through the same raw\n"
                               "commands and compared with the package by SHA-256 (see 'kalvixctl verify');\n"
                               "a mismatch names the component and exits with 6.\n");
    text +=
        QStringLiteral("\nDEVICE is an index of 'kalvixctl list' or a device path. The package is FILE,\n"
                       "else kalvixupdate.cab, else .kalvixupdate.cab in the current directory.\n\n"
                       "Options:\n"
                       "  --package FILE  the firmware package\n") +
        QString::fromLatin1(kTrustedKeyOptionHelp) +
        QStringLiteral("  --yes           do not ask for confirmation (without it kalvixctl asks on the\n"
                       "                  terminal, and refuses when standard input is not a terminal)\n");
    if (update)
        text += QStringLiteral("  --json          print the result as JSON (progress then goes to stderr,\n"
                               "                  errors as JSON on stderr)\n"
                               "  --allow-older   write a package older than the device\n"
                               "  --no-verify     do not read the written components back\n");
    text += QStringLiteral("\n") + TrustHelp(kPackageTrustHelp);
    text +=
        QStringLiteral("\nProgress is a bar on a terminal, plain lines otherwise.\n\n"
                       "Interrupts: once the device is being written, Ctrl-C, SIGINT, SIGTERM and SIGHUP\n"
                       "are refused with a warning on stderr; the operation runs to its end and\n"
                       "kalvixctl exits with its status; a closed output pipe does not stop it either.\n"
                       "Before that (while asking) an interrupt ends kalvixctl with nothing written.\n\n"
                       "Exit status: 0 done; 1 not started, nothing written (no usable package, package\n"
                       "refused, refused by the check before writing or by the version rules, device not\n"
                       "found or not opened, not confirmed); 64 usage error; 75 another writer holds the\n"
                       "device; 77 no right to send raw SCSI commands;\n");
    text += update ? QStringLiteral("6 written, but a component read back does not match the package;\n"
                                    "otherwise the operation's error code without its sign:\n"
                                    "  2 recording the version, 3 LinuxKernel, 4 RootFS, 5 LogOn failed.\n")
                   : QStringLiteral("otherwise the operation's error code without its sign:\n"
                                    "  2 users list, 3 network settings, 4 device name, 5 ConfLog failed.\n");
    return text;
}

// Asks on the terminal; false when the answer is not yes.
bool Confirm(const QString& question)
{
    std::fprintf(stderr, "%s [y/N] ", qPrintable(question));
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const QString text = QString::fromLocal8Bit(answer.c_str()).trimmed().toLower();
    return text == QLatin1String("y") || text == QLatin1String("yes");
}

// The components an operation may write: checked before any device is touched.
std::vector<std::string> OperationComponents(Operation operation)
{
    if (operation == Operation::Update)
        return cWritePlan::firmwareTags();
    return {cWritePlan::configurationComponent().tag};
}

// Why an update is refused by the version rules; empty when it may go on.
QString UpdateRefusal(const cVersionDecision& decision, const cWritePlan& plan)
{
    if (decision.outcome() == cVersionDecision::PackageOlder)
        return QStringLiteral("the package (version %1) is older than the device (version %2); give "
                              "--allow-older to write it anyway")
            .arg(formatVersion(decision.packageVersion()), formatVersion(decision.deviceVersion()));
    if (plan.empty())
        return QStringLiteral("the package holds no firmware component (LinuxKernel, RootFS, LogOn) that "
                              "this update would write");
    return QString();
}

QString BusyText(const cDeviceLock& lock, const QString& path)
{
    if (!lock.heldElsewhere())
        return QStringLiteral("'%1' cannot be reserved for writing: %2").arg(path, lock.errorString());
    return QStringLiteral("device busy: %1 (%2); nothing was written; try again when it has finished")
        .arg(lock.errorString(), path);
}

// Runs the thread to its end, showing its progress; its result code.
int RunThread(cKalvixThread& thread, DeviceProgress& progress)
{
    DeviceInterruptGuard interrupts;
    QEventLoop loop;
    // The thread's signals come from its own thread and are queued to this one.
    QObject::connect(&thread, &cKalvixThread::signal_SetProgress, &loop,
                     [&progress](int aPos) { progress.SetProgress(aPos); });
    QObject::connect(&thread, &cKalvixThread::signal_SetMessage, &loop,
                     [&progress](QString aMessageStr) { progress.SetMessage(aMessageStr); });
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    // Deliver what was queued before finished() reached the loop.
    QCoreApplication::sendPostedEvents();
    return thread.mResult;
}

// Whether the device is still listed after a failure.
bool StillAttached(const KalvixDevice& device)
{
    for (const KalvixDevice& candidate : ListedDevices(ScanKalvixDevices())) {
        if (candidate.path == device.path)
            return true;
    }
    return false;
}

// A failed operation as the user should read it: a device that went away
// says so, with the version it still reports and what to do.
QString FailureText(Operation operation, const QString& deviceName, int result, uint8_t previousVersion,
                    bool attached)
{
    const bool update = operation == Operation::Update;
    const QString command = update ? QStringLiteral("update") : QStringLiteral("reset");
    const QString step = QString::fromLatin1(FailureStep(operation, result));
    if (attached)
        return QStringLiteral("%1 of '%2' failed with error %3 (%4)")
            .arg(command, deviceName)
            .arg(result)
            .arg(step);
    // The version is recorded only after every component: a device lost
    // while its components were written still reports its old version.
    if (update && result <= -3)
        return QStringLiteral("%1 of '%2': disconnected while %3; the device still reports version %4; "
                              "reconnect it and run the update again")
            .arg(command, deviceName, step, formatVersion(previousVersion));
    return QStringLiteral("%1 of '%2': disconnected while %3; reconnect it and run the %1 again")
        .arg(command, deviceName, step);
}

int RunOperation(Operation operation, const GlobalOptions& options, const QStringList& args)
{
    const bool update = operation == Operation::Update;
    const QString command = update ? QStringLiteral("update") : QStringLiteral("reset");
    bool yes = false;
    bool json = false;
    bool allowOlder = false;
    bool noVerify = false;
    QString packageOption;
    QStringList trustedKeys;
    QString deviceArg;
    OptionParser parser(command);
    parser.AddFlag({QStringLiteral("--yes")}, &yes);
    if (update) {
        parser.AddFlag({QStringLiteral("--json")}, &json);
        parser.AddFlag({QStringLiteral("--allow-older")}, &allowOlder);
        parser.AddFlag({QStringLiteral("--no-verify")}, &noVerify);
    }
    parser.AddValue({QStringLiteral("--package")}, &packageOption);
    parser.AddList({QStringLiteral("--trusted-key")}, &trustedKeys);
    int status = 0;
    if (!ParseDeviceArguments(parser, args, OperationHelp(operation), &deviceArg, &status))
        return status;
    const bool verify = update && !noVerify;

    // The package is opened and every component the operation may write is
    // decoded whole here, before any device is touched.
    cKvxPackage package;
    cPackageCheck check;
    QString packageName;
    QString error;
    if (!OpenCheckedPackage(packageOption, OperationComponents(operation), verify, package, check,
                            packageName, error))
        return ReportError(json, kExitNotStarted, QStringLiteral("%1: %2").arg(command, error));
    if (!AcceptPackageTrust(package, trustedKeys))
        return kExitNotStarted;

    DeviceSourceGuard source(options.simulateDir);
    if (!source.Error().isEmpty())
        return ReportError(json, kExitNotStarted, source.Error());
    KalvixDevice device;
    RightsProblems rights;
    if (!SelectDevice(deviceArg, device, error, &rights))
        return DeviceFailure(error, rights, DravoScsiLib::spDriveInfo(), json);

    // One writer per device, from here until the read-back is done.
    cDeviceLock lock(device.drive->location ? device.drive->location->GetPath() : std::string());
    if (!lock.tryLock())
        return ReportError(json, lock.heldElsewhere() ? kExitBusy : kExitNotStarted,
                           BusyText(lock, device.path));

    std::unique_ptr<cKalvixThread> thread;
    cKalvixUpdateThread* updateThread = nullptr;
    if (update)
        thread.reset(updateThread = new cKalvixUpdateThread(nullptr, device.drive, &package));
    else
        thread.reset(new cKalvixResetThread(nullptr, device.drive, &package));
    thread->setPackageCheck(&check);
    if (!thread->mDrive.IsOpen())
        return DeviceFailure(QStringLiteral("%1: the device '%2' does not open (error %3)")
                                 .arg(command, device.path)
                                 .arg(thread->mResult),
                             RightsProblems(), device.drive, json);

    // What will be written: refused by the version rules, or when it does not fit.
    cWritePlan plan;
    if (updateThread) {
        updateThread->setAllowOlder(allowOlder);
        plan = cWritePlan::forUpdate(package, updateThread->decision());
        const QString refusal = UpdateRefusal(updateThread->decision(), plan);
        if (!refusal.isEmpty())
            return ReportError(json, kExitNotStarted,
                               QStringLiteral("%1: %2; nothing was written").arg(command, refusal));
    } else {
        plan = cWritePlan::forReset(package);
    }
    QString reason;
    if (!plan.fits(thread->mDrive, check, nullptr, &reason))
        return ReportError(json, kExitNotStarted,
                           QStringLiteral("%1: %2; nothing was written").arg(command, reason));

    const QString deviceName = QString::fromLatin1(thread->mDriveName.c_str());
    const uint8_t previousVersion = thread->mDriveVersion;
    if (!yes) {
        if (!isatty(STDIN_FILENO))
            return ReportError(
                json, kExitNotStarted,
                QStringLiteral("%1 not confirmed: standard input is not a terminal (use --yes)")
                    .arg(command));
        const QString question =
            update ? QStringLiteral("Update Kalvix '%1' (%2) from version %3 to %4?")
                         .arg(deviceName, device.path, formatVersion(previousVersion),
                              formatVersion(thread->mPackageVersion))
                   : QStringLiteral("Reset the settings of Kalvix '%1' (%2)? Its users and network settings "
                                    "are erased.")
                         .arg(deviceName, device.path);
        if (!Confirm(question))
            return ReportError(json, kExitNotStarted,
                               QStringLiteral("%1 cancelled; nothing was written").arg(command));
    }

    // Progress goes where it does not mix with the JSON result.
    FILE* progressStream = json ? stderr : stdout;
    DeviceProgress progress(progressStream, isatty(fileno(progressStream)) != 0);
    const int result = RunThread(*thread, progress);
    Verification verification;
    if (result == 0 && verify)
        verification = VerifyDevice(device, plan, check, progress);
    progress.Finish();
    lock.unlock();

    if (json) {
        QJsonObject report{{QStringLiteral("path"), device.path},
                           {QStringLiteral("name"), deviceName},
                           {QStringLiteral("package"), packageName},
                           {QStringLiteral("result"), result},
                           {QStringLiteral("previousVersion"), formatVersion(previousVersion)},
                           {QStringLiteral("previousVersionByte"), int(previousVersion)},
                           {QStringLiteral("version"), formatVersion(thread->mDriveVersion)},
                           {QStringLiteral("versionByte"), int(thread->mDriveVersion)},
                           {QStringLiteral("packageVersion"), formatVersion(thread->mPackageVersion)},
                           {QStringLiteral("packageVersionByte"), int(thread->mPackageVersion)}};
        if (result != 0)
            report.insert(QStringLiteral("failedStep"), QString::fromLatin1(FailureStep(operation, result)));
        if (result == 0 && verify)
            report.insert(QStringLiteral("verification"), VerificationJson(device.path, verification));
        PrintJson(report);
    }

    if (result != 0)
        return ReportError(
            json, -result,
            FailureText(operation, deviceName, result, previousVersion, StillAttached(device)));
    if (verify && !verification.match) {
        if (!json)
            PrintText(VerificationText(verification));
        if (!StillAttached(device))
            return ReportError(json, kExitMismatch,
                               QStringLiteral("update of '%1': disconnected while reading the written "
                                              "components back; reconnect it and run 'kalvixctl verify'")
                                   .arg(deviceName));
        return ReportError(json, kExitMismatch,
                           QStringLiteral("update of '%1' written, but %2; run the update again")
                               .arg(deviceName, Mismatches(verification)));
    }
    if (!json) {
        QString text =
            update ? QStringLiteral("Kalvix '%1' is now at version %2.\n")
                         .arg(deviceName, formatVersion(thread->mDriveVersion))
                   : QStringLiteral("The settings of '%1' are reset; the device is now named Kalvix.\n")
                         .arg(deviceName);
        if (verify && !plan.empty())
            text += QStringLiteral("Read back and matching the package: %1.\n")
                        .arg(QString::fromStdString(Join(plan.tags())));
        PrintText(text);
    }
    return 0;
}

int RunUpdate(const GlobalOptions& options, const QStringList& args)
{
    return RunOperation(Operation::Update, options, args);
}

int RunReset(const GlobalOptions& options, const QStringList& args)
{
    return RunOperation(Operation::Reset, options, args);
}

const CommandRegistration
    listRegistration({20, "list", "[--json]",
                      "list the attached Kalvix devices (index, path, name, address, version)", RunList});
const CommandRegistration infoRegistration({21, "info", "DEVICE [--json]",
                                            "show a device's partitions, settings and users", RunInfo});
const CommandRegistration updateRegistration({22, "update",
                                              "DEVICE [--package FILE] [--trusted-key FILE]... [--yes] [--json] "
                                              "[--allow-older] [--no-verify]",
                                              "write the package's firmware into a device", RunUpdate});
const CommandRegistration resetRegistration({23, "reset",
                                             "DEVICE [--package FILE] [--trusted-key FILE]... [--yes]",
                                             "restore a device's factory settings", RunReset});

} // namespace

} // namespace kalvixctl
