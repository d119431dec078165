// kalvix-window-probe: starts the updater window as a user would (the
// operating system's disks, the rights check, the package of the current
// directory), normally offscreen, and reports what it shows: the text of every
// message box (answered with OK) and the entries of the device list once the
// window is up, which it then closes. Prints "exit N" with the status.
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

#include "Startup.h"
#include "cKalvixUpdater.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::printf("box %s\n", qPrintable(box->text().simplified()));
            std::fflush(stdout);
            box->done(QMessageBox::Ok);
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<cKalvixUpdater*>(widget);
            if (!window || !window->isVisible())
                continue;
            if (auto* list = window->findChild<QComboBox*>(QStringLiteral("kalvixListCB"))) {
                for (int i = 0; i < list->count(); ++i)
                    std::printf("list %s\n", qPrintable(list->itemText(i)));
            }
            std::fflush(stdout);
            window->close();
        }
    });
    poll.start(50);
    const int status = runUpdater(application);
    std::printf("exit %d\n", status);
    return status;
}
