#include "MessageBox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextDocumentFragment>

namespace {

const int MinimumBoxWidth = 400;

// The application's button codes are the toolkit's old ones; today's toolkit
// names its buttons by other values.
QMessageBox::StandardButton toStandardButton(int code)
{
    switch (code & MB_ButtonMask) {
    case MB_Ok:
        return QMessageBox::Ok;
    case MB_Cancel:
        return QMessageBox::Cancel;
    case MB_Yes:
        return QMessageBox::Yes;
    case MB_No:
        return QMessageBox::No;
    case MB_Abort:
        return QMessageBox::Abort;
    case MB_Retry:
        return QMessageBox::Retry;
    case MB_Ignore:
        return QMessageBox::Ignore;
    case MB_YesAll:
        return QMessageBox::YesToAll;
    case MB_NoAll:
        return QMessageBox::NoToAll;
    default:
        return QMessageBox::NoButton;
    }
}

int fromStandardButton(int button)
{
    for (int code = MB_Ok; code <= MB_NoAll; ++code) {
        if (toStandardButton(code) == button)
            return code;
    }
    return MB_NoButton;
}

QMessageBox::Icon toIcon(int icon)
{
    switch (icon) {
    case MB_Information:
        return QMessageBox::Information;
    case MB_Warning:
        return QMessageBox::Warning;
    case MB_Critical:
        return QMessageBox::Critical;
    case MB_Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

// A Return or Enter key held down repeats; the repeats would answer the box
// (and the boxes after it) unread. This filter, installed on the application
// while a box runs, drops repeated Return and Enter presses meant for the box
// or for anything inside it. A fresh press still answers.
class RepeatedEnterFilter : public QObject
{
public:
    explicit RepeatedEnterFilter(QWidget* box) : box_(box) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const QKeyEvent* key = static_cast<const QKeyEvent*>(event);
        if (!key->isAutoRepeat() || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter))
            return false;
        const QWidget* target = qobject_cast<const QWidget*>(watched);
        return target && (target == box_ || box_->isAncestorOf(target));
    }

private:
    QWidget* box_;
};

} // namespace

QString composeMessageBoxText(const QString& header, const QString& text)
{
    return QStringLiteral("<b><font size =\"+1\">") + header + QStringLiteral("</font></b><br><br>") + text;
}

QString standardButtonText(int button)
{
    switch (button & MB_ButtonMask) {
    case MB_Ok:
        return QObject::tr("OK");
    case MB_Cancel:
        return QObject::tr("Cancel");
    case MB_Yes:
        return QObject::tr("Yes");
    case MB_No:
        return QObject::tr("No");
    default:
        return QStringLiteral("error: untranslated button text %1").arg(button & MB_ButtonMask);
    }
}

int showMessageBox(const QString& caption, const QString& header, const QString& text, int icon, int button0,
                   int button1, int button2, QString button0Text, QString button1Text, QString button2Text)
{
    QMessageBox box(toIcon(icon), caption, composeMessageBoxText(header, text), QMessageBox::NoButton,
                    nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::RichText);
#if QT_CONFIG(accessibility)
    // Assistive technologies read the box as a dialog named by its caption,
    // with its whole text, header first, as plain text.
    box.setAccessibleName(caption);
    box.setAccessibleDescription(
        QTextDocumentFragment::fromHtml(composeMessageBoxText(header, text)).toPlainText());
#endif

    const int codes[3] = {button0, button1, button2};
    const QString captions[3] = {button0Text, button1Text, button2Text};
    // A code the toolkit has no standard button for still gets a button of
    // its own (with the error caption unless one is passed in).
    QAbstractButton* buttons[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        if ((codes[i] & MB_ButtonMask) == MB_NoButton)
            continue;
        const QMessageBox::StandardButton standard = toStandardButton(codes[i]);
        if (standard != QMessageBox::NoButton)
            buttons[i] = box.addButton(standard);
        else
            buttons[i] = box.addButton(QString(), QMessageBox::AcceptRole);
        if (codes[i] & MB_Default)
            box.setDefaultButton(qobject_cast<QPushButton*>(buttons[i]));
        if (codes[i] & MB_Escape)
            box.setEscapeButton(buttons[i]);
    }

    box.adjustSize();
    box.setSizeGripEnabled(false);

    for (int i = 0; i < 3; ++i) {
        if (buttons[i])
            buttons[i]->setText(captions[i].isEmpty() ? standardButtonText(codes[i]) : captions[i]);
    }

    // The box fixes its own size when it is shown, from its layout's minimum;
    // a spacer as wide as the minimum width (less the margins) keeps it from
    // being narrower than 400 pixels. A wider box keeps its width.
    if (QGridLayout* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const QMargins margins = grid->contentsMargins();
        const int spacerWidth = MinimumBoxWidth - margins.left() - margins.right();
        grid->addItem(new QSpacerItem(spacerWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.resize(qMax(MinimumBoxWidth, box.width()), box.height());

    RepeatedEnterFilter repeatedEnter(&box);
    QCoreApplication::instance()->installEventFilter(&repeatedEnter);
    const int result = box.exec();
    QCoreApplication::instance()->removeEventFilter(&repeatedEnter);

    // exec() answers the standard button that closed the box, and something
    // opaque for a button of our own: the clicked button tells which it was.
    if (QAbstractButton* clicked = box.clickedButton()) {
        for (int i = 0; i < 3; ++i) {
            if (buttons[i] == clicked)
                return codes[i] & MB_ButtonMask;
        }
    }
    return fromStandardButton(result);
}
