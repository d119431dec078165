/*
 * A single slot passes results from the decoding thread to the consumer: decode fills it when
 * mReady is clear, nextChunk empties it and clears mReady. Both wait on the same condition
 * variable under one mutex.
 */
#include "cChunkReadAhead.h"

#include "cCompressedStream.h"

cChunkReadAhead::cChunkReadAhead(cCompressedStream& stream)
    : mStream(stream), mReady(false), mStop(false), mResult(false), mAtEnd(false),
      mThread(&cChunkReadAhead::decode, this)
{
}

cChunkReadAhead::~cChunkReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mChanged.notify_all();
    mThread.join();
}

void cChunkReadAhead::decode()
{
    for (;;) {
        QByteArray data;
        bool atEnd = false;
        const bool result = mStream.nextChunk(data, &atEnd);

        std::unique_lock<std::mutex> lock(mMutex);
        // The chunk is already decoded here and waits in a local until the slot is free; on a stop
        // it is discarded.
        mChanged.wait(lock, [this] { return !mReady || mStop; });
        if (mStop)
            return;
        mData = std::move(data);
        mResult = result;
        mAtEnd = atEnd;
        mReady = true;
        lock.unlock();
        mChanged.notify_all();
        if (!result)
            return;
    }
}

bool cChunkReadAhead::nextChunk(QByteArray& data, bool* atEnd)
{
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mReady; });
    const bool result = mResult;
    if (atEnd)
        *atEnd = mAtEnd;
    // Only a chunk frees the slot. A false result leaves mReady set, so later calls return at once
    // although the thread has ended.
    if (result) {
        data = std::move(mData);
        mData = QByteArray();
        mReady = false;
    } else {
        // The last result stays in the slot for any further call.
        data = QByteArray();
    }
    lock.unlock();
    mChanged.notify_all();
    return result;
}
