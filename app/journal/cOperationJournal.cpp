/*
 * Writes and reads a journal of one JSON object per line, spread over a current file and numbered
 * older ones. append() builds the line and leaves locking, rotation and writing to
 * journalfile::appendLine(); read() walks the files that parts() finds. The object holds only the
 * folder and the limits, and no file stays open between calls.
 */
#include "cOperationJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include "JournalFile.h"
#include "JsonControls.h"
#include "platform/ProcessTrust.h"

namespace {
const char kFileName[] = "journal.jsonl";
} // namespace

// defaultFolder() may itself return an empty string; append() then reports that there is no
// folder.
cOperationJournal::cOperationJournal(const QString& folder, qint64 maxBytes, int keptParts)
    : mFolder(folder.isEmpty() ? defaultFolder() : folder), mMaxBytes(maxBytes), mKeptParts(keptParts)
{
}

QString cOperationJournal::defaultFolder()
{
    // An elevated Windows program writes the machine's journal, never one in
    // a folder that the user's environment names.
    const QString configured =
        DravoPlatform::EnvironmentMayChooseFolders() ? qEnvironmentVariable("KALVIX_JOURNAL_DIR") : QString();
    // An empty variable counts as unset. A relative value is tied to the current working folder;
    // on Linux a bare name such as "log" would otherwise be refused for having no slash.
    if (!configured.isEmpty())
        return QDir::cleanPath(QDir(configured).absolutePath());
    return QString::fromStdString(journalfile::defaultFolder());
}

QString cOperationJournal::path() const
{
    return QDir::toNativeSeparators(mFolder + QLatin1Char('/') + QLatin1String(kFileName));
}

QStringList cOperationJournal::parts() const
{
    QStringList found;
    const QString current = mFolder + QLatin1Char('/') + QLatin1String(kFileName);
    // Rotation moves files to higher numbers, so counting down gives the oldest first: .4, .3, .2,
    // .1. Gaps are passed over.
    for (int part = mKeptParts; part >= 1; --part) {
        const QString older = current + QLatin1Char('.') + QString::number(part);
        if (QFile::exists(older))
            found << older;
    }
    if (QFile::exists(current))
        found << current;
    return found;
}

bool cOperationJournal::append(const QJsonObject& entry, QString* error) const
{
    if (mFolder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no folder for the journal (no home folder)");
        return false;
    }
    // Compact JSON has no line breaks of its own and those inside values are escaped, so the added
    // newline is the only one. read() depends on this to split entries.
    const QByteArray line = escapeJsonControls(QJsonDocument(entry).toJson(QJsonDocument::Compact)) + '\n';
    std::string failure;
    if (journalfile::appendLine(QDir::toNativeSeparators(mFolder).toStdString(), kFileName,
                                line.toStdString(), quint64(mMaxBytes), mKeptParts, &failure))
        return true;
    if (error)
        *error = QStringLiteral("the journal %1 cannot be written: %2")
                     .arg(path(), QString::fromStdString(failure));
    return false;
}

QList<QJsonObject> cOperationJournal::read(int* unreadable) const
{
    QList<QJsonObject> entries;
    int bad = 0;
    for (const QString& part : parts()) {
        QFile file(part);
        // A part that cannot be opened, for instance one renamed since parts() looked, is passed
        // over and not counted as unreadable.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty())
                continue;
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
            // Valid JSON of another kind, such as [1], counts as bad too.
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                ++bad;
                continue;
            }
            entries.append(document.object());
        }
    }
    if (unreadable)
        *unreadable = bad;
    return entries;
}
