/*
 * Drives four small widgets and a push button with synthetic events, then checks them through
 * signal spies, dynamic properties and pixels read from grabbed images. Slots and events are
 * called directly where a step must happen exactly once, and the event loop runs only where a real
 * timer is under test. Pixel checks use widget coordinates as image coordinates, which holds at a
 * device pixel ratio of 1.
 */
#include "testSupport.h"
#include "widgets/clickableLabel.h"
#include "widgets/myQComboBox.h"
#include "widgets/myQPushButton.h"
#include "widgets/myScrollArea.h"
#include "widgets/spinner.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

TEST(clickableLabel, reportsLeftClicksOnlyAndKeepsNoSelection)
{
    clickableLabel clickable("name", true), plain("name", false);
    EXPECT_TRUE(clickable.property("editableLabelClickable").toBool());
    EXPECT_TRUE(plain.property("editableLabel").toBool());
    EXPECT_TRUE(clickable.isReadOnly());
    EXPECT_EQ(clickable.focusPolicy(), Qt::NoFocus);

    // One spy covers the whole test, so its count accumulates: 0 after the right and middle
    // clicks, 1 after the left one, and still 1 after the context menu event at the end.
    QSignalSpy clicked(&clickable, &clickableLabel::clicked);
    QTest::mouseClick(&clickable, Qt::RightButton);
    QTest::mouseClick(&clickable, Qt::MiddleButton);
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(&clickable, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    clickable.selectAll();
    EXPECT_FALSE(clickable.hasSelectedText());
    // The text has four characters, so on an ordinary line edit this would leave "nam" selected.
    // Both ways of selecting from code must end with nothing selected.
    clickable.setSelection(0, 3);
    EXPECT_FALSE(clickable.hasSelectedText());

    // Qt offers an ignored context menu event to the parent widget, so leaving it unaccepted lets
    // a container show its own menu.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(2, 2));
    QApplication::sendEvent(&clickable, &menu);
    EXPECT_FALSE(menu.isAccepted());
    EXPECT_EQ(clicked.count(), 1);
}

TEST(spinner, ignoresTheMouseAndAdvancesOnlyWhileVisible)
{
    QWidget view;
    view.resize(200, 200);
    // The parent owns the spinner, so it goes away with the view and must not be deleted here.
    auto *s = new spinner(&view);
    EXPECT_TRUE(s->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(s->size(), QSize(80, 80));
    // Timer ticks while hidden leave the ring where it is.
    s->hide();
    // The explicit hide() comes first because showing a parent also shows children that were not
    // hidden on purpose.
    view.show();
    // The slot is called by name and runs at once, since caller and object share a thread.
    // invokeMethod returns false if no such slot exists, so renaming it fails here instead of
    // silently skipping the ticks.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(QMetaObject::invokeMethod(s, "timerSlot"));
    EXPECT_EQ(s->currentSegment(), 0);
    s->show();
    // No event loop runs between show() and the next check, so the spinner's own timer cannot add
    // a tick and the segment is exactly 1.
    ASSERT_TRUE(QMetaObject::invokeMethod(s, "timerSlot"));
    EXPECT_EQ(s->currentSegment(), 1);
    // And the real timer drives it once shown.
    EXPECT_TRUE(QTest::qWaitFor([s]() { return s->currentSegment() >= 3; }, 30000));
    // The view below receives clicks on the spinner's area.
    EXPECT_EQ(view.childAt(s->geometry().center()), nullptr);

    // Twelve dots on a ring, nothing in the middle; the highlight moves
    // with the segment, so two frames differ on the ring only.
    auto ringAlpha = [](const QImage &img) {
        int painted = 0;
        // Dot i lies at i * 30 degrees around the centre (40, 40). For i = 1 the offsets are cos
        // 30 * 28 = 24 and sin 30 * 28 = 14, so the 5 by 5 search is centred on (64, 54).
        for (int i = 0; i < 12; ++i) {
            const double a = i * 2.0 * M_PI / 12.0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    // Dots sit 28 px from the centre (radius 40 less two dot radii);
                    // the ring turns slowly, so look for any painted pixel nearby.
                    const int x = 40 + int(std::lround(std::cos(a) * 28)) + dx;
                    const int y = 40 + int(std::lround(std::sin(a) * 28)) + dy;
                    if (qAlpha(img.pixel(x, y)) > 0) {
                        ++painted;
                        // Setting both counters past their limit leaves both loops, so a dot
                        // counts once at most and the result cannot exceed 12.
                        dx = dy = 3;
                    }
                }
        }
        return painted;
    };
    const QImage first = s->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(ringAlpha(first), 12);
    EXPECT_EQ(qAlpha(first.pixel(40, 40)), 0) << "the ring's middle stays clear";
    EXPECT_EQ(qAlpha(first.pixel(1, 1)), 0);
    // One direct tick between the two grabs moves the highlight by a segment without waiting for
    // the timer.
    ASSERT_TRUE(QMetaObject::invokeMethod(s, "timerSlot"));
    const QImage second = s->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(first, second);
}

TEST(myScrollArea, arrowsAndLettersBecomeSignals)
{
    myScrollArea area;
    QSignalSpy up(&area, &myScrollArea::keyUp), down(&area, &myScrollArea::keyDown);
    QSignalSpy left(&area, &myScrollArea::keyLeft), right(&area, &myScrollArea::keyRight);
    QSignalSpy letter(&area, &myScrollArea::letter);
    const struct {
        Qt::Key key;
        QSignalSpy *spy;
    } arrows[] = {{Qt::Key_Up, &up}, {Qt::Key_Down, &down}, {Qt::Key_Left, &left}, {Qt::Key_Right, &right}};
    // A spy must hold exactly one signal once its own key has been sent. A key that also fired the
    // signal of a later arrow would make that later count 2.
    for (const auto &a : arrows) {
        QKeyEvent e(QEvent::KeyPress, a.key, Qt::NoModifier);
        QApplication::sendEvent(&area, &e);
        EXPECT_TRUE(e.isAccepted());
        EXPECT_EQ(a.spy->count(), 1);
    }
    // The event carries the text "Q" with Shift held, yet the signal must deliver the lower-case
    // letter, so receivers need to compare with one case only.
    QKeyEvent capitalQ(QEvent::KeyPress, Qt::Key_Q, Qt::ShiftModifier, "Q");
    QApplication::sendEvent(&area, &capitalQ);
    ASSERT_EQ(letter.count(), 1);
    EXPECT_EQ(letter.at(0).at(0).value<QChar>(), QChar('q'));
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    QApplication::sendEvent(&area, &digit);
    EXPECT_FALSE(digit.isAccepted());
    EXPECT_EQ(letter.count(), 1);
}

TEST(myQComboBox, marksAChoiceOtherThanTheFirst)
{
    myQComboBox box;
    // Filling an empty combo box makes index 0 current, which counts as no choice and leaves
    // "checked" false.
    box.addItems({"none", "one", "two"});
    EXPECT_FALSE(box.property("checked").toBool());
    box.setCurrentIndex(2);
    EXPECT_TRUE(box.property("checked").toBool());
    box.setCurrentIndex(0);
    EXPECT_FALSE(box.property("checked").toBool());
    // The argument ends up as the current index, and the property follows because item 1 is not
    // the first.
    box.setCheckedProperty(1);
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_TRUE(box.property("checked").toBool());

    // With marking off the property no longer follows the index: it keeps the true set for item 1
    // although item 0 is now current.
    box.setMarkChoice(false);
    box.setCurrentIndex(0);
    EXPECT_TRUE(box.property("checked").toBool());  // left as it was

    QSignalSpy ret(&box, &myQComboBox::returnKeyPressed);
    // Return and keypad Enter are different key codes, so both need to be sent.
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClick(&box, Qt::Key_Enter);
    EXPECT_EQ(ret.count(), 2);

    QWidget other;
    // This is the free function, not the combo box method of the same name, and it works on a
    // plain QWidget.
    setCheckedProperty(&other, true);
    EXPECT_TRUE(other.property("checked").toBool());
}

TEST(myQPushButton, seamFollowsTheState)
{
    myQPushButton left(true), right(false);
    for (myQPushButton *b : {&left, &right}) {
        b->setCheckable(true);
        b->resize(24, 22);
    }
    const int n = 20;
    // Checked: a ramp starting at grey 96 on the seam side.
    left.setChecked(true);
    QImage img = left.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(0, 1)), QColor(96, 96, 96));
    // The ramp gains 18 / n per row. With n = 20, row 20 is 0.9 * 19 + 96 = 113.1, cut to 113,
    // while row 1 is 96.
    EXPECT_EQ(QColor(img.pixel(0, n)), QColor(int(18.0 / n * (n - 1) + 96), int(18.0 / n * (n - 1) + 96),
                                             int(18.0 / n * (n - 1) + 96)));
    // Unchecked and disabled on the right edge.
    img = right.grab().toImage();
    // The button is 24 wide, so column 23 is its last one; passing false to the constructor puts
    // the seam there, true puts it in column 0.
    EXPECT_EQ(QColor(img.pixel(23, 5)), QColor(0x4e, 0x4e, 0x4e));
    right.setEnabled(false);
    img = right.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(23, 5)), QColor(0x40, 0x40, 0x40));
    // A button too low for a seam draws exactly what a plain button draws.
    for (int h : {1, 2}) {
        myQPushButton tiny(true);
        QPushButton plain;
        // The cast gives both list entries the same pointer type, which the braced list needs, and
        // both buttons then get identical state and size.
        for (QPushButton *b : {static_cast<QPushButton *>(&tiny), &plain}) {
            b->setCheckable(true);
            b->setChecked(true);
            b->resize(4, h);
        }
        EXPECT_EQ(tiny.grab().toImage(), plain.grab().toImage()) << "height " << h;
    }
}
