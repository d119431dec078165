// kalvixctl pack, inspect and extract: build a firmware package, check every
// chunk of every component, and take one component out of a package.
#include <QCryptographicHash>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <vector>

#include "Command.h"
#include "KvxVersion.h"
#include "OptionParser.h"
#include "PackageSource.h"
#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "cKvxPackageWriter.h"

namespace kalvixctl {

namespace {

bool ParseLevel(const QString& text, int& level)
{
    if (text.size() != 1 || text.at(0) < QLatin1Char('0') || text.at(0) > QLatin1Char('9'))
        return false;
    level = text.at(0).unicode() - '0';
    return true;
}

QString JsonString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\')
            out += QLatin1Char('\\') + c;
        else if (u < 0x20)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString JsonVersion(quint8 version)
{
    return version == kNoVersion ? QStringLiteral("null") : JsonString(formatVersion(version));
}

QString TextVersion(quint8 version)
{
    return version == kNoVersion ? QStringLiteral("none")
                                 : QStringLiteral("%1 (0x%2)")
                                       .arg(formatVersion(version))
                                       .arg(int(version), 2, 16, QLatin1Char('0'))
                                       .toUpper()
                                       .replace(QLatin1String("0X"), QLatin1String("0x"));
}

// ---- pack ----------------------------------------------------------------

const char kPackHelp[] =
    "Usage: kalvixctl pack -o OUT --version X.Y [--chunk-size BYTES] [--level 0-9] TAG=FILE[@X.Y] ...\n\n"
    "Builds a firmware package from one file per component. Each component is\n"
    "cut into chunks of BYTES plain bytes (default 256K; K and M multiply by\n"
    "1024) and every chunk is compressed with zlib at the given level (default 6).\n"
    "A component's version defaults to the package version. Versions are written\n"
    "major.minor in decimal (1.10 is 0x1A) or as a byte 0x1A; 15.15 (0xFF) is\n"
    "reserved for \"no version\". OUT is replaced only once the new package is complete.\n\n"
    "Options:\n"
    "  -o, --output OUT     the package file to write\n"
    "  --version X.Y        the package version\n"
    "  --chunk-size BYTES   plain bytes per chunk\n"
    "  --level 0-9          compression level\n";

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

int RunPack(const GlobalOptions&, const QStringList& args)
{
    QString output;
    QString versionText;
    QString chunkText;
    QString levelText;
    OptionParser parser(QStringLiteral("pack"));
    parser.AddValue({QStringLiteral("-o"), QStringLiteral("--output")}, &output);
    parser.AddValue({QStringLiteral("--version")}, &versionText);
    parser.AddValue({QStringLiteral("--chunk-size")}, &chunkText);
    parser.AddValue({QStringLiteral("--level")}, &levelText);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kPackHelp));
        return 0;
    }

    qint64 chunkSize = cKvxPackageWriter::kDefaultChunkSize;
    if (parser.Given(QStringLiteral("--chunk-size"))) {
        quint64 bytes = 0;
        if (!ParseByteSize(chunkText, bytes) || bytes < 1 ||
            bytes > quint64(cKvxPackageWriter::kMaxChunkSize))
            return UsageError(QStringLiteral("invalid chunk size '%1': expected 1 to %2 bytes")
                                  .arg(chunkText)
                                  .arg(cKvxPackageWriter::kMaxChunkSize));
        chunkSize = qint64(bytes);
    }
    int level = -1;
    if (parser.Given(QStringLiteral("--level")) && !ParseLevel(levelText, level))
        return UsageError(QStringLiteral("invalid level '%1': expected 0 to 9").arg(levelText));
    std::vector<PackComponent> components;
    for (const QString& arg : parser.Positional()) {
        PackComponent component;
        QString error;
        if (!ParseComponent(arg, component, error))
            return UsageError(error);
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
        if (!info.isFile() || !info.isReadable())
            return Failure(QStringLiteral("cannot read '%1': not a readable file").arg(component.file));
        if (!writer.addComponent(component.tag, version, component.file))
            return UsageError(writer.errorString());
    }
    if (!writer.write(output))
        return Failure(writer.errorString());
    return 0;
}

// ---- inspect -------------------------------------------------------------

const char kInspectHelp[] =
    "Usage: kalvixctl inspect PACKAGE [--json]\n\n"
    "Shows the package version and every component (tag, version, offset, size,\n"
    "chunk count, total size and the SHA-256 of the decoded data). Every chunk is\n"
    "decoded; the exit status is 1 when a listed component does not decode.\n\n"
    "Options:\n"
    "  --json   print one JSON object:\n"
    "           {\"version\", \"versionByte\", \"components\": [{\"tag\", \"version\",\n"
    "           \"versionByte\", \"offset\", \"size\", \"chunkCount\", \"totalSize\", \"sha256\"}]}\n";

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

void ReadNumber(const QDomElement& element, const QString& name, bool& present, qint64& value)
{
    present = element.hasAttribute(name);
    value = element.attribute(name).toLongLong(nullptr, 10);
}

ComponentReport Examine(cKvxPackage& package, const std::string& tag)
{
    ComponentReport report;
    report.tag = QString::fromLatin1(tag.data(), qsizetype(tag.size()));
    report.version = package.componentVersion(tag);
    const QDomElement element = package.findComponent(tag);
    ReadNumber(element, QStringLiteral("offset"), report.hasOffset, report.offset);
    ReadNumber(element, QStringLiteral("size"), report.hasSize, report.size);

    cCompressedStream stream;
    if (!package.openComponent(tag, stream)) {
        report.error = QStringLiteral("component '%1' has no readable stream").arg(report.tag);
        return report;
    }
    report.opened = true;
    report.chunkCount = qMax(stream.chunkCount(), 0);
    report.totalSize = stream.totalSize();

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    quint64 delivered = 0;
    int index = 0;
    bool atEnd = false;
    while (stream.nextChunk(chunk, &atEnd)) {
        hash.addData(chunk);
        delivered += quint64(chunk.size());
        ++index;
    }
    if (!atEnd) {
        report.error = QStringLiteral("component '%1': chunk %2 does not decode").arg(report.tag).arg(index);
    } else if (delivered != report.totalSize) {
        report.error = QStringLiteral("component '%1' decodes to %2 bytes, its header announces %3")
                           .arg(report.tag)
                           .arg(delivered)
                           .arg(report.totalSize);
    } else {
        report.decoded = true;
        report.sha256 = hash.result().toHex();
    }
    return report;
}

int RunInspect(const GlobalOptions&, const QStringList& args)
{
    bool json = false;
    OptionParser parser(QStringLiteral("inspect"));
    parser.AddFlag({QStringLiteral("--json")}, &json);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(QString::fromLatin1(kInspectHelp));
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

    std::vector<ComponentReport> reports;
    for (const std::string& tag : package.componentNames())
        reports.push_back(Examine(package, tag));

    QTextStream out(stdout);
    const quint8 version = package.version();
    if (json) {
        out << "{\"version\": " << JsonVersion(version) << ", \"versionByte\": " << int(version)
            << ", \"components\": [";
        for (size_t i = 0; i < reports.size(); ++i) {
            const ComponentReport& r = reports[i];
            out << (i ? ",\n  " : "\n  ") << "{\"tag\": " << JsonString(r.tag)
                << ", \"version\": " << JsonVersion(r.version) << ", \"versionByte\": " << int(r.version)
                << ", \"offset\": " << (r.hasOffset ? QString::number(r.offset) : QStringLiteral("null"))
                << ", \"size\": " << (r.hasSize ? QString::number(r.size) : QStringLiteral("null"))
                << ", \"chunkCount\": " << (r.opened ? QString::number(r.chunkCount) : QStringLiteral("null"))
                << ", \"totalSize\": " << (r.opened ? QString::number(r.totalSize) : QStringLiteral("null"))
                << ", \"sha256\": "
                << (r.decoded ? JsonString(QString::fromLatin1(r.sha256)) : QStringLiteral("null")) << "}";
        }
        out << (reports.empty() ? "]}\n" : "\n]}\n");
    } else {
        out << "Package: " << path << "\nVersion: " << TextVersion(version)
            << "\nComponents: " << reports.size() << "\n";
        for (const ComponentReport& r : reports) {
            out << "\n  " << r.tag << "\n    version:  " << TextVersion(r.version)
                << "\n    offset:   " << (r.hasOffset ? QString::number(r.offset) : QStringLiteral("missing"))
                << "\n    size:     " << (r.hasSize ? QString::number(r.size) : QStringLiteral("missing"));
            if (r.opened)
                out << "\n    chunks:   " << r.chunkCount << "\n    total:    " << r.totalSize;
            out << "\n    sha256:   " << (r.decoded ? QString::fromLatin1(r.sha256) : QStringLiteral("-"))
                << "\n";
        }
    }
    out.flush();

    int status = 0;
    for (const ComponentReport& r : reports) {
        if (!r.error.isEmpty())
            status = Failure(r.error);
    }
    return status;
}

// ---- extract -------------------------------------------------------------

const char kExtractHelp[] = "Usage: kalvixctl extract PACKAGE TAG -o FILE\n\n"
                            "Decodes the component TAG of PACKAGE into FILE. FILE is written only when\n"
                            "every chunk decodes and the component has the size its header announces.\n\n"
                            "Options:\n"
                            "  -o, --output FILE   where to write the component's data\n";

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
    if (QString::fromLatin1(tagText.toLatin1()) != tagText || package.findComponent(tag).isNull())
        return Failure(QStringLiteral("no component '%1' in '%2'").arg(tagText, positional.at(0)));

    cCompressedStream stream;
    if (!package.openComponent(tag, stream))
        return Failure(QStringLiteral("component '%1' has no readable stream").arg(tagText));
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(QStringLiteral("cannot write '%1': %2").arg(output, file.errorString()));
    QByteArray chunk;
    quint64 delivered = 0;
    int index = 0;
    bool atEnd = false;
    while (stream.nextChunk(chunk, &atEnd)) {
        if (file.write(chunk) != chunk.size()) {
            file.cancelWriting();
            return Failure(QStringLiteral("cannot write '%1': %2").arg(output, file.errorString()));
        }
        delivered += quint64(chunk.size());
        ++index;
    }
    if (!atEnd) {
        file.cancelWriting();
        return Failure(QStringLiteral("component '%1': chunk %2 does not decode").arg(tagText).arg(index));
    }
    if (delivered != stream.totalSize()) {
        file.cancelWriting();
        return Failure(QStringLiteral("component '%1' decodes to %2 bytes, its header announces %3")
                           .arg(tagText)
                           .arg(delivered)
                           .arg(stream.totalSize()));
    }
    if (!file.commit())
        return Failure(QStringLiteral("cannot write '%1': %2").arg(output, file.errorString()));
    return 0;
}

const CommandRegistration packRegistration(Command{10, "pack",
                                                   "-o OUT --version X.Y [--chunk-size BYTES] [--level 0-9] "
                                                   "TAG=FILE[@X.Y] ...",
                                                   "build a firmware package", RunPack});
const CommandRegistration inspectRegistration(Command{
    11, "inspect", "PACKAGE [--json]", "show a package's components and check every chunk", RunInspect});
const CommandRegistration extractRegistration(Command{
    12, "extract", "PACKAGE TAG -o FILE", "write one component's decoded data to FILE", RunExtract});

} // namespace

} // namespace kalvixctl
