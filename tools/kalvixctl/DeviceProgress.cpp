#include "DeviceProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QRegularExpression>

namespace kalvixctl {

namespace {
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
    struct winsize size;
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col >= 40)
        return size.ws_col;
    return 80;
}
} // namespace

DeviceProgress::DeviceProgress(FILE* stream, bool terminal)
    : stream_(stream), terminal_(terminal), progress_(0), printedProgress_(-1), drawn_(false)
{
}

void DeviceProgress::SetProgress(int value)
{
    progress_ = qBound(0, value, 100);
    if (terminal_)
        DrawBar();
}

void DeviceProgress::SetMessage(const QString& message)
{
    message_ = message;
    if (terminal_) {
        DrawBar();
    } else if (progress_ != printedProgress_ || StepOf(message_) != printedStep_) {
        PrintLine();
    }
}

void DeviceProgress::Finish()
{
    if (terminal_) {
        if (drawn_) {
            DrawBar();
            std::fputc('\n', stream_);
        }
    } else if (progress_ != printedProgress_) {
        PrintLine();
    }
    std::fflush(stream_);
}

void DeviceProgress::DrawBar()
{
    const int width = TerminalWidth(stream_);
    const int barWidth = 30;
    const int filled = progress_ * barWidth / 100;
    QString line = QStringLiteral("[%1%2] %3% ")
                       .arg(QString(filled, QLatin1Char('#')), QString(barWidth - filled, QLatin1Char('-')))
                       .arg(progress_, 3);
    line += message_;
    if (line.size() > width - 1)
        line.truncate(width - 1);
    // Back to the start of the line, draw, clear what an older, longer line left.
    std::fprintf(stream_, "\r%s\033[K", qPrintable(line));
    std::fflush(stream_);
    drawn_ = true;
}

void DeviceProgress::PrintLine()
{
    if (message_.isEmpty())
        std::fprintf(stream_, "%3d%%\n", progress_);
    else
        std::fprintf(stream_, "%3d%% %s\n", progress_, qPrintable(message_));
    std::fflush(stream_);
    printedProgress_ = progress_;
    printedStep_ = StepOf(message_);
}

} // namespace kalvixctl
