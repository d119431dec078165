// kalvixctl pack, inspect and extract: build a firmware package, check every
// chunk of every component, and take one component out of a package.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "Command.h"
#include "ErrorReport.h"
#include "JsonOutput.h"
#include "KvxVersion.h"
#include "OptionParser.h"
#include "PackageSource.h"
#include "PackageTrustCheck.h"
#include "Password.h"
#include "TerminalText.h"
#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cKvxPackageWriter.h"
#include "cPackageSignature.h"
#include "cPackageTrust.h"
#include "cSecretKey.h"
#include "cSha256.h"
#include "cWritePlan.h"
#include "platform/File.h"

namespace kalvixctl {

namespace {

// Exactly one ASCII digit is accepted, so "10", "-1" and "+6" are refused; level keeps its value
// then.
bool ParseLevel(const QString& text, int& level)
{
    if (text.size() != 1 || text.at(0) < QLatin1Char('0') || text.at(0) > QLatin1Char('9'))
        return false;
    level = text.at(0).unicode() - '0';
    return true;
}

QString TextVersion(quint8 version)
{
    // toUpper is there for the hex digits but also turns the prefix into "0X", which the last step
    // puts back: 0x1A becomes "1.10 (0x1A)".
    return version == kNoVersion ? QStringLiteral("none")
                                 : QStringLiteral("%1 (0x%2)")
                                       .arg(formatVersion(version))
                                       .arg(int(version), 2, 16, QLatin1Char('0'))
                                       .toUpper()
                                       .replace(QLatin1String("0X"), QLatin1String("0x"));
}

// Decodes an open stream whole, handing each chunk to sink. False with a
// one-line reason when a chunk does not decode or the data is not the size
// the header announces; false with an empty reason when sink refuses a chunk.
bool DecodeStream(cCompressedStream& stream, const QString& shownTag,
                  const std::function<bool(const QByteArray&)>& sink, QString& error)
{
    QByteArray chunk;
    quint64 delivered = 0;
    // Counts the chunks delivered so far, so after a failure it is the zero-based number of the
    // chunk that did not decode: with three delivered, the message names chunk 3.
    int index = 0;
    bool atEnd = false;
    while (stream.nextChunk(chunk, &atEnd)) {
        if (!sink(chunk)) {
            // The empty reason tells the caller that its own sink failed, so that it can report
            // the write error instead of a decoding error.
            error.clear();
            return false;
        }
        delivered += quint64(chunk.size());
        ++index;
    }
    // nextChunk returns false both at the end and on a bad chunk; only atEnd tells them apart.
    if (!atEnd) {
        error = QStringLiteral("component '%1': chunk %2 does not decode").arg(shownTag).arg(index);
        return false;
    }
    // Chunks that each decode can still add up to too little or too much, so the sum is compared
    // with the announced size. The sink has received all the data by then, and a caller must not
    // treat it as good before this returns true.
    if (delivered != stream.totalSize()) {
        error = QStringLiteral("component '%1' decodes to %2 bytes, its header announces %3")
                    .arg(shownTag)
                    .arg(delivered)
                    .arg(stream.totalSize());
        return false;
    }
    return true;
}

// The component tags that an update or a reset writes, in partition order.
QStringList KnownTags()
{
    // The configuration component is added by hand because firmwareComponents is a separate list.
    // Sorting by partition then puts it in its place among the others.
    std::vector<cWritePlan::Entry> entries = cWritePlan::firmwareComponents();
    entries.push_back(cWritePlan::configurationComponent());
    std::sort(entries.begin(), entries.end(),
              [](const cWritePlan::Entry& a, const cWritePlan::Entry& b) { return a.partition < b.partition; });
    QStringList tags;
    for (const cWritePlan::Entry& entry : entries)
        tags << QString::fromStdString(entry.tag);
    return tags;
}

// "A, B, C and D".
QString Enumeration(const QStringList& items)
{
    // No items give an empty text and one item gives itself, without an "and".
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// ---- pack ----------------------------------------------------------------

// Why pack refuses tag; empty when an updater writes it. A tag that differs
// from a known one only in case is named as the likely one meant.
QString UnknownTagProblem(const QString& tag)
{
    // The comparison is exact, as for the tags in a package: "rootfs" is refused, and the message
    // then suggests RootFS.
    const QStringList known = KnownTags();
    if (known.contains(tag))
        return QString();
    QString problem = QStringLiteral("pack: unknown component tag '%1'").arg(Printable(tag));
    for (const QString& candidate : known) {
        if (candidate.compare(tag, Qt::CaseInsensitive) == 0)
            problem += QStringLiteral(" (did you mean %1?)").arg(candidate);
    }
    return problem + QStringLiteral(": update and reset write only %1 and would never write it; give "
                                    "--allow-unknown-tag to pack it anyway")
                         .arg(Enumeration(known));
}

// Called after a new package stands at packagePath without a signature of its own. A signature
// that cannot be removed is a warning and not a failure, since the package itself was written.
void RemoveStaleSignature(const QString& packagePath)
{
    const QString signaturePath = cPackageTrust::signaturePath(packagePath);
    QFile signature(signaturePath);
    if (!signature.exists())
        return;
    if (signature.remove())
        ReportWarning(QStringLiteral("removed '%1': it signed the package that '%2' replaced; sign the new "
                                     "package with --sign or with minisign -S")
                          .arg(signaturePath, packagePath));
    else
        ReportWarning(QStringLiteral("'%1' signs the package that '%2' replaced and could not be removed (%3): "
                                     "remove it or sign the new package")
                          .arg(signaturePath, packagePath, signature.errorString()));
}

const char kPackHelp[] =
    "Usage: kalvixctl pack -o OUT --version X.Y [--chunk-size BYTES] [--level 0-9]\n"
    "                      [--sign SECRET_KEY_FILE] [--allow-unknown-tag]\n"
    "                      TAG=FILE[@X.Y] ...\n\n"
    "Builds a firmware package from one file per component. Each component is\n"
    "cut into chunks of BYTES plain bytes (default 256K; K and M multiply by\n"
    "1024) and every chunk is compressed with zlib at the given level (default 6).\n"
    "A component's version defaults to the package version. Versions are written\n"
    "major.minor in decimal (1.10 is 0x1A) or as a byte 0x1A; 15.15 (0xFF) is\n"
    "reserved for \"no version\". OUT is replaced only once the new package is complete.\n\n"
    "TAG is one of the components that update and reset write: LinuxKernel, RootFS,\n"
    "ConfLog and LogOn (the names are case-sensitive). Any other tag is refused,\n"
    "since no updater would ever write it, unless --allow-unknown-tag is given.\n\n"
    "Signing: with --sign, the package is signed with the minisign secret key\n"
    "SECRET_KEY_FILE (made by 'kalvixctl keygen' or by minisign -G) and the signature\n"
    "is written beside it as OUT.minisig (prehashed Ed25519, minisign's format: it\n"
    "verifies with 'minisign -V -p PUBLIC_KEY_FILE -m OUT'). An encrypted key's\n"
    "password is asked on the terminal, or read from the first line of standard\n"
    "input when that is not a terminal; it is asked before the package is built.\n"
    "Updaters that trust the key's public half accept the package; see 'kalvixctl\n"
    "keygen --help'. A package can also be signed afterwards with\n"
    "'minisign -S -s SECRET_KEY_FILE -m OUT'. Without --sign (or when signing\n"
    "fails), an OUT.minisig left from the package that OUT replaces is removed,\n"
    "with a warning: it signs other bytes.\n\n"
    "Options:\n"
    "  -o, --output OUT        the package file to write\n"
    "  --version X.Y           the package version\n"
    "  --chunk-size BYTES      plain bytes per chunk\n"
    "  --level 0-9             compression level\n"
    "  --sign SECRET_KEY_FILE  sign the package, writing OUT.minisig\n"
    "  --allow-unknown-tag     pack components with other tags too\n";

// hasVersion records whether the argument named a version. Without it RunPack uses the package
// version, and the 0 here is not read.
struct PackComponent
{
    QString tag;
    QString file;
    bool hasVersion = false;
    quint8 version = 0;
};

// TAG=FILE or TAG=FILE@X.Y. A file name that contains '@' keeps it unless
// what follows the last '@' is a version.
bool ParseComponent(const QString& text, PackComponent& component, QString& error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    // The first '=' ends the tag, so a file name may contain more of them. "=file" and "TAG=" are
    // refused because one side is empty.
    if (equals <= 0 || equals + 1 >= text.size()) {
        error = QStringLiteral("invalid component '%1': expected TAG=FILE[@X.Y]").arg(text);
        return false;
    }
    component.tag = text.left(equals);
    component.file = text.mid(equals + 1);
    const int at = component.file.lastIndexOf(QLatin1Char('@'));
    if (at > 0) {
        quint8 version = 0;
        if (parseVersion(component.file.mid(at + 1), &version)) {
            component.file.truncate(at);
            component.hasVersion = true;
            component.version = version;
        }
    }
    return true;
}

// The arguments are checked first, then the components are registered, the key is unlocked, the
// package is written, and the signature comes last. Keep this order: nothing at OUT should change
// before the earlier steps have succeeded.
int RunPack(const GlobalOptions&, const QStringList& args)
{
    QString output;
    QString versionText;
    QString chunkText;
    QString levelText;
    QString secretKeyPath;
    bool allowUnknownTag = false;
    OptionParser parser(QStringLiteral("pack"));
    parser.AddFlag({QStringLiteral("--allow-unknown-tag")}, &allowUnknownTag);
    parser.AddValue({QStringLiteral("-o"), QStringLiteral("--output")}, &output);
    parser.AddValue({QStringLiteral("--version")}, &versionText);
    parser.AddValue({QStringLiteral("--chunk-size")}, &chunkText);
    parser.AddValue({QStringLiteral("--level")}, &levelText);
    parser.AddValue({QStringLiteral("--sign")}, &secretKeyPath);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kPackHelp));
        return 0;
    }

    qint64 chunkSize = cKvxPackageWriter::kDefaultChunkSize;
    // Asking Given instead of testing for an empty text makes "--chunk-size=" an error rather than
    // a silent use of the default.
    if (parser.Given(QStringLiteral("--chunk-size"))) {
        quint64 bytes = 0;
        // The limit is compared while the number is still unsigned. A huge count is refused here
        // and cannot turn negative in the cast to qint64 below.
        if (!ParseByteSize(chunkText, bytes) || bytes < 1 ||
            bytes > quint64(cKvxPackageWriter::kMaxChunkSize))
            return UsageError(QStringLiteral("invalid chunk size '%1': expected 1 to %2 bytes")
                                  .arg(chunkText)
                                  .arg(cKvxPackageWriter::kMaxChunkSize));
        chunkSize = qint64(bytes);
    }
    // Without --level the writer receives -1, which is zlib's number for its default level.
    int level = -1;
    if (parser.Given(QStringLiteral("--level")) && !ParseLevel(levelText, level))
        return UsageError(QStringLiteral("invalid level '%1': expected 0 to 9").arg(levelText));
    std::vector<PackComponent> components;
    for (const QString& arg : parser.Positional()) {
        PackComponent component;
        QString error;
        if (!ParseComponent(arg, component, error))
            return UsageError(error);
        // The problem text is worked out even when unknown tags are allowed, and is then ignored.
        const QString unknown = UnknownTagProblem(component.tag);
        if (!unknown.isEmpty() && !allowUnknownTag)
            return UsageError(unknown);
        components.push_back(component);
    }

    if (output.isEmpty())
        return UsageError(QStringLiteral("pack: no output file given (-o OUT)"));
    if (versionText.isEmpty())
        return UsageError(QStringLiteral("pack: no package version given (--version X.Y)"));
    quint8 packageVersion = 0;
    if (!parseVersion(versionText, &packageVersion))
        return UsageError(
            QStringLiteral("invalid version '%1': expected X.Y (0-15 each) or 0xHH").arg(versionText));
    // parseVersion accepts the reserved value, so it has to be refused separately: a package
    // marked with it would count as having no version.
    if (packageVersion == kNoVersion)
        return UsageError(QStringLiteral("version '%1' is reserved: it means no version").arg(versionText));
    if (components.empty())
        return UsageError(QStringLiteral("pack: no components given (TAG=FILE)"));

    cKvxPackageWriter writer;
    writer.setVersion(packageVersion);
    writer.setChunkSize(chunkSize);
    writer.setCompressionLevel(level);
    for (const PackComponent& component : components) {
        const quint8 version = component.hasVersion ? component.version : packageVersion;
        if (version == kNoVersion)
            return UsageError(QStringLiteral("component '%1': version 0xFF is reserved: it means no version")
                                  .arg(component.tag));
        const QFileInfo info(component.file);
        // Checked before any output exists, so a mistyped file name is reported by name. It is a
        // failure rather than a usage error because the command line itself is well formed.
        if (!info.isFile() || !info.isReadable())
            return Failure(QStringLiteral("cannot read '%1': not a readable file").arg(component.file));
        if (!writer.addComponent(component.tag, version, component.file))
            return UsageError(writer.errorString());
    }
    // From here on an empty secretKeyPath means that no signature was asked for. "--sign=" must be
    // stopped here, or the package would be left unsigned without a word.
    if (parser.Given(QStringLiteral("--sign")) && secretKeyPath.isEmpty())
        return UsageError(QStringLiteral("pack: --sign needs a secret key file"));
    // The key is unlocked before the package is built, so that a wrong
    // password leaves the old package and its signature as they were.
    cSecretKey key;
    QString error;
    if (!secretKeyPath.isEmpty() && !LoadSecretKey(secretKeyPath, key, error))
        return Failure(error);
    // The signature is of the bytes written, hashed as they are written:
    // OUT is not read again, since in a folder that others can write its
    // name may lead to another file by then.
    cPackageSignature::Hasher written;
    // The sink has to be set before write, and the hasher it refers to must live until write has
    // returned. Without --sign no hashing is done.
    if (!secretKeyPath.isEmpty())
        writer.setWrittenBytesSink(
            [&written](const char* data, qint64 length) { written.add(data, size_t(length)); });
    // A failed write returns before RemoveStaleSignature, so a signature beside the old package is
    // not touched.
    if (!writer.write(output))
        return Failure(writer.errorString());
    cPackageSignature::Hash hash{};
    // These steps run in order and stop at the first that fails, leaving its reason in error. On
    // success the command ends here, because the signature beside OUT is then the new one and must
    // not be removed.
    if (!secretKeyPath.isEmpty() && written.result(hash, error) &&
        SignWrittenPackage(output, hash, key, error))
        return 0;
    // A signature left from the package this one replaced signs other bytes:
    // a checking updater would call the new package tampered with.
    RemoveStaleSignature(output);
    // The package stays in place although signing failed. The nonzero status keeps a script from
    // taking it for signed.
    if (!secretKeyPath.isEmpty())
        return Failure(QStringLiteral("the package '%1' was written but not signed: %2").arg(output, error));
    return 0;
}

// ---- inspect -------------------------------------------------------------

const char kInspectHelp[] =
    "Usage: kalvixctl inspect PACKAGE [--json] [--trusted-key FILE]...\n\n"
    "Shows the package version and every component (tag, version, offset, size,\n"
    "chunk count, total size and the SHA-256 of the decoded data). Every chunk is\n"
    "decoded; the exit status is 1 when a listed component does not decode. A tag\n"
    "that update and reset never write (they write LinuxKernel, RootFS, ConfLog and\n"
    "LogOn) is marked \"unknown tag\", and those four that the package lacks are\n"
    "named.\n\n"
    "It also shows the package's signature (PACKAGE.minisig): the key ID that made\n"
    "it and whether it verifies against the trusted keys: \"verified\", \"refused\"\n"
    "with the reason (the exit status is then 1: update and reset would refuse the\n"
    "package too), or \"not checked\" when no trusted key is configured.\n\n"
    "Options:\n"
    "  --json   print one JSON object:\n"
    "           {\"version\", \"versionByte\", \"components\": [{\"tag\", \"version\",\n"
    "           \"versionByte\", \"offset\", \"size\", \"chunkCount\", \"totalSize\", \"sha256\",\n"
    "           \"known\" (false for a tag no updater writes)}], \"missing\" (the known\n"
    "           tags the package lacks),\n"
    "           \"signature\": {\"status\": \"verified\" | \"refused\" | \"notChecked\",\n"
    "           \"keyId\", \"trustedComment\" (null without a readable signature file),\n"
    "           \"reason\" (null unless refused)}, \"schemaVersion\": 1}; a version that is\n"
    "           missing is null; errors go to stderr as JSON objects\n"
    "  --trusted-key FILE  also trust this minisign public key (may be repeated)\n\n"
    "Trusted keys: the *.pub files of @TRUSTED_KEYS_DIR@ (or of the\n"
    "folder that KALVIX_TRUSTED_KEYS_DIR names) and every --trusted-key FILE.\n";

// What Examine found out about one component. The flags say which values count: offset and size
// need their own flag, chunkCount and totalSize need opened, and sha256 needs decoded. The error
// is empty exactly when the component decoded whole.
struct ComponentReport
{
    QString tag;
    quint8 version = kNoVersion;
    bool hasOffset = false;
    qint64 offset = 0;
    bool hasSize = false;
    qint64 size = 0;
    bool opened = false;
    qint32 chunkCount = 0;
    quint64 totalSize = 0;
    bool decoded = false;
    QByteArray sha256;
    QString error;
};

// An absent attribute reads as 0, so present is what separates a recorded 0 from none.
void ReadNumber(const QDomElement& element, const QString& name, bool& present, qint64& value)
{
    present = element.hasAttribute(name);
    value = element.attribute(name).toLongLong(nullptr, 10);
}

// Problems go into the report instead of ending the command, so one bad component does not hide
// the state of the others. What was learned before the failure stays in the report.
ComponentReport Examine(cKvxPackage& package, const QDomElement& element)
{
    ComponentReport report;
    report.tag = element.attribute(QStringLiteral("tag"));
    report.version = package.componentVersion(element);
    ReadNumber(element, QStringLiteral("offset"), report.hasOffset, report.offset);
    ReadNumber(element, QStringLiteral("size"), report.hasSize, report.size);
    const QString shownTag = Printable(report.tag);

    cCompressedStream stream;
    if (!package.openComponent(element, stream)) {
        report.error = QStringLiteral("component '%1' has no readable stream").arg(shownTag);
        return report;
    }
    report.opened = true;
    // A negative count is shown as 0.
    report.chunkCount = qMax(stream.chunkCount(), 0);
    report.totalSize = stream.totalSize();

    cSha256 hash;
    // This sink never refuses a chunk, so a false from DecodeStream comes with a reason, and
    // RunInspect can rely on the error text to notice the failure.
    const auto addToHash = [&hash](const QByteArray& chunk) {
        hash.addData(chunk);
        return true;
    };
    // The hash is taken over only after full success. A hash of the chunks before a bad one would
    // look valid but describe only part of the data.
    if (DecodeStream(stream, shownTag, addToHash, report.error)) {
        report.decoded = true;
        report.sha256 = hash.result().toHex();
    }
    return report;
}

// The key ID and the comment are null without a signature and not empty texts, so a reader can
// tell "no signature" from "a signature with an empty comment".
QJsonObject SignatureJson(const cPackageTrust& trust)
{
    const char* status = trust.status == cPackageTrust::Verified  ? "verified"
                         : trust.status == cPackageTrust::Refused ? "refused"
                                                                  : "notChecked";
    return QJsonObject{
        {QStringLiteral("status"), QLatin1String(status)},
        {QStringLiteral("keyId"), trust.hasSignature ? QJsonValue(trust.keyId) : QJsonValue()},
        {QStringLiteral("trustedComment"),
         trust.hasSignature ? QJsonValue(QString::fromUtf8(trust.trustedComment)) : QJsonValue()},
        {QStringLiteral("reason"),
         trust.status == cPackageTrust::Refused ? QJsonValue(trust.reason) : QJsonValue()}};
}

// The known tags that no component of the package carries.
QStringList MissingTags(const std::vector<ComponentReport>& reports)
{
    // Starting from the known tags keeps the partition order. Tags that are unknown or occur twice
    // do no harm, since removing an absent tag does nothing.
    QStringList missing = KnownTags();
    for (const ComponentReport& r : reports)
        missing.removeAll(r.tag);
    return missing;
}

QJsonObject InspectJson(quint8 version, const std::vector<ComponentReport>& reports,
                        const cPackageTrust& trust)
{
    QJsonArray components;
    for (const ComponentReport& r : reports) {
        // Values that could not be found out become null instead of the defaults of the report, so
        // an unopened component does not seem to have 0 chunks. totalSize is cast because
        // QJsonValue has no constructor for unsigned 64-bit numbers.
        QJsonObject component{
            {QStringLiteral("tag"), r.tag},
            {QStringLiteral("offset"), r.hasOffset ? QJsonValue(r.offset) : QJsonValue()},
            {QStringLiteral("size"), r.hasSize ? QJsonValue(r.size) : QJsonValue()},
            {QStringLiteral("chunkCount"), r.opened ? QJsonValue(r.chunkCount) : QJsonValue()},
            {QStringLiteral("totalSize"), r.opened ? QJsonValue(qint64(r.totalSize)) : QJsonValue()},
            {QStringLiteral("sha256"), r.decoded ? QJsonValue(QString::fromLatin1(r.sha256)) : QJsonValue()}};
        component.insert(QStringLiteral("known"), KnownTags().contains(r.tag));
        // Adds both "version" and "versionByte"; they are null for kNoVersion, which is also the
        // report's default.
        InsertVersion(component, r.version);
        components.append(component);
    }
    QJsonObject document{{QStringLiteral("components"), components},
                         {QStringLiteral("missing"), QJsonArray::fromStringList(MissingTags(reports))},
                         {QStringLiteral("signature"), SignatureJson(trust)}};
    InsertVersion(document, version);
    return document;
}

QString TextSignature(const cPackageTrust& trust)
{
    // Empty without a signature, so the refused text also works for a package that has none.
    const QString key = trust.hasSignature ? QStringLiteral("key ID %1, ").arg(trust.keyId) : QString();
    switch (trust.status) {
    case cPackageTrust::Verified:
        return key + QStringLiteral("verified by a trusted key");
    case cPackageTrust::Refused:
        return key + QStringLiteral("refused: ") + trust.reason;
    case cPackageTrust::NotChecked:
        break;
    }
    // Reached for a package that was not checked. It says whether a signature is there, so the
    // user learns that a trusted key would give it something to verify.
    return (trust.hasSignature ? key : QStringLiteral("none, ")) +
           QStringLiteral("not checked (no trusted key is configured)");
}

// The whole report is printed before any failure is reported, and with --json standard output
// still holds one complete document when the package is refused or damaged.
int RunInspect(const GlobalOptions&, const QStringList& args)
{
    bool json = false;
    QStringList trustedKeys;
    OptionParser parser(QStringLiteral("inspect"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    parser.AddList({QStringLiteral("--trusted-key")}, &trustedKeys);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(TrustHelp(kInspectHelp));
        return 0;
    }
    if (parser.Positional().isEmpty())
        return UsageError(QStringLiteral("inspect: no package given"));
    if (parser.Positional().size() > 1)
        return UsageError(QStringLiteral("inspect: only one package at a time"));
    const QString path = parser.Positional().first();

    cKvxPackage package;
    QString error;
    if (!OpenPackage(path, package, error))
        return Failure(error);
    // A refusal does not stop the command: the components are still listed and decoded, and the
    // verdict affects the exit status at the end.
    const cPackageTrust trust = cPackageTrust::check(package, trustedKeys);

    std::vector<ComponentReport> reports;
    for (const QDomElement& element : package.components())
        reports.push_back(Examine(package, element));

    const quint8 version = package.version();
    if (json) {
        PrintJson(stdout, InspectJson(version, reports, trust), JsonLayout::Indented);
    } else {
        QTextStream out(stdout);
        out << "Package: " << path << "\nVersion: " << TextVersion(version)
            << "\nComponents: " << reports.size() << "\n";
        for (const ComponentReport& r : reports) {
            out << "\n  " << Printable(r.tag)
                << (KnownTags().contains(r.tag) ? "" : "  (unknown tag: update and reset never write it)")
                << "\n    version:  " << TextVersion(r.version)
                << "\n    offset:   " << (r.hasOffset ? QString::number(r.offset) : QStringLiteral("missing"))
                << "\n    size:     " << (r.hasSize ? QString::number(r.size) : QStringLiteral("missing"));
            // A component that did not open has no counts to show, so both lines are left out; its
            // hash then shows as "-".
            if (r.opened)
                out << "\n    chunks:   " << r.chunkCount << "\n    total:    " << r.totalSize;
            out << "\n    sha256:   " << (r.decoded ? QString::fromLatin1(r.sha256) : QStringLiteral("-"))
                << "\n";
        }
        const QStringList missing = MissingTags(reports);
        if (!missing.isEmpty())
            out << "\nNot in the package: " << missing.join(QStringLiteral(", ")) << "\n";
        out << "\nSignature: " << TextSignature(trust) << "\n";
        // The stream buffers its text. Flushing here puts the report ahead of the failure messages
        // that follow.
        out.flush();
    }

    // Each problem is reported on its own, the refusal first and then one message per bad
    // component. Any of them makes the status nonzero, since Failure's result replaces the 0 and
    // nothing sets it back.
    int status = 0;
    if (trust.status == cPackageTrust::Refused)
        status = Failure(QStringLiteral("package refused: %1").arg(trust.reason));
    for (const ComponentReport& r : reports) {
        if (!r.error.isEmpty())
            status = Failure(r.error);
    }
    return status;
}

// ---- extract -------------------------------------------------------------

const char kExtractHelp[] =
    "Usage: kalvixctl extract PACKAGE TAG -o FILE\n\n"
    "Decodes the component TAG of PACKAGE into FILE. FILE is written only when\n"
    "every chunk decodes and the component has the size its header announces.\n"
    "FILE - is standard output: the component is checked whole first and written\n"
    "only then (a file named - is ./-).\n\n"
    "Options:\n"
    "  -o, --output FILE   where to write the component's data (- for standard output)\n";

// Both ways of output decode through the same lambda. They differ in how they keep incomplete data
// from the user: standard output is preceded by a checking pass, while a file is replaced only at
// Commit.
int RunExtract(const GlobalOptions&, const QStringList& args)
{
    QString output;
    OptionParser parser(QStringLiteral("extract"));
    parser.AddValue({QStringLiteral("-o"), QStringLiteral("--output")}, &output);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kExtractHelp));
        return 0;
    }
    const QStringList positional = parser.Positional();
    if (positional.size() != 2)
        return UsageError(QStringLiteral("extract: expected PACKAGE and TAG"));
    if (output.isEmpty())
        return UsageError(QStringLiteral("extract: no output file given (-o FILE)"));

    cKvxPackage package;
    QString error;
    if (!OpenPackage(positional.at(0), package, error))
        return Failure(error);
    const QString tagText = positional.at(1);
    const std::string tag = tagText.toLatin1().toStdString();
    // toLatin1 loses characters outside Latin-1. Converting back and comparing refuses such a tag,
    // which could otherwise turn into the name of a different component.
    if (QString::fromLatin1(tagText.toLatin1()) != tagText || package.findComponent(tag).isNull())
        return Failure(QStringLiteral("no component '%1' in '%2'").arg(tagText, positional.at(0)));

    // One stream for each pass over the component.
    const auto decode = [&](const std::function<bool(const QByteArray&)>& sink) {
        cCompressedStream stream;
        if (!package.openComponent(tag, stream)) {
            error = QStringLiteral("component '%1' has no readable stream").arg(tagText);
            return false;
        }
        return DecodeStream(stream, tagText, sink, error);
    };

    if (output == QLatin1String("-")) {
        // Nothing reaches standard output unless the whole component decodes:
        // a first pass checks it, a second one writes it, one chunk at a time.
        if (!decode([](const QByteArray&) { return true; }))
            return Failure(error);
        // Without a buffer a failed write shows up at the chunk that caused it. DontCloseHandle
        // leaves the process's standard output open when this object goes away.
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered,
                      QFileDevice::DontCloseHandle))
            return Failure(QStringLiteral("cannot write to standard output: %1").arg(out.errorString()));
        // A short write counts as a failure. The first pass has cleared the data, so an error here
        // is most likely the output's, for example a closed pipe; the empty reason selects that
        // message. Chunks written before the failure cannot be taken back.
        if (!decode([&out](const QByteArray& chunk) { return out.write(chunk) == chunk.size(); }))
            return Failure(error.isEmpty()
                               ? QStringLiteral("cannot write to standard output: %1").arg(out.errorString())
                               : error);
        return 0;
    }

    // The file is replaced whole once the component has decoded, never
    // written through a link at its name (which could lead elsewhere).
    DravoPlatform::ReplacementFile file(output.toUtf8().toStdString());
    if (!file.Create())
        return Failure(
            QStringLiteral("cannot write '%1': %2").arg(output, QString::fromStdString(file.Error())));
    // The offset of the next chunk, advanced only after a successful write. With chunks of 262144
    // bytes the writes start at 0, 262144 and 524288.
    quint64 at = 0;
    const auto write = [&file, &at](const QByteArray& chunk) {
        if (!file.Content().WriteAt(at, chunk.constData(), size_t(chunk.size())))
            return false;
        at += quint64(chunk.size());
        return true;
    };
    // Returning here skips Commit, so a component that fails halfway does not replace the file at
    // output. The message comes from the file when the sink failed and from the decoder otherwise.
    if (!decode(write))
        return Failure(error.isEmpty() ? QStringLiteral("cannot write '%1': %2")
                                             .arg(output, QString::fromStdString(file.Content().Error()))
                                       : error);
    // Only now does the new content take the output's name. Commit can fail as well, and success
    // must not be reported before it.
    if (!file.Commit())
        return Failure(
            QStringLiteral("cannot write '%1': %2").arg(output, QString::fromStdString(file.Error())));
    return 0;
}

// The three run functions are local to this file. These static objects, constructed at program
// start, are what connects them to their command names.
const CommandRegistration packRegistration(Command{10, "pack",
                                                   "-o OUT --version X.Y [--chunk-size BYTES] [--level 0-9] "
                                                   "[--sign SECRET_KEY_FILE] [--allow-unknown-tag] "
                                                   "TAG=FILE[@X.Y] ...",
                                                   "build a firmware package", RunPack});
const CommandRegistration inspectRegistration(Command{
    11, "inspect", "PACKAGE [--json] [--trusted-key FILE]...",
    "show a package's components and check every chunk", RunInspect});
const CommandRegistration extractRegistration(Command{
    12, "extract", "PACKAGE TAG -o FILE",
    "write one component's decoded data to FILE (- for standard output)", RunExtract});

} // namespace

} // namespace kalvixctl
