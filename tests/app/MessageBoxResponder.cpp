#include "MessageBoxResponder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

MessageBoxResponder::MessageBoxResponder()
{
    connect(&timer_, &QTimer::timeout, this, &MessageBoxResponder::Poll);
    timer_.start(10);
}

void MessageBoxResponder::Then(Answer answer, const QString& buttonCaption)
{
    answers_.append(Scripted{answer, buttonCaption});
}

bool MessageBoxResponder::Saw(const QString& fragment) const
{
    for (const ShownBox& box : shown_) {
        if (box.caption.contains(fragment) || box.text.contains(fragment))
            return true;
    }
    return false;
}

void MessageBoxResponder::Poll()
{
    QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;

    ShownBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons())
        seen.buttons.append(button->text());
    if (box->defaultButton())
        seen.defaultButton = box->defaultButton()->text();
    if (box->escapeButton())
        seen.escapeButton = box->escapeButton()->text();
    seen.size = box->size();
    seen.sizeGripEnabled = box->isSizeGripEnabled();
    seen.minimumSize = box->minimumSize();
    seen.maximumSize = box->maximumSize();
    shown_.append(seen);

    const Scripted next = answers_.isEmpty() ? Scripted{Answer::Escape, QString()} : answers_.takeFirst();
    switch (next.answer) {
    case Answer::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Answer::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Answer::CloseBox:
        box->close();
        break;
    case Answer::Click:
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == next.caption) {
                button->click();
                break;
            }
        }
        break;
    }
}
