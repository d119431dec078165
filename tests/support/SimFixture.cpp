/*
 * Ties emulated disk images in a temporary directory to the process-wide disk source for the
 * length of a test. Images are created as files first; Install then rescans the directory and puts
 * source_ in place, and Uninstall takes it out again. Helpers that fail record a non-fatal test
 * failure and still return, so a test that needs the result must check it.
 */
#include "SimFixture.h"

#include "platform/File.h"
#include "scsi/DiskSource.h"

namespace KalvixSim {

namespace {
std::string PathOf(const QTemporaryDir& dir)
{
    return dir.path().toLocal8Bit().toStdString();
}
} // namespace

// The initializers rely on the declaration order in the class: the directory exists before its
// path is taken, and the path before source_ is built on it.
SimFixture::SimFixture() : directoryPath_(PathOf(directory_)), source_(directoryPath_)
{
    if (!directory_.isValid())
        ADD_FAILURE() << "cannot create a temporary directory for emulated disks";
}

SimFixture::~SimFixture()
{
    // Runs before the members are destroyed, so the process is not left pointing at a dead
    // source_; the directory, declared first, goes last.
    Uninstall();
}

std::string SimFixture::AddKalvix(const std::string& fileName, const KalvixImageOptions& options)
{
    const std::string path = ImagePath(fileName);
    std::string error;
    if (!CreateKalvixImage(path, options, &error)) {
        ADD_FAILURE() << "cannot create " << fileName << ": " << error;
        return std::string();
    }
    return path;
}

std::string SimFixture::AddForeign(const std::string& fileName, const std::string& vendor,
                                   const std::string& product, uint64_t sizeBytes)
{
    const std::string path = ImagePath(fileName);
    std::string error;
    if (!CreateForeignImage(path, sizeBytes, vendor, product, &error)) {
        ADD_FAILURE() << "cannot create " << fileName << ": " << error;
        return std::string();
    }
    return path;
}

void SimFixture::Install()
{
    // Rescanning before the switch lets images added since construction be found as soon as the
    // source is in use.
    source_.Rescan();
    DravoScsiLib::SetDiskSource(&source_);
    installed_ = true;
}

void SimFixture::Uninstall()
{
    // Resets the process's source only if it is still this fixture's own. If another fixture has
    // installed its source since, that one stays in place. Calling this twice, or without Install,
    // changes nothing.
    if (installed_ && &DravoScsiLib::CurrentDiskSource() == &source_)
        DravoScsiLib::SetDiskSource(nullptr);
    installed_ = false;
}

std::string SimFixture::ImagePath(const std::string& fileName) const
{
    return directoryPath_ + "/" + fileName;
}

std::shared_ptr<SimDevice> SimFixture::Device(const std::string& fileName)
{
    std::shared_ptr<SimDevice> device = source_.Device(fileName);
    if (!device)
        ADD_FAILURE() << "no emulated device " << fileName;
    return device;
}

std::shared_ptr<SimDevice> SimFixture::Device(size_t index)
{
    std::shared_ptr<SimDevice> device = source_.Device(index);
    if (!device)
        ADD_FAILURE() << "no emulated device with index " << index;
    return device;
}

std::vector<uint8_t> SimFixture::ReadImage(const std::string& fileName, uint64_t offset, size_t length) const
{
    std::vector<uint8_t> bytes(length, 0);
    DravoPlatform::File image;
    if (!image.Open(ImagePath(fileName), DravoPlatform::OpenMode::Read) ||
        !image.ReadAt(offset, bytes.data(), length))
        ADD_FAILURE() << "cannot read " << length << " bytes at " << offset << " of " << fileName << ": "
                      << image.Error();
    // Holds length bytes even after a failure, so a caller's indexing stays in range; if the open
    // failed they are all zero.
    return bytes;
}

void SimFixture::WriteImage(const std::string& fileName, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    DravoPlatform::File image;
    // Close counts as part of the write, so an error that shows only there fails the test too.
    if (!image.Open(ImagePath(fileName), DravoPlatform::OpenMode::ReadWrite) ||
        !image.WriteAt(offset, bytes.data(), bytes.size()) || !image.Close())
        ADD_FAILURE() << "cannot write " << bytes.size() << " bytes at " << offset << " of " << fileName << ": "
                      << image.Error();
}

} // namespace KalvixSim
