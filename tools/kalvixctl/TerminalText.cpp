#include "TerminalText.h"

namespace kalvixctl {

namespace {

QString Escaped(const QString& text, bool backslash)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (backslash && u == '\\')
            out += QLatin1Char('\\') + c;
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QString Printable(const QString& text)
{
    return Escaped(text, true);
}

QString PrintableLine(const QString& text)
{
    return Escaped(text, false);
}

} // namespace kalvixctl
