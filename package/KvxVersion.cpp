/*
 * Converts version bytes to text and back. Parsing chooses by prefix: after "0x" each character
 * goes through hexDigit, while other text is split at its first dot and both sides go through
 * parseNibble. Either route builds the byte in a local, so a refusal midway leaves the caller's
 * value alone.
 */
#include "KvxVersion.h"

QString formatVersion(quint8 version)
{
    return QStringLiteral("%1.%2").arg(version >> 4).arg(version & 0x0F);
}

namespace {
// A decimal number of one or two digits, no sign, no leading '+'.
bool parseNibble(const QString& text, int* value)
{
    if (text.isEmpty() || text.size() > 2)
        return false;
    int result = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        result = result * 10 + (c.unicode() - '0');
    }
    // Two digits can reach 99, and a minor above 15 would spill into the major's four bits.
    if (result > 15)
        return false;
    *value = result;
    return true;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
} // namespace

bool parseVersion(const QString& text, quint8* out)
{
    const QString t = text.trimmed();
    quint8 result = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        if (digits.isEmpty() || digits.size() > 2)
            return false;
        int value = 0;
        for (QChar c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return false;
            value = value * 16 + d;
        }
        result = static_cast<quint8>(value);
    } else {
        const int dot = t.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return false;
        int major = 0;
        int minor = 0;
        // In "1.2.3" the right side is "2.3", refused for its length; "1.10" gives 1 and 10, so 16
        // + 10 = 0x1A.
        if (!parseNibble(t.left(dot), &major) || !parseNibble(t.mid(dot + 1), &minor))
            return false;
        result = static_cast<quint8>((major << 4) | minor);
    }
    if (out)
        *out = result;
    return true;
}
