/*
 * Converts a minisign public key between its file text and the identifier and key bytes held in
 * the object. load reads a file and passes the text to parseFile, which checks its length, calls
 * parse and adds the path to the reason for a failure. fileText writes the two-line form that
 * parse takes.
 */
#include "cPublicKey.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {
// "Ed", identifier, key.
const size_t kKeyLineBytes = 2 + minisign::kKeyIdBytes + minisign::kPublicKeyBytes;
} // namespace

cPublicKey::cPublicKey(const minisign::KeyId& id,
                       const std::array<unsigned char, minisign::kPublicKeyBytes>& key)
    : mId(id), mKey(key)
{
}

bool cPublicKey::parse(const QByteArray& text, QString& error)
{
    // The comment line is optional, but exactly one line must remain after it; a text with just
    // the comment leaves none and is refused.
    QList<QByteArray> lines = minisign::textLines(text);
    if (!lines.isEmpty() && lines.first().startsWith(minisign::kUntrustedPrefix))
        lines.removeFirst();
    if (lines.size() != 1) {
        error = QStringLiteral("not a minisign public key (expected an untrusted comment and one key line)");
        return false;
    }
    // The line decodes to 2 + 8 + 32 = 42 bytes, with the identifier from 2 and the key from 10.
    unsigned char bytes[kKeyLineBytes];
    if (!minisign::decodeBase64(lines.first(), bytes, sizeof bytes)) {
        error = QStringLiteral("not a minisign public key (the key line is not a base64 key)");
        return false;
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        error = QStringLiteral("not an Ed25519 minisign public key");
        return false;
    }
    // The members change after the last check, so a failed parse keeps the previous key.
    std::memcpy(mId.data(), bytes + 2, mId.size());
    std::memcpy(mKey.data(), bytes + 2 + mId.size(), mKey.size());
    return true;
}

bool cPublicKey::load(const QString& path, QString& error)
{
    QFile file(path);
    // A missing path passes this test, so that open fails and supplies the system's reason.
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile()) {
        // Never block on a pipe or read a device.
        error = QStringLiteral("the key '%1' is not a regular file").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the key '%1': %2").arg(path, file.errorString());
        return false;
    }
    // The extra byte lets parseFile tell a file of exactly 4096 bytes from a longer one.
    return parseFile(path, file.read(kMaxFileSize + 1), error);
}

bool cPublicKey::parseFile(const QString& path, const QByteArray& text, QString& error)
{
    if (text.size() > kMaxFileSize) {
        error = QStringLiteral("the key '%1' is malformed: not a minisign public key (too long)").arg(path);
        return false;
    }
    QString reason;
    if (!parse(text, reason)) {
        error = QStringLiteral("the key '%1' is malformed: %2").arg(path, reason);
        return false;
    }
    return true;
}

QByteArray cPublicKey::fileText() const
{
    unsigned char bytes[kKeyLineBytes] = {'E', 'd'};
    std::memcpy(bytes + 2, mId.data(), mId.size());
    std::memcpy(bytes + 2 + mId.size(), mKey.data(), mKey.size());
    // The identifier in the comment is for people; parse drops that line and takes the identifier
    // from the base64 bytes.
    return QByteArray(minisign::kUntrustedPrefix) + "minisign public key " + idText().toLatin1() + "\n" +
           minisign::encodeBase64(bytes, sizeof bytes) + "\n";
}
