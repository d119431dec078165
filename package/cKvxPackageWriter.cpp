/*
 * Lays a package out front to back in a temporary file, then goes back to fill in the headers
 * whose values were unknown at first, and finally scrambles the result. Components are merely
 * registered beforehand; their data is read during the write. One running offset passes through
 * the stream and descriptor steps, and each finished stream records its place in its component
 * entry, from which the descriptor is built. The order is therefore fixed: streams, descriptor,
 * container header, scrambling, commit. A failing step stores a message and returns false up the
 * chain.
 */
#include "cKvxPackageWriter.h"

#include <QFile>

#include <limits>

#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cKvxPkgFile.h"
#include "platform/File.h"

namespace {
void putBe32(char* p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

// High half first, so the eight bytes read back correctly through be64 in the reader.
void putBe64(char* p, quint64 v)
{
    putBe32(p, quint32(v >> 32));
    putBe32(p + 4, quint32(v));
}

// Reads until want bytes have arrived or the source ends; -1 on a read error.
qint64 readFull(QIODevice* source, char* data, qint64 want)
{
    // A result shorter than want, 0 included, means the source ended. On an error the bytes
    // already gathered are dropped.
    qint64 got = 0;
    while (got < want) {
        const qint64 r = source->read(data + got, want - got);
        if (r < 0)
            return -1;
        if (r == 0) {
            // A pipe or socket may simply have nothing yet.
            if (source->isSequential() && !source->atEnd() && source->waitForReadyRead(-1))
                continue;
            break;
        }
        got += r;
    }
    return got;
}

constexpr qint64 kScrambleBlock = 1 << 20;
} // namespace

cKvxPackageWriter::cKvxPackageWriter() : mVersion(0), mChunkSize(kDefaultChunkSize), mLevel(-1) {}

// Returns false so that callers can record the message and give up in one statement.
bool cKvxPackageWriter::fail(const QString& message)
{
    mError = message;
    return false;
}

bool cKvxPackageWriter::setChunkSize(qint64 bytes)
{
    // A refused value leaves the earlier chunk size in force.
    if (bytes < 1 || bytes > kMaxChunkSize)
        return fail(QStringLiteral("chunk size must be between 1 and %1 bytes").arg(kMaxChunkSize));
    mChunkSize = bytes;
    return true;
}

bool cKvxPackageWriter::setCompressionLevel(int level)
{
    if (level < -1 || level > 9)
        return fail(QStringLiteral("compression level must be between 0 and 9"));
    mLevel = level;
    return true;
}

bool cKvxPackageWriter::checkTag(const QString& tag)
{
    if (tag.isEmpty())
        return fail(QStringLiteral("a component needs a tag"));
    // The descriptor is Latin-1 text; control characters would not survive
    // XML attribute normalisation, and a zero byte would cut the descriptor.
    for (QChar c : tag) {
        // For example, U+00E9 passes, while U+20AC is above 0xFF and is refused.
        const char16_t u = c.unicode();
        if (u > 0xFF || u < 0x20 || (u >= 0x7F && u < 0xA0))
            return fail(
                QStringLiteral("component tag '%1' has a character that a package cannot carry").arg(tag));
    }
    // The reader uses the first element carrying a tag, so a second component with the same tag
    // could not be reached by name.
    for (const Component& component : mComponents) {
        if (component.tag == tag)
            return fail(QStringLiteral("component '%1' is given twice").arg(tag));
    }
    return true;
}

bool cKvxPackageWriter::addComponent(const QString& tag, quint8 version, const QString& path)
{
    if (!checkTag(tag))
        return false;
    // The path is not opened here; a missing file shows up as a failure of write().
    mComponents.push_back(Component{tag, version, path, nullptr});
    return true;
}

bool cKvxPackageWriter::addComponent(const QString& tag, quint8 version, QIODevice* source)
{
    if (!checkTag(tag))
        return false;
    if (!source || !source->isOpen() || !source->isReadable())
        return fail(QStringLiteral("the data of component '%1' is not readable").arg(tag));
    // Just the pointer is kept, so the device must stay alive and open until write() has run.
    mComponents.push_back(Component{tag, version, QString(), source});
    return true;
}

bool cKvxPackageWriter::writeAt(DravoPlatform::File& out, quint64 at, const char* data, qint64 length)
{
    if (!out.WriteAt(at, data, size_t(length)))
        return fail(QString::fromStdString(out.Error()));
    return true;
}

// Appends data at the running offset, which stays where it was if the write fails.
bool cKvxPackageWriter::writeAll(DravoPlatform::File& out, quint64& at, const QByteArray& data)
{
    if (!writeAt(out, at, data.constData(), data.size()))
        return false;
    at += quint64(data.size());
    return true;
}

bool cKvxPackageWriter::writeStream(DravoPlatform::File& out, quint64& at, Component& component)
{
    // Declared outside the branch because source may point to it until the function returns.
    QFile file;
    QIODevice* source = component.source;
    if (!source) {
        file.setFileName(component.path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read '%1': %2").arg(component.path, file.errorString()));
        source = &file;
    }

    const quint64 start = at;
    // Reserves the stream header with zeros; its count, length and total are known only after the
    // last chunk.
    if (!writeAll(out, at, QByteArray(cCompressedStream::kHeaderSize, '\0')))
        return false;

    // One buffer serves all chunks. With 262144-byte chunks, a 600000-byte file gives chunks of
    // 262144, 262144 and 75712 bytes, so count is 3 and total 600000.
    QByteArray chunk(mChunkSize, Qt::Uninitialized);
    qint32 count = 0;
    quint64 total = 0;
    for (;;) {
        const qint64 got = readFull(source, chunk.data(), mChunkSize);
        if (got < 0) {
            return fail(QStringLiteral("cannot read the data of component '%1': %2")
                            .arg(component.tag, source->errorString()));
        }
        // Reached for an empty source, which yields a bare 24-byte stream with no chunks, and for
        // data that is an exact multiple of the chunk size. No empty chunk is written.
        if (got == 0)
            break;
        // The count is stored as a signed 32-bit number, so it must not pass that limit.
        if (count == std::numeric_limits<qint32>::max())
            return fail(
                QStringLiteral("component '%1' needs too many chunks; use larger ones").arg(component.tag));
        // qCompress puts the plain length in 4 big-endian bytes before the zlib stream, which is
        // the payload layout decodePayload expects.
        const QByteArray payload = qCompress(reinterpret_cast<const uchar*>(chunk.constData()), got, mLevel);
        if (payload.size() < 4 || quint64(payload.size()) > std::numeric_limits<quint32>::max())
            return fail(QStringLiteral("cannot compress the data of component '%1'").arg(component.tag));
        char header[cCompressedStream::kChunkHeaderSize];
        putBe32(header, quint32(count));
        putBe32(header + 4, quint32(payload.size()));
        putBe32(header + 8, quint32(got));
        // fromRawData does not copy, which is fine here because header outlives the call.
        if (!writeAll(out, at, QByteArray::fromRawData(header, sizeof header)) || !writeAll(out, at, payload))
            return false;
        ++count;
        total += quint64(got);
        // A short read from a file means its end, which saves another read. A sequential source
        // goes round again until it delivers nothing.
        if (got < mChunkSize && !source->isSequential())
            break;
    }

    const quint64 end = at;
    char header[cCompressedStream::kHeaderSize];
    header[0] = 'Q';
    header[1] = 'C';
    header[2] = 'S';
    header[3] = 'T';
    putBe32(header + 4, quint32(count));
    putBe64(header + 8, quint64(end - start));
    putBe64(header + 16, total);
    // Overwrites the reserved bytes without moving the running offset.
    if (!writeAt(out, start, header, sizeof header))
        return false;
    component.offset = start;
    component.length = end - start;
    return true;
}

// Needs the offset and length that writeStream fills in, so it must run after all the streams are
// written.
QByteArray cKvxPackageWriter::descriptor() const
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<KalvixPackage>\n");
    xml += QStringLiteral("  <Version value=\"%1\"/>\n").arg(int(mVersion));
    for (const Component& component : mComponents) {
        xml += QStringLiteral("  <SourceFile tag=\"%1\" version=\"%2\" offset=\"%3\" size=\"%4\"/>\n")
                   .arg(component.tag.toHtmlEscaped())
                   .arg(int(component.version))
                   .arg(component.offset)
                   .arg(component.length);
    }
    xml += QStringLiteral("</KalvixPackage>\n");
    return xml.toLatin1();
}

bool cKvxPackageWriter::scrambleInPlace(DravoPlatform::File& out, quint64 size)
{
    // The reader derives the key from the size of the file it opens, so size must be the final
    // length.
    const quint32 key = cKvxPkgFile::deriveKey(size);
    QByteArray block(qMin(qint64(size), kScrambleBlock), Qt::Uninitialized);
    // A file of 2621440 bytes takes blocks at 0, 1048576 and 2097152, the last with n = 524288.
    // The block's offset goes to scramble, as the reader's header check passes 0 for the start of
    // the file.
    for (quint64 at = 0; at < size; at += quint64(block.size())) {
        const qint64 n = qMin(qint64(block.size()), qint64(size - at));
        if (!out.ReadAt(at, block.data(), size_t(n)))
            return fail(QString::fromStdString(out.Error()));
        cKvxPkgFile::scramble(block.data(), n, qint64(at), key);
        if (!writeAt(out, at, block.constData(), n))
            return false;
        // The file's final bytes, in order: this pass rewrites all of them.
        if (mWrittenBytesSink)
            mWrittenBytesSink(block.constData(), n);
    }
    return true;
}

bool cKvxPackageWriter::write(const QString& fileName)
{
    mError.clear();
    DravoPlatform::ReplacementFile replacement(fileName.toUtf8().toStdString());
    if (!replacement.Create())
        return fail(QStringLiteral("cannot create '%1': %2")
                        .arg(fileName, QString::fromStdString(replacement.Error())));
    DravoPlatform::File& out = replacement.Content();

    // The container header is written last, once the descriptor's place is known.
    quint64 at = 0;
    if (!writeAll(out, at, QByteArray(cKvxPackage::kHeaderSize, '\0')))
        return false;
    for (Component& component : mComponents) {
        if (!writeStream(out, at, component))
            return false;
    }
    // The descriptor goes last because the reader demands that offset plus length equal the file
    // size: 1000 + 200 for a 1200-byte file.
    const quint64 descriptorAt = at;
    const QByteArray text = descriptor();
    if (!writeAll(out, at, text))
        return false;
    char header[cKvxPackage::kHeaderSize] = {'K', 'P', 'K', 'G'};
    putBe32(header + 4, quint32(text.size()));
    putBe64(header + 8, descriptorAt);
    // The header must be in place before scrambling, which covers it too; at is by now the whole
    // file's length.
    if (!writeAt(out, 0, header, sizeof header) || !scrambleInPlace(out, at))
        return false;
    // Nothing is left behind when the replacement fails (or anything above
    // did: the replacement is discarded with it).
    if (!replacement.Commit())
        return fail(QString::fromStdString(replacement.Error()));
    return true;
}
