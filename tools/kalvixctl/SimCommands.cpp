// kalvixctl sim create: writes the disk image of a healthy emulated Kalvix.
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include "Command.h"
#include "DeviceSelection.h"
#include "KalvixImage.h"
#include "KvxVersion.h"
#include "OptionParser.h"

namespace kalvixctl {

namespace {

const char kUsage[] =
    "FILE [--size BYTES] [--name TEXT] [--mac aa:bb:cc:dd:ee:ff] [--version X.Y] [--users N]";

// The pattern is matched before the text is split, so there are exactly six groups of two hex
// digits and the loop needs no checks of its own. On failure mac is left as it was.
bool ParseMac(const QString& text, std::array<uint8_t, 6>& mac)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$"));
    if (!pattern.match(text).hasMatch())
        return false;
    const QStringList parts = text.split(QLatin1Char(':'));
    for (int i = 0; i < 6; ++i)
        mac[static_cast<size_t>(i)] = static_cast<uint8_t>(parts.at(i).toUInt(nullptr, 16));
    return true;
}

// Writes two lower-case digits per byte, so 5 becomes "05". FreeMac looks this text up among
// lower-cased addresses; another case or width here would make a taken address seem free.
QString FormatMac(const std::array<uint8_t, 6>& mac)
{
    QStringList parts;
    for (uint8_t byte : mac)
        parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char(':'));
}

// The first address 02:4b:56:58:00:01, 02:4b:56:58:00:02, ... (locally
// administered) that no Kalvix image in the directory has, so that the
// emulated devices of one --simulate directory can be told apart by MAC.
bool FreeMac(const QString& directory, std::array<uint8_t, 6>& mac)
{
    QSet<QString> taken;
    {
        // The braces end the guard as soon as the scan has been gone through; only the set of
        // addresses is kept.
        DeviceSourceGuard source(directory);
        for (const KalvixDevice& device : cDeviceScan::scan())
            taken.insert(device.mac.toLower());
    }
    // The suffix fills the last two bytes, high byte first: 258 gives 01:02. When all values up to
    // 0xFFFE are taken the result is false and mac holds the last one tried.
    for (uint32_t suffix = 1; suffix < 0xFFFF; ++suffix) {
        mac = {{0x02, 0x4b, 0x56, 0x58, uint8_t(suffix >> 8), uint8_t(suffix)}};
        if (!taken.contains(FormatMac(mac)))
            return true;
    }
    return false;
}

// Each option is taken as text, then checked and copied into options, whose defaults stand for
// what was not given. The image is created after all checks, so a usage error leaves no file
// behind.
int RunSimCreate(const GlobalOptions&, const QStringList& args)
{
    QString sizeText;
    QString nameText;
    QString macText;
    QString versionText;
    QString usersText;
    OptionParser parser(QStringLiteral("sim create"));
    parser.AddValue({QStringLiteral("--size")}, &sizeText);
    parser.AddValue({QStringLiteral("--name")}, &nameText);
    parser.AddValue({QStringLiteral("--mac")}, &macText);
    parser.AddValue({QStringLiteral("--version")}, &versionText);
    parser.AddValue({QStringLiteral("--users")}, &usersText);
    if (!parser.Parse(args))
        return UsageError(parser.Error());
    if (parser.HelpWanted()) {
        PrintText(
            QStringLiteral("Usage: kalvixctl sim create %1\n\n"
                           "Creates the disk image of a healthy emulated Kalvix: a DOS partition table\n"
                           "with primary and logical partitions, the layout block, the settings block\n"
                           "and the users list. An existing FILE is never overwritten.\n\n"
                           "Without --mac the image gets the first of 02:4b:56:58:00:01,\n"
                           "02:4b:56:58:00:02, ... that no Kalvix image in FILE's directory has.\n")
                .arg(QLatin1String(kUsage)));
        return 0;
    }

    KalvixSim::KalvixImageOptions options;
    if (parser.Given(QStringLiteral("--size"))) {
        quint64 size = 0;
        if (!ParseByteSize(sizeText, size) || size == 0)
            return UsageError(
                QStringLiteral("invalid size '%1': expected bytes, optionally with K, M or G").arg(sizeText));
        options.sizeBytes = size;
    }
    if (parser.Given(QStringLiteral("--name"))) {
        const QByteArray name = nameText.toLatin1();
        // toLatin1 replaces characters it cannot hold, so a name that does not come back unchanged
        // had some. Without this test the image would silently carry another name.
        if (QString::fromLatin1(name) != nameText)
            return UsageError(QStringLiteral("invalid name: only Latin-1 characters are stored"));
        // After the test above one byte is one character, so the byte count can be reported as
        // characters.
        if (name.size() > 64)
            return UsageError(QStringLiteral("invalid name: at most 64 characters"));
        if (name.contains('\0'))
            return UsageError(QStringLiteral("invalid name: NUL character"));
        options.name = name.toStdString();
    }
    if (parser.Given(QStringLiteral("--mac")) && !ParseMac(macText, options.mac))
        return UsageError(
            QStringLiteral("invalid MAC address '%1': expected aa:bb:cc:dd:ee:ff").arg(macText));
    if (parser.Given(QStringLiteral("--version"))) {
        quint8 version = 0;
        if (!parseVersion(versionText, &version))
            return UsageError(QStringLiteral("invalid version '%1': expected X.Y or 0xHH").arg(versionText));
        options.version = version;
    }
    if (parser.Given(QStringLiteral("--users"))) {
        bool ok = false;
        const int users = usersText.toInt(&ok);
        // ok is false for text that is no number and for one too large for an int, so the range
        // test sees real values only.
        if (!ok || users < 0 || users > 100000)
            return UsageError(QStringLiteral("invalid number of users '%1'").arg(usersText));
        options.users = users;
    }
    if (parser.Positional().size() > 1)
        return UsageError(QStringLiteral("more than one image file given"));
    // value(0) gives an empty string when no file was named, so the next test covers both a
    // missing and an empty argument.
    const QString file = parser.Positional().value(0);
    if (file.isEmpty())
        return UsageError(QStringLiteral("sim create needs an image file"));
    // An existing file is never overwritten: it may be someone's data. The
    // image is created exclusively, so the check cannot be raced either.
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
        return Failure(QStringLiteral("%1 already exists").arg(file));
    // QFileInfo::exists follows links and is false for a dangling one, which is why isSymLink is
    // asked as well.
    options.replaceExisting = false;
    // The folder is scanned only when an address has to be chosen. absolutePath is the folder that
    // holds the file, so a bare file name means the current directory.
    if (!parser.Given(QStringLiteral("--mac")) && !FreeMac(QFileInfo(file).absolutePath(), options.mac))
        return Failure(QStringLiteral("no free MAC address left in %1; give one with --mac")
                           .arg(QFileInfo(file).absolutePath()));

    std::string error;
    if (!KalvixSim::CreateKalvixImage(file.toLocal8Bit().toStdString(), options, &error))
        return Failure(QString::fromLocal8Bit(error.c_str()));
    QTextStream out(stdout);
    out << "created " << file << " (" << options.sizeBytes << " bytes, MAC " << FormatMac(options.mac)
        << ", version " << formatVersion(options.version) << ", " << options.users
        << (options.users == 1 ? " user)\n" : " users)\n");
    return 0;
}

// Constructed during static initialisation, which is how the command becomes known without a call
// from elsewhere in this code.
CommandRegistration registration({50, "sim create", kUsage,
                                  "create the disk image of an emulated Kalvix (use it with --simulate DIR)",
                                  RunSimCreate});

} // namespace

} // namespace kalvixctl
