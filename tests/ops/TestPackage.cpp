/*
 * Builds a package in memory and writes it to disk in one go. WriteTestPackage turns each
 * component into a stream with ComponentStream, notes its offset and size in an XML descriptor
 * that goes after the last stream, then fills in the 16-byte header and scrambles the lot.
 * PatternData and SplitChunks supply the input, while ChunkEnds and TestComponent::Data give tests
 * the positions and plain bytes to expect.
 */
#include "TestPackage.h"

#include <QFile>

#include "cKvxPkgFile.h"

namespace {
void PutBe32(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(value >> shift));
}

void PutBe64(QByteArray& out, quint64 value)
{
    PutBe32(out, quint32(value >> 32));
    PutBe32(out, quint32(value));
}
} // namespace

QByteArray ComponentStream(const TestComponent& component)
{
    QByteArray chunks;
    quint64 total = 0;
    for (size_t i = 0; i < component.chunks.size(); ++i) {
        const QByteArray& plain = component.chunks[i];
        // qCompress puts the plain length in 4 big-endian bytes before the zlib data, so
        // payload.size() counts those too.
        const QByteArray payload = qCompress(plain, 6);
        PutBe32(chunks, quint32(i));
        PutBe32(chunks, quint32(payload.size()));
        PutBe32(chunks, quint32(plain.size()));
        chunks.append(payload);
        total += quint64(plain.size());
    }
    QByteArray stream("QCST");
    PutBe32(stream, quint32(component.chunkCountOverride >= 0 ? component.chunkCountOverride
                                                              : int32_t(component.chunks.size())));
    PutBe64(stream, quint64(24 + chunks.size()));
    PutBe64(stream, component.totalSizeOverride >= 0 ? quint64(component.totalSizeOverride) : total);
    stream.append(chunks);
    return stream;
}

std::vector<qint64> ChunkEnds(const QByteArray& stream)
{
    std::vector<qint64> ends;
    // Skips the 24-byte stream header. A chunk is 12 header bytes plus its payload, so a first
    // payload of 20 bytes ends at 24 + 12 + 20 = 56.
    qint64 at = 24;
    while (at + 12 <= stream.size()) {
        quint32 payload = 0;
        for (qint64 i = at + 4; i < at + 8; ++i)
            payload = (payload << 8) | uchar(stream[i]);
        at += 12 + qint64(payload);
        ends.push_back(at);
    }
    return ends;
}

QByteArray TestComponent::Data() const
{
    QByteArray data;
    for (const QByteArray& chunk : chunks)
        data.append(chunk);
    return data;
}

std::vector<QByteArray> SplitChunks(const QByteArray& data, int chunkSize)
{
    std::vector<QByteArray> chunks;
    // chunkSize must be positive, or offset never advances; empty data gives no chunks.
    for (int offset = 0; offset < data.size(); offset += chunkSize)
        chunks.push_back(data.mid(offset, chunkSize));
    return chunks;
}

QByteArray PatternData(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 0x9E3779B9u * quint32(seed + 1);
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Half the bytes repeat, so the data compresses somewhat.
        data[i] = (i / 64) % 2 ? char(seed) : char(state >> 24);
    }
    return data;
}

bool WriteTestPackage(const QString& path, int version, const std::vector<TestComponent>& components)
{
    // Reserves the header's 16 bytes so that file.size() is already the final offset of the stream
    // about to be appended; the first one lands at 16.
    QByteArray file(16, '\0');
    QByteArray descriptor("<KalvixPackage>");
    if (version >= 0)
        descriptor += "<Version value=\"" + QByteArray::number(version) + "\"/>";
    for (const TestComponent& component : components) {
        const QByteArray stream = ComponentStream(component);
        descriptor += "<SourceFile tag=\"" + QByteArray(component.tag.c_str()) + "\"";
        if (component.version >= 0)
            descriptor += " version=\"" + QByteArray::number(component.version) + "\"";
        descriptor += " offset=\"" + QByteArray::number(file.size()) + "\" size=\"" +
                      QByteArray::number(stream.size()) + "\"/>";
        file.append(stream);
    }
    descriptor += "</KalvixPackage>";

    QByteArray header("KPKG");
    PutBe32(header, quint32(descriptor.size()));
    PutBe64(header, quint64(file.size()));
    file.replace(0, 16, header);
    file.append(descriptor);

    // The key comes from the final file size, so scrambling has to wait until header and
    // descriptor are in place.
    cKvxPkgFile::scramble(file.data(), file.size(), 0, cKvxPkgFile::deriveKey(quint64(file.size())));
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(file) == file.size();
}
