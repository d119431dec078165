#include "Startup.h"

#include <QApplication>
#include <QIcon>
#include <QObject>
#include <QString>

#include "MessageBox.h"
#include "cKalvixUpdater.h"
#include "scsi/DiskSource.h"

void showRightsRefusal()
{
    showMessageBox(
        QStringLiteral("Kalvix updater"),
        QObject::tr("You do not have permission to access the Kalvix drive."),
        QObject::tr("Please contact your network administrator to modify your permissions settings."),
        MB_Critical, MB_Ok, MB_NoButton, MB_NoButton);
}

bool checkAdministratorRights()
{
    if (DravoScsiLib::CurrentDiskSource().HasAccessRights())
        return true;
    showRightsRefusal();
    return false;
}

int runUpdater(QApplication& application)
{
    if (!checkAdministratorRights())
        return 0;

    initUpdaterResources();
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/kalvix-%1.png").arg(size), QSize(size, size));
    application.setWindowIcon(icon);

    cKalvixUpdater window;
    // The window has reported the unusable package; no event is processed
    // and the process ends with -1.
    if (!window.isPackageLoaded())
        return -1;
    // Holding CAP_SYS_RAWIO is not enough: a disk node that does not open, or
    // a command the system refuses, is a refused start too, never an empty list.
    if (window.isRightsRefused()) {
        showRightsRefusal();
        return 0;
    }

    window.show();
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, &QCoreApplication::quit);
    return application.exec();
}
