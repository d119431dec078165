// kalvixctl keygen: a key pair for signing packages, in minisign's formats.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "Command.h"
#include "OptionParser.h"
#include "PackageTrustCheck.h"
#include "Password.h"
#include "cSecretKey.h"

namespace kalvixctl {

namespace {

const char kKeygenHelp[] = "Usage: kalvixctl keygen -s SECRET_KEY_FILE -p PUBLIC_KEY_FILE\n\n"
                           "Makes a key pair for signing firmware packages, in minisign's file formats.\n"
                           "The secret key is encrypted with a password (scrypt; asked twice on the\n"
                           "terminal without echo, or read from the first line of standard input when that\n"
                           "is not a terminal; an empty password is refused) and created with mode 0600;\n"
                           "neither the key nor the password is ever printed. Neither file may exist yet.\n\n"
                           "The maker keeps SECRET_KEY_FILE and signs with 'kalvixctl pack --sign\n"
                           "SECRET_KEY_FILE ...' (or 'minisign -S -s SECRET_KEY_FILE -m PACKAGE').\n"
                           "The administrator of each updater trusts the maker by copying PUBLIC_KEY_FILE\n"
                           "into @TRUSTED_KEYS_DIR@/ (as NAME.pub).\n\n"
                           "Options:\n"
                           "  -s, --secret-key FILE   where to write the encrypted secret key\n"
                           "  -p, --public-key FILE   where to write the public key\n";

// Creates path exclusively (never through an existing file or link) with the
// given mode and writes bytes. False with a reason; a half-written file is
// removed.
bool WriteNewFile(const QString& path, mode_t mode, const QByteArray& bytes, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error =
            QStringLiteral("cannot create '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(name.constData());
        error = QStringLiteral("cannot write '%1': %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(written ? errno : savedErrno)));
        return false;
    }
    return true;
}

int RunKeygen(const GlobalOptions&, const QStringList& args)
{
    QString secretPath;
    QString publicPath;
    OptionParser parser(QStringLiteral("keygen"));
    parser.AddValue({QStringLiteral("-s"), QStringLiteral("--secret-key")}, &secretPath);
    parser.AddValue({QStringLiteral("-p"), QStringLiteral("--public-key")}, &publicPath);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(TrustHelp(kKeygenHelp));
        return 0;
    }
    if (!parser.Positional().isEmpty())
        return UsageError(
            QStringLiteral("keygen: unexpected argument '%1'").arg(parser.Positional().first()));
    if (secretPath.isEmpty() || publicPath.isEmpty())
        return UsageError(
            QStringLiteral("keygen: both -s SECRET_KEY_FILE and -p PUBLIC_KEY_FILE are needed"));
    for (const QString& path : {secretPath, publicPath}) {
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink())
            return Failure(QStringLiteral("'%1' already exists; nothing was written").arg(path));
    }

    QString error;
    Password password;
    if (!password.Read("Password for the new secret key: ", error))
        return Failure(QStringLiteral("keygen: %1; nothing was written").arg(error));
    if (password.Length() == 0)
        return Failure(QStringLiteral("keygen: an empty password does not protect the secret key; nothing "
                                      "was written"));
    if (isatty(STDIN_FILENO)) {
        Password again;
        if (!again.Read("Password again: ", error))
            return Failure(QStringLiteral("keygen: %1; nothing was written").arg(error));
        if (!again.Equals(password))
            return Failure(QStringLiteral("keygen: the passwords differ; nothing was written"));
    }

    cSecretKey key;
    QByteArray secretText;
    if (!key.generate(error) || !key.encryptedFileText(password.Data(), password.Length(), secretText, error))
        return Failure(QStringLiteral("keygen: %1; nothing was written").arg(error));
    const bool secretWritten = WriteNewFile(secretPath, 0600, secretText, error);
    if (!secretWritten)
        return Failure(error);
    const cPublicKey publicKey = key.publicKey();
    if (!WriteNewFile(publicPath, 0644, publicKey.fileText(), error)) {
        QFile::remove(secretPath);
        return Failure(error + QStringLiteral("; the secret key was removed again"));
    }
    PrintText(
        QStringLiteral("Key ID %1\nSecret key: %2 (encrypted; keep it secret)\nPublic key: %3 (copy it into "
                       "the trusted-keys folder of every updater that should accept packages signed "
                       "with this key)\n")
            .arg(publicKey.idText(), secretPath, publicPath));
    return 0;
}

const CommandRegistration keygenRegistration(Command{13, "keygen", "-s SECRET_KEY_FILE -p PUBLIC_KEY_FILE",
                                                     "make a key pair for signing packages", RunKeygen});

} // namespace

} // namespace kalvixctl
