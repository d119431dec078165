#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <vector>

#include "RecordingBuffer.h"
#include "TestPackage.h"
#include "cCompressedStream.h"
#include "cParallelChunkDecoder.h"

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

// Delivers the chunks in order and the end (or the first fault in stream
// order, though later chunks may decode first) as the stream itself would,
// repeating the last answer for later calls; with one decoding thread or many.
TEST(ParallelChunkDecoder, DeliversTheStreamInOrderThenItsEndOrFirstFault)
{
    const struct
    {
        const char* what;
        int damaged;      // chunk whose payload is corrupt, -1 for none
        int misnumbered;  // chunk whose header carries a wrong index (unreadable), -1 for none
        bool endsRegular; // atEnd of the final false
    } cases[] = {{"sound stream", -1, -1, true},
                 {"chunk 3 corrupt", 3, -1, false},
                 {"chunk 0 corrupt", 0, -1, false},
                 {"chunk 4 misnumbered", -1, 4, false}};
    for (int threads : {1, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
            StreamBytes s = MakeStream(c.damaged);
            if (c.misnumbered >= 0)
                s.bytes[s.chunkEnd[size_t(c.misnumbered - 1)] + 3] ^= 0x01;
            QBuffer device(&s.bytes);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            cCompressedStream stream;
            ASSERT_TRUE(stream.open(&device, 0, 0));
            cParallelChunkDecoder chunks(stream, threads);
            const int delivered = c.damaged >= 0 ? c.damaged : c.misnumbered >= 0 ? c.misnumbered : kChunks;
            QByteArray chunk;
            for (int i = 0; i < delivered; ++i) {
                bool atEnd = true;
                ASSERT_TRUE(chunks.nextChunk(chunk, &atEnd)) << i;
                EXPECT_FALSE(atEnd);
                EXPECT_EQ(chunk, s.plain[size_t(i)]) << i;
            }
            for (int again = 0; again < 2; ++again) {
                bool atEnd = !c.endsRegular;
                EXPECT_FALSE(chunks.nextChunk(chunk, &atEnd));
                EXPECT_EQ(atEnd, c.endsRegular);
                EXPECT_TRUE(chunk.isEmpty());
            }
        }
    }
}

// Memory stays bounded: while the consumer holds chunk k, at most threads + 1
// chunks after it have been read, and fewer when their bytes exceed the
// budget (one at a time with a budget of one byte); the decoder reads nothing
// further while the consumer works.
TEST(ParallelChunkDecoder, ReadsAheadWithinItsRingAndBudget)
{
    const struct
    {
        int threads;
        quint64 budget;
        int ahead; // chunks read past the one held
    } cases[] = {{1, cParallelChunkDecoder::kDefaultBudget, 2},
                 {2, cParallelChunkDecoder::kDefaultBudget, 3},
                 {4, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, budget " << c.budget);
        StreamBytes s = MakeStream(-1);
        RecordingBuffer device(&s.bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        cCompressedStream stream;
        ASSERT_TRUE(stream.open(&device, 0, 0));
        {
            cParallelChunkDecoder chunks(stream, c.threads, c.budget);
            QByteArray chunk;
            for (int held = 0; held < 2; ++held) {
                ASSERT_TRUE(chunks.nextChunk(chunk, nullptr));
                EXPECT_EQ(chunk, s.plain[size_t(held)]);
                EXPECT_EQ(device.farthest(), s.chunkEnd[size_t(std::min(held + c.ahead, kChunks - 1))])
                    << "holding chunk " << held;
            }
            // The consumer stops early: the destructor waits for the decodes in flight.
        }
        EXPECT_EQ(device.farthest(), s.chunkEnd[size_t(std::min(1 + c.ahead, kChunks - 1))]);
    }
}

// The chunks the consumer hands back are kept for reuse only within the
// budget: what the decoder holds never passes the budget plus one chunk
// ahead (its payload and its data), however many threads decode; and a chunk
// still shared elsewhere, which could never be reused, is let go at once.
TEST(ParallelChunkDecoder, HandedBackChunksAreReleasedOrCountedAgainstTheBudget)
{
    const struct
    {
        int threads;
        quint64 budget;
    } cases[] = {{1, 1}, {4, 1}, {4, 3 * kChunkSize}, {2, cParallelChunkDecoder::kDefaultBudget}};
    StreamBytes s = MakeStream(-1);
    qint64 largestPayload = 0;
    for (size_t i = 0; i < s.chunkEnd.size(); ++i) {
        const qint64 start = i == 0 ? cCompressedStream::kHeaderSize : s.chunkEnd[i - 1];
        largestPayload =
            std::max(largestPayload, s.chunkEnd[i] - start - cCompressedStream::kChunkHeaderSize);
    }
    // A buffer's capacity may round its size up a little.
    const quint64 slack = 4096;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, budget " << c.budget);
        for (bool shared : {false, true}) {
            SCOPED_TRACE(shared ? "chunks kept by the consumer" : "chunks handed back");
            QBuffer device(&s.bytes);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            cCompressedStream stream;
            ASSERT_TRUE(stream.open(&device, 0, 0));
            cParallelChunkDecoder chunks(stream, c.threads, c.budget);
            QByteArray chunk;
            QByteArray kept;
            for (int i = 0; i < kChunks; ++i) {
                ASSERT_TRUE(chunks.nextChunk(chunk, nullptr));
                EXPECT_EQ(chunk, s.plain[size_t(i)]);
                EXPECT_LE(chunks.heldBytes(), c.budget + quint64(largestPayload) + kChunkSize + slack)
                    << "holding chunk " << i;
                if (shared) {
                    // The decoder let go of the chunk handed back with this call.
                    EXPECT_TRUE(i == 0 || kept.isDetached()) << "chunk " << i - 1 << " is still held";
                    kept = chunk;
                }
            }
            bool atEnd = false;
            EXPECT_FALSE(chunks.nextChunk(chunk, &atEnd));
            EXPECT_TRUE(atEnd);
        }
    }
}

} // namespace
