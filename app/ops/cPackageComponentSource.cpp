/*
 * Opens package components as readers that own both the compressed stream and the decoder working
 * ahead on it.
 */
#include "cPackageComponentSource.h"

#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cParallelChunkDecoder.h"

namespace {
class ReadAheadReader : public cComponentReader
{
public:
    explicit ReadAheadReader(std::unique_ptr<cCompressedStream> stream)
        : mStream(std::move(stream)), mChunks(new cParallelChunkDecoder(*mStream))
    {
    }
    ~ReadAheadReader() override
    {
        // The decoding threads go before the stream they read.
        mChunks.reset();
        mStream->close();
    }

    quint64 totalSize() const override { return mStream->totalSize(); }
    bool nextChunk(QByteArray& data, bool* atEnd) override { return mChunks->nextChunk(data, atEnd); }

private:
    // Declared before mChunks because members are initialised in this order and the decoder is
    // built on *mStream. The stream lives on the heap, so its address stays the same when
    // ownership moves into the reader.
    std::unique_ptr<cCompressedStream> mStream;
    std::unique_ptr<cParallelChunkDecoder> mChunks;
};
} // namespace

cPackageComponentSource::cPackageComponentSource(cKvxPackage* package) : mPackage(package) {}

quint8 cPackageComponentSource::componentVersion(const std::string& name) const
{
    // Without a package, 255 is returned, the value the package check treats as having no version.
    return mPackage ? mPackage->componentVersion(name) : quint8(255);
}

std::unique_ptr<cComponentReader> cPackageComponentSource::open(const std::string& name)
{
    std::unique_ptr<cCompressedStream> stream(new cCompressedStream);
    // Null covers both a missing package and a component that does not open, so the caller must
    // test the result.
    if (!mPackage || !mPackage->openComponent(name, *stream))
        return nullptr;
    return std::unique_ptr<cComponentReader>(new ReadAheadReader(std::move(stream)));
}
