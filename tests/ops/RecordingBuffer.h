// RecordingBuffer: an in-memory device that remembers the farthest byte any
// read has reached, so that a test can tell how far ahead of its consumers a
// decoding thread has gone.
#ifndef KALVIX_TESTS_RECORDINGBUFFER_H
#define KALVIX_TESTS_RECORDINGBUFFER_H

#include <QBuffer>
#include <QByteArray>

#include <atomic>

class RecordingBuffer : public QBuffer
{
public:
    explicit RecordingBuffer(QByteArray* bytes) : QBuffer(bytes) {}
    qint64 farthest() const { return mFarthest.load(); }

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        const qint64 start = pos();
        const qint64 result = QBuffer::readData(data, maxlen);
        if (result > 0 && start + result > mFarthest.load())
            mFarthest.store(start + result);
        return result;
    }

private:
    std::atomic<qint64> mFarthest{0};
};

#endif
