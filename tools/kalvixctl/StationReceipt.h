// StationReceipt: what a station leaves for each finished unit with
// --receipts DIR: a JSON receipt (address, name, versions before and after,
// the package's digest and signer, the read-back, start and end, host),
// signed beside it (RECEIPT.minisig, minisign's format) with the
// administrator's key when --sign is given; 'kalvixctl receipt verify'
// checks one against the trusted keys.
#ifndef KALVIXCTL_STATIONRECEIPT_H
#define KALVIXCTL_STATIONRECEIPT_H

#include <QJsonObject>
#include <QString>

class cSecretKey;

namespace kalvixctl {

// Writes receipt into folder as "ADDRESS-TIME-unitN.json" (replaced whole,
// never through a link) and, with key, its signature of the bytes written.
// `path` receives the receipt's path. False with a one-line reason.
bool WriteReceipt(const QString& folder, int unit, const QJsonObject& receipt, const cSecretKey* key,
                  QString& path, QString& error);

} // namespace kalvixctl

#endif
