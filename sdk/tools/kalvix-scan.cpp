// kalvix-scan: lists the disks the platform layer finds, each with its
// INQUIRY identification and READ CAPACITY(10) geometry, and marks those that
// identify as a Kalvix. With --kalvix only those are listed.
#include <cstdio>
#include <cstring>
#include <string>

#include "scsi/DiskSource.h"
#include "kalvix/KalvixIdentity.h"
#include "scsi/DriveList.h"

namespace {

// Identification bytes as shown: printable ASCII as is, anything else as \xHH.
std::string Shown(const std::string& text)
{
    std::string shown;
    // Taking each byte as unsigned keeps FFh at 255, so it prints as \xFF and not as a
    // sign-extended number.
    for (unsigned char c : text) {
        // Quotes and backslashes are escaped too, because the output puts the text in quotes and
        // starts escapes with a backslash: a quote becomes \x22.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

void Usage(FILE* out)
{
    std::fprintf(out, "Usage: kalvix-scan [--kalvix]\n"
                      "Lists the disks found, with vendor, product, vendor-specific bytes and capacity.\n"
                      "  --kalvix  list only the disks that identify as a Kalvix\n");
}

} // namespace

// Exits with 0 after a listing, even an empty one, or after help, 1 when the scan fails and 2 for
// an unknown argument. Arguments are handled in order, so the first help or unknown one decides.
int main(int argc, char** argv)
{
    bool onlyKalvix = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kalvix") == 0) {
            onlyKalvix = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kalvix-scan: unknown argument '%s'\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }

    // Missing rights only cause a warning; the scan still runs.
    if (!DravoScsiLib::CurrentDiskSource().HasAccessRights()) {
        std::fprintf(stderr, "kalvix-scan: without the rights to send raw SCSI commands, "
                             "disks may not answer.\n");
    }
    DravoScsiLib::DriveList drives;
    if (!drives.Enumerate()) {
        std::fprintf(stderr, "kalvix-scan: the disk scan failed\n");
        return 1;
    }
    // Needed without --kalvix as well, since the marks in the full listing come from it.
    const DravoScsiLib::DriveList kalvix = DravoKalvix::KalvixDisks(drives);
    const DravoScsiLib::DriveList shown = onlyKalvix ? kalvix : drives;
    for (size_t i = 0; i < shown.size(); ++i) {
        const DravoScsiLib::DriveInfo& drive = *shown[i];
        bool isKalvix = false;
        for (const DravoScsiLib::spDriveInfo& k : kalvix) {
            // Compares the objects themselves, not their texts, so two disks with equal
            // identification are not mistaken for each other.
            isKalvix = isKalvix || k.Get() == shown[i].Get();
        }
        // The number is the position in the list shown: a Kalvix third among all disks prints as
        // 2, but as 0 with --kalvix if it is the only one. A disk without a location shows "?" as
        // its path.
        std::printf("%zu %s\n  vendor \"%s\" product \"%s\" vendor-specific \"%s\"\n"
                    "  %u blocks of %u bytes, %llu bytes%s\n",
                    i, drive.location ? drive.location->GetPath().c_str() : "?", Shown(drive.vendor).c_str(),
                    Shown(drive.product).c_str(), Shown(drive.vendorSpecific).c_str(), drive.blockCount,
                    drive.blockSize, static_cast<unsigned long long>(drive.capacity),
                    isKalvix ? "  [Kalvix]" : "");
    }
    if (shown.empty()) {
        std::printf("no disk found\n");
    }
    return 0;
}
