// KalvixSettings: the device's settings block (512 bytes at offset 0 of the
// settings partition): firmware version, network configuration, device name
// and MAC address. Setters change memory only; Write stores a fresh block
// built from the fields, so bytes no field covers are zero afterwards.
//
// Block layout (big-endian numbers):
//   0 version, 3 changeMask, 4..7 addressMode (0/1), 8 address, 12 netmask,
//   16 gateway, 20..59 ten list addresses (zero slot ends the list),
//   64..127 name (NUL-padded, no terminator at 64 characters),
//   129..136 MAC value (low 48 bits are the address), everything else zero.
#ifndef DRAVO_SETTINGS_KALVIXSETTINGS_H
#define DRAVO_SETTINGS_KALVIXSETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "iodevice/BaseIODevice.h"
#include "settings/IPv4Address.h"
#include "settings/MacAddress.h"
#include "smartpointer"

namespace DravoKalvix {

class KalvixSettings
{
public:
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint32_t kMaxListAddresses = 10;
    static constexpr uint32_t kNameSize = 64;

    // Bits of the change mask, one per group of settings changed through a setter.
    static constexpr uint8_t kChangedAddressMode = 0x01;
    static constexpr uint8_t kChangedAddress = 0x02;
    static constexpr uint8_t kChangedGateway = 0x04;
    static constexpr uint8_t kChangedAddressList = 0x08;
    static constexpr uint8_t kChangedName = 0x10;

    // The partition may be empty; Read and Write then fail.
    explicit KalvixSettings(const DravoIODevice::spBaseIODevice& partition);

    // Loads the block; on failure (no partition, failed or short read) the
    // record stays as it was.
    bool Read();
    // Stores the record as a new block; true only when all 512 bytes were written.
    bool Write();

    uint8_t GetVersion() const { return version_; }
    void SetVersion(uint8_t version) { version_ = version; }

    IPv4Address GetAddress() const { return address_; }
    void SetAddress(const IPv4Address& address);
    IPv4Address GetNetmask() const { return netmask_; }
    void SetNetmask(const IPv4Address& netmask);
    IPv4Address GetGateway() const { return gateway_; }
    void SetGateway(const IPv4Address& gateway);

    void SetAddressMode(bool addressMode);
    bool GetAddressMode() const { return addressMode_; }

    void AddListAddress(const IPv4Address& address);
    void ClearAddressList();
    const std::vector<IPv4Address>& GetAddressList() const { return addressList_; }

    std::string GetName() const { return name_; }
    void SetName(const std::string& name);

    MacAddress GetMacAddress() const { return macAddress_; }
    uint8_t GetChangeMask() const { return changeMask_; }

private:
    IPv4Address address_;
    IPv4Address netmask_;
    IPv4Address gateway_;
    MacAddress macAddress_;
    std::vector<IPv4Address> addressList_;
    std::string name_;
    bool addressMode_;
    uint8_t changeMask_;
    uint8_t version_;
    DravoIODevice::spBaseIODevice partition_;
};

typedef SmartPointer<KalvixSettings> spKalvixSettings;

} // namespace DravoKalvix

#endif
