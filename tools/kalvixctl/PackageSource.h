// PackageSource: how kalvixctl opens a firmware package, with one set of
// reasons for every command (inspect, extract, update, reset, verify), and
// the check that a device command makes of it before any device is touched.
#ifndef KALVIXCTL_PACKAGESOURCE_H
#define KALVIXCTL_PACKAGESOURCE_H

#include <QString>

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
// chunk. False with a one-line reason; nothing has been touched then.
bool OpenCheckedPackage(const QString& packageOption, const std::vector<std::string>& components,
                        bool digests, cKvxPackage& package, cPackageCheck& check, QString& name,
                        QString& error);

} // namespace kalvixctl

#endif
