// cKalvixUpdater: the updater's only window. It loads the firmware package,
// lists the attached Kalvix devices with their versions, runs the Update and
// Reset-settings commands on an operation thread and shows their progress and
// results.
#ifndef CKALVIXUPDATER_H
#define CKALVIXUPDATER_H

#include <QString>
#include <QWidget>

#include <cstdint>

#include "cKalvixUpdaterForm.h"
#include "cKvxPackage.h"
#include "scsi/DriveList.h"

class QCloseEvent;
class cKalvixThread;

// Registers the window's compiled-in images (":/images/Resources/...") and
// the application icons; harmless when repeated.
void initUpdaterResources();

class cKalvixUpdater : public QWidget
{
    Q_OBJECT

public:
    explicit cKalvixUpdater(QWidget* parent = nullptr);
    ~cKalvixUpdater() override;

    // Enables or disables the Update button, the Reset-settings button and the
    // device list together.
    void setControlsEnabled(bool enabled);

    // Rescans the attached disks and lists every Kalvix that opens; the first
    // entry is selected and described.
    void refreshDeviceList();

    // False when the package could not be used: the window then stays empty
    // and the application has been asked to quit.
    bool isPackageLoaded() const { return mPackageVersion != kNoPackageVersion; }

    // True while an operation thread is writing to a device.
    bool isOperationRunning() const;

public slots:
    void on_kalvixListCB_activated(int index);
    void on_updateBtn_clicked();
    void on_resetBtn_clicked();
    void on_quitBtn_clicked();
    void on_set_message(QString aMessageStr);
    void on_set_progess(int aPos);
    void on_update_finished();
    void on_reset_finished();

protected:
    // Refuses to close the window while an operation writes to a device.
    void closeEvent(QCloseEvent* event) override;

private:
    static const uint8_t kNoPackageVersion = 255;

    // Shows why quitting is refused while an operation runs.
    void refuseQuit();
    void applyAppearance();
    void centreOnScreen();

    Ui_cKalvixUpdaterClass ui;
    DravoScsiLib::DriveList mDriveList;
    DravoScsiLib::DriveList mKalvixDrives;
    cKvxPackage mPackage;
    uint8_t mPackageVersion;
    cKalvixThread* mThread;
};

#endif
