// The "Select color" dialog: the square, the strip and the sliders stay in
// step both ways; Ok returns the chosen colour, Cancel nothing.

#include "widgets/clickableLabel.h"
#include "widgets/colorPicker.h"
#include "widgets/colorSample.h"
#include "widgets/slider.h"

#include "widgetTestSupport.h"
#include "windowProbe.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

namespace {

// The dialog's parts as a person finds them: by what each is called.
hsvEditor *hsvOf(const colorPicker &p)
{
    return probe::find<hsvEditor>(p, "hsvEditor");
}
// i is 0 for red, 1 for green and 2 for blue. It is not checked against the array's size.
slider *channelSlider(const colorPicker &p, int i)
{
    const char *const names[3] = {"redSlider", "greenSlider", "blueSlider"};
    return probe::find<slider>(p, names[i]);
}
colorSample *swatchOf(const colorPicker &p)
{
    return probe::find<colorSample>(p, "swatch");
}

int channelValue(colorPicker &p, int i)
{
    return int(channelSlider(p, i)->value());
}

// The largest difference in any one channel; alpha is not compared.
int distance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

} // namespace

// The picker goes through hue, saturation and value, which may cost one unit in the colour it
// returns. The sliders must still show the exact numbers given. The greys, black and near-greys in
// the list are the cases where hue is undefined or poorly determined.
TEST(colorPicker, rgbToHsvAndBackStaysWithinOneUnit)
{
    const QColor colours[] = {QColor(0, 0, 0),     QColor(255, 255, 255), QColor(128, 128, 128), QColor(255, 0, 0),
                              QColor(0, 255, 0),   QColor(0, 0, 255),     QColor(200, 100, 50),  QColor(1, 2, 3),
                              QColor(254, 1, 128), QColor(17, 240, 130),  QColor(90, 91, 90)};
    for (const QColor &c : colours) {
        colorPicker picker(nullptr, c);
        EXPECT_LE(distance(picker.getColor(), c), 1) << c.name().toStdString();
        // QColor's == also compares the colour model, so an HSV colour would not equal the same
        // colour given as RGB.
        EXPECT_EQ(picker.getColor().spec(), QColor::Rgb);
        EXPECT_EQ(channelValue(picker, 0), c.red());
        EXPECT_EQ(channelValue(picker, 1), c.green());
        EXPECT_EQ(channelValue(picker, 2), c.blue());
    }
}

TEST(colorPicker, startsWithTheGivenColour)
{
    colorPicker picker(nullptr, QColor(200, 100, 50));
    EXPECT_EQ(picker.windowTitle(), "Select color");
    EXPECT_EQ(swatchOf(picker)->primaryColor(), QColor(200, 100, 50));
    // The second field holds the colour the dialog was opened with, so at the start both fields
    // are equal.
    EXPECT_EQ(swatchOf(picker)->secondaryColor(), QColor(200, 100, 50));
    EXPECT_TRUE(swatchOf(picker)->isDual());
    QStringList labels;
    // The numbers beside the channels are read from label texts, so what the user sees is checked
    // and not just the slider values.
    for (QLabel *l : picker.findChildren<QLabel *>())
        labels << l->text();
    EXPECT_TRUE(labels.contains("200") && labels.contains("100") && labels.contains("50"));
    EXPECT_TRUE(labels.contains("Select color"));
    // A grey has no hue: the strip's marker sits at the top.
    colorPicker grey(nullptr, QColor(90, 90, 90));
    // QColor reports hue -1 for greys. The strip keeps that value, but its marker must not leave
    // the strip and so stands at 0.
    EXPECT_EQ(hsvOf(grey)->strip()->hue(), -1.0);
    EXPECT_EQ(hsvOf(grey)->strip()->markerY(), 0.0);
}

TEST(colorPicker, draggingInTheSquareMovesTheSlidersAndReportsTheColour)
{
    colorPicker picker(nullptr, QColor(255, 0, 0));
    QSignalSpy spy(&picker, &colorPicker::changed);
    svEditor *sv = hsvOf(picker)->square();
    // The square maps x / 255 to saturation and 1 - y / 255 to value, so this press in the top
    // right corner keeps pure red.
    sendMouse(sv, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(255, 0));
    sendMouse(sv, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(128, 64));
    // 128 / 255 is about 0.502 and 1 - 64 / 255 about 0.749. The narrow tolerance shows that the
    // position is kept as a fraction and not rounded through 8-bit channels.
    EXPECT_NEAR(sv->saturation(), 128 / 255.0, 1e-12);
    EXPECT_NEAR(sv->value(), 1.0 - 64 / 255.0, 1e-12);
    const QColor c = picker.getColor();
    EXPECT_EQ(channelValue(picker, 0), c.red());
    EXPECT_EQ(channelValue(picker, 1), c.green());
    EXPECT_EQ(channelValue(picker, 2), c.blue());
    EXPECT_EQ(swatchOf(picker)->primaryColor(), c);
    EXPECT_EQ(swatchOf(picker)->secondaryColor(), QColor(255, 0, 0)); // the start colour stays beside it
    // The press and the move report once each, even though the press did not change the colour.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.last().at(0).value<QColor>(), c);

    // Beyond the edge: clamped, and still following while the button is held.
    sendMouse(sv, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(400, -50));
    EXPECT_EQ(sv->saturation(), 1.0);
    EXPECT_EQ(sv->value(), 1.0);
    sendMouse(sv, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(400, -50));
    sendMouse(sv, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, QPoint(10, 10));
    // The third report comes from the clamped move. Neither the release nor the move without a
    // button may add one.
    EXPECT_EQ(spy.count(), 3);
    // The last move lies inside the square, but without a held button it must not count.
    EXPECT_FALSE(sv->isHovered());
}

TEST(colorPicker, choosingAHueKeepsSaturationAndValue)
{
    colorPicker picker(nullptr, QColor(90, 90, 90)); // grey: no hue yet
    hEditor *strip = hsvOf(picker)->strip();
    // Remembered for an exact comparison below. If the new hue went through RGB, a grey would lose
    // it, because a grey has no hue to store.
    const double s = hsvOf(picker)->square()->saturation(), v = hsvOf(picker)->square()->value();
    // y = 85 of 255 is one third of the way round, which is green.
    sendMouse(strip, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(12, 85));
    sendMouse(strip, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(12, 85));
    EXPECT_NEAR(strip->hue(), 85 / 255.0, 1e-12);
    EXPECT_NEAR(hsvOf(picker)->square()->hue(), 85 / 255.0, 1e-12);
    EXPECT_EQ(hsvOf(picker)->square()->saturation(), s);
    EXPECT_EQ(hsvOf(picker)->square()->value(), v);
    // With saturation 0 the colour remains grey whatever the hue, and the slider must agree with
    // it.
    EXPECT_EQ(channelValue(picker, 0), picker.getColor().red());
    // Off the bottom of the strip: hue 1 (red again).
    sendMouse(strip, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(12, 300));
    // y = 300 is clamped to 255. Hue 1.0 is kept as it is and not wrapped to 0, so the marker can
    // stay at the bottom end.
    EXPECT_EQ(strip->hue(), 1.0);
}

TEST(colorPicker, movingASliderMovesTheMarkersWithoutReporting)
{
    colorPicker picker(nullptr, QColor(200, 100, 50));
    QSignalSpy spy(&picker, &colorPicker::changed);
    channelSlider(picker, 2)->sliderWidget()->setValue(250); // the user drags blue
    // The changed signal belongs to choices made in the square or strip in these tests; a slider
    // move updates the markers without sending it.
    EXPECT_EQ(spy.count(), 0);
    const QColor expected(200, 100, 250);
    // The small tolerance leaves room for the rounding of QColor's own HSV components.
    EXPECT_NEAR(hsvOf(picker)->square()->hue(), expected.hueF(), 1e-4);
    EXPECT_NEAR(hsvOf(picker)->strip()->hue(), expected.hueF(), 1e-4);
    EXPECT_NEAR(hsvOf(picker)->square()->value(), expected.valueF(), 1e-4);
    EXPECT_LE(distance(picker.getColor(), expected), 1);
    // The swatch must match the sliders exactly, while getColor() may differ by one unit.
    EXPECT_EQ(swatchOf(picker)->primaryColor(), expected);
    // The default button side: a typed value takes the same path.
    channelSlider(picker, 0)->setValue(10);
    EXPECT_EQ(channelValue(picker, 0), 10);
}

TEST(colorPicker, okReturnsTheColourAndCancelNothing)
{
    {
        colorPicker picker(nullptr, QColor(10, 20, 30));
        // exec() blocks in its own event loop, so the handler that operates the dialog has to be
        // set up beforehand.
        onModal([](QWidget *w) {
            auto *p = qobject_cast<colorPicker *>(w);
            ASSERT_NE(p, nullptr);
            channelSlider(*p, 0)->sliderWidget()->setValue(100);
            probe::find<QPushButton>(*p, "okButton")->click();
        });
        ASSERT_EQ(picker.exec(), QDialog::Accepted);
        // Red was changed through the slider, while green and blue must still have their starting
        // values.
        EXPECT_LE(distance(picker.getColor(), QColor(100, 20, 30)), 1);
    }
    {
        colorPicker picker(nullptr, QColor(10, 20, 30));
        onModal([](QWidget *w) {
            auto *p = qobject_cast<colorPicker *>(w);
            // A value is changed first, so that the test shows a rejected dialog even after an
            // edit.
            channelSlider(*p, 0)->sliderWidget()->setValue(100);
            QTest::keyClick(w, Qt::Key_Escape);
        });
        EXPECT_EQ(picker.exec(), QDialog::Rejected);
    }
    {
        colorPicker picker(nullptr, QColor(10, 20, 30));
        onModal([](QWidget *w) { probe::find<QPushButton>(*w, "cancelButton")->click(); });
        EXPECT_EQ(picker.exec(), QDialog::Rejected);
    }
}

// Escape cancels the dialog wherever the keyboard is: on a channel's bar that
// was clicked (the bar kept the key and the dialog stayed open), and from a
// channel's typed value after a first Escape has closed the value's field.
TEST(colorPicker, escapeCancelsFromAClickedChannelBar)
{
    for (const bool typing : {false, true}) {
        SCOPED_TRACE(typing ? "from a typed value" : "from a clicked bar");
        colorPicker picker(nullptr, QColor(10, 20, 30));
        // Counts the key presses needed to close the dialog; -1 means that it was still open after
        // the attempts.
        int escapesToClose = 0;
        onModal([&](QWidget *w) {
            auto *p = qobject_cast<colorPicker *>(w);
            ASSERT_NE(p, nullptr);
            slider *red = channelSlider(*p, 0);
            myQSlider *bar = red->sliderWidget();
            // A widget receives keyboard focus only in the active window, and the focus check
            // below depends on it.
            QApplication::setActiveWindow(p);
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() / 2));
            ASSERT_TRUE(bar->hasFocus());
            if (typing) {
                // The label that opens the value's field is recognised by its text cursor shape,
                // since the slider may have other clickable labels.
                clickableLabel *shown = nullptr;
                for (clickableLabel *l : red->findChildren<clickableLabel *>())
                    if (l->isVisible() && l->cursor().shape() == Qt::IBeamCursor)
                        shown = l;
                ASSERT_NE(shown, nullptr);
                QTest::mouseClick(shown, Qt::LeftButton);
                ASSERT_TRUE(red->spinBox()->isVisible());
                // With the old text selected, typing 200 replaces it instead of being added to it.
                red->spinBox()->selectAll();
                QTest::keyClicks(red->spinBox(), "200");
            }
            // Three attempts at most, so that a dialog that ignores the key cannot loop forever.
            // The focused widget is looked up anew for each press because closing the value's
            // field moves the focus.
            for (int i = 0; i < 3 && p->isVisible(); ++i) {
                QWidget *focused = QApplication::focusWidget();
                QTest::keyClick(focused ? focused : w, Qt::Key_Escape);
                QCoreApplication::processEvents();
                ++escapesToClose;
            }
            // Closes the dialog by its button so that exec() returns and the test fails on the
            // count instead of hanging.
            if (p->isVisible()) {
                escapesToClose = -1;
                probe::find<QPushButton>(*p, "cancelButton")->click();
            }
        });
        EXPECT_EQ(picker.exec(), QDialog::Rejected);
        // While typing, the first Escape closes the field and the second one the dialog. On the
        // bar a single one is enough.
        EXPECT_EQ(escapesToClose, typing ? 2 : 1);
    }
}

// Return (or Enter) presses Ok wherever the keyboard is, as Escape cancels:
// on a channel's bar that was clicked and stepped with a key (the bar kept
// the key and Ok was never pressed), and from a typed value, where the first
// press enters the value and closes its field and the second one presses Ok.
TEST(colorPicker, returnPressesOkFromAClickedChannelBar)
{
    // One way of pressing Ok: whether a value is being typed, and the key with its modifiers. Qt
    // tells the keypad's Enter from Return by both key code and modifier, so both are sent.
    struct row_t {
        const char *what;
        bool typing;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const row_t rows[] = {
        {"Return on a clicked bar", false, Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter on a clicked bar", false, Qt::Key_Enter, Qt::KeypadModifier},
        {"Return in a typed value", true, Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter in a typed value", true, Qt::Key_Enter, Qt::KeypadModifier},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        colorPicker picker(nullptr, QColor(10, 20, 30));
        int pressesToClose = 0;
        // -1 is outside the channel's range, so a handler that never got to the first press cannot
        // pass by chance.
        int redAfterFirstPress = -1;
        int expectedRed = -1;
        onModal([&](QWidget *w) {
            auto *p = qobject_cast<colorPicker *>(w);
            ASSERT_NE(p, nullptr);
            slider *red = channelSlider(*p, 0);
            myQSlider *bar = red->sliderWidget();
            QApplication::setActiveWindow(p);
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() / 2));
            ASSERT_TRUE(bar->hasFocus());
            QTest::keyClick(bar, Qt::Key_Right);
            // Read back rather than written as a number, because the value after the click depends
            // on the width of the bar.
            expectedRed = int(red->value());
            if (r.typing) {
                clickableLabel *shown = nullptr;
                for (clickableLabel *l : red->findChildren<clickableLabel *>())
                    if (l->isVisible() && l->cursor().shape() == Qt::IBeamCursor)
                        shown = l;
                ASSERT_NE(shown, nullptr);
                QTest::mouseClick(shown, Qt::LeftButton);
                ASSERT_TRUE(red->spinBox()->isVisible());
                red->spinBox()->selectAll();
                QTest::keyClicks(red->spinBox(), "200");
                expectedRed = 200;
            }
            for (int i = 0; i < 3 && p->isVisible(); ++i) {
                QWidget *focused = QApplication::focusWidget();
                QTest::keyClick(focused ? focused : w, r.key, r.modifiers);
                QCoreApplication::processEvents();
                ++pressesToClose;
                // Taken after the first press alone: a typed 200 must have been entered by then,
                // and on the bar the key must not have changed the value. The picker lives outside
                // the handler, so its slider can be read even after the dialog has closed.
                if (i == 0)
                    redAfterFirstPress = int(red->value());
            }
            if (p->isVisible()) {
                pressesToClose = -1;
                probe::find<QPushButton>(*p, "cancelButton")->click();
            }
        });
        EXPECT_EQ(picker.exec(), QDialog::Accepted);
        EXPECT_EQ(pressesToClose, r.typing ? 2 : 1);
        EXPECT_EQ(redAfterFirstPress, expectedRed);
        // The accepted colour must contain the new red, with green and blue unchanged up to one
        // unit.
        EXPECT_LE(distance(picker.getColor(), QColor(expectedRed, 20, 30)), 1);
    }
}
