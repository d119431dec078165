/*
 * Turns a program's output bytes into a grid of characters and a cursor. Feed splits the bytes
 * into escape sequences, control characters and text, which go to Escape, the cursor fields and
 * Put. Each row in screen_ stays exactly columns_ wide, so cells can be written by index; trailing
 * blanks are dropped only in the copies that the reading methods return. Feed may be called with
 * output cut at any byte, but the chunks must come in order, since the cursor, the pending wrap
 * and pending_ carry over.
 */
#include "TerminalScreen.h"

namespace {
QStringList WithoutTrailingBlanks(const QList<QString>& rows)
{
    QStringList lines;
    for (QString row : rows) {
        while (row.endsWith(QLatin1Char(' ')))
            row.chop(1);
        lines << row;
    }
    return lines;
}
} // namespace

TerminalScreen::TerminalScreen(int columns, int rows) : columns_(columns), rows_(rows)
{
    for (int i = 0; i < rows_; ++i)
        screen_.append(QString(columns_, QLatin1Char(' ')));
}

void TerminalScreen::LineFeed()
{
    // The column is left alone, so a bare LF continues below the same column. On the bottom row
    // the cursor stays put and the contents move up instead, which keeps screen_ at rows_ entries.
    if (row_ + 1 < rows_) {
        ++row_;
        return;
    }
    scrolled_.append(screen_.takeFirst());
    screen_.append(QString(columns_, QLatin1Char(' ')));
}

void TerminalScreen::Put(QChar c)
{
    // With 80 columns, the 80th character leaves column_ at 79 and only sets the flag; the 81st
    // starts the next row. A full row followed by CR LF therefore gives no extra blank row.
    if (wrapPending_) {
        column_ = 0;
        LineFeed();
        wrapPending_ = false;
    }
    screen_[row_][column_] = c;
    if (column_ + 1 < columns_)
        ++column_;
    else
        wrapPending_ = true;
}

void TerminalScreen::Escape(const QString& parameters, QChar command)
{
    const QStringList numbers = parameters.split(QLatin1Char(';'));
    // A missing, empty or zero parameter takes the fallback: ESC[H goes to row 0, column 0, and
    // ESC[5;10H to row 4, column 9.
    const auto number = [&](int index, int fallback) {
        const int value = index < numbers.size() ? numbers.at(index).toInt() : 0;
        return value > 0 ? value : fallback;
    };
    wrapPending_ = false;
    switch (command.toLatin1()) {
    case 'A':
        row_ = qMax(0, row_ - number(0, 1));
        break;
    case 'B':
        row_ = qMin(rows_ - 1, row_ + number(0, 1));
        break;
    case 'C':
        column_ = qMin(columns_ - 1, column_ + number(0, 1));
        break;
    case 'D':
        column_ = qMax(0, column_ - number(0, 1));
        break;
    case 'H':
        row_ = qMin(rows_, number(0, 1)) - 1;
        column_ = qMin(columns_, number(1, 1)) - 1;
        break;
    case 'K': {
        const int mode = numbers.first().toInt();
        const int from = mode == 0 ? column_ : 0;
        const int to = mode == 1 ? column_ + 1 : columns_;
        for (int i = from; i < to; ++i)
            screen_[row_][i] = QLatin1Char(' ');
        break;
    }
    case 'J': {
        const int mode = numbers.first().toInt();
        for (int r = 0; r < rows_; ++r) {
            if ((mode == 0 && r > row_) || (mode == 1 && r < row_) || mode == 2)
                screen_[r] = QString(columns_, QLatin1Char(' '));
        }
        // The loop handled whole rows; the cursor's own row is erased in part by K with the same
        // mode, from the cursor on for 0, up to and including it for 1.
        if (mode != 2)
            Escape(QString::number(mode), QLatin1Char('K'));
        break;
    }
    default:
        break; // colours, modes: nothing to show
    }
}

void TerminalScreen::Feed(const QByteArray& bytes)
{
    const QByteArray data = pending_ + bytes;
    pending_.clear();
    int i = 0;
    while (i < data.size()) {
        const unsigned char byte = static_cast<unsigned char>(data.at(i));
        if (byte == 0x1B) {
            // ESC [ parameters final, or ESC and one character.
            if (i + 1 >= data.size()) {
                // Kept from the ESC on, so the next call parses the sequence again from its start.
                pending_ = data.mid(i);
                return;
            }
            if (data.at(i + 1) != '[') {
                i += 2;
                continue;
            }
            int end = i + 2;
            while (end < data.size() && !(data.at(end) >= 0x40 && data.at(end) <= 0x7E))
                ++end;
            if (end >= data.size()) {
                pending_ = data.mid(i);
                return;
            }
            Escape(QString::fromLatin1(data.mid(i + 2, end - i - 2)), QLatin1Char(data.at(end)));
            i = end + 1;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) {
            if (byte == '\r') {
                column_ = 0;
                wrapPending_ = false;
            } else if (byte == '\n') {
                LineFeed();
                wrapPending_ = false;
            } else if (byte == '\b') {
                column_ = qMax(0, column_ - 1);
                wrapPending_ = false;
            } else if (byte == '\t') {
                // Stops at the next multiple of 8 or the last column: from 3 to 8, from 76 to 79.
                while (column_ + 1 < columns_ && (++column_ % 8) != 0) {
                }
            }
            ++i;
            continue;
        }
        // One UTF-8 character.
        const int length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (i + length > data.size()) {
            pending_ = data.mid(i);
            return;
        }
        for (QChar c : QString::fromUtf8(data.mid(i, length)))
            Put(c);
        i += length;
    }
}

QStringList TerminalScreen::Rows() const
{
    return WithoutTrailingBlanks(screen_);
}

QStringList TerminalScreen::History() const
{
    return WithoutTrailingBlanks(scrolled_) + Rows();
}

QString TerminalScreen::Text() const
{
    return Rows().join(QLatin1Char('\n'));
}

int TerminalScreen::RowContaining(const QString& text) const
{
    const QStringList rows = Rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).contains(text))
            return i;
    }
    return -1;
}
