// KalvixDrive: one attached Kalvix's disk as the updater needs it: the
// numbered partitions, the settings record and the users list.
//
// Partition numbers: 0 the master boot record, 1 the layout block, 2 the
// settings area, 3 the users area (both from the layout block), 4 to 9 the six
// data partitions of the DOS table with the lowest starts, in ascending order
// of start (5 LinuxKernel, 6 RootFS, 7 ConfLog, 8 LogOn).
#ifndef DRAVO_KALVIX_KALVIXDRIVE_H
#define DRAVO_KALVIX_KALVIXDRIVE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "iodevice/BaseIODevice.h"
#include "scsi/DriveInfo.h"
#include "scsi/ScsiFailure.h"
#include "smartpointer"

namespace DravoScsiLib {
class KalvixScsiDevice;
}

namespace DravoIODevice {
class RawScsiIODevice;
}

namespace DravoKalvix {

class KalvixSettings;
class KalvixUsers;

// Where a numbered partition lies, in blocks of the disk.
struct PartitionExtent
{
    uint64_t firstBlock = 0;
    uint64_t blockCount = 0;
};

typedef std::map<int32_t, PartitionExtent> PartitionMap;

class KalvixDrive
{
public:
    static constexpr int32_t kBootRecordPartition = 0;
    static constexpr int32_t kLayoutPartition = 1;
    static constexpr int32_t kSettingsPartition = 2;
    static constexpr int32_t kUsersPartition = 3;
    static constexpr int32_t kFirstDataPartition = 4;
    static constexpr int32_t kLastDataPartition = 9;
    static constexpr uint32_t kBlockSize = 512;

    // The network part of the settings record, as text.
    struct NetworkSettings
    {
        bool addressMode = false;
        std::string address;
        std::string netmask;
        std::string gateway;
        std::vector<std::string> addressList;
        uint8_t changeMask = 0;
    };

    // What may be shown of a user: the name and the flag, never the second text.
    struct UserSummary
    {
        std::string name;
        bool flag = false;
    };

    // Binds the drive to an enumerated disk. Nothing is sent to the device.
    explicit KalvixDrive(const DravoScsiLib::spDriveInfo& drive);
    virtual ~KalvixDrive();

    KalvixDrive(const KalvixDrive&) = delete;
    KalvixDrive& operator=(const KalvixDrive&) = delete;

    // Switches the disk into raw access, checks the Kalvix layout, numbers the
    // partitions and reads the settings record and the users list. True at
    // once when already open; a failure leaves the drive closed.
    bool Open();
    // Closes the disk and drops the partition map, the system partitions, the
    // settings record and the users list. Always true; may be repeated.
    bool Close();
    bool IsOpen() const { return isOpen_; }

    // A new open window over partition `number`. Fails (out unchanged) when
    // the map has no such number or the window does not open.
    bool OpenPartition(int32_t number, DravoIODevice::spBaseIODevice& out);

    // Settings record and users list; each fails at once while closed.
    bool GetVersion(uint8_t* version) const;
    bool SetVersion(uint8_t version);
    bool GetName(std::string& name) const;
    bool SetName(const std::string& name);
    bool GetMacAddress(std::string& mac) const;
    bool ClearUsers();
    bool SetNetworkSettings(bool addressMode, const std::string& address, const std::string& netmask,
                            const std::string& gateway, std::vector<std::string> addressList);

    // Why the last command sent to the device failed (kind None when it
    // succeeded). Read it right after the failing call: closing the drive
    // sends commands too.
    DravoScsiLib::ScsiFailure GetLastFailure() const;
    // Whether the device's disk still opens (a fresh open, closed at once).
    bool Reachable();

    // Read access for reports (the partition map is empty while closed).
    const PartitionMap& GetPartitionMap() const { return partitions_; }
    // Blocks of the whole raw disk; fails while closed. The partition map is
    // the disk's own account and may claim blocks past its end.
    bool GetDiskBlockCount(uint64_t& count) const;
    bool GetNetworkSettings(NetworkSettings& settings) const;
    bool GetUsers(std::vector<UserSummary>& users) const;

private:
    bool BuildPartitionMap();

    bool isOpen_;
    SmartPointer<DravoScsiLib::KalvixScsiDevice> scsiDevice_;
    SmartPointer<DravoIODevice::RawScsiIODevice> disk_;
    PartitionMap partitions_;
    DravoIODevice::spBaseIODevice settingsPartition_;
    DravoIODevice::spBaseIODevice usersPartition_;
    SmartPointer<KalvixSettings> settings_;
    SmartPointer<KalvixUsers> users_;
};

} // namespace DravoKalvix

#endif
