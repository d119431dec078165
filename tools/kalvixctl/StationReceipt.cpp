/*
 * Writes the JSON receipt of one station unit and checks such receipts again later. Writing
 * serialises the object once and uses that one buffer for both the file and the hash to be signed,
 * so the two cannot differ. Verifying reads the receipt under a size limit, requires a JSON object
 * with an address, and only then checks the separate signature file against the trusted keys.
 * Failures travel up as a reason in `error`; the verify command reports them per receipt and goes
 * on with the next.
 */
#include "StationReceipt.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

#include "Command.h"
#include "DeviceSelection.h"
#include "ErrorReport.h"
#include "JsonOutput.h"
#include "OptionParser.h"
#include "PackageTrustCheck.h"
#include "TerminalText.h"
#include "cPackageSignature.h"
#include "cPackageTrust.h"
#include "cSecretKey.h"
#include "cTrustedKeys.h"
#include "platform/File.h"

namespace kalvixctl {

namespace {

// A receipt is small; anything larger is no receipt of ours.
const qint64 kMaxReceiptBytes = 1024 * 1024;

bool ReadSmallFile(const QString& path, qint64 limit, QByteArray& bytes, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return false;
    }
    // One byte more than the limit is asked for, which tells a file that is too large from one
    // that just fits: with a limit of 1048576, a file of exactly that size passes, while a longer
    // one yields 1048577 bytes and is refused without its remainder being read.
    bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        error = QStringLiteral("'%1' is larger than %2 bytes").arg(path).arg(limit);
        return false;
    }
    return true;
}

// Checks a receipt's signature against the trusted keys (the system folder
// and keyFiles); false with the reason. keyId receives the signer.
bool VerifyReceipt(const QString& path, const QByteArray& bytes, const QStringList& keyFiles, QString& keyId,
                   QString& error)
{
    cTrustedKeys keys;
    if (!keys.addFolder(cTrustedKeys::systemFolder(), error))
        return false;
    // A key file that cannot be added fails the whole verification, even if another key would have
    // matched.
    for (const QString& file : keyFiles) {
        if (!keys.addFile(file, error))
            return false;
    }
    // Without this test the loop below would find nothing and blame the receipt's signer, when the
    // real cause is that no key is set up.
    if (keys.isEmpty()) {
        error = QStringLiteral("no trusted key is configured to verify it with (give --trusted-key FILE)");
        return false;
    }
    QByteArray text;
    const QString signaturePath = cPackageTrust::signaturePath(path);
    // Asked before reading so that an unsigned receipt gets a reason of its own instead of a plain
    // open error.
    if (!QFile::exists(signaturePath)) {
        error = QStringLiteral("it is not signed (no signature file '%1')").arg(signaturePath);
        return false;
    }
    if (!ReadSmallFile(signaturePath, cPackageSignature::kMaxFileSize, text, error))
        return false;
    cPackageSignature signature;
    QString reason;
    if (!signature.parse(text, reason)) {
        error = QStringLiteral("the signature file '%1' is malformed: %2").arg(signaturePath, reason);
        return false;
    }
    // Set before anything is verified, so the caller can name the signer of a failed receipt too.
    // Until this function returns true, the id is only what the signature file claims.
    keyId = signature.keyIdText();
    cPackageSignature::Hasher hasher;
    // The hash is taken from the bytes the caller has already read and parsed. Reading the path
    // again could verify other content than the command prints.
    hasher.add(bytes.constData(), size_t(bytes.size()));
    cPackageSignature::Hash hash{};
    if (!hasher.result(hash, error))
        return false;
    // Separates the two failures reported below: a trusted key has the signature's id but does not
    // verify it, or no trusted key has that id. The loop goes on after a failed key, so several
    // keys with the same id are all tried and the last one's reason is reported.
    bool known = false;
    for (const cPublicKey& key : keys.keys()) {
        if (key.id() != signature.keyId())
            continue;
        known = true;
        if (signature.verify(key, hash, reason))
            return true;
    }
    error = known ? QStringLiteral("its signature does not match it: %1").arg(reason)
                  : QStringLiteral("it is signed by key %1, which is not trusted").arg(keyId);
    return false;
}

const char kReceiptHelp[] =
    "Usage: kalvixctl receipt verify RECEIPT... [--trusted-key FILE]... [--json]\n\n"
    "Verifies receipts that 'kalvixctl station --receipts DIR --sign KEY' wrote:\n"
    "each RECEIPT must be a station's receipt (a JSON object), and its signature\n"
    "RECEIPT.minisig must be made by a trusted key (the trusted-keys folder, or\n"
    "--trusted-key FILE) and match every byte of it: a receipt edited afterwards\n"
    "does not verify. Prints each receipt's unit and result (with --json one\n"
    "object per line, {\"path\", \"verified\", \"signer\", \"error\", \"receipt\"}).\n\n"
    "Exit status: 0 when every receipt verifies, 1 when one does not, 64 usage\n"
    "error.\n";

int RunReceiptVerify(const GlobalOptions&, const QStringList& args)
{
    bool json = false;
    QStringList keyFiles;
    OptionParser parser(QStringLiteral("receipt verify"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    parser.AddList({QStringLiteral("--trusted-key")}, &keyFiles);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kReceiptHelp));
        return 0;
    }
    if (parser.Positional().isEmpty())
        return UsageError(QStringLiteral("receipt verify: no RECEIPT given"));
    // A failure sticks: when the second of three receipts fails, the third is still checked and
    // printed, but its success does not bring the status back to 0.
    int status = 0;
    for (const QString& path : parser.Positional()) {
        QByteArray bytes;
        QString error;
        QString keyId;
        QJsonObject receipt;
        bool verified = false;
        if (ReadSmallFile(path, kMaxReceiptBytes, bytes, error)) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
            // For input that is not a JSON object, object() gives an empty one, so the lookup
            // below and the "receipt" member of the JSON output still work.
            receipt = document.object();
            if (!document.isObject() || !receipt.contains(QStringLiteral("address")))
                error = QStringLiteral("'%1' is not a station receipt").arg(path);
            else
                verified = VerifyReceipt(path, bytes, keyFiles, keyId, error);
        }
        if (!verified)
            status = kExitNotStarted;
        // With --json a failed receipt is printed on stdout as well, with whatever content was
        // parsed, so a reader must look at "verified" before using "receipt". "signer" is null
        // when the check ended before the signature file was parsed.
        if (json) {
            PrintJson(
                stdout,
                QJsonObject{{QStringLiteral("path"), path},
                            {QStringLiteral("verified"), verified},
                            {QStringLiteral("signer"), keyId.isEmpty() ? QJsonValue() : QJsonValue(keyId)},
                            {QStringLiteral("error"), verified ? QJsonValue() : QJsonValue(error)},
                            {QStringLiteral("receipt"), receipt}},
                JsonLayout::Line);
        } else if (verified) {
            PrintText(
                PrintableLine(
                    QStringLiteral("%1: verified, signed by trusted key %2: unit %3 '%4' %5 -> %6, "
                                   "%7, ended %8")
                        .arg(Printable(path), keyId, Printable(receipt.value("address").toString()),
                             Printable(receipt.value("name").toString()),
                             receipt.value("previousVersion").toString(), receipt.value("version").toString(),
                             receipt.value("result").toString(), receipt.value("ended").toString())) +
                QLatin1Char('\n'));
        } else {
            std::fprintf(stderr, "kalvixctl: %s\n",
                         qPrintable(PrintableLine(
                             QStringLiteral("%1: not verified: %2").arg(Printable(path), error))));
        }
    }
    return status;
}

const CommandRegistration receiptRegistration({28, "receipt verify",
                                               "RECEIPT... [--trusted-key FILE]... [--json]",
                                               "verify the signed receipts of a station", RunReceiptVerify});

} // namespace

// `path` is set before the write, so it names the intended file even on failure. False can also
// come after the receipt has been written, when hashing or signing fails.
bool WriteReceipt(const QString& folder, int unit, const QJsonObject& receipt, const cSecretKey* key,
                  QString& path, QString& error)
{
    QString address = NormalMac(receipt.value(QStringLiteral("address")).toString());
    // Windows does not allow colons in file names: aa:bb:cc:dd:ee:ff becomes aa-bb-cc-dd-ee-ff. An
    // address that comes back empty is replaced by "unit" below.
    address.replace(QLatin1Char(':'), QLatin1Char('-'));
    if (address.isEmpty())
        address = QStringLiteral("unit");
    // UTC with milliseconds in fixed-width fields, so one unit's receipts sort by time and a
    // repeated run gets a new name.
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    path = QDir(folder).filePath(QStringLiteral("%1-%2-unit%3.json").arg(address, time).arg(unit));
    const QByteArray bytes = JsonText(receipt, JsonLayout::Indented);
    std::string failure;
    if (!DravoPlatform::WriteFileReplacing(path.toUtf8().toStdString(), bytes.constData(),
                                           size_t(bytes.size()), 0, &failure)) {
        error =
            QStringLiteral("cannot write the receipt '%1': %2").arg(path, QString::fromStdString(failure));
        return false;
    }
    if (!key)
        return true;
    // The bytes signed are those written, not what the name leads to later.
    cPackageSignature::Hasher hasher;
    hasher.add(bytes.constData(), size_t(bytes.size()));
    cPackageSignature::Hash hash{};
    // Signing runs only when the hash is complete; otherwise the hasher's reason stays in `error`.
    return hasher.result(hash, error) && SignWrittenPackage(path, hash, *key, error);
}

} // namespace kalvixctl
