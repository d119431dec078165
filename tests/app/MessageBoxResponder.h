// Answers the application's modal message boxes from a test: a timer finds
// the active QMessageBox, records what it shows and answers it with the next
// scripted answer (Escape when none is left, so that a test never hangs).
#ifndef KALVIX_TEST_MESSAGEBOXRESPONDER_H
#define KALVIX_TEST_MESSAGEBOXRESPONDER_H

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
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
    // The headers and texts of the other message boxes still shown when
    // this one appeared.
    QStringList openBelow;
};

class MessageBoxResponder : public QObject
{
    Q_OBJECT

public:
    enum class Answer
    {
        Enter,     // the Return key
        Escape,    // the Esc key
        CloseBox,  // the window's close box
        Click,     // a click on the button with the given caption
        HeldEnter, // Return and Enter as a key held down repeats them, then Esc if the box is still open
        Leave      // nothing: the program is to close the box (Esc after kLeaveMs)
    };

    static const int kLeaveMs = 10000;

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
    QPointer<QMessageBox> left_; // the box being left open
    QElapsedTimer leftFor_;
};

#endif
