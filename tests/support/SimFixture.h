// SimFixture: emulated Kalvix devices for tests. It owns a temporary
// directory, creates disk images in it and installs a SimDiskSource over it
// as the process's disk source; the destructor restores the operating
// system's source and removes the directory.
//
//     KalvixSim::SimFixture sim;
//     sim.AddKalvix("a.kvxdisk");                       // healthy Kalvix, compact image
//     sim.AddForeign("b.kvxdisk");                      // another maker's disk
//     sim.Install();                                    // SetDiskSource(&sim.Source())
//     ... enumerate, open drives, update ...
//     EXPECT_EQ(sim.Device("a.kvxdisk")->CountCommands(0xDA), 3u);
//     auto bytes = sim.ReadImage("a.kvxdisk", offset, length);
//
// Use it as a member of a test fixture or, through SimTest, as a base class.
#ifndef KALVIX_TEST_SIMFIXTURE_H
#define KALVIX_TEST_SIMFIXTURE_H

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KalvixImage.h"
#include "SimDevice.h"
#include "SimDiskSource.h"

namespace KalvixSim {

class SimFixture
{
public:
    SimFixture();
    ~SimFixture();

    SimFixture(const SimFixture&) = delete;
    SimFixture& operator=(const SimFixture&) = delete;

    // Creates a Kalvix image named fileName in the directory and returns its
    // path; a failure fails the current test (ADD_FAILURE) and returns "".
    // The default is the compact 24 MiB layout.
    std::string AddKalvix(const std::string& fileName,
                          const KalvixImageOptions& options = KalvixImageOptions::Compact());
    // Creates a foreign disk (another vendor, no raw commands).
    std::string AddForeign(const std::string& fileName, const std::string& vendor = "Generic ",
                           const std::string& product = "USB Flash Disk  ", uint64_t sizeBytes = 8 * kMiB);

    // Installs the directory's source as the process's disk source (and rescans).
    void Install();
    // Restores the operating system's source (done by the destructor too).
    void Uninstall();

    SimDiskSource& Source() { return source_; }
    const std::string& Directory() const { return directoryPath_; }
    std::string ImagePath(const std::string& fileName) const;

    // The device of an image by file name or by index in name order (rescans
    // when unknown); a missing device fails the current test and returns null.
    std::shared_ptr<SimDevice> Device(const std::string& fileName);
    std::shared_ptr<SimDevice> Device(size_t index);

    // Bytes of an image file, read directly (not through the device).
    std::vector<uint8_t> ReadImage(const std::string& fileName, uint64_t offset, size_t length) const;
    // Writes bytes into an image file directly (to prepare damaged disks).
    void WriteImage(const std::string& fileName, uint64_t offset, const std::vector<uint8_t>& bytes);

private:
    QTemporaryDir directory_;
    std::string directoryPath_;
    SimDiskSource source_;
    bool installed_ = false;
};

// A gtest base class holding a SimFixture named sim.
class SimTest : public ::testing::Test
{
protected:
    SimFixture sim;
};

} // namespace KalvixSim

#endif
