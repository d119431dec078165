// The window's form and appearance: widgets, geometry, texts, focus order,
// compiled-in images, and the window's meta-object.
#include <QAccessible>
#include <QBrush>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QResource>
#include <QScreen>
#include <QTemporaryDir>
#include <QtEndian>

#include "AppTest.h"
#include "DriveInfoMetaType.h"

namespace {

// Compared character for character with what the form produces, so a changed space or attribute in
// either place fails the tests that use W or RichBegin.
const QString RichBegin = QStringLiteral(
    "<html><head><meta name=\"qrichtext\" content=\"1\" /></head><body style=\" white-space: pre-wrap; "
    "font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;\"><p style=\" "
    "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
    "text-indent:0px;\">");
const QString RichEnd = QStringLiteral("</p></body></html>");

// W wraps a text in the whole document and S colours a fragment inside it. The nesting is W(S(x)):
// the span belongs within the paragraph, and the reverse order would never equal a tool tip.
QString W(const QString& x)
{
    return RichBegin + x + RichEnd;
}

QString S(const QString& x)
{
    return QStringLiteral("<span style=\" color:#000000;\">") + x + QStringLiteral("</span>");
}

// Each test gets a window of its own, opened on one emulated device and a package that is newer
// than the device.
class FormTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Device and package are in place before the window opens, so that the texts it shows from
        // the start already reflect them. Versions carry one digit per half byte: 0x15 is the
        // "package 1.5" that TextsAndToolTips finds in the title.
        AddKalvix("a.kvxdisk", 0x12);
        WritePackage(0x15);
        window = OpenWindow();
    }

    // Destroyed with the fixture, after TearDown has run but before the members of AppTest, since
    // a derived class's members go first.
    std::unique_ptr<cKalvixUpdater> window;
};

TEST_F(FormTest, WidgetsHaveTheirClassParentAndGeometry)
{
    // The parent is given by object name, while className is the Qt class. The geometry is
    // relative to that parent, so the rectangles inside infoGRP start from the group's own corner.
    struct Expected
    {
        const char* name;
        const char* className;
        const char* parent;
        QRect geometry;
    };
    // The two frames are 337 wide in a window fixed at 329, so their last 8 columns are cut off.
    // The separator begins at y = 80, right where the logo's 80 rows end.
    const Expected widgets[] = {
        {"separatorFrame", "QFrame", "cKalvixUpdaterClass", QRect(0, 80, 337, 17)},
        {"logoFrame", "QFrame", "cKalvixUpdaterClass", QRect(0, 0, 337, 80)},
        {"infoGRP", "QGroupBox", "cKalvixUpdaterClass", QRect(20, 110, 301, 151)},
        {"statusPB", "QProgressBar", "infoGRP", QRect(10, 90, 281, 16)},
        // The band between the list and the bar, centred where the form's
        // line of 281 x 20 at (10, 60) was: long texts wrap within it.
        {"versionLBL", "QLabel", "infoGRP", QRect(4, 51, 293, 39)},
        {"updateBtn", "QPushButton", "infoGRP", QRect(10, 120, 131, 23)},
        {"resetBtn", "QPushButton", "infoGRP", QRect(160, 120, 131, 23)},
        {"kalvixListCB", "QComboBox", "infoGRP", QRect(20, 20, 261, 31)},
        {"quitBtn", "QPushButton", "cKalvixUpdaterClass", QRect(130, 270, 75, 23)},
        {"label", "QLabel", "cKalvixUpdaterClass", QRect(10, 295, 311, 16)},
    };
    EXPECT_EQ(window->objectName(), QStringLiteral("cKalvixUpdaterClass"));
    // Creation order is the order of the window's children.
    QStringList created;
    // Direct children only: the controls inside infoGRP would otherwise be mixed into the list.
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        created << child->objectName();
    EXPECT_EQ(created, (QStringList{"separatorFrame", "logoFrame", "infoGRP", "quitBtn", "label"}));

    for (const Expected& expected : widgets) {
        SCOPED_TRACE(expected.name);
        QWidget* widget = window->findChild<QWidget*>(QString::fromLatin1(expected.name));
        // Fatal, because the lines below dereference the widget. It also ends the whole test, so
        // the lookups after the loop can rely on the named widgets being there.
        ASSERT_NE(widget, nullptr);
        // The meta-object's name is that of the most derived class with Q_OBJECT, so replacing a
        // widget by such a subclass fails here even though findChild would still accept it.
        EXPECT_STREQ(widget->metaObject()->className(), expected.className);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(expected.parent));
        EXPECT_EQ(widget->geometry(), expected.geometry);
    }

    auto* separator = window->findChild<QFrame*>(QStringLiteral("separatorFrame"));
    EXPECT_EQ(separator->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(separator->frameShadow(), QFrame::Raised);
    WindowControls ui(window.get());
    EXPECT_FALSE(ui.progress->isTextVisible());
    EXPECT_EQ(ui.progress->minimum(), 0);
    EXPECT_EQ(ui.progress->maximum(), 100);
    EXPECT_EQ(ui.version->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(ui.version->wordWrap());
    EXPECT_EQ(ui.list->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(ui.list->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    // family() returns the family asked for, not the font the platform substitutes, so this holds
    // on systems without MS Shell Dlg.
    const QFont font = window->findChild<QLabel*>(QStringLiteral("label"))->font();
    EXPECT_EQ(font.family(), QStringLiteral("MS Shell Dlg"));
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut());
}

TEST_F(FormTest, WindowHasAFixedSize)
{
    EXPECT_EQ(window->size(), QSize(329, 312));
    EXPECT_EQ(window->minimumSize(), QSize(329, 312));
    EXPECT_EQ(window->maximumSize(), QSize(329, 312));
    EXPECT_EQ(window->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Minimum and maximum are equal, so Qt clamps any requested size back to the fixed one.
    window->resize(500, 400);
    EXPECT_EQ(window->size(), QSize(329, 312));
}

// The window of 329 x 312 at half the difference of the work area's and its
// own size, each halved toward zero, the work area's origin not added. This
// process has the offscreen platform's default screen of 800 x 800; other
// screens are given to runs of this test in child processes, through the
// platform's configuration file, with the position they expect.
TEST_F(FormTest, WindowIsCentredInTheWorkArea)
{
    // Set only for the child processes started further down. The same test therefore has two
    // roles: with the variable it checks one position, without it it checks its own screen and
    // then starts a child for each case.
    const QByteArray expected = qgetenv("KALVIX_EXPECTED_WINDOW_POS");
    if (!expected.isEmpty()) {
        const QList<QByteArray> xy = expected.split(',');
        // Fatal, since both parts are indexed next.
        ASSERT_EQ(xy.size(), 2) << expected.constData();
        EXPECT_EQ(window->pos(), QPoint(xy[0].toInt(), xy[1].toInt()))
            << "screen " << QGuiApplication::primaryScreen()->availableGeometry().width() << "x"
            << QGuiApplication::primaryScreen()->availableGeometry().height();
        // Without this return a child would go on to start children of its own.
        return;
    }
    // The position below is only right for this screen: (800 - 329) / 2 = 235 and (800 - 312) / 2
    // = 244, with the half pixel of 235.5 dropped.
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
    EXPECT_EQ(window->pos(), QPoint(235, 244));

    // For 1920 x 1080 the differences are 1591 and 768, which gives (795, 384). The last case
    // tells truncation from rounding down: 300 - 329 = -29 becomes -14, where rounding down would
    // give -15.
    const struct
    {
        QRect screen;
        QPoint position;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), QPoint(795, 384)},
        {QRect(1920, 200, 1280, 1024), QPoint(475, 356)}, // a second screen: its origin is not added
        {QRect(0, 0, 1024, 769), QPoint(347, 228)},       // odd differences are halved toward zero
        {QRect(0, 0, 300, 200), QPoint(-14, -56)},        // smaller than the window: toward zero too
    };
    // Lives until the end of the test, so the configuration file outlasts each child that reads
    // it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.width() << "x" << c.screen.height() << "+" << c.screen.x()
                                        << "+" << c.screen.y());
        const QString config = dir.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        // Every case reuses the same file name; Truncate keeps no rest of a longer configuration
        // from the case before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Equal logical and base DPI and a ratio of 1 keep the child's coordinates unscaled, so
        // the positions in the table apply as they are.
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"S\", \"x\": %1, \"y\": %2, \"width\": %3, "
                                  "\"height\": %4, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                       .arg(c.screen.x())
                       .arg(c.screen.y())
                       .arg(c.screen.width())
                       .arg(c.screen.height())
                       .toUtf8());
        // Closing flushes the buffered text to disk, which has to happen before the child opens
        // the file.
        file.close();
        QProcess child;
        // setProcessEnvironment replaces the whole environment, so the child's starts as a copy of
        // this process's and only the two variables are set on top.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=") + config);
        environment.insert(QStringLiteral("KALVIX_EXPECTED_WINDOW_POS"),
                           QStringLiteral("%1,%2").arg(c.position.x()).arg(c.position.y()));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs this same executable, with the filter narrowing it to this one test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FormTest.WindowIsCentredInTheWorkArea")});
        // Also false when the child could not be started, not only after the two minutes are over.
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        // Exit code 0 alone would also be possible if the filter matched no test, for instance
        // after a rename. The summary line proves that one test really ran.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
}

TEST_F(FormTest, TextsAndToolTips)
{
    WindowControls ui(window.get());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kalvix updater - package 1.5"));
    EXPECT_EQ(window->findChild<QGroupBox*>(QStringLiteral("infoGRP"))->title(),
              QStringLiteral("Kalvix device list"));
    // Whole tool tips are compared, markup included; AccessibleNamesAndPlainDescriptions expects
    // the same sentences without it.
    EXPECT_EQ(ui.update->toolTip(), W(S(QStringLiteral("Update the Kalvix firmware"))));
    EXPECT_EQ(ui.reset->toolTip(), W(S(QStringLiteral("Reset Kalvix's settings to factory default"))));
    // The captions shown, with their mnemonics.
    EXPECT_EQ(ui.reset->text(), QStringLiteral("&Reset settings"));
    EXPECT_EQ(ui.quit->text(), QStringLiteral("&Quit"));
    // Only the wrapping of the notice is checked, its wording is left open.
    const QString notice = window->findChild<QLabel*>(QStringLiteral("label"))->text();
    EXPECT_TRUE(notice.startsWith(RichBegin) && notice.endsWith(RichEnd)) << notice.toStdString();
}

TEST_F(FormTest, FormTextsBeforeTheDeviceListIsFilled)
{
    // setupUi alone, as the window calls it: the texts the list later replaces.
    QWidget bare;
    // The form object only points to the widgets; they are children of bare and are deleted with
    // it.
    Ui_cKalvixUpdaterClass form;
    form.setupUi(&bare);
    EXPECT_EQ(bare.windowTitle(), QStringLiteral("Kalvix updater"));
    EXPECT_EQ(form.versionLBL->text(), W(QStringLiteral("Version:")));
    EXPECT_EQ(form.updateBtn->text(), QStringLiteral("&Update now"));
    EXPECT_EQ(form.statusPB->value(), 0);
}

TEST_F(FormTest, TabMovesFromTheListThroughTheButtons)
{
    WindowControls ui(window.get());
    QStringList order;
    QWidget* widget = ui.list;
    // The focus chain is a ring, so the walk ends when it is back at the list. The inner loop
    // skips the window and widgets that Tab does not stop at. The limit of 10 ends the walk if the
    // chain never returns to the list. Only the focus policy counts here, not whether a control is
    // enabled.
    do {
        order << widget->objectName();
        do {
            widget = widget->nextInFocusChain();
        } while (!(widget->focusPolicy() & Qt::TabFocus) || widget == window.get());
    } while (widget != ui.list && order.size() < 10);
    EXPECT_EQ(order, (QStringList{"kalvixListCB", "updateBtn", "resetBtn", "quitBtn"}));
    // The first control the window's focus chain reaches is the list.
    QWidget* first = window->nextInFocusChain();
    while (!(first->focusPolicy() & Qt::TabFocus))
        first = first->nextInFocusChain();
    EXPECT_EQ(first, ui.list);
}

// What assistive technologies read, in this process: names, plain-text
// descriptions (the tool tips without their markup), the list labelled by
// its group, the progress bar named for what it shows with the status text
// as its description while an operation reports one.
TEST_F(FormTest, AccessibleNamesAndPlainDescriptions)
{
    WindowControls ui(window.get());
    // A widget without an interface yields a text that no expectation matches, so the comparison
    // fails with a readable message instead of a null dereference.
    const auto text = [](QWidget* widget, QAccessible::Text which) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(which) : QStringLiteral("(no interface)");
    };
    // The names carry no "&": the mnemonic belongs to the caption, not to what is read aloud. The
    // bar's description is empty because no operation has reported a message yet.
    const struct
    {
        QWidget* widget;
        QString name;
        QString description;
    } controls[] = {
        {ui.update, QStringLiteral("Update"), QStringLiteral("Update the Kalvix firmware")},
        {ui.reset, QStringLiteral("Reset settings"),
         QStringLiteral("Reset Kalvix's settings to factory default")},
        {ui.quit, QStringLiteral("Quit"), QStringLiteral("Close the Kalvix updater")},
        {ui.progress, QStringLiteral("Progress"), QString()},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.widget->objectName().toStdString());
        EXPECT_EQ(text(control.widget, QAccessible::Name), control.name);
        EXPECT_EQ(text(control.widget, QAccessible::Description), control.description);
    }
    // The rich tool tips stay for the eye.
    EXPECT_TRUE(ui.update->toolTip().startsWith(RichBegin));
    EXPECT_FALSE(text(ui.list, QAccessible::Description).isEmpty());
    EXPECT_EQ(ui.list->accessibleName(), QStringLiteral("Kalvix device list"));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(ui.list);
    ASSERT_NE(list, nullptr);
    QStringList labels;
    // Each relation pairs an object with its role; the object here is the label, so its name is
    // the group's title. Comparing the whole list also rules out a second label.
    for (const auto& relation : list->relations(QAccessible::Label))
        labels << relation.first->text(QAccessible::Name);
    EXPECT_EQ(labels, QStringList{QStringLiteral("Kalvix device list")});

    // The message says 50% and the bar is set to 40 on purpose of the check: the description must
    // follow the message and the value must follow on_set_progess, neither derived from the other.
    window->on_set_message(QStringLiteral("Updating RootFS (50%)"));
    window->on_set_progess(40);
    EXPECT_EQ(text(ui.progress, QAccessible::Description), QStringLiteral("Updating RootFS (50%)"));
    QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(ui.progress)->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 40);
}

TEST_F(FormTest, AppearanceUsesTheImages)
{
    EXPECT_EQ(window->palette().brush(QPalette::Active, QPalette::Window).color(), QColor(255, 255, 255));
    EXPECT_EQ(window->palette().brush(QPalette::Disabled, QPalette::Window).color(), QColor(255, 255, 255));
    const QBrush logo =
        window->findChild<QFrame*>(QStringLiteral("logoFrame"))->palette().brush(QPalette::Window);
    // The size of the brush's texture shows that the image was really loaded; a missing one would
    // leave an empty pixmap.
    EXPECT_EQ(logo.texture().size(), QSize(795, 80));
    const QBrush bar =
        window->findChild<QFrame*>(QStringLiteral("separatorFrame"))->palette().brush(QPalette::Window);
    EXPECT_EQ(bar.texture().size(), QSize(795, 17));

    // The banner is painted: dark blue at the top of the frame, light at its bottom.
    const QImage shot = window->grab(QRect(0, 0, 329, 98)).toImage();
    const QColor top = shot.pixelColor(300, 1);
    const QColor bottom = shot.pixelColor(300, 78);
    EXPECT_LT(top.red(), 80);
    EXPECT_GT(top.blue(), top.red());
    EXPECT_GT(bottom.red(), 200);
    // Row 88 is the middle of the separator. The upper bound of 250 keeps it distinct from the
    // white window.
    const QColor separator = shot.pixelColor(300, 88);
    EXPECT_GT(separator.red(), 180);
    EXPECT_LT(separator.red(), 250);
    // The separator's last row is y = 96; the white window shows from y = 97.
    EXPECT_NE(shot.pixelColor(300, 96), QColor(255, 255, 255));
    EXPECT_EQ(shot.pixelColor(300, 97), QColor(255, 255, 255));
}

TEST_F(FormTest, ProgressAndMessagesOfAnOperationReachTheBarAndTheLabel)
{
    WindowControls ui(window.get());
    window->on_set_message(QStringLiteral("Updating RootFS (50%)"));
    EXPECT_EQ(ui.version->text(), QStringLiteral("Updating RootFS (50%)"));

    // Values outside 0-100 leave the bar as it was.
    const struct
    {
        int sent;
        int shown;
    } values[] = {{40, 40}, {150, 40}, {-1, 40}, {100, 100}, {101, 100}, {0, 0}};
    // The order matters, as each row starts from the value the one before left. After 40, a bar
    // that clamped would show 100 for 150 and 0 for -1, but 40 has to stay.
    for (const auto& v : values) {
        window->on_set_progess(v.sent);
        EXPECT_EQ(ui.progress->value(), v.shown) << v.sent;
    }
}

TEST(Resources, ImagesAreStoredWithTheirFormatsAndSizes)
{
    struct Expected
    {
        const char* path;
        QSize pixels;
        qint64 bytes; // -1: any
        const char* magic;
    };
    // The bitmap sizes follow from the format: a row of 795 pixels takes 2385 bytes, padded to
    // 2388, and 2388 x 80 plus 54 header bytes is 191094. With 17 rows it is 40650.
    const Expected images[] = {
        {":/images/Resources/logo.bmp", QSize(795, 80), 191094, "BM"},
        {":/images/Resources/bg_horizontal.bmp", QSize(795, 17), 40650, "BM"},
        {":/images/Resources/USBHD.png", QSize(16, 16), -1, "\x89PNG"},
    };
    // There is no fixture here, so the test makes this call itself before looking up the first
    // path.
    initUpdaterResources();
    for (const Expected& expected : images) {
        SCOPED_TRACE(expected.path);
        const QString path = QString::fromLatin1(expected.path);
        QResource resource(path);
        ASSERT_TRUE(resource.isValid());
        // Uncompressed storage is also what makes size() below comparable with the file's length,
        // as it reports the stored bytes.
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression);
        if (expected.bytes >= 0) {
            EXPECT_EQ(resource.size(), expected.bytes);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        EXPECT_TRUE(data.startsWith(expected.magic));
        if (data.startsWith("BM")) {
            // 24 bits per pixel, positive height: rows stored bottom-up.
            EXPECT_EQ(qFromLittleEndian<quint16>(data.constData() + 28), 24);
            // Offsets count from the start of the file: after the 14-byte file header, the height
            // is 8 bytes into the info header and the bit count 14 bytes in. The height is read as
            // signed because a negative one means rows stored top-down.
            EXPECT_EQ(qFromLittleEndian<qint32>(data.constData() + 22), expected.pixels.height());
        } else {
            // IHDR: bit depth 8, colour type 6 (RGBA).
            EXPECT_EQ(static_cast<quint8>(data[24]), 8);
            // IHDR's fields start at byte 16, after the 8-byte signature and the chunk's length
            // and type. Width and height take 8 bytes, so bit depth is at 24 and colour type at
            // 25.
            EXPECT_EQ(static_cast<quint8>(data[25]), 6);
        }
        const QPixmap pixmap(path);
        EXPECT_EQ(pixmap.size(), expected.pixels);
    }
}

TEST(WindowMetaObject, SlotsInTheirOrderAndTheDriveInfoType)
{
    const QMetaObject& meta = cKalvixUpdater::staticMetaObject;
    QStringList signatures;
    // Starting at methodOffset leaves out the methods inherited from the Qt base classes.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        signatures << QString::fromLatin1(meta.method(i).methodSignature());
    // The first four names have the form that connectSlotsByName looks for, on_, object name,
    // signal, with the object names checked in the geometry test. Renaming a widget or its slot
    // alone breaks that match.
    EXPECT_EQ(signatures,
              (QStringList{"on_kalvixListCB_activated(int)", "on_updateBtn_clicked()",
                           "on_resetBtn_clicked()", "on_quitBtn_clicked()", "on_set_message(QString)",
                           "on_set_progess(int)", "on_update_finished()", "on_reset_finished()"}));

    // A lookup by name finds only registered types, so this comes first. The equal ids below show
    // that the name and the C++ type lead to the same meta-type.
    registerDriveInfoMetaType();
    const QMetaType byName = QMetaType::fromName("DravoScsiLib::spDriveInfo");
    ASSERT_TRUE(byName.isValid());
    EXPECT_EQ(byName.id(), qMetaTypeId<DravoScsiLib::spDriveInfo>());
}

} // namespace
