/*
 * Tests cCompressedStream on streams built in memory, from opening through reading chunk by chunk
 * to decoding a single payload. The first test sends a table of well-formed and damaged streams
 * through open and drain, and compares how many chunks came out and whether the end was a regular
 * one. The next two check open's arguments, closing, and the reader's position after foreign reads
 * and failures. The last two call decodePayload directly, so they need neither a device nor a
 * stream header.
 */
#include <gtest/gtest.h>

#include <QBuffer>

#include <functional>

#include "PackageFixture.h"
#include "cCompressedStream.h"

using namespace pkgtest;

namespace {
// Reads every chunk; returns how many arrived and whether the stream ended
// regularly.
struct Outcome
{
    int chunks = 0;
    bool atEnd = false;
    QByteArray data;
};

// Chunks read before a failure stay in the outcome, so a test can tell how far the stream got. A
// stream that never opened gives no chunks and atEnd false.
Outcome drain(cCompressedStream& stream)
{
    Outcome outcome;
    QByteArray chunk;
    // Bounds the loop, so a reader that never stops fails the test instead of hanging it; atEnd
    // then stays false.
    for (int guard = 0; guard < 1000; ++guard) {
        // Starts out true so that a failing nextChunk has to clear it; a reader that left it alone
        // would look like a regular end.
        bool atEnd = true;
        if (!stream.nextChunk(chunk, &atEnd)) {
            outcome.atEnd = atEnd;
            break;
        }
        ++outcome.chunks;
        outcome.data += chunk;
    }
    return outcome;
}

const QByteArray kA = "alpha alpha alpha";
const QByteArray kB = "bravo";
} // namespace

TEST(CompressedStream, StreamCases)
{
    const QByteArray chunk0 = chunkOf(0, kA);
    const QByteArray chunk1 = chunkOf(1, kB);
    const QByteArray body = chunk0 + chunk1;
    const quint64 total = quint64(kA.size() + kB.size());
    // The declared length counts the 24-byte stream header as well as the chunks.
    const quint64 length = quint64(24 + body.size());
    const QByteArray prefix = "0123456789"; // the stream starts at offset 10

    // Two rows aim at overflow. A stream length of 2^64 - 6 added to offset 10 wraps to 4, which
    // would look as if it fitted the device. A payload length of 0xFFFFFFFF added to the 12 bytes
    // of chunk header wraps to 11 in 32 bits.
    const struct
    {
        const char* name;
        std::function<QByteArray()> stream; // placed at offset 10, followed by nothing
        // Largest stream length that open accepts, where 0 sets no limit: a limit equal to the
        // length passes, one less is refused.
        quint64 limit;
        bool opens;
        // Chunks delivered before the end or the first failure; a bad chunk doesn't take back the
        // good ones before it.
        int chunks;
        bool atEnd;
    } cases[] = {
        {"two chunks", [&] { return streamHeader(2, length, total) + body; }, 0, true, 2, true},
        {"no chunks", [&] { return streamHeader(0, 24, 0); }, 0, true, 0, true},
        {"negative count", [&] { return streamHeader(-5, length, total) + body; }, 0, true, 0, true},
        {"bytes after the last chunk", [&] { return streamHeader(2, length + 7, total) + body + "trailer"; },
         0, true, 2, true},
        {"count larger than the chunks", [&] { return streamHeader(0x7FFFFFFF, length, total) + body; }, 0,
         true, 2, false},
        {"out-of-order chunk", [&] { return streamHeader(2, length, total) + chunkOf(1, kA) + chunk1; }, 0,
         true, 0, false},
        {"repeated index", [&] { return streamHeader(2, length, total) + chunk0 + chunkOf(0, kB); }, 0, true,
         1, false},
        {"chunk header ends exactly at the stream's end",
         [&] { return streamHeader(2, quint64(24 + chunk0.size() + 12), total) + chunk0 + chunk1.left(12); },
         0, true, 1, false},
        {"payload ends exactly at the stream's end", [&] { return streamHeader(2, length, total) + body; },
         length, true, 2, true},
        {"payload one past the stream's end",
         [&] { return streamHeader(2, length - 1, total) + body.left(body.size() - 1); }, 0, true, 1, false},
        // The bytes are there, but past the length the stream declares.
        {"payload one past the stream's end, bytes present",
         [&] { return streamHeader(2, length - 1, total) + body; }, 0, true, 1, false},
        {"data length one more",
         [&] {
             // The total is raised to 18 along with the data length, so the refusal can't come
             // from the total size check: the payload really holds 17 bytes.
             return streamHeader(1, quint64(24 + 12) + qCompress(kA).size(), quint64(kA.size() + 1)) +
                    chunk(0, qCompress(kA), quint32(kA.size() + 1));
         },
         0, true, 0, false},
        {"data length one less",
         [&] {
             // Here 16 bytes are announced for a payload of 17, and the total of 17 leaves room
             // for either.
             return streamHeader(1, quint64(24 + 12) + qCompress(kA).size(), quint64(kA.size())) +
                    chunk(0, qCompress(kA), quint32(kA.size() - 1));
         },
         0, true, 0, false},
        {"stream length over the limit", [&] { return streamHeader(2, length, total) + body; }, length - 1,
         false, 0, false},
        {"stream runs past the device's end", [&] { return streamHeader(2, length + 1, total) + body; }, 0,
         false, 0, false},
        {"stream length near 2^64", [&] { return streamHeader(2, ~0ull - 5, total) + body; }, 0, false, 0,
         false},
        {"wrong magic", [&] { return QByteArray("QCSU") + (streamHeader(2, length, total) + body).mid(4); },
         0, false, 0, false},
        {"short header", [&] { return streamHeader(0, 24, 0).left(23); }, 0, false, 0, false},
        {"payload length near 2^32",
         [&] { return streamHeader(1, 24 + 12 + 8, 8) + be32(0) + be32(0xFFFFFFFF) + be32(8) + "12345678"; },
         0, true, 0, false},
        {"huge data length from a tiny payload",
         [&] {
             // mid(4) drops the length prefix that qCompress wrote and a false one takes its
             // place. Prefix, data length and total size all agree on 0xFFFFFFF0, so only the
             // inflated 17 bytes contradict them.
             const QByteArray payload = be32(0xFFFFFFF0) + qCompress(kA).mid(4);
             return streamHeader(1, quint64(24 + 12 + payload.size()), 0xFFFFFFF0) +
                    chunk(0, payload, 0xFFFFFFF0);
         },
         0, true, 0, false},
        {"payload that is not zlib",
         [&] { return streamHeader(1, 24 + 12 + 12, 8) + chunk(0, be32(8) + "garbage!", 8); }, 0, true, 0,
         false},
        {"length prefix differs from the data length",
         [&] {
             // The zlib data and the data length agree on 17 bytes; the prefix alone says 18.
             const QByteArray payload = be32(quint32(kA.size() + 1)) + qCompress(kA).mid(4);
             return streamHeader(1, quint64(24 + 12 + payload.size()), quint64(kA.size())) +
                    chunk(0, payload, quint32(kA.size()));
         },
         0, true, 0, false},
        {"empty chunks as qCompress and qUncompress know them",
         [&] {
             // Three forms of an empty chunk: what qCompress makes of no bytes, no payload at all,
             // and a payload too short to hold a length prefix. Each counts as a chunk with no
             // data.
             const QByteArray chunks =
                 chunkOf(0, QByteArray()) + chunk(1, QByteArray(), 0) + chunk(2, "ab", 0);
             return streamHeader(3, quint64(24 + chunks.size()), 0) + chunks;
         },
         0, true, 3, true},
        // No chunk may take the stream past its total size T: the chunk that
        // would is refused, whatever follows.
        {"second chunk past the total size", [&] { return streamHeader(2, length, total - 1) + body; }, 0,
         true, 1, false},
        {"first chunk larger than the total size",
         [&] { return streamHeader(2, length, quint64(kA.size() - 1)) + body; }, 0, true, 0, false},
        {"chunks that fill the total size exactly, then one more",
         [&] {
             // kA and kB use up the total of 17 + 5 = 22 bytes, so even the single byte of the
             // third chunk is too much.
             const QByteArray chunks = body + chunkOf(2, "x");
             return streamHeader(3, quint64(24 + chunks.size()), total) + chunks;
         },
         0, true, 2, false},
        {"a large chunk in a stream that claims a small total",
         [&] {
             // The chunk inflates to 4 MiB while the stream header allows 1 MiB in total.
             const QByteArray large = chunkOf(0, QByteArray(4 << 20, '\0'));
             return streamHeader(1, quint64(24 + large.size()), 1 << 20) + large;
         },
         0, true, 0, false},
        {"empty chunk with a nonzero length prefix",
         [&] { return streamHeader(1, 24 + 12 + 4, 0) + chunk(0, be32(1), 0); }, 0, true, 0, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = prefix + c.stream();
        QBuffer device(&bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        cCompressedStream stream;
        EXPECT_EQ(stream.open(&device, quint64(prefix.size()), c.limit), c.opens);
        EXPECT_EQ(stream.isOpen(), c.opens);
        // Runs for streams that failed to open too, which must then give no chunk and no regular
        // end.
        const Outcome outcome = drain(stream);
        EXPECT_EQ(outcome.chunks, c.chunks);
        EXPECT_EQ(outcome.atEnd, c.atEnd);
        // The rows that end regularly after two chunks all carry kA followed by kB, so one
        // comparison serves them all.
        if (c.atEnd && c.chunks == 2) {
            EXPECT_EQ(outcome.data, kA + kB);
        }
    }
}

TEST(CompressedStream, OpenChecksTheDeviceAndTheOffset)
{
    QByteArray bytes = streamOf({kA});
    QBuffer device(&bytes);
    cCompressedStream stream;
    // The same stream object goes through every refused open below and must still open properly
    // afterwards.
    EXPECT_FALSE(stream.open(&device, 0, 0)) << "device not open";
    EXPECT_FALSE(stream.open(nullptr, 0, 0));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    const quint64 size = quint64(bytes.size());
    // At the device's size the offset passes, the header read comes up short.
    for (quint64 offset : {size, size + 1, quint64(1) << 63, ~0ull})
        EXPECT_FALSE(stream.open(&device, offset, 0)) << offset;
    // The limit equals the stream's length, the largest length it lets through.
    ASSERT_TRUE(stream.open(&device, 0, size));
    EXPECT_EQ(stream.totalSize(), quint64(kA.size()));
    EXPECT_EQ(stream.chunkCount(), 1);
    stream.close();
    EXPECT_EQ(stream.totalSize(), 0u);
    bool atEnd = true;
    QByteArray data;
    // A closed stream must not report a regular end, or a caller would take it for one read
    // completely.
    EXPECT_FALSE(stream.nextChunk(data, &atEnd));
    EXPECT_FALSE(atEnd);
}

// The reader seeks to its own position for every chunk, so other reads of the
// device between chunks change nothing; a failed chunk keeps the position.
TEST(CompressedStream, OwnPositionSurvivesForeignReadsAndFailures)
{
    QByteArray bytes = streamOf({kA, kB, kA});
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    cCompressedStream stream;
    ASSERT_TRUE(stream.open(&device, 0, 0));
    QByteArray data;
    // The atEnd pointer is optional.
    ASSERT_TRUE(stream.nextChunk(data, nullptr));
    EXPECT_EQ(data, kA);

    // Leaves the device at 14, in the middle of the stream header, far from where the second chunk
    // starts.
    device.seek(3);
    device.read(11);
    // Corrupt the next chunk's index, fail, mend it, and read on from there.
    const qsizetype indexAt = 24 + chunkOf(0, kA).size();
    // The index is the chunk's first field, 4 bytes big-endian, so offset 3 is its lowest byte and
    // the index turns from 1 into 9. QBuffer works on this same array, so the reader sees the
    // change.
    bytes[indexAt + 3] = 9;
    bool atEnd = true;
    EXPECT_FALSE(stream.nextChunk(data, &atEnd));
    EXPECT_FALSE(atEnd);
    bytes[indexAt + 3] = 1;
    // The failed call must have moved neither the position nor the expected index, or kB would be
    // skipped or refused here.
    ASSERT_TRUE(stream.nextChunk(data, &atEnd));
    EXPECT_EQ(data, kB);
    ASSERT_TRUE(stream.nextChunk(data, &atEnd));
    EXPECT_EQ(data, kA);
    EXPECT_FALSE(stream.nextChunk(data, &atEnd));
    EXPECT_TRUE(atEnd);
}

// Corner cases of one payload, with outcomes worked out from the format: U
// as 4 big-endian bytes, then a zlib stream that inflates to exactly U bytes.
// The zlib streams are written out byte by byte.
TEST(CompressedStream, DecodeCornerCases)
{
    // The rows below cut, extend or alter these streams, so changing a byte here changes several
    // cases at once.
    const QByteArray x = QByteArray::fromHex("789cab000000790079");             // "x", compressed
    const QByteArray xStored = QByteArray::fromHex("7801010100feff7800790079"); // "x", one stored block
    const QByteArray nothing = QByteArray::fromHex("789c030000000001");         // no bytes, compressed
    // A payload is accepted when its prefix, the announced length and the inflated size are all
    // equal. Bytes after the end of the zlib stream are ignored, and a payload shorter than the
    // 4-byte prefix passes only as empty data.
    const struct
    {
        const char* name;
        QByteArray payload;
        quint32 announced;
        bool ok;
        QByteArray data;
    } cases[] = {
        {"no payload", QByteArray(), 0, true, QByteArray()},
        {"no payload, one byte announced", QByteArray(), 1, false, QByteArray()},
        {"three zero bytes", QByteArray(3, '\0'), 0, true, QByteArray()},
        {"a zero prefix alone", be32(0), 0, true, QByteArray()},
        {"a prefix of one alone", be32(1), 0, false, QByteArray()},
        {"a prefix of one alone, one announced", be32(1), 1, false, QByteArray()},
        {"x", be32(1) + x, 1, true, "x"},
        {"x in a stored block", be32(1) + xStored, 1, true, "x"},
        {"x followed by other bytes", be32(1) + x + "trailing", 1, true, "x"},
        {"an empty zlib stream", be32(0) + nothing, 0, true, QByteArray()},
        {"x, nothing announced", be32(1) + x, 0, false, QByteArray()},
        {"x, two announced", be32(1) + x, 2, false, QByteArray()},
        {"x under a zero prefix", be32(0) + x, 0, false, QByteArray()},
        {"x under a prefix of two", be32(2) + x, 2, false, QByteArray()},
        {"x under a prefix of two, one announced", be32(2) + x, 1, false, QByteArray()},
        {"x without its last byte", be32(1) + x.left(x.size() - 1), 1, false, QByteArray()},
        {"x with a wrong check sum", be32(1) + x.left(x.size() - 1) + '\x7a', 1, false, QByteArray()},
        {"x with a damaged zlib header", be32(1) + '\x38' + x.mid(1), 1, false, QByteArray()},
        {"x claiming nearly 4 GiB", be32(0xFFFFFFF0) + x, 0xFFFFFFF0, false, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Old content shows whether a successful decode replaces the buffer, which matters most
        // where the result is empty.
        QByteArray data("left over");
        EXPECT_EQ(cCompressedStream::decodePayload(c.payload.constData(), quint32(c.payload.size()),
                                                   c.announced, data),
                  c.ok);
        // After a refusal the content of data is left open, so callers can't rely on it.
        if (c.ok) {
            EXPECT_EQ(data, c.data);
        }
    }
}

// What qCompress makes decodes at its own length only, back to the original.
TEST(CompressedStream, DecodesWhatQCompressMakesAtItsLengthOnly)
{
    const QByteArray text = mixedData(50000, 5);
    // -1 is zlib's default level, 0 stores without compressing and 9 compresses hardest.
    for (int level : {-1, 0, 1, 9}) {
        // A stored block holds at most 65535 bytes, so at level 0 the 70000 bytes need more than
        // one.
        for (const QByteArray& original : {QByteArray(), QByteArray("x"), text, QByteArray(70000, 'z')}) {
            const QByteArray payload = qCompress(original, level);
            for (qint64 delta : {-1, 0, 1}) {
                const qint64 announced = qint64(original.size()) + delta;
                // One less than an empty original would turn into 0xFFFFFFFF in the cast to
                // quint32.
                if (announced < 0)
                    continue;
                SCOPED_TRACE(testing::Message() << "level " << level << ", " << original.size() << " bytes "
                                                << delta << " announced");
                QByteArray data("left over");
                const bool ok = cCompressedStream::decodePayload(payload.constData(), quint32(payload.size()),
                                                                 quint32(announced), data);
                EXPECT_EQ(ok, delta == 0);
                if (ok) {
                    EXPECT_EQ(data, original);
                }
            }
        }
    }
}
