// kalvixctl sim create: writes the disk image of a healthy emulated Kalvix.
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include "Command.h"
#include "KalvixImage.h"
#include "KvxVersion.h"

namespace kalvixctl {

namespace {

// "1048576", "512K", "64M", "1G" (binary multiples).
bool ParseSize(const QString& text, quint64& bytes)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)([KMG]?)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    quint64 value = match.captured(1).toULongLong(&ok);
    if (!ok)
        return false;
    const QString unit = match.captured(2).toUpper();
    const int shift = unit == QLatin1String("K")   ? 10
                      : unit == QLatin1String("M") ? 20
                      : unit == QLatin1String("G") ? 30
                                                   : 0;
    if (value > (Q_UINT64_C(0xFFFFFFFFFFFFFFFF) >> shift))
        return false;
    bytes = value << shift;
    return true;
}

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

int RunSimCreate(const GlobalOptions&, const QStringList& args)
{
    KalvixSim::KalvixImageOptions options;
    QString file;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        const bool takesValue = arg == QLatin1String("--size") || arg == QLatin1String("--name") ||
                                arg == QLatin1String("--mac") || arg == QLatin1String("--version") ||
                                arg == QLatin1String("--users");
        if (takesValue) {
            if (i + 1 >= args.size())
                return UsageError(QStringLiteral("%1 needs a value").arg(arg));
            const QString value = args.at(++i);
            if (arg == QLatin1String("--size")) {
                quint64 size = 0;
                if (!ParseSize(value, size) || size == 0)
                    return UsageError(
                        QStringLiteral("invalid size '%1': expected bytes, optionally with K, M or G")
                            .arg(value));
                options.sizeBytes = size;
            } else if (arg == QLatin1String("--name")) {
                const QByteArray name = value.toLatin1();
                if (QString::fromLatin1(name) != value)
                    return UsageError(QStringLiteral("invalid name: only Latin-1 characters are stored"));
                if (name.size() > 64)
                    return UsageError(QStringLiteral("invalid name: at most 64 characters"));
                if (name.contains('\0'))
                    return UsageError(QStringLiteral("invalid name: NUL character"));
                options.name = name.toStdString();
            } else if (arg == QLatin1String("--mac")) {
                if (!ParseMac(value, options.mac))
                    return UsageError(
                        QStringLiteral("invalid MAC address '%1': expected aa:bb:cc:dd:ee:ff").arg(value));
            } else if (arg == QLatin1String("--version")) {
                quint8 version = 0;
                if (!parseVersion(value, &version))
                    return UsageError(
                        QStringLiteral("invalid version '%1': expected X.Y or 0xHH").arg(value));
                options.version = version;
            } else {
                bool ok = false;
                const int users = value.toInt(&ok);
                if (!ok || users < 0 || users > 100000)
                    return UsageError(QStringLiteral("invalid number of users '%1'").arg(value));
                options.users = users;
            }
            continue;
        }
        if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-"))
            return UsageError(QStringLiteral("unknown option '%1'").arg(arg));
        if (!file.isEmpty())
            return UsageError(QStringLiteral("more than one image file given"));
        file = arg;
    }
    if (file.isEmpty())
        return UsageError(QStringLiteral("sim create needs an image file"));
    // An existing file is never overwritten: it may be someone's data.
    if (QFileInfo::exists(file))
        return Failure(QStringLiteral("%1 already exists").arg(file));

    std::string error;
    if (!KalvixSim::CreateKalvixImage(file.toLocal8Bit().toStdString(), options, &error))
        return Failure(QString::fromLocal8Bit(error.c_str()));
    QTextStream out(stdout);
    out << "created " << file << " (" << options.sizeBytes << " bytes, version "
        << formatVersion(options.version) << ", " << options.users << " users)\n";
    return 0;
}

CommandRegistration
    registration({50, "sim create",
                  "FILE [--size BYTES] [--name TEXT] [--mac aa:bb:cc:dd:ee:ff] [--version X.Y] "
                  "[--users N]",
                  "create the disk image of an emulated Kalvix (use it with --simulate DIR)", RunSimCreate});

} // namespace

} // namespace kalvixctl
