// showMessageBox: composed text, captions, default and escape buttons, the
// codes returned for each way of closing the box, and its size.
#include <QMessageBox>
#include <QTimer>

#include "MessageBox.h"
#include "MessageBoxResponder.h"

#include <gtest/gtest.h>

namespace {

using Answer = MessageBoxResponder::Answer;

// The expected strings are spelled out in full because other tests build their expected box texts
// with composeMessageBoxText itself and would not notice a change in it.
TEST(MessageBox, ComposedTextPutsTheHeaderInBoldAboveABlankLine)
{
    EXPECT_EQ(composeMessageBoxText(QStringLiteral("Head"), QStringLiteral("Body")),
              QStringLiteral("<b><font size =\"+1\">Head</font></b><br><br>Body"));
    // A null header keeps its empty tags and the blank line, so the body follows the same markup
    // as it does below a real header.
    EXPECT_EQ(composeMessageBoxText(QString(), QStringLiteral("Body")),
              QStringLiteral("<b><font size =\"+1\"></font></b><br><br>Body"));
}

// Only the low byte of a code chooses the caption: 0x103 and 3 both give Yes, and 0x205 is
// reported as 5. A code with no caption of its own, 0 included, gives a text that names the masked
// number, not an empty string.
TEST(MessageBox, StandardButtonTexts)
{
    const struct
    {
        int code;
        const char* caption;
    } cases[] = {
        {1, "OK"},
        {2, "Cancel"},
        {3, "Yes"},
        {4, "No"},
        {0x103, "Yes"},
        {0x204, "No"},
        {5, "error: untranslated button text 5"},
        {0x205, "error: untranslated button text 5"},
        {0, "error: untranslated button text 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standardButtonText(c.code), QString::fromLatin1(c.caption)) << c.code;
}

struct BoxCase
{
    const char* name;
    // 0 means no button in that place. Adding 0x100 to a code makes its button the default one and
    // 0x200 makes it the escape button, so 0x103 is button 3 as the default.
    int buttons[3];
    QStringList captions; // passed in; empty ones give the standard caption
    Answer answer;
    const char* click;
    // The button's code without the flag bits: 0x2FF comes back as 255.
    int expected;
    QStringList shownButtons;
    // Empty where no code carries the 0x100 flag, as for a lone button 1; escapeButton is empty in
    // the same way without 0x200.
    const char* defaultButton;
    const char* escapeButton;
};

// Enter must return the default button's code, Escape and the close box the escape button's. With
// a single unflagged button, both ways of closing still return that button's code, 1 for OK.
TEST(MessageBox, ButtonsAndTheCodeOfTheAnswer)
{
    const BoxCase cases[] = {
        {"yes/no enter", {0x103, 0x204, 0}, {}, Answer::Enter, "", 3, {"Yes", "No"}, "Yes", "No"},
        {"yes/no escape", {0x103, 0x204, 0}, {}, Answer::Escape, "", 4, {"Yes", "No"}, "Yes", "No"},
        {"yes/no close box", {0x103, 0x204, 0}, {}, Answer::CloseBox, "", 4, {"Yes", "No"}, "Yes", "No"},
        {"ok/cancel enter", {0x101, 0x202, 0}, {}, Answer::Enter, "", 1, {"OK", "Cancel"}, "OK", "Cancel"},
        {"ok/cancel escape", {0x101, 0x202, 0}, {}, Answer::Escape, "", 2, {"OK", "Cancel"}, "OK", "Cancel"},
        {"ok/cancel close box",
         {0x101, 0x202, 0},
         {},
         Answer::CloseBox,
         "",
         2,
         {"OK", "Cancel"},
         "OK",
         "Cancel"},
        // A held key's repeats answer nothing: Esc closes the box afterwards.
        {"yes/no held enter", {0x103, 0x204, 0}, {}, Answer::HeldEnter, "", 4, {"Yes", "No"}, "Yes", "No"},
        {"ok/cancel held enter",
         {0x101, 0x202, 0},
         {},
         Answer::HeldEnter,
         "",
         2,
         {"OK", "Cancel"},
         "OK",
         "Cancel"},
        {"ok alone, escape", {1, 0, 0}, {}, Answer::Escape, "", 1, {"OK"}, "", ""},
        {"ok alone, close box", {1, 0, 0}, {}, Answer::CloseBox, "", 1, {"OK"}, "", ""},
        {"no click", {0x103, 0x204, 0}, {}, Answer::Click, "No", 4, {"Yes", "No"}, "Yes", "No"},
        {"unknown code",
         {5, 0, 0},
         {},
         Answer::Click,
         "error: untranslated button text 5",
         5,
         {"error: untranslated button text 5"},
         "",
         ""},
        {"code without a standard button",
         {10, 0, 0},
         {},
         Answer::Click,
         "error: untranslated button text 10",
         10,
         {"error: untranslated button text 10"},
         "",
         ""},
        {"codes without standard buttons, enter",
         {0x10A, 0x2FF, 0},
         {},
         Answer::Enter,
         "",
         10,
         {"error: untranslated button text 10", "error: untranslated button text 255"},
         "error: untranslated button text 10",
         "error: untranslated button text 255"},
        {"codes without standard buttons, escape",
         {0x10A, 0x2FF, 0},
         {},
         Answer::Escape,
         "",
         255,
         {"error: untranslated button text 10", "error: untranslated button text 255"},
         "error: untranslated button text 10",
         "error: untranslated button text 255"},
        {"own caption for a code without a standard button",
         {0x101, 200, 0},
         {"", "Later"},
         Answer::Click,
         "Later",
         200,
         {"OK", "Later"},
         "OK",
         ""},
        {"own captions",
         {0x101, 0x202, 6},
         {"Go", "", "Again"},
         Answer::Click,
         "Again",
         6,
         {"Go", "Cancel", "Again"},
         "Go",
         "Cancel"},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the box and afresh for each case: showMessageBox returns only once the box
        // is closed, so the responder's timer has to answer it from inside that call, and no
        // answer or record carries over.
        MessageBoxResponder responder;
        responder.Then(c.answer, QString::fromLatin1(c.click));
        // value() gives an empty string past the end of the list, so a case with captions {} asks
        // for three standard captions.
        const int result =
            showMessageBox(QStringLiteral("Caption"), QStringLiteral("Header"), QStringLiteral("Text"),
                           MB_Question, c.buttons[0], c.buttons[1], c.buttons[2], c.captions.value(0),
                           c.captions.value(1), c.captions.value(2));
        EXPECT_EQ(result, c.expected);
        ASSERT_EQ(responder.Shown().size(), 1);
        const ShownBox& box = responder.Shown().first();
        EXPECT_EQ(box.caption, QStringLiteral("Caption"));
        EXPECT_EQ(box.text, QStringLiteral("<b><font size =\"+1\">Header</font></b><br><br>Text"));
        EXPECT_EQ(box.icon, QMessageBox::Question);
        // Both lists are sorted because the order of the buttons depends on the platform's layout;
        // only the set of captions matters here.
        QStringList shown = box.buttons;
        QStringList expected = c.shownButtons;
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(box.defaultButton, QString::fromLatin1(c.defaultButton));
        EXPECT_EQ(box.escapeButton, QString::fromLatin1(c.escapeButton));
    }
}

// The width must be the larger of 400 and what the toolkit would choose by itself; the height must
// stay the toolkit's. Measuring the plain box in the same run keeps the expected numbers
// independent of the machine's fonts and style.
TEST(MessageBox, IsAtLeast400PixelsWideAndCannotBeResized)
{
    const struct
    {
        const char* name;
        QString caption;
        bool wide;
    } cases[] = {
        {"short", QStringLiteral("Kalvix"), false},
        // The box makes room for its caption: this one needs more than 400 pixels.
        {"long caption",
         QStringLiteral(
             "A caption much longer than the box's minimum width, which makes the box wider than it"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No answer is queued, so both boxes are closed with Escape; they are recorded in the
        // order shown, the plain one as entry 0.
        MessageBoxResponder responder;
        // The toolkit's own box with the same content gives the preferred size.
        QMessageBox plain(QMessageBox::Information, c.caption,
                          composeMessageBoxText(QStringLiteral("Header"), QStringLiteral("Short.")),
                          QMessageBox::Ok, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        plain.setTextFormat(Qt::RichText);
        plain.exec();
        showMessageBox(c.caption, QStringLiteral("Header"), QStringLiteral("Short."), MB_Information, MB_Ok,
                       MB_NoButton, MB_NoButton);
        ASSERT_EQ(responder.Shown().size(), 2);
        const QSize preferred = responder.Shown()[0].size;
        const ShownBox& box = responder.Shown()[1];
        // The checks on preferred prove that each case still exercises its branch: were the plain
        // short box 400 or wider, the minimum would not be tested.
        if (c.wide) {
            EXPECT_GT(preferred.width(), 400);
            EXPECT_EQ(box.size.width(), preferred.width());
        } else {
            EXPECT_LT(preferred.width(), 400);
            EXPECT_EQ(box.size.width(), 400);
        }
        EXPECT_EQ(box.size.height(), preferred.height());
        EXPECT_FALSE(box.sizeGripEnabled);
        EXPECT_EQ(box.minimumSize, box.maximumSize);
    }
}

// The icon codes are the application's own, so the mapping is checked for each of the five values
// of QMessageBox::Icon.
TEST(MessageBox, IconsMapToTheToolkitsIcons)
{
    const struct
    {
        int icon;
        QMessageBox::Icon shown;
    } cases[] = {{MB_NoIcon, QMessageBox::NoIcon},
                 {MB_Information, QMessageBox::Information},
                 {MB_Warning, QMessageBox::Warning},
                 {MB_Critical, QMessageBox::Critical},
                 {MB_Question, QMessageBox::Question}};
    for (const auto& c : cases) {
        MessageBoxResponder responder;
        showMessageBox(QStringLiteral("c"), QStringLiteral("h"), QStringLiteral("t"), c.icon, MB_Ok, 0, 0);
        ASSERT_EQ(responder.Shown().size(), 1);
        EXPECT_EQ(responder.Shown().first().icon, c.shown) << c.icon;
    }
}

} // namespace
