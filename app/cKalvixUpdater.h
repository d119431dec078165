// cKalvixUpdater: the updater's only window. It loads the firmware package,
// lists the attached Kalvix devices with their versions, runs the Update and
// Reset-settings commands on an operation thread and shows their progress and
// results.
#ifndef CKALVIXUPDATER_H
#define CKALVIXUPDATER_H

#include <QMap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "cDeviceOutcome.h"
#include "cJournalRecord.h"
#include "cKalvixUpdaterForm.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "scsi/DriveInfo.h"

class QCloseEvent;
class cDeviceWatcher;
class cKalvixThread;
class cOperationRun;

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

    // Rescans the attached disks and lists every Kalvix that opens. The device
    // the user works with stays selected wherever its entry now is; the first
    // entry is selected only while no device has been selected yet. When the
    // selected device has gone, no entry is selected and Update and Reset
    // settings stay disabled until the user chooses one.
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
    // An entry's hardware address text, beside its drive information.
    static const int kMacRole = Qt::UserRole + 1;

    // What identifies a listed device across rescans, whatever its row:
    // its disk's path and its hardware address.
    struct DeviceIdentity
    {
        QString path;
        QString mac;
        bool operator==(const DeviceIdentity& other) const { return path == other.path && mac == other.mac; }
    };
    DeviceIdentity entryIdentity(int index) const;
    int findEntry(const DeviceIdentity& identity) const;

    // The disks changed: the list is rebuilt now, or once the command that
    // holds the selected device (from its click to its result) has ended.
    void onDevicesChanged();
    void applyPendingRefresh();

    // The steps both commands share: prepare the operation on the selected
    // device (its lock, its thread, its plan: cOperationRun), report a device
    // that does not open through `finished`, ask twice (`warning` gives the
    // second box's header for the device name) and start it, or release it
    // when the user declines.
    template <class Thread>
    void runCommand(void (cKalvixUpdater::*finished)(), const QString& caption, const QString& question,
                    const QString& warningCaption, const std::function<QString(const QString&)>& warning);
    // Concludes the ended operation, reports its result with the command's
    // texts, resets the progress bar, rescans the devices and releases the
    // operation and its thread.
    void finishCommand(cOperationKind kind, const QString& caption);
    // The sentence of an operation's result (success or failure with its
    // code), as the result box shows it and the journal keeps it.
    QString resultText(cOperationKind kind, const cDeviceOutcome& outcome) const;
    // Tells the user that another program writes to the device (or that it
    // could not be reserved for another reason: `reason`).
    void showBusy(bool heldElsewhere, qint64 holderPid, const QString& reason, const QString& caption);
    // What a failed write left incomplete on a device.
    enum Incomplete
    {
        IncompleteFirmware = 1,
        IncompleteSettings = 2,
    };
    // Records (or, after a successful operation, clears) what the last
    // operation left incomplete on the device with hardware address `mac`.
    void noteIncomplete(const QString& mac, int what, bool incomplete);
    // Enables the controls after a declined command as the device list's
    // rules say (Update only where the selected device allows it), and
    // returns the keyboard focus to the list.
    void restoreControls();
    // Gives the keyboard focus to the device list, when it is enabled.
    void returnFocusToList();
    // Shows why quitting is refused while an operation runs.
    void refuseQuit();
    // Why the package cannot be used, as one or two sentences: the file is
    // missing (with its full path), unreadable, damaged (which component
    // and chunk) or has no version. `opened`: the package file opened.
    QString packageCause(bool opened) const;
    void applyAppearance();
    void centreOnScreen();

    Ui_cKalvixUpdaterClass ui;
    bool mRightsRefused = false;
    cKvxPackage mPackage;
    uint8_t mPackageVersion;
    // The running command's thread (owned by mRun), from its click until its
    // result has been reported.
    cKalvixThread* mThread;
    // True while the box refusing to quit is shown.
    bool mQuitRefusalShown;
    // Every component the window may write, decoded once at start-up.
    cPackageCheck mPackageCheck;
    // The running command: the selected device's lock, thread and plan,
    // from its click until its result has been reported.
    std::unique_ptr<cOperationRun> mRun;
    // Devices, by hardware address, that a failed write left incomplete
    // (Incomplete flags). Kept across rescans, so that a device unplugged
    // and plugged again is still marked; the device itself records its new
    // version only after a complete update.
    QMap<QString, int> mIncomplete;
    // Follows disks being plugged and unplugged; a child of the window.
    cDeviceWatcher* mWatcher = nullptr;
    // A change arrived while a command held the list.
    bool mRefreshPending = false;
    // The device the user works with, once one has been selected.
    bool mHasSelection = false;
    DeviceIdentity mSelection;
    // The package as the journal names it: described (and its bytes hashed)
    // at the first operation, not at start-up, and then kept.
    std::optional<cJournalRecord::Package> mJournalPackage;
};

#endif
