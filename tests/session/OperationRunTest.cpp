// The operation run as a class, on emulated devices: which devices are
// written, in which order, what is refused and why, what a failing device
// does to the others, and what the journal keeps of each. A read-back that
// fails must never leave the package's version recorded on the device.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include "SimFixture.h"
#include "TestPackage.h"
#include "cDeviceLock.h"
#include "cDeviceScan.h"
#include "cKalvixThread.h"
#include "cKvxPackage.h"
#include "cOperationJournal.h"
#include "cOperationRun.h"
#include "cPackageCheck.h"
#include "kalvix/KalvixDrive.h"
#include "platform/DeviceLock.h"

namespace {

using Action = cDeviceOutcome::Action;
using Refusal = cDeviceOutcome::Refusal;
using ReadBack = cDeviceOutcome::ReadBack;

class OperationRunTest : public KalvixSim::SimTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(journalFolder.isValid());
        qputenv("KALVIX_JOURNAL_DIR", journalFolder.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KALVIX_JOURNAL_DIR"); }

    // A Kalvix named `name` at `version`; its layout is kept by file name.
    void AddDevice(const std::string& file, const std::string& name, uint8_t version, uint8_t macLast)
    {
        KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
        options.name = name;
        options.version = version;
        options.mac[5] = macLast;
        std::string error;
        ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(file), options, &error, &layouts[file])) << error;
        sim.Install();
    }

    // A package of version 1.5 with LinuxKernel, RootFS, LogOn and ConfLog
    // (RootFS spans several chunks), checked with digests.
    void CreatePackage(int version = 0x15)
    {
        std::vector<TestComponent> components;
        int seed = 1;
        for (const char* tag : {"LinuxKernel", "RootFS", "LogOn", "ConfLog"}) {
            TestComponent component;
            component.tag = tag;
            component.version = version;
            component.chunks = SplitChunks(PatternData(std::string(tag) == "RootFS" ? 200000 : 30000, seed++), 65536);
            components.push_back(component);
        }
        const QString path = QString::fromStdString(sim.Directory()) + QStringLiteral("/kalvixupdate.cab");
        ASSERT_TRUE(WriteTestPackage(path, version, components));
        ASSERT_TRUE(package.open(QFile::encodeName(path).toStdString()));
        ASSERT_TRUE(check.run(package, {"LinuxKernel", "RootFS", "LogOn", "ConfLog"}, true));
    }

    uint64_t PartitionFirst(const std::string& file, int number)
    {
        for (const auto& partition : layouts[file].partitions) {
            if (partition.number == number)
                return partition.first;
        }
        ADD_FAILURE() << "no partition " << number;
        return 0;
    }

    // The listed devices, in scan (name) order.
    QList<cKalvixDevice> Devices() { return cDeviceScan::listed(cDeviceScan::scan()); }

    // What the device reports now, read afresh.
    uint8_t VersionOf(const std::string& file)
    {
        for (const cKalvixDevice& device : Devices()) {
            if (device.path == QString::fromStdString(sim.ImagePath(file)))
                return device.version;
        }
        ADD_FAILURE() << file << " is not listed";
        return 0;
    }

    // Starts the run and concludes every device as its thread ends.
    static void RunToEnd(cOperationRun& run)
    {
        run.start();
        for (int i = 0; i < run.size(); ++i) {
            if (cKalvixThread* thread = run.thread(i))
                thread->wait();
            run.conclude(i);
        }
    }

    QList<QJsonObject> Journal() const { return cOperationJournal().read(); }

    static cOperationRun::Options Options(bool verify = true)
    {
        cOperationRun::Options options;
        options.verify = verify;
        options.describe = [](const cDeviceOutcome& outcome) {
            return QStringLiteral("%1 %2").arg(cDeviceOutcome::actionName(outcome.action)).arg(outcome.result);
        };
        return options;
    }

    QTemporaryDir journalFolder;
    std::map<std::string, KalvixSim::ImageLayout> layouts;
    cKvxPackage package;
    cPackageCheck check;
};

// Four devices, each decided on its own, in the order given: one older than
// the package, one at its version, one newer, one that another writer holds.
// The refused and the busy one are left untouched, the others written, and
// the run's status is that of the first device that did not succeed.
TEST_F(OperationRunTest, EachDeviceIsDecidedOnItsOwnAndOnlyReadyOnesAreWritten)
{
    AddDevice("a.kvxdisk", "Older", 0x12, 1);
    AddDevice("b.kvxdisk", "Same", 0x15, 2);
    AddDevice("c.kvxdisk", "Newer", 0x16, 3);
    AddDevice("d.kvxdisk", "Held", 0x12, 4);
    CreatePackage();
    cDeviceLock other(sim.ImagePath("d.kvxdisk"));
    ASSERT_TRUE(other.tryLock());
    const std::vector<uint8_t> newerBefore = sim.ReadImage("c.kvxdisk", 0, 1 << 20);
    const std::vector<uint8_t> heldBefore = sim.ReadImage("d.kvxdisk", 0, 1 << 20);

    cOperationRun run(cOperationKind::Update, package, check, Devices(), Options());
    ASSERT_EQ(run.size(), 4);
    const struct
    {
        Action action;
        Refusal refusal;
        bool ready;
    } decided[] = {
        {Action::Update, Refusal::None, true},
        {Action::Restore, Refusal::None, true},
        {Action::Refused, Refusal::PackageOlder, false},
        {Action::Busy, Refusal::None, false},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.outcome(i).action, decided[i].action);
        EXPECT_EQ(run.outcome(i).refusal, decided[i].refusal);
        EXPECT_EQ(run.outcome(i).ready, decided[i].ready);
    }
    // The writer holding the lock, where the system names it.
    if (DravoPlatform::DeviceLock::NamesHolders()) {
        EXPECT_EQ(run.outcome(3).holderPid, QCoreApplication::applicationPid());
    }
    EXPECT_EQ(run.readyCount(), 2);

    RunToEnd(run);
    EXPECT_EQ(run.outcome(0).exitStatus(), 0);
    EXPECT_EQ(run.outcome(0).readBack, ReadBack::Match);
    EXPECT_EQ(run.outcome(1).exitStatus(), 0);
    EXPECT_EQ(run.outcome(2).exitStatus(), 1);
    EXPECT_EQ(run.outcome(3).exitStatus(), 75);
    EXPECT_EQ(run.exitStatus(), 1) << "the first device that did not succeed, in the order given";
    EXPECT_EQ(VersionOf("a.kvxdisk"), 0x15);
    EXPECT_EQ(VersionOf("c.kvxdisk"), 0x16);
    EXPECT_EQ(sim.ReadImage("c.kvxdisk", 0, 1 << 20), newerBefore) << "a refused device is not written";
    EXPECT_EQ(sim.ReadImage("d.kvxdisk", 0, 1 << 20), heldBefore) << "a busy device is not written";

    // One record per device: the refusals first (when the run starts), then
    // the devices as they end.
    const QList<QJsonObject> journal = Journal();
    ASSERT_EQ(journal.size(), 4);
    QStringList operations;
    for (const QJsonObject& record : journal)
        operations << record.value("operation").toString() + "/" + record.value("device").toObject().value("name").toString();
    EXPECT_EQ(operations, (QStringList{"update/Newer", "update/Held", "update/Older", "restore/Same"}));
    EXPECT_TRUE(journal[0].value("refused").toBool());
    EXPECT_EQ(journal[1].value("exitStatus").toInt(), 75);
    EXPECT_EQ(journal[2].value("versionAfter").toString(), "1.5");
    EXPECT_EQ(journal[2].value("readBack").toString(), "match");
}

// A device that silently loses one RootFS block: its read-back fails inside
// the operation, before the version is recorded. It keeps its old version,
// the journal says so, and a later update --all plans it again; the healthy
// device beside it is updated from the same decoding.
TEST_F(OperationRunTest, AFailedReadBackLeavesTheOldVersionRecordedAndSparesTheOthers)
{
    AddDevice("a.kvxdisk", "Lossy", 0x12, 1);
    AddDevice("b.kvxdisk", "Healthy", 0x12, 2);
    CreatePackage();
    const uint64_t lost = PartitionFirst("a.kvxdisk", 6) + 100;
    sim.Device("a.kvxdisk")->SetLostWrites(lost, lost);

    cOperationRun run(cOperationKind::Update, package, check, Devices(), Options());
    RunToEnd(run);

    const cDeviceOutcome& lossy = run.outcome(0);
    EXPECT_EQ(lossy.result, -6);
    EXPECT_EQ(lossy.exitStatus(), 6);
    EXPECT_EQ(lossy.readBack, ReadBack::Mismatch);
    EXPECT_EQ(lossy.failure.kind, cOperationFailure::ReadBackMismatch);
    EXPECT_EQ(lossy.failure.mismatched, std::vector<std::string>{"RootFS"});
    EXPECT_EQ(lossy.written, (QStringList{"LinuxKernel", "RootFS", "LogOn"})) << "everything was written";
    EXPECT_TRUE(lossy.verified);
    EXPECT_FALSE(lossy.verification.match);
    EXPECT_EQ(VersionOf("a.kvxdisk"), 0x12) << "the version is recorded only after a matching read-back";
    EXPECT_EQ(run.outcome(1).exitStatus(), 0);
    EXPECT_EQ(VersionOf("b.kvxdisk"), 0x15);
    EXPECT_EQ(run.exitStatus(), 6);

    const QList<QJsonObject> journal = Journal();
    ASSERT_EQ(journal.size(), 2);
    for (const QJsonObject& record : journal) {
        const QString name = record.value("device").toObject().value("name").toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(record.value("versionBefore").toString(), "1.2");
        EXPECT_EQ(record.value("versionAfter").toString(), name == "Lossy" ? "1.2" : "1.5");
        EXPECT_EQ(record.value("readBack").toString(), name == "Lossy" ? "mismatch" : "match");
        EXPECT_EQ(record.value("exitStatus").toInt(), name == "Lossy" ? 6 : 0);
    }

    // The next update of every device older than the package takes it again.
    QList<cSkippedDevice> skipped;
    const QList<cKalvixDevice> again = cDeviceScan::olderThan(cDeviceScan::scan(), package.version(), &skipped);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.first().name, "Lossy");
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped.first().why, cSkippedDevice::Why::AtPackageVersion);
}

// Without a read-back the version is recorded unchecked, and the outcome and
// the journal say that it was not read back, not that it matched.
TEST_F(OperationRunTest, WithoutReadBackTheJournalSaysSo)
{
    AddDevice("a.kvxdisk", "Lossy", 0x12, 1);
    CreatePackage();
    const uint64_t lost = PartitionFirst("a.kvxdisk", 6) + 100;
    sim.Device("a.kvxdisk")->SetLostWrites(lost, lost);

    cOperationRun run(cOperationKind::Update, package, check, Devices(), Options(false));
    RunToEnd(run);
    EXPECT_EQ(run.outcome(0).result, 0);
    EXPECT_FALSE(run.outcome(0).verified);
    EXPECT_EQ(run.outcome(0).readBack, ReadBack::Skipped);
    EXPECT_EQ(run.outcome(0).bytesRead, 0u);
    EXPECT_EQ(VersionOf("a.kvxdisk"), 0x15);
    const QList<QJsonObject> journal = Journal();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal[0].value("readBack").toString(), "skipped");
}

// A device whose write fails stops only itself; the device after it in the
// run is written whole.
TEST_F(OperationRunTest, AFailingDeviceDoesNotStopTheOthers)
{
    AddDevice("a.kvxdisk", "Broken", 0x12, 1);
    AddDevice("b.kvxdisk", "Fine", 0x12, 2);
    CreatePackage();
    const uint64_t bad = PartitionFirst("a.kvxdisk", 6) + 10;
    sim.Device("a.kvxdisk")->SetMediumError(bad, bad);

    cOperationRun run(cOperationKind::Update, package, check, Devices(), Options());
    RunToEnd(run);
    EXPECT_EQ(run.outcome(0).result, -4);
    EXPECT_EQ(run.outcome(0).failure.kind, cOperationFailure::MediumError);
    EXPECT_EQ(run.outcome(0).readBack, ReadBack::NotRead);
    EXPECT_EQ(VersionOf("a.kvxdisk"), 0x12);
    EXPECT_EQ(run.outcome(1).result, 0);
    EXPECT_EQ(run.outcome(1).written, (QStringList{"LinuxKernel", "RootFS", "LogOn"}));
    EXPECT_EQ(VersionOf("b.kvxdisk"), 0x15);
    EXPECT_EQ(run.exitStatus(), 4);
}

// A dry run decides and writes nothing: no lock stays taken, nothing is
// journaled, a restore that would write what the device holds is Current,
// and a busy device is forecast.
TEST_F(OperationRunTest, ADryRunDecidesWithoutWritingLockingOrJournaling)
{
    AddDevice("a.kvxdisk", "Older", 0x12, 1);
    AddDevice("b.kvxdisk", "Held", 0x12, 2);
    AddDevice("c.kvxdisk", "Current", 0x12, 3);
    CreatePackage();
    {
        // c is brought to the package's version and bytes first.
        cKalvixDevice current;
        for (const cKalvixDevice& device : Devices()) {
            if (device.name == "Current")
                current = device;
        }
        cOperationRun update(cOperationKind::Update, package, check, {current}, Options());
        RunToEnd(update);
        ASSERT_EQ(update.exitStatus(), 0);
    }
    const int recordsBefore = Journal().size();
    cDeviceLock other(sim.ImagePath("b.kvxdisk"));
    ASSERT_TRUE(other.tryLock());
    const std::vector<uint8_t> before = sim.ReadImage("a.kvxdisk", 0, 1 << 20);

    cOperationRun::Options options = Options();
    options.dryRun = true;
    cOperationRun run(cOperationKind::Update, package, check, Devices(), options);
    run.plan();
    EXPECT_EQ(run.outcome(0).action, Action::Update);
    EXPECT_EQ(run.outcome(1).action, Action::Busy);
    EXPECT_EQ(run.outcome(2).action, Action::Current);
    EXPECT_EQ(run.exitStatus(), 75);
    run.start();
    EXPECT_FALSE(run.running());

    EXPECT_EQ(sim.ReadImage("a.kvxdisk", 0, 1 << 20), before);
    EXPECT_EQ(Journal().size(), recordsBefore);
    cDeviceLock probe(sim.ImagePath("a.kvxdisk"));
    EXPECT_TRUE(probe.tryLock()) << "the dry run left the device locked";
}

// A component that does not fit its partition is refused before anything is
// written, with the failure the operation would report (its code and
// component), and the lock is given back at once.
TEST_F(OperationRunTest, AComponentThatDoesNotFitIsRefusedBeforeAnyWrite)
{
    AddDevice("a.kvxdisk", "Small", 0x12, 1);
    std::vector<TestComponent> components(1);
    components[0].tag = "LogOn";
    uint64_t logOnBytes = 0;
    for (const auto& partition : layouts["a.kvxdisk"].partitions) {
        if (partition.number == 8)
            logOnBytes = partition.count * 512;
    }
    ASSERT_GT(logOnBytes, 0u);
    components[0].chunks = SplitChunks(PatternData(int(logOnBytes) + 512, 9), 1 << 20);
    const QString path = QString::fromStdString(sim.Directory()) + QStringLiteral("/big.cab");
    ASSERT_TRUE(WriteTestPackage(path, 0x15, components));
    ASSERT_TRUE(package.open(QFile::encodeName(path).toStdString()));
    ASSERT_TRUE(check.run(package, {"LogOn"}, true));

    cOperationRun run(cOperationKind::Update, package, check, Devices(), Options());
    const cDeviceOutcome& outcome = run.outcome(0);
    EXPECT_EQ(outcome.refusal, Refusal::DoesNotFit);
    EXPECT_FALSE(outcome.reason.isEmpty());
    EXPECT_EQ(outcome.failure.kind, cOperationFailure::DoesNotFit);
    EXPECT_EQ(outcome.failure.code, -5);
    EXPECT_EQ(outcome.failure.component, "LogOn");
    cDeviceLock probe(sim.ImagePath("a.kvxdisk"));
    EXPECT_TRUE(probe.tryLock()) << "a refused device keeps no lock";
    probe.unlock();

    RunToEnd(run);
    EXPECT_FALSE(run.outcome(0).started);
    EXPECT_EQ(sim.Device("a.kvxdisk")->CountCommands(0xDA), 0u) << "no raw write was sent";
    const QList<QJsonObject> journal = Journal();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_TRUE(journal[0].value("refused").toBool());
}

} // namespace
