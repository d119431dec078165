// A minisign public key: the Ed25519 key that checks package signatures, with
// its 8-byte identifier. Its file is an "untrusted comment: " line and one
// base64 line of "Ed", the identifier and the 32 key bytes; the base64 line
// alone (as minisign -P takes it) is read too.
#ifndef CPUBLICKEY_H
#define CPUBLICKEY_H

#include <QByteArray>
#include <QString>

#include <array>

#include "MinisignFormat.h"

class cPublicKey
{
public:
    cPublicKey() = default;
    cPublicKey(const minisign::KeyId& id, const std::array<unsigned char, minisign::kPublicKeyBytes>& key);

    // Reads a public-key file's text. False with a one-line reason.
    bool parse(const QByteArray& text, QString& error);
    // A key file is two short lines; a longer file is malformed.
    static constexpr qint64 kMaxFileSize = 4096;

    // Reads the public-key file at path. False with a one-line reason that
    // names the file.
    bool load(const QString& path, QString& error);
    // Reads text, the start of the key file at path (at most kMaxFileSize + 1
    // bytes of it, read by the caller). False with a one-line reason that
    // names the file.
    bool parseFile(const QString& path, const QByteArray& text, QString& error);

    // The file text: untrusted comment and key line.
    QByteArray fileText() const;

    const minisign::KeyId& id() const { return mId; }
    QString idText() const { return minisign::keyIdText(mId); }
    const unsigned char* keyBytes() const { return mKey.data(); }

private:
    minisign::KeyId mId{};
    std::array<unsigned char, minisign::kPublicKeyBytes> mKey{};
};

#endif
