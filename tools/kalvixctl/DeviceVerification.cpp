/*
 * Words the result of reading a device back in three forms: a JSON object, a table with one row
 * per component, and a one-line list of what is wrong. Each function walks the results in their
 * given order and changes nothing. A non-empty error tells a failed read and a false match a
 * difference, so the texts can keep the two apart.
 */
#include "DeviceVerification.h"

#include <QJsonArray>

#include "TerminalText.h"

namespace kalvixctl {

QJsonObject VerificationJson(const QString& devicePath, const Verification& verification)
{
    QJsonArray components;
    for (const cDeviceVerifier::Result& result : verification.results) {
        // An empty digest becomes JSON null rather than "", so a reader can tell a missing digest
        // from a hex string.
        const auto hex = [](const QByteArray& digest) {
            return digest.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(digest.toHex()));
        };
        QJsonObject component{{QStringLiteral("tag"), QString::fromLatin1(result.tag.c_str())},
                              {QStringLiteral("partition"), result.partition},
                              {QStringLiteral("size"), qint64(result.size)},
                              {QStringLiteral("sha256Expected"), hex(result.sha256Expected)},
                              {QStringLiteral("sha256Read"), hex(result.sha256Read)},
                              {QStringLiteral("match"), result.match}};
        if (!result.error.isEmpty())
            component.insert(QStringLiteral("error"), result.error);
        components.append(component);
    }
    return QJsonObject{{QStringLiteral("device"), devicePath},
                       {QStringLiteral("components"), components},
                       {QStringLiteral("match"), verification.match}};
}

QString VerificationText(const Verification& verification)
{
    QString text;
    for (const cDeviceVerifier::Result& result : verification.results) {
        // The tag is padded on the right to 11 characters and the size on the left to 10, which
        // keeps the columns straight: RootFS gets five spaces, 1048576 three.
        text +=
            QStringLiteral("%1  partition %2  %3 bytes  %4\n")
                .arg(Printable(QString::fromLatin1(result.tag.c_str())), -11)
                .arg(result.partition)
                .arg(result.size, 10)
                .arg(result.match             ? QStringLiteral("match")
                     : result.error.isEmpty() ? QStringLiteral("MISMATCH (read %1, expected %2)")
                                                    .arg(QString::fromLatin1(result.sha256Read.toHex()),
                                                         QString::fromLatin1(result.sha256Expected.toHex()))
                                              : QStringLiteral("NOT READ (%1)").arg(result.error));
    }
    return text;
}

QString Mismatches(const Verification& verification)
{
    if (!verification.opened)
        return QStringLiteral("the device could not be opened to read it back");
    QStringList faults;
    // The error is looked at before match, so a partition that failed to read is not also called a
    // mismatch. When all components match, the joined list is an empty string.
    for (const cDeviceVerifier::Result& result : verification.results) {
        const QString tag = QString::fromLatin1(result.tag.c_str());
        if (!result.error.isEmpty())
            faults << QStringLiteral("%1 could not be read back (%2)").arg(tag, result.error);
        else if (!result.match)
            faults << QStringLiteral("%1 (partition %2) does not match the package")
                          .arg(tag)
                          .arg(result.partition);
    }
    return faults.join(QStringLiteral(", "));
}

} // namespace kalvixctl
