// The emulated disk source: name order, rescans that keep plugged devices,
// and the process-wide installation done by the fixture.
#include <cstdio>
#include <fstream>

#include "SimFixture.h"
#include "SimHost.h"
#include "SimLocation.h"
#include "scsi/DiskSource.h"

namespace KalvixSimTest {
namespace {

std::vector<std::string> ListedPaths(DravoScsiLib::DiskSource& source)
{
    std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>> disks;
    EXPECT_TRUE(source.ListDisks(disks));
    std::vector<std::string> paths;
    for (const auto& disk : disks)
        paths.push_back(disk->GetPath());
    return paths;
}

TEST(SimDiskSource, ListsImagesByNameAndKeepsStateAcrossRescans)
{
    KalvixSim::SimFixture sim;
    sim.AddKalvix("b.kvxdisk");
    sim.AddKalvix("a.kvxdisk");
    sim.AddForeign("c.kvxdisk");
    std::ofstream(sim.ImagePath("notes.txt")) << "not a disk";
    std::ofstream(sim.ImagePath("d.kvxdisk.json")) << "{}"; // a sidecar without its image
    sim.Install();
    ASSERT_EQ(&DravoScsiLib::CurrentDiskSource(), &sim.Source());
    EXPECT_TRUE(DravoScsiLib::CurrentDiskSource().HasAccessRights());
    sim.Source().SetAccessRights(false);
    EXPECT_FALSE(DravoScsiLib::CurrentDiskSource().HasAccessRights());

    EXPECT_EQ(ListedPaths(sim.Source()),
              (std::vector<std::string>{sim.ImagePath("a.kvxdisk"), sim.ImagePath("b.kvxdisk"),
                                        sim.ImagePath("c.kvxdisk")}));

    // Each location's transport is its emulated device.
    std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>> disks;
    ASSERT_TRUE(sim.Source().ListDisks(disks));
    auto first = sim.Device(size_t(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(&disks[0]->GetTransport(), first.get());

    // Raw mode and log survive a rescan.
    {
        SimHost host(*first);
        ASSERT_TRUE(host.Send(kRawOn).Good());
    }
    const size_t logLength = first->Log().size();
    ASSERT_TRUE(sim.Source().Rescan());
    EXPECT_EQ(sim.Device("a.kvxdisk"), first);
    EXPECT_TRUE(first->RawMode());
    EXPECT_EQ(first->Log().size(), logLength);

    // A removed image goes; a location still held keeps its device alive.
    ASSERT_EQ(std::remove(sim.ImagePath("b.kvxdisk").c_str()), 0);
    auto second = sim.Device("b.kvxdisk");
    EXPECT_EQ(ListedPaths(sim.Source()),
              (std::vector<std::string>{sim.ImagePath("a.kvxdisk"), sim.ImagePath("c.kvxdisk")}));
    EXPECT_EQ(sim.Source().FileNames(), (std::vector<std::string>{"a.kvxdisk", "c.kvxdisk"}));
    ASSERT_TRUE(second);
    SimHost stale(*second);
    EXPECT_TRUE(stale.IsOpen()) << "the device object outlives the rescan that dropped it";

    // An image replaced under the same name is a newly plugged device.
    sim.AddKalvix("a.kvxdisk.tmp");
    ASSERT_EQ(std::rename(sim.ImagePath("a.kvxdisk.tmp").c_str(), sim.ImagePath("a.kvxdisk").c_str()), 0);
    ASSERT_TRUE(sim.Source().Rescan());
    auto replaced = sim.Device("a.kvxdisk");
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, first);
    EXPECT_FALSE(replaced->RawMode());

    sim.Uninstall();
    EXPECT_NE(&DravoScsiLib::CurrentDiskSource(), &sim.Source());
}

TEST(SimDiskSource, RawModeIsOffAfterEveryPlug)
{
    KalvixSim::SimFixture sim;
    sim.AddKalvix("a.kvxdisk");
    auto device = sim.Device("a.kvxdisk");
    ASSERT_TRUE(device);
    SimHost host(*device);
    ASSERT_TRUE(host.Send(kRawOn).Good());
    device->Unplug();
    EXPECT_FALSE(host.Send(kRawOff).completed) << "the old handle died with the plug";
    device->Plug();
    EXPECT_FALSE(device->RawMode());
    EXPECT_EQ(device->CommandCount(), 0u);
}

// A device that appears or disappears by itself (its unplug fault, a plug)
// is told to the source's change listeners, from the thread that caused it;
// a removed listener hears nothing more, nor does a dropped device's source.
TEST(SimDiskSource, PlugsAndUnplugsAreToldToTheChangeListeners)
{
    KalvixSim::SimFixture sim;
    sim.AddKalvix("a.kvxdisk");
    int told = 0;
    const int listener = sim.Source().AddChangeListener([&told] { ++told; });
    const std::shared_ptr<KalvixSim::SimDevice> device = sim.Device("a.kvxdisk");
    ASSERT_TRUE(device);
    EXPECT_EQ(told, 0); // plugging a new image is a rescan's own doing

    // The unplug fault: two requests, then the device goes.
    device->UnplugAfterCommands(2);
    DravoScsiLib::PassThroughRequest request;
    const uint8_t testUnitReady[6] = {};
    request.cdb = testUnitReady;
    request.cdbLength = sizeof testUnitReady;
    DravoScsiLib::PassThroughReply reply;
    const DravoScsiLib::SystemHandle handle = device->OpenPath(device->ImagePath());
    for (int i = 0; i < 3; ++i)
        device->PassThrough(handle, request, reply);
    EXPECT_FALSE(device->IsPlugged());
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(ListedPaths(sim.Source()).empty());

    device->Plug();
    EXPECT_EQ(told, 2);
    device->Unplug();
    device->Unplug(); // already gone: nothing new to tell
    EXPECT_EQ(told, 3);

    sim.Source().RemoveChangeListener(listener);
    device->Plug();
    EXPECT_EQ(told, 3);

    // The image goes: its device, still held here, no longer reaches the source.
    int toldAfterDrop = 0;
    sim.Source().AddChangeListener([&toldAfterDrop] { ++toldAfterDrop; });
    ASSERT_EQ(std::remove(sim.ImagePath("a.kvxdisk").c_str()), 0);
    EXPECT_TRUE(ListedPaths(sim.Source()).empty());
    device->Unplug();
    EXPECT_EQ(toldAfterDrop, 0);
}

TEST(SimDiskSource, MissingDirectoryIsAFailedScan)
{
    KalvixSim::SimDiskSource source("/nonexistent/kalvix-sim-directory");
    std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>> disks;
    EXPECT_FALSE(source.ListDisks(disks));
    EXPECT_TRUE(disks.empty());
    EXPECT_EQ(source.Device(size_t(0)), nullptr);
}

} // namespace
} // namespace KalvixSimTest
