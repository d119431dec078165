/*
 * Decides whether an open package may be used, by checking its signature file against a set of
 * trusted keys. The overload that takes key files gathers the keys and hands them to the overload
 * that takes a cTrustedKeys, which does the checking. That one reads the signature file first,
 * then looks for a matching key, and hashes the package last, since hashing reads it whole.
 */
#include "cPackageTrust.h"

#include <QFile>
#include <QFileInfo>

#include "FileOwnership.h"
#include "cKvxPackage.h"
#include "cPackageSignature.h"
#include "cTrustedKeys.h"

namespace {
// trust is passed by value and returned, so signature details already filled in are kept in the
// refusal.
cPackageTrust refused(cPackageTrust trust, const QString& reason)
{
    trust.status = cPackageTrust::Refused;
    trust.reason = reason;
    return trust;
}
} // namespace

QString cPackageTrust::signaturePath(const QString& packagePath)
{
    return packagePath + QStringLiteral(".minisig");
}

cPackageTrust cPackageTrust::check(const cKvxPackage& package, const QStringList& extraKeyFiles)
{
    cTrustedKeys keys;
    QString error;
    // The first failure stops the loading and keeps its reason in error. Skipping a bad key
    // instead could leave the set empty, which would turn a refusal into NotChecked.
    bool loaded = keys.addFolder(cTrustedKeys::systemFolder(), error);
    for (const QString& path : extraKeyFiles) {
        if (loaded)
            loaded = keys.addFile(path, error);
    }
    if (!loaded) {
        cPackageTrust trust =
            refused(cPackageTrust(), QStringLiteral("the trusted keys are unusable: %1").arg(error));
        trust.keysUnusable = true;
        return trust;
    }
    return check(package, keys);
}

cPackageTrust cPackageTrust::check(const cKvxPackage& package, const cTrustedKeys& keys)
{
    cPackageTrust trust;
    const QFile* file = package.file();
    if (!file)
        return refused(trust, QStringLiteral("the package is not open"));

    // The signature file is read even without trusted keys, so that its key
    // can be shown. It is read from the file that was opened, and that same
    // file is the one whose owners are checked.
    const QString path = signaturePath(package.path());
    cPackageSignature signature;
    fileownership::Opened signatureFile;
    QString error;
    bool readable = false;
    const QFileInfo info(path);
    QString reason;
    QByteArray text;
    // For a dangling link exists() is false but isSymLink() is true, so it goes on to the open
    // below and is reported as unreadable, not as unsigned.
    if (!info.exists() && !info.isSymLink()) {
        error = QStringLiteral("the package is not signed (no signature file '%1')").arg(path);
    } else if (info.exists() && !info.isFile()) {
        error = QStringLiteral("the signature file '%1' is malformed: not a regular file").arg(path);
    } else if (!fileownership::open(path, fileownership::Kind::File, signatureFile, reason) ||
               !signatureFile.read(cPackageSignature::kMaxFileSize + 1, text, reason)) {
        error = QStringLiteral("cannot read the signature file '%1': %2").arg(path, reason);
    } else {
        // The read asked for one byte more than the limit, so 8193 bytes mean too long while
        // exactly 8192 still pass.
        if (text.size() > cPackageSignature::kMaxFileSize)
            reason = QStringLiteral("too long for a minisign signature");
        else if (signature.parse(text, reason))
            readable = true;
        if (!readable)
            error = QStringLiteral("the signature file '%1' is malformed: %2").arg(path, reason);
    }
    if (readable) {
        trust.hasSignature = true;
        trust.keyId = signature.keyIdText();
        trust.trustedComment = signature.trustedComment();
    }
    // Without keys the status stays NotChecked even when the signature file is missing or
    // malformed, and the reason in error is dropped.
    if (keys.isEmpty())
        return trust;
    if (!readable)
        return refused(trust, error);
    // A signature that another user could swap for another is no proof of
    // who made this package (checked as root only).
    if (!signatureFile.trusted(error))
        return refused(trust, error);

    // This comes before the hashing so that an unknown signer does not cost a pass over the whole
    // package.
    bool known = false;
    for (const cPublicKey& key : keys.keys())
        known = known || key.id() == signature.keyId();
    if (!known)
        return refused(
            trust, QStringLiteral("the package is signed by key %1, which is not trusted").arg(trust.keyId));

    cPackageSignature::Hash hash{};
    if (!cPackageSignature::hashFile(file->handle(), hash, error))
        return refused(trust, error);
    // Keys may share an identifier, so each match is tried until one verifies. If none does, error
    // holds the reason of the last one tried.
    for (const cPublicKey& key : keys.keys()) {
        if (key.id() == signature.keyId() && signature.verify(key, hash, error)) {
            trust.status = Verified;
            return trust;
        }
    }
    return refused(trust, error);
}
