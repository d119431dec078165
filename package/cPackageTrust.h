// Whether an open package may be used: its detached signature
// ("<package>.minisig" beside it) is checked against the trusted keys.
//
// - No trusted key configured: NotChecked, and the package is used as
//   before (callers may say that it is unchecked).
// - At least one trusted key: Verified only when the signature file is
//   there, well formed, made by a trusted key and matches every byte of the
//   package and its trusted comment; otherwise Refused with the reason.
// - A trusted key that cannot be read or is malformed: Refused.
//
// The package's bytes are read from the package's own private copy, so the
// bytes checked are the bytes that are later written to a device.
#ifndef CPACKAGETRUST_H
#define CPACKAGETRUST_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class cKvxPackage;
class cTrustedKeys;

class cPackageTrust
{
public:
    enum Status
    {
        NotChecked, // no trusted key configured
        Verified,
        Refused,
    };

    // Checks package (open) against the keys of the system folder
    // (cTrustedKeys::systemFolder) and the key files extraKeyFiles.
    static cPackageTrust check(const cKvxPackage& package, const QStringList& extraKeyFiles = QStringList());
    // Checks package (open) against keys.
    static cPackageTrust check(const cKvxPackage& package, const cTrustedKeys& keys);

    // The signature file of the package file at packagePath.
    static QString signaturePath(const QString& packagePath);

    Status status = NotChecked;
    // Refused: one line, why.
    QString reason;
    // Refused because a trusted key is unusable, not because of the package.
    bool keysUnusable = false;
    // The signature file's key identifier and trusted comment, when the
    // signature file was read (also when no key is configured).
    bool hasSignature = false;
    QString keyId;
    QByteArray trustedComment;
};

#endif
