/*
 * Converts an emulated disk's configuration to and from JSON text. Loading opens the file, checks
 * its size, parses it and passes the top object and each nested object through a Reader that
 * checks names, types and ranges. The Readers of one load share a single error text, so after the
 * first problem the later reads change nothing. Values gather in a copy of the caller's
 * configuration, which replaces the original only when that text is still empty. Saving builds the
 * same tree of fields and replaces the file whole.
 */
#include "SimSidecar.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/File.h"

namespace KalvixSim {

namespace {

// Reads the fields of one JSON object; the first bad value or unknown key is
// remembered as a one-line reason.
class Reader
{
public:
    // The error text is held by reference and must outlive the reader. The object is held by
    // value, so the temporary returned by Object() can be passed in directly.
    Reader(const QJsonObject& object, QString where, QString& error)
        : object_(object), where_(std::move(where)), error_(error)
    {
    }

    // Speaks for every reader that shares the error text: a bad 'identity' field also makes the
    // 'throttle' and 'faults' readers not Ok.
    bool Ok() const { return error_.isEmpty(); }

    // Unknown keys are refused so that a misspelt fault does not go unnoticed.
    void AllowOnly(const QStringList& keys)
    {
        for (const QString& key : object_.keys()) {
            if (!keys.contains(key)) {
                Fail(QStringLiteral("unknown field '%1'").arg(key));
                return;
            }
        }
    }

    void Text(const char* key, std::string& out, int maxLength)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        // An absent field keeps the value out already has. A JSON null is not undefined, so it
        // goes on to the type check and is refused.
        if (value.isUndefined() || !Ok())
            return;
        if (!value.isString() || value.toString().size() > maxLength) {
            Fail(QStringLiteral("'%1' must be a text of at most %2 characters")
                     .arg(QLatin1String(key))
                     .arg(maxLength));
            return;
        }
        // Latin-1 gives one byte per character, so the limit checked above also bounds the bytes:
        // a vendor of at most 8 characters takes at most 8 bytes.
        out = value.toString().toLatin1().toStdString();
    }

    void Flag(const char* key, bool& out)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined() || !Ok())
            return;
        if (!value.isBool()) {
            Fail(QStringLiteral("'%1' must be true or false").arg(QLatin1String(key)));
            return;
        }
        out = value.toBool();
    }

    // The caller must pick limits that T can hold, since the final cast does no check of its own.
    template <typename T> void Number(const char* key, T& out, double minimum, double maximum)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined() || !Ok())
            return;
        // A value that is not a number becomes NaN, which never equals its own floor. The same
        // comparison refuses fractions: 512.5 has the floor 512.
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || std::floor(number) != number || number < minimum || number > maximum) {
            Fail(QStringLiteral("'%1' must be a whole number from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(minimum, 0, 'f', 0)
                     .arg(maximum, 0, 'f', 0));
            return;
        }
        out = static_cast<T>(number);
    }

    // Gives an empty object both for an absent key and for a wrong type, so a Reader built on it
    // finds no fields to change. Only the wrong type records an error.
    QJsonObject Object(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined() || !Ok())
            return QJsonObject();
        if (!value.isObject())
            Fail(QStringLiteral("'%1' must be an object").arg(QLatin1String(key)));
        return value.toObject();
    }

    // The unchecked value, for fields that accept more than one type and for telling an absent
    // object from an empty one.
    QJsonValue Value(const char* key) const { return object_.value(QLatin1String(key)); }

    void Fail(const QString& message)
    {
        // The first message wins, as later ones may only follow from it. The prefix names the
        // nested object, as in "faults.mediumError: 'last' is before 'first'".
        if (error_.isEmpty())
            error_ = where_.isEmpty() ? message : where_ + QStringLiteral(": ") + message;
    }

private:
    QJsonObject object_;
    QString where_;
    QString& error_;
};

// Whole numbers stay exact in a JSON double up to 2^53.
const double kMaxExact = 9007199254740992.0;

} // namespace

std::string SidecarPath(const std::string& imagePath)
{
    // The suffix is added after the image's own extension: a.kvxdisk gives a.kvxdisk.json, which
    // no longer ends in .kvxdisk and so is not taken for an image.
    return imagePath + ".json";
}

bool LoadSidecar(const std::string& sidecarPath, SimConfig& config, std::string* error)
{
    // Used in messages only; the file is opened by the original string.
    const QString path = QString::fromLocal8Bit(sidecarPath.c_str());
    // Returns false so that each failing step can report and leave in one statement. The caller
    // may pass no error string.
    auto fail = [&](const QString& message) {
        if (error)
            *error = (path + QStringLiteral(": ") + message).toStdString();
        return false;
    };
    // Nothing at the name (not even a link): the defaults.
    std::error_code statusError;
    // symlink_status looks at the name itself, so a dangling link counts as present and is refused
    // by the open below. Other status errors also go on to the open, which then gives the reason.
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(std::filesystem::u8path(sidecarPath), statusError);
    if (status.type() == std::filesystem::file_type::not_found)
        return true;
    // Whoever can write the folder may put anything under the name: the file
    // itself is read, never what a link points to, only when it is a regular
    // file (checked on the opened file, which a FIFO or a device must not
    // block), and only up to the limit.
    DravoPlatform::File file;
    if (!file.Open(sidecarPath, DravoPlatform::OpenMode::Read,
                   DravoPlatform::NoFollow | DravoPlatform::RequireRegular)) {
        // The two cases are told apart by words in File's error text, so they depend on its
        // wording. A reason that matches neither is passed on as it is.
        const std::string& reason = file.Error();
        if (reason.find("symbolic link") != std::string::npos)
            return fail(QStringLiteral("is a symbolic link; a sidecar must be a file of its own"));
        if (reason.find("not a regular file") != std::string::npos)
            return fail(QStringLiteral("not a regular file"));
        return fail(QString::fromLocal8Bit(reason.c_str()));
    }
    uint64_t size = 0;
    if (!file.Size(size))
        return fail(QString::fromLocal8Bit(file.Error().c_str()));
    // Checked before the buffer is allocated, so the file's size cannot demand more memory than
    // the limit. A file of exactly the limit is accepted.
    if (size > kMaxSidecarBytes)
        return fail(
            QStringLiteral("larger than %1 bytes, the most a sidecar may have").arg(kMaxSidecarBytes));
    QByteArray text(qsizetype(size), Qt::Uninitialized);
    // An empty file skips the read and leaves an empty text, which the parser then refuses as
    // invalid JSON.
    if (size > 0 && !file.ReadAt(0, text.data(), size_t(size)))
        return fail(QString::fromLocal8Bit(file.Error().c_str()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (document.isNull())
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));

    // Starts from the caller's values, so absent fields keep them, and a failure halfway leaves
    // config untouched.
    SimConfig result = config;
    QString message;
    Reader top(document.object(), QString(), message);
    top.AllowOnly({QStringLiteral("identity"), QStringLiteral("blockSize"), QStringLiteral("transferLimit"),
                   QStringLiteral("rawCommands"), QStringLiteral("inquiryLength"), QStringLiteral("throttle"),
                   QStringLiteral("faults")});
    top.Number("blockSize", result.blockSize, 512, 65536);
    // A power of two has a single bit set, so clearing its lowest bit gives 0: 4096 & 4095 is 0,
    // while 1536 & 1535 is 1024 and is refused. When the field is absent, the caller's own block
    // size is tested.
    if (top.Ok() && (result.blockSize & (result.blockSize - 1)) != 0)
        top.Fail(QStringLiteral("'blockSize' must be a power of two"));
    top.Number("transferLimit", result.transferLimit, 1, 0xFFFFFFFFu);
    top.Flag("rawCommands", result.rawCommands);
    top.Number("inquiryLength", result.inquiryLength, 36, 260);

    // If the top level has already failed, Object() returns an empty object and this reader does
    // nothing.
    Reader identity(top.Object("identity"), QStringLiteral("identity"), message);
    identity.AllowOnly({QStringLiteral("vendor"), QStringLiteral("product"), QStringLiteral("revision"),
                        QStringLiteral("vendorSpecific")});
    identity.Text("vendor", result.identity.vendor, 8);
    identity.Text("product", result.identity.product, 16);
    identity.Text("revision", result.identity.revision, 4);
    identity.Text("vendorSpecific", result.identity.vendorSpecific, 6);

    Reader throttle(top.Object("throttle"), QStringLiteral("throttle"), message);
    throttle.AllowOnly({QStringLiteral("latencyMicroseconds"), QStringLiteral("bandwidthBytesPerSecond")});
    // The upper limit is 60 seconds.
    throttle.Number("latencyMicroseconds", result.latencyMicroseconds, 0, 60e6);
    throttle.Number("bandwidthBytesPerSecond", result.bandwidthBytesPerSecond, 0, kMaxExact);

    Reader faults(top.Object("faults"), QStringLiteral("faults"), message);
    faults.AllowOnly({QStringLiteral("unplugAfterCommands"), QStringLiteral("refuseCommand"),
                      QStringLiteral("timeoutCommand"), QStringLiteral("mediumError"),
                      QStringLiteral("writeErrorWithoutSense"), QStringLiteral("shortTransfer"),
                      QStringLiteral("refuseRawMode"), QStringLiteral("lostWrites"),
                      QStringLiteral("deniedRights")});
    faults.Number("unplugAfterCommands", result.faults.unplugAfterCommands, -1, kMaxExact);
    faults.Number("refuseCommand", result.faults.refuseCommand, -1, kMaxExact);
    faults.Number("timeoutCommand", result.faults.timeoutCommand, -1, kMaxExact);

    // An inclusive block range {"first", "last"}; set stays false when absent.
    const auto blockRange = [&](const char* key, bool& set, uint64_t& first, uint64_t& last) {
        const QJsonObject object = faults.Object(key);
        // Object() returns the same empty object for an absent key and a wrong type, so both are
        // tested here. An explicit {} passes this point and fails below for lack of its two ends.
        if (!faults.Ok() || faults.Value(key).isUndefined())
            return;
        Reader range(object, QStringLiteral("faults.") + QLatin1String(key), message);
        range.AllowOnly({QStringLiteral("first"), QStringLiteral("last")});
        // Number() accepts a missing field silently, so without this check half a range would be
        // completed with whatever end the configuration held before.
        if (!object.contains(QStringLiteral("first")) || !object.contains(QStringLiteral("last")))
            range.Fail(QStringLiteral("needs 'first' and 'last'"));
        range.Number("first", first, 0, kMaxExact);
        range.Number("last", last, 0, kMaxExact);
        // Equal ends are valid, as the range is inclusive: first 5 and last 5 cover one block.
        // First 10 and last 9 are refused.
        if (range.Ok() && last < first)
            range.Fail(QStringLiteral("'last' is before 'first'"));
        set = range.Ok();
    };
    blockRange("mediumError", result.faults.mediumError, result.faults.mediumErrorFirst,
               result.faults.mediumErrorLast);
    blockRange("writeErrorWithoutSense", result.faults.writeErrorWithoutSense,
               result.faults.writeErrorWithoutSenseFirst, result.faults.writeErrorWithoutSenseLast);
    blockRange("lostWrites", result.faults.lostWrites, result.faults.lostWritesFirst,
               result.faults.lostWritesLast);

    // An absent object leaves both values alone, and either field may also be given without the
    // other.
    Reader shortTransfer(faults.Object("shortTransfer"), QStringLiteral("faults.shortTransfer"), message);
    shortTransfer.AllowOnly({QStringLiteral("missingBytes"), QStringLiteral("commands")});
    shortTransfer.Number("missingBytes", result.faults.shortTransferMissing, 0, 0xFFFFFFFFu);
    shortTransfer.Number("commands", result.faults.shortTransferCommands, -1, kMaxExact);

    const QJsonValue refusal = faults.Value("refuseRawMode");
    if (!refusal.isUndefined() && faults.Ok()) {
        // toString() gives an empty text for anything but a string, so a number or an object
        // matches none of the words and ends in the error branch.
        const QString text = refusal.toString();
        if (refusal.isBool())
            result.faults.refuseRawMode = refusal.toBool() ? RawModeRefusal::Both : RawModeRefusal::None;
        else if (text == QLatin1String("none"))
            result.faults.refuseRawMode = RawModeRefusal::None;
        else if (text == QLatin1String("on"))
            result.faults.refuseRawMode = RawModeRefusal::SwitchOn;
        else if (text == QLatin1String("off"))
            result.faults.refuseRawMode = RawModeRefusal::SwitchOff;
        else if (text == QLatin1String("both"))
            result.faults.refuseRawMode = RawModeRefusal::Both;
        else
            faults.Fail(
                QStringLiteral("'refuseRawMode' must be true, false, \"none\", \"on\", \"off\" or \"both\""));
    }

    // Unlike refuseRawMode, this has no true or false form; a boolean is refused like an unknown
    // word.
    const QJsonValue denial = faults.Value("deniedRights");
    if (!denial.isUndefined() && faults.Ok()) {
        const QString text = denial.toString();
        if (text == QLatin1String("none"))
            result.faults.deniedRights = RightsDenial::None;
        else if (text == QLatin1String("open"))
            result.faults.deniedRights = RightsDenial::Open;
        else if (text == QLatin1String("commands"))
            result.faults.deniedRights = RightsDenial::Commands;
        else
            faults.Fail(QStringLiteral("'deniedRights' must be \"none\", \"open\" or \"commands\""));
    }

    // One test covers all the readers, since they write to the same message.
    if (!message.isEmpty())
        return fail(message);
    config = result;
    return true;
}

bool SaveSidecar(const std::string& sidecarPath, const SimConfig& config, std::string* error)
{
    // Nothing is checked against the limits of LoadSidecar here, so a configuration must already
    // lie within them for its file to be read back.
    QJsonObject identity;
    // Latin-1 mirrors the conversion in Reader::Text, so bytes above 7Fh come back unchanged.
    identity.insert(QStringLiteral("vendor"), QString::fromLatin1(config.identity.vendor.c_str()));
    identity.insert(QStringLiteral("product"), QString::fromLatin1(config.identity.product.c_str()));
    identity.insert(QStringLiteral("revision"), QString::fromLatin1(config.identity.revision.c_str()));
    identity.insert(QStringLiteral("vendorSpecific"),
                    QString::fromLatin1(config.identity.vendorSpecific.c_str()));

    QJsonObject throttle;
    // JSON numbers are doubles, so counts are exact up to kMaxExact, the same bound the reader
    // sets.
    throttle.insert(QStringLiteral("latencyMicroseconds"), double(config.latencyMicroseconds));
    throttle.insert(QStringLiteral("bandwidthBytesPerSecond"), double(config.bandwidthBytesPerSecond));

    const SimFaults& f = config.faults;
    QJsonObject faults;
    faults.insert(QStringLiteral("unplugAfterCommands"), double(f.unplugAfterCommands));
    faults.insert(QStringLiteral("refuseCommand"), double(f.refuseCommand));
    faults.insert(QStringLiteral("timeoutCommand"), double(f.timeoutCommand));
    const auto blockRange = [&faults](const char* key, bool set, uint64_t first, uint64_t last) {
        // An unset range is left out, because the file has no form for it: a range that is present
        // must have both ends and switches the fault on.
        if (!set)
            return;
        QJsonObject range;
        range.insert(QStringLiteral("first"), double(first));
        range.insert(QStringLiteral("last"), double(last));
        faults.insert(QLatin1String(key), range);
    };
    blockRange("mediumError", f.mediumError, f.mediumErrorFirst, f.mediumErrorLast);
    blockRange("writeErrorWithoutSense", f.writeErrorWithoutSense, f.writeErrorWithoutSenseFirst,
               f.writeErrorWithoutSenseLast);
    blockRange("lostWrites", f.lostWrites, f.lostWritesFirst, f.lostWritesLast);
    QJsonObject shortTransfer;
    shortTransfer.insert(QStringLiteral("missingBytes"), double(f.shortTransferMissing));
    shortTransfer.insert(QStringLiteral("commands"), double(f.shortTransferCommands));
    faults.insert(QStringLiteral("shortTransfer"), shortTransfer);
    // Indexed by the enum's numeric value, so the order of the words must follow the enumerators.
    // The mask keeps the index within the four entries.
    static const char* const refusals[] = {"none", "on", "off", "both"};
    faults.insert(QStringLiteral("refuseRawMode"),
                  QLatin1String(refusals[static_cast<int>(f.refuseRawMode) & 3]));
    // The fourth entry only fills the table, so that every index the mask lets through has a word.
    static const char* const denials[] = {"none", "open", "commands", "none"};
    faults.insert(QStringLiteral("deniedRights"), QLatin1String(denials[static_cast<int>(f.deniedRights) & 3]));

    QJsonObject top;
    top.insert(QStringLiteral("identity"), identity);
    top.insert(QStringLiteral("blockSize"), double(config.blockSize));
    top.insert(QStringLiteral("transferLimit"), double(config.transferLimit));
    top.insert(QStringLiteral("rawCommands"), config.rawCommands);
    top.insert(QStringLiteral("inquiryLength"), double(config.inquiryLength));
    top.insert(QStringLiteral("throttle"), throttle);
    top.insert(QStringLiteral("faults"), faults);

    // Replaced whole, never written through a link at its name.
    const QByteArray text = QJsonDocument(top).toJson();
    return DravoPlatform::WriteFileReplacing(sidecarPath, text.constData(), size_t(text.size()), 0, error);
}

} // namespace KalvixSim
