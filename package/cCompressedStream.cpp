#include "cCompressedStream.h"

#include <cstring>
#include <memory>
#include <new>

#include <libdeflate.h>

namespace {
quint32 be32(const unsigned char* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint64 be64(const unsigned char* p)
{
    return (quint64(be32(p)) << 32) | be32(p + 4);
}

// Deflate emits at least two bits (a length code and a distance code) for
// each match of at most 258 bytes, so one byte of zlib data never yields more
// than 1032 bytes. A payload that claims more cannot decode; refusing it
// early keeps a tiny crafted chunk from reserving gigabytes.
constexpr quint64 kMaxInflateRatio = 1032;

// One decompressor per thread: it holds only tables, and making one per
// chunk would cost more than decoding a small chunk.
struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

libdeflate_decompressor* threadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

bool seekTo(QIODevice* device, qint64 position)
{
    return device->reset() && device->seek(position);
}
} // namespace

cCompressedStream::cCompressedStream()
    : mDevice(nullptr), mStart(0), mLength(0), mChunkCount(0), mChunkIndex(-1), mPosition(0), mBufferSize(0),
      mTotalSize(0), mDelivered(0), mOversizedChunk(-1), mOversizedDataSize(0), mOversizedPayloadSize(0)
{
}

cCompressedStream::~cCompressedStream()
{
    close();
}

void cCompressedStream::close()
{
    mBuffer.reset();
    mBufferSize = 0;
    mDevice = nullptr;
    mStart = 0;
    mLength = 0;
    mChunkCount = 0;
    mChunkIndex = -1;
    mPosition = 0;
    mTotalSize = 0;
    mDelivered = 0;
    mOversizedChunk = -1;
    mOversizedDataSize = 0;
    mOversizedPayloadSize = 0;
}

bool cCompressedStream::open(QIODevice* device, quint64 start, quint64 limit)
{
    close();
    if (!device || !device->isOpen() || !device->isReadable())
        return false;
    const qint64 deviceSize = device->size();
    if (deviceSize < 0 || quint64(deviceSize) < start)
        return false;
    if (!seekTo(device, qint64(start)))
        return false;

    unsigned char header[kHeaderSize];
    if (device->read(reinterpret_cast<char*>(header), kHeaderSize) != kHeaderSize)
        return false;
    if (header[0] != 'Q' || header[1] != 'C' || header[2] != 'S' || header[3] != 'T')
        return false;
    const qint32 count = qint32(be32(header + 4));
    const quint64 length = be64(header + 8);
    const quint64 total = be64(header + 16);
    if (limit != 0 && length > limit)
        return false;
    // The whole stream must lie inside the device. start <= size holds, so
    // the subtraction cannot wrap.
    if (length > quint64(deviceSize) - start)
        return false;

    mDevice = device;
    mStart = start;
    mLength = length;
    mChunkCount = count;
    mTotalSize = total;
    mChunkIndex = -1;
    mPosition = qint64(start) + kHeaderSize;
    mDelivered = 0;
    return true;
}

bool cCompressedStream::nextChunk(QByteArray& data, bool* atEnd)
{
    quint32 payloadSize = 0;
    quint32 dataSize = 0;
    if (!readChunkHeader(payloadSize, dataSize, atEnd))
        return false;
    // The payload buffer is reused and grows only, to exactly the size of a
    // larger payload.
    if (mBufferSize < payloadSize) {
        mBuffer.reset();
        mBufferSize = 0;
        mBuffer.reset(new (std::nothrow) char[payloadSize]);
        if (!mBuffer)
            return false;
        mBufferSize = payloadSize;
    }
    if (payloadSize > 0 && mDevice->read(mBuffer.get(), payloadSize) != qint64(payloadSize))
        return false;
    if (!decodePayload(mBuffer.get(), payloadSize, dataSize, data))
        return false;
    commitChunk(dataSize);
    return true;
}

bool cCompressedStream::nextPayload(QByteArray& payload, quint32& dataSize, bool* atEnd)
{
    quint32 payloadSize = 0;
    if (!readChunkHeader(payloadSize, dataSize, atEnd))
        return false;
    // Read straight into the caller's array (reused when large enough): the
    // stream keeps no copy of its own.
    // A larger array is allocated to exactly its size (resize would leave
    // room to grow, up to twice the payload, held as long as the array).
    try {
        if (payload.isDetached() && payload.capacity() >= qsizetype(payloadSize))
            payload.resize(qsizetype(payloadSize));
        else
            payload = QByteArray(qsizetype(payloadSize), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (payload.size() != qsizetype(payloadSize))
        return false;
    if (payloadSize > 0 && mDevice->read(payload.data(), payloadSize) != qint64(payloadSize))
        return false;
    commitChunk(dataSize);
    return true;
}

bool cCompressedStream::readChunkHeader(quint32& payloadSize, quint32& dataSize, bool* atEnd)
{
    if (atEnd)
        *atEnd = false;
    if (!mDevice)
        return false;
    if (qint64(mChunkIndex) + 1 >= qint64(mChunkCount)) {
        if (atEnd)
            *atEnd = true;
        return false;
    }
    if (!seekTo(mDevice, mPosition))
        return false;

    // start + V fits: open checked that it does not pass the device's size.
    const quint64 end = mStart + mLength;
    const quint64 headerAt = quint64(mDevice->pos());
    if (headerAt >= end || end - headerAt <= quint64(kChunkHeaderSize))
        return false;
    unsigned char header[kChunkHeaderSize];
    if (mDevice->read(reinterpret_cast<char*>(header), kChunkHeaderSize) != kChunkHeaderSize)
        return false;
    if (qint64(be32(header)) != qint64(mChunkIndex) + 1)
        return false;
    payloadSize = be32(header + 4);
    dataSize = be32(header + 8);
    // No chunk may be larger than any package needs: refused from the
    // declared lengths, before anything is allocated, read or inflated.
    if (dataSize > kMaxChunkDataSize || payloadSize > kMaxChunkPayloadSize) {
        mOversizedChunk = mChunkIndex + 1;
        mOversizedDataSize = dataSize;
        mOversizedPayloadSize = payloadSize;
        return false;
    }
    // No chunk may carry the stream past the total size its header announces:
    // refused before anything is allocated or inflated, so that a stream
    // claiming a small total cannot make any reader hold huge chunks.
    if (quint64(dataSize) > mTotalSize - mDelivered)
        return false;
    const quint64 payloadAt = quint64(mDevice->pos());
    if (payloadAt > end || quint64(payloadSize) > end - payloadAt)
        return false;
    return true;
}

void cCompressedStream::commitChunk(quint32 dataSize)
{
    ++mChunkIndex;
    mPosition = mDevice->pos();
    mDelivered += dataSize;
}

bool cCompressedStream::decodePayload(const char* payload, quint32 payloadSize, quint32 dataSize,
                                      QByteArray& data)
{
    // qUncompress gives an empty result for 4 bytes or fewer: such a payload
    // decodes only to an empty chunk.
    if (payloadSize <= 4) {
        if (dataSize != 0)
            return false;
        if (payloadSize == 4 && be32(reinterpret_cast<const unsigned char*>(payload)) != 0)
            return false;
        data.clear();
        return true;
    }
    if (be32(reinterpret_cast<const unsigned char*>(payload)) != dataSize)
        return false;
    if (quint64(dataSize) > quint64(payloadSize - 4) * kMaxInflateRatio)
        return false;

    // Reuse the caller's buffer when it is ours alone and large enough;
    // otherwise drop it before allocating, so that two chunks never coexist.
    try {
        if (data.isDetached() && data.capacity() >= qsizetype(dataSize)) {
            data.resize(qsizetype(dataSize));
        } else {
            data.clear();
            data = QByteArray(qsizetype(dataSize), Qt::Uninitialized);
        }
    } catch (const std::bad_alloc&) {
        data.clear();
        return false;
    }
    if (data.size() != qsizetype(dataSize)) {
        data.clear();
        return false;
    }

    // Every chunk is a whole zlib stream of known decoded size, so it is
    // decoded in one call into its final buffer; the decoder checks the zlib
    // header and the Adler-32 checksum, stops at the end of the stream as
    // zlib does, and fails unless it yields exactly dataSize bytes.
    libdeflate_decompressor* decompressor = threadDecompressor();
    char spare = 0;
    const libdeflate_result status =
        decompressor ? libdeflate_zlib_decompress(decompressor, payload + 4, payloadSize - 4,
                                                  dataSize ? data.data() : &spare, dataSize, nullptr)
                     : LIBDEFLATE_BAD_DATA;
    if (status != LIBDEFLATE_SUCCESS) {
        data.clear();
        return false;
    }
    return true;
}
