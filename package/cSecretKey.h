// A minisign secret key: signs packages. Its file is an "untrusted comment: "
// line and one base64 line of
//
//     "Ed" | key derivation ("Sc" scrypt, or two zero bytes: not encrypted) |
//     "B2" | salt (32) | scrypt opslimit (8) | scrypt memlimit (8) |
//     key identifier (8) | Ed25519 secret key (64) | BLAKE2b-256 checksum (32)
//
// where the last 104 bytes are XORed with scrypt(password, salt) when the key
// is encrypted. Keys made here are always encrypted with a password; an
// unencrypted key made by minisign -W is read too.
//
// The secret bytes live only in this object and are wiped when it goes;
// nothing here prints, logs or returns them.
#ifndef CSECRETKEY_H
#define CSECRETKEY_H

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>

#include "MinisignFormat.h"
#include "cPackageSignature.h"
#include "cPublicKey.h"

class cSecretKey
{
public:
    // scrypt cost of the keys made here: 64 MiB of memory and most of a
    // second of one core per unlock, which every guessed password costs too.
    // (Keys read from files keep the cost they were made with.)
    static constexpr unsigned long long kOpsLimit = 1ull << 22;
    static constexpr size_t kMemLimit = size_t(1) << 26;

    cSecretKey();
    ~cSecretKey();
    cSecretKey(const cSecretKey&) = delete;
    cSecretKey& operator=(const cSecretKey&) = delete;

    // Makes a new key pair with a random identifier.
    bool generate(QString& error);

    // Reads a secret-key file's text. An encrypted key then needs unlock();
    // an unencrypted one is ready. False with a one-line reason.
    bool parse(const QByteArray& text, QString& error);
    bool needsPassword() const { return mEncrypted && !mReady; }
    // Decrypts with the password. False with a reason when the password is
    // wrong or the key is damaged.
    bool unlock(const char* password, size_t length, QString& error);

    // The file text, the key encrypted with password (not empty). False with
    // a reason when the key is not ready or the derivation fails.
    bool encryptedFileText(const char* password, size_t length, QByteArray& text, QString& error) const;

    // The public half; meaningful once the key is ready.
    cPublicKey publicKey() const;

    // Signs the BLAKE2b-512 hash of a file with the trusted comment (one
    // line). False with a reason when the key is not ready.
    bool sign(const cPackageSignature::Hash& hash, const QByteArray& trustedComment,
              cPackageSignature& signature, QString& error) const;

private:
    // Identifier, secret key and checksum: the part that is encrypted.
    static constexpr size_t kSecretPartBytes = minisign::kKeyIdBytes + 64 + 32;

    void wipe();
    void checksum(unsigned char out[32]) const;
    bool checkKeyPair(QString& error) const;

    bool mReady;
    bool mEncrypted;
    std::array<unsigned char, 32> mSalt;
    unsigned long long mOpsLimit;
    unsigned long long mMemLimit;
    // mSecretPart while locked holds the encrypted bytes.
    std::array<unsigned char, kSecretPartBytes> mSecretPart;
};

#endif
