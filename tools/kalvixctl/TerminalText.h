// TerminalText: text from outside (a package's tags, a device's name, user
// names, addresses, SCSI identification, reasons that quote them) as the
// text output shows it. Control characters (C0, DEL and C1) become \uXXXX, so
// that such text never starts a line of its own, moves the cursor, recolours
// the terminal or sets its title. (The JSON output escapes them in JsonText.)
#ifndef KALVIXCTL_TERMINALTEXT_H
#define KALVIXCTL_TERMINALTEXT_H

#include <QString>

namespace kalvixctl {

// One value: controls as \uXXXX and the backslash doubled, so the shown text
// tells an escaped control from the same six characters.
QString Printable(const QString& text);

// A whole line built from such values and kalvixctl's own words, as the last
// step before it is printed: controls as \uXXXX, backslashes kept, so that a
// line whose values were already made Printable passes unchanged.
QString PrintableLine(const QString& text);

} // namespace kalvixctl

#endif
