#include <gtest/gtest.h>

#include <QBuffer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RecordingBuffer.h"
#include "TestPackage.h"
#include "cChunkReadAhead.h"
#include "cCompressedStream.h"

namespace {

const int kChunks = 6;
const int kChunkSize = 64 * 1024;

struct StreamBytes
{
    QByteArray bytes;
    std::vector<QByteArray> plain;
    std::vector<qint64> chunkEnd; // offset just past each chunk's payload
};

// A component stream at offset 0; `damaged` >= 0 flips a payload byte of
// that chunk.
StreamBytes MakeStream(int damaged)
{
    StreamBytes s;
    const TestComponent component{"X", 0x15, SplitChunks(PatternData(kChunks * kChunkSize, 9), kChunkSize)};
    s.plain = component.chunks;
    s.bytes = ComponentStream(component);
    s.chunkEnd = ChunkEnds(s.bytes);
    if (damaged >= 0)
        s.bytes[s.chunkEnd[size_t(damaged)] - 8] ^= 0x5A;
    return s;
}

// Delivers the chunks in order and the end (or the failure) as the stream
// itself would, repeating the last answer for later calls.
TEST(ChunkReadAhead, DeliversTheStreamInOrderThenItsEndOrFailure)
{
    const struct
    {
        const char* what;
        int damaged;      // chunk whose payload is corrupt, -1 for none
        bool endsRegular; // atEnd of the final false
    } cases[] = {{"sound stream", -1, true}, {"chunk 3 corrupt", 3, false}, {"chunk 0 corrupt", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamBytes s = MakeStream(c.damaged);
        QBuffer device(&s.bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        cCompressedStream stream;
        ASSERT_TRUE(stream.open(&device, 0, 0));
        cChunkReadAhead ahead(stream);
        const int delivered = c.damaged < 0 ? kChunks : c.damaged;
        QByteArray chunk;
        for (int i = 0; i < delivered; ++i) {
            bool atEnd = true;
            ASSERT_TRUE(ahead.nextChunk(chunk, &atEnd)) << i;
            EXPECT_FALSE(atEnd);
            EXPECT_EQ(chunk, s.plain[size_t(i)]) << i;
        }
        for (int again = 0; again < 2; ++again) {
            bool atEnd = !c.endsRegular;
            EXPECT_FALSE(ahead.nextChunk(chunk, &atEnd));
            EXPECT_EQ(atEnd, c.endsRegular);
            EXPECT_TRUE(chunk.isEmpty());
        }
    }
}

// Memory stays bounded: while the consumer holds chunk k, the decoding thread
// holds at most chunk k+1 waiting and chunk k+2 being decoded, and reads
// nothing further.
TEST(ChunkReadAhead, DecodesAtMostTwoChunksAheadAndStopsWhenTheConsumerGoes)
{
    StreamBytes s = MakeStream(-1);
    RecordingBuffer device(&s.bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    cCompressedStream stream;
    ASSERT_TRUE(stream.open(&device, 0, 0));
    {
        cChunkReadAhead ahead(stream);
        QByteArray chunk;
        for (int held = 0; held < 2; ++held) {
            ASSERT_TRUE(ahead.nextChunk(chunk, nullptr));
            // Give the decoding thread ample time to run ahead if it would.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_LE(device.farthest(), s.chunkEnd[size_t(held + 2)]) << "holding chunk " << held;
        }
        // The consumer stops early: the destructor ends the decoding thread.
    }
    EXPECT_LE(device.farthest(), s.chunkEnd[3]);
}

} // namespace
