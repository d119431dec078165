// A compact emulated Kalvix with its layout known, for the emulator's tests.
#ifndef KALVIX_TEST_SIMDEVICEFIXTURE_H
#define KALVIX_TEST_SIMDEVICEFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KalvixImage.h"
#include "SimFixture.h"
#include "SimHost.h"

namespace KalvixSimTest {

class SimDeviceTest : public KalvixSim::SimTest
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath("a.kvxdisk"),
                                                 KalvixSim::KalvixImageOptions::Compact(), &error, &layout))
            << error;
        device = sim.Device("a.kvxdisk");
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->Usable()) << device->Error();
    }

    const KalvixSim::ImagePartition& UserData() const { return layout.partitions.back(); }

    // Bytes of the image file, read beside the device.
    std::vector<uint8_t> ImageBlock(uint64_t block, uint32_t count = 1)
    {
        return sim.ReadImage("a.kvxdisk", block * 512, count * 512);
    }

    KalvixSim::ImageLayout layout;
    std::shared_ptr<KalvixSim::SimDevice> device;
};

} // namespace KalvixSimTest

#endif
