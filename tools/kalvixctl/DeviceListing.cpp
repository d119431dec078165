/*
 * Formats one device for output: the JSON keeps its strings unchanged, while the text line makes
 * them printable.
 */
#include "DeviceListing.h"

#include "JsonOutput.h"
#include "KvxVersion.h"
#include "TerminalText.h"

namespace kalvixctl {

QJsonObject DeviceJson(const KalvixDevice& device, int index)
{
    QJsonObject entry{{QStringLiteral("index"), index},
                      {QStringLiteral("path"), device.path},
                      {QStringLiteral("name"), device.name},
                      {QStringLiteral("mac"), device.mac}};
    InsertVersion(entry, device.version, device.versionRead);
    return entry;
}

QString DeviceLine(const KalvixDevice& device, int index)
{
    // The texts go in through one arg call, so a "%4" inside a device's name is not taken for a
    // place marker.
    return QStringLiteral("%1  %2  %3 - %4  version %5")
        .arg(index)
        .arg(Printable(device.path), Printable(device.name), Printable(device.mac),
             device.versionRead ? formatVersion(device.version) : QStringLiteral("?"));
}

} // namespace kalvixctl
