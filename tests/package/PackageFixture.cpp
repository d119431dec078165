/*
 * Builds package files as raw bytes with big-endian fields. Compressed chunks are joined into a
 * stream, a body and a descriptor into a container, and the finished container is scrambled last,
 * because the key depends on the total size. No builder keeps state between calls.
 */
#include "PackageFixture.h"

#include <QFile>
#include <QRandomGenerator>

namespace pkgtest {

QByteArray be32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (24 - 8 * i));
    return out;
}

QByteArray be64(quint64 value)
{
    return be32(quint32(value >> 32)) + be32(quint32(value));
}

// The fields are written as given and never compared with the payload, so a test can make them
// disagree.
QByteArray chunk(quint32 index, const QByteArray& payload, quint32 dataSize)
{
    return be32(index) + be32(quint32(payload.size())) + be32(dataSize) + payload;
}

QByteArray chunkOf(quint32 index, const QByteArray& data)
{
    return chunk(index, qCompress(data), quint32(data.size()));
}

QByteArray streamHeader(qint32 count, quint64 length, quint64 total)
{
    return QByteArray("QCST") + be32(quint32(count)) + be64(length) + be64(total);
}

QByteArray streamOf(const QList<QByteArray>& chunks)
{
    QByteArray body;
    quint64 total = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        body += chunkOf(quint32(i), chunks[i]);
        total += quint64(chunks[i].size());
    }
    // The length counts the 24 header bytes (4 + 4 + 8 + 8) and the compressed chunks; total
    // counts the data before compression.
    return streamHeader(qint32(chunks.size()), quint64(24 + body.size()), total) + body;
}

QByteArray container(const QByteArray& body, const QByteArray& descriptor)
{
    return QByteArray("KPKG") + be32(quint32(descriptor.size())) + be64(quint64(16 + body.size())) + body +
           descriptor;
}

quint32 keyFor(quint64 size)
{
    const quint32 s = quint32(size & 0xFFFFFFFFu);
    const quint32 shifted = quint32((quint64(s) << 16) & 0xFFFFFFFFu);
    // For size 16, shifted is 0x100000, the XOR 0x100010, its complement 0xFFEFFFEF and the key
    // 0xFFEFFFFF.
    return s | (0xFFFFFFFFu - (s ^ shifted));
}

QByteArray scrambled(const QByteArray& plain)
{
    const quint32 key = keyFor(quint64(plain.size()));
    QByteArray out = plain;
    // The key's high byte meets byte 0, and the pattern repeats every 4 bytes. Scrambling twice
    // restores the input.
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ char(key >> (24 - 8 * (i % 4))));
    return out;
}

QByteArray mixedData(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    static const char words[] = "kalvix firmware chunk stream partition settings ";
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        // A run has at least 1 byte, so the loop ends, and the cap makes the result exactly size
        // bytes.
        const qsizetype run = qMin<qsizetype>(size - out.size(), 1 + random.bounded(5000));
        const bool text = random.bounded(2) == 0;
        for (qsizetype i = 0; i < run; ++i)
            out.append(text ? words[(out.size() * 7 + i / 3) % (sizeof words - 1)] : char(random.generate()));
    }
    return out;
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    // A short write counts as a failure too; the caller sees either as an empty path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace pkgtest
