// The pieces every writer shares: the package check, the version decision,
// the device lock and the read-back verifier.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "LockHolder.h"
#include "OpsFixture.h"
#include "Oracle.h"
#include "cCompressedStream.h"
#include "cDeviceLock.h"
#include "cDeviceVerifier.h"
#include "cKalvixUpdateThread.h"
#include "cPackageCheck.h"
#include "cVersionDecision.h"
#include "cWritePlan.h"

namespace {

using SafeWritePartsTest = OpsTest;

// A fault is named by component and chunk; a passed check keeps each
// component's size and digest and skips those without a version.
TEST_F(SafeWritePartsTest, PackageCheckNamesTheFirstFault)
{
    struct Case
    {
        const char* what;
        std::function<void(TestComponent& rootfs)> change;
        int damagedChunk; // of RootFS: its payload's last byte flipped in the package file; -1 none
        const char* component;
        int chunk;
        const char* text;
    };
    const Case cases[] = {
        {"intact", [](TestComponent&) {}, -1, "", -1, ""},
        {"last chunk damaged", [](TestComponent&) {}, 2, "RootFS", 2,
         "component 'RootFS': chunk 2 does not decode"},
        // Chunks are inflated several at a time: the fault is still the first
        // in stream order, whatever the chunks after it decode to.
        {"middle chunk damaged", [](TestComponent&) {}, 1, "RootFS", 1,
         "component 'RootFS': chunk 1 does not decode"},
        {"first chunk damaged", [](TestComponent&) {}, 0, "RootFS", 0,
         "component 'RootFS': chunk 0 does not decode"},
        {"ends before its total size", [](TestComponent& rootfs) { rootfs.chunkCountOverride = 2; }, -1,
         "RootFS", -1, "component 'RootFS' decodes to 8192 bytes, its header announces 12288"},
        // A chunk of one byte more than a chunk may hold (zeros: about 64 KiB
        // in the package) is refused from its header, named.
        {"chunk larger than a chunk may hold",
         [](TestComponent& rootfs) {
             rootfs.chunks.push_back(QByteArray(qsizetype(cCompressedStream::kMaxChunkDataSize) + 1, '\0'));
         },
         -1, "RootFS", 3,
         "component 'RootFS': chunk 3 declares 67108865 bytes, more than the 67108864 bytes a chunk may "
         "hold"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image = "check" + std::to_string(index++) + ".kvxdisk";
        CreateDevice(0x12);
        TestComponent rootfs{"RootFS", 0x15, SplitChunks(PatternData(3 * 4096, 2), 4096)};
        TestComponent kernel{"LinuxKernel", 0x15, SplitChunks(PatternData(5000, 1), 4096)};
        TestComponent logon{"LogOn", -1, SplitChunks(PatternData(4096, 3), 4096)};
        c.change(rootfs);
        // RootFS first, so that its stream starts at byte 16 of the package.
        CreatePackage(0x15, {rootfs, kernel, logon});
        if (c.damagedChunk >= 0) {
            // The last payload byte of the damaged chunk.
            const qint64 payloadEnd = ChunkEnds(ComponentStream(rootfs)).at(size_t(c.damagedChunk));
            QFile file(QString::fromStdString(sim.Directory()) + QStringLiteral("/kalvixupdate.cab"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const qint64 at = 16 + payloadEnd - 1;
            ASSERT_TRUE(file.seek(at));
            char byte = 0;
            ASSERT_TRUE(file.getChar(&byte));
            ASSERT_TRUE(file.seek(at));
            ASSERT_TRUE(file.putChar(char(byte ^ 0x40)));
            file.close();
            // The package reads the private copy made when it was opened:
            // opened again, it reads the damaged bytes.
            ASSERT_TRUE(package.open(QFile::encodeName(file.fileName()).toStdString()));
        }

        cPackageCheck check;
        const bool passed = check.run(package, cWritePlan::firmwareTags(), true);
        EXPECT_EQ(passed, std::string(c.component).empty());
        EXPECT_EQ(check.faultComponent(), c.component);
        EXPECT_EQ(check.faultChunk(), c.chunk);
        EXPECT_EQ(check.faultText().toStdString(), c.text);
        EXPECT_EQ(check.covers(package, cWritePlan::firmwareTags(), true), passed);
        if (passed) {
            const cPackageCheck::Component* checked = check.find("LinuxKernel");
            ASSERT_TRUE(checked);
            EXPECT_EQ(checked->totalSize, 5000u);
            EXPECT_EQ(checked->sha256, QCryptographicHash::hash(kernel.Data(), QCryptographicHash::Sha256));
            EXPECT_EQ(check.find("LogOn"), nullptr) << "a component without version is never written";
            EXPECT_FALSE(check.covers(package, {"ConfLog"}, false));
        }
    }
}

// The fit check at its boundaries, on a disk of 100000 blocks: boot record
// (block 0), layout block (1), settings area (2-5), users area (6-15),
// LinuxKernel's partition 5 at blocks 1000-2999 and RootFS's partition 6 from
// block 3000 to the disk's end. Each case changes that map as a damaged
// partition table or layout block would; a component fits up to its last
// byte and not one block further.
TEST(WritePlanTest, FitCheckBoundaries)
{
    using DravoKalvix::PartitionExtent;
    using DravoKalvix::PartitionMap;
    const quint64 kBlock = 512;
    const quint64 kGiB = quint64(1) << 30;
    const PartitionMap sound = {{0, {0, 1}},    {1, {1, 1}},       {2, {2, 4}},      {3, {6, 10}},
                                {4, {100, 900}}, {5, {1000, 2000}}, {6, {3000, 97000}}};
    const uint64_t soundDiskBlocks = 100000;
    struct Case
    {
        const char* what;
        std::function<void(PartitionMap& map, uint64_t& diskBlocks)> damage;
        int partition;
        quint64 bytes;
        const char* problem; // a fragment of the reason; empty: it fits
    };
    const auto none = [](PartitionMap&, uint64_t&) {};
    // Partition 6 claims 200000 blocks, past the disk's end at block 100000.
    const auto claimsPastTheEnd = [](PartitionMap& map, uint64_t&) { map[6] = PartitionExtent{3000, 200000}; };
    // Partition 6 of 9 GiB on a disk of 10 GiB.
    const auto large = [kBlock, kGiB](PartitionMap& map, uint64_t& diskBlocks) {
        diskBlocks = 10 * kGiB / kBlock;
        map[6] = PartitionExtent{3000, 9 * kGiB / kBlock};
    };
    // A system area moved to block 1100, 100 blocks into partition 5.
    const auto areaInKernel = [](int area) {
        return [area](PartitionMap& map, uint64_t&) { map[area] = PartitionExtent{1100, 4}; };
    };
    // Partition 5 moved to start at `first`.
    const auto kernelAt = [](uint64_t first) {
        return [first](PartitionMap& map, uint64_t&) { map[5] = PartitionExtent{first, 2000}; };
    };
    const Case cases[] = {
        {"exactly the partition's size", none, 5, 2000 * kBlock, ""},
        {"one byte more than the partition", none, 5, 2000 * kBlock + 1, "does not fit partition 5 (1024000 bytes)"},
        {"nothing", none, 5, 0, ""},
        {"RootFS up to the disk's last byte", none, 6, 97000 * kBlock, ""},
        {"up to the disk's end, the table claiming more", claimsPastTheEnd, 6, 97000 * kBlock, ""},
        {"one byte into the block past the disk's end", claimsPastTheEnd, 6, 97000 * kBlock + 1,
         "would reach past the end of the disk: partition 6 starts at block 3000 of 100000"},
        {"a partition starting past the disk's end", kernelAt(100001), 5, 0,
         "would reach past the end of the disk"},
        {"just below 4 GiB", large, 6, 4 * kGiB - 1, ""},
        {"4 GiB", large, 6, 4 * kGiB, "is too large"},
        {"up to the block before the users area", areaInKernel(3), 5, 100 * kBlock, ""},
        {"one byte into the users area", areaInKernel(3), 5, 100 * kBlock + 1,
         "would overwrite the users area (block 1100 on)"},
        {"up to the block before the settings area", areaInKernel(2), 5, 100 * kBlock, ""},
        {"one byte into the settings area", areaInKernel(2), 5, 100 * kBlock + 1,
         "would overwrite the settings area (block 1100 on)"},
        {"from the block after the users area", kernelAt(16), 5, 2000 * kBlock, ""},
        {"from the users area's last block", kernelAt(15), 5, kBlock, "would overwrite the users area"},
        {"from the settings area's last block", kernelAt(5), 5, kBlock, "would overwrite the settings area"},
        {"over the layout block", kernelAt(1), 5, kBlock, "would overwrite the layout block"},
        {"over the boot record", kernelAt(0), 5, kBlock, "would overwrite the boot record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartitionMap map = sound;
        uint64_t diskBlocks = soundDiskBlocks;
        c.damage(map, diskBlocks);
        const quint64 partitionBytes = map.at(c.partition).blockCount * kBlock;
        const QString problem =
            cWritePlan::fitProblem(map, diskBlocks, c.partition, partitionBytes, c.bytes, QStringLiteral("Part"));
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.startsWith(QStringLiteral("Part (%1 bytes) ").arg(c.bytes))) << problem.toStdString();
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
        }
    }
}

TEST(VersionDecisionTest, OutcomeAndComponents)
{
    struct Case
    {
        quint8 package, device;
        bool allowOlder;
        cVersionDecision::Outcome outcome;
        bool writesOlderComponent; // one older than the device
        bool writesEqualComponent; // one of the device's version
    };
    const Case cases[] = {
        {0x15, 0x12, false, cVersionDecision::Update, false, true},
        {0x15, 0x15, false, cVersionDecision::Restore, false, true},
        {0x15, 0x20, false, cVersionDecision::PackageOlder, false, false},
        {0x15, 0x20, true, cVersionDecision::Downgrade, true, true},
        {0xFF, 0x12, false, cVersionDecision::NoPackageVersion, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.package) << " on " << int(c.device)
                                        << (c.allowOlder ? " allowed" : ""));
        const cVersionDecision decision(c.package, c.device, c.allowOlder);
        EXPECT_EQ(decision.outcome(), c.outcome);
        EXPECT_EQ(decision.writesComponent(quint8(c.device - 1)), c.writesOlderComponent);
        EXPECT_EQ(decision.writesComponent(c.device), c.writesEqualComponent);
        EXPECT_FALSE(decision.writesComponent(0xFF));
        // The device list enables Update exactly where the decision is no refusal without --allow-older.
        EXPECT_EQ(cVersionDecision::updateAllowed(c.package, c.device),
                  !cVersionDecision(c.package, c.device, false).refused());
    }
}

// A disk image for the lock tests, in its own folder.
struct LockedImage
{
    QTemporaryDir dir;
    std::string path;

    explicit LockedImage(const char* name = "a.kvxdisk")
    {
        QFile file(dir.filePath(QLatin1String(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(4096, 'i'));
        path = QFile::encodeName(file.fileName()).toStdString();
    }
};

// Another process that holds the lock of path: util-linux's flock, which
// takes flock(LOCK_EX) on it, as the device lock does, and then becomes cat
// (no child process: the lock is this one process's, and ends with it).
struct OtherHolder
{
    QProcess process;

    bool Start(const std::string& path)
    {
        process.start(QStringLiteral("flock"),
                      {"--exclusive", "--no-fork", QString::fromStdString(path), "cat"});
        return process.waitForStarted();
    }

    ~OtherHolder()
    {
        process.kill();
        process.waitForFinished();
    }
};

// Tries the lock until the other process holds it (the first refusal), and
// returns the refused lock's holder as it was reported then.
bool WaitUntilHeld(const std::string& path, qint64& holder, QString& message)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        cDeviceLock probe(path);
        if (!probe.tryLock()) {
            holder = probe.holderPid();
            message = probe.errorString();
            return probe.heldElsewhere();
        }
        probe.unlock();
        QThread::yieldCurrentThread();
    }
    return false;
}

// Every name of one disk meets one lock: a link to it, a path with dots;
// another disk has its own; a path that is no disk cannot be locked at all.
TEST(DeviceLockTest, EveryNameOfADiskMeetsOneLock)
{
    LockedImage a;
    ASSERT_TRUE(a.dir.isValid());
    QFile other(a.dir.filePath("b.kvxdisk"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // A symbolic link (QFile::link makes a shell shortcut on Windows), where
    // the system makes one here (wine does not).
    std::error_code linkError;
    std::filesystem::create_symlink(QFile::encodeName(a.dir.filePath("a.kvxdisk")).toStdString(),
                                    QFile::encodeName(a.dir.filePath("link.kvxdisk")).toStdString(), linkError);
    cDeviceLock holder(a.path);
    ASSERT_TRUE(holder.tryLock()) << holder.errorString().toStdString();

    struct Case
    {
        const char* what;
        QString path;
        bool lockable;
    };
    std::vector<Case> cases = {
        {"the same disk with dots", a.dir.path() + "/./a.kvxdisk", false},
        {"another disk", a.dir.filePath("b.kvxdisk"), true},
    };
    if (!linkError)
        cases.push_back({"the same disk through a link", a.dir.filePath("link.kvxdisk"), false});
    else
        std::printf("no symbolic link on this system (%s): the case of a link is left out\n",
                    linkError.message().c_str());
    for (const Case& c : cases) {
        cDeviceLock lock(QFile::encodeName(c.path).toStdString());
        EXPECT_EQ(lock.tryLock(), c.lockable) << c.what;
        EXPECT_EQ(lock.heldElsewhere(), !c.lockable) << c.what;
    }

    for (const std::string& path : {std::string("/no/such/disk"), std::string(), std::string("/")}) {
        cDeviceLock lock(path);
        EXPECT_FALSE(lock.tryLock()) << path;
        EXPECT_FALSE(lock.heldElsewhere()) << path;
        EXPECT_FALSE(lock.errorString().isEmpty()) << path;
    }
}

// One holder at a time, in this process or another; the refused writer is
// told who holds the lock the moment it is held (the system records the
// holder with the lock: there is no moment when a lock exists without its
// holder's id); the lock ends with its holder, however the holder ends.
TEST(DeviceLockTest, OneHolderAtATimeAndItsIdIsKnown)
{
    LockedImage image;
    ASSERT_TRUE(image.dir.isValid());

    cDeviceLock first(image.path);
    ASSERT_TRUE(first.tryLock()) << first.errorString().toStdString();
    {
        cDeviceLock second(image.path);
        EXPECT_FALSE(second.tryLock());
        EXPECT_TRUE(second.heldElsewhere());
        if (DravoPlatform::DeviceLock::NamesHolders()) {
            EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
        }
        EXPECT_TRUE(second.errorString().contains(HolderText(QCoreApplication::applicationPid())))
            << second.errorString().toStdString();
    }
    first.unlock();
    cDeviceLock third(image.path);
    EXPECT_TRUE(third.tryLock());
    third.unlock();

    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        KALVIX_ORACLE_MISSING("flock is not installed (Debian package util-linux)");
    // Another process takes the lock while this one keeps trying: the first
    // refusal already names it. Several rounds, each a fresh race.
    for (int round = 0; round < 5; ++round) {
        OtherHolder other;
        ASSERT_TRUE(other.Start(image.path));
        qint64 holder = 0;
        QString message;
        ASSERT_TRUE(WaitUntilHeld(image.path, holder, message)) << "round " << round;
        EXPECT_EQ(holder, other.process.processId()) << "round " << round << ": " << message.toStdString();
        // Named with its program (flock, or cat once it has become cat).
        EXPECT_TRUE(message.contains(QStringLiteral("process %1 (").arg(other.process.processId())))
            << message.toStdString();
        // Killed, it leaves nothing that blocks the next writer.
        other.process.kill();
        ASSERT_TRUE(other.process.waitForFinished());
        cDeviceLock after(image.path);
        EXPECT_TRUE(after.tryLock()) << "round " << round << ": " << after.errorString().toStdString();
    }
}

// A live lock is never taken over, however old anything about it looks: an
// update may run for hours. The files involved are dated far in the past and
// in the future; the holder keeps its lock.
TEST(DeviceLockTest, ALiveLockIsNeverStale)
{
    LockedImage image;
    ASSERT_TRUE(image.dir.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        KALVIX_ORACLE_MISSING("flock is not installed (Debian package util-linux)");
    OtherHolder other;
    ASSERT_TRUE(other.Start(image.path));
    qint64 holder = 0;
    QString message;
    ASSERT_TRUE(WaitUntilHeld(image.path, holder, message));

    cDeviceLock inProcess(QFile::encodeName(image.dir.filePath("b.kvxdisk")).toStdString());
    QFile second(image.dir.filePath("b.kvxdisk"));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    second.close();
    ASSERT_TRUE(inProcess.tryLock());

    const QDateTime ages[] = {QDateTime::fromSecsSinceEpoch(0), QDateTime::currentDateTime().addYears(-20),
                              QDateTime::currentDateTime().addYears(50)};
    for (const QDateTime& age : ages) {
        for (const QString& name : QDir(image.dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            QFile file(image.dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(age, QFileDevice::FileModificationTime));
            ASSERT_TRUE(file.setFileTime(age, QFileDevice::FileAccessTime));
        }
        cDeviceLock late(image.path);
        EXPECT_FALSE(late.tryLock()) << age.toString().toStdString();
        EXPECT_TRUE(late.heldElsewhere());
        EXPECT_EQ(late.holderPid(), other.process.processId());
        cDeviceLock lateInProcess(QFile::encodeName(image.dir.filePath("b.kvxdisk")).toStdString());
        EXPECT_FALSE(lateInProcess.tryLock()) << age.toString().toStdString();
    }
}

// The verifier reads back exactly what the plan wrote and names the
// component that differs, or that cannot be read.
TEST_F(SafeWritePartsTest, VerifierNamesTheDifferingComponent)
{
    struct Case
    {
        const char* what;
        int flipPartition;    // 0: none
        const char* mismatch; // "" when all match
    };
    const Case cases[] = {
        {"as written", 0, ""},
        {"LinuxKernel changed", 5, "LinuxKernel"},
        {"RootFS changed", 6, "RootFS"},
        {"LogOn changed", 8, "LogOn"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image = "verify" + std::to_string(index++) + ".kvxdisk";
        CreateDevice(0x12);
        TestComponent kernel{"LinuxKernel", 0x15, SplitChunks(PatternData(70000, 1), 65536)};
        TestComponent rootfs{"RootFS", 0x15, SplitChunks(PatternData(300000, 2), 65536)};
        TestComponent logon{"LogOn", 0x15, SplitChunks(PatternData(5000, 3), 4096)};
        CreatePackage(0x15, {kernel, rootfs, logon});
        cPackageCheck check;
        ASSERT_TRUE(check.run(package, cWritePlan::firmwareTags(), true));
        cKalvixUpdateThread thread(nullptr, Drive(), &package);
        thread.setPackageCheck(&check);
        Run(thread);
        ASSERT_EQ(thread.mResult, 0);
        if (c.flipPartition) {
            const uint64_t at = PartitionOffset(c.flipPartition) + 4321;
            std::vector<uint8_t> byte = sim.ReadImage(image, at, 1);
            byte[0] ^= 0x80;
            sim.WriteImage(image, at, byte);
        }

        DravoKalvix::KalvixDrive drive(Drive());
        ASSERT_TRUE(drive.Open());
        cDeviceVerifier verifier(drive);
        verifier.setBlockSize(64 * 1024);
        const cWritePlan plan = cWritePlan::forFirmware(package);
        EXPECT_EQ(verifier.verify(plan, check), std::string(c.mismatch).empty());
        ASSERT_EQ(verifier.results().size(), 3u);
        for (const cDeviceVerifier::Result& result : verifier.results()) {
            EXPECT_EQ(result.match, result.tag != c.mismatch) << result.tag;
            EXPECT_EQ(result.sha256Read == result.sha256Expected, result.match) << result.tag;
            EXPECT_EQ(result.size, check.find(result.tag)->totalSize);
        }
    }
}

// A read that succeeds with fewer bytes than asked is a failure, not data: a
// damaged partition table makes RootFS's partition run past the disk's end,
// and the component's last 4096 bytes lie beyond it. The disk answers the one
// read of the whole component with what it holds, and the verifier names the
// byte where reading fell short instead of hashing the rest of its buffer.
TEST_F(SafeWritePartsTest, VerifierTakesAShortReadForAFailure)
{
    CreateDevice(0x12);
    const uint64_t diskBytes = Image().size();
    const uint64_t onDisk = diskBytes - PartitionOffset(6);
    // The boot record's third primary entry (RootFS); its sector count at byte 12, little-endian.
    std::vector<uint8_t> count(4);
    for (int i = 0; i < 4; ++i)
        count[size_t(i)] = uint8_t(0x00F00000u >> (8 * i));
    sim.WriteImage(image, 446 + 2 * 16 + 12, count);
    const int size = int(onDisk) + 4096;
    TestComponent rootfs{"RootFS", 0x15, SplitChunks(PatternData(size, 2), 65536)};
    CreatePackage(0x15, {rootfs});
    cPackageCheck check;
    ASSERT_TRUE(check.run(package, cWritePlan::firmwareTags(), true));

    DravoKalvix::KalvixDrive drive(Drive());
    ASSERT_TRUE(drive.Open());
    DravoIODevice::spBaseIODevice partition;
    uint64_t partitionBytes = 0;
    ASSERT_TRUE(drive.OpenPartition(6, partition) && partition->GetSize(partitionBytes));
    ASSERT_GT(partitionBytes, uint64_t(size)) << "the damaged table claims room for the component";
    cDeviceVerifier verifier(drive);
    verifier.setBlockSize(quint32(size));
    EXPECT_FALSE(verifier.verify(cWritePlan::forFirmware(package), check));
    ASSERT_EQ(verifier.results().size(), 1u);
    const cDeviceVerifier::Result& result = verifier.results().front();
    EXPECT_FALSE(result.match);
    EXPECT_TRUE(result.sha256Read.isEmpty());
    EXPECT_EQ(result.error.toStdString(), "reading partition 6 failed at byte 0");
}

// A device gone while it is read back: the components not read say why.
TEST_F(SafeWritePartsTest, VerifierReportsAnUnreadableDevice)
{
    CreateDevice(0x12);
    TestComponent kernel{"LinuxKernel", 0x15, SplitChunks(PatternData(70000, 1), 65536)};
    CreatePackage(0x15, {kernel});
    cPackageCheck check;
    ASSERT_TRUE(check.run(package, cWritePlan::firmwareTags(), true));
    DravoKalvix::KalvixDrive drive(Drive());
    ASSERT_TRUE(drive.Open());
    Device()->Unplug();
    cDeviceVerifier verifier(drive);
    EXPECT_FALSE(verifier.verify(cWritePlan::forFirmware(package), check));
    ASSERT_EQ(verifier.results().size(), 1u);
    EXPECT_FALSE(verifier.results().front().match);
    EXPECT_TRUE(verifier.results().front().sha256Read.isEmpty());
    EXPECT_FALSE(verifier.results().front().error.isEmpty());
}

} // namespace
