#include "WholeText.h"

#include <QLabel>
#include <QStringList>
#include <QTextDocumentFragment>

bool labelHoldsText(const QLabel* label)
{
    // The label's own layout: the height its lines take at its width, and
    // the width of its longest word (the narrowest it can be wrapped to).
    return label->heightForWidth(label->width()) <= label->height() &&
           label->minimumSizeHint().width() <= label->width();
}

void showWholeText(QLabel* label, const QString& text)
{
    // The font the label inherits from its parent, without a size of its own.
    const QFont inherited = label->parentWidget() ? label->parentWidget()->font() : QFont();
    label->setFont(QFont());
    label->setText(text);
    bool holds = text.isEmpty() || labelHoldsText(label);
    for (int size = inherited.pointSize() - 1; !holds && size >= kWholeTextMinimumPointSize; --size) {
        QFont smaller = inherited;
        smaller.setPointSize(size);
        label->setFont(smaller);
        holds = labelHoldsText(label);
    }

    QString whole;
    if (!holds) {
        label->setFont(QFont());
        whole = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
        QStringList words = whole.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        do {
            words.removeLast();
            label->setText(words.join(QLatin1Char(' ')) + QChar(0x2026));
        } while (!words.isEmpty() && !labelHoldsText(label));
    }
    label->setToolTip(whole);
#if QT_CONFIG(accessibility)
    label->setAccessibleDescription(whole);
#endif
}
