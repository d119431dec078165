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
    return QString::number(double(bytes) / 1e6, 'f', 1);
}
} // namespace

QString FormatDuration(double seconds)
{
    if (seconds < 0 || !std::isfinite(seconds))
        return QStringLiteral("--:--");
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
    Row& row = rows_.at(size_t(device));
    if (row.finished)
        return;
    row.written = written;
    // The operation starts writing after the last sample without bytes.
    if (written == 0 || row.firstMs < 0)
        row.firstMs = nowMs;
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

void DeviceProgress::SetFinished(int device, const QString& outcome, qint64 nowMs)
{
    Row& row = rows_.at(size_t(device));
    row.finished = true;
    if (!outcome.isEmpty())
        row.message = outcome;
    row.endMs = nowMs;
}

double DeviceProgress::BytesPerSecond(int device) const
{
    const Row& row = rows_.at(size_t(device));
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
    if (span < kShortestSpanMs || last.bytes < first.bytes)
        return 0.0;
    return double(last.bytes - first.bytes) * 1000.0 / double(span);
}

double DeviceProgress::SecondsLeft(int device) const
{
    const Row& row = rows_.at(size_t(device));
    if (row.finished || row.total == 0)
        return -1;
    if (row.written >= row.total)
        return 0;
    const double speed = BytesPerSecond(device);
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
        if (!row.finished)
            text += QStringLiteral("  ETA %1").arg(FormatDuration(SecondsLeft(device)));
    }
    // The status may quote a device's name: shown without its controls.
    if (!row.message.isEmpty())
        text += QStringLiteral("  ") + PrintableLine(row.message);
    return text;
}

bool DeviceProgress::Due(const Row& row, qint64 nowMs) const
{
    if (!row.shownAny || StepOf(row.message) != row.shownStep || row.finished != row.shownFinished)
        return true;
    const qint64 interval = style_ == Style::Json ? kJsonIntervalMs : kLinesIntervalMs;
    return !row.finished && nowMs - row.shownMs >= interval;
}

void DeviceProgress::Refresh(qint64 nowMs, bool force)
{
    if (style_ == Style::Terminal) {
        if (force || drawnMs_ < 0 || nowMs - drawnMs_ >= kTerminalIntervalMs) {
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
        if (!row.shownAny || row.finished != row.shownFinished || StepOf(row.message) != row.shownStep ||
            row.percent != row.shownPercent)
            PrintRow(int(i), nowMs);
    }
    std::fflush(stream_);
}

void DeviceProgress::Draw()
{
    const int width = TerminalWidth(stream_);
    QString text;
    // Back to the first line of the block, then every line anew.
    if (drawnLines_ > 0)
        text += QStringLiteral("\033[%1A").arg(drawnLines_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        // Several lines share the width with their labels: a shorter bar.
        const int barWidth = rows_.size() > 1 ? kBarWidth / 2 : kBarWidth;
        const int filled = row.percent * barWidth / 100;
        QString line;
        if (labelWidth_ > 0)
            line = row.device.label.leftJustified(labelWidth_) + QLatin1Char(' ');
        line += QStringLiteral("[%1%2] ").arg(QString(filled, QLatin1Char('#')),
                                              QString(barWidth - filled, QLatin1Char('-')));
        line += LineText(int(i));
        if (line.size() > width - 1)
            line.truncate(width - 1);
        text += QLatin1Char('\r') + line + QStringLiteral("\033[K\n");
    }
    drawnLines_ = int(rows_.size());
    std::fputs(text.toLocal8Bit().constData(), stream_);
    std::fflush(stream_);
}

QJsonObject DeviceProgress::Event(int device) const
{
    const Row& row = rows_.at(size_t(device));
    QJsonObject event = row.device.identity;
    event.insert(QStringLiteral("event"), QStringLiteral("progress"));
    event.insert(QStringLiteral("device"), device);
    event.insert(QStringLiteral("percent"), row.percent);
    event.insert(QStringLiteral("bytesDone"), qint64(row.written));
    event.insert(QStringLiteral("bytesTotal"), qint64(row.total));
    event.insert(QStringLiteral("bytesPerSecond"), qint64(std::llround(BytesPerSecond(device))));
    const double left = SecondsLeft(device);
    event.insert(QStringLiteral("secondsLeft"), left < 0 ? QJsonValue() : QJsonValue(std::ceil(left)));
    event.insert(QStringLiteral("message"), row.message);
    event.insert(QStringLiteral("finished"), row.finished);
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
    row.shownAny = true;
    row.shownMs = nowMs;
    row.shownStep = StepOf(row.message);
    row.shownFinished = row.finished;
    row.shownPercent = row.percent;
}

} // namespace kalvixctl
