/*
 * Turns the result of a package's signature check into a go or no-go for a command, with the
 * refusal, warning and signer texts that go with it, and signs packages once they are written. The
 * verdict itself comes from cPackageTrust::check; the code here words it and decides whether the
 * command goes on. Signing takes a hash through the secret key to a signature file, whose path
 * also comes from cPackageTrust, so that both directions share one naming rule.
 */
#include "PackageTrustCheck.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdio>

#include "Command.h"
#include "ErrorReport.h"
#include "cKvxPackage.h"
#include "cPackageSignature.h"
#include "cPackageTrust.h"
#include "cSecretKey.h"
#include "cTrustedKeys.h"
#include "platform/File.h"

namespace kalvixctl {

const char kTrustedKeyOptionHelp[] =
    "  --trusted-key FILE\n"
    "                  also trust this minisign public key (may be repeated)\n";

const char kPackageTrustHelp[] =
    "Package signatures: when at least one trusted key is configured (a *.pub file in\n"
    "the trusted-keys folder, @TRUSTED_KEYS_DIR@ unless\n"
    "KALVIX_TRUSTED_KEYS_DIR names another, or --trusted-key FILE), the package must\n"
    "have a minisign signature PACKAGE.minisig beside it, made by a trusted key, that\n"
    "matches every byte of the package; otherwise it is refused with the reason\n"
    "(exit status 1, nothing written). A trusted key that cannot be read or is\n"
    "malformed refuses every package. Without any trusted key the signature is not\n"
    "checked and kalvixctl says so on stderr.\n";

// The folder is filled in at run time, since the help texts are constants. A text without the
// placeholder comes back unchanged.
QString TrustHelp(const char* text)
{
    return QString::fromLatin1(text).replace(QLatin1String("@TRUSTED_KEYS_DIR@"),
                                             cTrustedKeys::defaultFolder());
}

// True does not mean verified: with no trusted key configured the package is accepted after a
// warning. refusal is set only on false, and signer, which may be null, only on true.
bool AcceptPackageTrust(const cKvxPackage& package, const QStringList& keyFiles, QString& refusal,
                        QString* signer)
{
    const cPackageTrust trust = cPackageTrust::check(package, keyFiles);
    if (trust.status == cPackageTrust::Refused) {
        refusal = QStringLiteral("package refused: %1; %2")
                      .arg(trust.reason, trust.keysUnusable
                                             ? QStringLiteral("fix or remove that key")
                                             : QStringLiteral("use the package with the signature its maker "
                                                              "made, or trust the maker's key"));
        return false;
    }
    if (trust.status == cPackageTrust::NotChecked)
        ReportWarning(QStringLiteral("no trusted key is configured; the package's signature is not checked"));
    if (signer) {
        // Only this case names a key that was matched; the next one merely reports the key named
        // by an unchecked signature.
        if (trust.status == cPackageTrust::Verified)
            *signer = QStringLiteral("signed by trusted key %1").arg(trust.keyId);
        else if (trust.hasSignature)
            *signer = QStringLiteral("signature by key %1 not checked: no trusted key is configured").arg(trust.keyId);
        else
            *signer = QStringLiteral("not signed, not checked: no trusted key is configured");
        if (trust.hasSignature && !trust.trustedComment.isEmpty())
            *signer += QStringLiteral(", trusted comment \"%1\"").arg(QString::fromUtf8(trust.trustedComment));
    }
    return true;
}

// The package is not read here: packagePath supplies only names, so hash must already cover the
// bytes as written. On failure the package file stays as it is.
bool SignWrittenPackage(const QString& packagePath, const cPackageSignature::Hash& hash,
                        const cSecretKey& key, QString& error)
{
    // The same trusted comment as minisign writes: when and what was signed.
    QByteArray fileName = QFileInfo(packagePath).fileName().toUtf8();
    // The trusted comment is a single line of the signature file, so a line break in the name
    // would split it: "a\nb.cab" is recorded as "a?b.cab".
    fileName.replace('\n', '?').replace('\r', '?');
    const QByteArray comment = "timestamp:" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) +
                               "\tfile:" + fileName + "\thashed";
    cPackageSignature signature;
    if (!key.sign(hash, comment, signature, error))
        return false;

    const QString signaturePath = cPackageTrust::signaturePath(packagePath);
    // Replaced whole, never written through a link at its name.
    const QByteArray text = signature.fileText();
    std::string failure;
    if (!DravoPlatform::WriteFileReplacing(signaturePath.toUtf8().toStdString(), text.constData(),
                                           size_t(text.size()), 0, &failure)) {
        error = QStringLiteral("cannot write '%1': %2").arg(signaturePath, QString::fromStdString(failure));
        return false;
    }
    return true;
}

} // namespace kalvixctl
