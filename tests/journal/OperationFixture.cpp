/*
 * Prepares the folder in which a test runs kalvixctl. SetUp points KALVIX_JOURNAL_DIR at the
 * test's journal folder and writes four component files. CreatePackage packs these by running the
 * program through Ctl, and AddDevice makes a device image and keeps its layout in layouts.
 * PartitionBlock answers from that record, so AddDevice has to run first with the same file name.
 */
#include "OperationFixture.h"

#include <QCryptographicHash>
#include <QFile>

#include "cOperationJournal.h"

namespace {
QByteArray Pattern(int size, char seed)
{
    QByteArray data(size, seed);
    // Every fifth byte is replaced, each 31 higher than the last and cut to one byte: with seed
    // 'k' (107), offsets 0, 5 and 10 get 107, 138 and 169, while the bytes between stay 107.
    for (int i = 0; i < size; i += 5)
        data[i] = char((i / 5) * 31 + seed);
    return data;
}
} // namespace

void OperationFixture::SetUp()
{
    savedJournalDir_ = qgetenv("KALVIX_JOURNAL_DIR");
    qputenv("KALVIX_JOURNAL_DIR", journalDir.path().toUtf8());
    WriteFile(QStringLiteral("kernel.bin"), Pattern(200 * 1024 + 3, 'k'));
    WriteFile(QStringLiteral("rootfs.bin"), Pattern(1024 * 1024 + 11, 'r'));
    WriteFile(QStringLiteral("logon.bin"), Pattern(40 * 1024, 'l'));
    WriteFile(QStringLiteral("conflog.bin"), Pattern(30 * 1024, 'c'));
}

void OperationFixture::TearDown()
{
    qputenv("KALVIX_JOURNAL_DIR", savedJournalDir_);
}

void OperationFixture::AddDevice(const char* file, const char* name, uint8_t macLast, uint8_t version)
{
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.name = name;
    // 0x02 in the first byte marks a locally administered address; only macLast differs between
    // devices.
    options.mac = {{0x02, 0x4b, 0x56, 0x58, 0x00, macLast}};
    options.version = version;
    std::string error;
    ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(file), options, &error, &layouts[file])) << error;
}

void OperationFixture::CreatePackage(const char* version, const QString& output)
{
    const ProgramRun pack = Ctl({"pack", "-o", output, "--version", version, "--chunk-size", "65000",
                                 "LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "LogOn=logon.bin",
                                 "ConfLog=conflog.bin"});
    ASSERT_EQ(pack.status, 0) << pack.err.constData();
}

void OperationFixture::WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString OperationFixture::Path(const QString& name) const
{
    return QString::fromStdString(sim.Directory()) + QLatin1Char('/') + name;
}

QByteArray OperationFixture::Digest(const QString& name) const
{
    QFile file(Path(name));
    // ASSERT_ macros need a function that returns void, so the failure is recorded here and the
    // digest is empty.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << name.toStdString();
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

uint64_t OperationFixture::PartitionBlock(const char* file, int number)
{
    // An unknown file gets an empty layout from operator[], so the loop finds nothing and the call
    // ends in the failure below with 0.
    for (const auto& partition : layouts[file].partitions) {
        if (partition.number == number)
            return partition.first;
    }
    ADD_FAILURE() << "no partition " << number;
    return 0;
}

ProgramRun OperationFixture::Ctl(const QStringList& args)
{
    return RunKalvixctlIn(QString::fromStdString(sim.Directory()), args, true);
}

QList<QJsonObject> OperationFixture::Journal() const
{
    int unreadable = 0;
    const QList<QJsonObject> entries = cOperationJournal(journalDir.path()).read(&unreadable);
    EXPECT_EQ(unreadable, 0) << "lines of the journal that are no JSON object";
    return entries;
}
