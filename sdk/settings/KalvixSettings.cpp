/*
 * Moves the settings record between memory and one fixed 512-byte block at offset 0 of the
 * partition. Read decodes the block into the fields, the setters alter fields and collect bits in
 * the change mask, and Write encodes the fields into a new block. Nothing reaches the partition
 * until Write is called. Both directions use the same offsets, so a layout change must be made in
 * Read and Write together.
 */
#include "settings/KalvixSettings.h"

#include <algorithm>
#include <cstring>

#include "iodevice/ByteOrder.h"

namespace DravoKalvix {

using DravoIODevice::GetBigEndian32;
using DravoIODevice::PutBigEndian32;

namespace {

const uint32_t kVersionOffset = 0;
const uint32_t kChangeMaskOffset = 3;
const uint32_t kAddressModeOffset = 4;
const uint32_t kAddressOffset = 8;
const uint32_t kNetmaskOffset = 12;
const uint32_t kGatewayOffset = 16;
const uint32_t kListOffset = 20;
const uint32_t kNameOffset = 64;
const uint32_t kMacOffset = 129;

} // namespace

KalvixSettings::KalvixSettings(const DravoIODevice::spBaseIODevice& partition)
    : address_(), netmask_(), gateway_(), macAddress_(), addressList_(), name_(), addressMode_(false),
      changeMask_(0), version_(0), partition_(partition)
{
}

// The fields are assigned only after the whole block has arrived, so a failed or short read cannot
// leave them half loaded.
bool KalvixSettings::Read()
{
    if (!partition_) {
        return false;
    }
    uint8_t block[kBlockSize];
    std::memset(block, 0, sizeof(block));
    uint32_t done = 0;
    if (!partition_->Read(0, kBlockSize, block, &done) || done < kBlockSize) {
        return false;
    }

    version_ = block[kVersionOffset];
    // Any nonzero number counts as true, while Write stores exactly 1, so a stored 5 comes back as
    // 1 after a Read and Write.
    addressMode_ = GetBigEndian32(block + kAddressModeOffset) != 0;
    address_ = IPv4Address::FromValue(GetBigEndian32(block + kAddressOffset));
    netmask_ = IPv4Address::FromValue(GetBigEndian32(block + kNetmaskOffset));
    gateway_ = IPv4Address::FromValue(GetBigEndian32(block + kGatewayOffset));
    // The high word comes first in the block: bytes 00 00 00 11 22 33 44 55 give high 00000011h
    // and low 22334455h, shown as 00:11:22:33:44:55.
    macAddress_ =
        MacAddress::FromValue(GetBigEndian32(block + kMacOffset + 4), GetBigEndian32(block + kMacOffset));
    for (uint32_t slot = 0; slot < kMaxListAddresses; ++slot) {
        const uint32_t value = GetBigEndian32(block + kListOffset + slot * 4);
        if (value == 0) {
            break;
        }
        addressList_.push_back(IPv4Address::FromValue(value));
    }
    const uint8_t* name = block + kNameOffset;
    // Without a NUL the search stops at the field's end, so a name of 64 characters is taken
    // whole.
    const uint8_t* nameEnd = std::find(name, name + kNameSize, 0);
    name_.assign(name, nameEnd);
    // Bits set by later setters add to the stored ones. Write does not clear the mask in memory.
    changeMask_ = block[kChangeMaskOffset];
    return true;
}

bool KalvixSettings::Write()
{
    if (!partition_) {
        return false;
    }
    uint8_t block[kBlockSize];
    std::memset(block, 0, sizeof(block));
    block[kVersionOffset] = version_;
    block[kChangeMaskOffset] = changeMask_;
    PutBigEndian32(block + kAddressModeOffset, addressMode_ ? 1u : 0u);
    PutBigEndian32(block + kAddressOffset, address_.GetValue());
    PutBigEndian32(block + kNetmaskOffset, netmask_.GetValue());
    PutBigEndian32(block + kGatewayOffset, gateway_.GetValue());
    // Addresses past the tenth stay in memory but are not stored; without this bound they would
    // run into the name field at byte 64.
    for (size_t slot = 0; slot < addressList_.size() && slot < kMaxListAddresses; ++slot) {
        PutBigEndian32(block + kListOffset + slot * 4, addressList_[slot].GetValue());
    }
    const size_t nameLength = name_.size() < kNameSize ? name_.size() : kNameSize;
    std::memcpy(block + kNameOffset, name_.data(), nameLength);
    PutBigEndian32(block + kMacOffset, macAddress_.GetHigh());
    PutBigEndian32(block + kMacOffset + 4, macAddress_.GetLow());

    uint32_t done = 0;
    return partition_->Write(0, kBlockSize, block, &done) && done == kBlockSize;
}

void KalvixSettings::SetAddress(const IPv4Address& address)
{
    address_ = address;
    changeMask_ |= kChangedAddress;
}

void KalvixSettings::SetNetmask(const IPv4Address& netmask)
{
    netmask_ = netmask;
    // The netmask shares its bit with the address, so the mask alone cannot tell which of the two
    // changed.
    changeMask_ |= kChangedAddress;
}

void KalvixSettings::SetGateway(const IPv4Address& gateway)
{
    gateway_ = gateway;
    changeMask_ |= kChangedGateway;
}

void KalvixSettings::SetAddressMode(bool addressMode)
{
    addressMode_ = addressMode;
    changeMask_ |= kChangedAddressMode;
}

void KalvixSettings::AddListAddress(const IPv4Address& address)
{
    addressList_.push_back(address);
    changeMask_ |= kChangedAddressList;
}

void KalvixSettings::ClearAddressList()
{
    addressList_.clear();
    changeMask_ |= kChangedAddressList;
}

void KalvixSettings::SetName(const std::string& name)
{
    name_ = name;
    changeMask_ |= kChangedName;
}

} // namespace DravoKalvix
