#include "SimDiskSource.h"

#include <filesystem>
#include <system_error>

#include "SimLocation.h"
#include "platform/File.h"

namespace KalvixSim {

namespace {

const std::string kImageSuffix = ".kvxdisk";

bool IsImageName(const std::string& name)
{
    return name.size() > kImageSuffix.size() &&
           name.compare(name.size() - kImageSuffix.size(), kImageSuffix.size(), kImageSuffix) == 0;
}

} // namespace

SimDiskSource::SimDiskSource(std::string directory) : directory_(std::move(directory)) {}

SimDiskSource::~SimDiskSource()
{
    // A device may outlive its source (a drive still holds it): it must not
    // call back into a source that is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& item : devices_)
        item.second->SetPlugListener(nullptr);
}

bool SimDiskSource::RescanLocked()
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(fs::u8path(directory_), error);
    if (error)
        return false;
    std::map<std::string, FileId> names;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().u8string();
        if (!IsImageName(name))
            continue;
        // Only regular files are images: a link named like one is not
        // followed (it could lead the emulator, and whoever runs it, to any
        // file on the system).
        std::error_code statusError;
        if (!fs::is_regular_file(entry.symlink_status(statusError)) || statusError)
            continue;
        // The file's identity tells a replaced image from the one plugged.
        // One that cannot be opened is listed still; its device says why.
        DravoPlatform::File file;
        DravoPlatform::FileIdentity identity;
        if (file.Open(directory_ + "/" + name, DravoPlatform::OpenMode::Read,
                      DravoPlatform::NoFollow | DravoPlatform::RequireRegular))
            file.Identity(identity);
        names[name] = FileId{identity.volume, identity.index};
    }

    // Images that went away (or were replaced by another file of the same
    // name) are dropped; those still present keep their device and its state;
    // new ones are plugged.
    for (auto it = devices_.begin(); it != devices_.end();) {
        const auto found = names.find(it->first);
        if (found == names.end() || !(found->second == fileIds_[it->first])) {
            it->second->SetPlugListener(nullptr);
            fileIds_.erase(it->first);
            it = devices_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& item : names) {
        if (devices_.find(item.first) == devices_.end()) {
            const auto device = std::make_shared<SimDevice>(directory_ + "/" + item.first);
            device->SetPlugListener([this] { NotifyChanged(); });
            devices_[item.first] = device;
            fileIds_[item.first] = item.second;
        }
    }
    return true;
}

bool SimDiskSource::Rescan()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return RescanLocked();
}

bool SimDiskSource::ListDisks(std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>>& disks)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!RescanLocked())
        return false;
    // std::map keeps the file names sorted.
    for (const auto& item : devices_) {
        if (item.second->IsPlugged())
            disks.push_back(std::make_unique<SimLocation>(item.second));
    }
    return true;
}

bool SimDiskSource::HasAccessRights()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accessRights_;
}

void SimDiskSource::SetAccessRights(bool allowed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    accessRights_ = allowed;
}

std::vector<std::string> SimDiskSource::FileNames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& item : devices_)
        names.push_back(item.first);
    return names;
}

std::shared_ptr<SimDevice> SimDiskSource::Device(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (devices_.find(fileName) == devices_.end())
        RescanLocked();
    const auto it = devices_.find(fileName);
    return it == devices_.end() ? nullptr : it->second;
}

std::shared_ptr<SimDevice> SimDiskSource::Device(size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= devices_.size())
        RescanLocked();
    if (index >= devices_.size())
        return nullptr;
    return std::next(devices_.begin(), static_cast<std::ptrdiff_t>(index))->second;
}

} // namespace KalvixSim
