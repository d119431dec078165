#include "ErrorReport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kalvixctl {

int ReportError(bool json, int status, const QString& message)
{
    if (json) {
        const QJsonObject error{{QStringLiteral("error"), message}, {QStringLiteral("status"), status}};
        std::fprintf(stderr, "%s\n", QJsonDocument(error).toJson(QJsonDocument::Compact).constData());
    } else {
        std::fprintf(stderr, "kalvixctl: %s\n", qPrintable(message));
    }
    std::fflush(stderr);
    return status;
}

} // namespace kalvixctl
