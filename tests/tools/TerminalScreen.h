// TerminalScreen: what a terminal of a given size shows after a program's
// output, for tests that read the screen as a user would. It knows what
// kalvixctl and the terminal's own echo send: printable text (UTF-8), CR,
// LF, backspace, tab, the cursor movements ESC[nA/B/C/D and ESC[r;cH, and
// the erasures ESC[K and ESC[J; other escape sequences are skipped. A line
// that reaches the last column wraps (after the next character, as
// terminals do), and lines scrolled off the top are kept in History().
#ifndef KALVIX_TEST_TERMINALSCREEN_H
#define KALVIX_TEST_TERMINALSCREEN_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class TerminalScreen
{
public:
    TerminalScreen(int columns, int rows);

    void Feed(const QByteArray& bytes);

    // The visible rows, top to bottom, without trailing blanks.
    QStringList Rows() const;
    // Everything scrolled off the top, then Rows().
    QStringList History() const;
    // Rows() joined by newlines, for failure messages.
    QString Text() const;
    // The index of the first visible row that contains text; -1 when none.
    int RowContaining(const QString& text) const;

    int Columns() const { return columns_; }

private:
    void Put(QChar c);
    void LineFeed();
    void Escape(const QString& parameters, QChar command);

    int columns_;
    int rows_;
    QList<QString> screen_;
    QStringList scrolled_;
    int row_ = 0;
    int column_ = 0;
    bool wrapPending_ = false;
    QByteArray pending_; // an incomplete UTF-8 sequence or escape sequence
};

#endif
