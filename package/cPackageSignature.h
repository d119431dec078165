// A detached package signature in minisign's file format, prehashed ("ED"):
//
//     untrusted comment: <free text, not protected>
//     base64("ED" | key identifier (8) | Ed25519 signature of BLAKE2b-512(file) (64))
//     trusted comment: <text protected by the signature>
//     base64(Ed25519 signature of (file signature | trusted comment text) (64))
//
// The file is hashed in one streamed pass, so memory stays bounded whatever
// its size. Signatures of the legacy form ("Ed", the whole file signed as
// one message) are refused.
#ifndef CPACKAGESIGNATURE_H
#define CPACKAGESIGNATURE_H

#include <QByteArray>
#include <QString>

#include <array>

#include "MinisignFormat.h"

class cPublicKey;

class cPackageSignature
{
public:
    using Hash = std::array<unsigned char, minisign::kHashBytes>;
    using Signature = std::array<unsigned char, minisign::kSignatureBytes>;

    // A signature file is a few short lines; a longer file is malformed.
    static constexpr qint64 kMaxFileSize = 8192;
    // Bytes read at a time while hashing.
    static constexpr size_t kHashBlockSize = 1 << 20;

    cPackageSignature() = default;
    cPackageSignature(const minisign::KeyId& keyId, const Signature& signature,
                      const QByteArray& trustedComment, const Signature& commentSignature,
                      const QByteArray& untrustedComment);

    // Reads a signature file's text. False with a one-line reason.
    bool parse(const QByteArray& text, QString& error);
    // The file text of the four lines.
    QByteArray fileText() const;

    // The hash that a signature signs (BLAKE2b-512), taken of bytes handed
    // over in order as they go by: a file's bytes as they are written, so
    // that what is signed is what was written, not what the file's name
    // leads to afterwards.
    class Hasher
    {
    public:
        Hasher();
        ~Hasher();
        Hasher(const Hasher&) = delete;
        Hasher& operator=(const Hasher&) = delete;

        // False when the cryptography library does not start (the hash is
        // then unusable and result() fails).
        bool ready() const { return mReady; }
        void add(const void* data, size_t length);
        // The hash of everything added; the hasher is spent afterwards.
        bool result(Hash& hash, QString& error);

    private:
        struct State;
        State* mState;
        bool mReady = false;
        bool mDone = false;
    };

    // BLAKE2b-512 of everything in the open file descriptor fd, read from
    // offset 0 to its end without moving the descriptor's position. False
    // with a reason when a read fails.
    static bool hashFile(int fd, Hash& hash, QString& error);

    // What the second signature signs: the file signature, then the trusted
    // comment's text.
    static QByteArray commentMessage(const Signature& signature, const QByteArray& trustedComment);

    // Whether key made this signature: the key identifiers match, the
    // signature is that of hash, and the trusted comment is the one signed.
    // False with a one-line reason.
    bool verify(const cPublicKey& key, const Hash& hash, QString& error) const;

    const minisign::KeyId& keyId() const { return mKeyId; }
    QString keyIdText() const { return minisign::keyIdText(mKeyId); }
    const QByteArray& trustedComment() const { return mTrustedComment; }

private:
    minisign::KeyId mKeyId{};
    Signature mSignature{};
    QByteArray mTrustedComment;
    Signature mCommentSignature{};
    QByteArray mUntrustedComment;
};

#endif
