/*
 * Checks styledMessageBox from outside: what exec() returns, the hook that can replace it, titles,
 * widths, delay, position and how message text is rendered. Tests that need a real modal box
 * register an action with onModal before exec(), because exec() blocks until that action closes
 * the box. The hook tests use a messageRecorder instead, which answers from a queue and lets them
 * inspect each recorded call. Buttons travel as a sum of flags, and the result is one of those
 * flags or 0.
 */
#include "widgetTestSupport.h"
#include "app/utils.h"
#include "widgets/styledMessageBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// The match is exact and the first hit in child order wins. Callers get nullptr when the box has
// no such button.
QPushButton *buttonWithText(QWidget *box, const QString &text)
{
    for (QPushButton *b : box->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Leaves out buttons without text, so the title bar's close button does not appear in the list.
// The order is that of findChildren, which is what the order check in the first test relies on.
QStringList buttonTexts(QWidget *box)
{
    QStringList t;
    for (QPushButton *b : box->findChildren<QPushButton *>())
        if (!b->text().isEmpty())
            t << b->text();
    return t;
}

struct clickCase_t {
    // Sum of flags: Ok 1, Cancel 2, Yes 4, No 8. So 14 asks for Yes, No and Cancel, and 12 for Yes
    // and No.
    int buttons;
    const char *click;  // button text, or "close" / "escape"
    // The single flag of the pressed button, or 0 when the box is dismissed by its close button or
    // Escape.
    int expected;
};

} // namespace

TEST(styledMessageBox, execReturnsTheFlagOfThePressedButton)
{
    const clickCase_t cases[] = {
        {1, "Ok", 1},     {14, "Yes", 4},       {14, "No", 8},       {14, "Cancel", 2},
        {12, "Yes", 4},   {12, "No", 8},        {3, "Cancel", 2},    {1, "close", 0},
        {12, "escape", 0}, {0, "close", 0},
    };
    for (const clickCase_t &c : cases) {
        styledMessageBox box(nullptr, styledMessageBox::Confirmation, "Replace the file?", c.buttons);
        const QString click = c.click;
        QStringList shown;
        // Must be registered before exec() below. The lambda writes to shown by reference, so the
        // button list is still available once the box has closed.
        onModal([&](QWidget *w) {
            shown = buttonTexts(w);
            if (click == "close") {
                // The title bar's close button: the only button without text.
                for (QPushButton *b : w->findChildren<QPushButton *>())
                    if (b->property("windowTitleButtonX").toBool())
                        b->click();
            } else if (click == "escape") {
                // The key goes to the box itself, not to one of its buttons.
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                QPushButton *b = buttonWithText(w, click);
                ASSERT_NE(b, nullptr) << c.click;
                b->click();
            }
        });
        EXPECT_EQ(box.exec(), c.expected) << "buttons " << c.buttons << " click " << c.click;
        // Buttons appear in the order Yes, No, Ok, Cancel, each only when asked for.
        QStringList expectedOrder;
        if (c.buttons & 4) expectedOrder << "Yes";
        if (c.buttons & 8) expectedOrder << "No";
        if (c.buttons & 1) expectedOrder << "Ok";
        if (c.buttons & 2) expectedOrder << "Cancel";
        EXPECT_EQ(shown, expectedOrder) << "buttons " << c.buttons;
    }
}

TEST(styledMessageBox, hookAnswersWithoutShowing)
{
    // Answers are used front to back: 8 for exec(), then 4 for the first static show(). The
    // recorder has to exist before either call, since its constructor installs the hook.
    messageRecorder recorder({8, 4});
    styledMessageBox box(nullptr, styledMessageBox::Warning, "Careful", 12);
    EXPECT_EQ(box.exec(), 8);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(styledMessageBox::show(nullptr, styledMessageBox::Error, "Broken", 12, "Error!"), 4);
    // Queue empty: the recorder answers Ok for boxes that have one.
    EXPECT_EQ(styledMessageBox::show(nullptr, styledMessageBox::Information, "Done"), 1);

    // An assertion that stops the test, because the lines below index the vector without a bounds
    // check.
    ASSERT_EQ(recorder.boxes.size(), 3u);
    EXPECT_EQ(recorder.boxes[0].kind, 2);
    // No title was passed for this box, so the hook receives the one derived from the kind; the
    // second box passes "Error!" and that text replaces it.
    EXPECT_EQ(recorder.boxes[0].title, QString("Warning"));
    EXPECT_EQ(recorder.boxes[0].text, QString("Careful"));
    EXPECT_EQ(recorder.boxes[0].buttons, 12);
    EXPECT_EQ(recorder.boxes[1].title, QString("Error!"));
    EXPECT_EQ(recorder.boxes[2].title, QString("Information"));
    // show() was called without a buttons argument, so this pins the default to Ok alone.
    EXPECT_EQ(recorder.boxes[2].buttons, 1);
}

TEST(styledMessageBox, hookCanBeRemoved)
{
    {
        messageRecorder recorder;
        EXPECT_TRUE(bool(styledMessageBox::messageHook()));
    }
    // The recorder's destructor at the end of the inner scope installs an empty function, which
    // converts to false.
    EXPECT_FALSE(bool(styledMessageBox::messageHook()));
}

TEST(styledMessageBox, kindsGiveTitlesAndUnknownKindKeepsTheBaseTitle)
{
    const char *titles[] = {"Information", "Warning", "Error", "Confirmation"};
    // Kinds count from 1 while the array counts from 0, hence kind - 1 in the lookups.
    for (int kind = 1; kind <= 4; ++kind) {
        styledMessageBox box(nullptr, kind, "x", 1);
        EXPECT_EQ(box.title(), QString(titles[kind - 1]));
        EXPECT_EQ(box.windowTitle(), QString(titles[kind - 1]));
    }
    styledMessageBox other(nullptr, 7, "x", 1);
    EXPECT_EQ(other.title(), QString("Lumidra " LUMIDRA_VERSION));
    other.setTitle("Own title");
    EXPECT_EQ(other.windowTitle(), QString("Own title"));
}

TEST(styledMessageBox, messageWidthDependsOnLengthAndCompactFlag)
{
    const QString text63(63, 'a'), text64(64, 'a');
    // Finds the message label by word wrap plus its shown text, which keeps the title label out.
    // The result -1 matches no expected width, so a missing label fails the test.
    auto minWidth = [](const styledMessageBox &box, const QString &text) {
        for (QLabel *l : box.findChildren<QLabel *>())
            if (l->wordWrap() && shownLabelText(l) == text)
                return l->minimumWidth();
        return -1;
    };
    // The limit lies between 63 and 64 characters: 63 gives 300, 64 gives 450. The last argument
    // of compactBox holds the width at 300 even for 64 characters.
    styledMessageBox shortBox(nullptr, 1, text63, 1);
    styledMessageBox longBox(nullptr, 1, text64, 1);
    styledMessageBox compactBox(nullptr, 1, text64, 1, 0, 0, 0, true);
    EXPECT_EQ(minWidth(shortBox, text63), 300);
    EXPECT_EQ(minWidth(longBox, text64), 450);
    EXPECT_EQ(minWidth(compactBox, text64), 300);
}

TEST(styledMessageBox, okDelayDisablesOnlyOk)
{
    styledMessageBox box(nullptr, 4, "Sure?", 1 | 4 | 8, 200);
    box.show();
    QPushButton *ok = buttonWithText(&box, "Ok");
    ASSERT_NE(ok, nullptr);
    // Checked before any events are processed after show(), so the delay of 200 cannot have run
    // out yet.
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(buttonWithText(&box, "Yes")->isEnabled());
    EXPECT_TRUE(buttonWithText(&box, "No")->isEnabled());
    // The 30000 ms are only an upper bound for slow machines; the wait ends as soon as Ok is
    // enabled.
    EXPECT_TRUE(QTest::qWaitFor([ok]() { return ok->isEnabled(); }, 30000));
    box.hide();
}

TEST(styledMessageBox, offsetsMoveTheCentredBox)
{
    // Same text and buttons as the second box, so both have the same size and centring cancels
    // out. Only the offsets, 30 right and 20 up, remain as the difference.
    styledMessageBox centred(nullptr, 1, "Where?", 1);
    centred.show();
    const QPoint base = centred.pos();
    centred.hide();
    styledMessageBox moved(nullptr, 1, "Where?", 1, 0, 30, -20);
    moved.show();
    EXPECT_EQ(moved.pos(), base + QPoint(30, -20));
    moved.hide();
}

// The message is rich text: a name from outside goes in escaped and is shown
// as it is, whatever it holds, with the box's own markup around it; a line
// break in the message breaks the line there.
TEST(styledMessageBox, messageIsRichTextShowingEscapedNamesAsGiven)
{
    for (const QString &name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        // The expected text is joined with + rather than arg(), so a percent sign inside a name is
        // compared literally.
        EXPECT_EQ(shownMessageText(QString("Cannot write file: %1. You may not have the required permissions.")
                                       .arg(htmlText(name))),
                  "Cannot write file: " + name + ". You may not have the required permissions.");
        EXPECT_EQ(shownMessageText("Error while loading the settings file.<br><br>" + htmlText(name)),
                  "Error while loading the settings file.\n\n" + name);
        EXPECT_EQ(shownMessageText("Are you sure you want to remove <b>" + htmlText(name) + "</b> from the sequence?"),
                  "Are you sure you want to remove " + name + " from the sequence?");
    }
    // Nothing fills in the %1 here: the box must show it untouched and turn the plain newline into
    // a line break.
    EXPECT_EQ(shownMessageText("%1 already exists.\nDo you want to replace it?"),
              "%1 already exists.\nDo you want to replace it?");
    EXPECT_EQ(shownMessageText("Failed to load project.\nNot enough memory!<br>(x)"),
              "Failed to load project.\nNot enough memory!\n(x)");
    // A message already wrapped in html tags must give the same result as a bare one: tags vanish
    // and each br becomes one newline.
    EXPECT_EQ(shownMessageText("<html>A note.<br><br>Another <b>one</b>.</html>"), "A note.\n\nAnother one.");
    // A whole plain message escaped keeps its spaces too.
    EXPECT_EQ(shownMessageText(QString("Cannot open /p/two  spaces/a&b.jpg: gone").toHtmlEscaped()),
              "Cannot open /p/two  spaces/a&b.jpg: gone");
}
