/*
 * Creates, loads, unlocks and saves a minisign secret key, and signs package hashes with it. The
 * secret part (identifier, key, checksum) sits in one buffer, mSecretPart, which holds either
 * plain or encrypted bytes; mReady tells that they are plain and checked. generate and an
 * unencrypted parse make the key ready at once, while an encrypted one needs unlock after parse.
 * sign and encryptedFileText refuse to work until then. Buffers that held plain key bytes are
 * overwritten before they are given up.
 */
#include "cSecretKey.h"

#include <sodium.h>

#include <cstring>

namespace {
// The header is 54 bytes: three 2-byte tags at 0, 2 and 4, the salt from 6, and the two scrypt
// limits at 38 and 46. The secret part follows at 54.
const size_t kHeaderBytes = 2 + 2 + 2 + 32 + 8 + 8;
const size_t kIdOffset = 0;
const size_t kKeyOffset = minisign::kKeyIdBytes;
// Within the secret part the identifier starts at 0, the 64-byte key at 8 and the 32-byte checksum
// at 72.
const size_t kChecksumOffset = minisign::kKeyIdBytes + 64;

// The lowest byte goes first whatever the machine's byte order: 0x0102 is stored as 02 01 and six
// zeros.
void storeLe64(unsigned char* p, unsigned long long value)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads from the highest byte, p[7], down to p[0], which reverses storeLe64.
unsigned long long loadLe64(const unsigned char* p)
{
    unsigned long long value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// XORs data with the scrypt stream of the password; false when scrypt
// refuses the parameters or memory runs out.
bool applyPasswordStream(unsigned char* data, size_t size, const char* password, size_t length,
                         const unsigned char* salt, unsigned long long opsLimit, unsigned long long memLimit)
{
    // The stream is as sensitive as the key, since XORing it with the encrypted bytes gives the
    // key. sodium_malloc keeps it in guarded memory and sodium_free overwrites it before release.
    unsigned char* stream = static_cast<unsigned char*>(sodium_malloc(size));
    if (!stream)
        return false;
    // Where size_t has 32 bits, a larger limit read from a key file would be cut short by the cast
    // and derive a different stream, so it is refused first.
    const bool derived = memLimit == size_t(memLimit) &&
                         crypto_pwhash_scryptsalsa208sha256(stream, size, password, length, salt, opsLimit,
                                                            size_t(memLimit)) == 0;
    if (derived) {
        // XOR undoes itself, so the same function encrypts and decrypts. data is touched only
        // after scrypt has succeeded, so a failure leaves it as it was.
        for (size_t i = 0; i < size; ++i)
            data[i] ^= stream[i];
    }
    sodium_free(stream);
    return derived;
}
} // namespace

cSecretKey::cSecretKey()
    : mReady(false), mEncrypted(false), mSalt{}, mOpsLimit(0), mMemLimit(0), mSecretPart{}
{
}

cSecretKey::~cSecretKey()
{
    wipe();
}

// Clearing mReady together with the bytes keeps sign from running on a zeroed key.
void cSecretKey::wipe()
{
    sodium_memzero(mSecretPart.data(), mSecretPart.size());
    mReady = false;
}

// Hashes the letters "Ed", the identifier and the key, but not the stored checksum, so out may
// point at the checksum's own place in mSecretPart, as generate does. The hash state has taken in
// the key and is therefore zeroed too.
void cSecretKey::checksum(unsigned char out[32]) const
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, mSecretPart.data() + kIdOffset, minisign::kKeyIdBytes);
    crypto_generichash_update(&state, mSecretPart.data() + kKeyOffset, 64);
    crypto_generichash_final(&state, out, 32);
    sodium_memzero(&state, sizeof state);
}

bool cSecretKey::generate(QString& error)
{
    // The old key goes first, so a failure below leaves no key ready.
    wipe();
    if (!minisign::sodiumReady()) {
        error = QStringLiteral("the cryptography library does not start");
        return false;
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    randombytes_buf(mSecretPart.data() + kIdOffset, minisign::kKeyIdBytes);
    crypto_sign_keypair(publicKey, mSecretPart.data() + kKeyOffset);
    // This has to follow the two lines that fill in the identifier and the key, because it hashes
    // both.
    checksum(mSecretPart.data() + kChecksumOffset);
    mEncrypted = false;
    mReady = true;
    return true;
}

bool cSecretKey::parse(const QByteArray& text, QString& error)
{
    wipe();
    if (!minisign::sodiumReady()) {
        error = QStringLiteral("the cryptography library does not start");
        return false;
    }
    QList<QByteArray> lines = minisign::textLines(text);
    if (lines.size() != 2 || !lines.first().startsWith(minisign::kUntrustedPrefix)) {
        error = QStringLiteral("not a minisign secret key (expected an untrusted comment and one key line)");
        return false;
    }
    unsigned char bytes[kHeaderBytes + kSecretPartBytes];
    const bool decoded = minisign::decodeBase64(lines.at(1), bytes, sizeof bytes);
    // The lines hold the key itself when it is not encrypted.
    for (QByteArray& line : lines)
        sodium_memzero(line.data(), size_t(line.size()));
    if (!decoded) {
        sodium_memzero(bytes, sizeof bytes);
        error = QStringLiteral("not a minisign secret key (the key line is not a base64 secret key)");
        return false;
    }
    // The three tags name the signature algorithm, the password protection ("Sc" for scrypt, two
    // zero bytes for none) and the checksum algorithm.
    const bool ed = bytes[0] == 'E' && bytes[1] == 'd';
    const bool scrypt = bytes[2] == 'S' && bytes[3] == 'c';
    const bool plain = bytes[2] == 0 && bytes[3] == 0;
    const bool blake2 = bytes[4] == 'B' && bytes[5] == '2';
    if (!ed || !blake2 || !(scrypt || plain)) {
        sodium_memzero(bytes, sizeof bytes);
        error = QStringLiteral("not an Ed25519 minisign secret key with a known protection");
        return false;
    }
    std::memcpy(mSalt.data(), bytes + 6, mSalt.size());
    mOpsLimit = loadLe64(bytes + 38);
    mMemLimit = loadLe64(bytes + 46);
    std::memcpy(mSecretPart.data(), bytes + kHeaderBytes, kSecretPartBytes);
    sodium_memzero(bytes, sizeof bytes);
    mEncrypted = scrypt;
    // The checksum is encrypted along with the key, so nothing more can be tested without the
    // password. The call succeeds with mReady still false, and unlock does the remaining checks.
    if (mEncrypted)
        return true;

    // minisign -W leaves the checksum of an unencrypted key zero.
    static const unsigned char zero[32] = {};
    unsigned char expected[32];
    checksum(expected);
    const bool checksumOk = sodium_memcmp(expected, mSecretPart.data() + kChecksumOffset, 32) == 0 ||
                            sodium_memcmp(zero, mSecretPart.data() + kChecksumOffset, 32) == 0;
    // checkKeyPair runs only when the checksum passed and writes its own reason, so the text below
    // is set just for the other case.
    if (!checksumOk || !checkKeyPair(error)) {
        if (!checksumOk)
            error = QStringLiteral("the secret key is damaged (its checksum does not match)");
        wipe();
        return false;
    }
    mReady = true;
    return true;
}

bool cSecretKey::checkKeyPair(QString& error) const
{
    // The secret key holds its seed and its public key; they must agree.
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // The seed is the first 32 of the 64 key bytes. The pair is built again from it and all 64
    // bytes are compared, which shows a public half that does not belong to the seed.
    crypto_sign_seed_keypair(publicKey, secretKey, mSecretPart.data() + kKeyOffset);
    const bool same = sodium_memcmp(secretKey, mSecretPart.data() + kKeyOffset, sizeof secretKey) == 0;
    sodium_memzero(secretKey, sizeof secretKey);
    if (!same)
        error = QStringLiteral("the secret key is damaged (its halves do not belong together)");
    return same;
}

bool cSecretKey::unlock(const char* password, size_t length, QString& error)
{
    // A key that is ready needs no password and gives true. With no key loaded the answer is false
    // and error is left untouched.
    if (!mEncrypted || mReady)
        return mReady;
    // Decryption happens in place, so the encrypted bytes are kept for putting back after a wrong
    // password.
    std::array<unsigned char, kSecretPartBytes> encrypted = mSecretPart;
    if (!applyPasswordStream(mSecretPart.data(), mSecretPart.size(), password, length, mSalt.data(),
                             mOpsLimit, mMemLimit)) {
        sodium_memzero(encrypted.data(), encrypted.size());
        error = QStringLiteral("the password cannot be turned into a key (scrypt limits %1 / %2 bytes)")
                    .arg(mOpsLimit)
                    .arg(mMemLimit);
        return false;
    }
    // A wrong password still yields bytes, just meaningless ones; the checksum over them is what
    // gives it away.
    unsigned char expected[32];
    checksum(expected);
    if (sodium_memcmp(expected, mSecretPart.data() + kChecksumOffset, 32) != 0 || !checkKeyPair(error)) {
        // Stay locked, so that another password can be tried.
        mSecretPart = encrypted;
        // This replaces any reason from checkKeyPair, because a wrong password and a damaged key
        // cannot be told apart here.
        error = QStringLiteral("wrong password for the secret key, or the key is damaged");
        return false;
    }
    mReady = true;
    return true;
}

bool cSecretKey::encryptedFileText(const char* password, size_t length, QByteArray& text,
                                   QString& error) const
{
    if (!mReady) {
        error = QStringLiteral("the secret key is not unlocked");
        return false;
    }
    if (length == 0) {
        error = QStringLiteral("an empty password does not protect the secret key");
        return false;
    }
    unsigned char bytes[kHeaderBytes + kSecretPartBytes] = {'E', 'd', 'S', 'c', 'B', '2'};
    // A fresh salt for each call gives a different stream each time, so saving the same key twice
    // with one password produces different files.
    randombytes_buf(bytes + 6, 32);
    // The limits are stored in the file because unlock must run scrypt with the same values to get
    // the same stream.
    storeLe64(bytes + 38, kOpsLimit);
    storeLe64(bytes + 46, kMemLimit);
    std::memcpy(bytes + kHeaderBytes, mSecretPart.data(), kSecretPartBytes);
    // Until this call succeeds, bytes holds the plain key, which is why the failure path zeroes it
    // before returning.
    if (!applyPasswordStream(bytes + kHeaderBytes, kSecretPartBytes, password, length, bytes + 6, kOpsLimit,
                             kMemLimit)) {
        sodium_memzero(bytes, sizeof bytes);
        error = QStringLiteral("the password cannot be turned into a key (out of memory?)");
        return false;
    }
    text = QByteArray(minisign::kUntrustedPrefix) + "minisign encrypted secret key\n" +
           minisign::encodeBase64(bytes, sizeof bytes) + "\n";
    sodium_memzero(bytes, sizeof bytes);
    return true;
}

// Copies from mSecretPart without looking at mReady. Call it on a ready key, because the bytes of
// a locked one are still encrypted.
cPublicKey cSecretKey::publicKey() const
{
    minisign::KeyId id{};
    std::array<unsigned char, minisign::kPublicKeyBytes> key{};
    std::memcpy(id.data(), mSecretPart.data() + kIdOffset, id.size());
    // An Ed25519 secret key in this form ends with its public key.
    std::memcpy(key.data(), mSecretPart.data() + kKeyOffset + 32, key.size());
    return cPublicKey(id, key);
}

bool cSecretKey::sign(const cPackageSignature::Hash& hash, const QByteArray& trustedComment,
                      cPackageSignature& signature, QString& error) const
{
    if (!mReady) {
        error = QStringLiteral("the secret key is not unlocked");
        return false;
    }
    // The comment fills one line of the signature file. A line break inside it would add a fifth
    // line, and cPackageSignature::parse accepts exactly four.
    if (trustedComment.contains('\n') || trustedComment.contains('\r')) {
        error = QStringLiteral("a trusted comment is one line");
        return false;
    }
    const unsigned char* secretKey = mSecretPart.data() + kKeyOffset;
    cPackageSignature::Signature fileSignature{};
    crypto_sign_detached(fileSignature.data(), nullptr, hash.data(), hash.size(), secretKey);
    // The file signature has to exist first because it is part of the second message: with a
    // 10-byte comment, the second signature covers 64 + 10 = 74 bytes.
    const QByteArray signedComment = cPackageSignature::commentMessage(fileSignature, trustedComment);
    cPackageSignature::Signature commentSignature{};
    crypto_sign_detached(commentSignature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signedComment.constData()),
                         size_t(signedComment.size()), secretKey);
    // signature is assigned at the very end, so the caller's object is unchanged when sign fails.
    signature = cPackageSignature(publicKey().id(), fileSignature, trustedComment, commentSignature,
                                  QByteArrayLiteral("signature from kalvixctl secret key"));
    return true;
}
