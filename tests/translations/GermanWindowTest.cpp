// The window under a German system locale (the suite runs with
// LANG=de_DE.UTF-8): the translators that main installs turn the texts of
// every context into German, and the toolkit's own texts too.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLocale>

#include "AppTest.h"
#include "MessageBox.h"
#include "Startup.h"
#include "Translations.h"
#include "cKalvixThread.h"

namespace {

using Answer = MessageBoxResponder::Answer;

// Adds the translators to what AppTest sets up. A failed assertion in SetUp keeps the test body
// from running, so with another locale a test stops at the locale check and does not report each
// German text as a mismatch.
class GermanWindowTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The locale comes from the environment the suite is started with.
        ASSERT_EQ(QLocale::system().name(), QStringLiteral("de_DE"));
        // The static makes the installation happen once per process, on the first test that gets
        // here; later tests reuse the stored result, and a failed installation fails them too.
        static const bool installed = installTranslations(*qApp);
        ASSERT_TRUE(installed);
    }
};

TEST_F(GermanWindowTest, FormAndWindowTextsAreGerman)
{
    // Version bytes read as two hex digits: 0x12 is shown as 1.2 and 0x15 as 1.5. The device is
    // below the package here, which is what makes the button offer an update.
    AddKalvix("a.kvxdisk", 0x12, "Office");
    WritePackage(0x15);
    const std::unique_ptr<cKalvixUpdater> window = OpenWindow();
    ASSERT_TRUE(window->isPackageLoaded());
    const WindowControls controls(window.get());

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kalvix-Aktualisierung - Paket 1.5"));
    EXPECT_EQ(window->findChild<QGroupBox*>(QStringLiteral("infoGRP"))->title(),
              QStringLiteral("Kalvix-Geräteliste"));
    EXPECT_EQ(controls.quit->text(), QStringLiteral("&Beenden"));
    // Short enough for the form's fixed button width.
    EXPECT_EQ(controls.reset->text(), QStringLiteral("&Zurücksetzen"));
    // The closing angle bracket before the sentence and the span tag after it pin the whole
    // sentence while leaving the markup around it open.
    EXPECT_TRUE(controls.reset->toolTip().contains(
        QStringLiteral(">Die Kalvix-Einstellungen auf die Werkseinstellungen zurücksetzen</span>")));
    // The device is older than the package.
    EXPECT_EQ(controls.update->text(), QStringLiteral("&Aktualisieren"));
    EXPECT_TRUE(controls.version->text().contains(QStringLiteral("sollte aktualisiert werden")))
        << controls.version->text().toStdString();
}

TEST_F(GermanWindowTest, CommandBoxesAndButtonsAreGerman)
{
    // Device and package share version 1.5, so the same button now offers a restore.
    AddKalvix("a.kvxdisk", 0x15, "Lab");
    WritePackage(0x15);
    const std::unique_ptr<cKalvixUpdater> window = OpenWindow();
    const WindowControls controls(window.get());
    ASSERT_EQ(controls.update->text(), QStringLiteral("&Wiederherstellen"));

    // Both confirmations declined: nothing is written.
    responder.Then(Answer::Enter);
    // Answers are queued before the click because the boxes open while it is handled: Enter on the
    // first box leads to the second, which Escape dismisses.
    responder.Then(Answer::Escape);
    controls.reset->click();

    // Asserted rather than expected, since at(1) below needs two entries.
    ASSERT_EQ(responder.Shown().size(), 2);
    const ShownBox& first = responder.Shown().at(0);
    EXPECT_EQ(first.caption, QStringLiteral("Einstellungen zurücksetzen..."));
    EXPECT_TRUE(first.text.contains(
        QStringLiteral("Möchten Sie die Einstellungen wirklich auf die Werkseinstellungen zurücksetzen?")));
    EXPECT_EQ(first.buttons, (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));
    const ShownBox& second = responder.Shown().at(1);
    EXPECT_TRUE(
        second.text.contains(QStringLiteral("Sie sind dabei, die Einstellungen von „Lab“ zurückzusetzen.")));
    EXPECT_EQ(second.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Abbrechen")}));
}

// The causes after the usual texts are German too: a missing package, and
// a medium error while RootFS is written.
TEST_F(GermanWindowTest, CausesAreGerman)
{
    AddKalvix("a.kvxdisk", 0x12, "Office");
    sim.Install();
    // No package has been written yet, so startup ends with -1 after one box.
    EXPECT_EQ(runUpdater(*qApp), -1);
    ASSERT_EQ(responder.Shown().size(), 1);
    EXPECT_TRUE(responder.Shown().first().text.contains(
        QStringLiteral("Es gibt keine Paketdatei %1/kalvixupdate.cab. Fragen Sie Dravo nach dem Firmware-Paket")
            .arg(QDir::currentPath())))
        << responder.Shown().first().text.toStdString();

    WritePackage(0x15);
    const std::unique_ptr<cKalvixUpdater> window = OpenWindow();
    const WindowControls controls(window.get());
    const KalvixSim::ImagePartition& rootfs = Partition("a.kvxdisk", "RootFS");
    // The range includes its last block: a partition with first 100 and count 50 fails from 100 to
    // 149. As the whole of RootFS is bad, the error is expected at its first block, after
    // LinuxKernel went through.
    sim.Device("a.kvxdisk")->SetMediumError(rootfs.first, rootfs.first + rootfs.count - 1);
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    controls.update->click();
    // The update goes on after click returns, hence the wait. Four boxes are the one from
    // runUpdater, two confirmations and the failure; the operation must also have ended before the
    // version label is read.
    ASSERT_TRUE(WaitFor([&] { return responder.Shown().size() == 4 && !window->isOperationRunning(); }));
    EXPECT_TRUE(responder.Shown().last().text.contains(
        QStringLiteral("Medienfehler in Block %1 beim Schreiben von RootFS. Das Gerät meldet noch Version 1.2 und "
                       "seine Firmware ist jetzt unvollständig (LinuxKernel geschrieben, RootFS teilweise).")
            .arg(rootfs.first)))
        << responder.Shown().last().text.toStdString();
    EXPECT_TRUE(controls.version->text().contains(QStringLiteral("Firmware unvollständig")))
        << controls.version->text().toStdString();
}

TEST_F(GermanWindowTest, RefusalAndOtherContextsAreGerman)
{
    sim.Install();
    sim.Source().SetAccessRights(false);
    // A refusal for lack of rights returns 0, unlike the missing package above.
    EXPECT_EQ(runUpdater(*qApp), 0);
    ASSERT_EQ(responder.Shown().size(), 1);
    // The caption is a plain string, never translated.
    EXPECT_EQ(responder.Shown().first().caption, QStringLiteral("Kalvix updater"));
    // The expected text goes through composeMessageBoxText as well, so the test fixes the two
    // sentences and not how they are laid out.
    EXPECT_EQ(
        responder.Shown().first().text,
        composeMessageBoxText(
            QStringLiteral("Sie haben keine Berechtigung, auf das Kalvix-Laufwerk zuzugreifen."),
            QStringLiteral("Bitte wenden Sie sich an Ihren Netzwerkadministrator, um Ihre Berechtigungen "
                           "ändern zu lassen.")));
    sim.Source().SetAccessRights(true);

    // The operation threads' status texts, and the toolkit's own texts.
    EXPECT_EQ(cKalvixThread::tr("Updating %1 (%2%)").arg(QStringLiteral("RootFS")).arg(40),
              QStringLiteral("RootFS wird aktualisiert (40%)"));
    EXPECT_EQ(cKalvixThread::tr("Clearing users list"), QStringLiteral("Benutzerliste wird gelöscht"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ja"));
}

} // namespace
