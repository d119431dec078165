// Start-up: the rights check, the package lookup and its failures, the
// title, and the ways the running application ends (runUpdater is what main
// calls once the application object exists).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <ostream>

#include "AppTest.h"
#include "MessageBox.h"
#include "Startup.h"
#include "scsi/DiskSource.h"

namespace {

using Answer = MessageBoxResponder::Answer;

cKalvixUpdater* ShownWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<cKalvixUpdater*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

TEST_F(AppTest, WithoutRightsTheRefusalIsShownAndNothingElse)
{
    // No package either: the window would complain about it if it were made.
    sim.Install();
    sim.Source().SetAccessRights(false);
    EXPECT_EQ(runUpdater(*qApp), 0);

    ASSERT_EQ(responder.Shown().size(), 1);
    const ShownBox& box = responder.Shown().first();
    EXPECT_EQ(box.caption, QStringLiteral("Kalvix updater"));
    EXPECT_EQ(box.text,
              composeMessageBoxText(QStringLiteral("You do not have permission to access the Kalvix drive."),
                                    QStringLiteral("Please contact your network administrator to modify your "
                                                   "permissions settings.")));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_FALSE(checkAdministratorRights());
    sim.Source().SetAccessRights(true);
    EXPECT_TRUE(checkAdministratorRights());
}

// A disk whose node this process may not open, as the operating system
// reports it: the open fails for lack of rights.
class RefusingTransport : public DravoScsiLib::ScsiTransport
{
public:
    DravoScsiLib::SystemHandle OpenPath(const std::string&) override { return DravoScsiLib::kInvalidHandle; }
    bool ClosePath(DravoScsiLib::SystemHandle) override { return true; }
    bool Eject(DravoScsiLib::SystemHandle) override { return false; }
    bool PassThrough(DravoScsiLib::SystemHandle, const DravoScsiLib::PassThroughRequest&,
                     DravoScsiLib::PassThroughReply&) override
    {
        return false;
    }
    uint32_t MaxTransferLength(DravoScsiLib::SystemHandle) override { return 0; }
    bool LastFailureWasDenied() const override { return true; }
};

class RefusingLocation : public DravoScsiLib::DeviceLocation
{
public:
    RefusingLocation(RefusingTransport& transport) : DeviceLocation("/dev/sdz"), transport_(transport) {}
    DravoScsiLib::ScsiTransport& GetTransport() const override { return transport_; }

private:
    RefusingTransport& transport_;
};

class RefusingSource : public DravoScsiLib::DiskSource
{
public:
    bool ListDisks(std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>>& disks) override
    {
        disks.emplace_back(new RefusingLocation(transport_));
        return true;
    }
    bool HasAccessRights() override { return true; } // the capability is there, the node stays shut

private:
    RefusingTransport transport_;
};

TEST_F(AppTest, ADiskThatRefusesThisProcessIsARefusedStartNotAnEmptyList)
{
    WritePackage(0x15);
    RefusingSource source;
    DravoScsiLib::SetDiskSource(&source);
    EXPECT_EQ(runUpdater(*qApp), 0);
    DravoScsiLib::SetDiskSource(nullptr);

    ASSERT_EQ(responder.Shown().size(), 1);
    EXPECT_EQ(responder.Shown().first().text,
              composeMessageBoxText(QStringLiteral("You do not have permission to access the Kalvix drive."),
                                    QStringLiteral("Please contact your network administrator to modify your "
                                                   "permissions settings.")));
    EXPECT_EQ(ShownWindow(), nullptr);
}

struct PackageCase
{
    const char* name;
    int plainVersion;  // kalvixupdate.cab; -1 absent, -2 garbage
    int hiddenVersion; // .kalvixupdate.cab; -1 absent
    QString title;     // empty: the package error
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const PackageCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackageLookupTest : public AppTest, public ::testing::WithParamInterface<PackageCase>
{
};

TEST_P(PackageLookupTest, PackageNamesAndTitle)
{
    const PackageCase& c = GetParam();
    AddKalvix("a.kvxdisk", 0x12);
    if (c.plainVersion >= 0)
        WritePackage(static_cast<uint8_t>(c.plainVersion));
    if (c.plainVersion == -2) {
        QFile garbage(QStringLiteral("kalvixupdate.cab"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }
    if (c.hiddenVersion >= 0)
        WritePackage(static_cast<uint8_t>(c.hiddenVersion), QStringLiteral(".kalvixupdate.cab"));
    sim.Install();

    if (!c.title.isEmpty()) {
        cKalvixUpdater window;
        EXPECT_TRUE(window.isPackageLoaded());
        EXPECT_EQ(window.windowTitle(), c.title);
        EXPECT_TRUE(responder.Shown().isEmpty());
        return;
    }
    EXPECT_EQ(runUpdater(*qApp), -1);
    ASSERT_EQ(responder.Shown().size(), 1);
    const ShownBox& box = responder.Shown().first();
    EXPECT_EQ(box.caption, QStringLiteral("Kalvix updater error..."));
    EXPECT_EQ(box.text,
              composeMessageBoxText(
                  QStringLiteral("The package cannot be loaded."),
                  QStringLiteral("The package seems to be corrupted. Please reinstall the updater.")));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(ShownWindow(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageLookupTest,
    ::testing::Values(
        PackageCase{"plain", 0x15, -1, QStringLiteral("Kalvix updater - package 1.5")},
        PackageCase{"hidden_only", -1, 0x23, QStringLiteral("Kalvix updater - package 2.3")},
        PackageCase{"both_prefers_plain", 0x1A, 0x23, QStringLiteral("Kalvix updater - package 1.10")},
        PackageCase{"garbage_plain_falls_back", -2, 0x23, QStringLiteral("Kalvix updater - package 2.3")},
        PackageCase{"none", -1, -1, QString()}, PackageCase{"garbage", -2, -1, QString()},
        PackageCase{"no_version", 0xFF, -1, QString()}),
    [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.name); });

// Runs the application with a driver polled every few milliseconds; a guard
// ends a run that hangs with status 99. Both timers end with the run, so
// that none fires into a later test.
int RunApplication(const std::function<void(cKalvixUpdater*)>& driver)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (cKalvixUpdater* window = ShownWindow())
            driver(window);
    });
    poll.start(20);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    return runUpdater(*qApp);
}

TEST_F(AppTest, QuitButtonAndCloseBoxEndTheApplicationWithStatusZero)
{
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    sim.Install();

    EXPECT_EQ(RunApplication([](cKalvixUpdater* window) { WindowControls(window).quit->click(); }), 0);
    EXPECT_EQ(RunApplication([](cKalvixUpdater* window) { window->close(); }), 0);
    EXPECT_TRUE(responder.Shown().isEmpty());
    // The application icon in its three sizes.
    const QList<QSize> sizes = qApp->windowIcon().availableSizes();
    for (int size : {16, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

TEST_F(AppTest, QuittingIsRefusedWhileAnOperationWrites)
{
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    sim.Install();
    // The update's first write waits until quitting has been tried twice: the
    // operation cannot end before, however the threads are scheduled.
    const std::shared_ptr<KalvixSim::SimDevice> device = sim.Device("a.kvxdisk");
    device->HoldWrites(true);

    enum class Stage
    {
        Start,
        Writing,
        Finishing
    } stage = Stage::Start;
    bool stayedOpen = false;
    const int status = RunApplication([&](cKalvixUpdater* window) {
        WindowControls ui(window);
        switch (stage) {
        case Stage::Start:
            stage = Stage::Writing;
            responder.Then(Answer::Enter);
            responder.Then(Answer::Enter);
            ui.update->click();
            break;
        case Stage::Writing:
            if (!window->isOperationRunning()) {
                // The update never started, or ended before quitting was tried.
                QCoreApplication::exit(98);
                break;
            }
            if (device->HeldWrites() == 0)
                break;
            stage = Stage::Finishing;
            window->close();
            ui.quit->click();
            stayedOpen = window->isVisible();
            device->HoldWrites(false);
            break;
        case Stage::Finishing:
            // The result box is being shown while this runs in its event loop:
            // quitting then is still refused. Quit once it has been answered.
            if (responder.Saw(QStringLiteral("Operation complete")) && !window->isOperationRunning())
                ui.quit->click();
            break;
        }
    });
    device->HoldWrites(false); // should the run have ended early
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(stayedOpen);

    QStringList headers;
    for (const ShownBox& box : responder.Shown())
        headers << box.text.section(QStringLiteral("</font>"), 0, 0).section(QLatin1Char('>'), -1);
    ASSERT_EQ(headers,
              (QStringList{"", "You are about to Update device 'Kalvix'", "An operation is in progress.",
                           "An operation is in progress.", "Operation complete"}));
    const ShownBox& refusal = responder.Shown()[2];
    EXPECT_EQ(refusal.caption, QStringLiteral("Kalvix updater"));
    EXPECT_EQ(refusal.text,
              composeMessageBoxText(QStringLiteral("An operation is in progress."),
                                    QStringLiteral("Please wait until it has finished before you quit.")));

    uint8_t version = 0;
    std::string name;
    ASSERT_TRUE(ReadDevice(0, &version, &name));
    EXPECT_EQ(version, 0x15);
}

TEST_F(AppTest, QuittingIsRefusedUntilTheResultHasBeenReported)
{
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    auto window = OpenWindow();
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    WindowControls(window.get()).update->click();

    // The worker has left run() and the drive is closed, but the window has
    // not yet handled finished(): the result is still to be shown.
    QThread* thread = window->findChild<QThread*>();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->wait(30000));
    // Refused; the refusal gives way to the result as soon as it is reported.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(responder.Saw(QStringLiteral("Operation complete")));
    EXPECT_FALSE(window->isOperationRunning());
    EXPECT_TRUE(window->close());
}

TEST_F(AppTest, TheRefusalToQuitClosesWhenTheResultIsReported)
{
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    auto window = OpenWindow();
    // Slow enough that the update is still writing when quitting is tried.
    sim.Device("a.kvxdisk")->SetThrottle(40000, 0);
    WindowControls ui(window.get());
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    responder.Then(Answer::Leave);
    ui.update->click();
    ASSERT_TRUE(WaitFor([&] { return ui.progress->value() > 0; }));

    // The refusal stays up while the update writes; the result replaces it.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(responder.Shown().size(), 4);
    const ShownBox& refusal = responder.Shown()[2];
    EXPECT_EQ(refusal.text,
              composeMessageBoxText(QStringLiteral("An operation is in progress."),
                                    QStringLiteral("Please wait until it has finished before you quit.")));
    const ShownBox& result = responder.Shown()[3];
    EXPECT_EQ(result.text, composeMessageBoxText(QStringLiteral("Operation complete"),
                                                 QStringLiteral("Kalvix's version is now 1.5.")));
    EXPECT_EQ(result.openBelow, QStringList());
    EXPECT_FALSE(window->isOperationRunning());
    EXPECT_TRUE(window->close());
}

} // namespace
