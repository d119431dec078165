// DeviceProgress: shows an operation's progress values and status texts on a
// stream. On a terminal it redraws one progress bar line; otherwise it prints
// a plain line whenever the overall percentage or the step changes.
#ifndef KALVIXCTL_DEVICEPROGRESS_H
#define KALVIXCTL_DEVICEPROGRESS_H

#include <QString>

#include <cstdio>

namespace kalvixctl {

class DeviceProgress
{
public:
    // Draws on `stream`; a bar when `terminal` is set.
    DeviceProgress(FILE* stream, bool terminal);

    void SetProgress(int value);
    void SetMessage(const QString& message);
    // Ends the display (the bar's line is closed with a newline).
    void Finish();

private:
    void DrawBar();
    void PrintLine();

    FILE* stream_;
    bool terminal_;
    int progress_;
    QString message_;
    int printedProgress_;
    QString printedStep_;
    bool drawn_;
};

} // namespace kalvixctl

#endif
