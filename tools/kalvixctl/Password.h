// Passwords of secret keys: asked on the terminal without echo, or read as
// the first line of standard input when that is not a terminal (scripts:
// `kalvixctl pack --sign KEY ... < password-file`). A password is never
// printed and is wiped from memory once used.
#ifndef KALVIXCTL_PASSWORD_H
#define KALVIXCTL_PASSWORD_H

#include <QString>

#include <cstddef>

class cSecretKey;

namespace kalvixctl {

class Password
{
public:
    static constexpr size_t kMaxLength = 1023;

    Password() = default;
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    // Prompts on stderr. False with a reason when nothing can be read or the
    // password is longer than kMaxLength.
    bool Read(const char* prompt, QString& error);

    const char* Data() const { return buffer_; }
    size_t Length() const { return length_; }
    bool Equals(const Password& other) const;

private:
    char buffer_[kMaxLength + 1] = {};
    size_t length_ = 0;
};

// Reads and, when it is encrypted, unlocks the minisign secret key at path
// (asking for its password). False with a one-line reason that never holds
// the key or the password.
bool LoadSecretKey(const QString& path, cSecretKey& key, QString& error);

} // namespace kalvixctl

#endif
