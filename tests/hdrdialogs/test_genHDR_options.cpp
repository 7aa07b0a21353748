// The HDR option panels: which controls each method shows, the ghost-removal
// rule on the selectivity, the stored last settings, and the noise-filter
// groups of the three kinds keeping their own settings.

#include "app/programOptionsSettings.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/genHDR_options.h"
#include "testSupport.h"
#include "widgets/pathEdit.h"
#include "widgets/slider.h"
#include "windowProbe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <memory>

namespace {

// Gives each test a fresh settings object and publishes it through the global optionsInstance. The
// panels take their stored values from there, so a test fills in options before it constructs a
// panel.
class hdrOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options = std::make_unique<programOptionsSettings>();
        // The global only borrows the object; the fixture keeps ownership.
        optionsInstance = options.get();
    }
    // Runs after the test body, so its local panels are already gone. Clearing the global here
    // keeps it from pointing at the object the fixture is about to destroy.
    void TearDown() override { optionsInstance = nullptr; }
    std::unique_ptr<programOptionsSettings> options;
};

// A control of the panel by its object name; null when the panel's variant
// has none.
template <typename T> T *control(const genHDR_options &panel, const char *name)
{
    // findChild searches nested children too and returns null when either the name or the type
    // does not match, which lets the tests check that a control is absent.
    return panel.findChild<T *>(name);
}

// The selectivity's four choices ("None" .. "Get best exposed").
QList<QRadioButton *> selectivityButtons(const genHDR_options &panel)
{
    QList<QRadioButton *> buttons;
    // The list position equals the selectivity value, so buttons[0] is "None" and buttons[3] is
    // value 3.
    for (int i = 0; i < 4; ++i)
        buttons << probe::find<QRadioButton>(panel, QString("selectivity%1").arg(i));
    return buttons;
}

} // namespace

// These rules are plain functions of their arguments, so the test needs neither a panel nor the
// settings fixture.
TEST(hdrOptionsRules, visibilityPerMethodAndMoreOptions)
{
    struct row_t {
        int method;
        bool more;
        // Expected results. "More options" opens selectivity for True HDR and the smart-merge
        // group for Smart Merge; for Stack it is disabled and a stored true has no effect. The
        // ghost and save controls depend on the method alone.
        bool moreEnabled, selectivity, smartMerge, ghostAndSave;
    } rows[] = {
        {hdrMethodTrueHdr, false, true, false, false, true},
        {hdrMethodTrueHdr, true, true, true, false, true},
        {hdrMethodSmartMerge, false, true, false, false, false},
        {hdrMethodSmartMerge, true, true, false, true, false},
        {hdrMethodStack, false, false, false, false, false},
        {hdrMethodStack, true, false, false, false, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << "method " << r.method << " more " << r.more);
        const hdrOptionsVisibility_t v = hdrOptionsVisibility(r.method, r.more);
        EXPECT_EQ(v.moreOptionsEnabled, r.moreEnabled);
        EXPECT_EQ(v.selectivity, r.selectivity);
        EXPECT_EQ(v.smartMerge, r.smartMerge);
        EXPECT_EQ(v.ghostAndSave, r.ghostAndSave);
    }
    // Valid values are 0 to 3. Anything else becomes Balanced and is not clamped to the nearest
    // end, so 4 does not turn into 3.
    for (int stored : {-1, 0, 3, 4, 1000})
        EXPECT_EQ(validSelectivity(stored), stored >= 0 && stored <= 3 ? stored : SELECTIVITY_BALANCED) << stored;
}

TEST_F(hdrOptionsTest, dialogPanelFollowsTheMethod)
{
    genHDR_options panel(genHDR_options::DialogVariant);
    QSignalSpy changed(&panel, &genHDR_options::changed);
    auto *deghost = control<genHDR_deghost>(panel, "ghostRemovalCheck");
    auto *hdrPath = control<pathEdit>(panel, "hdrPath");
    auto *description = control<QLabel>(panel, "methodDescription");
    auto *methodCombo = control<QComboBox>(panel, "methodCombo");
    auto *moreOptionsButton = control<QPushButton>(panel, "moreOptionsButton");
    auto *selectivity = control<genHDR_trueHDRselectivity>(panel, "selectivityGroup");
    auto *smartMerge = control<genHDR_smartMergeOptions>(panel, "smartMergeGroup");
    auto *denoise = control<genHDR_denoise>(panel, "mergeDenoise");
    auto *saveHdrCheck = control<QCheckBox>(panel, "saveHdrCheck");
    // A missing or renamed control stops the test here, before a pointer is used.
    ASSERT_TRUE(deghost && hdrPath && description && methodCombo && moreOptionsButton && selectivity && smartMerge &&
                denoise && saveHdrCheck);
    EXPECT_EQ(control<QLabel>(panel, "methodLabel")->text(), "Method:");
    EXPECT_EQ(methodCombo->count(), 3);
    EXPECT_EQ(methodCombo->property("strong").toString().toStdString(), "true");
    EXPECT_EQ(control<QGroupBox>(panel, "ghostGroup"), nullptr) << "the batch variant's own";

    // Sets a known state first, so the two clicks end on checked whatever the panel started with.
    // Both ways of toggling must leave the sub-panels in step.
    moreOptionsButton->setChecked(true);
    moreOptionsButton->click(); // unchecks
    moreOptionsButton->click(); // checks again
    EXPECT_TRUE(panel.moreOptions());
    // isHidden() is used because the panel is never shown: isVisible() would be false for its
    // children in any case.
    EXPECT_FALSE(selectivity->isHidden());
    EXPECT_TRUE(smartMerge->isHidden());
    EXPECT_FALSE(deghost->isHidden());

    methodCombo->setCurrentIndex(hdrMethodSmartMerge);
    EXPECT_TRUE(selectivity->isHidden());
    EXPECT_FALSE(smartMerge->isHidden());
    EXPECT_TRUE(deghost->isHidden());
    EXPECT_TRUE(saveHdrCheck->isHidden());
    EXPECT_EQ(description->text(), genHDR_options::methodDescription(hdrMethodSmartMerge));

    methodCombo->setCurrentIndex(hdrMethodStack);
    // The button is disabled but was left checked, so the sub-panels must be hidden because of the
    // method and not because of the button.
    EXPECT_FALSE(moreOptionsButton->isEnabled());
    EXPECT_TRUE(selectivity->isHidden());
    EXPECT_TRUE(smartMerge->isHidden());
    EXPECT_TRUE(hdrPath->isHidden());
    EXPECT_FALSE(denoise->isHidden()) << "the noise filter stays for every method";
    // Two method changes have happened since the spy was created; the test leaves open how many
    // further signals the toggles send.
    EXPECT_GE(changed.count(), 2);

    // The path editor works only while saving is asked for.
    methodCombo->setCurrentIndex(hdrMethodTrueHdr);
    // Back on True HDR, where the save controls are offered again, the check box alone decides
    // whether the path can be edited.
    saveHdrCheck->setChecked(true);
    EXPECT_TRUE(hdrPath->isEnabled());
    saveHdrCheck->setChecked(false);
    EXPECT_FALSE(hdrPath->isEnabled());
    // So does setting it from program code, which tells nothing.
    const int told = changed.count();
    panel.setSaveHdr(true);
    EXPECT_TRUE(hdrPath->isEnabled());
    EXPECT_TRUE(panel.choices().saveHdr);
    panel.setSaveHdr(false);
    EXPECT_FALSE(hdrPath->isEnabled());
    // Compared with the count taken just before the two setSaveHdr calls, since the earlier edits
    // did send signals.
    EXPECT_EQ(changed.count(), told);
}

TEST_F(hdrOptionsTest, ghostRemovalTakesSelectivityNoneAway)
{
    // The same rule has to hold in both variants, although they switch ghost removal with
    // different controls.
    for (int variant : {int(genHDR_options::DialogVariant), int(genHDR_options::BatchVariant)}) {
        SCOPED_TRACE(variant);
        genHDR_options panel(variant);
        const QList<QRadioButton *> buttons = selectivityButtons(panel);
        ASSERT_EQ(buttons.size(), 4);
        auto *deghost = control<genHDR_deghost>(panel, "ghostRemovalCheck");
        auto *ghostGroup = control<QGroupBox>(panel, "ghostGroup");
        // The dialog variant has the ghostRemovalCheck button and the batch variant the checkable
        // ghostGroup; the branches below use whichever exists.
        ASSERT_TRUE(deghost || ghostGroup);
        QRadioButton *none = buttons[0];
        // Must come before ghost removal is switched on, because "None" is disabled from then on.
        none->setChecked(true);
        EXPECT_EQ(panel.choices().selectivity, 0);
        if (deghost)
            deghost->click();
        else
            ghostGroup->setChecked(true);
        // The selection has to move off "None" at once, or a disabled choice would stay selected.
        EXPECT_EQ(panel.choices().selectivity, SELECTIVITY_BALANCED);
        EXPECT_FALSE(none->isEnabled());
        // A value other than Balanced, so the last check can tell an untouched selection from one
        // that was reset.
        buttons[3]->setChecked(true);
        if (deghost)
            deghost->click();
        else
            ghostGroup->setChecked(false);
        EXPECT_TRUE(none->isEnabled());
        EXPECT_EQ(panel.choices().selectivity, 3) << "turning it off changes no selection";
    }
}

TEST_F(hdrOptionsTest, lastSettingsAreLoaded)
{
    struct row_t {
        int method, selectivity;
        bool moreStored;
        // In the last row 9 is first corrected to Balanced, and only the corrected value decides
        // about "More options". Judged by the raw 9, the panel would open.
        int expectedMethod, expectedSelectivity;
        bool expectedMore;
    } rows[] = {
        {0, 2, false, 0, 2, false}, // Balanced without "More options": both sub-panels hidden
        {0, 0, false, 0, 0, true},  // another selectivity opens "More options"
        {1, 2, true, 1, 2, true},
        {7, 9, false, 0, 2, false}, // out of range: True HDR, Balanced
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << r.method << "/" << r.selectivity);
        // The constructor loads these values, so they are written before the panel is built. The
        // settings object is shared by the rows, so each row sets the fields it depends on.
        options->generateHDR.method = r.method;
        options->generateHDR.trueHDR_selectivity = r.selectivity;
        options->generateHDR.moreOptions = r.moreStored;
        options->generateHDR.smartMerge_strength = 4;
        genHDR_options panel(genHDR_options::DialogVariant);
        EXPECT_EQ(panel.method(), r.expectedMethod);
        EXPECT_EQ(panel.choices().selectivity, r.expectedSelectivity);
        EXPECT_EQ(probe::find<QPushButton>(panel, "moreOptionsButton")->isChecked(), r.expectedMore);
        EXPECT_EQ(panel.moreOptions(), r.expectedMore);
        // The smart-merge strength is loaded even when the method is True HDR and its group is
        // hidden.
        EXPECT_EQ(panel.choices().smartMergeStrength, 4);
        EXPECT_EQ(int(probe::find<slider>(panel, "smartMergeStrength")->value()), 4);
        // Only the closed state hides both groups for certain; with "More options" on, the method
        // decides which one shows.
        if (!r.expectedMore) {
            EXPECT_TRUE(probe::find<QGroupBox>(panel, "selectivityGroup")->isHidden());
            EXPECT_TRUE(probe::find<QGroupBox>(panel, "smartMergeGroup")->isHidden());
        }
    }
}

TEST_F(hdrOptionsTest, batchVariantReportsEveryChange)
{
    genHDR_options panel(genHDR_options::BatchVariant);
    auto *ghostGroup = control<QGroupBox>(panel, "ghostGroup");
    auto *panoramaCheck = control<QCheckBox>(panel, "hdrPanoramaCheck");
    auto *ghostBaseCombo = control<QComboBox>(panel, "ghostBaseCombo");
    auto *ghostStrength = control<slider>(panel, "ghostStrength");
    auto *ghostSmoothness = control<slider>(panel, "ghostSmoothness");
    auto *ghostRepair = control<QCheckBox>(panel, "ghostRepair");
    auto *saveHdrCheck = control<QCheckBox>(panel, "saveHdrCheck");
    auto *denoise = control<genHDR_denoise>(panel, "mergeDenoise");
    ASSERT_TRUE(ghostGroup && panoramaCheck && control<EVselection>(panel, "evSelection") && ghostBaseCombo &&
                ghostStrength && ghostSmoothness && ghostRepair && saveHdrCheck && denoise);
    // The dialog variant's own ghost button and path editor must not appear here.
    EXPECT_EQ(control<genHDR_deghost>(panel, "ghostRemovalCheck"), nullptr);
    EXPECT_EQ(control<pathEdit>(panel, "hdrPath"), nullptr);
    EXPECT_EQ(ghostBaseCombo->currentIndex(), 0);
    // The starting values matter for the count below: 7 for the strength and 1 for the base differ
    // from them, so both edits are real changes.
    EXPECT_EQ(ghostStrength->value(), 4);
    EXPECT_EQ(ghostSmoothness->value(), 5);
    QSignalSpy changed(&panel, &genHDR_options::changed);
    ghostGroup->setChecked(true);
    ghostStrength->setValue(7);
    ghostRepair->click();
    ghostBaseCombo->setCurrentIndex(1);
    panoramaCheck->click();
    saveHdrCheck->click();
    // This slider sits inside the nested denoise group, so its change reaches the spy only if the
    // panel passes it on.
    probe::find<slider>(*denoise, "noiseStrength")->setValue(5);
    // Seven edits and exactly seven signals: none is lost, and none is reported twice.
    EXPECT_EQ(changed.count(), 7);
    // The record reads what the controls show.
    const hdrMergeChoices_t c = panel.choices();
    EXPECT_TRUE(c.ghostRemoval);
    EXPECT_EQ(c.ghostStrength, 7);
    EXPECT_TRUE(c.ghostRepair);
    EXPECT_EQ(c.ghostBase, 1);
    EXPECT_TRUE(c.panorama);
    EXPECT_TRUE(c.saveHdr);
    EXPECT_EQ(c.noiseFilter.strength, 5);
}

TEST_F(hdrOptionsTest, noiseFilterKindsKeepTheirOwnSettings)
{
    // The three kinds get different strengths (3, 6, 9) and softness values (4, 7, 1), so a group
    // that reads the wrong set is noticed.
    options->generateHDR.noiseFilter = true;
    options->generateHDR.noiseFilterStrength = 3;
    options->generateHDR.noiseFilterSoftness = 4;
    options->enhanceLDR.noiseFilter = false;
    options->enhanceLDR.noiseFilterStrength = 6;
    options->enhanceLDR.noiseFilterSoftness = 7;
    options->loadHDR.noiseFilter = true;
    options->loadHDR.noiseFilterStrength = 9;
    options->loadHDR.noiseFilterSoftness = 1;
    // The argument picks the settings a group works on: 0 is generateHDR, 1 is loadHDR and 2 is
    // enhanceLDR.
    genHDR_denoise hdr(0), load(1), ldr(2);
    EXPECT_EQ(hdr.title().toStdString(), "Noise filtering");
    EXPECT_TRUE(hdr.isCheckable());
    EXPECT_TRUE(hdr.isChecked());
    EXPECT_EQ(int(probe::find<slider>(hdr, "noiseStrength")->value()), 3);
    EXPECT_FALSE(ldr.isChecked());
    EXPECT_EQ(int(probe::find<slider>(ldr, "noiseSoftness")->value()), 7);
    EXPECT_EQ(int(probe::find<slider>(load, "noiseStrength")->value()), 9);

    QSignalSpy changed(&ldr, &genHDR_denoise::changed);
    ldr.setChecked(true);
    probe::find<slider>(ldr, "noiseStrength")->setValue(10);
    // Despite its name, this stores the state of the controls in the settings: the group's check
    // goes from false to true and the strength from 6 to 10.
    ldr.getSettings();
    EXPECT_TRUE(options->enhanceLDR.noiseFilter);
    EXPECT_EQ(options->enhanceLDR.noiseFilterStrength, 10);
    // The other kinds' stored values are untouched.
    EXPECT_EQ(options->generateHDR.noiseFilterStrength, 3);
    EXPECT_EQ(options->loadHDR.noiseFilterStrength, 9);
    EXPECT_GE(changed.count(), 1);

    // The sliders hold 1..10, default 2.
    slider *hdrStrength = probe::find<slider>(hdr, "noiseStrength");
    ASSERT_NE(hdrStrength, nullptr);
    EXPECT_EQ(hdrStrength->defaultValue(), 2);
    // Far above the range, to show that the slider limits the value itself.
    hdrStrength->setValue(50);
    EXPECT_LE(hdrStrength->value(), 10);
}

namespace {

// Compares field by field. With batchFields false it leaves out the ghost details, panorama and EV
// source, which the dialog variant has no controls for. A field added to hdrMergeChoices_t is not
// covered by the round trip until it is compared here too.
bool sameChoices(const hdrMergeChoices_t &a, const hdrMergeChoices_t &b, bool batchFields)
{
    bool same = a.method == b.method && a.selectivity == b.selectivity &&
                a.smartMergeStrength == b.smartMergeStrength && a.noiseFilter.enabled == b.noiseFilter.enabled &&
                a.noiseFilter.strength == b.noiseFilter.strength && a.noiseFilter.softness == b.noiseFilter.softness &&
                a.ghostRemoval == b.ghostRemoval && a.saveHdr == b.saveHdr;
    if (batchFields)
        same = same && a.ghostStrength == b.ghostStrength && a.ghostSmoothness == b.ghostSmoothness &&
               a.ghostBase == b.ghostBase && a.ghostRepair == b.ghostRepair && a.panorama == b.panorama &&
               a.ev.source == b.ev.source && a.ev.manualIndex == b.ev.manualIndex;
    return same;
}

} // namespace

// What a panel is given as one record it shows and reads back, in both
// variants, without telling changed(); the second pass sets each record over
// another one's state.
TEST_F(hdrOptionsTest, choicesRoundTripWithoutChangeSignals)
{
    // The three records differ widely, so a control that keeps the previous record's value causes
    // a mismatch.
    hdrMergeChoices_t a;
    a.method = hdrMethodSmartMerge;
    a.selectivity = 3;
    a.smartMergeStrength = 5;
    a.noiseFilter = {true, 7, 4};
    a.ghostRemoval = true;
    a.saveHdr = true;
    a.ghostStrength = 9;
    a.ghostSmoothness = 1;
    a.ghostBase = 1;
    a.ghostRepair = true;
    a.panorama = true;
    // With a button as the source the list stands on entry 0, so any other index here would not
    // read back the same.
    a.ev = {evSourceAuto, 0};
    hdrMergeChoices_t b;
    b.method = hdrMethodStack;
    // "None" survives the round trip only without ghost removal, which this record leaves at its
    // default. Switched on, it would turn the 0 into Balanced.
    b.selectivity = 0;
    b.smartMergeStrength = 0;
    b.noiseFilter = {false, 1, 10};
    b.ghostStrength = 0;
    b.ghostSmoothness = 10;
    // A manual entry goes with evSourceNone, the opposite of record a, so going from one to the
    // other has to release the button and move the list.
    b.ev = {evSourceNone, 12};
    hdrMergeChoices_t c; // the defaults: True HDR, Balanced, EXIF-less
    c.ev = {evSourceExifAEB, 0};

    for (int variant : {int(genHDR_options::DialogVariant), int(genHDR_options::BatchVariant)}) {
        SCOPED_TRACE(variant);
        genHDR_options panel(variant);
        QSignalSpy changed(&panel, &genHDR_options::changed);
        for (int pass = 0; pass < 2; ++pass)
            for (const hdrMergeChoices_t *r : {&a, &b, &c}) {
                panel.setChoices(*r);
                EXPECT_TRUE(sameChoices(panel.choices(), *r, variant == genHDR_options::BatchVariant))
                    << "pass " << pass << " method " << r->method;
                EXPECT_EQ(panel.method(), r->method);
                EXPECT_EQ(panel.ghostRemoval(), r->ghostRemoval);
            }
        // Six setChoices calls were made by now. Filling the controls from a record must not look
        // like an edit by the user.
        EXPECT_EQ(changed.count(), 0);

        // Out-of-range values come back in range.
        hdrMergeChoices_t odd;
        // The corrections differ: an unknown method becomes True HDR and an unknown selectivity
        // Balanced, while the base index 5 is limited to 1.
        odd.method = 7;
        odd.selectivity = 11;
        odd.ghostBase = 5;
        panel.setChoices(odd);
        EXPECT_EQ(panel.choices().method, hdrMethodTrueHdr);
        EXPECT_EQ(panel.choices().selectivity, SELECTIVITY_BALANCED);
        // The dialog variant has no base combo, so its value is not checked there.
        if (variant == genHDR_options::BatchVariant) {
            EXPECT_EQ(panel.choices().ghostBase, 1);
        }

        // Ghost removal switched on by a record takes "None" away.
        hdrMergeChoices_t ghostNone;
        ghostNone.selectivity = 0;
        // The record contradicts itself, asking for "None" together with ghost removal. Ghost
        // removal wins and the selectivity gives way, as it does when a user switches it on.
        ghostNone.ghostRemoval = true;
        panel.setChoices(ghostNone);
        EXPECT_EQ(panel.choices().selectivity, SELECTIVITY_BALANCED);
        EXPECT_FALSE(selectivityButtons(panel)[0]->isEnabled());
    }
}
