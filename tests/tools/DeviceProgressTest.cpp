/*
 * Feeds the progress reporter made-up states and checks what it writes as plain lines, as JSON and
 * for a terminal. Time is passed in as milliseconds, so no test has to wait. A test sets totals,
 * bytes, messages and phases, then calls Refresh with the time, which writes what is due, or
 * Finish for the end; a temporary file catches the output. Single lines are also asked for
 * directly, and one test plays the output into a screen model and checks the rows left on it.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "DeviceProgress.h"
#include "TerminalScreen.h"

namespace {

using kalvixctl::DeviceProgress;

// What a DeviceProgress wrote, captured in an anonymous temporary file (a
// stdio stream on every system).
class Captured
{
public:
    // tmpfile() may return null; the destructor then closes nothing and Text() reports the
    // failure. The stream must stay open while the reporter can write to it, so a Captured is
    // declared before its DeviceProgress.
    Captured() : stream_(std::tmpfile()) {}
    ~Captured()
    {
        if (stream_)
            std::fclose(stream_);
    }
    FILE* stream() { return stream_; }
    // Can be called between writes: it reads everything from the start and leaves the position at
    // the end, so that the next output is appended.
    QByteArray Text()
    {
        QByteArray text;
        if (!stream_) {
            ADD_FAILURE() << "no temporary file for the output";
            return text;
        }
        // A stdio stream must be flushed or repositioned between writing and reading. The position
        // is still at the end of the output here, which gives the size to read.
        std::fflush(stream_);
        const long end = std::ftell(stream_);
        std::rewind(stream_);
        text.resize(qsizetype(end));
        const size_t read = std::fread(text.data(), 1, size_t(end), stream_);
        text.resize(qsizetype(read));
        // Also required by stdio before the reporter may write again after the read.
        std::fseek(stream_, 0, SEEK_END);
        return text;
    }
    // Counts lines ended by a newline: two of them split into three parts, and the empty third is
    // dropped, as an unfinished line would be.
    QList<QByteArray> Lines() { return Text().split('\n').mid(0, Text().count('\n')); }

private:
    FILE* stream_;
};

// A single device gets an empty label, so its lines have no prefix; with two, they begin with dev0
// and dev1. The JSON object supplies the path seen in the events.
QList<DeviceProgress::Device> Devices(int count)
{
    QList<DeviceProgress::Device> devices;
    for (int i = 0; i < count; ++i)
        devices.append(DeviceProgress::Device{count > 1 ? QStringLiteral("dev%1").arg(i) : QString(),
                                              QJsonObject{{"path", QStringLiteral("/dev/sd%1").arg(i)}}});
    return devices;
}

// Speed over the last samples (three seconds and the one before), time left
// at that speed, and the line that shows them.
TEST(DeviceProgress, SpeedTimeLeftAndLine)
{
    struct Sample
    {
        qint64 ms;
        quint64 bytes;
    };
    // Steady: 35 MB in one second leaves 70 MB, so 2 seconds. Slowing down: at 6000 ms the window
    // reaches back to 3000 and the sample before it is at 1000, so 70 MB in 5 seconds give 14
    // MB/s. Finished: the last sample without bytes is at 500, so 10 MB in 2 seconds give 5 MB/s.
    // Samples 100 ms apart give no speed yet, and with a total of 0 the line leaves out bytes,
    // speed and time.
    const struct
    {
        const char* what;
        quint64 total;
        std::vector<Sample> samples;
        qint64 finishedAt; // -1: still running
        double speed;
        // In seconds, -1 for no estimate. The line rounds up: 20 / 14 is 1.43 and appears as 0:02.
        double left;
        const char* line;
    } cases[] = {
        {"steady",
         105000000,
         {{0, 0}, {1000, 35000000}},
         -1,
         35e6,
         2.0,
         " 33%  35.0/105.0 MB  35.0 MB/s  ETA 0:02  Updating RootFS (50%)"},
        {"slowing down: old samples no longer count",
         100000000,
         {{0, 0}, {1000, 10000000}, {5000, 50000000}, {6000, 80000000}},
         -1,
         14e6,
         20.0 / 14.0,
         " 33%  80.0/100.0 MB  14.0 MB/s  ETA 0:02  Updating RootFS (50%)"},
        {"too soon to tell",
         10000000,
         {{0, 0}, {100, 1000000}},
         -1,
         0,
         -1,
         " 33%  1.0/10.0 MB  0.0 MB/s  ETA --:--  Updating RootFS (50%)"},
        {"finished: the average since writing began",
         10000000,
         {{0, 0}, {500, 0}, {1500, 6000000}, {2000, 10000000}},
         2500,
         5e6,
         -1,
         " 33%  10.0/10.0 MB  5.0 MB/s  done"},
        {"nothing to write", 0, {{0, 0}, {1000, 0}}, -1, 0, -1, " 33%  Updating RootFS (50%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Captured out;
        DeviceProgress progress(out.stream(), DeviceProgress::Style::Lines, Devices(1));
        progress.SetTotal(0, c.total);
        // The percentage is set on its own and not worked out from the bytes, so each case shows
        // 33%.
        progress.SetProgress(0, 33);
        progress.SetMessage(0, "Updating RootFS (50%)");
        for (const Sample& sample : c.samples)
            progress.SetBytes(0, sample.bytes, sample.ms);
        if (c.finishedAt >= 0)
            progress.SetFinished(0, DeviceProgress::Phase::Done, "done", c.finishedAt);
        EXPECT_NEAR(progress.BytesPerSecond(0), c.speed, 1.0);
        EXPECT_NEAR(progress.SecondsLeft(0), c.left, 1e-6);
        EXPECT_EQ(progress.LineText(0), QString::fromLatin1(c.line));
    }
}

// Plain lines: the first state, each new step, at most every five seconds
// within a step, and the end; Finish adds nothing already shown.
TEST(DeviceProgress, PlainLinesComeAtASensibleRate)
{
    Captured out;
    DeviceProgress progress(out.stream(), DeviceProgress::Style::Lines, Devices(2));
    progress.SetTotal(0, 1000000);
    progress.SetTotal(1, 1000000);
    progress.Refresh(0);
    progress.SetMessage(0, "Updating LinuxKernel (10%)");
    progress.SetProgress(0, 3);
    // A message that differs in more than its percentage is a new step and is printed at once,
    // though the first line is only 100 ms old.
    progress.Refresh(100);
    progress.SetMessage(0, "Updating LinuxKernel (20%)");
    progress.Refresh(2000); // same step, too soon
    progress.Refresh(5200); // five seconds on: dev0 again, dev1 too
    progress.SetMessage(0, "Updating RootFS (1%)");
    progress.Refresh(5300);
    progress.SetFinished(1, DeviceProgress::Phase::Failed, "failed with error -4 (writing RootFS)", 5400);
    progress.Refresh(5400);
    // dev0 is still running, but its present state was printed at 5300. That leaves seven lines:
    // two at 0, one at 100, two at 5200, one at 5300 and one at 5400.
    progress.Finish(5500);
    const QList<QByteArray> lines = out.Lines();
    const QList<QByteArray> expected = {
        "dev0:   0%  0.0/1.0 MB  0.0 MB/s  ETA --:--",
        "dev1:   0%  0.0/1.0 MB  0.0 MB/s  ETA --:--",
        "dev0:   3%  0.0/1.0 MB  0.0 MB/s  ETA --:--  Updating LinuxKernel (10%)",
        "dev0:   3%  0.0/1.0 MB  0.0 MB/s  ETA --:--  Updating LinuxKernel (20%)",
        "dev1:   0%  0.0/1.0 MB  0.0 MB/s  ETA --:--",
        "dev0:   3%  0.0/1.0 MB  0.0 MB/s  ETA --:--  Updating RootFS (1%)",
        "dev1:   0%  0.0/1.0 MB  0.0 MB/s  FAILED: failed with error -4 (writing RootFS)",
    };
    EXPECT_EQ(lines, expected) << out.Text().constData();
}

// JSON: one object per line with the device's identity and the figures.
TEST(DeviceProgress, JsonEventsCarryTheFigures)
{
    Captured out;
    DeviceProgress progress(out.stream(), DeviceProgress::Style::Json, Devices(1));
    progress.SetTotal(0, 70000000);
    progress.SetBytes(0, 0, 0);
    progress.SetBytes(0, 35000000, 1000);
    progress.SetProgress(0, 50);
    progress.SetMessage(0, "Updating RootFS (50%)");
    progress.Refresh(1000);
    const QList<QByteArray> lines = out.Lines();
    ASSERT_EQ(lines.size(), 1) << out.Text().constData();
    const QJsonObject event = QJsonDocument::fromJson(lines.first()).object();
    EXPECT_EQ(event.value("event").toString(), "progress");
    EXPECT_EQ(event.value("path").toString(), "/dev/sd0");
    EXPECT_EQ(event.value("device").toInt(-1), 0);
    EXPECT_EQ(event.value("percent").toInt(), 50);
    EXPECT_EQ(event.value("bytesDone").toInteger(), 35000000);
    EXPECT_EQ(event.value("bytesTotal").toInteger(), 70000000);
    EXPECT_EQ(event.value("bytesPerSecond").toInteger(), 35000000);
    EXPECT_EQ(event.value("secondsLeft").toDouble(), 1.0);
    EXPECT_EQ(event.value("message").toString(), "Updating RootFS (50%)");
    EXPECT_FALSE(event.value("finished").toBool(true));
    // The phase is not taken from the message, which already speaks of updating.
    EXPECT_EQ(event.value("phase").toString(), "waiting");
    EXPECT_TRUE(event.value("component").isNull());

    // Phase and component as set, and the final phase once finished.
    progress.SetPhase(0, DeviceProgress::Phase::Verifying, "RootFS");
    progress.SetMessage(0, "Verifying RootFS (10%)");
    progress.Refresh(2000);
    progress.SetFinished(0, DeviceProgress::Phase::Failed, "update of 'A' (/dev/sd0) failed", 2500,
                         "writing RootFS");
    progress.Finish(2500);
    const QList<QByteArray> more = out.Lines();
    ASSERT_EQ(more.size(), 3) << out.Text().constData();
    const QJsonObject verifying = QJsonDocument::fromJson(more.at(1)).object();
    EXPECT_EQ(verifying.value("phase").toString(), "verifying");
    EXPECT_EQ(verifying.value("component").toString(), "RootFS");
    const QJsonObject failed = QJsonDocument::fromJson(more.at(2)).object();
    EXPECT_EQ(failed.value("phase").toString(), "failed");
    // RootFS was set together with the verifying phase, and the end clears it. The message is the
    // long text given to SetFinished, not the short one.
    EXPECT_TRUE(failed.value("component").isNull());
    EXPECT_EQ(failed.value("message").toString(), "update of 'A' (/dev/sd0) failed");
}

// A terminal line fits the terminal, however long the device's label and the
// width: the label is shortened and the figures left out (speed, bytes, bar,
// time left, in this order), never the state; an ended device shows its
// phase's word, FAILED for a failure.
TEST(DeviceProgress, TerminalLinesFitTheWidthAndKeepTheState)
{
    // Labels of 41 and 5 characters, so that both shortening and padding are put to use.
    const QList<DeviceProgress::Device> devices{
        {QStringLiteral("sdb Kalvix in the upstairs office cabinet"), QJsonObject()},
        {QStringLiteral("sdc B"), QJsonObject()}};
    const struct
    {
        const char* what;
        int width;
        DeviceProgress::Phase finished; // Waiting: still running
        const char* brief;
        const char* state; // how the line ends
    } cases[] = {
        {"running, 80 columns", 80, DeviceProgress::Phase::Waiting, "", "Updating RootFS (53%)"},
        {"running, 60 columns", 60, DeviceProgress::Phase::Waiting, "", "Updating RootFS (53%)"},
        {"running, 40 columns", 40, DeviceProgress::Phase::Waiting, "", "Updating RootFS (53%)"},
        {"running, 200 columns", 200, DeviceProgress::Phase::Waiting, "", "Updating RootFS (53%)"},
        {"failed, 80 columns", 80, DeviceProgress::Phase::Failed, "writing RootFS", "FAILED (writing RootFS)"},
        {"failed, 40 columns", 40, DeviceProgress::Phase::Failed, "writing RootFS", "FAILED (writing RootFS)"},
        {"done, 80 columns", 80, DeviceProgress::Phase::Done, "version 1.5, read back",
         "done (version 1.5, read back)"},
        {"refused, 80 columns", 80, DeviceProgress::Phase::NotStarted, "busy", "not started (busy)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Captured out;
        DeviceProgress progress(out.stream(), DeviceProgress::Style::Terminal, devices);
        for (int device = 0; device < 2; ++device) {
            progress.SetTotal(device, 100000000);
            progress.SetBytes(device, 0, 0);
            progress.SetBytes(device, 35000000, 1000);
            progress.SetProgress(device, 35);
            progress.SetMessage(device, "Updating RootFS (53%)");
        }
        if (c.finished != DeviceProgress::Phase::Waiting)
            progress.SetFinished(0, c.finished, "the whole story, which the summary prints", 2000, c.brief);
        const QString line = progress.TerminalLine(0, c.width);
        // One column stays free: a full line can wrap on a terminal and take two rows, more than a
        // redraw goes back up.
        EXPECT_LE(line.size(), c.width - 1) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QLatin1String("  ") + c.state)) << line.toStdString();
        EXPECT_TRUE(line.startsWith("sdb")) << line.toStdString();
        // The labels share one column: the short one is padded to the long one's width.
        const QString other = progress.TerminalLine(1, c.width);
        // A line without a bar gives -1, so the bar must stand in the same column in both lines or
        // be missing from both.
        EXPECT_EQ(other.indexOf(QLatin1Char('[')), line.indexOf(QLatin1Char('['))) << other.toStdString();
        if (c.width >= 200) {
            EXPECT_TRUE(line.contains("35.0 MB/s")) << "room for everything: " << line.toStdString();
            EXPECT_TRUE(line.startsWith("sdb Kalvix in the upstairs office cabinet ")) << line.toStdString();
        }
    }
    // At 80 columns the speed and the bytes make room; the bar and the time left stay.
    Captured out;
    DeviceProgress progress(out.stream(), DeviceProgress::Style::Terminal, devices);
    progress.SetTotal(0, 100000000);
    progress.SetBytes(0, 0, 0);
    progress.SetBytes(0, 35000000, 1000);
    progress.SetProgress(0, 35);
    progress.SetMessage(0, "Updating RootFS (53%)");
    // This is 70 characters; the bytes would add 15 and pass the limit of 79. The label is cut in
    // its middle from 41 to 19 characters, and 35% fills three of the ten marks. 65 MB at 35 MB/s
    // take 1.86 seconds, shown as 0:02.
    EXPECT_EQ(progress.TerminalLine(0, 80), "sdb Kalvi.. cabinet [###-------]  35%  ETA 0:02  Updating RootFS (53%)");
}

// A notice (an interrupt refused) is printed where the block was, and the
// block moves below it: the redraws that follow leave it on the screen.
TEST(DeviceProgress, ANoticeStaysAboveTheRedrawnBlock)
{
    Captured out;
    DeviceProgress progress(out.stream(), DeviceProgress::Style::Terminal, Devices(2));
    TerminalScreen screen(80, 12);
    progress.SetMessage(0, "Updating LinuxKernel (10%)");
    progress.Refresh(0);
    // The terminal echoes the key under the block.
    screen.Feed(out.Text() + "^C");
    // Marks what the screen has already been fed, so that only later output follows. The echoed ^C
    // went to the screen alone and is not counted.
    const qsizetype shown = out.Text().size();
    progress.Notice("kalvixctl: interrupt refused: the device is being written; do not unplug it; the "
                    "operation goes on to its end and kalvixctl then exits with its status");
    progress.Refresh(10); // due at once, though the last redraw was 10 ms ago
    // Refreshes at 400, 600 and so on to 1200 ms; a redraw that went up too far would overwrite
    // the notice.
    for (int step = 1; step <= 5; ++step) {
        progress.SetMessage(0, QStringLiteral("Updating RootFS (%1%)").arg(step * 20));
        progress.Refresh(200 * step + 200);
    }
    progress.SetFinished(1, DeviceProgress::Phase::Failed, "it failed", 1500, "writing RootFS");
    progress.Finish(1500);
    screen.Feed(out.Text().mid(shown));
    const QStringList rows = screen.Rows();
    EXPECT_EQ(rows.at(0), "kalvixctl: interrupt refused: the device is being written; do not unplug it;")
        << screen.Text().toStdString();
    EXPECT_EQ(rows.at(1), "  the operation goes on to its end and kalvixctl then exits with its status")
        << screen.Text().toStdString();
    EXPECT_TRUE(rows.at(2).startsWith("dev0 [")) << screen.Text().toStdString();
    EXPECT_TRUE(rows.at(2).endsWith("Updating RootFS (100%)")) << screen.Text().toStdString();
    EXPECT_TRUE(rows.at(3).startsWith("dev1 [")) << screen.Text().toStdString();
    EXPECT_TRUE(rows.at(3).endsWith("FAILED (writing RootFS)")) << screen.Text().toStdString();
    EXPECT_EQ(rows.at(4), "") << "the echoed ^C is covered; nothing is left below the block";
    EXPECT_EQ(screen.Text().count("interrupt refused"), 1);
}

// On a terminal the block of lines is redrawn in place: each redraw goes back
// up over the lines drawn before.
TEST(DeviceProgress, TerminalRedrawsTheBlockInPlace)
{
    Captured out;
    DeviceProgress progress(out.stream(), DeviceProgress::Style::Terminal, Devices(2));
    progress.SetProgress(1, 50);
    progress.Refresh(0);
    const QByteArray first = out.Text();
    // The first drawing has no block to go back to. ESC[2A moves the cursor up two lines, one for
    // each device.
    EXPECT_FALSE(first.contains("\033[2A"));
    EXPECT_EQ(first.count('\n'), 2);
    EXPECT_TRUE(first.contains("dev1 [#####-----]  50%")) << first.constData();
    progress.Refresh(100); // too soon
    EXPECT_EQ(out.Text(), first);
    // Finish redraws without waiting for the interval, 50 ms after a refresh that wrote nothing.
    progress.Finish(150);
    EXPECT_TRUE(out.Text().mid(first.size()).startsWith("\033[2A\rdev0 "));
}

// A negative time is unknown, fractions are rounded up, and hours appear only when needed: 3723 is
// 3600 + 2 * 60 + 3, so 1:02:03.
TEST(DeviceProgress, DurationText)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {{-1, "--:--"}, {0, "0:00"}, {1.2, "0:02"}, {65, "1:05"}, {3723, "1:02:03"}};
    for (const auto& c : cases)
        EXPECT_EQ(kalvixctl::FormatDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

} // namespace
