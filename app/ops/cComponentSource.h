// cComponentSource: where an operation thread takes the package components it
// writes: their versions and their decoded chunks, in order. A thread on its
// own reads the package itself (cPackageComponentSource); the threads of a
// fleet share one decoding of each component (cFleetComponentSource).
#ifndef CCOMPONENTSOURCE_H
#define CCOMPONENTSOURCE_H

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <string>

// The chunks of one component for one writer. Destroying the reader means
// the writer takes no further chunks.
class cComponentReader
{
public:
    virtual ~cComponentReader() = default;
    // The component's announced plain size T.
    virtual quint64 totalSize() const = 0;
    // As cCompressedStream::nextChunk: true with the next chunk; false at the
    // end (atEnd set) or on a failure (atEnd clear).
    virtual bool nextChunk(QByteArray& data, bool* atEnd) = 0;
};

class cComponentSource
{
public:
    virtual ~cComponentSource() = default;
    // The component's version byte; 255 when absent or without a version.
    virtual quint8 componentVersion(const std::string& name) const = 0;
    // The writer will not write this component.
    virtual void skip(const std::string& name) = 0;
    // The component's chunks for this writer; null when the component cannot
    // be opened.
    virtual std::unique_ptr<cComponentReader> open(const std::string& name) = 0;
    // The writer takes no further component (its writing is over, whether
    // or not something follows on the device, such as a read-back).
    virtual void finish() {}
};

#endif
