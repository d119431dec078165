// The Update and Reset-settings commands, driven through the window with the
// message boxes answered by the test, against emulated devices.
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>

#include <ostream>

#include "AppTest.h"
#include "MessageBox.h"
#include "SimDevice.h"
#include "cOperationJournal.h"

namespace {

using Answer = MessageBoxResponder::Answer;

// Expected texts go through the same function that composes the boxes, so the tests state header
// and text without repeating the layout.
QString Box(const QString& header, const QString& text)
{
    return composeMessageBoxText(header, text);
}

// The window is a member of this derived class, so it is destroyed before the emulated devices and
// the responder of the base classes.
class CommandsTest : public AppTest
{
protected:
    // Clicks the button and waits until the operation has been reported and
    // the window has rescanned.
    void RunCommand(QPushButton* button)
    {
        // The answers must be queued with responder.Then() before this call, since the
        // confirmation boxes appear as a result of the click. A failed ASSERT here only leaves
        // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        button->click();
        ASSERT_TRUE(WaitFor(
            [this] { return responder.Saw(QStringLiteral("Operation")) && !window->isOperationRunning(); }));
    }

    // Lists the captions in the order the boxes appeared, so one comparison checks both which
    // boxes came and their sequence.
    QStringList Captions() const
    {
        QStringList captions;
        for (const ShownBox& box : responder.Shown())
            captions << box.caption;
        return captions;
    }

    std::unique_ptr<cKalvixUpdater> window;
};

// Follows a successful update from the click to the bytes on the disk. The version byte holds one
// digit in each half: 0x12 is shown as 1.2 and 0x15 as 1.5.
TEST_F(CommandsTest, UpdateWritesTheFirmwareAndRescans)
{
    AddKalvix("a.kvxdisk", 0x12, "Office");
    WritePackage(0x15);
    window = OpenWindow();
    WindowControls ui(window.get());
    // The spy has to exist before the click, or the first steps of the bar would be missed.
    QSignalSpy progress(ui.progress, &QProgressBar::valueChanged);

    // One answer for the question and one for the warning. The third box reports the result.
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    ui.update->click();
    // Started: the commands and the list wait for the end of the operation.
    EXPECT_FALSE(ui.update->isEnabled());
    EXPECT_FALSE(ui.reset->isEnabled());
    EXPECT_FALSE(ui.list->isEnabled());
    EXPECT_TRUE(ui.quit->isEnabled());
    // Both conditions are needed: the third box shows that the result was reported, and the window
    // must also have finished the operation before its controls are checked.
    ASSERT_TRUE(WaitFor([this] { return responder.Shown().size() == 3 && !window->isOperationRunning(); }));

    const QList<ShownBox>& boxes = responder.Shown();
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Update Kalvix ..."));
    EXPECT_EQ(boxes[0].text,
              Box(QString(), QStringLiteral("Do you really want to Update the selected Kalvix?")));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[0].defaultButton, QStringLiteral("Yes"));
    EXPECT_EQ(boxes[0].escapeButton, QStringLiteral("No"));
    EXPECT_EQ(boxes[1].caption, QStringLiteral("Update Kalvix..."));
    EXPECT_EQ(boxes[1].text, Box(QStringLiteral("You are about to Update device 'Office'"),
                                 QStringLiteral("Press OK if you are sure you want to proceed.")));
    EXPECT_EQ(boxes[1].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[1].defaultButton, QStringLiteral("OK"));
    EXPECT_EQ(boxes[1].escapeButton, QStringLiteral("Cancel"));
    EXPECT_EQ(boxes[2].caption, QStringLiteral("Update Kalvix..."));
    EXPECT_EQ(boxes[2].text,
              Box(QStringLiteral("Operation complete"), QStringLiteral("Kalvix's version is now 1.5.")));
    EXPECT_EQ(boxes[2].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[2].buttons, QStringList{QStringLiteral("OK")});

    // The bar climbed to 100, then went back to 0.
    QList<int> values;
    for (const QList<QVariant>& call : progress)
        values << call.at(0).toInt();
    // At least one step must come before the final 100 and 0, so a bar that jumps straight to the
    // end fails. A run such as 20, 60, 100, 0 passes: all but the last value are in ascending
    // order.
    ASSERT_GE(values.size(), 3);
    EXPECT_EQ(values.last(), 0);
    EXPECT_EQ(values[values.size() - 2], 100);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end() - 1));

    // The rescan shows the new version.
    EXPECT_EQ(ui.version->text(), QStringLiteral("Version: 1.5"));
    // The device now has the package's own version, so the same button offers to restore it.
    EXPECT_EQ(ui.update->text(), QStringLiteral("Res&tore"));
    EXPECT_TRUE(ui.update->isEnabled());
    EXPECT_TRUE(ui.reset->isEnabled());
    EXPECT_TRUE(ui.list->isEnabled());

    // Compares the full 48 KiB of each of these components with the partition of the same name.
    // ConfLog is left to the reset test, which compares it there.
    for (const char* tag : {"LinuxKernel", "RootFS", "LogOn"}) {
        const QByteArray data = ComponentData(tag);
        EXPECT_EQ(PartitionBytes("a.kvxdisk", tag, data.size()), data) << tag;
    }
    // Reads the version from the device itself, so the check does not rely on the label of the
    // window.
    uint8_t version = 0;
    std::string name;
    ASSERT_TRUE(ReadDevice(0, &version, &name));
    EXPECT_EQ(version, 0x15);
}

// One way of backing out of a command. The device version decides what the update button offers
// against the 0x15 package: 0x12 gives an update, 0x15 a restore.
struct DeclineCase
{
    const char* name;
    uint8_t deviceVersion;
    bool reset;
    // One answer for each box expected, in order. The last one declines; an Enter before it
    // accepts the first question.
    QList<Answer> answers;
    QStringList captions;
    QString firstText;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const DeclineCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeclineTest : public CommandsTest, public ::testing::WithParamInterface<DeclineCase>
{
};

// Whatever box is declined, and however, the device must receive no write and the window must look
// as it did before the click.
TEST_P(DeclineTest, DecliningWritesNothing)
{
    const DeclineCase& c = GetParam();
    AddKalvix("a.kvxdisk", c.deviceVersion);
    WritePackage(0x15);
    window = OpenWindow();
    WindowControls ui(window.get());
    // Taken before the click, as the later comparison needs the untouched contents. LinuxKernel
    // stands for what an update writes and ConfLog for what a reset writes.
    const QByteArray kernelBefore = PartitionBytes("a.kvxdisk", "LinuxKernel", 4096);
    const QByteArray confBefore = PartitionBytes("a.kvxdisk", "ConfLog", 4096);
    // Remembered rather than assumed, so the test asks only that declining leaves the button as it
    // was.
    const bool updateEnabled = ui.update->isEnabled();
    // Cleared after the window has opened, so the count below covers only commands sent from the
    // click onwards.
    sim.Device("a.kvxdisk")->ClearLog();

    // A click needs the label of the button to press. The other answers act on the box as a whole
    // and get an empty label.
    for (Answer answer : c.answers)
        responder.Then(answer, answer == Answer::Click ? QStringLiteral("No") : QString());
    (c.reset ? ui.reset : ui.update)->click();

    // Checked directly after the click without waiting: the boxes are answered while click() is
    // still running, and a declined command starts no operation.
    EXPECT_EQ(Captions(), c.captions);
    ASSERT_FALSE(responder.Shown().isEmpty());
    EXPECT_EQ(responder.Shown().first().text, Box(QString(), c.firstText));
    // The count catches a write even if it put back identical bytes, which the two comparisons
    // below could not see.
    EXPECT_EQ(sim.Device("a.kvxdisk")->CountCommands(KalvixSim::Opcode::RawWrite), 0u);
    EXPECT_EQ(PartitionBytes("a.kvxdisk", "LinuxKernel", 4096), kernelBefore);
    EXPECT_EQ(PartitionBytes("a.kvxdisk", "ConfLog", 4096), confBefore);
    EXPECT_EQ(ui.update->isEnabled(), updateEnabled);
    EXPECT_TRUE(ui.reset->isEnabled());
    EXPECT_TRUE(ui.list->isEnabled());
    EXPECT_EQ(ui.progress->value(), 0);
    EXPECT_FALSE(window->isOperationRunning());
}

const QString UpdateQuestion = QStringLiteral("Do you really want to Update the selected Kalvix?");
const QString RestoreQuestion = QStringLiteral("Do you really want to Restore the selected Kalvix?");
const QString ResetQuestion = QStringLiteral("Do you really want to reset settings to factory default?");

// The question's caption has a space before the dots and the warning's has none, so for update and
// restore the list shows which box was reached. Both reset boxes share one caption and differ only
// in number. The case name becomes part of the test name, so it must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, DeclineTest,
    ::testing::Values(
        DeclineCase{"update_no", 0x12, false, {Answer::Click}, {"Update Kalvix ..."}, UpdateQuestion},
        DeclineCase{"update_escape", 0x12, false, {Answer::Escape}, {"Update Kalvix ..."}, UpdateQuestion},
        DeclineCase{
            "update_close_box", 0x12, false, {Answer::CloseBox}, {"Update Kalvix ..."}, UpdateQuestion},
        DeclineCase{"update_yes_cancel",
                    0x12,
                    false,
                    {Answer::Enter, Answer::Escape},
                    {"Update Kalvix ...", "Update Kalvix..."},
                    UpdateQuestion},
        DeclineCase{"restore_yes_close_box",
                    0x15,
                    false,
                    {Answer::Enter, Answer::CloseBox},
                    {"Restore Kalvix ...", "Restore Kalvix..."},
                    RestoreQuestion},
        DeclineCase{"reset_no", 0x12, true, {Answer::Escape}, {"Reset settings..."}, ResetQuestion},
        DeclineCase{"reset_yes_cancel",
                    0x12,
                    true,
                    {Answer::Enter, Answer::Escape},
                    {"Reset settings...", "Reset settings..."},
                    ResetQuestion}),
    [](const ::testing::TestParamInfo<DeclineCase>& info) { return std::string(info.param.name); });

// One failure and the box it must produce. The message carries the error code as its third word
// and may hold %1 for the first block of the faulty partition; the test relies on both.
struct FailureCase
{
    const char* name;
    bool reset;
    const char* faultPartition; // MEDIUM ERROR on writes there; null: unplugged before the click
    QString caption;
    QString text;
    // True when the two confirmation boxes come before the failure. An unplugged device is
    // reported at once, without them.
    bool confirmations;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailureTest : public CommandsTest, public ::testing::WithParamInterface<FailureCase>
{
};

// Checks one failure in three places: the box shown to the user, the journal entry, and the window
// after its rescan.
TEST_P(FailureTest, FailureIsReportedWithItsCodeThenTheListIsRescanned)
{
    const FailureCase& c = GetParam();
    // The journal of this test alone.
    QTemporaryDir journalFolder;
    const QByteArray savedJournal = qgetenv("KALVIX_JOURNAL_DIR");
    // Set before the journal object and the window are created, so that both work with the
    // temporary folder.
    qputenv("KALVIX_JOURNAL_DIR", journalFolder.path().toUtf8());
    const cOperationJournal journal;
    AddKalvix("a.kvxdisk", 0x12, "Office");
    WritePackage(0x15);
    window = OpenWindow();
    WindowControls ui(window.get());
    ASSERT_EQ(ui.list->count(), 1);

    // Stays 0 in the unplugged cases, whose messages have no place for a block number.
    uint64_t firstBlock = 0;
    if (c.faultPartition) {
        const KalvixSim::ImagePartition& partition = Partition("a.kvxdisk", c.faultPartition);
        firstBlock = partition.first;
        // The range includes its last block, hence the - 1: a partition of 100 blocks starting at
        // 2048 fails from 2048 to 2147.
        sim.Device("a.kvxdisk")->SetMediumError(partition.first, partition.first + partition.count - 1);
        // Only these cases get answers, because only they reach the question and the warning.
        responder.Then(Answer::Enter);
        responder.Then(Answer::Enter);
    } else {
        // Unplugged after the window has listed the device, so the command starts from a list that
        // is out of date.
        sim.Device("a.kvxdisk")->Unplug();
    }
    ASSERT_NO_FATAL_FAILURE(RunCommand(c.reset ? ui.reset : ui.update));

    const ShownBox& last = responder.Shown().last();
    // Question, warning and result make three boxes; without confirmations the result is the only
    // one.
    EXPECT_EQ(responder.Shown().size(), c.confirmations ? 3 : 1);
    EXPECT_EQ(last.caption, c.caption);
    // The box names the journal, which holds the operation.
    EXPECT_EQ(last.text, Box(QStringLiteral("Operation failed"),
                             c.text.arg(firstBlock) +
                                 QStringLiteral("<br><br>The operation is recorded in the journal %1.")
                                          .arg(journal.path().toHtmlEscaped())));
    // Read while the variable still names the temporary folder; the earlier value is put back
    // straight afterwards.
    const QList<QJsonObject> entries = journal.read();
    qputenv("KALVIX_JOURNAL_DIR", savedJournal);
    ASSERT_EQ(entries.size(), 1);
    const QJsonObject entry = entries.first();
    EXPECT_EQ(entry.value("operation").toString(), c.reset ? "reset" : "update");
    // Words are counted from 0, so section 2 of "The error -4 occured" is "-4". Taking the code
    // from the expected text ensures that box and journal agree.
    EXPECT_EQ(entry.value("result").toInt(), c.text.section(' ', 2, 2).toInt()) << "the code of the box";
    EXPECT_TRUE(entry.value("exitStatus").isNull());
    // The journal holds the box's first sentence; its cause is in the entry's other fields.
    EXPECT_EQ(entry.value("message").toString(), c.text.section(QStringLiteral("<br><br>"), 0, 0));
    EXPECT_EQ(entry.value("device").toObject().value("path").toString(), QString::fromStdString(sim.ImagePath("a.kvxdisk")));
    // Name, version and components are checked only when the device was still there to be asked
    // for them.
    if (c.confirmations) {
        EXPECT_EQ(entry.value("device").toObject().value("name").toString(), "Office");
        EXPECT_EQ(entry.value("versionBefore").toString(), "1.2");
        // Only components written completely are listed. With the fault in RootFS that is
        // LinuxKernel alone; a reset that fails in ConfLog has none.
        EXPECT_EQ(entry.value("components").toArray(),
                  c.reset ? QJsonArray() : QJsonArray{QStringLiteral("LinuxKernel")});
    }
    EXPECT_EQ(last.icon, QMessageBox::Critical);
    EXPECT_EQ(last.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(ui.progress->value(), 0);

    if (c.faultPartition) {
        // Rescanned: the device keeps its old version.
        EXPECT_EQ(ui.version->text().left(12), QStringLiteral("Version: 1.2"));
        EXPECT_TRUE(ui.list->isEnabled());
    } else {
        // The rescan finds no device, so the list holds only its placeholder and nothing can be
        // started.
        EXPECT_EQ(ui.list->itemText(0), QStringLiteral("<No Kalvix detected>"));
        EXPECT_FALSE(ui.update->isEnabled());
        EXPECT_FALSE(ui.reset->isEnabled());
        EXPECT_FALSE(ui.list->isEnabled());
    }
}

// The unplugged cases expect a message that nothing was changed, while the medium errors must say
// what was already written and what is incomplete. The %1 is filled in by the test, since the
// block depends on the layout of the image.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailureTest,
    ::testing::Values(
        FailureCase{"update_unplugged", false, nullptr, QStringLiteral("Update Kalvix..."),
                    QStringLiteral("The error -1 occured during the Update operation<br><br>The device is no "
                                   "longer connected. Nothing was written. Reconnect it and run the update again."),
                    false},
        FailureCase{"reset_unplugged", true, nullptr, QStringLiteral("Reset settings..."),
                    QStringLiteral("An error -1 occured during the reset operation<br><br>The device is no longer "
                                   "connected. Nothing was changed. Reconnect it and run the reset again."),
                    false},
        FailureCase{"update_rootfs_fault", false, "RootFS", QStringLiteral("Update Kalvix..."),
                    QStringLiteral("The error -4 occured during the Update operation<br><br>Medium error at block "
                                   "%1 while writing RootFS. The device still reports version 1.2 and its "
                                   "firmware is now incomplete (LinuxKernel written, RootFS in part). Run the "
                                   "update again; if the same error comes back, the device's disk is failing "
                                   "and the device needs service."),
                    true},
        FailureCase{"reset_conflog_fault", true, "ConfLog", QStringLiteral("Reset settings..."),
                    QStringLiteral("An error -5 occured during the reset operation<br><br>Medium error at block "
                                   "%1 while writing ConfLog. The users list, the network settings and the name "
                                   "were reset; ConfLog was written in part and is now incomplete. Run the reset "
                                   "again; if the same error comes back, the device's disk is failing and the "
                                   "device needs service."),
                    true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Covers a successful reset, including what it must keep: the version and the address of the
// device.
TEST_F(CommandsTest, ResetRestoresTheFactoryName)
{
    // A device newer than the package: the reset leaves its version alone.
    AddKalvix("a.kvxdisk", 0x30, "Office", 0x07);
    WritePackage(0x15);
    window = OpenWindow();
    WindowControls ui(window.get());

    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    // Waits for the result box and the end of the operation, so the checks below see the rescanned
    // list.
    ASSERT_NO_FATAL_FAILURE(RunCommand(ui.reset));

    ASSERT_EQ(responder.Shown().size(), 3);
    EXPECT_EQ(responder.Shown()[1].text,
              Box(QStringLiteral("You are about to reset settings of 'Office'."),
                  QStringLiteral("Press OK if you are sure you want to proceed.")));
    EXPECT_EQ(responder.Shown()[2].caption, QStringLiteral("Reset settings..."));
    EXPECT_EQ(responder.Shown()[2].text,
              Box(QStringLiteral("Operation complete"),
                  QStringLiteral("Settings have been restored to factory default.")));
    EXPECT_EQ(responder.Shown()[2].icon, QMessageBox::Information);
    // The name is back to Kalvix, while the 07 given to AddKalvix() is still the end of the
    // address. This shows that it is the same device and that only its name was reset.
    EXPECT_EQ(ui.list->itemText(0), QStringLiteral("Kalvix - 02:4b:56:58:00:07"));
    EXPECT_EQ(ui.progress->value(), 0);
    // The rescan's rules hold after the operation: Update stays disabled for
    // a device newer than the package, Reset settings and the list are enabled.
    EXPECT_EQ(ui.version->text(), QStringLiteral("Version: 3.0"));
    EXPECT_FALSE(ui.update->isEnabled());
    EXPECT_TRUE(ui.reset->isEnabled());
    EXPECT_TRUE(ui.list->isEnabled());
    // A reset also writes ConfLog from the package, and the partition must match over the
    // component's full 48 KiB.
    const QByteArray conf = ComponentData("ConfLog");
    EXPECT_EQ(PartitionBytes("a.kvxdisk", "ConfLog", conf.size()), conf);
}

// A name that looks like markup must appear literally in both places. The list shows it unchanged,
// while the message box, which takes rich text, needs its special characters escaped.
TEST_F(CommandsTest, DeviceNameIsShownAsTextNotMarkup)
{
    AddKalvix("a.kvxdisk", 0x12, "<b>A&B</b>");
    WritePackage(0x15);
    window = OpenWindow();
    WindowControls ui(window.get());
    EXPECT_EQ(ui.list->itemText(0), QStringLiteral("<b>A&B</b> - 02:4b:56:58:00:01"));

    responder.Then(Answer::Enter);
    // The second box is the one that shows the name. Declining it there ends the test without an
    // operation to wait for.
    responder.Then(Answer::Escape);
    ui.update->click();
    ASSERT_EQ(responder.Shown().size(), 2);
    EXPECT_EQ(responder.Shown()[1].text,
              Box(QStringLiteral("You are about to Update device '&lt;b&gt;A&amp;B&lt;/b&gt;'"),
                  QStringLiteral("Press OK if you are sure you want to proceed.")));
}

} // namespace
