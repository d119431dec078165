#include "cKalvixUpdater.h"

#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QVariant>

#include <string>
#include <type_traits>

#include "AccessibleRoles.h"
#include "DriveInfoMetaType.h"
#include "MessageBox.h"
#include "WholeText.h"
#include "cDeviceScan.h"
#include "cDeviceWatcher.h"
#include "cFailureCause.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"
#include "cOperationJournal.h"
#include "cOperationRun.h"
#include "cPackageTrust.h"
#include "cVersionDecision.h"
#include "cWritePlan.h"
#include "kalvix/KalvixDrive.h"

namespace {

const char* const PackageFileName = "kalvixupdate.cab";
const char* const HiddenPackageFileName = ".kalvixupdate.cab";

QString majorMinor(uint8_t version)
{
    return QStringLiteral("%1.%2").arg(version >> 4).arg(version & 0x0F);
}

// A button's caption without its mnemonic marker ("Res&tore" is "Restore";
// "&&" stands for one "&").
QString withoutMnemonic(const QString& caption)
{
    QString plain;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        plain += caption[i];
    }
    return plain;
}

} // namespace

// The images live in the window's library; registering them here makes them
// available wherever the window is used.
void initUpdaterResources()
{
    Q_INIT_RESOURCE(kalvixupdater);
}

cKalvixUpdater::cKalvixUpdater(QWidget* parent)
    : QWidget(parent), mPackageVersion(kNoPackageVersion), mThread(nullptr), mQuitRefusalShown(false)
{
    initUpdaterResources();
    registerDriveInfoMetaType();

    // The package is looked up in the current directory; the hidden name is
    // tried only when the plain one cannot be opened.
    bool opened = mPackage.open(PackageFileName);
    if (!opened)
        opened = mPackage.open(HiddenPackageFileName);
    if (opened)
        mPackageVersion = mPackage.version();
    // With trusted keys configured, only a package signed by one of them is used.
    const cPackageTrust trust = opened ? cPackageTrust::check(mPackage) : cPackageTrust();

    // Every component an update or a reset may write must decode whole, so
    // that a damaged package is refused before it can reach a device; their
    // digests serve the read-back after an update.
    std::vector<std::string> components = cWritePlan::firmwareTags();
    components.push_back(cWritePlan::configurationComponent().tag);
    if (!opened || mPackageVersion == kNoPackageVersion || trust.status == cPackageTrust::Refused ||
        !mPackageCheck.run(mPackage, components, true)) {
        mPackageVersion = kNoPackageVersion;
        QString text = tr("The package seems to be corrupted. Please reinstall the updater.");
        if (trust.status == cPackageTrust::Refused)
            text += QStringLiteral("<br><br>") +
                    tr("Its signature was refused: %1.").arg(trust.reason.toHtmlEscaped());
        else
            text += QStringLiteral("<br><br>") + packageCause(opened).toHtmlEscaped();
        showMessageBox(tr("Kalvix updater error..."), tr("The package cannot be loaded."), text, MB_Critical,
                       MB_Ok, MB_NoButton, MB_NoButton);
        // The toolkit ignores a quit request made before its event loop runs;
        // the main function therefore also asks isPackageLoaded() and ends
        // with -1 without running the loop.
        QCoreApplication::quit();
        resize(0, 0);
        return;
    }

    installAccessibleRoles();
    ui.setupUi(this);
    setWindowTitle(
        tr("Kalvix updater - package %1.%2").arg(mPackageVersion >> 4).arg(mPackageVersion & 0x0F));
    ui.statusPB->setValue(0);
    applyAppearance();
    // Watching starts before the first scan, so that no disk plugged in
    // between goes unnoticed.
    mWatcher = cDeviceWatcher::create(this);
    connect(mWatcher, &cDeviceWatcher::changed, this, &cKalvixUpdater::onDevicesChanged);
    refreshDeviceList();
    centreOnScreen();
}

cKalvixUpdater::~cKalvixUpdater()
{
    // The window's children are deleted after this; an operation thread among
    // them must not be destroyed while it still writes to its device.
    if (mThread)
        mThread->wait();
}

QString cKalvixUpdater::packageCause(bool opened) const
{
    if (opened) {
        const QString path = QFileInfo(mPackage.path()).absoluteFilePath();
        if (mPackage.version() == kNoPackageVersion)
            return cFailureCause::packageWithoutVersion(path);
        return cFailureCause::componentDamaged(path, mPackageCheck.faultText());
    }
    // The plain name is looked up first: its problem is the one to tell,
    // unless only the hidden file is there.
    QFileInfo file(QString::fromLatin1(PackageFileName));
    if (!file.exists() && QFileInfo::exists(QString::fromLatin1(HiddenPackageFileName)))
        file = QFileInfo(QString::fromLatin1(HiddenPackageFileName));
    const QString path = file.absoluteFilePath();
    if (!file.exists())
        return cFailureCause::packageMissing(path);
    if (!file.isFile() || !file.isReadable())
        return cFailureCause::packageUnreadable(path);
    return cFailureCause::packageDamaged(path);
}

void cKalvixUpdater::applyAppearance()
{
    QPalette windowPalette = palette();
    windowPalette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(255, 255, 255)));
    setPalette(windowPalette);

    QPalette logoPalette = ui.logoFrame->palette();
    logoPalette.setBrush(QPalette::All, QPalette::Window,
                         QBrush(QPixmap(QStringLiteral(":/images/Resources/logo.bmp"))));
    ui.logoFrame->setPalette(logoPalette);
    ui.logoFrame->setAutoFillBackground(true);

    QPalette separatorPalette = ui.separatorFrame->palette();
    separatorPalette.setBrush(QPalette::All, QPalette::Window,
                              QBrush(QPixmap(QStringLiteral(":/images/Resources/bg_horizontal.bmp"))));
    ui.separatorFrame->setPalette(separatorPalette);
    ui.separatorFrame->setAutoFillBackground(true);
}

void cKalvixUpdater::centreOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    move((available.width() - width()) / 2, (available.height() - height()) / 2);
}

void cKalvixUpdater::setControlsEnabled(bool enabled)
{
    ui.updateBtn->setEnabled(enabled);
    ui.resetBtn->setEnabled(enabled);
    ui.kalvixListCB->setEnabled(enabled);
}

bool cKalvixUpdater::isOperationRunning() const
{
    // A thread that was made but never started (the confirmations are open)
    // is neither running nor finished.
    return mThread && (mThread->isRunning() || mThread->isFinished());
}

void cKalvixUpdater::refreshDeviceList()
{
    const QIcon diskIcon(QStringLiteral(":/images/Resources/USBHD.png"));

    mRefreshPending = false;
    ui.kalvixListCB->clear();

    cRightsProblems rights;
    bool unopened = false;
    for (const cKalvixDevice& device : cDeviceScan::scan(&rights)) {
        if (!device.opened) {
            unopened = true;
            continue;
        }
        ui.kalvixListCB->addItem(diskIcon, QStringLiteral("%1 - %2").arg(device.name, device.mac),
                                 QVariant::fromValue(device.drive));
        ui.kalvixListCB->setItemData(ui.kalvixListCB->count() - 1, device.mac, kMacRole);
    }
    // A Kalvix just plugged in may not answer yet: it is looked at again shortly.
    if (unopened && mWatcher)
        mWatcher->retryLater();

    mRightsRefused = false;
    if (ui.kalvixListCB->count() > 0) {
        const int selected = mHasSelection ? findEntry(mSelection) : 0;
        ui.kalvixListCB->setEnabled(true);
        ui.kalvixListCB->setCurrentIndex(selected);
        if (selected >= 0) {
            // The list emits activated() only for a choice of the user.
            on_kalvixListCB_activated(selected);
        } else {
            // The device the user chose has gone: no other one takes its place
            // unasked.
            showWholeText(ui.versionLBL,
                          tr("The selected Kalvix is no longer connected. Choose a Kalvix in the list."));
            ui.updateBtn->setEnabled(false);
            ui.resetBtn->setEnabled(false);
        }
    } else {
        mRightsRefused = rights.any();
        ui.kalvixListCB->addItem(tr("<No Kalvix detected>"));
        // The list follows the cable: the user is told to connect one.
        showWholeText(
            ui.versionLBL,
            tr("Connect a Kalvix with its USB cable; it is listed here as soon as it is detected."));
        ui.updateBtn->setEnabled(false);
        ui.resetBtn->setEnabled(false);
        ui.kalvixListCB->setEnabled(false);
    }
}

cKalvixUpdater::DeviceIdentity cKalvixUpdater::entryIdentity(int index) const
{
    const DravoScsiLib::spDriveInfo info =
        ui.kalvixListCB->itemData(index, Qt::UserRole).value<DravoScsiLib::spDriveInfo>();
    DeviceIdentity identity;
    if (info && info->location)
        identity.path = QString::fromLocal8Bit(info->location->GetPath().c_str());
    identity.mac = ui.kalvixListCB->itemData(index, kMacRole).toString();
    return identity;
}

int cKalvixUpdater::findEntry(const DeviceIdentity& identity) const
{
    for (int i = 0; i < ui.kalvixListCB->count(); ++i) {
        if (entryIdentity(i) == identity)
            return i;
    }
    return -1;
}

void cKalvixUpdater::onDevicesChanged()
{
    // From a command's click until its result has been shown, the list holds
    // the device the command works on; a device lost meanwhile is reported
    // by the command itself.
    if (mThread) {
        mRefreshPending = true;
        return;
    }
    refreshDeviceList();
}

void cKalvixUpdater::applyPendingRefresh()
{
    if (mRefreshPending)
        refreshDeviceList();
}

void cKalvixUpdater::on_kalvixListCB_activated(int index)
{
    if (index < 0 || ui.kalvixListCB->count() == 0) {
        showWholeText(ui.versionLBL, QString());
        ui.updateBtn->setEnabled(false);
        ui.resetBtn->setEnabled(false);
        return;
    }

    const DravoScsiLib::spDriveInfo info =
        ui.kalvixListCB->itemData(index, Qt::UserRole).value<DravoScsiLib::spDriveInfo>();
    if (info) {
        // The user's choice (or the first entry at the start): followed
        // across rescans by its identity.
        mSelection = entryIdentity(index);
        mHasSelection = true;
        ui.resetBtn->setEnabled(true);
    }
    uint8_t version = 0;
    QString text = tr("Version:");
    int incomplete = 0;
    if (info) {
        DravoKalvix::KalvixDrive drive(info);
        uint8_t read = 0;
        if (drive.Open() && drive.GetVersion(&read)) {
            version = read;
            std::string mac;
            if (drive.GetMacAddress(mac))
                incomplete = mIncomplete.value(QString::fromLatin1(mac.c_str()), 0);
            text = QStringLiteral("%1 %2").arg(tr("Version:"), majorMinor(version));
            // A failed write leaves the device's old version: its note says
            // what the version does not (one short note, so that it fits the
            // label; an incomplete firmware also asks for an update).
            QString note;
            if (incomplete & IncompleteFirmware)
                note = tr("firmware incomplete");
            else if (incomplete & IncompleteSettings)
                note = tr("settings incomplete");
            else if (version < mPackageVersion)
                note = tr("should be updated");
            if (!note.isEmpty())
                text += QStringLiteral("&nbsp;&nbsp;<i>(<b><font color=red>%1</font></b>)</i>").arg(note);
        }
    }
    showWholeText(ui.versionLBL, text);
    ui.updateBtn->setText(version == mPackageVersion ? tr("Res&tore") : tr("&Update"));
    ui.updateBtn->setEnabled((incomplete & IncompleteFirmware) ||
                             cVersionDecision::updateAllowed(mPackageVersion, version));
}

template <class Thread>
void cKalvixUpdater::runCommand(void (cKalvixUpdater::*finished)(), const QString& caption,
                                const QString& question, const QString& warningCaption,
                                const std::function<QString(const QString&)>& warning)
{
    const int index = ui.kalvixListCB->currentIndex();
    if (index < 0)
        return;
    setControlsEnabled(false);

    const DravoScsiLib::spDriveInfo drive =
        ui.kalvixListCB->itemData(index, Qt::UserRole).value<DravoScsiLib::spDriveInfo>();
    const cOperationKind kind =
        std::is_same<Thread, cKalvixUpdateThread>::value ? cOperationKind::Update : cOperationKind::Reset;
    cOperationRun::Options options;
    const QString program = QCoreApplication::applicationName();
    options.program = program.isEmpty() ? QStringLiteral("kalvix-updater") : program;
    // What an update wrote is read back before its version is recorded; an
    // update that writes no component still records the version.
    options.verify = true;
    options.refuseEmptyPlan = false;
    options.journalExitStatus = false;
    options.threadParent = this;
    options.describe = [this, kind](const cDeviceOutcome& outcome) { return resultText(kind, outcome); };
    // Locks the device, opens it and plans what is written.
    mRun.reset(new cOperationRun(kind, mPackage, mPackageCheck, {cKalvixDevice::ofDrive(drive)}, options));
    if (mJournalPackage)
        mRun->setJournalPackage(*mJournalPackage);
    const cDeviceOutcome& outcome = mRun->outcome(0);

    if (outcome.action == cDeviceOutcome::Action::Busy ||
        outcome.refusal == cDeviceOutcome::Refusal::LockFailed) {
        mRun->start(); // journals the refusal
        mJournalPackage = mRun->journalPackage();
        mRun.reset();
        showBusy(outcome.action == cDeviceOutcome::Action::Busy, outcome.holderPid, outcome.reason,
                 warningCaption);
        restoreControls();
        applyPendingRefresh();
        return;
    }
    Thread* thread = static_cast<Thread*>(mRun->thread(0));
    mThread = thread;
    if (outcome.refusal == cDeviceOutcome::Refusal::DoesNotOpen) {
        mRun->start();
        (this->*finished)();
        return;
    }

    if (showMessageBox(caption, QString(), question, MB_Question, MB_Yes | MB_Default, MB_No | MB_Escape,
                       MB_NoButton) == MB_Yes) {
        // The device name is shown as it is, never as markup.
        const QString name = QString::fromLatin1(thread->mDriveName.c_str()).toHtmlEscaped();
        // Named in full: inside this member template the translation tools
        // would take the template's parameter for the context.
        if (showMessageBox(warningCaption, warning(name),
                           cKalvixUpdater::tr("Press OK if you are sure you want to proceed."), MB_Warning,
                           MB_Ok | MB_Default, MB_Cancel | MB_Escape, MB_NoButton) == MB_Ok) {
            if (!outcome.ready) {
                // The check before writing refused it: reported like a
                // failure of the operation, with nothing written.
                mRun->start();
                (this->*finished)();
                return;
            }
            connect(thread, &cKalvixThread::signal_SetMessage, this, &cKalvixUpdater::on_set_message);
            connect(thread, &cKalvixThread::signal_SetProgress, this, &cKalvixUpdater::on_set_progess);
            connect(thread, &QThread::finished, this, finished);
            // The computer stays awake until the result is in.
            const QString device =
                QStringLiteral("'%1' (%2)")
                    .arg(QString::fromLatin1(thread->mDriveName.c_str()), cKalvixDevice::pathOf(drive));
            mRun->start((kind == cOperationKind::Update
                             ? cKalvixUpdater::tr("Writing firmware to Kalvix %1")
                             : cKalvixUpdater::tr("Resetting the settings of Kalvix %1"))
                            .arg(device));
            return;
        }
    }

    // Declined: the thread never ran; it goes, and closes its drive.
    mRun->decline();
    mThread = nullptr;
    mRun.reset();
    restoreControls();
    applyPendingRefresh();
}

QString cKalvixUpdater::resultText(cOperationKind kind, const cDeviceOutcome& outcome) const
{
    if (outcome.action == cDeviceOutcome::Action::Busy ||
        outcome.refusal == cDeviceOutcome::Refusal::LockFailed)
        return QStringLiteral("another program is writing to the device");
    if (kind == cOperationKind::Reset)
        return outcome.result == 0 ? tr("Settings have been restored to factory default.")
                                   : tr("An error %1 occured during the reset operation").arg(outcome.result);
    if (outcome.result == 0)
        return tr("Kalvix's version is now %1.%2.").arg(outcome.version >> 4).arg(outcome.version & 0x0F);
    return tr("The error %1 occured during the %2 operation")
        .arg(QString::number(outcome.result), withoutMnemonic(ui.updateBtn->text()));
}

void cKalvixUpdater::showBusy(bool heldElsewhere, qint64 holderPid, const QString& reason,
                              const QString& caption)
{
    QString text;
    if (!heldElsewhere)
        text = tr("The Kalvix cannot be reserved for writing (%1). Nothing was written.").arg(reason);
    else if (holderPid > 0)
        text = tr("Another program (process %1) is writing to this Kalvix. Nothing was written; please try "
                  "again when it has finished.")
                   .arg(holderPid);
    else
        text = tr("Another program is writing to this Kalvix. Nothing was written; please try again when it "
                  "has finished.");
    showMessageBox(caption, tr("The Kalvix is busy."), text, MB_Warning, MB_Ok, MB_NoButton, MB_NoButton);
}

void cKalvixUpdater::noteIncomplete(const QString& mac, int what, bool incomplete)
{
    if (mac.isEmpty())
        return;
    const int flags = incomplete ? (mIncomplete.value(mac, 0) | what) : (mIncomplete.value(mac, 0) & ~what);
    if (flags)
        mIncomplete.insert(mac, flags);
    else
        mIncomplete.remove(mac);
}

void cKalvixUpdater::restoreControls()
{
    setControlsEnabled(true);
    on_kalvixListCB_activated(ui.kalvixListCB->currentIndex());
    returnFocusToList();
}

void cKalvixUpdater::returnFocusToList()
{
    // Disabling the controls for the command moved the keyboard focus on
    // (to Quit); it returns to where the next command starts.
    if (ui.kalvixListCB->isEnabled())
        ui.kalvixListCB->setFocus(Qt::OtherFocusReason);
}

void cKalvixUpdater::on_updateBtn_clicked()
{
    const QString verb = withoutMnemonic(ui.updateBtn->text());
    runCommand<cKalvixUpdateThread>(
        &cKalvixUpdater::on_update_finished, tr("%1 Kalvix ...").arg(verb),
        tr("Do you really want to %1 the selected Kalvix?").arg(verb), tr("%1 Kalvix...").arg(verb),
        [&verb](const QString& name) { return tr("You are about to %1 device '%2'").arg(verb, name); });
}

void cKalvixUpdater::on_resetBtn_clicked()
{
    runCommand<cKalvixResetThread>(
        &cKalvixUpdater::on_reset_finished, tr("Reset settings..."),
        tr("Do you really want to reset settings to factory default?"), tr("Reset settings..."),
        [](const QString& name) { return tr("You are about to reset settings of '%1'.").arg(name); });
}

void cKalvixUpdater::on_quitBtn_clicked()
{
    if (isOperationRunning()) {
        refuseQuit();
        return;
    }
    QCoreApplication::quit();
}

void cKalvixUpdater::closeEvent(QCloseEvent* event)
{
    if (isOperationRunning()) {
        event->ignore();
        refuseQuit();
        return;
    }
    QWidget::closeEvent(event);
}

void cKalvixUpdater::refuseQuit()
{
    // finishCommand closes the box when the operation's result arrives
    // while it is shown.
    mQuitRefusalShown = true;
    showMessageBox(tr("Kalvix updater"), tr("An operation is in progress."),
                   tr("Please wait until it has finished before you quit."), MB_Warning, MB_Ok, MB_NoButton,
                   MB_NoButton);
    mQuitRefusalShown = false;
}

void cKalvixUpdater::on_set_message(QString aMessageStr)
{
    showWholeText(ui.versionLBL, aMessageStr);
#if QT_CONFIG(accessibility)
    // What the bar shows, in words, for assistive technologies.
    ui.statusPB->setAccessibleDescription(aMessageStr);
#endif
}

void cKalvixUpdater::on_set_progess(int aPos)
{
    ui.statusPB->setValue(aPos);
}

void cKalvixUpdater::on_update_finished()
{
    if (!dynamic_cast<cKalvixUpdateThread*>(mThread))
        return;
    finishCommand(cOperationKind::Update, tr("%1 Kalvix...").arg(withoutMnemonic(ui.updateBtn->text())));
}

void cKalvixUpdater::on_reset_finished()
{
    if (!dynamic_cast<cKalvixResetThread*>(mThread))
        return;
    finishCommand(cOperationKind::Reset, tr("Reset settings..."));
}

void cKalvixUpdater::finishCommand(cOperationKind kind, const QString& caption)
{
    // The refusal to quit speaks of an operation that has now ended. The box
    // is modal: while it is shown, this handler runs inside its event loop
    // and it is the box on top. Close it before the result is shown.
    if (mQuitRefusalShown) {
        if (QDialog* refusal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            refusal->reject();
    }

    // finished() may arrive while the worker is still leaving run(). The run
    // concludes the operation: its outcome, its journal record; the lock and
    // the sleep inhibitor go.
    mThread->wait();
    mRun->conclude(0);
    const cDeviceOutcome& outcome = mRun->outcome(0);
    const int result = outcome.result;
    const cOperationFailure& failure = outcome.failure;
    const QString text = resultText(kind, outcome);
    if (result == 0) {
        ui.statusPB->setValue(100);
        showMessageBox(caption, tr("Operation complete"), text, MB_Information, MB_Ok, MB_NoButton,
                       MB_NoButton);
    } else if (result < 0) {
        if (!outcome.journalError.isEmpty())
            qWarning("%s", qPrintable(outcome.journalError));
        // The cause, the device's state and the next step follow the code;
        // support finds the details of every operation in the journal.
        const QString cause = cFailureCause::sentences(failure);
        const QString journal = outcome.journaled ? QStringLiteral("<br><br>") +
                                                        tr("The operation is recorded in the journal %1.")
                                                            .arg(cOperationJournal().path().toHtmlEscaped())
                                                  : QString();
        showMessageBox(caption, tr("Operation failed"),
                       (cause.isEmpty() ? text : text + QStringLiteral("<br><br>") + cause.toHtmlEscaped()) +
                           journal,
                       MB_Critical, MB_Ok, MB_NoButton, MB_NoButton);
    }
    // A failure that wrote nothing leaves the device as it was, marked or not.
    if (result == 0 || failure.wroteSomething())
        noteIncomplete(QString::fromLatin1(mThread->mDriveMac.c_str()),
                       kind == cOperationKind::Reset ? IncompleteSettings : IncompleteFirmware, result != 0);
    ui.statusPB->setValue(0);
#if QT_CONFIG(accessibility)
    ui.statusPB->setAccessibleDescription(QString());
#endif
    refreshDeviceList();

    mThread = nullptr;
    mJournalPackage = mRun->journalPackage();
    mRun.reset();
    returnFocusToList();
}
