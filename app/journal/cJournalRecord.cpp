/*
 * Gathers what is known of one device operation, piece by piece, and turns it into a JSON object
 * at the end. A package is described once from its open file and the result handed to
 * setPackage(). takeThread() copies the outcome of an ended thread; for a reset it carries the
 * earlier version over, so setVersionBefore() has to come first. toJson() changes nothing in the
 * record and writes null for a version, digest, exit status or read-back that is not known.
 */
#include "cJournalRecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSysInfo>

#include <memory>

#include "KalvixVersion.h"
#include "KvxVersion.h"
#include "cKalvixResetThread.h"
#include "cKalvixUpdateThread.h"
#include "cKvxPackage.h"
#include "cPackageTrust.h"
#include "cSha256.h"
#include "cTrustedKeys.h"
#include "platform/File.h"

namespace {

// Support reads the journal without the program's working folder: relative
// file paths (an emulated disk, a package given as a file name) are made
// absolute. Device paths of the system (/dev/sdb, \\.\PhysicalDrive1) are
// absolute already.
QString absolute(const QString& path)
{
    if (path.isEmpty() || !QDir::isRelativePath(path) || path.startsWith(QLatin1Char('\\')))
        return path;
    // From /home/a, "../disk.img" becomes /home/disk.img. This works on the text alone: the file
    // need not exist and links are not resolved.
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// Takes an int so that the -1 of mBefore and mAfter stays apart from the byte values; a quint8
// parameter would turn it into 255.
QJsonValue versionValue(int version)
{
    return version < 0 || version == kNoVersion ? QJsonValue() : QJsonValue(formatVersion(quint8(version)));
}

// SHA-256 of the package's private copy: the bytes that were written.
QString packageDigest(const cKvxPackage& package)
{
    // Goes by the open file's handle, not by path(), so a file put at that path later is not
    // hashed instead. An empty result means failure, and toJson() writes it as null.
    const QFile* file = package.file();
    DravoPlatform::File copy;
    uint64_t size = 0;
    if (!file || !copy.OpenDescriptorFile(file->handle()) || !copy.Size(size))
        return QString();
    cSha256 hash;
    const size_t blockSize = 1024 * 1024;
    std::unique_ptr<char[]> block(new char[blockSize]);
    for (uint64_t offset = 0; offset < size;) {
        // The minimum is taken in 64 bits before the cast, so a large size is not cut where size_t
        // is narrower. A file of 2.5 MiB is read as 1, 1 and 0.5 MiB.
        const size_t n = size_t(std::min<uint64_t>(blockSize, size - offset));
        // A failed read drops the whole digest: one over the first blocks would pass for that of
        // the full package.
        if (!copy.ReadAt(offset, block.get(), n))
            return QString();
        hash.addData(block.get(), n);
        offset += n;
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

cJournalRecord::Package cJournalRecord::describe(const cKvxPackage& package)
{
    Package described;
    described.path = absolute(package.path());
    described.sha256 = packageDigest(package);
    described.version = package.version();
    // Only the signature file's key is read here: no key list, no hashing.
    const cPackageTrust trust = cPackageTrust::check(package, cTrustedKeys());
    described.signer = trust.hasSignature ? trust.keyId : QStringLiteral("unsigned");
    return described;
}

// The time is taken here, not in toJson(), so the entry keeps the moment the record was made,
// however late it is written out.
cJournalRecord::cJournalRecord(const QString& program, const QString& operation)
    : mProgram(program), mOperation(operation),
      mTime(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
{
}

QString cJournalRecord::operationOf(const cKalvixThread& thread)
{
    // The thread's dynamic type decides: whatever is not an update is named a reset, so another
    // kind of thread would need its own case here.
    const cKalvixUpdateThread* update = dynamic_cast<const cKalvixUpdateThread*>(&thread);
    if (!update)
        return QStringLiteral("reset");
    switch (update->decision().outcome()) {
    case cVersionDecision::Restore:
        return QStringLiteral("restore");
    case cVersionDecision::Downgrade:
        return QStringLiteral("downgrade");
    default:
        return QStringLiteral("update");
    }
}

void cJournalRecord::setDevice(const QString& path, const QString& name, const QString& mac)
{
    mDevicePath = absolute(path);
    mDeviceName = name;
    mDeviceMac = mac;
}

void cJournalRecord::setRefused(int result, const QString& message)
{
    mRefused = true;
    mResult = result;
    mMessage = message;
}

void cJournalRecord::takeThread(const cKalvixThread& thread)
{
    mResult = thread.mResult;
    QStringList written;
    for (const std::string& tag : thread.componentsWritten())
        written << QString::fromStdString(tag);
    setWritten(written, thread.bytesWritten());
    // After a failure mAfter is left alone, so versionAfter stays null unless setVersionAfter()
    // was called.
    if (thread.mResult == 0)
        mAfter = dynamic_cast<const cKalvixUpdateThread*>(&thread) ? thread.mDriveVersion : mBefore;
}

void cJournalRecord::setWritten(const QStringList& tags, quint64 bytes)
{
    // Replaces the earlier list and count, including those that takeThread() stored through this
    // method.
    mWritten = tags;
    mBytesWritten = bytes;
}

void cJournalRecord::setReadBack(ReadBack readBack, quint64 bytesRead)
{
    mReadBack = readBack;
    mBytesRead = bytesRead;
}

QJsonObject cJournalRecord::toJson() const
{
    // Indexed by the ReadBack value, so the order must follow the enum: Unreadable is 3 and gives
    // "unreadable". NotRead gives nullptr, written as null. A new enumerator needs an entry here,
    // or the index runs past the end.
    static const char* const readBackNames[] = {nullptr, "match", "mismatch", "unreadable", "skipped"};
    const char* readBack = readBackNames[int(mReadBack)];
    // Unknown values are written as null rather than left out, so a reader finds the same keys in
    // every entry. QJsonObject sorts its keys, so the order here is not that of the line.
    return QJsonObject{
        {QStringLiteral("time"), mTime},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("program"), mProgram},
        {QStringLiteral("programVersion"), QStringLiteral(KALVIX_VERSION)},
        {QStringLiteral("operation"), mOperation},
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("name"), mDeviceName},
                     {QStringLiteral("mac"), mDeviceMac},
                     {QStringLiteral("path"), mDevicePath},
                     {QStringLiteral("serial"), QJsonValue()}}},
        {QStringLiteral("package"),
         QJsonObject{{QStringLiteral("path"), mPackage.path},
                     {QStringLiteral("sha256"), mPackage.sha256.isEmpty() ? QJsonValue() : QJsonValue(mPackage.sha256)},
                     {QStringLiteral("version"), versionValue(mPackage.version)},
                     {QStringLiteral("versionByte"),
                      mPackage.version == kNoVersion ? QJsonValue() : QJsonValue(int(mPackage.version))},
                     {QStringLiteral("signer"), mPackage.signer}}},
        {QStringLiteral("versionBefore"), versionValue(mBefore)},
        {QStringLiteral("versionAfter"), versionValue(mAfter)},
        {QStringLiteral("planned"), QJsonArray::fromStringList(mPlanned)},
        {QStringLiteral("components"), QJsonArray::fromStringList(mWritten)},
        {QStringLiteral("result"), mResult},
        {QStringLiteral("exitStatus"), mExitStatus < 0 ? QJsonValue() : QJsonValue(mExitStatus)},
        {QStringLiteral("refused"), mRefused},
        {QStringLiteral("readBack"), readBack ? QJsonValue(QString::fromLatin1(readBack)) : QJsonValue()},
        {QStringLiteral("message"), mMessage},
        {QStringLiteral("durationMs"), mDurationMs},
        {QStringLiteral("bytesWritten"), qint64(mBytesWritten)},
        {QStringLiteral("bytesRead"), qint64(mBytesRead)},
    };
}
