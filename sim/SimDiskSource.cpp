#include "SimDiskSource.h"

#include <dirent.h>
#include <sys/stat.h>

#include "SimLocation.h"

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

bool SimDiskSource::RescanLocked()
{
    DIR* dir = ::opendir(directory_.c_str());
    if (!dir)
        return false;
    std::map<std::string, FileId> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsImageName(name))
            continue;
        struct stat info;
        const std::string path = directory_ + "/" + name;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names[name] = FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    }
    ::closedir(dir);

    // Images that went away (or were replaced by another file of the same
    // name) are dropped; those still present keep their device and its state;
    // new ones are plugged.
    for (auto it = devices_.begin(); it != devices_.end();) {
        const auto found = names.find(it->first);
        if (found == names.end() || !(found->second == fileIds_[it->first])) {
            fileIds_.erase(it->first);
            it = devices_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& item : names) {
        if (devices_.find(item.first) == devices_.end()) {
            devices_[item.first] = std::make_shared<SimDevice>(directory_ + "/" + item.first);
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
