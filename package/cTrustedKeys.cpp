#include "cTrustedKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "FileOwnership.h"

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
    const QString folder = qEnvironmentVariable(kFolderVariable);
    return folder.isEmpty() ? defaultFolder() : folder;
}

bool cTrustedKeys::addFolder(const QString& folder, QString& error)
{
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return true;
    QDir dir(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable() || !dir.exists()) {
        error = QStringLiteral("cannot read the trusted-keys folder '%1'").arg(folder);
        return false;
    }
    // Whoever can add a file here can add a key.
    if (!fileownership::check(folder, fileownership::Kind::EntriesFolder, error))
        return false;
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
    cPublicKey key;
    if (QFileInfo::exists(path) && !fileownership::check(path, fileownership::Kind::File, error))
        return false;
    if (!key.load(path, error))
        return false;
    mKeys.push_back(key);
    return true;
}
