#include "DeviceSelection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPair>

#include <cstdio>

#include "Command.h"
#include "ErrorReport.h"
#include "KalvixVersion.h"
#include "SimDiskSource.h"
#include "kalvix/KalvixDrive.h"
#include "scsi/DriveList.h"

namespace kalvixctl {

namespace {
const char kKalvixVendor[] = "Dravo   ";
const char kKalvixProduct[] = "Kalvixo         ";

bool SamePath(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}
} // namespace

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
        source_.reset(new KalvixSim::SimDiskSource(QFile::encodeName(simulateDir).toStdString()));
        DravoScsiLib::SetDiskSource(source_.get());
    }
}

DeviceSourceGuard::~DeviceSourceGuard()
{
    if (source_)
        DravoScsiLib::SetDiskSource(nullptr);
}

QString DevicePath(const DravoScsiLib::spDriveInfo& drive)
{
    if (!drive || !drive->location)
        return QString();
    return QFile::decodeName(drive->location->GetPath().c_str());
}

void CollectRightsProblems(const DravoScsiLib::spDriveInfo& drive, RightsProblems& problems)
{
    if (!drive || !drive->location)
        return;
    const QString path = DevicePath(drive);
    switch (drive->location->GetDenial()) {
    case DravoScsiLib::DeviceLocation::Denial::Open:
        if (!problems.openRefused.contains(path))
            problems.openRefused.append(path);
        break;
    case DravoScsiLib::DeviceLocation::Denial::Command:
        if (!problems.commandRefused.contains(path))
            problems.commandRefused.append(path);
        break;
    case DravoScsiLib::DeviceLocation::Denial::None:
        break;
    }
}

int NoRightsFailure(const RightsProblems& problems)
{
    QStringList missing;
    if (!problems.commandRefused.isEmpty())
        missing << QStringLiteral("the kernel refused the Kalvix's vendor commands on %1: they need "
                                  "CAP_SYS_RAWIO (run as root or grant the capability)")
                       .arg(problems.commandRefused.join(QStringLiteral(", ")));
    if (!problems.openRefused.isEmpty())
        missing << QStringLiteral(
                       "%1 cannot be opened: read access to the disk node is missing (run as root)")
                       .arg(problems.openRefused.join(QStringLiteral(", ")));
    std::fprintf(stderr, "kalvixctl: no right to send raw SCSI commands: %s\n",
                 qPrintable(missing.join(QStringLiteral("; "))));
    return kExitNoRights;
}

int DeviceFailure(const QString& error, RightsProblems rights, const DravoScsiLib::spDriveInfo& drive, bool json)
{
    CollectRightsProblems(drive, rights);
    if (rights.Hide(false))
        return NoRightsFailure(rights);
    return ReportError(json, kExitNotStarted, error);
}

QList<KalvixDevice> ScanKalvixDevices(RightsProblems* rights)
{
    QList<KalvixDevice> devices;
    DravoScsiLib::DriveList disks;
    if (!disks.Enumerate())
        return devices;
    for (const DravoScsiLib::spDriveInfo& drive : disks.Filter(kKalvixVendor, kKalvixProduct)) {
        KalvixDevice device;
        device.drive = drive;
        device.path = DevicePath(drive);
        DravoKalvix::KalvixDrive kalvix(drive);
        std::string name;
        std::string mac;
        if (kalvix.Open() && kalvix.GetName(name) && kalvix.GetMacAddress(mac)) {
            device.opened = true;
            device.name = QString::fromLatin1(name.c_str());
            device.mac = QString::fromLatin1(mac.c_str());
            device.versionRead = kalvix.GetVersion(&device.version);
        }
        devices.append(device);
    }
    if (rights) {
        for (const DravoScsiLib::spDriveInfo& drive : disks)
            CollectRightsProblems(drive, *rights);
    }
    return devices;
}

QList<KalvixDevice> ListedDevices(const QList<KalvixDevice>& all)
{
    QList<KalvixDevice> listed;
    for (const KalvixDevice& device : all) {
        if (device.opened)
            listed.append(device);
    }
    return listed;
}

namespace {
KalvixSim::SimDiskSource* CurrentSimSource()
{
    return dynamic_cast<KalvixSim::SimDiskSource*>(&DravoScsiLib::CurrentDiskSource());
}

// Each unusable emulated disk as its path and "NAME: why".
QList<QPair<QString, QString>> UnusableSimDevices()
{
    QList<QPair<QString, QString>> problems;
    KalvixSim::SimDiskSource* sim = CurrentSimSource();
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
} // namespace

QStringList UnusableDevices()
{
    QStringList problems;
    for (const auto& problem : UnusableSimDevices())
        problems << problem.second;
    return problems;
}

bool SelectDevice(const QString& device, KalvixDevice& selected, QString& error, RightsProblems* rights)
{
    const QList<KalvixDevice> all = ScanKalvixDevices(rights);
    bool isIndex = false;
    const int index = device.toInt(&isIndex, 10);
    if (isIndex) {
        const QList<KalvixDevice> listed = ListedDevices(all);
        if (index < 0 || index >= listed.size()) {
            error = listed.isEmpty() ? QStringLiteral("no Kalvix device found")
                                     : QStringLiteral("no Kalvix device with index %1 (0 to %2 are listed)")
                                           .arg(index)
                                           .arg(listed.size() - 1);
            const QStringList unusable = UnusableDevices();
            if (!unusable.isEmpty())
                error +=
                    QStringLiteral("; unusable emulated devices: ") + unusable.join(QStringLiteral("; "));
            return false;
        }
        selected = listed.at(index);
        return true;
    }
    for (const KalvixDevice& candidate : all) {
        if (SamePath(candidate.path, device)) {
            selected = candidate;
            return true;
        }
    }
    for (const auto& problem : UnusableSimDevices()) {
        if (SamePath(problem.first, device)) {
            error = QStringLiteral("the emulated device %1").arg(problem.second);
            return false;
        }
    }
    error = QStringLiteral("'%1' is not an attached Kalvix device").arg(device);
    return false;
}

QStringList PackageCandidates(const QString& packageOption)
{
    if (!packageOption.isEmpty())
        return QStringList{packageOption};
    // Then the package folder of an installed tree (share/kalvix-updater
    // beside bin/), where the window's launcher runs it.
    const QDir installed(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/" KALVIX_PACKAGE_DIR_FROM_BINDIR)));
    return QStringList{QStringLiteral("kalvixupdate.cab"), QStringLiteral(".kalvixupdate.cab"),
                       installed.filePath(QStringLiteral("kalvixupdate.cab")),
                       installed.filePath(QStringLiteral(".kalvixupdate.cab"))};
}

} // namespace kalvixctl
