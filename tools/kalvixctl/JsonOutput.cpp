#include "JsonOutput.h"

#include <QJsonDocument>

#include "KvxVersion.h"

namespace kalvixctl {

namespace {
bool jsonRequested = false;

// QJsonDocument escapes C0 controls; DEL and the C1 controls (which some
// terminals obey as escape sequences) are escaped here too, so that no value
// from a package or a device can drive the terminal that shows the output. In
// UTF-8 the byte 0x7F is only DEL and 0xC2 0x80-0x9F only U+0080-U+009F, and
// outside strings JSON holds neither.
QByteArray WithoutControls(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const uchar c = uchar(text.at(i));
        if (c == 0x7F) {
            out += "\\u007f";
        } else if (c == 0xC2 && i + 1 < text.size() && uchar(text.at(i + 1)) >= 0x80 &&
                   uchar(text.at(i + 1)) <= 0x9F) {
            out += "\\u00" + QByteArray::number(uchar(text.at(i + 1)), 16);
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}
} // namespace

QByteArray JsonText(QJsonObject object, JsonLayout layout)
{
    object.insert(QStringLiteral("schemaVersion"), kJsonSchemaVersion);
    QByteArray text = QJsonDocument(object).toJson(layout == JsonLayout::Line ? QJsonDocument::Compact
                                                                              : QJsonDocument::Indented);
    if (!text.endsWith('\n'))
        text += '\n';
    return WithoutControls(text);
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
