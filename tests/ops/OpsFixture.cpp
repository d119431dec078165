/*
 * Builds the emulated device and its package for the operation tests, runs an operation thread
 * while recording its signals, and compares the resulting image file with an expected one.
 * CreateDevice comes first: it fills `layout`, from which partition offsets and sizes are
 * computed, and installs the simulation in which Drive() then finds the device by its image path.
 * Run turns the thread's signals into ThreadEvent values, while Image, Place and ExpectImage work
 * on the raw bytes of the file.
 */
#include "OpsFixture.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <ostream>

#include "scsi/DriveList.h"

ThreadEvent Progress(int value)
{
    ThreadEvent event;
    event.isProgress = true;
    event.value = value;
    return event;
}

ThreadEvent Message(const QString& text)
{
    ThreadEvent event;
    event.text = text;
    return event;
}

// Lets GoogleTest print events in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& out, const ThreadEvent& event)
{
    if (event.isProgress)
        return out << "progress " << event.value;
    return out << "message \"" << event.text.toStdString() << "\"";
}

void OpsTest::CreateDevice(uint8_t version, int users)
{
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.version = version;
    options.users = users;
    options.name = "Bench 7";
    std::string error;
    ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(image), options, &error, &layout)) << error;
    sim.Install();
}

void OpsTest::CreatePackage(int version, const std::vector<TestComponent>& components)
{
    const QString path = QString::fromStdString(sim.Directory()) + QStringLiteral("/kalvixupdate.cab");
    ASSERT_TRUE(WriteTestPackage(path, version, components));
    ASSERT_TRUE(package.open(QFile::encodeName(path).toStdString()));
}

DravoScsiLib::spDriveInfo OpsTest::Drive()
{
    DravoScsiLib::DriveList list;
    EXPECT_TRUE(list.Enumerate());
    for (const auto& drive : list) {
        if (drive->location && drive->location->GetPath() == sim.ImagePath(image))
            return drive;
    }
    ADD_FAILURE() << "the device is not enumerated";
    return DravoScsiLib::spDriveInfo();
}

std::vector<ThreadEvent> OpsTest::Run(cKalvixThread& thread)
{
    std::vector<ThreadEvent> events;
    QObject receiver;
    // `receiver` lives in the calling thread, so signals emitted by the worker are queued instead
    // of handled there, and `events` needs no lock.
    QObject::connect(&thread, &cKalvixThread::signal_SetProgress, &receiver,
                     [&events](int aPos) { events.push_back(Progress(aPos)); });
    QObject::connect(&thread, &cKalvixThread::signal_SetMessage, &receiver,
                     [&events](QString aMessageStr) { events.push_back(Message(aMessageStr)); });
    thread.start();
    // Waiting on the thread itself: a spy's wait() would miss a finished()
    // emitted before it begins, as a short operation's often is.
    EXPECT_TRUE(thread.wait(120000));
    // wait() runs no event loop, so the queued signals are delivered here; without this call the
    // list would come back empty.
    QCoreApplication::sendPostedEvents();
    return events;
}

std::vector<uint8_t> OpsTest::Image()
{
    QFile file(QString::fromStdString(sim.ImagePath(image)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

namespace {
// The result points into `layout` and is null for an unknown number.
const KalvixSim::ImagePartition* FindPartition(const KalvixSim::ImageLayout& layout, int number)
{
    for (const auto& partition : layout.partitions) {
        if (partition.number == number)
            return &partition;
    }
    return nullptr;
}
} // namespace

uint64_t OpsTest::PartitionOffset(int number) const
{
    // Extents are kept in 512-byte sectors: a first sector of 2048 gives offset 1048576. An
    // unknown number records a failure and yields 0.
    const auto* partition = FindPartition(layout, number);
    EXPECT_TRUE(partition) << number;
    return partition ? partition->first * 512 : 0;
}

uint64_t OpsTest::PartitionBytes(int number) const
{
    const auto* partition = FindPartition(layout, number);
    EXPECT_TRUE(partition) << number;
    return partition ? partition->count * 512 : 0;
}

void OpsTest::Place(std::vector<uint8_t>& bytes, int number, const QByteArray& data) const
{
    const uint64_t offset = PartitionOffset(number);
    // Checked before the copy, which would otherwise write past the end of the vector.
    ASSERT_LE(offset + uint64_t(data.size()), bytes.size());
    std::copy(data.begin(), data.end(), bytes.begin() + long(offset));
}

void OpsTest::ExpectImage(const std::vector<uint8_t>& expected)
{
    const std::vector<uint8_t> actual = Image();
    // std::mismatch walks `expected` for the length of `actual`, so the sizes must agree first.
    ASSERT_EQ(actual.size(), expected.size());
    const auto difference = std::mismatch(actual.begin(), actual.end(), expected.begin());
    EXPECT_TRUE(difference.first == actual.end())
        << "first difference at byte " << (difference.first - actual.begin());
}
