// kalvix-window-probe: starts the updater window as a user would (the
// operating system's disks, the rights check, the package of the current
// directory), normally offscreen, and reports what it shows: the text of every
// message box and the entries of the device list once the window is up. Prints
// "exit N" with the status.
//
// Options:
//   --simulate         the emulated devices of the current directory (the
//                      *.kvxdisk files) instead of the operating system's disks
//   --update           once the list is up, click Update (or Restore) and answer
//                      the two confirmations (Yes, then OK), as a user would;
//                      the window closes after the result box
//   --screenshots DIR  save the screen as PNG files in DIR when the window is up
//                      and before each message box is answered
//   --follow FILE      keep the window open and print "follow T ENTRY | ENTRY..."
//                      (T: seconds since boot, from /proc/uptime) whenever the
//                      list's entries change, until FILE exists
// Without --update every message box is answered with OK and the window is
// closed as soon as its list is up.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "SimDiskSource.h"
#include "Startup.h"
#include "cKalvixUpdater.h"
#include "scsi/DiskSource.h"

namespace {
QString screenshotDir;

// The message box on screen, if any. Looked up among the top-level widgets
// rather than as the active modal widget: a window manager may not have made
// it active yet (or, as on a bare X display, ever).
QMessageBox* ShownBox()
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        return box;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}
int screenshotCount = 0;

// Seconds since boot, as the test scripts read them.
QString Uptime()
{
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!uptime.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(uptime.readLine()).section(QLatin1Char(' '), 0, 0);
}

void Screenshot(const QString& what)
{
    if (screenshotDir.isEmpty())
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString file = QStringLiteral("%1/%2-%3.png")
                             .arg(screenshotDir)
                             .arg(++screenshotCount, 2, 10, QLatin1Char('0'))
                             .arg(what);
    if (!screen || !screen->grabWindow(0).save(file))
        std::printf("screenshot %s failed\n", qPrintable(file));
}
} // namespace

int main(int argc, char** argv)
{
    bool simulate = false;
    bool update = false;
    QString followUntil;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0)
            simulate = true;
        else if (std::strcmp(argv[i], "--update") == 0)
            update = true;
        else if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc)
            screenshotDir = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--follow") == 0 && i + 1 < argc)
            followUntil = QString::fromLocal8Bit(argv[++i]);
    }
    QApplication application(argc, argv);
    KalvixSim::SimDiskSource simulatedDisks(QDir::currentPath().toStdString());
    if (simulate)
        DravoScsiLib::SetDiskSource(&simulatedDisks);

    bool clicked = false;
    bool resultShown = false;
    QString followed;
    QPointer<QMessageBox> answering;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* box = ShownBox()) {
            if (answering == box)
                return;
            answering = box;
            std::printf("box %s\n", qPrintable(box->text().simplified()));
            std::fflush(stdout);
            // With --update a question (Yes/No, OK/Cancel) is a confirmation,
            // answered as a user sure of it would; a box with OK alone is a
            // report.
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            if (update && !yes && ok && box->button(QMessageBox::Cancel))
                yes = ok;
            if (!update || !yes)
                resultShown = clicked;
            // Answered from the event loop, not from this timer's slot: the
            // answer may open the next box, whose loop must see this timer
            // again (Windows never runs a timer's slot inside itself). The
            // pause lets the box be drawn before the screenshot.
            QPointer<QMessageBox> shown(box);
            QPointer<QAbstractButton> answer(update ? yes : nullptr);
            QTimer::singleShot(screenshotDir.isEmpty() ? 0 : 300, [shown, answer] {
                Screenshot(QStringLiteral("box"));
                if (answer)
                    answer->click();
                else if (shown)
                    shown->done(QMessageBox::Ok);
            });
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<cKalvixUpdater*>(widget);
            if (!window || !window->isVisible())
                continue;
            auto* list = window->findChild<QComboBox*>(QStringLiteral("kalvixListCB"));
            auto* button = window->findChild<QPushButton*>(QStringLiteral("updateBtn"));
            if (update && !clicked) {
                if (!list || list->count() == 0 || !button || !button->isEnabled())
                    return; // not up yet
                for (int i = 0; i < list->count(); ++i)
                    std::printf("list %s\n", qPrintable(list->itemText(i)));
                std::fflush(stdout);
                Screenshot(QStringLiteral("window"));
                clicked = true;
                QTimer::singleShot(0, button, &QPushButton::click);
                return;
            }
            if (update && !resultShown)
                return; // the operation runs
            if (!followUntil.isEmpty() && list) {
                QStringList entries;
                for (int i = 0; i < list->count(); ++i)
                    entries << list->itemText(i);
                const QString shown = entries.join(QStringLiteral(" | "));
                if (shown != followed) {
                    followed = shown;
                    std::printf("follow %s %s\n", qPrintable(Uptime()), qPrintable(shown));
                    std::fflush(stdout);
                }
                if (!QFile::exists(followUntil))
                    return;
            }
            if (list) {
                for (int i = 0; i < list->count(); ++i)
                    std::printf("list %s\n", qPrintable(list->itemText(i)));
            }
            std::fflush(stdout);
            if (!update)
                Screenshot(QStringLiteral("window"));
            window->close();
        }
    });
    poll.start(50);
    const int status = runUpdater(application);
    DravoScsiLib::SetDiskSource(nullptr);
    std::printf("exit %d\n", status);
    return status;
}
