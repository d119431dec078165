// cFolderDeviceWatcher: follows the emulated devices of a folder. A *.kvxdisk
// file appearing, disappearing or being replaced is a plug or an unplug; a
// device that unplugs itself (its unplug fault) or is plugged again is told by
// the disk source. Files are compared by name and identity, so that other
// files of the folder (packages, sidecars) changing cause no rescan.
#ifndef CFOLDERDEVICEWATCHER_H
#define CFOLDERDEVICEWATCHER_H

#include <QFileSystemWatcher>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>

#include <cstdint>

#include "cDeviceWatcher.h"

namespace DravoScsiLib {
class DiskSource;
}

class cFolderDeviceWatcher : public cDeviceWatcher
{
    Q_OBJECT

public:
    cFolderDeviceWatcher(DravoScsiLib::DiskSource& source, QObject* parent = nullptr);
    ~cFolderDeviceWatcher() override;

    QString description() const override;

private:
    struct Image
    {
        QString name;
        uint64_t volume = 0;
        uint64_t index = 0;
        bool operator==(const Image& other) const
        {
            return name == other.name && volume == other.volume && index == other.index;
        }
    };

    QList<Image> images() const;
    void folderChanged();
    void sourceChanged();

    DravoScsiLib::DiskSource& mSource;
    QString mFolder;
    QFileSystemWatcher mWatcher;
    // Without a file system watch (none left), the folder is looked at once a second.
    QTimer mFallback;
    QList<Image> mImages;
    int mListener = 0;
};

#endif
