#include <gtest/gtest.h>

#include <QBuffer>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "RecordingBuffer.h"
#include "TestPackage.h"
#include "cChunkFanOut.h"
#include "cCompressedStream.h"

namespace {

const int kChunks = 10;
const int kChunkSize = 16 * 1024;

// A component stream of kChunks chunks in a buffer; `damaged` >= 0 flips a
// payload byte of that chunk.
struct StreamFixture
{
    explicit StreamFixture(int damaged = -1)
    {
        const TestComponent component{"X", 0x15,
                                      SplitChunks(PatternData(kChunks * kChunkSize, 4), kChunkSize)};
        plain = component.chunks;
        bytes = ComponentStream(component);
        chunkEnd = ChunkEnds(bytes);
        if (damaged >= 0)
            bytes[chunkEnd[size_t(damaged)] - 8] ^= 0x5A;
        device.reset(new RecordingBuffer(&bytes));
        device->open(QIODevice::ReadOnly);
    }

    std::unique_ptr<cCompressedStream> Open()
    {
        std::unique_ptr<cCompressedStream> stream(new cCompressedStream);
        EXPECT_TRUE(stream->open(device.get(), 0, 0));
        return stream;
    }

    QByteArray bytes;
    std::vector<QByteArray> plain;
    std::vector<qint64> chunkEnd;
    std::unique_ptr<RecordingBuffer> device;
};

// What one consumer received: its chunks, then how the stream ended for it.
struct Received
{
    std::vector<QByteArray> chunks;
    bool atEnd = false;
};

// Takes chunks until the false (or until `stopAfter` chunks, then leaves).
Received Consume(cChunkFanOut& fanOut, int consumer, int stopAfter = -1)
{
    Received received;
    QByteArray chunk;
    for (;;) {
        if (int(received.chunks.size()) == stopAfter) {
            fanOut.leave(consumer);
            return received;
        }
        bool atEnd = false;
        if (!fanOut.nextChunk(consumer, chunk, &atEnd)) {
            received.atEnd = atEnd;
            // The end stays the answer.
            EXPECT_FALSE(fanOut.nextChunk(consumer, chunk, &atEnd));
            EXPECT_EQ(atEnd, received.atEnd);
            return received;
        }
        received.chunks.push_back(chunk);
    }
}

// Runs one consumer thread per entry of stopAfter; a consumer still waiting
// after 20 s means the pipeline stalled: the fan-out is stopped so that the
// test fails instead of hanging.
std::vector<Received> RunConsumers(cChunkFanOut& fanOut, const std::vector<int>& stopAfter)
{
    std::vector<std::future<Received>> futures;
    for (size_t i = 0; i < stopAfter.size(); ++i)
        futures.push_back(std::async(std::launch::async, Consume, std::ref(fanOut), int(i), stopAfter[i]));
    std::vector<Received> results;
    for (auto& future : futures) {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "a consumer is stalled";
            fanOut.stop();
        }
        results.push_back(future.get());
    }
    return results;
}

// Every consumer gets every chunk in order, the same bytes, then the stream's
// end or its failure; a consumer that leaves early holds nobody back.
TEST(ChunkFanOut, EveryConsumerGetsTheStreamInOrder)
{
    const struct
    {
        const char* what;
        int damaged;                // chunk whose payload is corrupt, -1 for none
        std::vector<int> stopAfter; // per consumer: leaves after that many chunks, -1 never
        int depth;
    } cases[] = {
        {"one consumer", -1, {-1}, 1},
        {"four consumers", -1, {-1, -1, -1, -1}, 2},
        {"one leaves at once, one midway", -1, {0, -1, 3, -1}, 2},
        {"chunk 6 corrupt", 6, {-1, -1, -1}, 4},
        {"chunk 0 corrupt", 0, {-1, -1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFixture s(c.damaged);
        cChunkFanOut fanOut(s.Open(), int(c.stopAfter.size()), c.depth);
        EXPECT_EQ(fanOut.totalSize(), quint64(kChunks * kChunkSize));
        const std::vector<Received> results = RunConsumers(fanOut, c.stopAfter);
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i);
            const int leftAfter = c.stopAfter[i];
            const size_t delivered = leftAfter >= 0   ? size_t(leftAfter)
                                     : c.damaged >= 0 ? size_t(c.damaged)
                                                      : kChunks;
            ASSERT_EQ(results[i].chunks.size(), delivered);
            for (size_t k = 0; k < delivered; ++k)
                EXPECT_EQ(results[i].chunks[k], s.plain[k]) << "chunk " << k;
            if (leftAfter < 0) {
                EXPECT_EQ(results[i].atEnd, c.damaged < 0);
            }
        }
        // A consumer that left gets nothing more.
        QByteArray chunk;
        bool atEnd = true;
        for (size_t i = 0; i < c.stopAfter.size(); ++i) {
            if (c.stopAfter[i] >= 0) {
                EXPECT_FALSE(fanOut.nextChunk(int(i), chunk, &atEnd));
                EXPECT_FALSE(atEnd);
            }
        }
    }
}

// The decoder runs at most `depth` chunks and its own read-ahead (with one
// decoding thread: two chunks) ahead of the slowest consumer still taking
// part, however many consumers there are; when that consumer leaves, the
// others go on to the end.
TEST(ChunkFanOut, TheSlowestConsumerBoundsTheDecoderUntilItLeaves)
{
    const int depth = 2;
    const int readAhead = 2;
    for (int consumers : {1, 2, 8}) {
        SCOPED_TRACE(consumers);
        StreamFixture s;
        cChunkFanOut fanOut(s.Open(), consumers, depth, 1);
        // Consumers 1.. run free; consumer 0 holds chunk 0.
        QByteArray held;
        ASSERT_TRUE(fanOut.nextChunk(0, held, nullptr));
        std::vector<std::future<Received>> others;
        for (int i = 1; i < consumers; ++i)
            others.push_back(std::async(std::launch::async, Consume, std::ref(fanOut), i, -1));
        // Give the decoder and the free consumers ample time to run ahead if they would.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LE(s.device->farthest(), s.chunkEnd[size_t(depth + readAhead)]);
        for (auto& other : others)
            EXPECT_NE(other.wait_for(std::chrono::seconds(0)), std::future_status::ready);

        fanOut.leave(0);
        for (auto& other : others) {
            ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            const Received received = other.get();
            EXPECT_EQ(received.chunks.size(), size_t(kChunks));
            EXPECT_TRUE(received.atEnd);
        }
    }
}

// Stopping releases every waiting consumer with a failure, and the stream is
// not read any further.
TEST(ChunkFanOut, StopReleasesWaitingConsumers)
{
    StreamFixture s;
    cChunkFanOut fanOut(s.Open(), 2, 1, 1);
    QByteArray chunk;
    ASSERT_TRUE(fanOut.nextChunk(0, chunk, nullptr));
    // Consumer 0 takes nothing more, so with a window of one chunk consumer 1
    // gets chunks 0 and 1 and then waits.
    auto waiting = std::async(std::launch::async, [&fanOut] {
        QByteArray data;
        int taken = 0;
        bool atEnd = true;
        while (fanOut.nextChunk(1, data, &atEnd))
            ++taken;
        return std::make_pair(taken, atEnd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fanOut.stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto result = waiting.get();
    EXPECT_LT(result.first, kChunks);
    EXPECT_FALSE(result.second);
    // However far the decoder had come when it was stopped (a slow machine may
    // not have filled the window yet), it never read past the window and its
    // read-ahead of two chunks.
    EXPECT_LE(s.device->farthest(), s.chunkEnd[3]);
}

} // namespace
