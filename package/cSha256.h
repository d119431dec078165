// SHA-256 of a byte stream, computed by the operating system's cryptographic
// library (OpenSSL's libcrypto on Linux, CNG on Windows), which use the
// processor's SHA instructions where it has them: the package check, the
// read-back and verify hash every byte of the firmware, and a software hash
// would set their pace.
#ifndef CSHA256_H
#define CSHA256_H

#include <QByteArray>

#include <cstddef>
#include <memory>

class cSha256
{
public:
    static constexpr int kDigestSize = 32;

    cSha256();
    ~cSha256();
    cSha256(const cSha256&) = delete;
    cSha256& operator=(const cSha256&) = delete;

    void addData(const char* data, std::size_t size);
    void addData(const QByteArray& data) { addData(data.constData(), std::size_t(data.size())); }

    // The raw 32-byte digest of everything added; the hash starts afresh
    // after it. Empty only if the library failed, which no caller can take
    // for a match.
    QByteArray result();

    // The digest of one buffer.
    static QByteArray hash(const QByteArray& data);

private:
    struct State;
    std::unique_ptr<State> mState;
};

#endif
