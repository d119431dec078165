/*
 * Turns minisign text into lines and fixed-size binary fields, and bytes back into base64 or hex
 * text.
 */
#include "MinisignFormat.h"

#include <sodium.h>

namespace minisign {

bool sodiumReady()
{
    // sodium_init is safe to call from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QList<QByteArray> textLines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

bool decodeBase64(const QByteArray& text, unsigned char* out, size_t size)
{
    const QByteArray line = text.trimmed();
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, line.constData(), size_t(line.size()), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Given an end pointer, libsodium succeeds even when it stops early at a character outside the
    // alphabet or fills fewer than size bytes, so both are compared here.
    return length == size && end == line.constData() + line.size();
}

QByteArray encodeBase64(const unsigned char* data, size_t size)
{
    // The length macro counts the terminating zero: 8 bytes need 12 characters, so 13 are
    // reserved.
    QByteArray text(qsizetype(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL)), '\0');
    sodium_bin2base64(text.data(), size_t(text.size()), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.chop(1); // the terminating zero
    return text;
}

QString keyIdText(const KeyId& id)
{
    QString text;
    // The unsigned index is tested before it drops, so it runs from 7 to 0 and ends without
    // wrapping inside the loop.
    for (size_t i = id.size(); i-- > 0;)
        text += QStringLiteral("%1").arg(int(id[i]), 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

} // namespace minisign
