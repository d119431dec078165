/*
 * Opens a Kalvix disk through a raw device on top of its SCSI device, and serves its settings and
 * users from objects loaded at opening. Open drives the rest: BuildPartitionMap fills partitions_,
 * OpenPartition turns two of its extents into windows, and the settings and users objects read
 * through those. isOpen_ turns true only after both reads succeed, so a method that has checked it
 * may use settings_ and users_ without a null test. Setters change the loaded object first and
 * then have it write itself back.
 */
#include "kalvix/KalvixDrive.h"

#include <cstring>

#include "fs/PartitionTableReader.h"
#include "fs/PartitionType.h"
#include "iodevice/RawScsiIODevice.h"
#include "kalvix/KalvixPartition.h"
#include "kalvix/LayoutBlock.h"
#include "scsi/DriveInfo.h"
#include "scsi/KalvixScsiDevice.h"
#include "settings/IPv4Address.h"
#include "settings/KalvixSettings.h"
#include "settings/KalvixUsers.h"

namespace DravoKalvix {

KalvixDrive::KalvixDrive(const DravoScsiLib::spDriveInfo& drive)
    : isOpen_(false), scsiDevice_(new DravoScsiLib::KalvixScsiDevice(drive))
{
}

KalvixDrive::~KalvixDrive()
{
    // The devices close themselves as the pointers go, last field first.
}

bool KalvixDrive::Open()
{
    if (isOpen_)
        return true;
    if (!disk_ && !scsiDevice_) {
        Close();
        return false;
    }
    // Created at the first Open and kept by Close, so a later Open reuses the same raw device.
    if (!disk_)
        disk_ = SmartPointer<DravoIODevice::RawScsiIODevice>(new DravoIODevice::RawScsiIODevice(scsiDevice_));

    uint32_t blockSize = 0;
    // The order of this chain matters. The block size must be known to be 512 before
    // BuildPartitionMap reads one block into a 512-byte buffer, and the map must be filled before
    // OpenPartition can look up numbers 2 and 3.
    if (disk_->Open() && disk_->GetBlockSize(blockSize) && blockSize == kBlockSize && BuildPartitionMap() &&
        OpenPartition(kSettingsPartition, settingsPartition_) &&
        OpenPartition(kUsersPartition, usersPartition_)) {
        settings_ = SmartPointer<KalvixSettings>(new KalvixSettings(settingsPartition_));
        users_ = SmartPointer<KalvixUsers>(new KalvixUsers(usersPartition_));
        isOpen_ = settings_->Read() && users_->Read();
        if (isOpen_)
            return true;
    }
    // Reached from a failure at any step, so windows or objects already created are dropped again.
    Close();
    return false;
}

bool KalvixDrive::Close()
{
    // The raw device goes first because it works through scsiDevice_. Both pointers stay set,
    // which is what lets Open run again.
    if (disk_)
        disk_->Close();
    if (scsiDevice_)
        scsiDevice_->Close();
    partitions_.clear();
    settingsPartition_ = DravoIODevice::spBaseIODevice();
    usersPartition_ = DravoIODevice::spBaseIODevice();
    settings_ = SmartPointer<KalvixSettings>();
    users_ = SmartPointer<KalvixUsers>();
    isOpen_ = false;
    return true;
}

DravoScsiLib::ScsiFailure KalvixDrive::GetLastFailure() const
{
    return scsiDevice_ ? scsiDevice_->GetLastFailure() : DravoScsiLib::ScsiFailure();
}

bool KalvixDrive::Reachable()
{
    return scsiDevice_ && scsiDevice_->Reachable();
}

// Fills partitions_ from three sources: fixed places for 0 and 1, the layout block for 2 and 3,
// the partition table for 4 to 9. A false return can leave the map partly filled; Open then clears
// it through Close.
bool KalvixDrive::BuildPartitionMap()
{
    DravoFS::PartitionTableReader reader(disk_.Get());

    partitions_.clear();
    partitions_[kBootRecordPartition] = PartitionExtent{0, 1};
    partitions_[kLayoutPartition] = PartitionExtent{1, 1};

    uint8_t block[LayoutBlock::kSize];
    std::memset(block, 0, sizeof(block));
    uint32_t done = 0;
    // The count is checked as well as the result, so a read that delivered no block is not parsed
    // as a layout.
    if (!disk_->ReadBlocks(1, 1, block, &done) || done != 1)
        return false;
    LayoutBlock layout;
    if (!layout.Parse(block))
        return false;

    const struct
    {
        int32_t number;
        uint32_t selector;
    } systemAreas[] = {{kSettingsPartition, LayoutBlock::kSettingsEntry},
                       {kUsersPartition, LayoutBlock::kUsersEntry}};
    for (const auto& area : systemAreas) {
        LayoutEntry entry;
        // A last block before the first would make a window of almost 2^64 blocks.
        if (!layout.GetEntry(area.selector, entry) || entry.lastBlock < entry.firstBlock)
            return false;
        // Both ends are inclusive, hence the + 1: blocks 100 to 103 give a count of 4. Widening to
        // 64 bits comes first, so 0 to 0xFFFFFFFF gives 2^32 instead of wrapping to 0.
        partitions_[area.number] =
            PartitionExtent{entry.firstBlock, uint64_t(entry.lastBlock) - entry.firstBlock + 1};
    }

    if (!reader.Load())
        return false;
    // A copy of the list, because the loop below erases each entry it has numbered.
    auto candidates = reader.GetPartitions();
    // Each pass takes the lowest remaining start: starts 900, 100 and 500 become 4 (100), 5 (500)
    // and 6 (900). With equal starts the one listed first wins. Entries beyond the sixth get no
    // number.
    for (int32_t number = kFirstDataPartition; number <= kLastDataPartition; ++number) {
        auto lowest = candidates.end();
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            if (lowest == candidates.end() || (*it)->GetStart() < (*lowest)->GetStart())
                lowest = it;
        }
        if (lowest == candidates.end())
            break;
        partitions_[number] = PartitionExtent{(*lowest)->GetStart(), (*lowest)->GetSize()};
        candidates.erase(lowest);
    }
    // Four system entries plus six data partitions. A table with only five ends the loop early,
    // leaves 9 entries and fails here.
    return partitions_.size() == 10;
}

bool KalvixDrive::GetDiskBlockCount(uint64_t& count) const
{
    return isOpen_ && disk_ && disk_->GetBlockCount(count);
}

// Tests disk_ and the map rather than isOpen_, because Open calls this before isOpen_ is set.
bool KalvixDrive::OpenPartition(int32_t number, DravoIODevice::spBaseIODevice& out)
{
    auto entry = partitions_.find(number);
    if (entry == partitions_.end() || !disk_)
        return false;
    KalvixPartition* partition =
        new KalvixPartition(disk_, entry->second.firstBlock, entry->second.blockCount);
    partition->SetNumber(number);
    // Until the window has opened, the plain pointer is its only owner, so the failure path
    // deletes it by hand. Assigning out only afterwards keeps the caller's old value on failure.
    if (!partition->Open()) {
        delete partition;
        return false;
    }
    out = DravoIODevice::spBaseIODevice(partition);
    return true;
}

bool KalvixDrive::GetVersion(uint8_t* version) const
{
    if (!isOpen_ || !version)
        return false;
    *version = settings_->GetVersion();
    return true;
}

bool KalvixDrive::SetVersion(uint8_t version)
{
    if (!isOpen_)
        return false;
    settings_->SetVersion(version);
    return settings_->Write();
}

bool KalvixDrive::GetName(std::string& name) const
{
    if (!isOpen_)
        return false;
    name = settings_->GetName();
    return true;
}

bool KalvixDrive::SetName(const std::string& name)
{
    if (!isOpen_)
        return false;
    settings_->SetName(name);
    return settings_->Write();
}

bool KalvixDrive::GetMacAddress(std::string& mac) const
{
    if (!isOpen_)
        return false;
    mac = settings_->GetMacAddress().GetText();
    return true;
}

bool KalvixDrive::ClearUsers()
{
    if (!isOpen_)
        return false;
    // The stored list is erased before the loaded one, so a failed erase leaves GetUsers reporting
    // the entries as before.
    if (!users_->Erase())
        return false;
    users_->Clear();
    return true;
}

bool KalvixDrive::SetNetworkSettings(bool addressMode, const std::string& address, const std::string& netmask,
                                     const std::string& gateway, std::vector<std::string> addressList)
{
    if (!isOpen_)
        return false;
    // Emptied first because the loop below adds to the list; the old addresses would otherwise
    // remain. The whole change is then stored by the single Write at the end.
    settings_->ClearAddressList();
    settings_->SetAddress(IPv4Address::FromText(address));
    settings_->SetNetmask(IPv4Address::FromText(netmask));
    settings_->SetGateway(IPv4Address::FromText(gateway));
    settings_->SetAddressMode(addressMode);
    for (const std::string& text : addressList)
        settings_->AddListAddress(IPv4Address::FromText(text));
    return settings_->Write();
}

bool KalvixDrive::GetNetworkSettings(NetworkSettings& settings) const
{
    if (!isOpen_)
        return false;
    settings.addressMode = settings_->GetAddressMode();
    settings.address = settings_->GetAddress().GetText();
    settings.netmask = settings_->GetNetmask().GetText();
    settings.gateway = settings_->GetGateway().GetText();
    // Lets the caller reuse a filled struct without old addresses piling up.
    settings.addressList.clear();
    for (const IPv4Address& address : settings_->GetAddressList())
        settings.addressList.push_back(address.GetText());
    settings.changeMask = settings_->GetChangeMask();
    return true;
}

bool KalvixDrive::GetUsers(std::vector<UserSummary>& users) const
{
    if (!isOpen_)
        return false;
    users.clear();
    for (const auto& entry : users_->GetEntries()) {
        UserSummary user;
        user.name = entry.GetName();
        user.flag = entry.GetFlag();
        users.push_back(user);
    }
    return true;
}

} // namespace DravoKalvix
