// kalvixctl keygen: a key pair for signing packages, in minisign's formats.
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "Command.h"
#include "OptionParser.h"
#include "PackageTrustCheck.h"
#include "Password.h"
#include "cSecretKey.h"
#include "platform/File.h"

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

// Creates path exclusively (never through an existing file or link), only
// for its owner when ownerOnly (mode 0600 on Linux), and writes bytes. False
// with a reason; a half-written file is removed.
bool WriteNewFile(const QString& path, bool ownerOnly, const QByteArray& bytes, QString& error)
{
    const std::string name = path.toUtf8().toStdString();
    DravoPlatform::File file;
    // When creation fails the function returns without removing anything: the file at that name
    // may be someone else's.
    if (!file.Open(name, DravoPlatform::OpenMode::CreateNew, ownerOnly ? DravoPlatform::OwnerOnly : 0u)) {
        error = QStringLiteral("cannot create '%1': %2").arg(path, QString::fromStdString(file.Error()));
        return false;
    }
    // The steps stop at the first failure. Sync comes before Close so that success means the bytes
    // were handed to the disk, and a failing Close counts as a failed write too.
    if (!file.WriteAt(0, bytes.constData(), size_t(bytes.size())) || !file.Sync() || !file.Close()) {
        // The reason is taken before Close and RemoveFile run, so it is that of the step that
        // failed.
        error = QStringLiteral("cannot write '%1': %2").arg(path, QString::fromStdString(file.Error()));
        file.Close();
        DravoPlatform::RemoveFile(name, nullptr);
        return false;
    }
    return true;
}

// All checks, the password and the encryption come before the first file is created, so the
// failures up to there leave nothing on disk. After that the secret key file is written first and
// the public one second.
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
    // This early check saves the user from typing a password in vain. isSymLink is needed for a
    // link whose target is missing, for which exists() is false. WriteNewFile still decides, since
    // a file may appear in the meantime.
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
    // The second entry guards against a typing error that nobody could see without echo. Piped
    // input is read once, so a script supplies a single line.
    if (isatty(STDIN_FILENO)) {
        Password again;
        if (!again.Read("Password again: ", error))
            return Failure(QStringLiteral("keygen: %1; nothing was written").arg(error));
        if (!again.Equals(password))
            return Failure(QStringLiteral("keygen: the passwords differ; nothing was written"));
    }

    cSecretKey key;
    QByteArray secretText;
    // The encrypted text is built wholly in memory. A failure in generating or encrypting
    // therefore needs no cleanup.
    if (!key.generate(error) || !key.encryptedFileText(password.Data(), password.Length(), secretText, error))
        return Failure(QStringLiteral("keygen: %1; nothing was written").arg(error));
    // True asks for owner-only access at creation, so there is no moment at which others could
    // open the file.
    const bool secretWritten = WriteNewFile(secretPath, true, secretText, error);
    if (!secretWritten)
        return Failure(error);
    const cPublicKey publicKey = key.publicKey();
    if (!WriteNewFile(publicPath, false, publicKey.fileText(), error)) {
        // The command leaves both files or neither. This also covers the same path given for both:
        // the check above passes, the secret key is created, the second exclusive creation fails
        // on it, and the file is removed here.
        QFile::remove(secretPath);
        return Failure(error + QStringLiteral("; the secret key was removed again"));
    }
    // The only things shown are the key ID and the two paths, in line with the promise in the help
    // that neither key nor password is printed.
    PrintText(
        QStringLiteral("Key ID %1\nSecret key: %2 (encrypted; keep it secret)\nPublic key: %3 (copy it into "
                       "the trusted-keys folder of every updater that should accept packages signed "
                       "with this key)\n")
            .arg(publicKey.idText(), secretPath, publicPath));
    return 0;
}

// RunKeygen has no external linkage; this static object, constructed at program start, is what
// makes the command known under its name.
const CommandRegistration keygenRegistration(Command{13, "keygen", "-s SECRET_KEY_FILE -p PUBLIC_KEY_FILE",
                                                     "make a key pair for signing packages", RunKeygen});

} // namespace

} // namespace kalvixctl
