// cChunkReadAhead: decodes a component stream one chunk ahead of its consumer,
// on a thread of its own, so that inflating the next chunk overlaps with
// writing the current one to the device. At most one decoded chunk waits,
// so at most three exist at a time: the one being written, the one waiting
// and the one being decoded (one more than a strict one-ahead design, which
// keeps the pipeline full when chunks alternate between cheap and costly to
// inflate). The stream is used only by the decoding thread until the object
// is destroyed, which stops and joins that thread.
#ifndef CCHUNKREADAHEAD_H
#define CCHUNKREADAHEAD_H

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>

class cCompressedStream;

class cChunkReadAhead
{
public:
    // Starts decoding at once; the stream must be open and outlive this object.
    explicit cChunkReadAhead(cCompressedStream& stream);
    ~cChunkReadAhead();

    cChunkReadAhead(const cChunkReadAhead&) = delete;
    cChunkReadAhead& operator=(const cChunkReadAhead&) = delete;

    // As cCompressedStream::nextChunk: true with the next chunk's data; false
    // at the end (atEnd set) or on a failure (atEnd clear). After a false,
    // every later call returns the same.
    bool nextChunk(QByteArray& data, bool* atEnd);

private:
    void decode();

    cCompressedStream& mStream;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mReady; // a result waits in the slot
    bool mStop;  // the consumer is gone
    QByteArray mData;
    bool mResult;
    bool mAtEnd;
    std::thread mThread;
};

#endif
