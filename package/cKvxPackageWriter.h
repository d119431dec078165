// Produces firmware packages: one chunked, compressed stream per component,
// the XML descriptor at the end, and the whole file scrambled with the key of
// its final size. Component data is read and compressed one chunk at a time,
// so no component is ever held in memory whole.
#ifndef CKVXPACKAGEWRITER_H
#define CKVXPACKAGEWRITER_H

#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>
#include <vector>

#include "cCompressedStream.h"

namespace DravoPlatform {
class File;
}

class cKvxPackageWriter
{
public:
    static constexpr qint64 kDefaultChunkSize = 256 * 1024;
    // The most a reader accepts in one chunk (cCompressedStream::kMaxChunkDataSize).
    static constexpr qint64 kMaxChunkSize = cCompressedStream::kMaxChunkDataSize;

    cKvxPackageWriter();

    void setVersion(quint8 version) { mVersion = version; }
    // 1 to kMaxChunkSize bytes of plain data per chunk; false otherwise.
    bool setChunkSize(qint64 bytes);
    // zlib level 0 to 9, or -1 for zlib's default; false otherwise.
    bool setCompressionLevel(int level);

    // Adds a component read from the file at path when the package is written.
    bool addComponent(const QString& tag, quint8 version, const QString& path);
    // Adds a component read from source (open, readable, not owned) from its
    // current position to its end when the package is written.
    bool addComponent(const QString& tag, quint8 version, QIODevice* source);

    // Receives the package's bytes as they are written in their final form,
    // each byte once, in order from the first to the last (the whole file),
    // before the file is put in place. Signing hashes them: the signature is
    // then of the bytes written, whatever the file's name leads to later.
    using WrittenBytesSink = std::function<void(const char* data, qint64 length)>;
    void setWrittenBytesSink(WrittenBytesSink sink) { mWrittenBytesSink = std::move(sink); }

    // Writes the package to fileName, replacing it only once the new package
    // is complete: written under a temporary name beside it and renamed into
    // place, so that a link at fileName is replaced, never written through.
    // False with errorString() set on any failure.
    bool write(const QString& fileName);

    QString errorString() const { return mError; }

private:
    struct Component
    {
        QString tag;
        quint8 version;
        QString path;       // read from this file, or
        QIODevice* source;  // from this device
        quint64 offset = 0; // filled while writing
        quint64 length = 0;
    };

    bool checkTag(const QString& tag);
    // at is where the next bytes go; it moves past what is written.
    bool writeStream(DravoPlatform::File& out, quint64& at, Component& component);
    bool writeAll(DravoPlatform::File& out, quint64& at, const QByteArray& data);
    bool writeAt(DravoPlatform::File& out, quint64 at, const char* data, qint64 length);
    bool scrambleInPlace(DravoPlatform::File& out, quint64 size);
    QByteArray descriptor() const;
    bool fail(const QString& message);

    quint8 mVersion;
    qint64 mChunkSize;
    int mLevel;
    std::vector<Component> mComponents;
    WrittenBytesSink mWrittenBytesSink;
    QString mError;
};

#endif
