// cKalvixUpdater: the updater's only window. It loads the firmware package,
// lists the attached Kalvix devices with their versions, runs the Update and
// Reset-settings commands on an operation thread and shows their progress and
// results.
#ifndef CKALVIXUPDATER_H
#define CKALVIXUPDATER_H

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "cKalvixUpdaterForm.h"
#include "cJournalRecord.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "scsi/DriveList.h"

class QCloseEvent;
class cDeviceLock;
class cKalvixThread;
class cSleepInhibitor;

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
    // True when the last scan listed no Kalvix while a disk refused this
    // process for lack of rights (its node did not open, or the system
    // refused a command): the list is empty for want of rights, not of devices.
    bool isRightsRefused() const { return mRightsRefused; }

    // True from the start of an operation thread until its result has been
    // reported: the thread may still be writing to its device, or it has
    // ended and its finish handler has yet to run.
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

    // The steps both commands share: make the operation thread for the
    // selected device, report a device that does not open through
    // `finished`, ask twice (`warning` gives the second box's header for the
    // device name) and start the thread, or release it when the user declines.
    template <class Thread>
    void runCommand(void (cKalvixUpdater::*finished)(), const QString& caption, const QString& question,
                    const QString& warningCaption, const std::function<QString(const QString&)>& warning);
    // Reports the ended thread's result with the command's texts, resets the
    // progress bar, rescans the devices and releases the thread.
    void finishCommand(const QString& caption, const QString& successText, const QString& failureText);
    // Takes the selected device's writer lock for a command; false, after
    // telling the user, when another program writes to the device.
    bool lockDevice(const DravoScsiLib::spDriveInfo& drive, const QString& caption);
    // Enables the controls after a declined command as the device list's
    // rules say (Update only where the selected device allows it).
    void restoreControls();
    // The journal entry of a command on the selected device, begun when its
    // thread is made; recordInJournal completes and appends it. True when
    // it was written.
    void beginJournalRecord(const cKalvixThread& thread, const DravoScsiLib::spDriveInfo& drive);
    bool recordInJournal(const QString& message);
    // Shows why quitting is refused while an operation runs.
    void refuseQuit();
    void applyAppearance();
    void centreOnScreen();

    Ui_cKalvixUpdaterClass ui;
    DravoScsiLib::DriveList mDriveList;
    DravoScsiLib::DriveList mKalvixDrives;
    bool mRightsRefused = false;
    cKvxPackage mPackage;
    uint8_t mPackageVersion;
    cKalvixThread* mThread;
    // True while the box refusing to quit is shown.
    bool mQuitRefusalShown;
    // Every component the window may write, decoded once at start-up.
    cPackageCheck mPackageCheck;
    // Held from a command's start until its result has been reported.
    std::unique_ptr<cDeviceLock> mDeviceLock;
    // Held while the operation thread writes: the computer does not sleep.
    std::unique_ptr<cSleepInhibitor> mInhibitor;
    // The package as the journal names it, and the running command's entry.
    cJournalRecord::Package mJournalPackage;
    std::unique_ptr<cJournalRecord> mJournalRecord;
    QElapsedTimer mOperationClock;
};

#endif
