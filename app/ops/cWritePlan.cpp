/*
 * Builds the ordered list of components an operation writes, and checks that list against an open
 * drive. The static builders filter two fixed tables of tag, partition and failure code by the
 * versions the package carries, and restrictedTo() narrows a plan that exists already. fits() then
 * joins each entry with its decoded size from the package check and with the drive's partition
 * data, and leaves the verdict to fitProblem(), which ends in placementProblem(). Each step keeps
 * the order of the tables, because that is the writing order.
 */
#include "cWritePlan.h"

#include <algorithm>

#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "kalvix/KalvixDrive.h"


const std::vector<cWritePlan::Entry>& cWritePlan::firmwareComponents()
{
    // Built on the first call and shared from then on, so the returned reference stays valid and
    // can be asked for at any time. Moving a row changes the writing order of every firmware plan.
    static const std::vector<Entry> components = {
        {"LinuxKernel", 5, -3},
        {"RootFS", 6, -4},
        {"LogOn", 8, -5},
    };
    return components;
}

std::vector<std::string> cWritePlan::firmwareTags()
{
    std::vector<std::string> tags;
    for (const Entry& entry : firmwareComponents())
        tags.push_back(entry.tag);
    return tags;
}

const cWritePlan::Entry& cWritePlan::configurationComponent()
{
    static const Entry component{"ConfLog", 7, -5};
    return component;
}

cWritePlan cWritePlan::forUpdate(const cKvxPackage& package, const cVersionDecision& decision)
{
    cWritePlan plan;
    for (const Entry& entry : firmwareComponents()) {
        // With the package at 21 and the device at 20, a LinuxKernel of 21 is kept and a RootFS of
        // 19 is left out; a downgrade would keep both. A refused decision leaves the plan empty.
        if (decision.writesComponent(package.componentVersion(entry.tag)))
            plan.mEntries.push_back(entry);
    }
    return plan;
}

cWritePlan cWritePlan::forReset(const cKvxPackage& package)
{
    cWritePlan plan;
    // Without a version the plan stays empty, and fits() accepts an empty plan because it has no
    // entry to reject.
    if (package.componentVersion(configurationComponent().tag) != 255)
        plan.mEntries.push_back(configurationComponent());
    return plan;
}

cWritePlan cWritePlan::forFirmware(const cKvxPackage& package)
{
    cWritePlan plan;
    for (const Entry& entry : firmwareComponents()) {
        if (package.componentVersion(entry.tag) != 255)
            plan.mEntries.push_back(entry);
    }
    return plan;
}

std::vector<std::string> cWritePlan::tags() const
{
    std::vector<std::string> tags;
    for (const Entry& entry : mEntries)
        tags.push_back(entry.tag);
    return tags;
}

bool cWritePlan::writes(const std::string& tag) const
{
    for (const Entry& entry : mEntries) {
        if (entry.tag == tag)
            return true;
    }
    return false;
}

quint64 cWritePlan::bytes(const cPackageCheck& check) const
{
    // 64 bits wide, since several components that each stay below 4 GiB can add up to more than 32
    // bits hold.
    quint64 total = 0;
    for (const Entry& entry : mEntries) {
        if (const cPackageCheck::Component* component = check.find(entry.tag))
            total += component->totalSize;
    }
    return total;
}

// Where a component's blocks land, checked against the disk itself. A damaged
// partition table may claim blocks past the end of the disk, where a write
// fails half-way, or place a partition over the disk's own structures (boot
// record, layout block, settings and users areas), which a write would
// destroy; on a sound disk neither happens. Empty when the blocks the
// component takes lie on the disk and outside those structures.
static QString placementProblem(const DravoKalvix::PartitionMap& map, uint64_t diskBlocks, int partition,
                                quint64 bytes, const QString& name)
{
    using DravoKalvix::KalvixDrive;
    const auto extent = map.find(partition);
    if (extent == map.end())
        return QStringLiteral("partition %1 for %2 cannot be opened").arg(partition).arg(name);
    // Rounded up, because a partly filled last block is still a block written: if blocks had 512
    // bytes, 1025 bytes would take 3.
    const uint64_t blocks = (bytes + KalvixDrive::kBlockSize - 1) / KalvixDrive::kBlockSize;
    const uint64_t first = extent->second.firstBlock;
    // Written as a subtraction because first + blocks could wrap around with a damaged table, and
    // the first test keeps the subtraction from going below zero. On a disk of 1000 blocks, a
    // start at 990 leaves room for 10 blocks but not for 11.
    if (first > diskBlocks || blocks > diskBlocks - first)
        return QStringLiteral("%1 (%2 bytes) would reach past the end of the disk: partition %3 starts at block %4 "
                              "of %5 (the partition table is damaged)")
            .arg(name)
            .arg(bytes)
            .arg(partition)
            .arg(first)
            .arg(diskBlocks);
    // An empty component covers no block, yet the overlap test below would still report one that
    // starts inside a structure.
    if (blocks == 0)
        return QString();
    const struct
    {
        int number;
        const char* what;
    } structures[] = {{KalvixDrive::kBootRecordPartition, "boot record"},
                      {KalvixDrive::kLayoutPartition, "layout block"},
                      {KalvixDrive::kSettingsPartition, "settings area"},
                      {KalvixDrive::kUsersPartition, "users area"}};
    for (const auto& structure : structures) {
        const auto area = map.find(structure.number);
        // A structure that the map lacks, or that has no blocks, leaves nothing to overwrite.
        if (area == map.end() || area->second.blockCount == 0)
            continue;
        const uint64_t areaFirst = area->second.firstBlock;
        const uint64_t areaEnd = areaFirst + std::min(area->second.blockCount, diskBlocks); // no overflow
        // Both ranges exclude their end, so they overlap when each starts before the other ends. A
        // boot record on blocks 0 to 9 lets a component start at block 10, but not at block 9.
        if (first < areaEnd && areaFirst < first + blocks)
            return QStringLiteral("%1 (%2 bytes) would overwrite the %3 (block %4 on): partition %5 starts at "
                                  "block %6 (the partition table or the layout block is damaged)")
                .arg(name)
                .arg(bytes)
                .arg(QLatin1String(structure.what))
                .arg(areaFirst)
                .arg(partition)
                .arg(first);
    }
    return QString();
}

QString cWritePlan::fitProblem(const DravoKalvix::PartitionMap& map, uint64_t diskBlocks, int partition,
                               quint64 partitionBytes, quint64 bytes, const QString& name)
{
    if (bytes > partitionBytes)
        return QStringLiteral("%1 (%2 bytes) does not fit partition %3 (%4 bytes)")
            .arg(name)
            .arg(bytes)
            .arg(partition)
            .arg(partitionBytes);
    // The limit itself is refused too: the largest size that passes is 4294967295 bytes, however
    // large the partition is.
    if (bytes >= kLargestComponent)
        return QStringLiteral("%1 (%2 bytes) is too large: a component must be smaller than 4 GiB")
            .arg(name)
            .arg(bytes);
    return placementProblem(map, diskBlocks, partition, bytes, name);
}

bool cWritePlan::fits(DravoKalvix::KalvixDrive& drive, const cPackageCheck& check, int* failureCode,
                      QString* reason) const
{
    for (const Entry& entry : mEntries) {
        const QString name = QString::fromLatin1(entry.tag.c_str());
        QString why;
        const cPackageCheck::Component* component = check.find(entry.tag);
        DravoIODevice::spBaseIODevice partition;
        uint64_t partitionBytes = 0;
        uint64_t diskBlocks = 0;
        // The missing component is ruled out first because the last branch reads its size. The
        // chain of calls in between stops at the first failure, so GetSize() is called only on a
        // partition that opened.
        if (!component) {
            why = QStringLiteral("%1 was not checked").arg(name);
        } else if (!drive.OpenPartition(entry.partition, partition) || !partition ||
                   !partition->GetSize(partitionBytes) || !drive.GetDiskBlockCount(diskBlocks)) {
            why = QStringLiteral("partition %1 for %2 cannot be opened").arg(entry.partition).arg(name);
        } else {
            why = fitProblem(drive.GetPartitionMap(), diskBlocks, entry.partition, partitionBytes,
                             component->totalSize, name);
        }
        // The first entry with a problem ends the check. Both output pointers may be null, and
        // when everything fits they are left as the caller set them.
        if (!why.isEmpty()) {
            if (failureCode)
                *failureCode = entry.failureCode;
            if (reason)
                *reason = why;
            return false;
        }
    }
    return true;
}

cWritePlan cWritePlan::restrictedTo(const std::vector<std::string>& tags) const
{
    cWritePlan plan;
    // Walking this plan rather than `tags` keeps the writing order; a tag given twice still adds
    // its entry once, and an unknown tag adds nothing.
    for (const Entry& entry : mEntries) {
        if (std::find(tags.begin(), tags.end(), entry.tag) != tags.end())
            plan.mEntries.push_back(entry);
    }
    return plan;
}
