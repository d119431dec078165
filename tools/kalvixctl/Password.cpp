/*
 * Collects a password into a fixed buffer and uses it to unlock a secret key file. Read takes
 * standard input byte by byte up to a newline, so a second Read goes on with the next line.
 * LoadSecretKey parses the file first and asks for a password just when the key needs one. Buffers
 * are wiped with sodium_memzero, which the optimiser may not drop as it may a plain memset.
 */
#include "Password.h"

#include <sodium.h>

#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include "Console.h"
#include "cSecretKey.h"

namespace kalvixctl {

namespace {
// A secret-key file is two short lines.
const qint64 kMaxSecretKeyFileSize = 4096;
} // namespace

Password::~Password()
{
    sodium_memzero(buffer_, sizeof buffer_);
}

bool Password::Read(const char* prompt, QString& error)
{
    sodium_memzero(buffer_, sizeof buffer_);
    length_ = 0;
    if (Console::InputIsTerminal()) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    Console::EchoOff echoOff;
    bool ended = false;
    bool tooLong = false;
    for (;;) {
        char c = 0;
        const int n = Console::ReadInputByte(c);
        if (n <= 0 || c == '\n') {
            // Input that ends without a newline still counts once a byte is stored, and a bare
            // newline gives an empty password, not an error.
            ended = n > 0 || length_ > 0;
            break;
        }
        if (length_ >= kMaxLength) {
            // The rest of an overlong line is read and dropped, so that it is not taken as the
            // next answer.
            tooLong = true;
            continue;
        }
        buffer_[length_++] = c;
    }
    if (length_ > 0 && buffer_[length_ - 1] == '\r')
        buffer_[--length_] = '\0';
    if (tooLong) {
        sodium_memzero(buffer_, sizeof buffer_);
        length_ = 0;
        error = QStringLiteral("the password is longer than %1 bytes").arg(kMaxLength);
        return false;
    }
    if (!ended) {
        error = QStringLiteral("no password given (standard input is empty)");
        return false;
    }
    return true;
}

bool Password::Equals(const Password& other) const
{
    // Lengths are compared first, so the constant-time comparison covers just the bytes in use.
    return length_ == other.length_ && sodium_memcmp(buffer_, other.buffer_, length_) == 0;
}

bool LoadSecretKey(const QString& path, cSecretKey& key, QString& error)
{
    QFile file(path);
    // Unbuffered: the file's text is read once, into memory that is wiped.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot read the secret key '%1': %2")
                    .arg(path, file.exists() ? file.errorString() : QStringLiteral("no such file"));
        return false;
    }
    // One byte over the limit is asked for: 4097 bytes back mean the file is too long.
    QByteArray text = file.read(kMaxSecretKeyFileSize + 1);
    QString reason;
    const bool parsed = text.size() <= kMaxSecretKeyFileSize && key.parse(text, reason);
    sodium_memzero(text.data(), size_t(text.size()));
    if (!parsed) {
        error =
            QStringLiteral("the secret key '%1' is malformed: %2")
                .arg(path, reason.isEmpty() ? QStringLiteral("too long for a minisign secret key") : reason);
        return false;
    }
    if (!key.needsPassword())
        return true;
    Password password;
    if (!password.Read(qPrintable(QStringLiteral("Password for the secret key %1: ").arg(path)), reason) ||
        !key.unlock(password.Data(), password.Length(), reason)) {
        error = QStringLiteral("cannot unlock the secret key '%1': %2").arg(path, reason);
        return false;
    }
    return true;
}

} // namespace kalvixctl
