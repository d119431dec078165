#include "KalvixImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "SimBytes.h"
#include "SimSidecar.h"
#include "platform/File.h"

namespace KalvixSim {

namespace {

// Partitions start on 64 KiB boundaries.
const uint64_t kAlignBytes = 64 * 1024;
// The settings area holds the 512-byte settings block; it is given 4 KiB.
const uint64_t kSettingsAreaBytes = 4096;
// The users area holds 128-byte entries; at least 32 KiB (256 entries).
const uint64_t kUsersAreaMinBytes = 32 * 1024;
const uint32_t kUserEntryBytes = 128;
const uint32_t kLayoutIdentifier = 0xA66A0000u;

// Factory network settings of a new device.
const uint32_t kFactoryAddress = 0xC0A80164u; // 192.168.1.100
const uint32_t kFactoryNetmask = 0xFFFFFF00u; // 255.255.255.0
const uint32_t kFactoryGateway = 0xC0A80101u; // 192.168.1.1

const uint8_t kTypeLinux = 0x83;
const uint8_t kTypeRawData = 0xDA;
const uint8_t kTypeExtended = 0x05;
const uint8_t kTypeFat32Lba = 0x0C;

uint64_t AlignUp(uint64_t value, uint64_t align)
{
    return (value + align - 1) / align * align;
}

// One DOS table entry (16 bytes at offset 446 + 16 * slot). The CHS fields
// carry the usual "address beyond CHS" values; only LBA fields matter.
void PutEntry(std::vector<uint8_t>& sector, int slot, uint8_t type, uint64_t start, uint64_t count)
{
    uint8_t* entry = sector.data() + 446 + 16 * slot;
    entry[0] = 0x00;
    entry[1] = 0xFE;
    entry[2] = 0xFF;
    entry[3] = 0xFF;
    entry[4] = type;
    entry[5] = 0xFE;
    entry[6] = 0xFF;
    entry[7] = 0xFF;
    PutLittle32(entry + 8, static_cast<uint32_t>(start));
    PutLittle32(entry + 12, static_cast<uint32_t>(count));
}

void PutSignature(std::vector<uint8_t>& sector)
{
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

bool ValidBlockSize(uint32_t blockSize)
{
    return blockSize >= 512 && blockSize <= 65536 && (blockSize & (blockSize - 1)) == 0;
}

// An image file being written: created empty and sparse at its full size.
// A new image must not exist yet (not even as a link). An image that is
// replaced is emptied and rewritten in place (a device plugged from it sees
// the new disk), but only when it is a regular file: a link at its name is
// never followed, so the image writer cannot be led to overwrite another file.
class ImageFile
{
public:
    explicit ImageFile(const std::string& path) : path_(path) {}

    ~ImageFile()
    {
        // A file this object created is not left behind half-written.
        if (created_) {
            file_.Close();
            DravoPlatform::RemoveFile(path_, nullptr);
        }
    }

    bool Create(uint64_t size, bool exclusive, std::string* error)
    {
        using DravoPlatform::OpenMode;
        // Readable and writable by the owner alone: anyone who can open an
        // image can take its lock and keep every update from it.
        if (file_.Open(path_, OpenMode::CreateNew, DravoPlatform::Sparse | DravoPlatform::OwnerOnly)) {
            created_ = true;
        } else if (exclusive ||
                   !file_.Open(path_, OpenMode::ReadWrite,
                               DravoPlatform::NoFollow | DravoPlatform::RequireRegular) ||
                   !file_.Resize(0)) {
            return Fail(error, file_.Error());
        }
        if (!file_.Resize(size))
            return Fail(error, file_.Error());
        return true;
    }

    bool Write(uint64_t offset, const void* data, size_t length, std::string* error)
    {
        if (!file_.WriteAt(offset, data, length))
            return Fail(error, file_.Error());
        return true;
    }

    bool Close(std::string* error)
    {
        if (!file_.Sync() || !file_.Close())
            return Fail(error, file_.Error());
        created_ = false;
        return true;
    }

private:
    std::string path_;
    bool created_ = false;
    DravoPlatform::File file_;
};

// Places the system areas and the data partitions on a disk of options.sizeBytes.
bool PlanLayout(const KalvixImageOptions& options, ImageLayout& layout, std::string* error)
{
    const uint32_t bs = options.blockSize;
    if (!ValidBlockSize(bs))
        return Fail(error, "block size must be a power of two from 512 to 65536");
    if (options.sizeBytes % bs != 0)
        return Fail(error, "image size must be a multiple of the block size (" + std::to_string(bs) + ")");
    if (options.dataPartitions < 1 || options.dataPartitions > 32)
        return Fail(error, "number of data partitions must be from 1 to 32");
    if (options.users < 0)
        return Fail(error, "number of users must not be negative");

    layout = ImageLayout();
    layout.blockSize = bs;
    layout.blockCount = options.sizeBytes / bs;
    if (layout.blockCount > 0xFFFFFFFFu)
        return Fail(error, "image too large: more than 2^32 blocks");
    const uint64_t align = std::max<uint64_t>(1, kAlignBytes / bs);
    const auto blocksOf = [bs](uint64_t bytes) { return std::max<uint64_t>(1, (bytes + bs - 1) / bs); };

    // Block 0 the MBR, block 1 the layout block, then the settings and users areas.
    layout.settingsFirst = 2;
    layout.settingsLast = layout.settingsFirst + blocksOf(kSettingsAreaBytes) - 1;
    const uint64_t usersBytes =
        std::max<uint64_t>(kUsersAreaMinBytes, (uint64_t(options.users) + 1) * kUserEntryBytes);
    layout.usersFirst = layout.settingsLast + 1;
    layout.usersLast = layout.usersFirst + blocksOf(usersBytes) - 1;

    static const char* const kLabels[] = {"Boot", "LinuxKernel", "RootFS", "ConfLog", "LogOn", "UserData"};
    const uint64_t fixedBytes[] = {options.bootBytes,    options.kernelBytes, options.rootfsBytes,
                                   options.conflogBytes, options.logonBytes,  options.extraBytes};

    const int count = options.dataPartitions;
    uint64_t cursor = AlignUp(layout.usersLast + 1, align);
    for (int i = 0; i < count; ++i) {
        ImagePartition part;
        part.number = 4 + i;
        part.label = i < 6 ? kLabels[i] : "Extra" + std::to_string(i - 5);
        part.logical = i >= 3;
        if (part.logical) {
            if (i == 3) {
                layout.extendedFirst = cursor;
                layout.extendedCount = layout.blockCount > cursor ? layout.blockCount - cursor : 0;
            }
            part.ebrBlock = cursor;
            cursor += align;
        }
        part.first = cursor;
        if (cursor >= layout.blockCount)
            return Fail(error, "image size too small for the partition layout");
        const bool last = i == count - 1;
        part.count = last ? layout.blockCount - cursor : AlignUp(blocksOf(fixedBytes[i < 6 ? i : 5]), align);
        if (part.first + part.count > layout.blockCount)
            return Fail(error, "image size too small for the partition layout");
        cursor = part.first + part.count;
        layout.partitions.push_back(part);
    }
    return true;
}

bool WriteTables(ImageFile& file, const ImageLayout& layout, const KalvixImageOptions& options,
                 std::string* error)
{
    const uint32_t bs = layout.blockSize;
    std::vector<uint8_t> sector(bs, 0);

    // Master boot record: three primaries and, with more partitions, the extended one.
    // The disk identifier follows from the MAC address so that images differ.
    sector[440] = options.mac[2];
    sector[441] = options.mac[3];
    sector[442] = options.mac[4];
    sector[443] = options.mac[5];
    int slot = 0;
    for (const ImagePartition& part : layout.partitions) {
        if (!part.logical)
            PutEntry(sector, slot++, part.label == "LinuxKernel" ? kTypeRawData : kTypeLinux, part.first,
                     part.count);
    }
    if (layout.extendedCount > 0)
        PutEntry(sector, slot, kTypeExtended, layout.extendedFirst, layout.extendedCount);
    PutSignature(sector);
    if (!file.Write(0, sector.data(), bs, error))
        return false;

    // Extended boot records: the logical partition counts from its record,
    // the link to the next record from the start of the extended partition.
    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        const ImagePartition& part = layout.partitions[i];
        if (!part.logical)
            continue;
        std::fill(sector.begin(), sector.end(), 0);
        PutEntry(sector, 0, kTypeLinux, part.first - part.ebrBlock, part.count);
        if (i + 1 < layout.partitions.size()) {
            const ImagePartition& next = layout.partitions[i + 1];
            PutEntry(sector, 1, kTypeExtended, next.ebrBlock - layout.extendedFirst,
                     next.first + next.count - next.ebrBlock);
        }
        PutSignature(sector);
        if (!file.Write(part.ebrBlock * bs, sector.data(), bs, error))
            return false;
    }

    // Layout block in block 1 (little-endian entries, identifier at 508).
    std::fill(sector.begin(), sector.end(), 0);
    const uint64_t entries[4][2] = {
        {0, 0}, {1, 1}, {layout.settingsFirst, layout.settingsLast}, {layout.usersFirst, layout.usersLast}};
    for (int i = 0; i < 4; ++i) {
        PutLittle32(sector.data() + 8 * i, static_cast<uint32_t>(entries[i][0]));
        PutLittle32(sector.data() + 8 * i + 4, static_cast<uint32_t>(entries[i][1]));
    }
    PutLittle32(sector.data() + 508, kLayoutIdentifier);
    return file.Write(bs, sector.data(), bs, error);
}

bool WriteSettings(ImageFile& file, const ImageLayout& layout, const KalvixImageOptions& options,
                   std::string* error)
{
    uint8_t block[512] = {};
    block[0] = options.version;
    block[3] = 0;           // nothing changed since the factory
    PutBig32(block + 4, 1); // address mode set
    PutBig32(block + 8, kFactoryAddress);
    PutBig32(block + 12, kFactoryNetmask);
    PutBig32(block + 16, kFactoryGateway);
    std::memcpy(block + 64, options.name.data(), options.name.size());
    std::memcpy(block + 131, options.mac.data(), 6);
    return file.Write(layout.settingsFirst * layout.blockSize, block, sizeof block, error);
}

bool WriteUsers(ImageFile& file, const ImageLayout& layout, const KalvixImageOptions& options,
                std::string* error)
{
    // N entries followed by the end marker (a zero first byte; the area is zero).
    std::vector<uint8_t> area(size_t(options.users) * kUserEntryBytes, 0);
    for (int i = 0; i < options.users; ++i) {
        uint8_t* entry = area.data() + size_t(i) * kUserEntryBytes;
        const std::string name = "user" + std::to_string(i + 1);
        // The second text is opaque to this system; the image carries a marker
        // that tests can look for, never a usable credential.
        const std::string second = "hidden-text-" + std::to_string(i + 1);
        std::memcpy(entry, name.data(), name.size());
        std::memcpy(entry + 64, second.data(), second.size());
        entry[127] = i == 0 ? 0x80 : 0x00; // the first user carries the flag
    }
    return area.empty() || file.Write(layout.usersFirst * layout.blockSize, area.data(), area.size(), error);
}

bool WriteHeaders(ImageFile& file, const ImageLayout& layout, std::string* error)
{
    for (const ImagePartition& part : layout.partitions) {
        const std::string header = PartitionHeader(part.label);
        if (!file.Write(part.first * layout.blockSize, header.data(), header.size(), error))
            return false;
    }
    return true;
}

} // namespace

KalvixImageOptions KalvixImageOptions::Compact()
{
    KalvixImageOptions options;
    options.sizeBytes = 24 * kMiB;
    options.bootBytes = 1 * kMiB;
    options.kernelBytes = 4 * kMiB;
    options.rootfsBytes = 8 * kMiB;
    options.conflogBytes = 1 * kMiB;
    options.logonBytes = 1 * kMiB;
    options.extraBytes = 1 * kMiB;
    return options;
}

std::string PartitionHeader(const std::string& label)
{
    return "KVXSIM:" + label + "\n";
}

bool CreateKalvixImage(const std::string& path, const KalvixImageOptions& options, std::string* error,
                       ImageLayout* layoutOut)
{
    if (options.name.size() > 64)
        return Fail(error, "device name longer than 64 characters");
    if (options.name.find('\0') != std::string::npos)
        return Fail(error, "device name holds a NUL character");
    ImageLayout layout;
    if (!PlanLayout(options, layout, error))
        return false;

    const bool exclusive = !options.replaceExisting;
    {
        ImageFile file(path);
        if (!file.Create(options.sizeBytes, exclusive, error) || !WriteTables(file, layout, options, error) ||
            !WriteSettings(file, layout, options, error) || !WriteUsers(file, layout, options, error) ||
            !WriteHeaders(file, layout, error) || !file.Close(error))
            return false;
    }

    // Block sizes other than 512 live in the sidecar, as does any identity
    // other than a Kalvix's; a sidecar left from an earlier image goes.
    const std::string sidecar = SidecarPath(path);
    if (options.writeSidecar || options.blockSize != 512) {
        SimConfig config = options.writeSidecar ? options.sidecar : SimConfig();
        config.blockSize = options.blockSize;
        if (!SaveSidecar(sidecar, config, error))
            return false;
    } else {
        std::error_code removeError;
        std::filesystem::remove(std::filesystem::u8path(sidecar), removeError);
        if (removeError)
            return Fail(error, "cannot remove " + sidecar + ": " + removeError.message());
    }
    if (layoutOut)
        *layoutOut = layout;
    return true;
}

bool CreateForeignImage(const std::string& path, uint64_t sizeBytes, const std::string& vendor,
                        const std::string& product, std::string* error)
{
    const uint64_t align = kAlignBytes / 512;
    if (sizeBytes % 512 != 0 || sizeBytes / 512 <= 2 * align)
        return Fail(error, "foreign image size must be a multiple of 512 and larger than 128 KiB");
    if (sizeBytes / 512 > 0xFFFFFFFFu)
        return Fail(error, "image too large: more than 2^32 blocks");
    if (vendor.size() > 8 || product.size() > 16)
        return Fail(error, "vendor takes at most 8 characters, product at most 16");

    ImageFile file(path);
    if (!file.Create(sizeBytes, false, error))
        return false;
    std::vector<uint8_t> sector(512, 0);
    PutEntry(sector, 0, kTypeFat32Lba, align, sizeBytes / 512 - align);
    PutSignature(sector);
    const std::string header = PartitionHeader("Foreign");
    if (!file.Write(0, sector.data(), sector.size(), error) ||
        !file.Write(align * 512, header.data(), header.size(), error) || !file.Close(error))
        return false;

    SimConfig config;
    config.identity.vendor = vendor;
    config.identity.product = product;
    config.identity.revision = "1.00";
    config.identity.vendorSpecific = "";
    config.rawCommands = false;
    return SaveSidecar(SidecarPath(path), config, error);
}

} // namespace KalvixSim
