// cWritePlan: the components one operation writes into one device, in writing
// order, each with its partition and the result code that names it when it
// cannot be written; and the device half of the check made before anything
// is written: every component must fit its partition.
//
// An update writes LinuxKernel (partition 5, code -3), RootFS (6, -4) and
// LogOn (8, -5) as its version decision allows; a reset writes ConfLog (7, -5)
// whatever its version. Components without a version are never written.
#ifndef CWRITEPLAN_H
#define CWRITEPLAN_H

#include <QString>

#include <string>
#include <vector>

#include "cVersionDecision.h"

class cKvxPackage;
class cPackageCheck;

#include "kalvix/KalvixDrive.h"

class cWritePlan
{
public:
    // Byte offsets of partition writes are 32-bit: a component must end below 4 GiB.
    static constexpr quint64 kLargestComponent = quint64(1) << 32;

    struct Entry
    {
        std::string tag;
        int partition = 0;
        int failureCode = 0;
    };

    // The update's components in writing order, whatever a package holds.
    static const std::vector<Entry>& firmwareComponents();
    static std::vector<std::string> firmwareTags();
    // The reset's one component.
    static const Entry& configurationComponent();

    static cWritePlan forUpdate(const cKvxPackage& package, const cVersionDecision& decision);
    static cWritePlan forReset(const cKvxPackage& package);
    // Every firmware component the package carries with a version: what an
    // update writes into a device older than all of them, and what a device
    // updated from the package must hold.
    static cWritePlan forFirmware(const cKvxPackage& package);

    const std::vector<Entry>& entries() const { return mEntries; }
    std::vector<std::string> tags() const;
    bool empty() const { return mEntries.empty(); }
    bool writes(const std::string& tag) const;
    // The entries whose component is one of `tags`, in this plan's order.
    cWritePlan restrictedTo(const std::vector<std::string>& tags) const;
    // The decoded bytes of every entry, as `check` found them (0 for one it
    // did not decode).
    quint64 bytes(const cPackageCheck& check) const;

    // Every entry's component, as `check` decoded it, fits its partition of
    // the open drive, and its byte offsets stay below 4 GiB. False at the
    // first entry that does not (or whose component `check` did not decode),
    // with its result code and a one-line reason.
    bool fits(DravoKalvix::KalvixDrive& drive, const cPackageCheck& check, int* failureCode,
              QString* reason) const;

    // The decision behind fits() for one component of `bytes` bytes written
    // from the start of `partition`, whose window holds `partitionBytes`, on a
    // disk of `diskBlocks` blocks mapped as `map`: why it cannot be written
    // (it is larger than the partition, reaches 4 GiB, runs past the disk's
    // end or over the disk's own structures), or empty when it can.
    static QString fitProblem(const DravoKalvix::PartitionMap& map, uint64_t diskBlocks, int partition,
                              quint64 partitionBytes, quint64 bytes, const QString& name);

private:
    std::vector<Entry> mEntries;
};

#endif
