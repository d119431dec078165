// Reader of one component stream: a 24-byte stream header followed by
// numbered chunks, each compressed on its own. Delivers the plain data one
// chunk at a time and checks every piece against the stream's bounds.
//
// Stream header (big-endian): "QCST", chunk count N (signed 32), stream
// length V (unsigned 64, header included), total plain size T (unsigned 64).
// Chunk: index (32), payload length C (32), data length U (32), then C bytes
// of payload: U as 4 big-endian bytes followed by a zlib stream.
//
// One chunk declares at most kMaxChunkDataSize bytes of data and
// kMaxChunkPayloadSize bytes of payload: a chunk that declares more is refused
// from its header, before anything is allocated for it, so that a few bytes of
// package cannot make a reader hold gigabytes (a reader holds several decoded
// chunks at once). 64 MiB is 256 times the chunk size that `kalvixctl pack`
// writes by default (256 KiB) and far above what decoding needs to be fast;
// pack refuses larger chunks, so every package it writes stays readable.
#ifndef CCOMPRESSEDSTREAM_H
#define CCOMPRESSEDSTREAM_H

#include <QByteArray>
#include <QIODevice>

#include <memory>

class cCompressedStream
{
public:
    static constexpr qint64 kHeaderSize = 24;
    static constexpr qint64 kChunkHeaderSize = 12;
    // The most plain bytes one chunk may hold.
    static constexpr quint32 kMaxChunkDataSize = 64u * 1024 * 1024;
    // The most payload bytes one chunk may have: the 4-byte length prefix and
    // the zlib stream of kMaxChunkDataSize bytes, which zlib never makes
    // longer than its data plus 0.03 % and 13 bytes (stored blocks included);
    // 1/64 more leaves ample room.
    static constexpr quint32 kMaxChunkPayloadSize = kMaxChunkDataSize + kMaxChunkDataSize / 64;

    cCompressedStream();
    ~cCompressedStream();
    cCompressedStream(const cCompressedStream&) = delete;
    cCompressedStream& operator=(const cCompressedStream&) = delete;

    // Opens the stream whose header lies at offset start of device. limit is
    // the largest stream length accepted (0: no limit). The whole stream must
    // lie inside the device.
    bool open(QIODevice* device, quint64 start, quint64 limit);

    // Delivers the next chunk's plain data. Returns false at the end (with
    // *atEnd set) or on any fault (with *atEnd clear); atEnd may be null. A
    // chunk whose data would take the stream past its total size T is a
    // fault, found before the chunk is read or inflated.
    bool nextChunk(QByteArray& data, bool* atEnd);

    // As nextChunk with every check made but the inflating: delivers the next
    // chunk's compressed payload (into `payload`, reused when large enough)
    // and the data length it must decode to with decodePayload, so that a
    // reader can inflate several chunks at once.
    bool nextPayload(QByteArray& payload, quint32& dataSize, bool* atEnd);

    // After a false from nextChunk or nextPayload: the number of the chunk
    // refused because its header declared more than kMaxChunkDataSize bytes
    // of data or kMaxChunkPayloadSize bytes of payload, and what it declared;
    // -1 (and 0, 0) when the false had another cause.
    qint32 oversizedChunk() const { return mOversizedChunk; }
    quint32 oversizedDataSize() const { return mOversizedDataSize; }
    quint32 oversizedPayloadSize() const { return mOversizedPayloadSize; }

    // T of the open stream, 0 while closed.
    quint64 totalSize() const { return mTotalSize; }
    // N of the open stream (0 or less: no chunks), 0 while closed.
    qint32 chunkCount() const { return mChunkCount; }
    // V of the open stream, 0 while closed.
    quint64 streamLength() const { return mLength; }
    bool isOpen() const { return mDevice != nullptr; }

    void close();

    // Decodes one payload of payloadSize bytes that must yield exactly
    // dataSize bytes: its 4-byte length prefix must equal dataSize and the
    // zlib stream after it must decode to exactly dataSize bytes whose
    // Adler-32 matches the stream's. Accepts everything qUncompress decodes
    // to dataSize bytes, with the same result; the decoder is a little more
    // lenient than zlib about unused Huffman codes, never about the bytes or
    // their checksum. Never allocates more than dataSize bytes for the result.
    static bool decodePayload(const char* payload, quint32 payloadSize, quint32 dataSize, QByteArray& data);

private:
    // Reads and checks the next chunk's header; the device is left at its
    // payload, which lies inside the stream.
    bool readChunkHeader(quint32& payloadSize, quint32& dataSize, bool* atEnd);
    // Moves past the chunk just read, whose data is dataSize bytes.
    void commitChunk(quint32 dataSize);

    QIODevice* mDevice;
    quint64 mStart;
    quint64 mLength;
    qint32 mChunkCount;
    qint32 mChunkIndex;
    qint64 mPosition;
    std::unique_ptr<char[]> mBuffer;
    quint32 mBufferSize;
    quint64 mTotalSize;
    quint64 mDelivered; // plain bytes delivered so far, never more than mTotalSize
    qint32 mOversizedChunk;
    quint32 mOversizedDataSize;
    quint32 mOversizedPayloadSize;
};

#endif
