// JsonOutput: every JSON document kalvixctl prints goes out through here, so
// that all of them carry the same "schemaVersion" and show a version byte the
// same way.
#ifndef KALVIXCTL_JSONOUTPUT_H
#define KALVIXCTL_JSONOUTPUT_H

#include <QJsonObject>
#include <QJsonValue>

#include <cstdio>

namespace kalvixctl {

// The version of the shape of kalvixctl's JSON output. It changes only when a
// field is removed, renamed or changes its meaning; new fields keep it.
const int kJsonSchemaVersion = 1;

enum class JsonLayout
{
    Indented, // a whole document, for a command's one result
    Line      // one compact line, for streams of objects (progress, --watch)
};

// object with "schemaVersion" added, as text ending in a newline.
QByteArray JsonText(QJsonObject object, JsonLayout layout);
// Prints JsonText(object, layout) on stream and flushes it.
void PrintJson(FILE* stream, const QJsonObject& object, JsonLayout layout);

// Whether the command line asked for JSON (--json), so that errors printed
// outside a command's own reporting (usage errors, missing rights, warnings)
// go out as JSON on stderr too.
void SetJsonRequested(bool requested);
bool JsonRequested();

// A firmware version byte as "version" ("1.23") and "versionByte" (123), both
// null when the version is unknown: not read or the byte 255, which no valid
// version has.
QJsonValue JsonVersion(quint8 version, bool known = true);
QJsonValue JsonVersionByte(quint8 version, bool known = true);
void InsertVersion(QJsonObject& object, quint8 version, bool known = true);

} // namespace kalvixctl

#endif
