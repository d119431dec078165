// The one way the updater shows a message: a bold header above the text, up
// to three buttons with their captions, at least 400 pixels wide, run
// modally without a parent window.
#ifndef KALVIX_MESSAGEBOX_H
#define KALVIX_MESSAGEBOX_H

#include <QString>

// Button codes of the application (the low eight bits name the button; a
// code may carry one of the two flags).
enum MessageBoxButton
{
    MB_NoButton = 0,
    MB_Ok = 1,
    MB_Cancel = 2,
    MB_Yes = 3,
    MB_No = 4,
    MB_Abort = 5,
    MB_Retry = 6,
    MB_Ignore = 7,
    MB_YesAll = 8,
    MB_NoAll = 9,
    MB_ButtonMask = 0xff,
    MB_Default = 0x100, // taken by Enter
    MB_Escape = 0x200   // taken by Esc and by the close box
};

// Icons of the application's boxes.
enum MessageBoxIcon
{
    MB_NoIcon = 0,
    MB_Information = 1,
    MB_Warning = 2,
    MB_Critical = 3,
    MB_Question = 4
};

// Shows the box and returns the code (without flags) of the button that
// closed it, 0 when none did. Empty captions give the standard ones.
int showMessageBox(const QString& caption, const QString& header, const QString& text, int icon, int button0,
                   int button1, int button2, QString button0Text = QString(), QString button1Text = QString(),
                   QString button2Text = QString());

// The standard caption of a button code ("OK", "Cancel", "Yes", "No").
QString standardButtonText(int button);

// The rich text the box shows: the header in bold, one size larger, a blank
// line, then the text.
QString composeMessageBoxText(const QString& header, const QString& text);

#endif
