#include "DeviceSelection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "Command.h"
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

int DeviceFailure(const QString& error, RightsProblems rights, const DravoScsiLib::spDriveInfo& drive)
{
    CollectRightsProblems(drive, rights);
    if (rights.Hide(false))
        return NoRightsFailure(rights);
    return Failure(error);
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
