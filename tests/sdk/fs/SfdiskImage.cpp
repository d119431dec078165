/*
 * Drives sfdisk as a child process to partition image files and to list what they hold, then
 * reduces such a listing to the entries a DOS reader should return. MakeSfdiskImage and
 * ReadSfdiskEntries each look the program up again through FindSfdisk, so no state is shared
 * between calls. The image must exist before it is listed; the last step, ExpectedDataPartitions,
 * only computes on the listing and starts no process.
 */
#include "SfdiskImage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

std::string FindSfdisk()
{
    QString path = QStandardPaths::findExecutable("sfdisk");
    if (path.isEmpty()) {
        // An ordinary user's PATH often leaves out the sbin folders, so they are searched as a
        // second step.
        path = QStandardPaths::findExecutable("sfdisk", {"/usr/sbin", "/sbin"});
    }
    return path.toStdString();
}

std::string MakeSfdiskImage(const std::string& path, uint64_t bytes, const std::string& script)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(static_cast<qint64>(bytes))) {
        return "cannot create " + path;
    }
    file.close();
    std::string text = script;
    // The search resumes behind the inserted path, so an "@" inside the path is not replaced
    // again, which would never end.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size())) {
        text.replace(at, 1, path);
    }
    QProcess sfdisk;
    sfdisk.start(QString::fromStdString(FindSfdisk()),
                 {"--no-reread", "--no-tell-kernel", "-q", QString::fromStdString(path)});
    if (!sfdisk.waitForStarted()) {
        return "sfdisk did not start";
    }
    sfdisk.write(text.data(), static_cast<qint64>(text.size()));
    // End of input ends the script; without it sfdisk would keep waiting for more lines.
    sfdisk.closeWriteChannel();
    sfdisk.waitForFinished();
    if (sfdisk.exitStatus() != QProcess::NormalExit || sfdisk.exitCode() != 0) {
        return sfdisk.readAllStandardError().toStdString();
    }
    return std::string();
}

bool ReadSfdiskEntries(const std::string& path, std::vector<SfdiskEntry>& entries, std::string& error)
{
    QProcess sfdisk;
    sfdisk.start(QString::fromStdString(FindSfdisk()), {"--json", QString::fromStdString(path)});
    sfdisk.waitForFinished();
    const QByteArray out = sfdisk.readAllStandardOutput();
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(out, &parseError);
    if (json.isNull()) {
        error = "sfdisk --json: " + parseError.errorString().toStdString() + " " +
                sfdisk.readAllStandardError().toStdString();
        return false;
    }
    const QString device = QString::fromStdString(path);
    for (const QJsonValue& value : json.object()["partitiontable"].toObject()["partitions"].toArray()) {
        const QJsonObject partition = value.toObject();
        SfdiskEntry entry;
        // The node is the image path plus the number: "/t/a.img5" gives 5. A rest that is not a
        // number gives 0 and is refused below.
        entry.slot = partition["node"].toString().mid(device.size()).toInt();
        entry.start = static_cast<uint32_t>(partition["start"].toVariant().toULongLong());
        entry.size = static_cast<uint32_t>(partition["size"].toVariant().toULongLong());
        bool ok = false;
        // Hexadecimal text becomes decimal: "83" is stored as "131".
        entry.type = std::to_string(partition["type"].toString().toUInt(&ok, 16));
        if (!ok || entry.slot <= 0) {
            error = "unexpected sfdisk entry";
            return false;
        }
        entries.push_back(entry);
    }
    return true;
}

std::vector<SfdiskEntry> ExpectedDataPartitions(const std::vector<SfdiskEntry>& listing)
{
    std::vector<SfdiskEntry> expected;
    for (const SfdiskEntry& primary : listing) {
        if (primary.slot > 4) {
            continue;
        }
        // Slots 1, 2 (type 5), 3, 5, 6 come out as 1, 5, 6, 3.
        if (primary.type == "5") {
            for (const SfdiskEntry& logical : listing) {
                if (logical.slot > 4) {
                    expected.push_back(logical);
                }
            }
        } else {
            expected.push_back(primary);
        }
    }
    return expected;
}
