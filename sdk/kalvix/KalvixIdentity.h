// KalvixIdentity: how a disk identifies as a Kalvix (its SCSI INQUIRY vendor
// and product strings, padded with spaces as the device sends them), kept in
// one place for every program that looks for Kalvix devices.
#ifndef DRAVOKALVIX_KALVIXIDENTITY_H
#define DRAVOKALVIX_KALVIXIDENTITY_H

#include "scsi/DriveList.h"

namespace DravoKalvix {

extern const char* const kKalvixVendor;
extern const char* const kKalvixProduct;

// The disks of `disks` that identify as a Kalvix, in their order.
DravoScsiLib::DriveList KalvixDisks(const DravoScsiLib::DriveList& disks);

} // namespace DravoKalvix

#endif
