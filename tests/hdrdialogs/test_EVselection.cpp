// The EV source selection: the manual steps and the rule that exactly one
// source stays selected.

#include "hdrdialogs/EVselection.h"
#include "testSupport.h"
#include "widgets/myQComboBox.h"
#include "windowProbe.h"

#include <QPushButton>
#include <QSignalSpy>

namespace {

// The line's controls, found by their object names.
struct evControls_t {
    // The pointers are borrowed from the EVselection, which must outlive this struct. A test
    // asserts that they are non-null before it uses them.
    explicit evControls_t(const EVselection &s)
        : manualCombo(probe::find<myQComboBox>(s, "evManualCombo")),
          exifButton(probe::find<QPushButton>(s, "evExifButton")),
          exifAEBbutton(probe::find<QPushButton>(s, "evExifAEBbutton")),
          autoButton(probe::find<QPushButton>(s, "evAutoButton"))
    {
    }
    myQComboBox *manualCombo;
    QPushButton *exifButton, *exifAEBbutton, *autoButton;
};

} // namespace

TEST(EVselectionSteps, twentySixEntries)
{
    const QStringList e = EVselection::manualEntries();
    // Fatal on a mismatch, because the checks below index into the list.
    ASSERT_EQ(e.size(), 26);
    EXPECT_EQ(e.mid(0, 8), (QStringList{"-", "0.00", "0.33", "0.5", "0.67", "1", "1.33", "1.5"}));
    EXPECT_EQ(e.last(), "6");
    EXPECT_EQ(e[e.size() - 2], "5.67");
    EXPECT_DOUBLE_EQ(EVselection::manualStep(0), 0.0);
    EXPECT_DOUBLE_EQ(EVselection::manualStep(1), 0.0);
    // From "0.00" at index 1, a whole EV takes four entries (0.33, 0.5, 0.67, 1), so 2 EV is at 1
    // + 4 * 2 = 9 and 6 EV at 25.
    EXPECT_DOUBLE_EQ(EVselection::manualStep(9), 2.0);
    EXPECT_DOUBLE_EQ(EVselection::manualStep(25), 6.0);
    // One past the last entry gives 0 instead of reading outside the list.
    EXPECT_DOUBLE_EQ(EVselection::manualStep(26), 0.0);
}

TEST(EVselectionChoice, exactlyOneSourceStaysSelected)
{
    EVselection ev;
    const evControls_t s(ev);
    ASSERT_TRUE(s.manualCombo && s.exifButton && s.exifAEBbutton && s.autoButton);
    // The spies exist before the first click, so the counts below cover the whole sequence.
    QSignalSpy exif(&ev, &EVselection::EVsetFromExif), aeb(&ev, &EVselection::EVsetFromExifAEB),
        automatic(&ev, &EVselection::EVauto), manual(&ev, &EVselection::EVmanualSelect);
    EXPECT_EQ(s.manualCombo->count(), 26);

    s.exifButton->click();
    EXPECT_EQ(exif.count(), 1);
    EXPECT_TRUE(s.exifButton->isChecked());
    // Clicking the selected source again leaves it selected and says nothing.
    s.exifButton->click();
    EXPECT_TRUE(s.exifButton->isChecked());
    EXPECT_EQ(exif.count(), 1);

    s.autoButton->click();
    EXPECT_EQ(automatic.count(), 1);
    EXPECT_FALSE(s.exifButton->isChecked());
    EXPECT_TRUE(s.autoButton->isChecked());

    s.manualCombo->setCurrentIndex(9);
    ASSERT_EQ(manual.count(), 1);
    // The signal carries the list index 9, not the EV value 2.0.
    EXPECT_EQ(manual[0][0].toInt(), 9);
    for (QPushButton *b : {s.exifButton, s.exifAEBbutton, s.autoButton})
        EXPECT_FALSE(b->isChecked());
    // A combo box has no checked state of its own, so the selection is kept in a dynamic property
    // that must change together with the buttons.
    EXPECT_TRUE(s.manualCombo->property("checked").toBool());

    s.exifAEBbutton->click();
    EXPECT_EQ(aeb.count(), 1);
    // Choosing a button puts the list back on "-", so two sources never appear selected together.
    EXPECT_EQ(s.manualCombo->currentIndex(), 0);
    EXPECT_FALSE(s.manualCombo->property("checked").toBool());
    EXPECT_EQ(manual.count(), 1) << "resetting the list emits nothing";
}

TEST(EVselectionChoice, dashSelectsTheFirstEnabledSource)
{
    struct row_t {
        bool exif, aeb, autoOn;
        int expected; // 0 EXIF, 1 AEB, 2 auto, -1 none
    } rows[] = {{true, true, true, 0}, {false, true, true, 1}, {false, false, true, 2}, {false, false, false, -1}};
    for (const row_t &r : rows) {
        EVselection ev;
        const evControls_t s(ev);
        ASSERT_TRUE(s.manualCombo && s.exifButton && s.exifAEBbutton && s.autoButton);
        // Leaves "-" first, since a combo box reports an index change only when the index differs.
        s.manualCombo->setCurrentIndex(5);
        s.exifButton->setEnabled(r.exif);
        s.exifAEBbutton->setEnabled(r.aeb);
        s.autoButton->setEnabled(r.autoOn);
        // Created after the setup, so the counts cover only the effect of choosing "-".
        QSignalSpy exif(&ev, &EVselection::EVsetFromExif), aeb(&ev, &EVselection::EVsetFromExifAEB),
            automatic(&ev, &EVselection::EVauto);
        s.manualCombo->setCurrentIndex(0);
        const int got = s.exifButton->isChecked() ? 0 : s.exifAEBbutton->isChecked() ? 1 : s.autoButton->isChecked() ? 2 : -1;
        EXPECT_EQ(got, r.expected);
        // The fallback is announced once, like a click; with no source enabled there is nothing to
        // announce.
        EXPECT_EQ(exif.count() + aeb.count() + automatic.count(), r.expected < 0 ? 0 : 1);
    }
}

// A stored choice is shown as it was kept and read back the same, without a
// signal; one out of the list's range shows the last entry.
TEST(EVselectionChoice, storedChoiceRoundTripsSilently)
{
    struct row_t {
        // What is handed to showChoice and what choice() must return. Indexes are clamped to
        // 0..25, so 99 reads back as 25 and -3 as 0. Unlike selecting "-" by hand, showing no
        // source with entry 0 does not fall back to a button.
        evChoice_t shown, read;
        int pressed; // 0 EXIF, 1 AEB, 2 auto, -1 none
    } rows[] = {
        {{evSourceExif, 0}, {evSourceExif, 0}, 0},
        {{evSourceExifAEB, 0}, {evSourceExifAEB, 0}, 1},
        {{evSourceAuto, 0}, {evSourceAuto, 0}, 2},
        {{evSourceNone, 9}, {evSourceNone, 9}, -1},
        {{evSourceNone, 99}, {evSourceNone, 25}, -1},
        {{evSourceNone, -3}, {evSourceNone, 0}, -1},
    };
    EVselection ev;
    const evControls_t s(ev);
    ASSERT_TRUE(s.manualCombo && s.exifButton && s.exifAEBbutton && s.autoButton);
    QSignalSpy exif(&ev, &EVselection::EVsetFromExif), aeb(&ev, &EVselection::EVsetFromExifAEB),
        automatic(&ev, &EVselection::EVauto), manual(&ev, &EVselection::EVmanualSelect);
    // Twice through the table: each row follows another row's state.
    for (int pass = 0; pass < 2; ++pass)
        for (const row_t &r : rows) {
            SCOPED_TRACE(testing::Message() << "source " << r.shown.source << " entry " << r.shown.manualIndex);
            ev.showChoice(r.shown);
            EXPECT_EQ(ev.choice().source, r.read.source);
            EXPECT_EQ(ev.choice().manualIndex, r.read.manualIndex);
            const int got =
                s.exifButton->isChecked() ? 0 : s.exifAEBbutton->isChecked() ? 1 : s.autoButton->isChecked() ? 2 : -1;
            EXPECT_EQ(got, r.pressed);
            // The chained test above stops at the first pressed button; the sum also catches a
            // second one.
            EXPECT_EQ(int(s.exifButton->isChecked()) + int(s.exifAEBbutton->isChecked()) +
                          int(s.autoButton->isChecked()),
                      r.pressed < 0 ? 0 : 1);
        }
    EXPECT_EQ(exif.count() + aeb.count() + automatic.count() + manual.count(), 0);

    // A manual entry chosen by program code tells as a person's choice does;
    // entry 0 falls back to the first source still offered.
    ev.selectManual(7);
    // The table sent nothing, so this is the first manual signal.
    ASSERT_EQ(manual.count(), 1);
    EXPECT_EQ(manual[0][0].toInt(), 7);
    EXPECT_EQ(ev.choice().manualIndex, 7);
    EXPECT_EQ(ev.choice().source, evSourceNone);
    // Done while a manual entry is selected, so the disabled button is not the current source. The
    // next call must then skip EXIF and settle on AEB.
    ev.setSourceAvailable(evSourceExif, false);
    EXPECT_FALSE(s.exifButton->isEnabled());
    ev.selectManual(0);
    EXPECT_EQ(ev.choice().source, evSourceExifAEB);
    EXPECT_EQ(aeb.count(), 1);
}
