#include "cFolderDeviceWatcher.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include "platform/File.h"
#include "scsi/DiskSource.h"

cFolderDeviceWatcher::cFolderDeviceWatcher(DravoScsiLib::DiskSource& source, QObject* parent)
    : cDeviceWatcher(parent), mSource(source), mFolder(QFile::decodeName(source.WatchedFolder().c_str()))
{
    connect(&mWatcher, &QFileSystemWatcher::directoryChanged, this, &cFolderDeviceWatcher::folderChanged);
    if (!mWatcher.addPath(mFolder)) {
        connect(&mFallback, &QTimer::timeout, this, &cFolderDeviceWatcher::folderChanged);
        mFallback.start(1000);
    }
    mImages = images();
    // Called on whichever thread plugs or unplugs a device: the event is
    // handed to this object's thread.
    mListener = mSource.AddChangeListener([this] {
        QMetaObject::invokeMethod(this, &cFolderDeviceWatcher::sourceChanged, Qt::QueuedConnection);
    });
}

cFolderDeviceWatcher::~cFolderDeviceWatcher()
{
    mSource.RemoveChangeListener(mListener);
}

QString cFolderDeviceWatcher::description() const
{
    return QStringLiteral("the emulated devices of %1").arg(mFolder);
}

QList<cFolderDeviceWatcher::Image> cFolderDeviceWatcher::images() const
{
    QList<Image> found;
    const QStringList names =
        QDir(mFolder).entryList({QStringLiteral("*.kvxdisk")}, QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive,
                                QDir::Name);
    for (const QString& name : names) {
        Image image;
        image.name = name;
        DravoPlatform::File file;
        DravoPlatform::FileIdentity identity;
        if (file.Open(QFile::encodeName(QDir(mFolder).filePath(name)).toStdString(),
                      DravoPlatform::OpenMode::Read, DravoPlatform::NoFollow) &&
            file.Identity(identity)) {
            image.volume = identity.volume;
            image.index = identity.index;
        }
        found.append(image);
    }
    return found;
}

void cFolderDeviceWatcher::folderChanged()
{
    const QList<Image> now = images();
    if (now == mImages)
        return;
    mImages = now;
    noteEvent();
}

void cFolderDeviceWatcher::sourceChanged()
{
    noteEvent();
}
