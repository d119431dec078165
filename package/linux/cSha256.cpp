/*
 * Computes SHA-256 over data added in pieces, on one OpenSSL context; a failed step makes every
 * later addData a no-op until result() returns an empty array.
 */
#include "cSha256.h"

#include <openssl/evp.h>

struct cSha256::State
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = false;

    ~State() { EVP_MD_CTX_free(context); }
    void start() { ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1; }
};

cSha256::cSha256() : mState(new State)
{
    mState->start();
}

cSha256::~cSha256() = default;

void cSha256::addData(const char* data, std::size_t size)
{
    if (mState->ok && size > 0)
        mState->ok = EVP_DigestUpdate(mState->context, data, size) == 1;
}

QByteArray cSha256::result()
{
    QByteArray digest(kDigestSize, Qt::Uninitialized);
    unsigned int length = 0;
    const bool ok = mState->ok &&
                    EVP_DigestFinal_ex(mState->context, reinterpret_cast<unsigned char*>(digest.data()), &length) ==
                        1 &&
                    length == unsigned(kDigestSize);
    // A finalized context takes no more data until it is initialized again; this also clears an
    // earlier failure, unless the context is null.
    mState->start();
    return ok ? digest : QByteArray();
}
