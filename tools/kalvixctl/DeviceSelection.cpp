/*
 * Turns the DEVICE selectors a user types into devices found by the scan, and holds the disk
 * source, error reporting and package paths that go with it. A DeviceSourceGuard built with a
 * folder installs an emulated source in DravoScsiLib, and that library-wide setting is what later
 * code here queries, so the guard has to exist before a scan and outlive the use of its results.
 * SelectDevices works on a list the caller has already scanned, while SelectDevice scans by
 * itself; both leave the matching to SelectOne. When a command cannot use its device,
 * DeviceFailure decides whether missing rights or the caller's own message is reported.
 */
#include "DeviceSelection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPair>
#include <QRegularExpression>

#include <cstdio>

#include "Command.h"
#include "ErrorReport.h"
#include "KalvixVersion.h"
#include "SimDiskSource.h"
#include "scsi/DiskSource.h"
#include "scsi/DriveList.h"

namespace kalvixctl {

namespace {
bool SamePath(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    // Different spellings of one file, such as a symlink or a relative path, resolve to the same
    // canonical path. Qt returns an empty string for a file that does not exist, so without the
    // empty check any two missing paths would count as equal.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

bool IsIndex(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

QString Describe(const KalvixDevice& device)
{
    // A device that was not opened is described by its path alone, without name and MAC.
    if (!device.opened)
        return device.path;
    return QStringLiteral("%1 (%2, %3)").arg(device.path, device.name, device.mac);
}

KalvixSim::SimDiskSource* CurrentSimSource()
{
    // The cast gives null when the current source is not an emulated one, and UnusableSimDevices
    // then reports no problems.
    return dynamic_cast<KalvixSim::SimDiskSource*>(&DravoScsiLib::CurrentDiskSource());
}

// Each unusable emulated disk as its path and "NAME: why".
QList<QPair<QString, QString>> UnusableSimDevices()
{
    QList<QPair<QString, QString>> problems;
    KalvixSim::SimDiskSource* sim = CurrentSimSource();
    // Each call rescans the folder, so the reasons reflect its present state. A failed rescan
    // yields an empty list, the same as no problems.
    if (!sim || !sim->Rescan())
        return problems;
    for (const std::string& name : sim->FileNames()) {
        const std::shared_ptr<KalvixSim::SimDevice> device = sim->Device(name);
        if (device && !device->Usable())
            problems.append({QFile::decodeName(device->ImagePath().c_str()),
                             QStringLiteral("%1: %2").arg(QFile::decodeName(name.c_str()),
                                                          QString::fromStdString(device->Error()))});
    }
    return problems;
}

enum class SelectorKind
{
    Any,
    Index,
    Name,
    Mac,
    Path,
};

// Matches of one selector: exactly one device, or the reason.
bool SelectOne(const QString& selector, const QList<KalvixDevice>& all, KalvixDevice& selected,
               QString& error)
{
    // Indexes, names and MACs are matched against this list, whereas paths are matched against
    // all, so a device left out of the list can still be reached by its path.
    const QList<KalvixDevice> listed = cDeviceScan::listed(all);
    SelectorKind kind = SelectorKind::Any;
    QString value = selector;
    const struct
    {
        const char* prefix;
        SelectorKind kind;
    } prefixes[] = {{"index:", SelectorKind::Index},
                    {"name:", SelectorKind::Name},
                    {"mac:", SelectorKind::Mac},
                    {"path:", SelectorKind::Path}};
    for (const auto& entry : prefixes) {
        if (selector.startsWith(QLatin1String(entry.prefix))) {
            kind = entry.kind;
            // "name:7" becomes kind Name with value "7", which skips the guessing below. Prefixes
            // are matched with their exact letter case, and only the first one is stripped:
            // "name:mac:x" looks for a device named "mac:x".
            value = selector.mid(int(qstrlen(entry.prefix)));
            break;
        }
    }
    // Without a prefix the form of the text decides. Digits are taken as an index before names are
    // looked at, so a device named "7" needs "name:7". Text that fits none of the forms stays Any
    // and is tried as a name, then as a path.
    if (kind == SelectorKind::Any) {
        if (IsIndex(value))
            kind = SelectorKind::Index;
        else if (!NormalMac(value).isEmpty())
            kind = SelectorKind::Mac;
        else if (value.contains(QLatin1Char('/')))
            kind = SelectorKind::Path;
    }

    if (kind == SelectorKind::Index) {
        bool ok = false;
        const int index = value.toInt(&ok, 10);
        // The digit check matters for a forced kind: "index:-1" converts without error and is
        // below the list size, so it would otherwise reach listed.at(-1). A number too large for
        // int clears ok and ends in the same error. Leading zeros are accepted: "007" is index 7.
        if (!ok || !IsIndex(value) || index >= listed.size()) {
            error = listed.isEmpty() ? QStringLiteral("no Kalvix device found")
                                     : QStringLiteral("no Kalvix device with index %1 (0 to %2 are listed)")
                                           .arg(value)
                                           .arg(listed.size() - 1);
            // An emulated disk that cannot be used may explain why an expected index is missing,
            // so the reasons are added to the error.
            QStringList unusable;
            for (const auto& problem : UnusableSimDevices())
                unusable << problem.second;
            if (!unusable.isEmpty())
                error +=
                    QStringLiteral("; unusable emulated devices: ") + unusable.join(QStringLiteral("; "));
            return false;
        }
        selected = listed.at(index);
        return true;
    }

    QList<KalvixDevice> matches;
    if (kind == SelectorKind::Mac) {
        const QString mac = NormalMac(value);
        if (mac.isEmpty()) {
            error = QStringLiteral("'%1' is not a MAC address (aa:bb:cc:dd:ee:ff)").arg(value);
            return false;
        }
        for (const KalvixDevice& device : listed) {
            // NormalMac has already put the selector in lower case, so the device's MAC must be
            // lowered too for the comparison to hold.
            if (device.mac.toLower() == mac)
                matches.append(device);
        }
    } else if (kind == SelectorKind::Name || kind == SelectorKind::Any) {
        for (const KalvixDevice& device : listed) {
            if (device.name == value)
                matches.append(device);
        }
    }
    // For Any, this runs only when no name matched, so a device name wins over a file of the same
    // name in the current directory. A forced name or MAC never falls back to a path.
    if (matches.isEmpty() && (kind == SelectorKind::Path || kind == SelectorKind::Any)) {
        for (const KalvixDevice& device : all) {
            if (SamePath(device.path, value))
                matches.append(device);
        }
    }

    if (matches.size() == 1) {
        selected = matches.first();
        return true;
    }
    if (matches.isEmpty() && (kind == SelectorKind::Path || kind == SelectorKind::Any)) {
        // An emulated device that is there but cannot be used says why.
        for (const auto& problem : UnusableSimDevices()) {
            if (SamePath(problem.first, value)) {
                error = QStringLiteral("the emulated device %1").arg(problem.second);
                return false;
            }
        }
    }
    if (matches.isEmpty()) {
        switch (kind) {
        case SelectorKind::Mac:
            error = QStringLiteral("no Kalvix device has the MAC address %1").arg(value);
            break;
        case SelectorKind::Name:
            error = QStringLiteral("no Kalvix device is named '%1'").arg(value);
            break;
        case SelectorKind::Path:
            error = QStringLiteral("'%1' is not an attached Kalvix device").arg(value);
            break;
        // Only Any arrives here, because an index selector has returned above.
        default:
            error = QStringLiteral("'%1' is no index, name, MAC address or path of an attached Kalvix device "
                                   "(see 'kalvixctl list')")
                        .arg(value);
            break;
        }
        return false;
    }
    // At least two devices match at this point. Picking one could direct a command at the wrong
    // disk, so the candidates are listed and the selection is refused.
    QStringList described;
    for (const KalvixDevice& device : matches)
        described << Describe(device);
    error = QStringLiteral("'%1' matches %2 devices: %3; select one by its path")
                .arg(value)
                .arg(matches.size())
                .arg(described.join(QStringLiteral(", ")));
    return false;
}
} // namespace

QString NormalMac(const QString& text)
{
    // The whole text must be six pairs of hex digits, each separator being ':' or '-', even mixed:
    // "AA-BB:CC-DD-EE-FF" gives "aa:bb:cc:dd:ee:ff". Twelve digits without separators are refused.
    // SelectOne relies on the empty result both to recognise a MAC and to reject a bad "mac:"
    // value.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{2}([:-][0-9a-fA-F]{2}){5}$"));
    if (!pattern.match(text).hasMatch())
        return QString();
    QString mac = text.toLower();
    mac.replace(QLatin1Char('-'), QLatin1Char(':'));
    return mac;
}

DeviceSourceGuard::DeviceSourceGuard(const QString& simulateDir)
{
    if (!simulateDir.isEmpty()) {
        const QFileInfo folder(simulateDir);
        if (!folder.exists())
            error_ = QStringLiteral("--simulate: there is no folder '%1'").arg(simulateDir);
        else if (!folder.isDir())
            error_ = QStringLiteral("--simulate: '%1' is not a folder").arg(simulateDir);
        else if (!folder.isReadable() || !QDir(simulateDir).isReadable())
            error_ = QStringLiteral("--simulate: the folder '%1' cannot be read").arg(simulateDir);
        // The emulated source is installed even when error_ has been set, so a mistyped folder
        // does not leave the command working on the system's real disks. Callers learn of the
        // problem from Error().
        source_.reset(new KalvixSim::SimDiskSource(QFile::encodeName(simulateDir).toStdString()));
        DravoScsiLib::SetDiskSource(source_.get());
    }
}

DeviceSourceGuard::~DeviceSourceGuard()
{
    // The library holds a raw pointer to source_, which is freed after this body runs, so the
    // pointer has to be cleared first. An earlier source is not restored, so guards with a folder
    // should not overlap.
    if (source_)
        DravoScsiLib::SetDiskSource(nullptr);
}

int NoRightsFailure(const RightsProblems& problems)
{
    QStringList missing;
    using Denial = DravoScsiLib::DeviceLocation::Denial;
    // The text for each kind of denial has a place for the refused disks, filled with their
    // comma-separated list. When both kinds occurred, both texts appear, joined by "; ".
    if (!problems.commandRefused.isEmpty())
        missing << QString::fromStdString(DravoScsiLib::AccessDenialText(Denial::Command))
                       .arg(problems.commandRefused.join(QStringLiteral(", ")));
    if (!problems.openRefused.isEmpty())
        missing << QString::fromStdString(DravoScsiLib::AccessDenialText(Denial::Open))
                       .arg(problems.openRefused.join(QStringLiteral(", ")));
    return ReportError(kExitNoRights,
                       QStringLiteral("no right to send raw SCSI commands: ") +
                           missing.join(QStringLiteral("; ")));
}

int DeviceFailure(const QString& error, RightsProblems rights, const DravoScsiLib::spDriveInfo& drive)
{
    // rights is a by-value copy, so adding the drive's refusal here leaves the caller's record
    // unchanged. If the rights error is chosen, the text in error is not printed.
    rights.collect(drive);
    if (rights.hide(false))
        return NoRightsFailure(rights);
    return ReportError(kExitNotStarted, error);
}

QStringList UnusableDevices()
{
    QStringList problems;
    for (const auto& problem : UnusableSimDevices())
        problems << problem.second;
    return problems;
}

bool SelectDevices(const QStringList& selectors, const QList<KalvixDevice>& all,
                   QList<KalvixDevice>& selected, QString& error)
{
    // On failure, selected keeps the devices matched before the failing selector, so it is only
    // meaningful when true is returned. An empty selector list succeeds with nothing selected.
    selected.clear();
    QStringList selectedBy;
    for (const QString& selector : selectors) {
        KalvixDevice device;
        if (!SelectOne(selector, all, device, error))
            return false;
        for (int i = 0; i < selected.size(); ++i) {
            // Two selectors can name one device in different ways, for example "0" and its path.
            // Comparing the drive pointers catches this whatever the spelling; selectedBy runs
            // parallel to selected, so the error can quote the earlier selector.
            if (selected.at(i).drive.Get() == device.drive.Get()) {
                error = QStringLiteral("'%1' and '%2' both select %3")
                            .arg(selectedBy.at(i), selector, Describe(device));
                return false;
            }
        }
        selected.append(device);
        selectedBy.append(selector);
    }
    return true;
}

bool SelectDevice(const QString& device, KalvixDevice& selected, QString& error, RightsProblems* rights)
{
    return SelectOne(device, cDeviceScan::scan(rights), selected, error);
}

QString DeviceSelectorHelp()
{
    return QStringLiteral(
        "DEVICE is an index of 'kalvixctl list', a device name, a MAC address\n"
        "(aa:bb:cc:dd:ee:ff) or a path (/dev/sdX, or an image file under --simulate);\n"
        "a DEVICE containing '/' is a path. \"index:\", \"name:\", \"mac:\" or \"path:\" in\n"
        "front forces the kind (name:7 is the device named 7). A name or MAC that\n"
        "matches several devices is refused with the list of them.\n");
}

QString InstalledPackageFolder()
{
    // The folder is derived from where the program runs, so a relocated installation still finds
    // it; this needs the QCoreApplication to exist already. The macro is joined to "/" at compile
    // time and must therefore be a string literal. cleanPath resolves ".." in the text only,
    // without touching the disk.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" KALVIX_PACKAGE_DIR_FROM_BINDIR));
}

QStringList PackageCandidates(const QString& packageOption)
{
    // A named package is the sole candidate, so a wrong name cannot silently lead to a different
    // package. Whether a candidate exists is not checked here.
    if (!packageOption.isEmpty())
        return QStringList{packageOption};
    // Then the package folder of the installed tree, where the window's
    // launcher runs it. The hidden name (.kalvixupdate.cab) that the window
    // also accepts is not looked for: a package nobody named and nobody can
    // see in a listing is no package to write into a device.
    const QDir installed(InstalledPackageFolder());
    // The order is the priority. The first entry is relative and so depends on the current
    // directory at the time it is opened.
    return QStringList{QStringLiteral("kalvixupdate.cab"), installed.filePath(QStringLiteral("kalvixupdate.cab"))};
}

QString PackageLookupHelp()
{
    return QStringLiteral("The package is FILE, else kalvixupdate.cab in the current directory, else\n"
                          "kalvixupdate.cab in the package folder of the installation (%1).\n"
                          "Run as root, a package, signature, trusted key or trusted-keys folder that a\n"
                          "user other than root (or the user who ran sudo or pkexec) could change is\n"
                          "refused, naming the file.\n")
        .arg(InstalledPackageFolder());
}

} // namespace kalvixctl
