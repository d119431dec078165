// The label under the device list shows every sentence whole: the version
// lines with their notes, the hints when no device or the chosen one has
// gone, and an operation's status texts; in English and German, at 96 and
// 144 DPI. Each language and DPI runs in a child process of this program,
// since both are fixed when the application starts.
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTextDocument>

#include <cmath>

#include "AppTest.h"
#include "Translations.h"
#include "WholeText.h"
#include "cKalvixThread.h"
#include "cKalvixUpdateThread.h"

namespace {

using Answer = MessageBoxResponder::Answer;

const char kChildVariable[] = "KALVIX_WHOLE_TEXT_CHILD";

// The text lies whole within the label, measured apart from the label's own
// layout: with the font metrics of the font it is shown in (a rich text
// through a text document of that font), wrapped at the label's width.
void ExpectWhole(const QLabel* label, const QString& shown, const QString& what)
{
    SCOPED_TRACE(what.toStdString());
    ASSERT_FALSE(shown.isEmpty());
    // Shown as it is: not shortened, and no tool tip stands in for it.
    EXPECT_EQ(label->text(), shown);
    EXPECT_TRUE(label->toolTip().isEmpty()) << label->toolTip().toStdString();
    EXPECT_GE(label->font().pointSize(), kWholeTextMinimumPointSize);

    const QRect box = label->contentsRect();
    QSize extent;
    if (Qt::mightBeRichText(shown)) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(shown);
        document.setTextWidth(box.width());
        extent = QSize(int(std::ceil(document.idealWidth())), int(std::ceil(document.size().height())));
    } else {
        extent =
            QFontMetrics(label->font()).boundingRect(box, Qt::TextWordWrap | Qt::AlignCenter, shown).size();
    }
    EXPECT_LE(extent.width(), box.width()) << shown.toStdString();
    EXPECT_LE(extent.height(), box.height())
        << shown.toStdString() << " in " << label->font().pointSize() << " pt";
}

class WholeTextTest : public AppTest
{
protected:
    // The window's label, checked to lie inside its group between the device
    // list and the progress bar.
    static const QLabel* Label(cKalvixUpdater* window)
    {
        const WindowControls ui(window);
        const QGroupBox* group = window->findChild<QGroupBox*>(QStringLiteral("infoGRP"));
        EXPECT_TRUE(group->contentsRect().contains(ui.version->geometry()))
            << ui.version->x() << "," << ui.version->y() << " in " << group->contentsRect().x() << ","
            << group->contentsRect().y();
        EXPECT_FALSE(ui.version->geometry().intersects(ui.list->geometry()));
        EXPECT_FALSE(ui.version->geometry().intersects(ui.progress->geometry()));
        return ui.version;
    }

    void CheckEverySentence();
};

void WholeTextTest::CheckEverySentence()
{
    const bool german = QLocale::system().language() == QLocale::German;
    if (german) {
        static const bool installed = installTranslations(*qApp);
        ASSERT_TRUE(installed);
    }
    // QT_FONT_DPI took effect: the toolkit scales the window by 1.5 at 144.
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio()),
              qEnvironmentVariableIntValue("QT_FONT_DPI"));
    const auto tr = [](const char* context, const char* text) {
        return QCoreApplication::translate(context, text);
    };

    // No device.
    WritePackage(0x15);
    {
        const std::unique_ptr<cKalvixUpdater> window = OpenWindow();
        ExpectWhole(Label(window.get()),
                    tr("cKalvixUpdater",
                       "Connect a Kalvix with its USB cable; it is listed here as soon as it is detected."),
                    QStringLiteral("no device"));
    }

    AddKalvix("a.kvxdisk", 0x12, "Office");
    AddKalvix("b.kvxdisk", 0x15, "Lab", 0x02);
    const std::unique_ptr<cKalvixUpdater> window = OpenWindow();
    const WindowControls ui(window.get());
    ASSERT_EQ(ui.list->count(), 2);
    const QLabel* label = Label(window.get());
    const QString version = tr("cKalvixUpdater", "Version:") + QStringLiteral(" 1.2");
    const auto noted = [&](const char* note) {
        return version + QStringLiteral("&nbsp;&nbsp;<i>(<b><font color=red>%1</font></b>)</i>")
                             .arg(tr("cKalvixUpdater", note));
    };
    ExpectWhole(label, noted("should be updated"), QStringLiteral("older version"));

    // The status texts of an update and of a reset, with the longest
    // component name.
    const QStringList statuses = {
        tr("cKalvixThread", "Updating %1 (%2%)").arg(QStringLiteral("LinuxKernel")).arg(100),
        tr("cKalvixUpdateThread", "Verifying %1 (%2%)").arg(QStringLiteral("LinuxKernel")).arg(100),
        tr("cKalvixThread", "Clearing users list"),
        tr("cKalvixThread", "Reset network settings"),
        tr("cKalvixThread", "Reset device name"),
    };
    for (const QString& status : statuses) {
        window->on_set_message(status);
        ExpectWhole(label, status, QStringLiteral("status"));
    }

    // Writes that fail leave the device marked: the settings (a medium error
    // in ConfLog during a reset), then the firmware (in RootFS during an
    // update), whose note comes first.
    const std::shared_ptr<KalvixSim::SimDevice> device = sim.Device("a.kvxdisk");
    const struct
    {
        QPushButton* button;
        const char* partition;
        const char* note;
    } failures[] = {{ui.reset, "ConfLog", "settings incomplete"},
                    {ui.update, "RootFS", "firmware incomplete"}};
    for (const auto& failure : failures) {
        window->refreshDeviceList();
        ASSERT_EQ(ui.list->currentIndex(), 0);
        const KalvixSim::ImagePartition& partition = Partition("a.kvxdisk", failure.partition);
        device->ClearFaults();
        device->SetMediumError(partition.first + 32, partition.first + partition.count - 1);
        const int shown = responder.Shown().size();
        responder.Then(Answer::Enter);
        responder.Then(Answer::Enter);
        failure.button->click();
        ASSERT_TRUE(
            WaitFor([&] { return responder.Shown().size() == shown + 3 && !window->isOperationRunning(); }));
        device->ClearFaults();
        ExpectWhole(label, noted(failure.note), QString::fromLatin1(failure.note));
    }

    // The chosen device is unplugged.
    ui.list->setCurrentIndex(1);
    window->on_kalvixListCB_activated(1);
    sim.Device("b.kvxdisk")->Unplug();
    window->refreshDeviceList();
    ASSERT_EQ(ui.list->currentIndex(), -1);
    ExpectWhole(
        label,
        tr("cKalvixUpdater", "The selected Kalvix is no longer connected. Choose a Kalvix in the list."),
        QStringLiteral("unplugged"));
}

TEST_F(WholeTextTest, EverySentenceOfTheLabelFitsWhole)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        CheckEverySentence();
        return;
    }
    const struct
    {
        const char* lang;
        int dpi;
    } cases[] = {{"C.UTF-8", 96}, {"C.UTF-8", 144}, {"de_DE.UTF-8", 96}, {"de_DE.UTF-8", 144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lang << " at " << c.dpi << " DPI");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(c.dpi));
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WholeTextTest.EverySentenceOfTheLabelFitsWhole")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
}

// A text that no font step holds is cut after a word, with an ellipsis; the
// whole text is then the tool tip and the accessible description. A text
// that fits again clears both.
TEST(WholeText, ShortenedOnlyAsTheLastResortWithTheWholeTextBeside)
{
    QWidget parent;
    QLabel* label = new QLabel(&parent);
    label->setWordWrap(true);
    label->setGeometry(0, 0, 120, QFontMetrics(parent.font()).lineSpacing());
    const QString whole =
        QStringLiteral("The selected Kalvix is no longer connected. Choose a Kalvix in the list.");

    showWholeText(label, whole);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(whole.startsWith(label->text().chopped(1))) << label->text().toStdString();
    EXPECT_TRUE(labelHoldsText(label));
    EXPECT_EQ(label->toolTip(), whole);
    EXPECT_EQ(label->accessibleDescription(), whole);
    EXPECT_EQ(label->font(), parent.font());

    showWholeText(label, QStringLiteral("Version: 1.2"));
    EXPECT_EQ(label->text(), QStringLiteral("Version: 1.2"));
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_TRUE(label->accessibleDescription().isEmpty());
    EXPECT_EQ(label->font(), parent.font());
}

} // namespace
