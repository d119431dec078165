/*
 * Checks cSha256 in both ways of use: the one-shot hash() against fixed digests, and addData()
 * with result() against Qt's QCryptographicHash.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include "cSha256.h"

namespace {

// The standard's test vectors.
TEST(Sha256, KnownDigests)
{
    // The 56-byte message leaves no room in its 64-byte block for the padding byte and the 8-byte
    // length, so it takes a second block.
    const struct
    {
        QByteArray message;
        const char* digest;
    } cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.left(20).constData());
        EXPECT_EQ(cSha256::hash(c.message).toHex(), QByteArray(c.digest));
    }
}

// Fed in pieces of any size, the digest is that of the whole (Qt's own hash
// is the independent reference); after result() the hash starts afresh.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole)
{
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& byte : data) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = char(state >> 24);
    }
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    cSha256 sha;
    for (int round = 0; round < 2; ++round) {
        qsizetype at = 0;
        // 1 and 63 bytes fill one 64-byte block exactly, 64 passes as a whole block, and 65 leaves
        // one byte over, so the larger pieces start unaligned.
        for (qsizetype piece : {0, 1, 63, 64, 65, 4096, 1 << 20}) {
            sha.addData(data.constData() + at, std::size_t(piece));
            at += piece;
        }
        sha.addData(data.constData() + at, std::size_t(data.size() - at));
        EXPECT_EQ(sha.result(), expected) << "round " << round;
    }
}

} // namespace
