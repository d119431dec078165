// DeviceListing: how list, list --watch and wait show one listed Kalvix: a
// JSON object ({"index", "path", "name", "mac", "version", "versionByte"})
// and a text line ("INDEX  PATH  NAME - MAC  version X.Y").
#ifndef KALVIXCTL_DEVICELISTING_H
#define KALVIXCTL_DEVICELISTING_H

#include <QJsonObject>
#include <QString>

#include "DeviceSelection.h"

namespace kalvixctl {

QJsonObject DeviceJson(const KalvixDevice& device, int index);
// Device texts are made printable; no line end.
QString DeviceLine(const KalvixDevice& device, int index);

} // namespace kalvixctl

#endif
