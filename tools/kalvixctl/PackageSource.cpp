#include "PackageSource.h"

#include <QFileInfo>

#include "DeviceSelection.h"
#include "FileOwnership.h"
#include "KvxVersion.h"
#include "PackageTrustCheck.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"

namespace kalvixctl {

bool OpenPackage(const QString& path, cKvxPackage& package, QString& error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("cannot open '%1': no such file").arg(path);
    } else if (!info.isFile() || !info.isReadable()) {
        error = QStringLiteral("cannot open '%1': not a readable file").arg(path);
    } else if (!package.openFile(path)) {
        error = package.openError();
    } else {
        return true;
    }
    return false;
}

namespace {

// Opens the package at path as OpenPackage does, and, run as root, refuses
// it when another user could change it (refused set then). The owners
// checked are those of the file opened, and the package's bytes are copied
// from that same file: a link flipped between a package of root's and one of
// another user's after the check changes nothing.
bool OpenOwnedPackage(const QString& path, cKvxPackage& package, QString& error, bool& refused)
{
    refused = false;
    fileownership::Opened opened;
    QString reason;
    if (!fileownership::open(path, fileownership::Kind::File, opened, reason)) {
        const QFileInfo info(path);
        error = !info.exists() && !info.isSymLink()
                    ? QStringLiteral("cannot open '%1': no such file").arg(path)
                : !info.isFile() || !info.isReadable()
                    ? QStringLiteral("cannot open '%1': not a readable file").arg(path)
                    : QStringLiteral("cannot open '%1': %2").arg(path, reason);
        return false;
    }
    // Whoever can rewrite the package chooses the firmware.
    if (!opened.trusted(error)) {
        refused = true;
        return false;
    }
    if (!package.openFile(path, opened.samePath())) {
        error = package.openError();
        return false;
    }
    return true;
}

} // namespace

bool OpenCheckedPackage(const QString& packageOption, const std::vector<std::string>& components,
                        bool digests, cKvxPackage& package, cPackageCheck& check, QString& name,
                        QString& error, const QStringList* trustedKeys, QString* signer)
{
    const QStringList candidates = PackageCandidates(packageOption);
    QString firstError;
    name.clear();
    for (const QString& candidate : candidates) {
        QString candidateError;
        // Run as root, a package that another user could change is refused
        // before it is read.
        bool refused = false;
        if (trustedKeys ? OpenOwnedPackage(candidate, package, candidateError, refused)
                        : OpenPackage(candidate, package, candidateError)) {
            name = candidate;
            break;
        }
        if (refused) {
            error = candidateError;
            return false;
        }
        if (firstError.isEmpty() && QFileInfo::exists(candidate))
            firstError = candidateError;
        if (firstError.isEmpty() && candidates.size() == 1)
            firstError = candidateError;
    }
    if (name.isEmpty()) {
        error = !firstError.isEmpty()
                    ? firstError
                    : QStringLiteral("no package (kalvixupdate.cab) in the current directory or in "
                                     "%1; give one with --package FILE")
                          .arg(InstalledPackageFolder());
        return false;
    }
    if (package.version() == kNoVersion) {
        error = QStringLiteral("'%1' has no package version; nothing was written").arg(name);
        return false;
    }
    // Authenticity before anything else is read of the package: a tampered
    // package is refused as such, whatever else is wrong with it.
    if (trustedKeys && !AcceptPackageTrust(package, *trustedKeys, error, signer))
        return false;
    if (!check.run(package, components, digests)) {
        error = QStringLiteral("'%1' cannot be used: %2; nothing was written").arg(name, check.faultText());
        return false;
    }
    return true;
}

} // namespace kalvixctl
