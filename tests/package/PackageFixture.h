// Builders for package bytes in tests: plain container and stream layouts
// made field by field, and a byte-wise scrambler written apart from the
// reader's word-wise one.
#ifndef PACKAGEFIXTURE_H
#define PACKAGEFIXTURE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace pkgtest {

QByteArray be32(quint32 value);
QByteArray be64(quint64 value);

// A chunk with explicit fields.
QByteArray chunk(quint32 index, const QByteArray& payload, quint32 dataSize);
// A well-formed chunk of data, compressed as qCompress does.
QByteArray chunkOf(quint32 index, const QByteArray& data);
QByteArray streamHeader(qint32 count, quint64 length, quint64 total);
// A well-formed stream of the given chunk data.
QByteArray streamOf(const QList<QByteArray>& chunks);

// A container: header ("KPKG", L, D) + body + descriptor, with D = 16 +
// body size and L = descriptor size.
QByteArray container(const QByteArray& body, const QByteArray& descriptor);

// The key of a file of size bytes, computed byte by byte from the rule.
quint32 keyFor(quint64 size);
// plain XORed byte by byte with the key stream of a file of its own size.
QByteArray scrambled(const QByteArray& plain);

// Mixed test data: runs of text-like bytes and of pseudo-random bytes.
QByteArray mixedData(qsizetype size, quint32 seed);

// Writes bytes to dir/name and returns the path.
QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes);

} // namespace pkgtest

#endif
