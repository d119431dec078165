// The window's share of safe writing: a damaged package is refused at
// start-up, a declined command leaves the Update button to the device list's
// rule, and a device that another program writes is not touched.
#include <QApplication>
#include <QFile>

#include "AppTest.h"
#include "platform/DeviceLock.h"
#include "MessageBox.h"
#include "SimDevice.h"
#include "Startup.h"
#include "cDeviceLock.h"
#include "cKvxPackage.h"

namespace {

using Answer = MessageBoxResponder::Answer;

// One byte in the middle of RootFS's stream flipped: the package still opens,
// but RootFS no longer decodes.
TEST_F(AppTest, DamagedComponentIsRefusedAtStartUp)
{
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    DamageRootFs();
    sim.Install();

    EXPECT_EQ(runUpdater(*qApp), -1);
    ASSERT_EQ(responder.Shown().size(), 1);
    // The usual text first, then which component and chunk are damaged.
    EXPECT_TRUE(responder.Shown().first().text.startsWith(
        composeMessageBoxText(QStringLiteral("The package cannot be loaded."),
                              QStringLiteral("The package seems to be corrupted. Please reinstall the updater.")) +
        QStringLiteral("<br><br>The package file ")))
        << responder.Shown().first().text.toStdString();
    EXPECT_TRUE(responder.Shown().first().text.contains(QStringLiteral("component 'RootFS': chunk ")));
}

// After No, Cancel or Escape the Update button follows the device list's
// rule again: off for a device newer than the package, whichever command
// was declined.
TEST_F(AppTest, DecliningKeepsTheListsRuleForUpdate)
{
    struct Case
    {
        const char* what;
        uint8_t device;
        bool reset;
        QList<Answer> answers;
    };
    const Case cases[] = {
        {"newer device, reset declined", 0x30, true, {Answer::Escape}},
        {"newer device, reset cancelled", 0x30, true, {Answer::Enter, Answer::Escape}},
        {"older device, update declined", 0x12, false, {Answer::Escape}},
    };
    WritePackage(0x15);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "d" + std::to_string(index++) + ".kvxdisk";
        AddKalvix(file, c.device);
        std::unique_ptr<cKalvixUpdater> window = OpenWindow();
        WindowControls ui(window.get());
        ui.list->setCurrentIndex(ui.list->count() - 1);
        window->on_kalvixListCB_activated(ui.list->count() - 1);
        const bool allowed = c.device <= 0x15;
        ASSERT_EQ(ui.update->isEnabled(), allowed);

        for (Answer answer : c.answers)
            responder.Then(answer);
        (c.reset ? ui.reset : ui.update)->click();
        EXPECT_EQ(ui.update->isEnabled(), allowed);
        EXPECT_TRUE(ui.reset->isEnabled());
        EXPECT_TRUE(ui.list->isEnabled());
        window.reset();
        sim.Device(file)->Unplug();
    }
}

// A device held by another writer gets a busy box naming the holder, no
// confirmation and no write; the controls come back as the list says.
TEST_F(AppTest, DeviceWrittenByAnotherProgramIsLeftAlone)
{
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    std::unique_ptr<cKalvixUpdater> window = OpenWindow();
    WindowControls ui(window.get());
    cDeviceLock other(sim.ImagePath("a.kvxdisk"));
    ASSERT_TRUE(other.tryLock());
    const QByteArray before = PartitionBytes("a.kvxdisk", "LinuxKernel", 4096);
    sim.Device("a.kvxdisk")->ClearLog();

    for (QPushButton* button : {ui.update, ui.reset}) {
        responder.Clear();
        button->click();
        ASSERT_EQ(responder.Shown().size(), 1);
        const ShownBox& box = responder.Shown().first();
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_TRUE(box.text.contains(QStringLiteral("The Kalvix is busy.")));
        if (DravoPlatform::DeviceLock::NamesHolders()) {
            EXPECT_TRUE(box.text.contains(QStringLiteral("process %1").arg(QCoreApplication::applicationPid())));
        } else {
            EXPECT_TRUE(box.text.contains(QStringLiteral("Another program is writing to this Kalvix.")));
        }
        EXPECT_TRUE(ui.update->isEnabled());
        EXPECT_TRUE(ui.reset->isEnabled());
        EXPECT_FALSE(window->isOperationRunning());
    }
    EXPECT_EQ(sim.Device("a.kvxdisk")->CountCommands(KalvixSim::Opcode::RawWrite), 0u);
    EXPECT_EQ(PartitionBytes("a.kvxdisk", "LinuxKernel", 4096), before);

    // Once the other writer is done, the update goes ahead.
    other.unlock();
    responder.Clear();
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    ui.update->click();
    ASSERT_TRUE(
        WaitFor([&] { return responder.Saw(QStringLiteral("Operation")) && !window->isOperationRunning(); }));
    EXPECT_TRUE(responder.Saw(QStringLiteral("Operation complete")));
}

} // namespace
