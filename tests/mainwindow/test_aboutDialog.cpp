// The About dialog with the versions found at run time, its buttons and F1,
// and the Qt licence dialog.

#include "hdr/lensfunDb.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "imageio/exiftoolDaemon.h"
#include "mainwindow/aboutDialog.h"
#include "project/processingProject.h"
#include "windowFixture.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTextEdit>

#include <lcms2.h>

TEST(aboutVersions, littleCmsVersionDecoding)
{
    // The encoded number holds the major version in the thousands, the minor in the next two
    // digits and the patch in the last one: 2091 is 2, 09, 1 and reads "2.9.1". 2140 and 1190
    // cover two-digit minors, which must come out as 14 and 19, not as separate digits.
    const struct {
        int encoded;
        const char *text;
    } cases[] = {{2080, "2.8.0"}, {2091, "2.9.1"}, {2140, "2.14.0"}, {2160, "2.16.0"}, {1190, "1.19.0"}};
    for (const auto &c : cases)
        EXPECT_EQ(lcmsVersionText(c.encoded), c.text) << c.encoded;
}

TEST(aboutVersions, openExrVersionIsTheLibrarysOwn)
{
    const QString v = openExrVersionText();
    // The pattern has no end anchor, so text after the third number is accepted.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+").match(v).hasMatch()) << v.toStdString();
    // "1.7.0" would match the pattern above, so it has to be ruled out separately.
    EXPECT_NE(v, "1.7.0");
}

TEST_F(mainWindowTest, aboutListsTheRunTimeVersionsEachTimeItOpens)
{
    mainWindow w;
    w.show();
    QAction *aboutAct = probe::action(w, "aboutAct");
    ASSERT_NE(aboutAct, nullptr);
    ASSERT_TRUE(aboutAct->isEnabled());
    // The dialog is modal, yet trigger() has to return while it is open, since the checks below
    // run on the visible dialog.
    aboutAct->trigger();
    about *dlg = probe::find<about>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->isModal());
    const QString text = dlg->versionsText();
    // qVersion() gives the Qt loaded at run time, not the one compiled against. startsWith and the
    // endsWith below also pin which entries come first and last.
    EXPECT_TRUE(text.startsWith("Versions:\nQt: " + QString(qVersion()) + ", DCRAW: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("LIBRAW: " + rawLoadOptions::getLibrawVersion())) << text.toStdString();
    EXPECT_TRUE(text.contains("LCMS: " + lcmsVersionText(cmsGetEncodedCMMversion())));
    ASSERT_NE(w.project->lensDb, nullptr);
    EXPECT_TRUE(text.contains("\nLensfun DB: " + w.project->lensDb->getVersion() + ", "));
    EXPECT_TRUE(text.endsWith("OpenEXR: " + openExrVersionText()));
    EXPECT_FALSE(rawLoadOptions::getDcrawVersion().isEmpty());
    EXPECT_NE(rawLoadOptions::getDcrawVersion(), "?") << "dcraw is installed here";
    EXPECT_TRUE(text.contains("DCRAW: " + rawLoadOptions::getDcrawVersion()));

    // The exiftool version is whatever the running daemon says when the
    // dialog opens: close, let the daemon answer, open again.
    probe::find<QPushButton>(*dlg, "closeButton")->click();
    EXPECT_FALSE(dlg->isVisible());
    QDeadlineTimer deadline(20000);
    // qWait() keeps events running so the daemon's answer can arrive. Running out of time only
    // ends the loop; the check for an empty version at the end turns that into a failure.
    while (w.project->exiftool->getVersion().isEmpty() && !deadline.hasExpired())
        QTest::qWait(20);
    // The same dialog object is opened again, so its text has to be renewed on opening, not just
    // when it is built.
    aboutAct->trigger();
    EXPECT_TRUE(dlg->versionsText().contains("Exiftool: " + w.project->exiftool->getVersion() + ",\n"))
        << dlg->versionsText().toStdString();
    // With an empty version the contains() above could still match "Exiftool: ,", so this check is
    // what proves that a version was shown.
    EXPECT_FALSE(w.project->exiftool->getVersion().isEmpty());
    dlg->close();
}

TEST_F(mainWindowTest, aboutButtonsAndF1)
{
    mainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    about *dlg = probe::find<about>(w);
    ASSERT_NE(dlg, nullptr);

    // F1 does nothing while the dialog is hidden.
    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_TRUE(messages.empty());
    // Emitting the signal directly bypasses Qt's own shortcut matching, so the connected code
    // itself has to ignore F1 while the dialog is hidden.
    emit probe::find<QShortcut>(*dlg, "aboutLoggingShortcut")->activated();
    EXPECT_TRUE(messages.empty());

    probe::action(w, "aboutAct")->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    dlg->activateWindow();
    // Qt delivers a shortcut only in the active window, so the key press has to wait for
    // activation.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dlg));
    QTest::keyClick(dlg, Qt::Key_F1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith("Logging mode will be enabled when Lumidra is restarted!"));
    QTest::keyClick(dlg, Qt::Key_F1); // back to how it was
    ASSERT_EQ(messages.size(), 2u);
    // Emptied so that the next count starts from zero.
    messages.clear();

    // "Qt" names Qt's own box to the hook instead of blocking.
    probe::find<QPushButton>(*dlg, "qtButton")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "About Qt");

    // "Qt License (LGPL)" opens the licence text; "Ok" closes it.
    probe::find<QPushButton>(*dlg, "licenseButton")->click();
    qtLicense *licenceDialog = probe::find<qtLicense>(w);
    ASSERT_NE(licenceDialog, nullptr);
    EXPECT_TRUE(licenceDialog->isVisible());
    EXPECT_TRUE(licenceDialog->isModal());
    const QTextEdit *textArea = probe::find<QTextEdit>(*licenceDialog, "textArea");
    ASSERT_NE(textArea, nullptr);
    const QString licence = textArea->toPlainText();
    EXPECT_TRUE(licence.contains("GNU LESSER GENERAL PUBLIC LICENSE"));
    EXPECT_TRUE(licence.contains("Version 3, 29 June 2007"));
    EXPECT_TRUE(textArea->isReadOnly());
    EXPECT_GE(textArea->minimumWidth(), 500);
    EXPECT_GE(textArea->minimumHeight(), 350);
    probe::find<QPushButton>(*licenceDialog, "okButton")->click();
    EXPECT_FALSE(licenceDialog->isVisible());

    probe::find<QPushButton>(*dlg, "closeButton")->click();
    EXPECT_FALSE(dlg->isVisible());
    // Both titles are read after closing, so closing may only hide the dialogs; deleting them
    // would leave these pointers dangling.
    EXPECT_EQ(dlg->windowTitle(), "About");
    EXPECT_EQ(licenceDialog->windowTitle(), "Qt License (LGPL)");
}
