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

void cParallelChunkDecoder::recount(Slot& slot, quint64 held)
{
    mHeld = mHeld - slot.held + held;
    slot.held = held;
}

void cParallelChunkDecoder::readAhead()
{
    while (mReading && mIssued - mTaken < mRing.size() && (mIssued == mTaken || mHeld < mBudget)) {
        Slot& slot = mRing[mIssued % mRing.size()];
        if (!mStream.nextPayload(slot.payload, slot.dataSize, &mStreamAtEnd)) {
            mReading = false;
            return;
        }
        // The decode reuses the slot's data buffer when it is large enough
        // and drops it before allocating otherwise: it holds the larger of
        // the two.
        recount(slot,
                quint64(slot.payload.capacity()) +
                    std::max<quint64>(slot.dataSize, quint64(std::max<qsizetype>(0, slot.data.capacity()))));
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
    // The consumer's previous chunk: kept below for reuse or released.
    QByteArray previous = std::move(data);
    data = QByteArray();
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
            if (!slot.decoded) {
                slot.data = QByteArray();
                slot.payload = QByteArray();
                recount(slot, 0);
                mFinished = true;
                mFinishedAtEnd = false;
            } else {
                data = std::move(slot.data);
                slot.data = QByteArray();
                // What the slot keeps for its next chunk counts against the
                // budget: its payload buffer and the consumer's previous
                // chunk stay only while they fit, and only when nothing else
                // shares them (a shared buffer is never reused).
                recount(slot, 0);
                const auto size = [](const QByteArray& bytes) {
                    return quint64(std::max<qsizetype>(0, bytes.capacity()));
                };
                if (mHeld + size(slot.payload) <= mBudget)
                    recount(slot, size(slot.payload));
                else
                    slot.payload = QByteArray();
                if (previous.isDetached() && mHeld + size(previous) <= mBudget) {
                    slot.data = std::move(previous);
                    recount(slot, slot.held + size(slot.data));
                }
                previous = QByteArray();
                // Decoding goes on while the consumer works on this chunk.
                readAhead();
                if (atEnd)
                    *atEnd = false;
                return true;
            }
        }
    }
    if (atEnd)
        *atEnd = mFinishedAtEnd;
    return false;
}
