// PackageSource: how kalvixctl opens a firmware package, with one set of
// reasons for every command (inspect, extract, update, reset, verify), and
// the check that a device command makes of it before any device is touched.
#ifndef KALVIXCTL_PACKAGESOURCE_H
#define KALVIXCTL_PACKAGESOURCE_H

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class cKvxPackage;
class cPackageCheck;

namespace kalvixctl {

// Opens the package named by path (any characters), with a one-line reason
// on failure.
bool OpenPackage(const QString& path, cKvxPackage& package, QString& error);

// Opens the package of a device command: FILE of --package, else the
// window's lookup in the current directory ("kalvixupdate.cab", then
// ".kalvixupdate.cab"); `name` is the one used. The package must have a
// version, and every one of `components` that it carries must decode whole
// (with their SHA-256 when `digests`); a fault names the component and the
// chunk. With `trustedKeys`, the package's signature is checked first,
// against the trusted-keys folder and those files (and, run as root, a
// package that another user could change is refused); `signer` receives who
// signed it. The package's bytes are read once into a private copy that
// every later read uses. False with a one-line reason; nothing has been
// touched then.
bool OpenCheckedPackage(const QString& packageOption, const std::vector<std::string>& components,
                        bool digests, cKvxPackage& package, cPackageCheck& check, QString& name,
                        QString& error, const QStringList* trustedKeys = nullptr, QString* signer = nullptr);

} // namespace kalvixctl

#endif
