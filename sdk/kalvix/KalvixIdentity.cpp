/*
 * Picks the Kalvix disks out of a drive list by filtering on fixed vendor and product strings.
 */
#include "kalvix/KalvixIdentity.h"

namespace DravoKalvix {

// The padding fills the INQUIRY field widths, 8 and 16 characters.
const char* const kKalvixVendor = "Dravo   ";
const char* const kKalvixProduct = "Kalvixo         ";

DravoScsiLib::DriveList KalvixDisks(const DravoScsiLib::DriveList& disks)
{
    return disks.Filter(kKalvixVendor, kKalvixProduct);
}

} // namespace DravoKalvix
