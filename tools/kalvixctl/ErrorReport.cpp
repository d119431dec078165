/*
 * Writes one error or warning to stderr, as a single JSON line when JSON was requested and
 * otherwise as text behind the program's name. ReportError hands its status back, so a caller can
 * report and return in one statement.
 */
#include "ErrorReport.h"

#include <QJsonObject>

#include <cstdio>

#include "JsonOutput.h"
#include "TerminalText.h"

namespace kalvixctl {

int ReportError(int status, const QString& message)
{
    if (JsonRequested()) {
        PrintJson(stderr, QJsonObject{{QStringLiteral("error"), message}, {QStringLiteral("status"), status}},
                  JsonLayout::Line);
    } else {
        std::fprintf(stderr, "kalvixctl: %s\n", qPrintable(PrintableLine(message)));
    }
    std::fflush(stderr);
    return status;
}

void ReportWarning(const QString& message)
{
    if (JsonRequested()) {
        PrintJson(stderr, QJsonObject{{QStringLiteral("warning"), message}}, JsonLayout::Line);
    } else {
        std::fprintf(stderr, "kalvixctl: warning: %s\n", qPrintable(PrintableLine(message)));
        std::fflush(stderr);
    }
}

} // namespace kalvixctl
