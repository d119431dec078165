#include "cParallelChunkDecoder.h"

#include <QThread>

#include <algorithm>
#include <utility>

#include "cCompressedStream.h"

cParallelChunkDecoder::cParallelChunkDecoder(cCompressedStream& stream, int threads, quint64 budget)
    : mStream(stream), mBudget(budget)
{
    const int workers = threads > 0 ? threads : std::max(1, QThread::idealThreadCount());
    mRing.resize(size_t(workers) + 1);
    mPool.setMaxThreadCount(workers);
}

cParallelChunkDecoder::~cParallelChunkDecoder()
{
    mPool.waitForDone();
}

void cParallelChunkDecoder::readAhead()
{
    while (mReading && mIssued - mTaken < mRing.size() && (mIssued == mTaken || mInFlight < mBudget)) {
        Slot& slot = mRing[mIssued % mRing.size()];
        if (!mStream.nextPayload(slot.payload, slot.dataSize, &mStreamAtEnd)) {
            mReading = false;
            return;
        }
        mInFlight += quint64(slot.payload.size()) + slot.dataSize;
        std::packaged_task<void()> task([&slot] {
            slot.decoded = cCompressedStream::decodePayload(slot.payload.constData(), quint32(slot.payload.size()),
                                                            slot.dataSize, slot.data);
        });
        slot.ready = task.get_future();
        mPool.start([task = std::make_shared<std::packaged_task<void()>>(std::move(task))] { (*task)(); });
        ++mIssued;
    }
}

bool cParallelChunkDecoder::nextChunk(QByteArray& data, bool* atEnd)
{
    if (!mFinished) {
        readAhead();
        if (mTaken == mIssued) {
            // Nothing more was read: the stream's end, or a fault in reading it.
            mFinished = true;
            mFinishedAtEnd = mStreamAtEnd;
        } else {
            Slot& slot = mRing[mTaken % mRing.size()];
            slot.ready.wait();
            ++mTaken;
            mInFlight -= quint64(slot.payload.size()) + slot.dataSize;
            if (!slot.decoded) {
                mFinished = true;
                mFinishedAtEnd = false;
            } else {
                std::swap(data, slot.data);
                // Decoding goes on while the consumer works on this chunk.
                readAhead();
                if (atEnd)
                    *atEnd = false;
                return true;
            }
        }
    }
    data = QByteArray();
    if (atEnd)
        *atEnd = mFinishedAtEnd;
    return false;
}
