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
    // Regular files only, as the disk source takes them: no links, FIFOs,
    // sockets or device nodes (opening a FIFO would block the watcher).
    const QStringList names = QDir(mFolder).entryList(
        {QStringLiteral("*.kvxdisk")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::CaseSensitive,
        QDir::Name);
    for (const QString& name : names) {
        Image image;
        image.name = name;
        DravoPlatform::File file;
        DravoPlatform::FileIdentity identity;
        // Checked again on the opened file, which a FIFO put under the name
        // since the listing must not block: anything else is no image.
        if (!file.Open(QFile::encodeName(QDir(mFolder).filePath(name)).toStdString(),
                       DravoPlatform::OpenMode::Read,
                       DravoPlatform::NoFollow | DravoPlatform::RequireRegular)) {
            // A file that cannot be opened is listed still (its device says
            // why); one that turned out to be no regular file is not.
            if (file.Error().find("not a regular file") != std::string::npos ||
                file.Error().find("symbolic link") != std::string::npos)
                continue;
        } else if (file.Identity(identity)) {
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
