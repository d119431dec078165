// cChunkFanOut: decodes one component stream once, read on a thread of its
// own and inflated on every core (cParallelChunkDecoder), and hands every
// decoded chunk to a fixed set of consumers (the writers of
// several devices), each of which takes the chunks in order at its own pace.
//
// Memory is bounded whatever the number of consumers: decoded chunks wait in a
// window of at most `depth` chunks, and the decoder stops while the window is
// full, i.e. until the slowest consumer still taking part has taken the
// window's oldest chunk. A chunk is handed out as a shared, read-only
// QByteArray, so every consumer reads the same bytes; a consumer holds at
// most the chunk it is writing, which is in the window or the one just before
// it. So at most depth + 1 decoded chunks are handed out or waiting at a
// time, however many consumers there are, and the decoder holds at most its
// own read-ahead besides (one chunk per core and one more, within its budget).
//
// A consumer that fails leaves: it no longer holds the window back, so the
// others go on. When every consumer has left, the decoder stops.
#ifndef CCHUNKFANOUT_H
#define CCHUNKFANOUT_H

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class cCompressedStream;
class cParallelChunkDecoder;

class cChunkFanOut
{
public:
    static constexpr int kDefaultDepth = 4;

    // Takes the open stream and starts decoding it at once for consumers
    // numbered 0 to consumers - 1. depth is at least 1; decodeThreads 0
    // inflates on every core.
    cChunkFanOut(std::unique_ptr<cCompressedStream> stream, int consumers, int depth = kDefaultDepth,
                 int decodeThreads = 0);
    // Stops the decoder (see stop) and closes the stream.
    ~cChunkFanOut();

    cChunkFanOut(const cChunkFanOut&) = delete;
    cChunkFanOut& operator=(const cChunkFanOut&) = delete;

    // T of the stream (its announced plain size).
    quint64 totalSize() const { return mTotalSize; }

    // As cCompressedStream::nextChunk, for one consumer: true with its next
    // chunk; false at the end (atEnd set) or on a decoding failure (atEnd
    // clear), once that consumer has taken every chunk before it. After a
    // false, every later call returns the same. A consumer that has left, or
    // a number out of range, gets false with atEnd clear.
    bool nextChunk(int consumer, QByteArray& data, bool* atEnd);

    // The consumer takes no further chunks; the window no longer waits for it.
    void leave(int consumer);

    // Ends the decoder thread and waits for it. Consumers still waiting, and
    // later calls, get false with atEnd clear unless the stream's end or
    // failure had already been decoded. Afterwards nobody touches the stream,
    // so its device may be used for something else.
    void stop();

private:
    void decode();
    void dropTaken(); // with the lock held: drops window chunks every consumer has taken
    bool anyActive() const;

    std::unique_ptr<cCompressedStream> mStream;
    std::unique_ptr<cParallelChunkDecoder> mDecoder; // used by the decoding thread only
    const quint64 mTotalSize;
    const int mDepth;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<QByteArray> mWindow; // chunks mFirst, mFirst + 1, ...
    uint64_t mFirst;                // sequence number of mWindow.front()
    std::vector<uint64_t> mNext;    // per consumer: sequence number of its next chunk
    std::vector<bool> mActive;      // per consumer: still taking chunks
    bool mEnded;                    // the stream's end or failure was decoded
    bool mEndAtEnd;                 // ... and it was the regular end
    uint64_t mEndSequence;          // number of chunks before the end
    bool mStopped;
    std::thread mThread;
};

#endif
