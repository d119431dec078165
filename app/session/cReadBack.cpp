/*
 * Reads a plan's components back from a freshly opened drive and turns the verifier's
 * per-component counts into one running count, which componentAt() maps back to a component using
 * the same package check's sizes.
 */
#include "cReadBack.h"

#include "cPackageCheck.h"
#include "cWritePlan.h"
#include "kalvix/KalvixDrive.h"

bool cReadBack::unreadable() const
{
    if (!opened)
        return true;
    for (const cDeviceVerifier::Result& result : results) {
        if (!result.error.isEmpty())
            return true;
    }
    return false;
}

QString cReadBack::componentAt(const cWritePlan& plan, const cPackageCheck& check, quint64 done)
{
    // With components of 100 and 50 bytes, 100 done still names the first and 101 the second; a
    // count past 150 leaves the loop with the last.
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

cReadBack cReadBack::ofDevice(const DravoScsiLib::spDriveInfo& device, const cWritePlan& plan,
                              const cPackageCheck& check, const Progress& progress)
{
    cReadBack readBack;
    DravoKalvix::KalvixDrive drive(device);
    if (!drive.Open())
        return readBack;
    readBack.opened = true;

    const quint64 total = plan.bytes(check);
    quint64 before = 0; // bytes of the components already read
    std::string current;
    cDeviceVerifier verifier(drive);
    verifier.setProgress([&](const std::string& tag, quint64 done, quint64 size) {
        // A new tag means the previous component is done, so its size joins the base: with 100 and
        // 50 bytes, 20 into the second reports 120.
        if (tag != current) {
            const cPackageCheck::Component* finished = current.empty() ? nullptr : check.find(current);
            before += finished ? finished->totalSize : 0;
            current = tag;
        }
        // A component of size 0 shows 100%, which avoids dividing by zero.
        if (progress)
            progress(before + done, total,
                     QStringLiteral("Verifying %1 (%2%)")
                         .arg(QString::fromLatin1(tag.c_str()))
                         .arg(size ? done * 100 / size : 100));
    });
    readBack.match = verifier.verify(plan, check);
    readBack.results = verifier.results();
    drive.Close();
    return readBack;
}
