#include "cKvxPackageWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <limits>

#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cKvxPkgFile.h"

namespace {
void putBe32(char* p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

void putBe64(char* p, quint64 v)
{
    putBe32(p, quint32(v >> 32));
    putBe32(p + 4, quint32(v));
}

// Reads until want bytes have arrived or the source ends; -1 on a read error.
qint64 readFull(QIODevice* source, char* data, qint64 want)
{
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

bool cKvxPackageWriter::fail(const QString& message)
{
    mError = message;
    return false;
}

bool cKvxPackageWriter::setChunkSize(qint64 bytes)
{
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
        const char16_t u = c.unicode();
        if (u > 0xFF || u < 0x20 || (u >= 0x7F && u < 0xA0))
            return fail(
                QStringLiteral("component tag '%1' has a character that a package cannot carry").arg(tag));
    }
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
    mComponents.push_back(Component{tag, version, path, nullptr});
    return true;
}

bool cKvxPackageWriter::addComponent(const QString& tag, quint8 version, QIODevice* source)
{
    if (!checkTag(tag))
        return false;
    if (!source || !source->isOpen() || !source->isReadable())
        return fail(QStringLiteral("the data of component '%1' is not readable").arg(tag));
    mComponents.push_back(Component{tag, version, QString(), source});
    return true;
}

bool cKvxPackageWriter::writeAll(QFileDevice& out, const QByteArray& data)
{
    if (out.write(data) != data.size())
        return fail(QStringLiteral("cannot write '%1': %2").arg(out.fileName(), out.errorString()));
    return true;
}

bool cKvxPackageWriter::writeStream(QFileDevice& out, Component& component)
{
    QFile file;
    QIODevice* source = component.source;
    if (!source) {
        file.setFileName(component.path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read '%1': %2").arg(component.path, file.errorString()));
        source = &file;
    }

    const qint64 start = out.pos();
    if (!writeAll(out, QByteArray(cCompressedStream::kHeaderSize, '\0')))
        return false;

    QByteArray chunk(mChunkSize, Qt::Uninitialized);
    qint32 count = 0;
    quint64 total = 0;
    for (;;) {
        const qint64 got = readFull(source, chunk.data(), mChunkSize);
        if (got < 0) {
            return fail(QStringLiteral("cannot read the data of component '%1': %2")
                            .arg(component.tag, source->errorString()));
        }
        if (got == 0)
            break;
        if (count == std::numeric_limits<qint32>::max())
            return fail(
                QStringLiteral("component '%1' needs too many chunks; use larger ones").arg(component.tag));
        const QByteArray payload = qCompress(reinterpret_cast<const uchar*>(chunk.constData()), got, mLevel);
        if (payload.size() < 4 || quint64(payload.size()) > std::numeric_limits<quint32>::max())
            return fail(QStringLiteral("cannot compress the data of component '%1'").arg(component.tag));
        char header[cCompressedStream::kChunkHeaderSize];
        putBe32(header, quint32(count));
        putBe32(header + 4, quint32(payload.size()));
        putBe32(header + 8, quint32(got));
        if (!writeAll(out, QByteArray::fromRawData(header, sizeof header)) || !writeAll(out, payload))
            return false;
        ++count;
        total += quint64(got);
        if (got < mChunkSize && !source->isSequential())
            break;
    }

    const qint64 end = out.pos();
    char header[cCompressedStream::kHeaderSize];
    header[0] = 'Q';
    header[1] = 'C';
    header[2] = 'S';
    header[3] = 'T';
    putBe32(header + 4, quint32(count));
    putBe64(header + 8, quint64(end - start));
    putBe64(header + 16, total);
    if (!out.seek(start) || !writeAll(out, QByteArray::fromRawData(header, sizeof header)) || !out.seek(end))
        return fail(QStringLiteral("cannot write '%1': %2").arg(out.fileName(), out.errorString()));
    component.offset = quint64(start);
    component.length = quint64(end - start);
    return true;
}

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

bool cKvxPackageWriter::scrambleInPlace(QFileDevice& out)
{
    if (!out.flush())
        return fail(QStringLiteral("cannot write '%1': %2").arg(out.fileName(), out.errorString()));
    const qint64 size = out.size();
    const quint32 key = cKvxPkgFile::deriveKey(quint64(size));
    QByteArray block(qMin(size, kScrambleBlock), Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += block.size()) {
        const qint64 n = qMin(qint64(block.size()), size - at);
        if (!out.seek(at) || out.read(block.data(), n) != n)
            return fail(QStringLiteral("cannot read back '%1': %2").arg(out.fileName(), out.errorString()));
        cKvxPkgFile::scramble(block.data(), n, at, key);
        if (!out.seek(at) || out.write(block.constData(), n) != n)
            return fail(QStringLiteral("cannot write '%1': %2").arg(out.fileName(), out.errorString()));
    }
    if (!out.flush())
        return fail(QStringLiteral("cannot write '%1': %2").arg(out.fileName(), out.errorString()));
    return true;
}

bool cKvxPackageWriter::write(const QString& fileName)
{
    mError.clear();
    const QFileInfo target(fileName);
    QTemporaryFile out(target.absolutePath() + QLatin1Char('/') + target.fileName() +
                       QStringLiteral(".XXXXXX"));
    if (!out.open())
        return fail(QStringLiteral("cannot create '%1': %2").arg(fileName, out.errorString()));

    // The container header is written last, once the descriptor's place is known.
    if (!writeAll(out, QByteArray(cKvxPackage::kHeaderSize, '\0')))
        return false;
    for (Component& component : mComponents) {
        if (!writeStream(out, component))
            return false;
    }
    const qint64 descriptorAt = out.pos();
    const QByteArray text = descriptor();
    if (!writeAll(out, text))
        return false;
    char header[cKvxPackage::kHeaderSize] = {'K', 'P', 'K', 'G'};
    putBe32(header + 4, quint32(text.size()));
    putBe64(header + 8, quint64(descriptorAt));
    if (!out.seek(0) || !writeAll(out, QByteArray::fromRawData(header, sizeof header)))
        return false;
    if (!scrambleInPlace(out))
        return false;

    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
    const QString temporaryName = out.fileName();
    out.close();
    // Replace the target in one step where the platform allows it.
    if (std::rename(QFile::encodeName(temporaryName).constData(), QFile::encodeName(fileName).constData()) !=
        0) {
        QFile::remove(fileName);
        if (!QFile::rename(temporaryName, fileName))
            return fail(QStringLiteral("cannot create '%1'").arg(fileName));
    }
    out.setAutoRemove(false);
    return true;
}
