#include "cSha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "platform/windows/SystemLibrary.h"

// CNG's hash objects: one algorithm provider for the process (opening one is
// costly), one hash object per cSha256. bcrypt.dll is loaded from System32
// when first needed, not imported: a program started from a folder that
// others can write must not load a bcrypt.dll planted beside it.
namespace {
struct Cng
{
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider;
    decltype(&BCryptCreateHash) createHash;
    decltype(&BCryptHashData) hashData;
    decltype(&BCryptFinishHash) finishHash;
    decltype(&BCryptDestroyHash) destroyHash;
    BCRYPT_ALG_HANDLE sha256 = nullptr;
};

const Cng& cng()
{
    static const Cng functions = [] {
        using DravoPlatform::SystemFunction;
        const wchar_t* const library = L"bcrypt.dll";
        Cng loaded{
            SystemFunction<decltype(&BCryptOpenAlgorithmProvider)>(library, "BCryptOpenAlgorithmProvider"),
            SystemFunction<decltype(&BCryptCreateHash)>(library, "BCryptCreateHash"),
            SystemFunction<decltype(&BCryptHashData)>(library, "BCryptHashData"),
            SystemFunction<decltype(&BCryptFinishHash)>(library, "BCryptFinishHash"),
            SystemFunction<decltype(&BCryptDestroyHash)>(library, "BCryptDestroyHash"),
        };
        if (loaded.openAlgorithmProvider && loaded.createHash && loaded.hashData && loaded.finishHash &&
            loaded.destroyHash &&
            loaded.openAlgorithmProvider(&loaded.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            loaded.sha256 = nullptr;
        return loaded;
    }();
    return functions;
}

BCRYPT_ALG_HANDLE provider()
{
    return cng().sha256;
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
            cng().destroyHash(hash);
        hash = nullptr;
    }
    void start()
    {
        close();
        ok = provider() != nullptr && cng().createHash(provider(), &hash, nullptr, 0, nullptr, 0, 0) >= 0;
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
        mState->ok =
            cng().hashData(mState->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0) >= 0;
        data += part;
        size -= part;
    }
}

QByteArray cSha256::result()
{
    QByteArray digest(kDigestSize, Qt::Uninitialized);
    const bool ok = mState->ok && cng().finishHash(mState->hash, reinterpret_cast<PUCHAR>(digest.data()),
                                                   kDigestSize, 0) >= 0;
    mState->start();
    return ok ? digest : QByteArray();
}
