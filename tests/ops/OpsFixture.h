// OpsFixture: one emulated Kalvix, a package written next to it, and a runner
// that starts an operation thread and records what the window would see: its
// progress values and status texts, queued to this thread in emission order.
#ifndef KALVIX_TESTS_OPS_OPSFIXTURE_H
#define KALVIX_TESTS_OPS_OPSFIXTURE_H

#include <QString>

#include <string>
#include <vector>

#include "KalvixImage.h"
#include "SimFixture.h"
#include "TestPackage.h"
#include "cKalvixThread.h"
#include "cKvxPackage.h"

// A progress value (isProgress) or a status text.
struct ThreadEvent
{
    bool isProgress = false;
    int value = 0;
    QString text;

    bool operator==(const ThreadEvent& other) const
    {
        return isProgress == other.isProgress && value == other.value && text == other.text;
    }
};
ThreadEvent Progress(int value);
ThreadEvent Message(const QString& text);
std::ostream& operator<<(std::ostream& out, const ThreadEvent& event);

class OpsTest : public KalvixSim::SimTest
{
protected:
    // The image file of the device under test; a loop over cases uses a new one per case.
    std::string image = "a.kvxdisk";

    // Creates the Kalvix image (compact layout) at the given firmware version.
    void CreateDevice(uint8_t version = 0x12, int users = 2);
    // Writes the package and opens it into `package`.
    void CreatePackage(int version, const std::vector<TestComponent>& components);

    DravoScsiLib::spDriveInfo Drive();
    std::shared_ptr<KalvixSim::SimDevice> Device() { return sim.Device(image); }

    // Runs the thread to its end; the events as the owner's thread received them.
    std::vector<ThreadEvent> Run(cKalvixThread& thread);

    // The whole image file, and one data partition's extent in bytes.
    std::vector<uint8_t> Image();
    uint64_t PartitionOffset(int number) const;
    uint64_t PartitionBytes(int number) const;
    uint64_t SettingsOffset() const { return layout.settingsFirst * 512; }
    uint64_t UsersOffset() const { return layout.usersFirst * 512; }
    // The image expected after `data` lands at the start of partition `number`.
    void Place(std::vector<uint8_t>& bytes, int number, const QByteArray& data) const;
    // The image file holds exactly `expected`; a failure names the first byte that differs.
    void ExpectImage(const std::vector<uint8_t>& expected);

    KalvixSim::ImageLayout layout;
    cKvxPackage package;
};

#endif
