/*
 * One thread decodes chunks into a window that several consumers read, each at its own position. A
 * chunk's sequence number minus mFirst is its index in the window, and the front is dropped once
 * no active consumer still needs it. One mutex guards this state, and one condition variable
 * signals both room for the decoder and data for consumers, hence notify_all.
 */
#include "cChunkFanOut.h"

#include <algorithm>

#include "cCompressedStream.h"
#include "cParallelChunkDecoder.h"

cChunkFanOut::cChunkFanOut(std::unique_ptr<cCompressedStream> stream, int consumers, int depth,
                           int decodeThreads)
    : mStream(std::move(stream)), mTotalSize(mStream ? mStream->totalSize() : 0), mDepth(std::max(1, depth)),
      mFirst(0), mNext(size_t(std::max(0, consumers)), 0), mActive(size_t(std::max(0, consumers)), true),
      mEnded(false), mEndAtEnd(false), mEndSequence(0), mStopped(false)
{
    if (mStream) {
        mDecoder.reset(new cParallelChunkDecoder(*mStream, decodeThreads));
        mThread = std::thread(&cChunkFanOut::decode, this);
    } else {
        // Nothing to decode: every consumer gets the failure.
        mEnded = true;
    }
}

cChunkFanOut::~cChunkFanOut()
{
    stop();
    if (mStream)
        mStream->close();
}

void cChunkFanOut::stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopped = true;
    }
    mChanged.notify_all();
    if (mThread.joinable())
        mThread.join();
    // Its decodes still running end before anything else may use the stream.
    mDecoder.reset();
}

bool cChunkFanOut::anyActive() const
{
    return std::find(mActive.begin(), mActive.end(), true) != mActive.end();
}

// A consumer holds the front while its next number is at most mFirst. With chunks 5, 6 and 7
// waiting and next numbers 7 and 6, only 5 goes. With no active consumer the whole window is
// emptied.
void cChunkFanOut::dropTaken()
{
    while (!mWindow.empty()) {
        for (size_t i = 0; i < mNext.size(); ++i) {
            if (mActive[i] && mNext[i] <= mFirst)
                return;
        }
        mWindow.pop_front();
        ++mFirst;
    }
}

void cChunkFanOut::decode()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return mStopped || !anyActive() || int(mWindow.size()) < mDepth; });
            if (mStopped || !anyActive())
                return;
        }
        QByteArray data;
        bool atEnd = false;
        // Decoded without the lock, so consumers keep taking chunks meanwhile. The room found
        // above cannot vanish, as only this thread adds to the window.
        const bool result = mDecoder->nextChunk(data, &atEnd);

        std::unique_lock<std::mutex> lock(mMutex);
        if (mStopped)
            return;
        if (result) {
            mWindow.push_back(std::move(data));
        } else {
            mEnded = true;
            mEndAtEnd = atEnd;
            // Dropping a chunk raises mFirst and shortens the window by one, so the sum holds:
            // with 5 and 6 waiting, the end is at 7.
            mEndSequence = mFirst + mWindow.size();
        }
        lock.unlock();
        mChanged.notify_all();
        if (!result)
            return;
    }
}

bool cChunkFanOut::nextChunk(int consumer, QByteArray& data, bool* atEnd)
{
    if (atEnd)
        *atEnd = false;
    std::unique_lock<std::mutex> lock(mMutex);
    if (consumer < 0 || size_t(consumer) >= mNext.size() || !mActive[size_t(consumer)]) {
        data = QByteArray();
        return false;
    }
    uint64_t& next = mNext[size_t(consumer)];
    mChanged.wait(lock, [this, &next] { return next < mFirst + mWindow.size() || mEnded || mStopped; });
    // Tested before the end and stop flags, so chunks already in the window are still delivered
    // after either.
    if (next < mFirst + mWindow.size()) {
        // A shared copy: the bytes stay where the decoder put them.
        data = mWindow[size_t(next - mFirst)];
        ++next;
        dropTaken();
        lock.unlock();
        mChanged.notify_all();
        return true;
    }
    data = QByteArray();
    if (mEnded && next == mEndSequence && atEnd)
        *atEnd = mEndAtEnd;
    return false;
}

void cChunkFanOut::leave(int consumer)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (consumer < 0 || size_t(consumer) >= mActive.size())
            return;
        mActive[size_t(consumer)] = false;
        // The leaver may have been the last one holding back the front.
        dropTaken();
    }
    mChanged.notify_all();
}
