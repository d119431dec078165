// The updater window's form: every widget at a fixed place and size, no
// layout manager, in the manner of the toolkit's form generator. The window
// builds it once the package has been loaded.
#ifndef CKALVIXUPDATERFORM_H
#define CKALVIXUPDATERFORM_H

#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QWidget>

class Ui_cKalvixUpdaterClass
{
public:
    // Creation order: it fixes the stacking. The tab order is set apart:
    // the device list, Update, Reset settings, Quit.
    QFrame* separatorFrame;
    QFrame* logoFrame;
    QGroupBox* infoGRP;
    QProgressBar* statusPB;
    QLabel* versionLBL;
    QPushButton* updateBtn;
    QPushButton* resetBtn;
    QComboBox* kalvixListCB;
    QPushButton* quitBtn;
    QLabel* label;

    void setupUi(QWidget* window)
    {
        window->setObjectName(QString::fromLatin1("cKalvixUpdaterClass"));
        window->resize(QSize(329, 312).expandedTo(window->minimumSizeHint()));
        QSizePolicy windowPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        windowPolicy.setHeightForWidth(window->sizePolicy().hasHeightForWidth());
        window->setSizePolicy(windowPolicy);
        window->setMinimumSize(QSize(329, 312));
        window->setMaximumSize(QSize(329, 312));
        window->setContextMenuPolicy(Qt::DefaultContextMenu);

        // The frames are wider than the window; what lies beyond its right
        // edge is clipped.
        separatorFrame = new QFrame(window);
        separatorFrame->setObjectName(QString::fromLatin1("separatorFrame"));
        separatorFrame->setGeometry(QRect(0, 80, 337, 17));
        separatorFrame->setFrameShape(QFrame::NoFrame);
        separatorFrame->setFrameShadow(QFrame::Raised);

        logoFrame = new QFrame(window);
        logoFrame->setObjectName(QString::fromLatin1("logoFrame"));
        logoFrame->setGeometry(QRect(0, 0, 337, 80));
        logoFrame->setFrameShape(QFrame::NoFrame);
        logoFrame->setFrameShadow(QFrame::Raised);

        infoGRP = new QGroupBox(window);
        infoGRP->setObjectName(QString::fromLatin1("infoGRP"));
        infoGRP->setGeometry(QRect(20, 110, 301, 151));

        statusPB = new QProgressBar(infoGRP);
        statusPB->setObjectName(QString::fromLatin1("statusPB"));
        statusPB->setGeometry(QRect(10, 90, 281, 16));
        statusPB->setValue(0);
        statusPB->setTextVisible(false);

        versionLBL = new QLabel(infoGRP);
        versionLBL->setObjectName(QString::fromLatin1("versionLBL"));
        // The band between the device list and the progress bar, centred on
        // the same point as the form's line of 281 x 20 at (10, 60): one line
        // shows as before; a longer text wraps within the band.
        versionLBL->setGeometry(QRect(4, 51, 293, 39));
        versionLBL->setAlignment(Qt::AlignCenter);
        versionLBL->setWordWrap(true);

        updateBtn = new QPushButton(infoGRP);
        updateBtn->setObjectName(QString::fromLatin1("updateBtn"));
        updateBtn->setGeometry(QRect(10, 120, 131, 23));
        updateBtn->setFocusPolicy(Qt::StrongFocus);

        resetBtn = new QPushButton(infoGRP);
        resetBtn->setObjectName(QString::fromLatin1("resetBtn"));
        resetBtn->setGeometry(QRect(160, 120, 131, 23));
        resetBtn->setFocusPolicy(Qt::StrongFocus);

        kalvixListCB = new QComboBox(infoGRP);
        kalvixListCB->setObjectName(QString::fromLatin1("kalvixListCB"));
        kalvixListCB->setGeometry(QRect(20, 20, 261, 31));
        QSizePolicy listPolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
        listPolicy.setHeightForWidth(kalvixListCB->sizePolicy().hasHeightForWidth());
        kalvixListCB->setSizePolicy(listPolicy);

        quitBtn = new QPushButton(window);
        quitBtn->setObjectName(QString::fromLatin1("quitBtn"));
        quitBtn->setGeometry(QRect(130, 270, 75, 23));
        quitBtn->setFocusPolicy(Qt::StrongFocus);

        label = new QLabel(window);
        label->setObjectName(QString::fromLatin1("label"));
        label->setGeometry(QRect(10, 295, 311, 16));
        QFont labelFont;
        labelFont.setFamilies({QString::fromLatin1("MS Shell Dlg")});
        labelFont.setPointSize(8);
        labelFont.setBold(false);
        labelFont.setItalic(false);
        labelFont.setUnderline(false);
        labelFont.setWeight(QFont::Normal);
        labelFont.setStrikeOut(false);
        label->setFont(labelFont);

        // The keyboard's way through the window: the device list first, then
        // the commands on it, then Quit.
        QWidget::setTabOrder(kalvixListCB, updateBtn);
        QWidget::setTabOrder(updateBtn, resetBtn);
        QWidget::setTabOrder(resetBtn, quitBtn);

        retranslateUi(window);

        QMetaObject::connectSlotsByName(window);
    }

    // Every text in full, as the translation tools extract it: rich texts are
    // one paragraph of the form's font, the tool tips in a black span. The
    // buttons' captions mark their mnemonic with '&'. What assistive
    // technologies read is plain text: the buttons' descriptions are their
    // tool tips without markup.
    void retranslateUi(QWidget* window)
    {
        window->setWindowTitle(QCoreApplication::translate("cKalvixUpdaterClass", "Kalvix updater"));
        infoGRP->setTitle(QCoreApplication::translate("cKalvixUpdaterClass", "Kalvix device list"));
        versionLBL->setText(QCoreApplication::translate(
            "cKalvixUpdaterClass",
            "<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
            "<body style=\" white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; "
            "font-style:normal; text-decoration:none;\"><p style=\" margin-top:0px; margin-bottom:0px; "
            "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\">"
            "Version:"
            "</p></body></html>"));
#if QT_CONFIG(tooltip)
        updateBtn->setToolTip(QCoreApplication::translate(
            "cKalvixUpdaterClass",
            "<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
            "<body style=\" white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; "
            "font-style:normal; text-decoration:none;\"><p style=\" margin-top:0px; margin-bottom:0px; "
            "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\">"
            "<span style=\" color:#000000;\">Update the Kalvix firmware</span>"
            "</p></body></html>"));
#endif
        updateBtn->setText(QCoreApplication::translate("cKalvixUpdaterClass", "&Update now"));
#if QT_CONFIG(tooltip)
        resetBtn->setToolTip(QCoreApplication::translate(
            "cKalvixUpdaterClass",
            "<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
            "<body style=\" white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; "
            "font-style:normal; text-decoration:none;\"><p style=\" margin-top:0px; margin-bottom:0px; "
            "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\">"
            "<span style=\" color:#000000;\">Reset Kalvix's settings to factory default</span>"
            "</p></body></html>"));
#endif
        resetBtn->setText(QCoreApplication::translate("cKalvixUpdaterClass", "&Reset settings"));
        quitBtn->setText(QCoreApplication::translate("cKalvixUpdaterClass", "&Quit"));
#if QT_CONFIG(accessibility)
#if QT_CONFIG(tooltip)
        updateBtn->setAccessibleDescription(
            QTextDocumentFragment::fromHtml(updateBtn->toolTip()).toPlainText());
        resetBtn->setAccessibleDescription(
            QTextDocumentFragment::fromHtml(resetBtn->toolTip()).toPlainText());
#endif
        quitBtn->setAccessibleDescription(
            QCoreApplication::translate("cKalvixUpdaterClass", "Close the Kalvix updater"));
        // The list is named by its group's title (where the platform names a
        // list by its current entry, the title is its label instead).
        kalvixListCB->setAccessibleName(infoGRP->title());
        kalvixListCB->setAccessibleDescription(QCoreApplication::translate(
            "cKalvixUpdaterClass", "Choose the Kalvix that the commands work on"));
        // Its description follows the operation's status text while one runs.
        statusPB->setAccessibleName(QCoreApplication::translate("cKalvixUpdaterClass", "Progress"));
#endif
        label->setText(QCoreApplication::translate(
            "cKalvixUpdaterClass",
            "<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
            "<body style=\" white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; "
            "font-style:normal; text-decoration:none;\"><p style=\" margin-top:0px; margin-bottom:0px; "
            "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\">"
            "Copyright &copy; Dravo. All rights reserved."
            "</p></body></html>"));
    }
};

namespace Ui {
class cKalvixUpdaterClass : public Ui_cKalvixUpdaterClass
{
};
} // namespace Ui

#endif
