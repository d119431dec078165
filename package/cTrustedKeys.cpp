#include "cTrustedKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "FileOwnership.h"
#include "platform/ProcessTrust.h"

#ifndef KALVIX_TRUSTED_KEYS_DIR
#define KALVIX_TRUSTED_KEYS_DIR "/etc/kalvix-updater/trusted-keys.d"
#endif

QString cTrustedKeys::defaultFolder()
{
    // A relative folder (the Windows installation's) lies beside the program.
    const QString folder = QStringLiteral(KALVIX_TRUSTED_KEYS_DIR);
    if (QDir::isRelativePath(folder) && QCoreApplication::instance())
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + folder);
    return folder;
}

QString cTrustedKeys::systemFolder()
{
    // An elevated Windows program takes no folder from the user's
    // environment: an empty one would turn the signature check off.
    if (!DravoPlatform::EnvironmentMayChooseFolders())
        return defaultFolder();
    const QString folder = qEnvironmentVariable(kFolderVariable);
    return folder.isEmpty() ? defaultFolder() : folder;
}

bool cTrustedKeys::addFolder(const QString& folder, QString& error)
{
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return true;
    // Whoever can add a file here can add a key: the folder is examined as
    // it was opened, and it is listed only once nobody else can change it.
    fileownership::Opened opened;
    QString reason;
    if (!fileownership::open(folder, fileownership::Kind::EntriesFolder, opened, reason)) {
        error = QStringLiteral("cannot read the trusted-keys folder '%1': %2").arg(folder, reason);
        return false;
    }
    if (!opened.trusted(error))
        return false;
    QDir dir(folder);
    if (!info.isReadable() || !info.isExecutable() || !dir.exists()) {
        error = QStringLiteral("cannot read the trusted-keys folder '%1'").arg(folder);
        return false;
    }
    // Hidden files too: a key that someone hid is still in the folder.
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.pub")},
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!addFile(entry.filePath(), error))
            return false;
    }
    return true;
}

bool cTrustedKeys::addFile(const QString& path, QString& error)
{
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile()) {
        error = QStringLiteral("the key '%1' is not a regular file").arg(path);
        return false;
    }
    // The key is read from the very file whose owners were checked, not
    // from whatever its name leads to after the check.
    fileownership::Opened opened;
    QString reason;
    if (!fileownership::open(path, fileownership::Kind::File, opened, reason)) {
        error = QStringLiteral("cannot read the key '%1': %2").arg(path, reason);
        return false;
    }
    if (!opened.trusted(error))
        return false;
    QByteArray text;
    if (!opened.read(cPublicKey::kMaxFileSize + 1, text, reason)) {
        error = QStringLiteral("cannot read the key '%1': %2").arg(path, reason);
        return false;
    }
    cPublicKey key;
    if (!key.parseFile(path, text, error))
        return false;
    mKeys.push_back(key);
    return true;
}
