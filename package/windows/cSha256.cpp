#include "cSha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

// CNG's hash objects: one algorithm provider for the process (opening one is
// costly), one hash object per cSha256.
namespace {
BCRYPT_ALG_HANDLE provider()
{
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            opened = nullptr;
        return opened;
    }();
    return handle;
}
} // namespace

struct cSha256::State
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;

    ~State() { close(); }
    void close()
    {
        if (hash)
            BCryptDestroyHash(hash);
        hash = nullptr;
    }
    void start()
    {
        close();
        ok = provider() != nullptr && BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    }
};

cSha256::cSha256() : mState(new State)
{
    mState->start();
}

cSha256::~cSha256() = default;

void cSha256::addData(const char* data, std::size_t size)
{
    // BCryptHashData takes at most 4 GiB - 1 bytes at a time.
    while (mState->ok && size > 0) {
        const ULONG part = ULONG(std::min<std::size_t>(size, 0x40000000));
        mState->ok = BCryptHashData(mState->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0) >= 0;
        data += part;
        size -= part;
    }
}

QByteArray cSha256::result()
{
    QByteArray digest(kDigestSize, Qt::Uninitialized);
    const bool ok = mState->ok &&
                    BCryptFinishHash(mState->hash, reinterpret_cast<PUCHAR>(digest.data()), kDigestSize, 0) >= 0;
    mState->start();
    return ok ? digest : QByteArray();
}
