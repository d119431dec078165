// kalvixctl sim create, run as a program; the image is checked with sfdisk
// and by its bytes.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cstring>

#include "Oracle.h"
#include "ProgramRun.h"
#include "SimFixture.h"

namespace KalvixSimTest {
namespace {

TEST(SimCreateCommand, ImageReadsAsAKalvixDisk)
{
    // Since directories are given, only these two are searched and not PATH. An empty result means
    // not found, and then the table check is skipped while the byte checks still run.
    const QString sfdisk = QStandardPaths::findExecutable(QStringLiteral("sfdisk"), {"/sbin", "/usr/sbin"});
    KalvixSim::SimFixture sim;
    const QString image = QString::fromStdString(sim.ImagePath("x.kvxdisk"));
    // The MAC mixes upper and lower case on purpose; the same six bytes are expected at 131 of the
    // settings block. Version 1.5 is stored as 0x15, one hex digit for each part.
    const ProgramRun created = RunKalvixctl({"sim", "create", image, "--name", "Front desk", "--mac",
                                             "0a:1B:2c:3D:4e:5F", "--version", "1.5", "--users", "3"});
    ASSERT_EQ(created.status, 0) << created.err.constData();

    if (!sfdisk.isEmpty()) {
        const ProgramRun listed = RunProgram(sfdisk, {"--json", image});
        ASSERT_EQ(listed.status, 0) << listed.err.constData();
        const QJsonObject table =
            QJsonDocument::fromJson(listed.out).object().value("partitiontable").toObject();
        EXPECT_EQ(table.value("label").toString(), "dos");
        const QJsonArray parts = table.value("partitions").toArray();
        // Types are hex without a prefix. Six data partitions and the extended one, type 5 in the
        // fourth place, make seven entries. The size is asserted first because the loop indexes
        // both lists together.
        const QStringList expectedTypes = {"83", "da", "83", "5", "83", "83", "83"};
        ASSERT_EQ(parts.size(), expectedTypes.size());
        qint64 previousEnd = 0;
        for (int i = 0; i < parts.size(); ++i) {
            const QJsonObject part = parts.at(i).toObject();
            EXPECT_EQ(part.value("type").toString(), expectedTypes.at(i)) << "partition " << i + 1;
            const qint64 start = part.value("start").toInteger();
            const qint64 size = part.value("size").toInteger();
            // The extended partition encloses the logical ones, so it must not move previousEnd;
            // otherwise partition 5 would seem to start too early. One MiB is 2048 sectors of 512
            // bytes.
            if (i == 3) { // the extended partition runs to the end of the 512 MiB disk
                EXPECT_EQ(start + size, 512 * 2048);
                continue;
            }
            EXPECT_GE(start, previousEnd) << "partition " << i + 1 << " in ascending order";
            previousEnd = start + size;
        }
        // The default sizes: kernel 16 MiB, RootFS 320 MiB, ConfLog and LogOn 8 MiB each.
        EXPECT_EQ(parts.at(1).toObject().value("size").toInteger(), 16 * 2048);
        EXPECT_EQ(parts.at(2).toObject().value("size").toInteger(), 320 * 2048);
        // Index 3 is the extended partition, so 4 and 5 are the first two logical ones.
        EXPECT_EQ(parts.at(4).toObject().value("size").toInteger(), 8 * 2048);
        EXPECT_EQ(parts.at(5).toObject().value("size").toInteger(), 8 * 2048);
    }

    // Layout block in block 1; the settings block where its entry 2 points.
    const std::vector<uint8_t> layout = sim.ReadImage("x.kvxdisk", 512, 512);
    EXPECT_EQ(std::vector<uint8_t>(layout.begin() + 508, layout.end()),
              (std::vector<uint8_t>{0x00, 0x00, 0x6A, 0xA6}));
    // Entry 2 begins at byte 2 * 8 = 16 with its first block, lowest byte first. Only the top byte
    // needs the cast: the others, shifted by at most 16, still fit in an int.
    const uint32_t settingsBlock =
        layout[16] | (layout[17] << 8) | (layout[18] << 16) | (uint32_t(layout[19]) << 24);
    const std::vector<uint8_t> settings = sim.ReadImage("x.kvxdisk", uint64_t(settingsBlock) * 512, 512);
    EXPECT_EQ(settings[0], 0x15);
    EXPECT_EQ(std::vector<uint8_t>(settings.begin() + 4, settings.begin() + 20),
              (std::vector<uint8_t>{0, 0, 0, 1, 192, 168, 1, 100, 255, 255, 255, 0, 192, 168, 1, 1}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&settings[64])), "Front desk");
    // Starts two bytes ahead of the MAC to show that 129 and 130 stay zero and the address begins
    // exactly at 131.
    EXPECT_EQ(std::vector<uint8_t>(settings.begin() + 129, settings.begin() + 137),
              (std::vector<uint8_t>{0, 0, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
    const uint32_t usersBlock =
        layout[24] | (layout[25] << 8) | (layout[26] << 16) | (uint32_t(layout[27]) << 24);
    // Four entries of 128 bytes: three users and the marker. Entry 2 must be in use and entry 3
    // empty, which pins the count to three.
    const std::vector<uint8_t> users = sim.ReadImage("x.kvxdisk", uint64_t(usersBlock) * 512, 4 * 128);
    EXPECT_NE(users[2 * 128], 0);
    EXPECT_EQ(users[3 * 128], 0) << "three users, then the end marker";

    // The byte checks have run; the table as sfdisk sees it has not.
    if (sfdisk.isEmpty())
        KALVIX_ORACLE_MISSING("sfdisk is not installed: apt-get install fdisk");
}

// Without --mac each image gets the first 02:4b:56:58:00:NN that no Kalvix
// image of its directory has; a given --mac is taken as it is.
TEST(SimCreateCommand, EachImageOfADirectoryGetsItsOwnMac)
{
    KalvixSim::SimFixture sim;
    KalvixSim::KalvixImageOptions second = KalvixSim::KalvixImageOptions::Compact();
    second.mac = {{0x02, 0x4b, 0x56, 0x58, 0x00, 0x02}};
    sim.AddKalvix("b.kvxdisk", second);
    sim.AddForeign("f.kvxdisk");
    const struct
    {
        const char* file;
        const char* mac; // given with --mac, or null
        const char* expected;
    } cases[] = {
        {"a.kvxdisk", nullptr, "02:4b:56:58:00:01"},
        {"c.kvxdisk", nullptr, "02:4b:56:58:00:03"},
        {"d.kvxdisk", "02:4b:56:58:00:01", "02:4b:56:58:00:01"},
        {"e.kvxdisk", nullptr, "02:4b:56:58:00:04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QStringList args = {"sim", "create", QString::fromStdString(sim.ImagePath(c.file))};
        if (c.mac)
            args << "--mac" << c.mac;
        const ProgramRun created = RunKalvixctl(args);
        ASSERT_EQ(created.status, 0) << created.err.constData();
        EXPECT_TRUE(created.out.contains(QByteArray("MAC ") + c.expected)) << created.out.constData();
    }
    const ProgramRun listed =
        RunKalvixctl({"--simulate", QString::fromStdString(sim.Directory()), "list", "--json"});
    QStringList macs;
    for (const QJsonValue& device : listed.json().value("devices").toArray())
        macs << device.toObject().value("mac").toString();
    // The devices come in order of file name, so b.kvxdisk is second although it was made first.
    // The foreign disk adds no entry, not even an empty one.
    EXPECT_EQ(macs, (QStringList{"02:4b:56:58:00:01", "02:4b:56:58:00:02", "02:4b:56:58:00:03",
                                 "02:4b:56:58:00:01", "02:4b:56:58:00:04"}));
}

TEST(SimCreateCommand, BadArgumentsFailWithOneLine)
{
    KalvixSim::SimFixture sim;
    const QString existing = QString::fromStdString(sim.AddKalvix("old.kvxdisk"));
    const QString fresh = QString::fromStdString(sim.ImagePath("new.kvxdisk"));
    // A link pointing where no file is yet: following it would create a file elsewhere.
    const QString linkTarget = QString::fromStdString(sim.ImagePath("elsewhere.kvxdisk"));
    const QString link = QString::fromStdString(sim.ImagePath("link.kvxdisk"));
    ASSERT_TRUE(QFile::link(linkTarget, link));
    // Some cases are less plain than others. In 1.16 the second part does not fit in one hex
    // digit, 1000001 is odd and so cannot be whole blocks, the bare --users lacks its value, and a
    // second path is one argument too many.
    const QList<QStringList> cases = {
        {"sim", "create"},
        {"sim", "create", fresh, "--mac", "00:11:22:33:44"},
        {"sim", "create", fresh, "--mac", "00:11:22:33:44:gg"},
        {"sim", "create", fresh, "--version", "1.16"},
        {"sim", "create", fresh, "--version", "one"},
        {"sim", "create", fresh, "--users", "-2"},
        {"sim", "create", fresh, "--size", "12Q"},
        {"sim", "create", fresh, "--size", "1M"},
        {"sim", "create", fresh, "--size", "1000001"},
        {"sim", "create", fresh, "--name", QString(65, 'n')},
        {"sim", "create", fresh, "--colour", "blue"},
        {"sim", "create", fresh, "--users"},
        {"sim", "create", fresh, fresh},
        {"sim", "create", existing},
        {"sim", "create", link},
        {"sim", "create", QString::fromStdString(sim.Directory()) + "/missing/dir/x.kvxdisk"},
    };
    const std::vector<uint8_t> before = sim.ReadImage("old.kvxdisk", 0, 4096);
    for (const QStringList& args : cases) {
        const ProgramRun run = RunKalvixctl(args);
        EXPECT_NE(run.status, 0) << args.join(' ').toStdString();
        // Checked apart from zero because -1 would also pass as "not 0" and hide a run that did
        // not end with a status of its own choosing.
        EXPECT_NE(run.status, -1) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.startsWith("kalvixctl: ")) << run.err.constData();
        // Nearly all cases share this path. A file left behind by one of them would make the later
        // ones fail for the wrong reason, so its absence is checked after every run.
        EXPECT_FALSE(QFile::exists(fresh)) << args.join(' ').toStdString();
    }
    // Compares with the bytes read before the loop, so a command that truncated or rewrote the
    // file before failing would show up here.
    EXPECT_EQ(sim.ReadImage("old.kvxdisk", 0, 4096), before) << "an existing file is left alone";
    EXPECT_FALSE(QFile::exists(linkTarget)) << "nothing is created through a link";

    // The image writer itself creates exclusively when asked, whatever a
    // caller checked before.
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    // Calls the writer directly, without the program's own argument checks in front of it. With
    // this flag off it must refuse both the existing file and the link whose target does not
    // exist.
    options.replaceExisting = false;
    std::string error;
    EXPECT_FALSE(KalvixSim::CreateKalvixImage(existing.toStdString(), options, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(sim.ReadImage("old.kvxdisk", 0, 4096), before);
    EXPECT_FALSE(KalvixSim::CreateKalvixImage(link.toStdString(), options, &error));
    EXPECT_FALSE(QFile::exists(linkTarget));
}

} // namespace
} // namespace KalvixSimTest
