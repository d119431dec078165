/*
 * Prepares and inspects the surroundings of the window tests. A test first creates device images
 * and a package in the temporary current directory, then opens the window, which finds both there.
 * The layout kept for each image lets later checks turn a partition label into a byte offset.
 * WaitFor() runs the event loop while operations proceed and uses Idle() to give up early.
 */
#include "AppTest.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>

#include "cKvxPackage.h"
#include "cKvxPackageWriter.h"
#include "kalvix/KalvixDrive.h"
#include "scsi/DriveList.h"

// findChild() returns null when no child has both this name and this type. The pointers belong to
// the window and are valid only as long as it lives.
WindowControls::WindowControls(QWidget* window)
    : list(window->findChild<QComboBox*>(QStringLiteral("kalvixListCB"))),
      version(window->findChild<QLabel*>(QStringLiteral("versionLBL"))),
      progress(window->findChild<QProgressBar*>(QStringLiteral("statusPB"))),
      update(window->findChild<QPushButton*>(QStringLiteral("updateBtn"))),
      reset(window->findChild<QPushButton*>(QStringLiteral("resetBtn"))),
      quit(window->findChild<QPushButton*>(QStringLiteral("quitBtn")))
{
}

void AppTest::SetUp()
{
    // The window's slots for the operation threads follow the by-name rule's
    // pattern without a matching child; the toolkit's notes about it are noise here.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qmetaobject.connectslotsbyname=false"));
    // Saved before the change so that TearDown() can leave the temporary directory again.
    previousDirectory_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(sim.Directory())));
}

void AppTest::TearDown()
{
    QDir::setCurrent(previousDirectory_);
}

void AppTest::AddKalvix(const std::string& fileName, uint8_t version, const std::string& name,
                        uint8_t macLast)
{
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.version = version;
    options.name = name;
    // Replaces only the last byte of the address, which is enough to tell several devices apart.
    options.mac[5] = macLast;
    std::string error;
    KalvixSim::ImageLayout layout;
    ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(fileName), options, &error, &layout)) << error;
    layouts_[fileName] = layout;
}

// The bytes depend on the tag alone, so a test can compute the expected contents again without
// keeping the package.
QByteArray AppTest::ComponentData(const std::string& tag)
{
    // Three chunks of 16 KiB each (the writer's chunk size below), a pattern
    // of its own per component so that misplaced data shows.
    QByteArray data(48 * 1024, '\0');
    // The tag is hashed into a seed for a generator of pseudo-random numbers. For "LogOn" the
    // first step gives 74565 * 31 + 76 = 2311591. Each output byte is taken from bits 16 to 23 of
    // the state, as the low bits of such a generator repeat quickly.
    uint32_t state = 0x12345u;
    for (char c : tag)
        state = state * 31u + static_cast<unsigned char>(c);
    for (int i = 0; i < data.size(); ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<char>(state >> 16);
    }
    return data;
}

void AppTest::WritePackage(uint8_t version, const QString& fileName)
{
    cKvxPackageWriter writer;
    writer.setVersion(version);
    ASSERT_TRUE(writer.setChunkSize(16 * 1024));
    // The buffers are held here until write() has returned, since the writer is given plain
    // pointers to them.
    std::vector<std::unique_ptr<QBuffer>> buffers;
    for (const char* tag : {"LinuxKernel", "RootFS", "LogOn", "ConfLog"}) {
        buffers.push_back(std::make_unique<QBuffer>());
        buffers.back()->setData(ComponentData(tag));
        ASSERT_TRUE(buffers.back()->open(QIODevice::ReadOnly));
        ASSERT_TRUE(writer.addComponent(QString::fromLatin1(tag), version, buffers.back().get()));
    }
    ASSERT_TRUE(writer.write(QDir::current().filePath(fileName))) << writer.errorString().toStdString();
}

void AppTest::DamageRootFs()
{
    // The scope closes the package before the same file is opened for writing. With an offset of
    // 1000 and a size of 600, the byte at 1300 is changed.
    qint64 at = 0;
    {
        cKvxPackage package;
        ASSERT_TRUE(package.open("kalvixupdate.cab"));
        const QDomElement rootfs = package.findComponent("RootFS");
        at = rootfs.attribute("offset").toLongLong() + rootfs.attribute("size").toLongLong() / 2;
    }
    QFile file(QStringLiteral("kalvixupdate.cab"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(at));
    char byte = 0;
    ASSERT_TRUE(file.getChar(&byte));
    // getChar() moved the position on by one, so the file has to go back before the changed byte
    // is written.
    ASSERT_TRUE(file.seek(at));
    ASSERT_TRUE(file.putChar(char(byte ^ 0x04)));
}

std::unique_ptr<cKalvixUpdater> AppTest::OpenWindow()
{
    // The emulated disks must be in place before the window is constructed, as tests read its
    // device list right afterwards.
    sim.Install();
    return std::make_unique<cKalvixUpdater>();
}

const KalvixSim::ImagePartition& AppTest::Partition(const std::string& fileName, const std::string& label)
{
    // Static because the function returns a reference, which must stay valid when no partition
    // matches. The failure recorded below is not fatal, so the test goes on with this empty
    // partition.
    static const KalvixSim::ImagePartition none;
    for (const KalvixSim::ImagePartition& partition : layouts_[fileName].partitions) {
        if (partition.label == label)
            return partition;
    }
    ADD_FAILURE() << "no partition " << label << " in " << fileName;
    return none;
}

QByteArray AppTest::PartitionBytes(const std::string& fileName, const std::string& label, int length)
{
    const KalvixSim::ImagePartition& partition = Partition(fileName, label);
    const std::vector<uint8_t> bytes =
        sim.ReadImage(fileName, partition.first * layouts_[fileName].blockSize, static_cast<size_t>(length));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

bool AppTest::ReadDevice(size_t index, uint8_t* version, std::string* name)
{
    DravoScsiLib::DriveList all;
    if (!all.Enumerate())
        return false;
    // The names are padded with spaces to the fixed widths of the SCSI inquiry fields. The index
    // counts only the drives that pass this filter.
    DravoScsiLib::DriveList kalvixes = all.Filter("Dravo   ", "Kalvixo         ");
    if (index >= kalvixes.size())
        return false;
    DravoKalvix::KalvixDrive drive(kalvixes[index]);
    return drive.Open() && drive.GetVersion(version) && drive.GetName(*name);
}

bool AppTest::Idle()
{
    if (QApplication::activeModalWidget())
        return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<cKalvixUpdater*>(widget); window && window->isOperationRunning())
            return false;
    }
    return true;
}

bool AppTest::WaitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    // Idle for this long: queued signals of an ended operation have arrived.
    const qint64 kIdleMs = 500;
    bool holds = false;
    QElapsedTimer idleFor;
    (void)QTest::qWaitFor(
        [&] {
            // The result is kept outside the lambda because qWaitFor() also returns true when the
            // wait is given up for idleness. Only this variable tells the two apart.
            holds = predicate();
            if (holds)
                return true;
            if (!Idle()) {
                // The idle time has to be unbroken, so any activity starts it anew. If the last
                // operation ends at 2000 ms, the wait gives up at about 2500 ms.
                idleFor.invalidate();
                return false;
            }
            if (!idleFor.isValid())
                idleFor.start();
            return idleFor.elapsed() >= kIdleMs;
        },
        timeoutMs);
    return holds;
}
