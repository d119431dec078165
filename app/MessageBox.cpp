#include "MessageBox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QSpacerItem>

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

    const int codes[3] = {button0, button1, button2};
    const QString captions[3] = {button0Text, button1Text, button2Text};
    for (int i = 0; i < 3; ++i) {
        const QMessageBox::StandardButton standard = toStandardButton(codes[i]);
        if (codes[i] == MB_NoButton || standard == QMessageBox::NoButton)
            continue;
        QAbstractButton* button = box.addButton(standard);
        if (codes[i] & MB_Default)
            box.setDefaultButton(standard);
        if (codes[i] & MB_Escape)
            box.setEscapeButton(button);
    }

    box.adjustSize();
    box.setSizeGripEnabled(false);

    for (int i = 0; i < 3; ++i) {
        if (codes[i] == MB_NoButton)
            continue;
        QAbstractButton* button = box.button(toStandardButton(codes[i]));
        if (!button)
            continue;
        button->setText(captions[i].isEmpty() ? standardButtonText(codes[i]) : captions[i]);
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

    const int result = box.exec();
    // exec() answers the standard button that closed the box.
    if (QAbstractButton* clicked = box.clickedButton())
        return fromStandardButton(box.standardButton(clicked));
    return fromStandardButton(result);
}
