// kalvixctl at an 80-column terminal, read from the screen as a user sees it:
// the question before writing, the progress of several devices, an
// interrupt refused while they are written, and how the run ends.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <QRegularExpression>

#include "FleetFixture.h"
#include "PseudoTerminal.h"

namespace {

const int kColumns = 80;
const int kRows = 30;
// Waits are for conditions; these bound them on a heavily loaded machine.
const int kPatienceMs = 120000;

class TerminalSessionTest : public FleetFixture
{
protected:
    bool Start(PseudoTerminal& terminal, const QStringList& args)
    {
        return terminal.Start(QStringLiteral(KALVIXCTL_PATH), QStringList{"--simulate", Dir()} + args, Dir());
    }

    // The visible row of the progress block that shows `file`; empty when none.
    static QString DeviceRow(const TerminalScreen& screen, const QString& file)
    {
        for (const QString& row : screen.Rows()) {
            if (row.startsWith(file) && row.contains(QLatin1Char('%')))
                return row;
        }
        return QString();
    }
};

// A state at the end of a progress row, whole: a status text of the
// operation, or the end of the device ("done (...)", "FAILED (...)").
const QRegularExpression kWholeState(QStringLiteral(
    "(waiting|Updating (LinuxKernel|RootFS|LogOn) \\(\\d{1,3}%\\)|Verifying (LinuxKernel|RootFS|LogOn) "
    "\\(\\d{1,3}%\\)|done \\([^)]+\\)|FAILED \\([^)]+\\))$"));

TEST_F(TerminalSessionTest, FourDevicesAtEightyColumnsWithCtrlC)
{
    // Long names, which the progress rows must shorten; d is at the package's
    // version (a restore); c is unplugged while its RootFS is written.
    AddDevices({{"a.kvxdisk", "Rack A - upstairs office cabinet", 1, 0x12},
                {"b.kvxdisk", "Rack B - basement", 2, 0x12},
                {"c.kvxdisk", "Rack C - loading bay, north wall", 3, 0x12},
                {"d.kvxdisk", "Rack D", 4, 0x15}});
    CreatePackage();
    // A few seconds of writing and reading back each.
    const char* throttle = "\"throttle\": {\"bandwidthBytesPerSecond\": 1500000}";
    for (const char* file : {"a", "b", "d"})
        WriteFile(QStringLiteral("%1.kvxdisk.json").arg(QLatin1String(file)),
                  QByteArray("{") + throttle + "}");
    WriteFile("c.kvxdisk.json", QByteArray("{") + throttle + ", \"faults\": {\"unplugAfterCommands\": 150}}");
    const QStringList files{"a.kvxdisk", "b.kvxdisk", "c.kvxdisk", "d.kvxdisk"};

    PseudoTerminal terminal(kColumns, kRows);
    ASSERT_TRUE(Start(terminal, {"update", "0", "1", "2", "3"}));

    // The question: a heading, one line per device (each starting a row of
    // its own, the restore named), the package, then [y/N].
    ASSERT_TRUE(terminal.WaitFor([](const TerminalScreen& s) { return s.Text().contains("[y/N]"); },
                                 kPatienceMs))
        << terminal.Screen().Text().toStdString();
    const TerminalScreen& screen = terminal.Screen();
    const int heading = screen.RowContaining("Update 4 Kalvix devices to version 1.5:");
    ASSERT_GE(heading, 0) << screen.Text().toStdString();
    int previous = heading;
    for (const char* name : {"Rack A", "Rack B", "Rack C", "Rack D"}) {
        const int row = screen.RowContaining(QStringLiteral("  '%1").arg(QLatin1String(name)));
        EXPECT_GT(row, previous) << name << "\n" << screen.Text().toStdString();
        EXPECT_TRUE(screen.Rows().at(qMax(row, 0)).startsWith(QStringLiteral("  '%1").arg(QLatin1String(name))))
            << screen.Text().toStdString();
        previous = qMax(row, previous);
    }
    EXPECT_TRUE(screen.Text().contains("from version 1.5 (restore")) << screen.Text().toStdString();
    ASSERT_TRUE(terminal.Type("y\n"));

    // During the update: one row per device, each within 79 columns, its
    // label shortened and its state whole at the end.
    ASSERT_TRUE(terminal.WaitFor(
        [&](const TerminalScreen& s) {
            for (const QString& file : files) {
                if (DeviceRow(s, file).isEmpty())
                    return false;
            }
            return s.Text().contains("Updating RootFS");
        },
        kPatienceMs))
        << screen.Text().toStdString();
    for (const QString& file : files) {
        const QString row = DeviceRow(screen, file);
        SCOPED_TRACE(row.toStdString());
        EXPECT_LT(row.size(), kColumns);
        EXPECT_TRUE(kWholeState.match(row).hasMatch()) << screen.Text().toStdString();
    }
    // The long name is shortened on its row (the question above shows it whole).
    EXPECT_FALSE(DeviceRow(screen, "a.kvxdisk").contains("upstairs office cabinet"))
        << screen.Text().toStdString();
    EXPECT_TRUE(DeviceRow(screen, "a.kvxdisk").contains("..")) << screen.Text().toStdString();

    // Ctrl-C: refused, and the refusal stays on the screen above the block
    // through the redraws that follow.
    ASSERT_TRUE(terminal.Type("\x03"));
    ASSERT_TRUE(terminal.WaitFor(
        [](const TerminalScreen& s) { return s.RowContaining("interrupt refused") >= 0; }, kPatienceMs))
        << screen.Text().toStdString();
    const QString blockAtRefusal = DeviceRow(screen, "a.kvxdisk") + DeviceRow(screen, "b.kvxdisk");
    const bool redrawn = terminal.WaitFor(
        [&](const TerminalScreen& s) {
            return DeviceRow(s, "a.kvxdisk") + DeviceRow(s, "b.kvxdisk") != blockAtRefusal;
        },
        kPatienceMs);
    ASSERT_TRUE(redrawn) << screen.Text().toStdString();
    const int notice = screen.RowContaining("kalvixctl: interrupt refused: the device is being written");
    ASSERT_GE(notice, 0) << screen.Text().toStdString();
    EXPECT_TRUE(screen.Text().contains("do not unplug it")) << screen.Text().toStdString();
    for (const QString& file : files) {
        const int row = screen.RowContaining(DeviceRow(screen, file));
        EXPECT_GT(row, notice) << file.toStdString() << "\n" << screen.Text().toStdString();
    }

    // The end: c failed while writing RootFS, so the status is its code; its
    // row says FAILED, the others are done; the refusal is still there.
    EXPECT_EQ(terminal.Finish(kPatienceMs), 4) << screen.Text().toStdString();
    const QStringList history = terminal.Screen().History();
    const QString all = history.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains("interrupt refused")) << all.toStdString();
    for (const QString& file : files) {
        const QString row = DeviceRow(screen, file);
        SCOPED_TRACE(row.toStdString());
        EXPECT_LT(row.size(), kColumns);
        if (file == QLatin1String("c.kvxdisk"))
            EXPECT_TRUE(row.endsWith("FAILED (writing RootFS)")) << all.toStdString();
        else
            EXPECT_TRUE(row.endsWith("done (version 1.5, read back)")) << all.toStdString();
    }
    EXPECT_TRUE(all.contains("Kalvix 'Rack D' (")) << all.toStdString();
    EXPECT_TRUE(all.contains("is restored at version 1.5")) << all.toStdString();
    EXPECT_EQ(Version("c.kvxdisk"), 0x12);
    EXPECT_EQ(Version("a.kvxdisk"), 0x15);
}

} // namespace
