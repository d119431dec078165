#include "DeviceVerification.h"

#include <QJsonArray>

#include "TerminalText.h"
#include "cPackageCheck.h"
#include "cWritePlan.h"
#include "kalvix/KalvixDrive.h"

namespace kalvixctl {

QString ComponentAt(const cWritePlan& plan, const cPackageCheck& check, quint64 done)
{
    quint64 end = 0;
    QString component;
    for (const cWritePlan::Entry& entry : plan.entries()) {
        const cPackageCheck::Component* decoded = check.find(entry.tag);
        end += decoded ? decoded->totalSize : 0;
        component = QString::fromStdString(entry.tag);
        if (done <= end)
            break;
    }
    return component;
}

Verification VerifyDevice(const KalvixDevice& device, const cWritePlan& plan, const cPackageCheck& check,
                          const VerificationProgress& progress)
{
    Verification verification;
    DravoKalvix::KalvixDrive drive(device.drive);
    if (!drive.Open())
        return verification;
    verification.opened = true;

    const quint64 total = plan.bytes(check);
    quint64 before = 0; // bytes of the components already verified
    std::string current;
    cDeviceVerifier verifier(drive);
    verifier.setProgress([&](const std::string& tag, quint64 done, quint64 size) {
        if (tag != current) {
            const cPackageCheck::Component* finished = current.empty() ? nullptr : check.find(current);
            before += finished ? finished->totalSize : 0;
            current = tag;
        }
        if (progress)
            progress(before + done, total,
                     QStringLiteral("Verifying %1 (%2%)")
                         .arg(QString::fromLatin1(tag.c_str()))
                         .arg(size ? done * 100 / size : 100));
    });
    verification.match = verifier.verify(plan, check);
    verification.results = verifier.results();
    drive.Close();
    return verification;
}

QJsonObject VerificationJson(const QString& devicePath, const Verification& verification)
{
    QJsonArray components;
    for (const cDeviceVerifier::Result& result : verification.results) {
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
