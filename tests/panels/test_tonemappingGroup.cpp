// The tone-mapping panel: every control writes the current layer's record,
// rebuilds exactly its table group and describes itself for the history; a
// change during a running preview pass is applied after it.

#include "panels/tonemappingGroup.h"
#include "panelTestSupport.h"
#include "project/processingParamsTable.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>

namespace {

using K = panelTables::tableKind_t;

// Each test gets a new panel on layer 2, whose record is filled with a marker value first, so a
// field the panel has written can be told from one it left alone. The project and the options are
// not created here, so the current layer and the live flag are put back in TearDown.
class tonemappingGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = panelProject::get();
        // Off means a drag reports on release only. The dragging test switches it on itself, and
        // TearDown switches it off again for whichever test runs next.
        optionsInstance->performance.liveToneMapping = false;
        // Any layer but 0 serves here: a panel that wrote to or built tables for a fixed layer 0
        // would fail the comparisons with record() and with the table sets for layer 2.
        project->currentLayer = 2;
        // Values no control of the panel produces, so every write shows.
        processingParams_t &r = record();
        r.compression = r.gamma = r.lcStrength = r.lcHighlights = r.lcShadows = r.lcBlackness = r.lcRange =
            r.lcMicro = r.maskHighlights = r.maskShadows = r.sharpness = -7.0;
        r.lcEnabled = r.maskEnabled = false;
        panel.reset(new tonemappingGroup(project, "Tone mapping"));
        panel->resize(420, panel->sizeHint().height());
        // The panel is shown and its pending events are run so that the widgets have their final
        // geometry; the click and drag tests aim at positions in them.
        panel->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The panel goes first, so it no longer exists when the current layer changes under it.
        panel.reset();
        project->currentLayer = 0;
        if (optionsInstance)
            optionsInstance->performance.liveToneMapping = false;
    }
    processingParams_t &record() { return project->layerSettings[2]; }
    processingProject *project = nullptr;
    std::unique_ptr<tonemappingGroup> panel;
};

// The builds a gamma change must cause: three LOOKUP tables, numbered 0 to 2, of one layer. Being
// a set, the comparison ignores the order of the builds and repeated ones.
std::set<tableSpy::build_t> lookupTables(int layer)
{
    return {{K::LOOKUP, 0, layer}, {K::LOOKUP, 1, layer}, {K::LOOKUP, 2, layer}};
}
// The builds that either mask slider must cause: both mask tables together, whichever of the two
// sliders moved.
std::set<tableSpy::build_t> maskTables(int layer)
{
    return {{K::MASK_TONE, 0, layer}, {K::MASK_WEIGHT, 0, layer}};
}

// One row ties a slider of the panel to the record field it must write. The pointers to members
// let a single loop reach both through panel.get()->*control and record().*field.
struct sliderCase_t {
    const char *name;
    slider *tonemappingGroup::*control;
    double processingParams_t::*field;
    double value;
    // The table group the change must rebuild. NONE is a check as well: the expected set then
    // stays empty, so a needless build fails the test.
    enum { NONE, GAMMA, MASK } tables;
    // The whole history text, with the value at two decimals: 1.7 typed into gamma must appear as
    // "Gamma: 1.70".
    const char *history;
};

// Typed values must differ from what the slider already shows, or there would be no change to
// report: range starts at 0.5 and gets 0.77, micro starts at 0.3 and gets 0.05. Keep to this when
// adding a row.
const sliderCase_t sliderCases[] = {
    {"compression", &tonemappingGroup::compression, &processingParams_t::compression, 2.35, sliderCase_t::NONE,
     "Compression: 2.35"},
    {"gamma", &tonemappingGroup::gamma, &processingParams_t::gamma, 1.7, sliderCase_t::GAMMA, "Gamma: 1.70"},
    {"strength", &tonemappingGroup::strength, &processingParams_t::lcStrength, 0.45, sliderCase_t::NONE,
     "<font size='2'>Local contrast</font>, Strength: 0.45"},
    {"highlights", &tonemappingGroup::highlights, &processingParams_t::lcHighlights, 0.61, sliderCase_t::NONE,
     "<font size='2'>Local contrast</font>, Highlights: 0.61"},
    {"shadows", &tonemappingGroup::shadows, &processingParams_t::lcShadows, 0.12, sliderCase_t::NONE,
     "<font size='2'>Local contrast</font>, Shadows: 0.12"},
    {"blackness", &tonemappingGroup::blackness, &processingParams_t::lcBlackness, 0.9, sliderCase_t::NONE,
     "<font size='2'>Local contrast</font>, Blackness: 0.90"},
    {"range", &tonemappingGroup::range, &processingParams_t::lcRange, 0.77, sliderCase_t::NONE,
     "<font size='2'>Local contrast</font>, Range: 0.77"},
    {"micro", &tonemappingGroup::micro, &processingParams_t::lcMicro, 0.05, sliderCase_t::NONE,
     "<font size='2'>Local contrast</font>, Micro: 0.05"},
    {"maskHighlights", &tonemappingGroup::maskHighlights, &processingParams_t::maskHighlights, 0.66,
     sliderCase_t::MASK, "<font size='2'>Mask</font>, Highlights: 0.66"},
    {"maskShadows", &tonemappingGroup::maskShadows, &processingParams_t::maskShadows, 0.21, sliderCase_t::MASK,
     "<font size='2'>Mask</font>, Shadows: 0.21"},
    {"sharpness", &tonemappingGroup::sharpness, &processingParams_t::sharpness, 0.83, sliderCase_t::NONE,
     "Sharpness: 0.83"},
};

} // namespace

TEST_F(tonemappingGroupTest, slidersTakeRangeDefaultAndLabelFromTheParameterTable)
{
    struct keyed_t {
        slider *s;
        const char *key;
    } keyed[] = {{panel->compression, "GlobalOp/Compression"},    {panel->gamma, "GlobalOp/Gamma"},
                 {panel->strength, "LocalContrastOp/Strength"},   {panel->highlights, "LocalContrastOp/Highlights"},
                 {panel->shadows, "LocalContrastOp/Shadows"},     {panel->blackness, "LocalContrastOp/Blackness"},
                 {panel->range, "LocalContrastOp/Range"},         {panel->micro, "LocalContrastOp/Micro"},
                 {panel->maskHighlights, "MaskOp/Highlights"},    {panel->maskShadows, "MaskOp/Shadows"},
                 {panel->sharpness, "Other/Sharpness"}};
    for (const keyed_t &k : keyed) {
        const processingParamField_t *f = processingParamField(k.key);
        // Has to be an ASSERT, since the following lines dereference f; a mistyped key ends the
        // test here with the key printed.
        ASSERT_NE(f, nullptr) << k.key;
        EXPECT_DOUBLE_EQ(k.s->spinBox()->minimum(), f->minimum) << k.key;
        EXPECT_DOUBLE_EQ(k.s->spinBox()->maximum(), f->maximum) << k.key;
        EXPECT_DOUBLE_EQ(k.s->defaultValue(), f->defaultValue) << k.key;
        // The record holds -7.0 at this point, so this also shows that a new panel starts from the
        // table's defaults and does not load the layer's record.
        EXPECT_DOUBLE_EQ(k.s->value(), f->defaultValue) << k.key;
        EXPECT_EQ(k.s->decimals(), 2) << k.key;
    }
    // Defaults of the panel itself (the table must agree with them).
    EXPECT_DOUBLE_EQ(panel->compression->defaultValue(), 1.4);
    // Literal numbers on purpose: the loop above compares the panel with the table only, so it
    // would still pass if a default in the table were changed. These lines would not.
    EXPECT_DOUBLE_EQ(panel->gamma->defaultValue(), 0.9);
    EXPECT_DOUBLE_EQ(panel->range->defaultValue(), 0.5);
    EXPECT_DOUBLE_EQ(panel->sharpness->defaultValue(), 0.3);
    EXPECT_FALSE(panel->localContrast->isChecked());
    EXPECT_FALSE(panel->mask->isChecked());
    // One label for each slider of the section: strength, highlights, shadows, blackness, range
    // and micro make six, and the mask has two.
    EXPECT_EQ(panel->localContrastLabels.size(), 6);
    EXPECT_EQ(panel->maskLabels.size(), 2);
    EXPECT_EQ(panel->localContrastLabels.first()->text(), "Strength:");
}

TEST_F(tonemappingGroupTest, eachTypedValueWritesTheRecordRebuildsItsGroupAndMakesItsHistoryEntry)
{
    for (const sliderCase_t &c : sliderCases) {
        SCOPED_TRACE(c.name);
        // The spies are created anew for each row, so the build set, the signal count and the
        // history entries belong to this one slider.
        tableSpy spy;
        historyRecorder history(panel.get());
        QSignalSpy changed(panel.get(), &tonemappingGroup::paramsChanged);
        slider *s = panel.get()->*c.control;
        typeValue(s, c.value);
        EXPECT_DOUBLE_EQ(record().*c.field, c.value);
        std::set<tableSpy::build_t> expected;
        if (c.tables == sliderCase_t::GAMMA)
            expected = lookupTables(2);
        else if (c.tables == sliderCase_t::MASK)
            expected = maskTables(2);
        EXPECT_EQ(spy.set(), expected);
        // ASSERT, because at(0) on the next line needs a recorded signal. Exactly one is demanded:
        // a typed value must not be announced twice.
        ASSERT_EQ(changed.count(), 1);
        // The signal carries the control that caused it, here the slider itself and not its spin
        // box.
        EXPECT_EQ(changed.at(0).at(0).value<QObject *>(), s);
        EXPECT_EQ(history.entries, QStringList{c.history});
    }
    // The other values were copied along on every call.
    EXPECT_DOUBLE_EQ(record().compression, 2.35);
    EXPECT_DOUBLE_EQ(record().sharpness, 0.83);
}

TEST_F(tonemappingGroupTest, checkBoxesSwitchTheOperatorsWithOnOffHistory)
{
    tableSpy spy;
    historyRecorder history(panel.get());
    QSignalSpy changed(panel.get(), &tonemappingGroup::paramsChanged);
    clickCheckBox(panel->localContrast);
    EXPECT_TRUE(record().lcEnabled);
    clickCheckBox(panel->mask);
    EXPECT_TRUE(record().maskEnabled);
    clickCheckBox(panel->localContrast);
    EXPECT_FALSE(record().lcEnabled);
    EXPECT_EQ(history.entries, (QStringList{"Local contrast: on", "Mask: on", "Local contrast: off"}));
    EXPECT_EQ(changed.count(), 3);
    // Covers all three clicks, the mask's included: switching an operator changes its flag in the
    // record and leaves the tables as they are.
    EXPECT_TRUE(spy.builds.empty());
}

TEST_F(tonemappingGroupTest, initWritesEverythingRebuildsBothGroupsAndAnnouncesNothing)
{
    {
        // With their signals blocked the controls change without the panel hearing of it, so the
        // new values sit in the widgets alone until update(true) is called.
        const QSignalBlocker b1(panel->gamma), b2(panel->maskShadows), b3(panel->localContrast),
            b4(panel->range);
        panel->gamma->setValue(2.5);
        panel->maskShadows->setValue(0.8);
        panel->range->setValue(0.12);
        panel->localContrast->setChecked(true);
    }
    tableSpy spy;
    historyRecorder history(panel.get());
    QSignalSpy changed(panel.get(), &tonemappingGroup::paramsChanged);
    panel->update(true);
    EXPECT_DOUBLE_EQ(record().gamma, 2.5);
    EXPECT_DOUBLE_EQ(record().maskShadows, 0.8);
    EXPECT_DOUBLE_EQ(record().lcRange, 0.12);
    EXPECT_TRUE(record().lcEnabled);
    // Compression was not touched above, so 1.4 is its default replacing the -7.0 marker: the call
    // writes the untouched controls as well.
    EXPECT_DOUBLE_EQ(record().compression, 1.4);
    EXPECT_DOUBLE_EQ(record().maskHighlights, 0.3);
    std::set<tableSpy::build_t> expected = lookupTables(2);
    const auto mask = maskTables(2);
    // Both groups are joined into one expected set of five builds, three LOOKUP and two mask
    // tables.
    expected.insert(mask.begin(), mask.end());
    EXPECT_EQ(spy.set(), expected);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(history.entries.isEmpty());
}

TEST_F(tonemappingGroupTest, defaultResetReplacesTheLastHistoryEntry)
{
    historyRecorder history(panel.get());
    // From here on the recorder also notes requests to drop the last entry, as "<remove last>",
    // which makes their place among the entries visible.
    history.watchRemovals(panel.get());
    typeValue(panel->micro, 0.7);
    panel->micro->setDefault(true); // what a double-click ends in
    // The order matters: the entry for 0.70 has to be removed before the one for 0.30 is added, or
    // the removal would take the new entry instead.
    EXPECT_EQ(history.entries, (QStringList{"<font size='2'>Local contrast</font>, Micro: 0.70", "<remove last>",
                                            "<font size='2'>Local contrast</font>, Micro: 0.30"}));
    EXPECT_DOUBLE_EQ(record().lcMicro, 0.3);
}

// Every change reaches the record at once, with the tables of its own
// group and an announcement each (a preview pass works on a copy).
TEST_F(tonemappingGroupTest, changesAreWrittenAtOnceEachWithItsTables)
{
    tableSpy spy;
    historyRecorder history(panel.get());
    QSignalSpy changed(panel.get(), &tonemappingGroup::paramsChanged);
    typeValue(panel->gamma, 1.9);
    EXPECT_DOUBLE_EQ(record().gamma, 1.9);
    EXPECT_EQ(spy.set(), lookupTables(2));
    // Without clearing, the three gamma builds would still be in the set compared after the mask
    // change. The history and the signal spy are left to add up, hence the 3 at the end.
    spy.clear();
    typeValue(panel->maskHighlights, 0.55);
    EXPECT_DOUBLE_EQ(record().maskHighlights, 0.55);
    EXPECT_EQ(spy.set(), maskTables(2));
    spy.clear();
    clickCheckBox(panel->localContrast);
    EXPECT_TRUE(record().lcEnabled);
    EXPECT_TRUE(spy.builds.empty()) << "the switch needs no table";
    EXPECT_EQ(history.entries.size(), 3);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(tonemappingGroupTest, aRefreshIsAppliedSilently)
{
    QSignalSpy changed(panel.get(), &tonemappingGroup::paramsChanged);
    {
        // Blocks the slider only, not the panel, so the panel could still emit paramsChanged; that
        // it does not is due to update(true).
        const QSignalBlocker block(panel->compression);
        panel->compression->setValue(3.1);
        panel->update(true);
    }
    EXPECT_DOUBLE_EQ(record().compression, 3.1);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(tonemappingGroupTest, draggingUpdatesOnlyOnReleaseUnlessLiveToneMappingIsOn)
{
    QSignalSpy changed(panel.get(), &tonemappingGroup::paramsChanged);
    // The last argument leaves the mouse button down, so the release can be sent separately below
    // and the count checked before and after it.
    dragHandle(panel->compression, 60, false);
    EXPECT_EQ(changed.count(), 0);
    sendMouse(panel->compression->sliderWidget(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
              handleCentre(panel->compression->sliderWidget()));
    EXPECT_EQ(changed.count(), 1);
    // Compared with the slider and not with a number, since the value a drag ends on depends on
    // the width of the widget.
    EXPECT_DOUBLE_EQ(record().compression, panel->compression->value());

    // The options dialog switched live tone mapping on: reconnecting takes it up.
    optionsInstance->performance.liveToneMapping = true;
    // Disconnecting first keeps the old connections from staying in place beside the new ones.
    panel->connectSignals(false);
    panel->connectSignals(true);
    changed.clear();
    dragHandle(panel->compression, 60, false);
    // At least one, not exactly one: how many changes a live drag reports depends on its mouse
    // moves. The button is still down, so none of them comes from the release.
    EXPECT_GE(changed.count(), 1);
    EXPECT_DOUBLE_EQ(record().compression, panel->compression->value());
    sendMouse(panel->compression->sliderWidget(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
              handleCentre(panel->compression->sliderWidget()));

    // Disconnected, the panel is silent.
    panel->connectSignals(false);
    // Cleared after disconnecting, so the signals of the live drag and its release do not count
    // against the silence checked here.
    changed.clear();
    typeValue(panel->gamma, 2.0);
    clickCheckBox(panel->mask);
    EXPECT_EQ(changed.count(), 0);
}
