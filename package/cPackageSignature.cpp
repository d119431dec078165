/*
 * Reads, writes and checks detached minisign signatures, and computes the hash that they sign.
 * parse fills an object from the four-line text and fileText writes the same layout back, so the
 * byte offsets used in the two must stay in step. A check takes three steps: parse the signature
 * file, get a Hash from hashFile, which feeds a Hasher block by block, and give that hash and a
 * public key to verify. commentMessage builds the bytes under the second signature, the one that
 * covers the trusted comment.
 */
#include "cPackageSignature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/File.h"

#include "cPublicKey.h"

namespace {
// "ED", identifier, signature.
const size_t kSignatureLineBytes = 2 + minisign::kKeyIdBytes + minisign::kSignatureBytes;
} // namespace

cPackageSignature::cPackageSignature(const minisign::KeyId& keyId, const Signature& signature,
                                     const QByteArray& trustedComment, const Signature& commentSignature,
                                     const QByteArray& untrustedComment)
    : mKeyId(keyId), mSignature(signature), mTrustedComment(trustedComment),
      mCommentSignature(commentSignature), mUntrustedComment(untrustedComment)
{
}

// The comment signature is decoded straight into its member, while the other members are set after
// the last check has passed. An object whose parse failed may therefore be a mix of old and new
// values.
bool cPackageSignature::parse(const QByteArray& text, QString& error)
{
    QList<QByteArray> lines = minisign::textLines(text);
    if (lines.size() != 4 || !lines.at(0).startsWith(minisign::kUntrustedPrefix) ||
        !lines.at(2).startsWith(minisign::kTrustedPrefix)) {
        error = QStringLiteral("not a minisign signature (expected an untrusted comment, a signature, a "
                               "trusted comment and its signature)");
        return false;
    }
    // The decoded line is 2 + 8 + 64 = 74 bytes: the algorithm letters at 0, the key identifier
    // from 2 and the signature from 10.
    unsigned char bytes[kSignatureLineBytes];
    if (!minisign::decodeBase64(lines.at(1), bytes, sizeof bytes)) {
        error = QStringLiteral("not a minisign signature (the signature line is not a base64 signature)");
        return false;
    }
    // This form is told apart from an unknown algorithm because it is a real minisign signature,
    // but over the file itself, whereas verify is handed a hash.
    if (bytes[0] == 'E' && bytes[1] == 'd') {
        error = QStringLiteral("a legacy minisign signature of the whole file; sign with the prehashed "
                               "form (minisign 0.11 or later, or kalvixctl pack --sign)");
        return false;
    }
    if (bytes[0] != 'E' || bytes[1] != 'D') {
        error = QStringLiteral("not a minisign signature (unknown signature algorithm)");
        return false;
    }
    if (!minisign::decodeBase64(lines.at(3), mCommentSignature.data(), mCommentSignature.size())) {
        error = QStringLiteral("not a minisign signature (the trusted comment's signature is not base64)");
        return false;
    }
    std::memcpy(mKeyId.data(), bytes + 2, mKeyId.size());
    std::memcpy(mSignature.data(), bytes + 2 + mKeyId.size(), mSignature.size());
    // sizeof counts the prefix's terminating null, so 1 is taken off to cut exactly the prefix.
    mUntrustedComment = lines.at(0).mid(qsizetype(sizeof minisign::kUntrustedPrefix - 1));
    mTrustedComment = lines.at(2).mid(qsizetype(sizeof minisign::kTrustedPrefix - 1));
    return true;
}

QByteArray cPackageSignature::fileText() const
{
    unsigned char bytes[kSignatureLineBytes] = {'E', 'D'};
    std::memcpy(bytes + 2, mKeyId.data(), mKeyId.size());
    std::memcpy(bytes + 2 + mKeyId.size(), mSignature.data(), mSignature.size());
    return QByteArray(minisign::kUntrustedPrefix) + mUntrustedComment + "\n" +
           minisign::encodeBase64(bytes, sizeof bytes) + "\n" + minisign::kTrustedPrefix + mTrustedComment +
           "\n" + minisign::encodeBase64(mCommentSignature.data(), mCommentSignature.size()) + "\n";
}

struct cPackageSignature::Hasher::State
{
    crypto_generichash_state state;
};

cPackageSignature::Hasher::Hasher() : mState(new State)
{
    // libsodium has to be initialised before its other calls, so sodiumReady is tested first and
    // the hash is not started when it fails.
    mReady = minisign::sodiumReady() &&
             crypto_generichash_init(&mState->state, nullptr, 0, minisign::kHashBytes) == 0;
}

cPackageSignature::Hasher::~Hasher()
{
    sodium_memzero(mState, sizeof *mState);
    delete mState;
}

void cPackageSignature::Hasher::add(const void* data, size_t length)
{
    // Bytes added before a successful start or after result are dropped without a word; the caller
    // learns of it when result fails.
    if (mReady && !mDone)
        crypto_generichash_update(&mState->state, static_cast<const unsigned char*>(data), length);
}

bool cPackageSignature::Hasher::result(Hash& hash, QString& error)
{
    if (!mReady) {
        error = QStringLiteral("the cryptography library does not start");
        return false;
    }
    if (mDone) {
        error = QStringLiteral("the hash was already taken");
        return false;
    }
    // Finalising uses up the libsodium state, so mDone blocks later calls to add and result.
    mDone = true;
    crypto_generichash_final(&mState->state, hash.data(), hash.size());
    return true;
}

bool cPackageSignature::hashFile(int fd, Hash& hash, QString& error)
{
    Hasher hasher;
    // result is called here just for its error text and its false.
    if (!hasher.ready())
        return hasher.result(hash, error);
    DravoPlatform::File file;
    // The size is taken once, so bytes appended during the loop are not hashed. An empty file
    // skips the loop and gets the hash of no bytes.
    uint64_t size = 0;
    if (!file.OpenDescriptorFile(fd) || !file.Size(size)) {
        error = QStringLiteral("cannot read the package: %1").arg(QString::fromStdString(file.Error()));
        return false;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[kHashBlockSize]);
    for (uint64_t offset = 0; offset < size;) {
        // The last block is the remainder: 2500000 bytes are read as two blocks of 1048576 and one
        // of 402848.
        const size_t n = size_t(std::min<uint64_t>(kHashBlockSize, size - offset));
        if (!file.ReadAt(offset, block.get(), n)) {
            error = QStringLiteral("cannot read the package: %1").arg(QString::fromStdString(file.Error()));
            return false;
        }
        hasher.add(block.get(), n);
        offset += n;
    }
    return hasher.result(hash, error);
}

QByteArray cPackageSignature::commentMessage(const Signature& signature, const QByteArray& trustedComment)
{
    // The signature has a fixed length of 64 bytes, so the place where the comment starts is never
    // ambiguous.
    return QByteArray(reinterpret_cast<const char*>(signature.data()), qsizetype(signature.size())) +
           trustedComment;
}

bool cPackageSignature::verify(const cPublicKey& key, const Hash& hash, QString& error) const
{
    if (!minisign::sodiumReady()) {
        error = QStringLiteral("the cryptography library does not start");
        return false;
    }
    // Comparing identifiers first gives a wrong key its own message; the proof comes from the two
    // signature checks below.
    if (key.id() != mKeyId) {
        error = QStringLiteral("the signature is by key %1, not by key %2").arg(keyIdText(), key.idText());
        return false;
    }
    if (crypto_sign_verify_detached(mSignature.data(), hash.data(), hash.size(), key.keyBytes()) != 0) {
        error = QStringLiteral("the signature does not match the package's bytes (the package was changed "
                               "after signing, or the signature belongs to another file)");
        return false;
    }
    // The message starts with this file's signature, so a comment signed for another package does
    // not pass here.
    const QByteArray signedComment = commentMessage(mSignature, mTrustedComment);
    if (crypto_sign_verify_detached(mCommentSignature.data(),
                                    reinterpret_cast<const unsigned char*>(signedComment.constData()),
                                    size_t(signedComment.size()), key.keyBytes()) != 0) {
        error = QStringLiteral("the signature's trusted comment was changed after signing");
        return false;
    }
    return true;
}
