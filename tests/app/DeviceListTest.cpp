// The device list: which disks are listed, how an entry reads, and what the
// selected device's version does to the label and the Update button.
#include <QIcon>

#include <ostream>

#include "AppTest.h"
#include "DriveInfoMetaType.h"
#include "scsi/DriveInfo.h"

namespace {

// The labels are compared as exact rich text, so this suffix must match the window's markup
// character for character, leading non-breaking spaces included. It is expected only where the
// package's version is above the device's.
const QString RedNote =
    QStringLiteral("&nbsp;&nbsp;<i>(<b><font color=red>should be updated</font></b>)</i>");

// One row of the version table. A version byte holds the major number in its high four bits and
// the minor in its low four, both shown in decimal: 0x21 reads 2.1 and 0x1A reads 1.10.
struct VersionCase
{
    const char* name;
    uint8_t device;
    uint8_t package;
    QString label;
    // Includes the ampersand that marks the button's shortcut letter, because text() returns it
    // too.
    const char* button;
    bool updateEnabled;
};

// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceVersionTest : public AppTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(DeviceVersionTest, LabelAndUpdateButtonFollowTheVersions)
{
    const VersionCase& c = GetParam();
    // The last argument becomes the last byte of the address in the entry's text, so 0x2a is
    // expected as ":2a". Device and package are set up before the window opens, since its state is
    // checked right after opening, without a wait.
    AddKalvix("a.kvxdisk", c.device, "Office", 0x2a);
    WritePackage(c.package);
    auto window = OpenWindow();
    WindowControls ui(window.get());

    ASSERT_EQ(ui.list->count(), 1);
    EXPECT_EQ(ui.list->itemText(0), QStringLiteral("Office - 02:4b:56:58:00:2a"));
    EXPECT_EQ(ui.list->currentIndex(), 0);
    EXPECT_EQ(ui.version->text(), c.label);
    EXPECT_EQ(ui.update->text(), QString::fromLatin1(c.button));
    EXPECT_EQ(ui.update->isEnabled(), c.updateEnabled);
    EXPECT_TRUE(ui.reset->isEnabled());
    EXPECT_TRUE(ui.list->isEnabled());
    EXPECT_TRUE(ui.quit->isEnabled());
    EXPECT_TRUE(responder.Shown().isEmpty());
}

// The last two rows pin the comparison of minors as numbers: 1.10 is above 1.5, so no update is
// offered, yet below 2.1, where the major decides. Equal versions turn the button into Restore and
// leave it enabled.
INSTANTIATE_TEST_SUITE_P(
    Versions, DeviceVersionTest,
    ::testing::Values(
        VersionCase{"older", 0x21, 0x23, QStringLiteral("Version: 2.1") + RedNote, "&Update", true},
        VersionCase{"same", 0x23, 0x23, QStringLiteral("Version: 2.3"), "Res&tore", true},
        VersionCase{"newer", 0x30, 0x23, QStringLiteral("Version: 3.0"), "&Update", false},
        VersionCase{"two-digit minor", 0x1A, 0x21, QStringLiteral("Version: 1.10") + RedNote, "&Update", true},
        VersionCase{"minor above package's", 0x1A, 0x15, QStringLiteral("Version: 1.10"), "&Update", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "minor
        // above package's" becomes "minor_above_package_s".
        std::string name = info.param.name;
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char may hold.
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

TEST_F(AppTest, UnreadableVersionShowsTheBareLabel)
{
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());
    ASSERT_EQ(ui.list->count(), 1);

    // The device goes away after it was listed; choosing it again finds no version.
    sim.Device("a.kvxdisk")->Unplug();
    // Called directly because QComboBox emits activated only when a user chooses an entry, not
    // when code changes the index.
    window->on_kalvixListCB_activated(0);
    EXPECT_EQ(ui.version->text(), QStringLiteral("Version:"));
    EXPECT_EQ(ui.update->text(), QStringLiteral("&Update"));
    EXPECT_TRUE(ui.update->isEnabled());

    // An index of -1 means no entry is chosen: the label is emptied and Update is disabled, unlike
    // the unreadable device above, which keeps Update enabled.
    window->on_kalvixListCB_activated(-1);
    EXPECT_EQ(ui.version->text(), QString());
    EXPECT_FALSE(ui.update->isEnabled());
}

TEST_F(AppTest, KalvixesAreListedInScanOrderAndOtherDisksAreHidden)
{
    AddKalvix("a.kvxdisk", 0x12, "First", 0x01);
    sim.AddForeign("b.kvxdisk");
    // Near misses: the right vendor with a longer product name, then the right product with a
    // lowercase vendor. The strings are padded to the 8 and 16 characters of a SCSI inquiry reply.
    sim.AddForeign("c.kvxdisk", "Dravo   ", "Kalvixo2        ");
    sim.AddForeign("d.kvxdisk", "dravo   ", "Kalvixo         ");
    AddKalvix("e.kvxdisk", 0x15, "Second", 0x02);
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());

    ASSERT_EQ(ui.list->count(), 2);
    EXPECT_EQ(ui.list->itemText(0), QStringLiteral("First - 02:4b:56:58:00:01"));
    EXPECT_EQ(ui.list->itemText(1), QStringLiteral("Second - 02:4b:56:58:00:02"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ui.list->itemIcon(i).isNull());
        // The stored type is checked before value(), which would return just a null pointer for a
        // type it cannot convert.
        const QVariant data = ui.list->itemData(i, Qt::UserRole);
        EXPECT_EQ(data.metaType(), QMetaType::fromType<DravoScsiLib::spDriveInfo>());
        const DravoScsiLib::spDriveInfo info = data.value<DravoScsiLib::spDriveInfo>();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->vendor, "Dravo   ");
    }
    // The first entry is selected and described.
    EXPECT_EQ(ui.list->currentIndex(), 0);
    EXPECT_EQ(ui.version->text(), QStringLiteral("Version: 1.2") + RedNote);

    // Choosing the second describes it.
    window->on_kalvixListCB_activated(1);
    EXPECT_EQ(ui.version->text(), QStringLiteral("Version: 1.5"));
    EXPECT_EQ(ui.update->text(), QStringLiteral("Res&tore"));
}

TEST_F(AppTest, NoKalvixGivesThePlaceholder)
{
    sim.AddForeign("b.kvxdisk");
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());

    // The placeholder is itself an entry, so the count is 1 even with no device. It carries no
    // icon and no user data, which sets it apart from a listed device.
    ASSERT_EQ(ui.list->count(), 1);
    EXPECT_EQ(ui.list->itemText(0), QStringLiteral("<No Kalvix detected>"));
    EXPECT_TRUE(ui.list->itemIcon(0).isNull());
    EXPECT_FALSE(ui.list->itemData(0, Qt::UserRole).isValid());
    // The list waits for a Kalvix to be connected, and says so.
    EXPECT_EQ(ui.version->text(),
              QStringLiteral("Connect a Kalvix with its USB cable; it is listed here as soon as it is detected."));
    EXPECT_FALSE(ui.list->isEnabled());
    EXPECT_FALSE(ui.update->isEnabled());
    EXPECT_FALSE(ui.reset->isEnabled());
    EXPECT_TRUE(ui.quit->isEnabled());
}

TEST_F(AppTest, DeviceThatDoesNotOpenIsLeftOut)
{
    // Set up like the second device, then spoiled by zeroing four bytes at offset 512 + 508 =
    // 1020, the end of the image's second 512-byte block.
    AddKalvix("a.kvxdisk", 0x12, "Broken", 0x01);
    AddKalvix("b.kvxdisk", 0x12, "Fine", 0x02);
    // Without the layout block's identifier the disk is no Kalvix disk.
    sim.WriteImage("a.kvxdisk", 512 + 508, {0, 0, 0, 0});
    WritePackage(0x15);
    auto window = OpenWindow();
    WindowControls ui(window.get());

    ASSERT_EQ(ui.list->count(), 1);
    EXPECT_EQ(ui.list->itemText(0), QStringLiteral("Fine - 02:4b:56:58:00:02"));
    EXPECT_TRUE(responder.Shown().isEmpty());
}

} // namespace
