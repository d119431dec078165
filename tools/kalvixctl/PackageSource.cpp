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
        // before it is read: whoever can rewrite it chooses the firmware.
        if (trustedKeys && QFileInfo::exists(candidate) &&
            !fileownership::check(candidate, fileownership::Kind::File, candidateError)) {
            error = candidateError;
            return false;
        }
        if (OpenPackage(candidate, package, candidateError)) {
            name = candidate;
            break;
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
