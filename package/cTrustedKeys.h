// The public keys that an administrator trusts to sign packages: every
// "*.pub" file of a folder (minisign public-key files), plus single key
// files. A key that cannot be read or is malformed is refused with its
// reason, never skipped, so that a damaged set of keys never lets a package
// through unchecked. Run as root (an elevated administrator on Windows), a
// key file or folder that another user could change is refused the same way
// (FileOwnership.h).
#ifndef CTRUSTEDKEYS_H
#define CTRUSTEDKEYS_H

#include <QString>

#include <vector>

#include "cPublicKey.h"

class cTrustedKeys
{
public:
    // The environment variable that names another folder (tests, staging).
    static constexpr const char* kFolderVariable = "KALVIX_TRUSTED_KEYS_DIR";

    // The system folder of trusted keys: $KALVIX_TRUSTED_KEYS_DIR when set
    // and not empty, else the folder configured at build time
    // (/etc/kalvix-updater/trusted-keys.d by default). An elevated Windows
    // program ignores the variable (DravoPlatform::EnvironmentMayChooseFolders).
    static QString systemFolder();
    // The folder configured at build time; a relative one is taken from the
    // program's own folder (trusted-keys.d beside kalvixctl.exe on Windows).
    static QString defaultFolder();

    // Adds every "*.pub" file of folder, in name order; other names are
    // ignored. A folder that does not exist adds nothing. False with a
    // one-line reason when the folder or one of its keys cannot be read or a
    // key is malformed.
    bool addFolder(const QString& folder, QString& error);
    // Adds the key file at path. False with a one-line reason.
    bool addFile(const QString& path, QString& error);

    bool isEmpty() const { return mKeys.empty(); }
    const std::vector<cPublicKey>& keys() const { return mKeys; }

private:
    std::vector<cPublicKey> mKeys;
};

#endif
