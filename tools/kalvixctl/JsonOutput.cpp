/*
 * Turns a command's result object into JSON text, prints it, and keeps the process-wide flag that
 * tells whether JSON was asked for. PrintJson writes what JsonText builds, so the schema version
 * and the escaping are applied in one place. The version helpers turn an unknown version into
 * null.
 */
#include "JsonOutput.h"

#include <QJsonDocument>

#include "JsonControls.h"
#include "KvxVersion.h"

namespace kalvixctl {

namespace {
bool jsonRequested = false;
} // namespace

QByteArray JsonText(QJsonObject object, JsonLayout layout)
{
    // The object is a copy, so the caller's stays unchanged. An existing "schemaVersion" would be
    // overwritten.
    object.insert(QStringLiteral("schemaVersion"), kJsonSchemaVersion);
    QByteArray text = QJsonDocument(object).toJson(layout == JsonLayout::Line ? QJsonDocument::Compact
                                                                              : QJsonDocument::Indented);
    // Compact text comes without a line end, which streams of one object per line need.
    if (!text.endsWith('\n'))
        text += '\n';
    // No value from a package or a device can drive the terminal that shows it.
    return escapeJsonControls(text);
}

void PrintJson(FILE* stream, const QJsonObject& object, JsonLayout layout)
{
    std::fputs(JsonText(object, layout).constData(), stream);
    std::fflush(stream);
}

void SetJsonRequested(bool requested)
{
    jsonRequested = requested;
}

bool JsonRequested()
{
    return jsonRequested;
}

QJsonValue JsonVersion(quint8 version, bool known)
{
    return known && version != kNoVersion ? QJsonValue(formatVersion(version)) : QJsonValue();
}

QJsonValue JsonVersionByte(quint8 version, bool known)
{
    return known && version != kNoVersion ? QJsonValue(int(version)) : QJsonValue();
}

void InsertVersion(QJsonObject& object, quint8 version, bool known)
{
    object.insert(QStringLiteral("version"), JsonVersion(version, known));
    object.insert(QStringLiteral("versionByte"), JsonVersionByte(version, known));
}

} // namespace kalvixctl
