// kalvixctl's side of package signatures: the one check that update, reset
// and inspect make right after a package is opened, the password prompt, and
// signing a package that pack has written.
#ifndef KALVIXCTL_PACKAGETRUSTCHECK_H
#define KALVIXCTL_PACKAGETRUSTCHECK_H

#include <QString>
#include <QStringList>

#include "cPackageSignature.h"

class cKvxPackage;
class cSecretKey;

namespace kalvixctl {

// The "--trusted-key FILE" line and the paragraph on signatures for the help
// of commands that check packages.
extern const char kTrustedKeyOptionHelp[];
extern const char kPackageTrustHelp[];

// A help text with "@TRUSTED_KEYS_DIR@" replaced by the trusted-keys folder
// configured at build time.
QString TrustHelp(const char* text);

// Checks the open package against the trusted keys (the system folder and
// keyFiles). True when it may be used: verified, or no trusted key is
// configured (then a warning that the signature is not checked goes to
// stderr once). False with the one-line reason in `refusal` when it is
// refused. `signer`, when given, receives who signed it as a confirmation
// shows it ("signed by trusted key ID", or that it was not checked).
bool AcceptPackageTrust(const cKvxPackage& package, const QStringList& keyFiles, QString& refusal,
                        QString* signer = nullptr);

// Signs the package written to packagePath, whose bytes hash to `hash` as
// they were written (cPackageSignature::Hasher), with key (unlocked) into
// packagePath.minisig. The package file is not read again: what its name
// leads to now may not be what was written. False with a one-line reason.
bool SignWrittenPackage(const QString& packagePath, const cPackageSignature::Hash& hash,
                        const cSecretKey& key, QString& error);

} // namespace kalvixctl

#endif
