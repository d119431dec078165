#include "scsi/DriveList.h"

#include <memory>

#include "scsi/DiskSource.h"
#include "scsi/ScsiBlockDevice.h"

namespace DravoScsiLib {

namespace {

// Offsets of the identification fields in standard INQUIRY data.
const size_t kVendorOffset = 8;
const size_t kVendorLength = 8;
const size_t kProductOffset = 16;
const size_t kProductLength = 16;
const size_t kVendorSpecificOffset = 36;
const size_t kVendorSpecificLength = 6;

std::string Field(const uint8_t* data, size_t offset, size_t length)
{
    // Byte for byte: trailing spaces and NUL bytes are part of the text.
    return std::string(reinterpret_cast<const char*>(data + offset), length);
}

void Identify(DriveInfo& record, ScsiBlockDevice& device)
{
    uint8_t inquiry[kInquiryLength];
    if (!device.Inquiry(inquiry)) {
        return;
    }
    record.vendor = Field(inquiry, kVendorOffset, kVendorLength);
    record.product = Field(inquiry, kProductOffset, kProductLength);
    record.vendorSpecific = Field(inquiry, kVendorSpecificOffset, kVendorSpecificLength);

    if (device.ReadCapacity(record.blockCount, record.blockSize)) {
        record.capacity = uint64_t(record.blockCount) * record.blockSize;
    } else {
        record.blockCount = 0;
        record.blockSize = 0;
        record.capacity = 0;
    }
}

} // namespace

bool EnumerateDiskInterfaces(DriveList& list)
{
    list.clear();
    std::vector<std::unique_ptr<DeviceLocation>> disks;
    if (!CurrentDiskSource().ListDisks(disks)) {
        // No disk could be listed: the scan ran and found nothing.
        return true;
    }
    for (auto& location : disks) {
        if (!location) {
            continue;
        }
        list.push_back(spDriveInfo(new DriveInfo(location.release())));
    }
    return true;
}

bool DriveList::Enumerate()
{
    clear();
    if (!EnumerateDiskInterfaces(*this)) {
        return false;
    }
    for (const spDriveInfo& record : *this) {
        // One short-lived device per disk; its handle is closed when it goes.
        ScsiBlockDevice device(record);
        Identify(*record, device);
    }
    return true;
}

DriveList DriveList::Filter(const std::string& vendor, const std::string& product) const
{
    DriveList result;
    for (const spDriveInfo& record : *this) {
        if (vendor.empty() || (record->vendor == vendor && (product.empty() || record->product == product))) {
            result.push_back(record);
        }
    }
    return result;
}

} // namespace DravoScsiLib
