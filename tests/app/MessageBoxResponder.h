// Answers the application's modal message boxes from a test: a timer finds
// the active QMessageBox, records what it shows and answers it with the next
// scripted answer (Escape when none is left, so that a test never hangs).
#ifndef KALVIX_TEST_MESSAGEBOXRESPONDER_H
#define KALVIX_TEST_MESSAGEBOXRESPONDER_H

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

struct ShownBox
{
    QString caption;
    QString text; // the composed rich text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // captions, in the box's order
    QString defaultButton;
    QString escapeButton;
    QSize size;
    bool sizeGripEnabled = true;
    QSize minimumSize;
    QSize maximumSize;
};

class MessageBoxResponder : public QObject
{
    Q_OBJECT

public:
    enum class Answer
    {
        Enter,    // the Return key
        Escape,   // the Esc key
        CloseBox, // the window's close box
        Click     // a click on the button with the given caption
    };

    MessageBoxResponder();

    // Queues the answer to the next box.
    void Then(Answer answer, const QString& buttonCaption = QString());

    const QList<ShownBox>& Shown() const { return shown_; }
    // Whether a box with this caption fragment or header appeared.
    bool Saw(const QString& fragment) const;
    void Clear() { shown_.clear(); }

private slots:
    void Poll();

private:
    struct Scripted
    {
        Answer answer;
        QString caption;
    };

    QTimer timer_;
    QList<Scripted> answers_;
    QList<ShownBox> shown_;
};

#endif
