/*
 * Keeps one row of state per device and shows the rows as a block redrawn on a terminal, as plain
 * lines or as JSON events. The setters only store; output happens in Refresh, called while the
 * work runs, and in Finish, which shows what is still unshown. The caller passes in the time in
 * milliseconds, and speed and time left are worked out from the stored byte samples when a row is
 * shown. For lines and JSON, each printed row remembers what it showed, and that decides when it
 * is printed again.
 */
#include "DeviceProgress.h"


#include <QRegularExpression>

#include <cmath>

#include "Console.h"
#include "JsonOutput.h"
#include "TerminalText.h"

namespace kalvixctl {

namespace {
const qint64 kSpeedWindowMs = 3000;
const qint64 kShortestSpanMs = 250; // below this, a speed would be noise
const qint64 kTerminalIntervalMs = 200;
const qint64 kLinesIntervalMs = 5000;
const qint64 kJsonIntervalMs = 1000;
const int kBarWidth = 20;

// "Updating RootFS (35%)" and "Updating RootFS (36%)" are one step.
QString StepOf(const QString& message)
{
    // Only a percentage at the very end is removed, with the spaces before it; one in the middle
    // of a message still makes a new step.
    static const QRegularExpression percent(QStringLiteral("\\s*\\(\\d+%\\)$"));
    QString step = message;
    step.remove(percent);
    return step;
}

int TerminalWidth(FILE* stream)
{
    const int columns = Console::Columns(stream);
    return columns >= 40 ? columns : 80;
}

QString Megabytes(quint64 bytes)
{
    // Decimal megabytes: 1,500,000 bytes give "1.5".
    return QString::number(double(bytes) / 1e6, 'f', 1);
}

// text in at most width characters: its middle gives way to "..", so that
// both the start of a label (the disk) and its end (the device's name) stay.
QString Elided(const QString& text, int width)
{
    if (text.size() <= width)
        return text;
    if (width <= 2)
        return text.left(qMax(width, 0));
    // The two dots count towards the width: at 9 columns the head gets 4 and the tail 3, and 4 + 2
    // + 3 = 9.
    const int head = (width - 1) / 2;
    return text.left(head) + QStringLiteral("..") + text.right(width - 2 - head);
}

// line broken at spaces into lines of at most width characters (a word
// longer than that is cut); the lines after the first are indented.
QStringList Wrapped(const QString& line, int width)
{
    const QString indent = QStringLiteral("  ");
    QStringList lines;
    QString current;
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (current.isEmpty()) {
            current = word;
        } else if (current.size() + 1 + word.size() <= width) {
            current += QLatin1Char(' ') + word;
        } else {
            lines << current;
            current = indent + word;
        }
    }
    if (!current.isEmpty())
        lines << current;
    // The indent is already part of each later line here, so the cut keeps indented lines within
    // the width too.
    for (QString& wrapped : lines)
        wrapped.truncate(width);
    return lines;
}
} // namespace

QString DeviceProgress::PhaseName(Phase phase)
{
    switch (phase) {
    case Phase::Waiting:
        return QStringLiteral("waiting");
    case Phase::Settings:
        return QStringLiteral("settings");
    case Phase::Writing:
        return QStringLiteral("writing");
    case Phase::Verifying:
        return QStringLiteral("verifying");
    case Phase::Done:
        return QStringLiteral("done");
    case Phase::Failed:
        return QStringLiteral("failed");
    case Phase::NotStarted:
        break;
    }
    // Reached by NotStarted and by a value outside the enum.
    return QStringLiteral("notStarted");
}

QString FormatDuration(double seconds)
{
    // SecondsLeft returns a negative value for an unknown time, which becomes dashes here.
    if (seconds < 0 || !std::isfinite(seconds))
        return QStringLiteral("--:--");
    // Rounding up before the split keeps the parts consistent: 59.2 seconds become 60 and show as
    // "1:00", and 3661 seconds show as "1:01:01".
    const qint64 whole = qint64(std::ceil(seconds));
    const qint64 hours = whole / 3600;
    const qint64 minutes = whole / 60 % 60;
    const qint64 rest = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

DeviceProgress::Style DeviceProgress::StyleFor(FILE* stream, bool json)
{
    // JSON wins even when the stream is a terminal.
    return json ? Style::Json : Console::IsTerminal(stream) ? Style::Terminal : Style::Lines;
}

DeviceProgress::DeviceProgress(FILE* stream, Style style, const QList<Device>& devices)
    : stream_(stream), style_(style), labelWidth_(0), drawnMs_(-1), drawnLines_(0)
{
    for (const Device& device : devices) {
        Row row;
        row.device = device;
        rows_.push_back(row);
        labelWidth_ = qMax(labelWidth_, int(device.label.size()));
    }
}

void DeviceProgress::SetTotal(int device, quint64 bytes)
{
    rows_.at(size_t(device)).total = bytes;
}

void DeviceProgress::SetBytes(int device, quint64 written, qint64 nowMs)
{
    // The at() calls here and in the other methods throw for an index outside the device list.
    Row& row = rows_.at(size_t(device));
    if (row.finished)
        return;
    row.written = written;
    // The operation starts writing after the last sample without bytes.
    if (written == 0 || row.firstMs < 0)
        row.firstMs = nowMs;
    // With samples at 0, 1000, 2000, 3000 and 4000 ms, the call at 4000 drops the one at 0,
    // because the next, at 1000, already reaches the window's start. Two samples always stay, so
    // after a long gap a speed can still be computed.
    row.samples.push_back(Sample{nowMs, written});
    // Keep one sample at or before the window's start, so the window is full.
    while (row.samples.size() > 2 && row.samples[1].ms <= nowMs - kSpeedWindowMs)
        row.samples.pop_front();
}

void DeviceProgress::SetProgress(int device, int percent)
{
    rows_.at(size_t(device)).percent = qBound(0, percent, 100);
}

void DeviceProgress::SetMessage(int device, const QString& message)
{
    rows_.at(size_t(device)).message = message;
}

void DeviceProgress::SetPhase(int device, Phase phase, const QString& component)
{
    Row& row = rows_.at(size_t(device));
    if (row.finished)
        return; // an ended device keeps its final phase
    row.phase = phase;
    row.component = component;
}

void DeviceProgress::SetFinished(int device, Phase phase, const QString& outcome, qint64 nowMs,
                                 const QString& brief)
{
    Row& row = rows_.at(size_t(device));
    row.finished = true;
    row.phase = phase;
    row.component.clear();
    // The brief is used only by the terminal's state text, which has no room for the whole
    // outcome; the other styles show the message.
    row.brief = brief;
    // Without an outcome the last message stays as the final one.
    if (!outcome.isEmpty())
        row.message = outcome;
    // Fixes the end of the span, so the average speed of an ended device no longer changes with
    // time.
    row.endMs = nowMs;
}

void DeviceProgress::Notice(const QString& line)
{
    // Only a terminal redraw prints notices, so in the other styles they are dropped instead of
    // piling up.
    if (style_ == Style::Terminal)
        notices_ << PrintableLine(line);
}

double DeviceProgress::BytesPerSecond(int device) const
{
    const Row& row = rows_.at(size_t(device));
    // An ended device gets its average over the whole write, a running one the speed within the
    // sample window. 30,000,000 bytes in 3000 ms give 10,000,000 bytes per second.
    if (row.finished) {
        const qint64 span = row.endMs - row.firstMs;
        return row.firstMs >= 0 && span >= kShortestSpanMs ? double(row.written) * 1000.0 / double(span)
                                                           : 0.0;
    }
    if (row.samples.size() < 2)
        return 0.0;
    const Sample& first = row.samples.front();
    const Sample& last = row.samples.back();
    const qint64 span = last.ms - first.ms;
    // A byte count that went back, as after a restart, gives 0; the unsigned subtraction below
    // would wrap to a huge number.
    if (span < kShortestSpanMs || last.bytes < first.bytes)
        return 0.0;
    return double(last.bytes - first.bytes) * 1000.0 / double(span);
}

double DeviceProgress::SecondsLeft(int device) const
{
    const Row& row = rows_.at(size_t(device));
    // A total of 0 means the size is not known, so there is nothing to count down to.
    if (row.finished || row.total == 0)
        return -1;
    // Must come before the subtraction, which is unsigned and would wrap if more was written than
    // announced.
    if (row.written >= row.total)
        return 0;
    const double speed = BytesPerSecond(device);
    // While nothing moves, the speed is 0 and the time left is unknown, not infinite.
    return speed > 0 ? double(row.total - row.written) / speed : -1;
}

QString DeviceProgress::LineText(int device) const
{
    const Row& row = rows_.at(size_t(device));
    QString text = QStringLiteral("%1%").arg(row.percent, 3);
    if (row.total > 0) {
        text += QStringLiteral("  %1/%2 MB  %3 MB/s")
                    .arg(Megabytes(row.written), Megabytes(row.total),
                         QString::number(BytesPerSecond(device) / 1e6, 'f', 1));
        // An ended device has no time left to show, and its speed is then the average.
        if (!row.finished)
            text += QStringLiteral("  ETA %1").arg(FormatDuration(SecondsLeft(device)));
    }
    // The status may quote a device's name: shown without its controls.
    QString status = row.message;
    if (row.finished && row.phase == Phase::Failed)
        status = QStringLiteral("FAILED: ") + status;
    else if (row.finished && row.phase == Phase::NotStarted)
        status = QStringLiteral("not started: ") + status;
    if (!row.message.isEmpty())
        text += QStringLiteral("  ") + PrintableLine(status);
    return text;
}

QString DeviceProgress::StateText(const Row& row) const
{
    // A running device shows its message; the word "waiting" stands in only until the first
    // message or phase arrives.
    if (!row.finished)
        return row.message.isEmpty() && row.phase == Phase::Waiting ? QStringLiteral("waiting")
                                                                    : PrintableLine(row.message);
    QString word = row.phase == Phase::Failed       ? QStringLiteral("FAILED")
                   : row.phase == Phase::NotStarted ? QStringLiteral("not started")
                                                    : QStringLiteral("done");
    if (!row.brief.isEmpty())
        word += QStringLiteral(" (%1)").arg(PrintableLine(row.brief));
    return word;
}

QString DeviceProgress::TerminalLine(int device, int width) const
{
    const Row& row = rows_.at(size_t(device));
    // The last column stays free: a line that wrapped would take two screen rows, and Draw would
    // then move the cursor up too few.
    const int room = width - 1;
    const QString state = StateText(row);
    const QString percent = QStringLiteral("%1%").arg(row.percent, 3);
    QString bytes, speed, left;
    if (row.total > 0) {
        bytes = QStringLiteral("%1/%2 MB").arg(Megabytes(row.written), Megabytes(row.total));
        speed = QStringLiteral("%1 MB/s").arg(QString::number(BytesPerSecond(device) / 1e6, 'f', 1));
        if (!row.finished)
            left = QStringLiteral("ETA %1").arg(FormatDuration(SecondsLeft(device)));
    }
    // Several lines share the width with their labels: a shorter bar.
    const int barWidth = rows_.size() > 1 ? kBarWidth / 2 : kBarWidth;
    // Integer division rounds down, so the bar is full only at 100: 35 percent fills 7 of 20
    // places, or 3 of 10.
    const int filled = row.percent * barWidth / 100;
    const QString bar = QStringLiteral("[%1%2]").arg(QString(filled, QLatin1Char('#')),
                                                     QString(barWidth - filled, QLatin1Char('-')));
    // Labels share one column, at most a quarter of the line.
    const int labelWidth = qMin(labelWidth_, qMax(8, room / 4));

    // What is left out, in this order, until the line fits: the speed, the
    // bytes, the bar, the time left; then the label gives way, then the
    // words after the state's first.
    const auto compose = [&](int dropped, int labelColumns) {
        QString line;
        if (labelColumns > 0)
            line = Elided(row.device.label, labelColumns).leftJustified(labelColumns) + QLatin1Char(' ');
        if (dropped < 3)
            line += bar + QLatin1Char(' ');
        line += percent;
        if (dropped < 2 && !bytes.isEmpty())
            line += QStringLiteral("  ") + bytes;
        if (dropped < 1 && !speed.isEmpty())
            line += QStringLiteral("  ") + speed;
        if (dropped < 4 && !left.isEmpty())
            line += QStringLiteral("  ") + left;
        return line + QStringLiteral("  ");
    };
    // Each step leaves out one more part, and step 4 keeps just label, percentage and state. The
    // state counts towards the length, so a long message pushes the other parts out first.
    for (int dropped = 0; dropped <= 4; ++dropped) {
        const QString line = compose(dropped, labelWidth) + state;
        if (line.size() <= room)
            return line;
    }
    // Last resort: the label shrinks to at most 6 columns and the end of the state is cut off.
    const QString prefix = compose(4, labelWidth_ > 0 ? qMin(labelWidth, 6) : 0);
    return (prefix + state).left(qMax(room, 0));
}

bool DeviceProgress::Due(const Row& row, qint64 nowMs) const
{
    // A new step or the end of the device is shown at once. A changed percentage, byte count or
    // phase alone waits for the interval.
    if (!row.shownAny || StepOf(row.message) != row.shownStep || row.finished != row.shownFinished)
        return true;
    const qint64 interval = style_ == Style::Json ? kJsonIntervalMs : kLinesIntervalMs;
    // An ended row is not repeated on the interval; once its end was shown it stays quiet unless
    // its step changes.
    return !row.finished && nowMs - row.shownMs >= interval;
}

void DeviceProgress::Refresh(qint64 nowMs, bool force)
{
    if (style_ == Style::Terminal) {
        // Redraws are limited to one per 200 ms, but a waiting notice or a forced call does not
        // wait.
        if (force || drawnMs_ < 0 || nowMs - drawnMs_ >= kTerminalIntervalMs || !notices_.isEmpty()) {
            Draw();
            drawnMs_ = nowMs;
        }
        return;
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (force || Due(rows_[i], nowMs))
            PrintRow(int(i), nowMs);
    }
}

void DeviceProgress::Finish(qint64 nowMs)
{
    if (style_ == Style::Terminal) {
        Draw();
        drawnMs_ = nowMs;
        return;
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        // Unlike Due, this also compares the percentage, so a last step from 98 to 100 within the
        // same message is still printed, while a row already shown in its final state is not
        // repeated.
        if (!row.shownAny || row.finished != row.shownFinished || StepOf(row.message) != row.shownStep ||
            row.percent != row.shownPercent)
            PrintRow(int(i), nowMs);
    }
    std::fflush(stream_);
}

void DeviceProgress::Draw()
{
    // Read anew for each draw, so a resized terminal is followed.
    const int width = TerminalWidth(stream_);
    QString text;
    // Back to the first line of the block, then every line anew.
    if (drawnLines_ > 0)
        text += QStringLiteral("\033[%1A").arg(drawnLines_);
    // Notices take the block's place and the block moves down below them, so
    // they stay on the screen above it (over a "^C" the terminal echoed too).
    for (const QString& notice : notices_) {
        for (const QString& line : Wrapped(notice, width - 1))
            text += QLatin1Char('\r') + line + QStringLiteral("\033[K\n");
    }
    notices_.clear();
    // The carriage return starts at the left edge, and the erase code clears what a longer earlier
    // line left behind. Each line ends with a newline, so the cursor rests just below the block.
    for (size_t i = 0; i < rows_.size(); ++i)
        text += QLatin1Char('\r') + TerminalLine(int(i), width) + QStringLiteral("\033[K\n");
    // Notices are not counted: with two devices and one notice three lines are written, but the
    // next draw goes up only two and leaves the notice standing.
    drawnLines_ = int(rows_.size());
    std::fputs(text.toLocal8Bit().constData(), stream_);
    std::fflush(stream_);
}

QJsonObject DeviceProgress::Event(int device) const
{
    const Row& row = rows_.at(size_t(device));
    // Starts from a copy of the identity given for the device; the keys inserted below replace any
    // of the same name in it.
    QJsonObject event = row.device.identity;
    event.insert(QStringLiteral("event"), QStringLiteral("progress"));
    event.insert(QStringLiteral("device"), device);
    event.insert(QStringLiteral("percent"), row.percent);
    event.insert(QStringLiteral("bytesDone"), qint64(row.written));
    event.insert(QStringLiteral("bytesTotal"), qint64(row.total));
    event.insert(QStringLiteral("bytesPerSecond"), qint64(std::llround(BytesPerSecond(device))));
    const double left = SecondsLeft(device);
    // An unknown time becomes null, so a reader can tell it from 0, which means all bytes are
    // written.
    event.insert(QStringLiteral("secondsLeft"), left < 0 ? QJsonValue() : QJsonValue(std::ceil(left)));
    event.insert(QStringLiteral("message"), row.message);
    event.insert(QStringLiteral("finished"), row.finished);
    event.insert(QStringLiteral("phase"), PhaseName(row.phase));
    event.insert(QStringLiteral("component"),
                 row.component.isEmpty() ? QJsonValue() : QJsonValue(row.component));
    return event;
}

void DeviceProgress::PrintRow(int device, qint64 nowMs)
{
    Row& row = rows_.at(size_t(device));
    if (style_ == Style::Json) {
        PrintJson(stream_, Event(device), JsonLayout::Line);
    } else {
        QString line = LineText(device);
        if (!row.device.label.isEmpty())
            line = row.device.label + QStringLiteral(": ") + line;
        std::fprintf(stream_, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stream_);
    }
    // What Due and Finish compare with later. The step is stored without its percentage, as both
    // of them strip it from the current message too.
    row.shownAny = true;
    row.shownMs = nowMs;
    row.shownStep = StepOf(row.message);
    row.shownFinished = row.finished;
    row.shownPercent = row.percent;
}

} // namespace kalvixctl
