// The window says why: a package that cannot be used and an operation that
// failed are reported with their usual texts, followed by the cause, the
// state the device was left in and the next step. A device that a failed
// write left incomplete is marked so in the list, with Update offered.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>

#include <ostream>

#include "AppTest.h"
#include "MessageBox.h"
#include "SimDevice.h"
#include "Startup.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"
#include "cKvxPackage.h"
#include "cOperationJournal.h"
#include "scsi/DriveList.h"

namespace {

using Answer = MessageBoxResponder::Answer;

// The messages quote the full path, so the expected texts are built from the test's current
// directory, where the package is written.
QString PackagePath()
{
    return QDir::currentPath() + QStringLiteral("/kalvixupdate.cab");
}

// ---- the package -------------------------------------------------------------

class PackageCauseTest;

// The case names the fixture in prepare and the fixture's base names the case, hence the forward
// declaration above. As prepare is a plain function pointer, the lambdas in the table must not
// capture anything.
struct PackageCase
{
    const char* name;
    // Puts the package (or what stands for it) into the current directory.
    void (*prepare)(PackageCauseTest& test);
    // The sentences after the box's usual text; %1 is the package's full
    // path, and a regular expression when `pattern`.
    QString cause;
    // When true, cause is a regular expression and its literal dots and brackets need escaping.
    // When false, the rest of the box's text must equal cause exactly.
    bool pattern;
};

void PrintTo(const PackageCase& c, std::ostream* os)
{
    *os << c.name;
}

// The using declarations make the two helpers public here, so that DamageRootFs and the table's
// lambdas, which are not members, can call them on the fixture.
class PackageCauseTest : public AppTest, public ::testing::WithParamInterface<PackageCase>
{
public:
    using AppTest::DamageRootFs;
    using AppTest::WritePackage;
};

// One byte in the middle of RootFS's stream flipped: the package opens, but
// RootFS no longer decodes.
void DamageRootFs(PackageCauseTest& test)
{
    // The package has to be written first, since the damage is done to an existing file.
    test.WritePackage(0x15);
    test.DamageRootFs();
}

TEST_P(PackageCauseTest, TheBoxNamesTheCauseAfterItsText)
{
    const PackageCase& c = GetParam();
    AddKalvix("a.kvxdisk", 0x12);
    // Prepares the package before runUpdater looks for it. A good device is attached as well, so
    // the package is the only thing wrong in the scenario.
    c.prepare(*this);
    sim.Install();

    // A package that cannot be used ends the run with -1 after exactly one box.
    EXPECT_EQ(runUpdater(*qApp), -1);
    ASSERT_EQ(responder.Shown().size(), 1);
    const ShownBox& box = responder.Shown().first();
    EXPECT_EQ(box.caption, QStringLiteral("Kalvix updater error..."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // The usual text is composed with the same helper as the other expected boxes and ends with
    // the blank line before the cause, so what remains after this prefix is the cause alone.
    const QString usual =
        composeMessageBoxText(QStringLiteral("The package cannot be loaded."),
                              QStringLiteral("The package seems to be corrupted. Please reinstall the updater.")) +
        QStringLiteral("<br><br>");
    // Must stop the test on a mismatch: cutting off usual.size() characters below yields the cause
    // only if the text really begins with that prefix.
    ASSERT_TRUE(box.text.startsWith(usual)) << box.text.toStdString();
    const QString cause = box.text.mid(usual.size());
    if (c.pattern) {
        // The path is escaped before it goes into the pattern, because characters such as the dot
        // in "kalvixupdate.cab" have a meaning of their own in a regular expression.
        const QRegularExpression expected(
            QStringLiteral("^%1$").arg(c.cause.arg(QRegularExpression::escape(PackagePath()))));
        EXPECT_TRUE(expected.match(cause).hasMatch()) << cause.toStdString();
    } else {
        EXPECT_EQ(cause, c.cause.arg(PackagePath()));
    }
}

// Each row fails at a different point, from no file at all to a readable package without a
// version. Only damaged_chunk uses a pattern, as the number of the chunk that fails to decode may
// be 0, 1 or 2.
INSTANTIATE_TEST_SUITE_P(
    Packages, PackageCauseTest,
    ::testing::Values(
        PackageCase{"missing", [](PackageCauseTest&) {},
                    QStringLiteral("There is no package file %1. Ask Dravo for the firmware package of the "
                                   "Kalvix and copy it there."),
                    false},
        // A folder where the file should be: it is there, but cannot be read as a file.
        PackageCase{"unreadable",
                    [](PackageCauseTest&) { ASSERT_TRUE(QDir::current().mkdir(QStringLiteral("kalvixupdate.cab"))); },
                    QStringLiteral("The package file %1 cannot be read. Check that it is a file that this "
                                   "user may read."),
                    false},
        PackageCase{"not_a_package",
                    [](PackageCauseTest&) {
                        // The file object is local to the lambda, so its destructor closes and
                        // flushes the 4096 bytes before runUpdater opens the package.
                        QFile garbage(QStringLiteral("kalvixupdate.cab"));
                        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
                        garbage.write(QByteArray(4096, 'x'));
                    },
                    QStringLiteral("The package file %1 is damaged: its header or its list of components "
                                   "cannot be read. Ask Dravo for the firmware package again."),
                    false},
        PackageCase{"damaged_chunk", DamageRootFs,
                    QStringLiteral("The package file %1 is damaged: component 'RootFS': chunk [0-2] does not "
                                   "decode\\. Ask Dravo for the firmware package again\\."),
                    true},
        PackageCase{"no_version",
                    [](PackageCauseTest& test) { test.WritePackage(0xFF); },
                    QStringLiteral("The package file %1 has no package version. Ask Dravo for the firmware "
                                   "package again."),
                    false}),
    [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.name); });

// ---- failed operations ----------------------------------------------------------

enum class Fault
{
    Unplug,      // the device goes away before the second write into the partition
    Refuse,      // the system refuses the second write into the partition
    Timeout,     // the device leaves the second write into the partition unanswered
    MediumError, // the partition's blocks from its second write on cannot be written
    LostWrites,  // the partition's writes are answered as done but change nothing
};

// One failed operation and its expected outcome. The fault strikes at the second write into the
// partition, or over the whole partition for LostWrites, so the expected texts can name what was
// already done and what is incomplete.
struct OperationCase
{
    const char* name;
    // Chooses the reset or the update throughout the test: the thread class of the probe run, the
    // button that is clicked, and the caption and name that are expected.
    bool reset;
    Fault fault;
    const char* partition; // where the fault strikes
    // The failure box's text: the usual sentence, then the cause; %1 is the
    // block of a medium error.
    QString text;
    // The device list's note once the device is listed again.
    QString note;
};

void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

// 16384 / 512 = 32 blocks, so the second write into a partition is taken to start 32 blocks after
// its first block.
const int kChunkBlocks = 16 * 1024 / 512; // one chunk of the test package

class OperationCauseTest : public AppTest, public ::testing::WithParamInterface<OperationCase>
{
protected:
    // The requests an operation sends to a fresh device, from the making of
    // its thread up to (not including) its second write into `label`:
    // measured on a twin device that is removed again.
    uint64_t RequestsBeforeSecondWrite(bool reset, const char* label)
    {
        // The twin gets the same version byte and name as the device under test, so that its
        // request count can be carried over to that device.
        AddKalvix("probe.kvxdisk", 0x12, "Office");
        sim.Install();
        const KalvixSim::ImagePartition& partition = Partition("probe.kvxdisk", label);
        const std::shared_ptr<KalvixSim::SimDevice> device = sim.Device("probe.kvxdisk");
        DravoScsiLib::DriveList disks;
        EXPECT_TRUE(disks.Enumerate());
        DravoScsiLib::spDriveInfo probe;
        for (const DravoScsiLib::spDriveInfo& info : disks) {
            // The probe is recognised by its image path, not by its position in the list. An entry
            // may have no location, so that is checked first.
            if (info->location && info->location->GetPath() == sim.ImagePath("probe.kvxdisk"))
                probe = info;
        }
        EXPECT_TRUE(probe);
        cKvxPackage package;
        EXPECT_TRUE(package.open("kalvixupdate.cab"));
        // Drops the requests made by the enumeration, so that counting starts with the making of
        // the thread, as the fault's position is counted from there.
        device->ClearLog();
        {
            // The inner scope destroys the thread object before the log is read, so the operation
            // has ended for good by then.
            std::unique_ptr<cKalvixThread> thread;
            if (reset) {
                thread.reset(new cKalvixResetThread(nullptr, probe, &package));
            } else {
                // Held by its own type first, because verification is switched on through the
                // update class. It must be set before start(), and the unique_ptr then takes
                // ownership.
                auto* update = new cKalvixUpdateThread(nullptr, probe, &package);
                update->setVerify(true);
                thread.reset(update);
            }
            thread->start();
            // Blocks until the operation has finished. Only then may mResult be read, and it must
            // be 0, since a failed probe run would give a count that does not fit a normal
            // operation.
            thread->wait();
            EXPECT_EQ(thread->mResult, 0);
        }
        const std::vector<KalvixSim::SimLogEntry> requests = device->Commands();
        int writes = 0;
        uint64_t before = 0;
        for (const KalvixSim::SimLogEntry& request : requests) {
            // The order of the conditions matters: ++writes is reached only for a raw write inside
            // the partition. The break comes before ++before, so the second write itself is not
            // counted. If that write is the 41st request, the result is 40.
            if (request.opcode == KalvixSim::Opcode::RawWrite && request.lba >= partition.first &&
                request.lba < partition.first + partition.count && ++writes == 2)
                break;
            ++before;
        }
        // With fewer than two writes the loop runs to its end and the result would be the total
        // number of requests, placing the fault in the wrong spot.
        EXPECT_EQ(writes, 2);
        // Removes the twin's image, so that the window opened later lists just the one device the
        // test expects.
        EXPECT_TRUE(QFile::remove(QString::fromStdString(sim.ImagePath("probe.kvxdisk"))));
        return before;
    }

    // Kept in the fixture so that the waiting lambdas reach it through this.
    std::unique_ptr<cKalvixUpdater> window;
};

TEST_P(OperationCauseTest, TheBoxNamesTheCauseAndTheListMarksTheDevice)
{
    const OperationCase& c = GetParam();
    WritePackage(0x15);
    // Only these three faults are placed by counting requests. The other two are placed by block
    // address and need no probe run. The package must already exist here, because the probe opens
    // it.
    const uint64_t before =
        c.fault == Fault::Unplug || c.fault == Fault::Refuse || c.fault == Fault::Timeout
            ? RequestsBeforeSecondWrite(c.reset, c.partition) : 0;
    AddKalvix("a.kvxdisk", 0x12, "Office");
    window = OpenWindow();
    WindowControls ui(window.get());
    ASSERT_EQ(ui.list->count(), 1);

    const std::shared_ptr<KalvixSim::SimDevice> device = sim.Device("a.kvxdisk");
    const KalvixSim::ImagePartition& partition = Partition("a.kvxdisk", c.partition);
    // First block of the second chunk. For a partition starting at block 1000 this is 1032. It is
    // also the block number that a medium error's text must show.
    const uint64_t secondWrite = partition.first + kChunkBlocks;
    switch (c.fault) {
    case Fault::Unplug:
        // Takes the number of commands still to be answered from now on, so the measured count is
        // passed as it is.
        device->UnplugAfterCommands(int64_t(before));
        break;
    case Fault::Refuse:
        // Takes the command's number in the device's whole count, so the requests already made
        // while the window opened are added. With 10 made and 40 measured, the second write is
        // command 10 + 40 + 1 = 51.
        device->RefuseCommand(int64_t(device->CommandCount() + before + 1));
        break;
    case Fault::Timeout:
        device->TimeOutCommand(int64_t(device->CommandCount() + before + 1));
        break;
    case Fault::MediumError:
        // The range includes its last block, hence the - 1. The first chunk stays writable, which
        // is why the expected text says the partition was written in part.
        device->SetMediumError(secondWrite, partition.first + partition.count - 1);
        break;
    case Fault::LostWrites:
        // Covers the whole partition. As these writes are answered as done, the fault shows only
        // when the data is read back, and the operation ends with a code of its own.
        device->SetLostWrites(partition.first, partition.first + partition.count - 1);
        break;
    }
    // Answers for the first two of the three boxes, queued before the click that brings them up.
    // The third box is the one that reports the result.
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    (c.reset ? ui.reset : ui.update)->click();
    // Waits for the result box and for the end of the operation, since the list and the label are
    // checked right afterwards.
    ASSERT_TRUE(WaitFor(
        [this] { return responder.Saw(QStringLiteral("Operation")) && !window->isOperationRunning(); }));

    ASSERT_EQ(responder.Shown().size(), 3);
    const ShownBox& box = responder.Shown().last();
    EXPECT_EQ(box.caption, c.reset ? QStringLiteral("Reset settings...") : QStringLiteral("Update Kalvix..."));
    // The cause follows the code; the journal that holds the operation comes last.
    EXPECT_EQ(box.text, composeMessageBoxText(QStringLiteral("Operation failed"),
                                              c.text.arg(secondWrite) +
                                                  QStringLiteral("<br><br>The operation is recorded in the "
                                                                 "journal %1.")
                                                      .arg(cOperationJournal().path().toHtmlEscaped())));
    EXPECT_EQ(box.icon, QMessageBox::Critical);

    // Listed again (an unplugged device once it is back): marked, with the
    // version it still reports, and Update offered.
    if (c.fault == Fault::Unplug) {
        // While the device is away the list holds only the placeholder. After it is plugged in
        // again the list is refreshed by hand, so the test does not depend on when the window
        // would notice it.
        EXPECT_EQ(ui.list->itemText(0), QStringLiteral("<No Kalvix detected>"));
        device->Plug();
        window->refreshDeviceList();
    }
    // Needed for the second run below: the medium error and the lost writes are set on a range of
    // blocks and would strike again.
    device->ClearFaults();
    // A reset names the device Kalvix before it writes ConfLog.
    ASSERT_EQ(ui.list->itemText(0), QStringLiteral("%1 - 02:4b:56:58:00:01")
                                        .arg(c.reset ? QStringLiteral("Kalvix") : QStringLiteral("Office")));
    // The note takes the place of "should be updated" in the same markup. The version stays at
    // 1.2, because a failed operation must not have recorded the new one.
    EXPECT_EQ(ui.version->text(),
              QStringLiteral("Version: 1.2&nbsp;&nbsp;<i>(<b><font color=red>%1</font></b>)</i>").arg(c.note));
    EXPECT_TRUE(ui.update->isEnabled());
    EXPECT_EQ(ui.update->text(), QStringLiteral("&Update"));

    // A complete operation clears the mark.
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    // The responder keeps the boxes of the first run, so the second run is measured from this
    // count: with 3 boxes shown so far, it is complete at 6.
    const int shown = responder.Shown().size();
    (c.reset ? ui.reset : ui.update)->click();
    ASSERT_TRUE(WaitFor([this, shown] { return responder.Shown().size() == shown + 3 && !window->isOperationRunning(); }));
    EXPECT_EQ(responder.Shown().last().text.contains(QStringLiteral("Operation complete")), true)
        << responder.Shown().last().text.toStdString();
    // Both notes contain "incomplete", so this one check serves the update and the reset.
    EXPECT_FALSE(ui.version->text().contains(QStringLiteral("incomplete"))) << ui.version->text().toStdString();
}

// The openings and states below are shared by several rows and joined into whole messages. The box
// is compared exactly, so each piece must keep its trailing space or line breaks.
const QString kUpdateFailed = QStringLiteral("The error -4 occured during the Update operation<br><br>");
const QString kResetFailed = QStringLiteral("An error -5 occured during the reset operation<br><br>");
// Reflects the order of the update: LinuxKernel is finished before RootFS is begun, so a fault in
// RootFS leaves the first written and the second in part.
const QString kRootFsState = QStringLiteral(
    "The device still reports version 1.2 and its firmware is now incomplete (LinuxKernel written, RootFS in "
    "part). ");
// Reflects the order of the reset: the users list, the network settings and the name are done
// before ConfLog is written, so they count as reset even though the operation failed.
const QString kConfLogState = QStringLiteral(
    "The users list, the network settings and the name were reset; ConfLog was written in part and is now "
    "incomplete. ");
const QString kFirmwareNote = QStringLiteral("firmware incomplete");
const QString kSettingsNote = QStringLiteral("settings incomplete");

// Updates are struck in RootFS and resets in ConfLog. Only the medium error rows contain %1,
// filled with the failing block; the other texts pass through arg() unchanged. The read-back row
// spells out its whole message, as its code is -6 and its state is worded differently from the
// shared pieces.
INSTANTIATE_TEST_SUITE_P(
    Faults, OperationCauseTest,
    ::testing::Values(
        OperationCase{"update_unplugged", false, Fault::Unplug, "RootFS",
                      kUpdateFailed + QStringLiteral("Disconnected while writing RootFS. ") + kRootFsState +
                          QStringLiteral("Reconnect it and run the update again."),
                      kFirmwareNote},
        OperationCase{"update_medium_error", false, Fault::MediumError, "RootFS",
                      kUpdateFailed + QStringLiteral("Medium error at block %1 while writing RootFS. ") +
                          kRootFsState +
                          QStringLiteral("Run the update again; if the same error comes back, the device's disk "
                                         "is failing and the device needs service."),
                      kFirmwareNote},
        OperationCase{"update_command_refused", false, Fault::Refuse, "RootFS",
                      kUpdateFailed +
                          QStringLiteral("The system refused or could not complete a command to the device while "
                                         "writing RootFS. ") +
                          kRootFsState +
                          QStringLiteral("Check the cable and the connection, then run the update again."),
                      kFirmwareNote},
        OperationCase{"update_timed_out", false, Fault::Timeout, "RootFS",
                      kUpdateFailed + QStringLiteral("The device did not answer in time while writing RootFS. ") +
                          kRootFsState +
                          QStringLiteral("Check the cable and the connection, then run the update again."),
                      kFirmwareNote},
        OperationCase{"update_read_back_differs", false, Fault::LostWrites, "RootFS",
                      QStringLiteral("The error -6 occured during the Update operation<br><br>What was read back "
                                     "of RootFS differs from the package. The new version was not recorded: the "
                                     "device still reports version 1.2 and its firmware is incomplete. Run the "
                                     "update again; if the same error comes back, the device's disk is failing "
                                     "and the device needs service."),
                      kFirmwareNote},
        OperationCase{"reset_unplugged", true, Fault::Unplug, "ConfLog",
                      kResetFailed + QStringLiteral("Disconnected while writing ConfLog. ") + kConfLogState +
                          QStringLiteral("Reconnect it and run the reset again."),
                      kSettingsNote},
        OperationCase{"reset_medium_error", true, Fault::MediumError, "ConfLog",
                      kResetFailed + QStringLiteral("Medium error at block %1 while writing ConfLog. ") +
                          kConfLogState +
                          QStringLiteral("Run the reset again; if the same error comes back, the device's disk "
                                         "is failing and the device needs service."),
                      kSettingsNote},
        OperationCase{"reset_command_refused", true, Fault::Refuse, "ConfLog",
                      kResetFailed +
                          QStringLiteral("The system refused or could not complete a command to the device while "
                                         "writing ConfLog. ") +
                          kConfLogState +
                          QStringLiteral("Check the cable and the connection, then run the reset again."),
                      kSettingsNote},
        OperationCase{"reset_timed_out", true, Fault::Timeout, "ConfLog",
                      kResetFailed + QStringLiteral("The device did not answer in time while writing ConfLog. ") +
                          kConfLogState +
                          QStringLiteral("Check the cable and the connection, then run the reset again."),
                      kSettingsNote}),
    [](const ::testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

// The written components are read back before the success box: the bar
// only climbs, to 100, and every component is read with the raw read command
// after its last write.
TEST_F(AppTest, UpdateReadsBackBeforeItReportsSuccess)
{
    AddKalvix("a.kvxdisk", 0x12, "Office");
    WritePackage(0x15);
    std::unique_ptr<cKalvixUpdater> window = OpenWindow();
    WindowControls ui(window.get());
    // Attached once the window is open, so only changes from here on are recorded. valueChanged is
    // emitted only when the value differs, so repeated equal values do not appear.
    QSignalSpy progress(ui.progress, &QProgressBar::valueChanged);
    // Empties the log of what opening the window sent, so the positions compared below belong to
    // the update alone.
    sim.Device("a.kvxdisk")->ClearLog();

    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    ui.update->click();
    ASSERT_TRUE(WaitFor([&] { return responder.Shown().size() == 3 && !window->isOperationRunning(); }));
    EXPECT_EQ(responder.Shown().last().text,
              composeMessageBoxText(QStringLiteral("Operation complete"),
                                    QStringLiteral("Kalvix's version is now 1.5.")));
    QList<int> values;
    for (const QList<QVariant>& call : progress)
        values << call.at(0).toInt();
    // Guards the index size() - 2 below and makes sure there is a climb to check.
    ASSERT_GE(values.size(), 3);
    // The bar changes once more after reaching 100, so the 100 is the last value but one.
    EXPECT_EQ(values[values.size() - 2], 100);
    // Leaves out that final change. Everything before it must never fall, so the read-back has to
    // continue the bar's climb and not start it again.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end() - 1));

    const std::vector<KalvixSim::SimLogEntry> log = sim.Device("a.kvxdisk")->Commands();
    for (const char* label : {"LinuxKernel", "RootFS", "LogOn"}) {
        const KalvixSim::ImagePartition& partition = Partition("a.kvxdisk", label);
        // Both positions start at 0, which also stands for "not seen". A component that was never
        // written therefore fails the first check below, and one that was never read fails the
        // second.
        size_t lastWrite = 0;
        size_t lastRead = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            // Requests outside the partition are skipped. The upper bound is exclusive: a
            // partition of 100 blocks starting at 1000 covers 1000 to 1099.
            if (log[i].lba < partition.first || log[i].lba >= partition.first + partition.count)
                continue;
            if (log[i].opcode == KalvixSim::Opcode::RawWrite)
                lastWrite = i;
            if (log[i].opcode == KalvixSim::Opcode::RawRead)
                lastRead = i;
        }
        EXPECT_GT(lastWrite, 0u) << label;
        // Compares positions in the log, not times: the last raw read of the component must come
        // later than its last raw write, so reads made before or between the writes do not count
        // as a read-back.
        EXPECT_GT(lastRead, lastWrite) << label << " was not read back after it was written";
    }
}

} // namespace
