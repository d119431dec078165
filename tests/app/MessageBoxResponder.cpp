/*
 * Answers the program's modal message boxes so that tests run without a user. A timer polls for
 * the active box while an event loop runs, including the box's own; each new box is recorded and
 * then gets the next scripted answer. Tests therefore queue their answers before the action that
 * opens the boxes, and look at the record afterwards.
 */
#include "MessageBoxResponder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

MessageBoxResponder::MessageBoxResponder()
{
    connect(&timer_, &QTimer::timeout, this, &MessageBoxResponder::Poll);
    timer_.start(10);
}

void MessageBoxResponder::Then(Answer answer, const QString& buttonCaption)
{
    // Answers are used first in, first out; the caption matters for Click only.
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
    // Without this check a box left open would be recorded again and use up another answer at
    // every poll.
    if (box == left_) {
        // Left for the program to close; a box it never closes goes after a while.
        if (leftFor_.elapsed() >= kLeaveMs)
            QTest::keyClick(box, Qt::Key_Escape);
        return;
    }

    // Copied by value before the answer, which may close the box.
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
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        QMessageBox* other = qobject_cast<QMessageBox*>(widget);
        if (other && other != box && other->isVisible())
            seen.openBelow.append(other->text());
    }
    shown_.append(seen);

    // With no answer queued, Escape is sent, so an unexpected box does not block the test.
    const Scripted next = answers_.isEmpty() ? Scripted{Answer::Escape, QString()} : answers_.takeFirst();
    switch (next.answer) {
    case Answer::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Answer::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Answer::HeldEnter:
        // Once a held key repeats, every press it sends is marked as a
        // repeat; they reach the button with the focus and the box itself.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            const Qt::KeyboardModifiers modifiers =
                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            for (int repeat = 0; repeat < 3; ++repeat) {
                for (QWidget* target : {box->focusWidget(), static_cast<QWidget*>(box)}) {
                    // Checked before each press, as an earlier one may have closed the box.
                    if (!target || !box->isVisible())
                        continue;
                    QKeyEvent press(QEvent::KeyPress, key, modifiers, QStringLiteral("\r"), true);
                    QApplication::sendEvent(target, &press);
                }
            }
        }
        // Still open means the repeated presses did not close it; Escape then ends it.
        if (box->isVisible())
            QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Answer::Leave:
        left_ = box;
        leftFor_.start();
        break;
    case Answer::CloseBox:
        box->close();
        break;
    case Answer::Click:
        // The caption must match exactly, including any "&".
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == next.caption) {
                button->click();
                break;
            }
        }
        break;
    }
}
