// The device list follows the cable: emulated devices (*.kvxdisk files)
// appear and disappear without a click, the selected device is followed by
// its identity across rescans, and an operation's device lost mid-way is
// reported by the operation before the list changes.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AppTest.h"
#include "SimDevice.h"
#include "cDeviceWatcher.h"

namespace {

using Answer = MessageBoxResponder::Answer;

const QString kConnectHint =
    QStringLiteral("Connect a Kalvix with its USB cable; it is listed here as soon as it is detected.");
const QString kSelectionGone =
    QStringLiteral("The selected Kalvix is no longer connected. Choose a Kalvix in the list.");

// Long enough for a rescan under a heavy load; the waits end as soon as
// their condition holds.
const int kFollowMs = 20000;

class LiveDeviceListTest : public AppTest
{
protected:
    // A Kalvix image made outside the window's folder, to be copied in whole.
    QString MakeImage(const std::string& name, uint8_t macLast, uint8_t version = 0x12)
    {
        KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
        options.name = name;
        options.mac[5] = macLast;
        options.version = version;
        const QString path = outside.filePath(QString::fromStdString(name) + QStringLiteral(".image"));
        std::string error;
        EXPECT_TRUE(KalvixSim::CreateKalvixImage(QFile::encodeName(path).toStdString(), options, &error))
            << error;
        return path;
    }

    static QStringList Entries(const WindowControls& ui)
    {
        QStringList entries;
        for (int i = 0; i < ui.list->count(); ++i)
            entries << ui.list->itemText(i);
        return entries;
    }

    static bool WaitForEntries(const WindowControls& ui, const QStringList& expected)
    {
        return QTest::qWaitFor([&] { return Entries(ui) == expected; }, kFollowMs);
    }

    QString InFolder(const QString& fileName) const
    {
        return QDir(QString::fromStdString(sim.Directory())).filePath(fileName);
    }

    QTemporaryDir outside;
};

// Copied into the folder, a Kalvix is listed and selected (none was before);
// removed, the list waits for one again and tells the user to connect one.
TEST_F(LiveDeviceListTest, FollowsAnImageCopiedInAndRemoved)
{
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());
    ASSERT_EQ(Entries(ui), QStringList{QStringLiteral("<No Kalvix detected>")});
    EXPECT_EQ(ui.version->text(), kConnectHint);
    EXPECT_FALSE(ui.list->isEnabled());
    EXPECT_FALSE(ui.update->isEnabled());
    EXPECT_FALSE(ui.reset->isEnabled());

    ASSERT_TRUE(QFile::copy(MakeImage("Office", 0x21), InFolder(QStringLiteral("a.kvxdisk"))));
    ASSERT_TRUE(WaitForEntries(ui, {QStringLiteral("Office - 02:4b:56:58:00:21")}));
    EXPECT_EQ(ui.list->currentIndex(), 0);
    EXPECT_TRUE(ui.list->isEnabled());
    EXPECT_TRUE(ui.update->isEnabled());
    EXPECT_TRUE(ui.reset->isEnabled());
    EXPECT_TRUE(ui.version->text().startsWith(QStringLiteral("Version: 1.2")));

    ASSERT_TRUE(QFile::remove(InFolder(QStringLiteral("a.kvxdisk"))));
    ASSERT_TRUE(WaitForEntries(ui, {QStringLiteral("<No Kalvix detected>")}));
    EXPECT_EQ(ui.version->text(), kConnectHint);
    EXPECT_FALSE(ui.list->isEnabled());
    EXPECT_FALSE(ui.update->isEnabled());
    EXPECT_FALSE(ui.reset->isEnabled());
    EXPECT_TRUE(responder.Shown().isEmpty());
}

// The chosen device stays chosen when a device is listed before it; when it
// goes, no other device is chosen in its place until the user chooses one;
// when it comes back, it is chosen again.
TEST_F(LiveDeviceListTest, SelectionFollowsTheDeviceNotTheRow)
{
    AddKalvix("b.kvxdisk", 0x12, "Lab", 0x02);
    AddKalvix("c.kvxdisk", 0x15, "Rack", 0x03);
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());
    ASSERT_EQ(ui.list->count(), 2);
    // The user chooses the second device, "Rack" (version 1.5: Restore).
    ui.list->setCurrentIndex(1);
    window->on_kalvixListCB_activated(1);
    ASSERT_EQ(ui.update->text(), QStringLiteral("Res&tore"));

    // A device sorted first arrives: "Rack" is now in row 2 and still chosen.
    ASSERT_TRUE(QFile::copy(MakeImage("Front", 0x01, 0x10), InFolder(QStringLiteral("a.kvxdisk"))));
    ASSERT_TRUE(WaitForEntries(ui, {QStringLiteral("Front - 02:4b:56:58:00:01"),
                                    QStringLiteral("Lab - 02:4b:56:58:00:02"),
                                    QStringLiteral("Rack - 02:4b:56:58:00:03")}));
    EXPECT_EQ(ui.list->currentIndex(), 2);
    EXPECT_EQ(ui.version->text(), QStringLiteral("Version: 1.5"));
    EXPECT_EQ(ui.update->text(), QStringLiteral("Res&tore"));
    EXPECT_TRUE(ui.update->isEnabled());
    EXPECT_TRUE(ui.reset->isEnabled());

    // "Rack" is unplugged: nothing else is chosen, the commands wait for a choice.
    sim.Device("c.kvxdisk")->Unplug();
    ASSERT_TRUE(WaitForEntries(ui, {QStringLiteral("Front - 02:4b:56:58:00:01"),
                                    QStringLiteral("Lab - 02:4b:56:58:00:02")}));
    EXPECT_EQ(ui.list->currentIndex(), -1);
    EXPECT_EQ(ui.version->text(), kSelectionGone);
    EXPECT_TRUE(ui.list->isEnabled());
    EXPECT_FALSE(ui.update->isEnabled());
    EXPECT_FALSE(ui.reset->isEnabled());

    // Plugged again, it is the chosen device again.
    sim.Device("c.kvxdisk")->Plug();
    ASSERT_TRUE(WaitForEntries(ui, {QStringLiteral("Front - 02:4b:56:58:00:01"),
                                    QStringLiteral("Lab - 02:4b:56:58:00:02"),
                                    QStringLiteral("Rack - 02:4b:56:58:00:03")}));
    EXPECT_EQ(ui.list->currentIndex(), 2);
    EXPECT_TRUE(ui.update->isEnabled());
    EXPECT_TRUE(ui.reset->isEnabled());

    // Gone for good; the user then chooses "Lab", which enables both commands.
    ASSERT_TRUE(QFile::remove(InFolder(QStringLiteral("c.kvxdisk"))));
    ASSERT_TRUE(WaitForEntries(ui, {QStringLiteral("Front - 02:4b:56:58:00:01"),
                                    QStringLiteral("Lab - 02:4b:56:58:00:02")}));
    EXPECT_EQ(ui.list->currentIndex(), -1);
    ui.list->setCurrentIndex(1);
    window->on_kalvixListCB_activated(1);
    EXPECT_EQ(ui.update->text(), QStringLiteral("&Update"));
    EXPECT_TRUE(ui.update->isEnabled());
    EXPECT_TRUE(ui.reset->isEnabled());
    EXPECT_TRUE(responder.Shown().isEmpty());
}

// Unplugged in the middle of an update: the list is not rebuilt while the
// operation runs; the operation reports the failure, then the device is
// gone from the list.
TEST_F(LiveDeviceListTest, DeviceUnpluggedMidUpdateIsReportedThenGone)
{
    AddKalvix("a.kvxdisk", 0x12, "Office", 0x21);
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());
    auto* watcher = window->findChild<cDeviceWatcher*>();
    ASSERT_NE(watcher, nullptr);
    QSignalSpy changes(watcher, &cDeviceWatcher::changed);
    const std::shared_ptr<KalvixSim::SimDevice> device = sim.Device("a.kvxdisk");
    device->HoldWrites(true);

    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    ui.update->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device->HeldWrites() > 0; }, kFollowMs));
    device->Unplug();
    // The watcher has told the window; the list still shows the device the
    // operation works on.
    ASSERT_TRUE(changes.wait(kFollowMs));
    EXPECT_EQ(Entries(ui), QStringList{QStringLiteral("Office - 02:4b:56:58:00:21")});
    EXPECT_FALSE(ui.list->isEnabled());
    device->HoldWrites(false);

    ASSERT_TRUE(WaitFor([&] { return responder.Shown().size() == 3 && !window->isOperationRunning(); }));
    const ShownBox& result = responder.Shown().at(2);
    EXPECT_TRUE(result.text.contains(QStringLiteral("Operation failed"))) << result.text.toStdString();
    EXPECT_EQ(result.icon, QMessageBox::Critical);
    EXPECT_EQ(Entries(ui), QStringList{QStringLiteral("<No Kalvix detected>")});
    EXPECT_EQ(ui.version->text(), kConnectHint);
    EXPECT_FALSE(ui.update->isEnabled());
    EXPECT_FALSE(ui.reset->isEnabled());
}

// A change that arrives while the confirmations are open is applied once the
// user declines: the list holds still while a command holds its device.
TEST_F(LiveDeviceListTest, ChangeDuringConfirmationWaitsForTheAnswer)
{
    AddKalvix("a.kvxdisk", 0x12, "Office", 0x21);
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());
    auto* watcher = window->findChild<cDeviceWatcher*>();
    ASSERT_NE(watcher, nullptr);
    QSignalSpy changes(watcher, &cDeviceWatcher::changed);

    bool listHeld = false;
    responder.Then(Answer::Leave);
    QTimer::singleShot(0, [&] {
        // Inside the first confirmation's loop: a second device arrives.
        EXPECT_TRUE(QFile::copy(MakeImage("Lab", 0x02), InFolder(QStringLiteral("b.kvxdisk"))));
        EXPECT_TRUE(changes.wait(kFollowMs));
        listHeld = Entries(ui) == QStringList{QStringLiteral("Office - 02:4b:56:58:00:21")};
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    ui.update->click();
    EXPECT_TRUE(listHeld);
    EXPECT_EQ(Entries(ui), (QStringList{QStringLiteral("Office - 02:4b:56:58:00:21"),
                                        QStringLiteral("Lab - 02:4b:56:58:00:02")}));
    EXPECT_EQ(ui.list->currentIndex(), 0);
    EXPECT_TRUE(ui.update->isEnabled());
    EXPECT_TRUE(ui.reset->isEnabled());
}

} // namespace
