// DeviceProgress: shows the progress of the operations of one or several
// devices on a stream: bytes done of the bytes to move (written, and read
// back when the caller counts a verification), the speed in MB/s
// (10^6 bytes, as USB speeds are given) and the time left, with each
// operation's percentage and status text.
//
// - Terminal: one line per device (a bar, bytes, speed, time left, status),
//   redrawn in place at most five times a second. Every line fits the
//   terminal's width: the device's label is shortened and the figures are
//   left out, in order, before the state is ever cut. A notice (an interrupt
//   refused) is printed above the block and stays there.
// - Lines: plain lines for a log: a device's line is printed when its step
//   changes (the status text apart from its percentage), at most every five
//   seconds while it writes, and when it ends.
// - Json: one JSON object per line, {"event": "progress", ...}, on the same
//   occasions as Lines but at most every second, with the phase and the
//   component as fields of their own.
//
// The speed is measured over the last three seconds of samples, so it follows
// a device that slows down; the time left is the bytes left at that speed.
// Times are milliseconds of a monotonic clock, passed in by the caller.
#ifndef KALVIXCTL_DEVICEPROGRESS_H
#define KALVIXCTL_DEVICEPROGRESS_H

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QString>

#include <cstdio>
#include <deque>
#include <vector>

namespace kalvixctl {

class DeviceProgress
{
public:
    enum class Style
    {
        Terminal,
        Lines,
        Json,
    };

    // Where a device's operation stands. The last three are final.
    enum class Phase
    {
        Waiting,   // not begun yet
        Settings,  // a reset's settings steps (users list, network, name)
        Writing,   // writing a component
        Verifying, // reading the written components back
        Done,
        Failed,
        NotStarted, // refused or busy: nothing was done
    };
    // "waiting", "settings", "writing", "verifying", "done", "failed",
    // "notStarted": the phase as JSON names it.
    static QString PhaseName(Phase phase);

    // One entry per device, in display order: a label for Terminal and Lines
    // (empty for a single device) and the fields that identify the device in
    // Json events (path, name, mac, ...).
    struct Device
    {
        QString label;
        QJsonObject identity;
    };

    DeviceProgress(FILE* stream, Style style, const QList<Device>& devices);
    // JSON lines when asked for, else redrawn lines on a terminal, else plain lines.
    static Style StyleFor(FILE* stream, bool json);
    Style style() const { return style_; }

    // The bytes the device's operation will move; 0 when unknown or none.
    void SetTotal(int device, quint64 bytes);
    // The bytes done so far, sampled at nowMs.
    void SetBytes(int device, quint64 written, qint64 nowMs);
    // The operation's percentage (0-100) and status text.
    void SetProgress(int device, int percent);
    void SetMessage(int device, const QString& message);
    // The phase and the component it works on (empty when none).
    void SetPhase(int device, Phase phase, const QString& component = QString());
    // The device's operation has ended in phase (Done, Failed or
    // NotStarted). outcome, unless empty, replaces the status text in plain
    // lines and JSON; a terminal line shows the phase's word ("done",
    // "FAILED", "not started") followed by brief, unless empty.
    void SetFinished(int device, Phase phase, const QString& outcome, qint64 nowMs,
                     const QString& brief = QString());

    // A line for the user while the block is shown: on a terminal it is
    // printed above the block at the next Refresh (which is then due at
    // once) and stays there; the other styles print nothing (their callers
    // write such lines to stderr themselves).
    void Notice(const QString& line);

    // Shows what is due at nowMs; force shows every device now.
    void Refresh(qint64 nowMs, bool force = false);
    // Shows the final state of every device and closes the display.
    void Finish(qint64 nowMs);

    // Bytes per second over the last samples; 0 while unknown. A finished
    // device reports its average over the whole operation.
    double BytesPerSecond(int device) const;
    // Seconds left at that speed; -1 while unknown.
    double SecondsLeft(int device) const;
    // The text of one device's line (without a bar).
    QString LineText(int device) const;
    // One device's line on a terminal of `width` columns: at most width - 1
    // characters, the state always whole.
    QString TerminalLine(int device, int width) const;

private:
    struct Sample
    {
        qint64 ms;
        quint64 bytes;
    };
    struct Row
    {
        Device device;
        quint64 total = 0;
        quint64 written = 0;
        int percent = 0;
        QString message;
        Phase phase = Phase::Waiting;
        QString component;
        QString brief; // the terminal's words after a final phase
        bool finished = false;
        std::deque<Sample> samples; // the last three seconds and the one before
        qint64 firstMs = -1;        // first sample
        qint64 endMs = -1;          // finished at
        // What was shown last (Lines, Json).
        qint64 shownMs = -1;
        QString shownStep;
        bool shownFinished = false;
        int shownPercent = -1;
        bool shownAny = false;
    };

    bool Due(const Row& row, qint64 nowMs) const;
    QString StateText(const Row& row) const;
    void Draw();
    void PrintRow(int device, qint64 nowMs);
    QJsonObject Event(int device) const;

    FILE* stream_;
    Style style_;
    std::vector<Row> rows_;
    int labelWidth_;
    qint64 drawnMs_;
    int drawnLines_;
    QStringList notices_; // to print above the block at the next draw
};

// "1:05", "1:02:03", "--:--" for a negative number of seconds.
QString FormatDuration(double seconds);

} // namespace kalvixctl

#endif
