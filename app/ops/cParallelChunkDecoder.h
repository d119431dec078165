// cParallelChunkDecoder: delivers a component stream's chunks in order while
// inflating several of them at once on a pool of threads, one per core by
// default. Compressed payloads are read in order on the consumer's thread
// (from the package's private copy in memory, a copy of bytes); their
// decoding runs on the pool while the consumer works on the chunk it was
// given, so that decoding overlaps writing and uses every core.
//
// Memory is bounded: at most `threads + 1` chunks are read ahead of the one
// the consumer holds, and a chunk is read ahead only while the bytes the
// decoder holds stay under a budget: the compressed and decoded bytes in
// flight, and the buffers it keeps for reuse (the payloads of chunks already
// decoded, the consumer's previous chunk handed back by nextChunk). A buffer
// is kept only while it fits in the budget and is released otherwise, so a
// stream of huge chunks holds no more than the chunk the consumer holds, the
// budget and one chunk ahead (its payload and its data), however many cores
// decode.
//
// Faults come in stream order: a chunk that does not decode is reported when
// its turn comes, after every chunk before it has been delivered, and nothing
// after it is delivered.
#ifndef CPARALLELCHUNKDECODER_H
#define CPARALLELCHUNKDECODER_H

#include <QByteArray>
#include <QThreadPool>

#include <future>
#include <vector>

class cCompressedStream;

class cParallelChunkDecoder
{
public:
    static constexpr quint64 kDefaultBudget = 16 * 1024 * 1024;

    // The stream must be open and outlive the decoder, and is read only
    // through it. threads 0: one per core.
    explicit cParallelChunkDecoder(cCompressedStream& stream, int threads = 0, quint64 budget = kDefaultBudget);
    // Waits for the decodes still running.
    ~cParallelChunkDecoder();

    cParallelChunkDecoder(const cParallelChunkDecoder&) = delete;
    cParallelChunkDecoder& operator=(const cParallelChunkDecoder&) = delete;

    // As cCompressedStream::nextChunk: true with the next chunk's data; false
    // at the end (atEnd set) or on a fault (atEnd clear). After a false,
    // every later call returns the same. data's previous buffer is reused for
    // a later chunk when nothing else shares it and it fits in the budget;
    // otherwise the decoder lets go of it.
    bool nextChunk(QByteArray& data, bool* atEnd);

    // The bytes the decoder holds, or will hold once the decodes in flight
    // are done: payloads and decoded chunks in flight, buffers kept for reuse.
    // The consumer's chunk is not among them.
    quint64 heldBytes() const { return mHeld; }

private:
    struct Slot
    {
        QByteArray payload;
        QByteArray data;
        quint32 dataSize = 0;
        quint64 held = 0; // the bytes this slot holds or will hold (see heldBytes)
        bool decoded = false;
        std::future<void> ready;
    };

    // Reads and hands to the pool as many payloads as the ring and the
    // budget allow.
    void readAhead();
    // Sets slot.held to what its buffers hold now, mHeld to match.
    void recount(Slot& slot, quint64 held);

    cCompressedStream& mStream;
    const quint64 mBudget;
    std::vector<Slot> mRing;
    QThreadPool mPool;
    size_t mIssued = 0; // payloads read so far
    size_t mTaken = 0;  // chunks delivered (or refused) so far
    quint64 mHeld = 0;
    bool mReading = true;       // the stream may hold further payloads
    bool mStreamAtEnd = false;  // the stream ended regularly
    bool mFinished = false;     // a false has been returned
    bool mFinishedAtEnd = false;
};

#endif
