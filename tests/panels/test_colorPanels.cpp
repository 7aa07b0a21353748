// The colour saturation and colour adjustment panels: record, rebuilt tables,
// history, the effect switch and the padlock.

#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/selectiveCurveTool.h"
#include "panelTestSupport.h"
#include "project/colorMaths.h"
#include "widgets/colorSample.h"
#include "widgets/myQPushButton.h"

#include <QPushButton>
#include <QSignalSpy>

#include <vector>

namespace {

using colorK = panelTables::tableKind_t;

// Shows one colour panel on layer 6 of the project shared by the whole program, drives it with
// real mouse and key input, and compares what reaches the layer record, the table spy, the signals
// and the history. Each test gets a new panel, but the record outlives it, so values written by
// one test are still there in the next unless SetUp or the test resets them. Spies and recorders
// are created after the panel, so nothing from its construction is counted.
template <class Panel> class colorPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = panelProject::get();
        // Has to follow panelProject::get(), which points optionsInstance at the project's own
        // settings; before that it may be null or belong to another test.
        optionsInstance->performance.liveToneMapping = false;
        // The index must match the one in record() and the layer 6 in the expected table builds.
        // As it is not 0, a panel that wrote to the first layer would be noticed.
        project->currentLayer = 6;
        // An earlier test may have left these flags set in the shared record, and the checks that
        // an edit sets them would then pass without the edit.
        record().hueSelectiveSet = record().brightnessSelectiveSet = false;
        panel.reset(new Panel(project, "Color"));
        panel->resize(420, panel->sizeHint().height() + 200);
        panel->show();
        // Lets the show and layout events run first, since the tests work out click positions from
        // the widgets' sizes.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The panel was given the project pointer and goes first, while layer 6 is still current;
        // the project itself stays alive for the next test.
        panel.reset();
        project->currentLayer = 0;
    }
    processingParams_t &record() { return project->layerSettings[6]; }

    // Not owned: the static panelProject holds it and frees it when the application ends.
    processingProject *project = nullptr;
    std::unique_ptr<Panel> panel;
};

using colorSaturationGroupTest = colorPanelTest<colorSaturationGroup>;
using colorAdjustGroupTest = colorPanelTest<colorAdjustGroup>;

// Clicks an empty spot of a selective canvas (adds a knee there).
void addKnee(selectiveCurveTool *tool, double x, double y)
{
    selectiveCurveToolArea *a = tool->canvas();
    // The picture is dropped; the call is there to have the canvas laid out and painted at its
    // present size before the click.
    a->grab();
    // x and y are fractions of the canvas with y counted upwards, so y is flipped for the widget.
    // On a canvas of 101 x 101 pixels, (0.6, 0.2) becomes pixel (60, 80).
    clickAt(a, QPoint(int(x * (a->width() - 1)), int((1.0 - y) * (a->height() - 1))));
}

} // namespace

TEST_F(colorSaturationGroupTest, saturationRebuildsTheColourMatrixOnly)
{
    tableSpy spy;
    historyRecorder history(panel.get());
    QSignalSpy changed(panel.get(), &colorSaturationGroup::paramsChanged);
    record().saturationActive = true; // the window copies the effect switch in before rendering
    EXPECT_DOUBLE_EQ(panel->saturation->defaultValue(), 1.0);
    EXPECT_DOUBLE_EQ(panel->saturation->spinBox()->maximum(), 2.0);
    typeValue(panel->saturation, 1.25);
    EXPECT_DOUBLE_EQ(record().saturation, 1.25);
    // A set drops repeats, so this tells which tables were rebuilt and on which layer, not how
    // often.
    EXPECT_EQ(spy.set(), (std::set<tableSpy::build_t>{{colorK::COLOR_MATRIX, 0, 6}}));
    EXPECT_FLOAT_EQ(record().colorMatrix[0][0] + record().colorMatrix[1][0] + record().colorMatrix[2][0], 1.0f)
        << "a saturation matrix keeps grey";
    // The identity matrix would pass the sum check above as well, so this makes sure that 1.25
    // really changed the matrix.
    EXPECT_NE(record().colorMatrix[0][0], 1.0f);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(history.entries, QStringList{"Saturation: 1.25"});
}

TEST_F(colorSaturationGroupTest, eachEditorFillsItsOwnTableAndNamesItselfInTheHistory)
{
    // Member pointers let one loop body test both editors; each row ties an editor to the table,
    // flag and history text that belong to it.
    struct editorCase_t {
        selectiveCurveTool *colorSaturationGroup::*editor;
        colorK kind;
        double *processingParams_t::*table;
        bool processingParams_t::*flag;
        const char *history;
    } cases[] = {
        {&colorSaturationGroup::hueSelective, colorK::HUE_SELECTIVE, &processingParams_t::hueSelectiveTable,
         &processingParams_t::hueSelectiveSet, "<font size='2'>Hue selective saturation,</font> added"},
        {&colorSaturationGroup::brightnessSelective, colorK::BRIGHTNESS_SELECTIVE,
         &processingParams_t::brightnessSelectiveTable, &processingParams_t::brightnessSelectiveSet,
         "<font size='2'>Brightness selective saturation,</font> added"},
    };
    for (const editorCase_t &c : cases) {
        // Created anew in each pass, so the second editor's check does not see the first one's
        // rebuild, signal or history entry.
        tableSpy spy;
        historyRecorder history(panel.get());
        QSignalSpy changed(panel.get(), &colorSaturationGroup::paramsChanged);
        selectiveCurveTool *editor = panel.get()->*c.editor;
        addKnee(editor, 0.4, 0.8);
        EXPECT_EQ(spy.set(), (std::set<tableSpy::build_t>{{c.kind, 0, 6}}));
        EXPECT_TRUE(record().*c.flag);
        std::vector<double> expected(SAMPLE_TABLE_SIZE);
        // The canvas computes the expected table from the same curve, which is why the comparison
        // below can be exact. If it fails, the test stops rather than compare against a vector of
        // zeros.
        ASSERT_TRUE(editor->canvas()->selectiveCurveToTable(expected.data(), SAMPLE_TABLE_SIZE, true));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record().*c.table));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(history.entries, QStringList{c.history});
    }
    historyRecorder history(panel.get());
    // The brightness curve still has the knee added in the loop's second pass, so the reset has
    // something to take away.
    QTest::mouseClick(panel->brightnessSelective->resetButton(), Qt::LeftButton);
    EXPECT_EQ(history.entries, QStringList{"<font size='2'>Brightness selective saturation,</font> reset"});
}

TEST_F(colorSaturationGroupTest, initFillsBothTablesAndTheMatrixSilently)
{
    tableSpy spy;
    QSignalSpy changed(panel.get(), &colorSaturationGroup::paramsChanged);
    panel->update(true);
    EXPECT_EQ(spy.set(), (std::set<tableSpy::build_t>{
                             {colorK::COLOR_MATRIX, 0, 6}, {colorK::HUE_SELECTIVE, 0, 6}, {colorK::BRIGHTNESS_SELECTIVE, 0, 6}}));
    EXPECT_TRUE(record().hueSelectiveSet);
    EXPECT_TRUE(record().brightnessSelectiveSet);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(colorSaturationGroupTest, anEditSwitchesTheEffectOnAndDeletingAKneeOfALockedPanelAsksForThumbnails)
{
    QTest::mouseClick(panel->visibilitySwitch(), Qt::LeftButton);
    EXPECT_FALSE(panel->effectEnabled());
    typeValue(panel->saturation, 0.5);
    EXPECT_TRUE(panel->effectEnabled());

    QSignalSpy locks(panel.get(), &toolBox::lockEnabled);
    selectiveCurveToolArea *a = panel->hueSelective->canvas();
    addKnee(panel->hueSelective, 0.3, 0.7);
    // The removal below asks for the position of knee 0, so the test cannot go on without one.
    ASSERT_GE(a->kneePoints().size(), 1);
    auto removeFirstKnee = [a]() {
        const int before = a->kneePoints().size();
        clickAt(a, a->kneePosition(0), Qt::RightButton);
        EXPECT_EQ(a->kneePoints().size(), before - 1);
    };
    removeFirstKnee();
    EXPECT_EQ(locks.count(), 0) << "unlocked";
    QTest::mouseClick(panel->padlock(), Qt::LeftButton);
    locks.clear();
    addKnee(panel->hueSelective, 0.6, 0.2);
    // Adding a knee to a locked panel may signal too; clearing here leaves only the removal's
    // signals for the last check.
    locks.clear();
    removeFirstKnee();
    EXPECT_GE(locks.count(), 1);
}

TEST(whiteBalanceMultipliers, followTheTemperatureTableAndTheTint)
{
    // The kelvin steps differ on the two sides of 1.0: 0.99 gives 6500 - 30 = 6470, while 1.01
    // gives 6500 + 90 = 6590. The tint factor divides the green multiplier, so tint 0.6 (1 / 1.4)
    // raises green 1.4 times and tint 1.6 (2 / 1.4) lowers it to 0.7.
    struct wbCase_t {
        double temperature, tint;
        int kelvin;
        double tintFactor;
    } cases[] = {{1.0, 1.0, 6500, 1.0}, {0.0, 1.0, 3500, 1.0}, {2.0, 1.0, 15500, 1.0},
                 {0.5, 0.6, 5000, 1.0 / 1.4}, {1.5, 1.6, 11000, 2.0 / 1.4}, {0.99, 1.0, 6470, 1.0},
                 {1.01, 1.0, 6590, 1.0}};
    for (const wbCase_t &c : cases) {
        EXPECT_EQ(colorTemperatureSettingToKelvin(c.temperature), c.kelvin) << c.temperature;
        rgbDouble_t rgb;
        colorTemperatureToRgb(rgb, c.kelvin);
        double m[3];
        whiteBalanceMultipliers(c.temperature, c.tint, m);
        // Multipliers are relative to blue, which therefore stays at exactly 1.
        EXPECT_NEAR(m[0], rgb.b / rgb.r, 1e-12) << c.temperature;
        EXPECT_NEAR(m[1], rgb.b / (rgb.g * c.tintFactor), 1e-12) << c.temperature;
        EXPECT_DOUBLE_EQ(m[2], 1.0);
    }
    // The loop takes its expected values from the same temperature table; this checks on its own
    // that the default settings leave the colours unchanged.
    double neutral[3];
    whiteBalanceMultipliers(1.0, 1.0, neutral);
    EXPECT_NEAR(neutral[0], 1.0, 1e-12);
    EXPECT_NEAR(neutral[1], 1.0, 1e-12);
}

TEST_F(colorAdjustGroupTest, slidersWriteTheWhiteBalanceAndOnlyTheHueRebuildsTheMatrix)
{
    // The matrix field says whether the slider must rebuild the colour matrix; temperature and
    // tint must rebuild no table.
    struct adjustCase_t {
        slider *colorAdjustGroup::*control;
        double processingParams_t::*field;
        double value;
        bool matrix;
        const char *history;
    } cases[] = {
        {&colorAdjustGroup::temperature, &processingParams_t::temperature, 0.5, false, "Temperature: 0.50"},
        {&colorAdjustGroup::tint, &processingParams_t::tint, 1.3, false, "Tint: 1.30"},
        {&colorAdjustGroup::hue, &processingParams_t::hue, 1.75, true, "Hue: 1.75"},
    };
    for (const adjustCase_t &c : cases) {
        tableSpy spy;
        historyRecorder history(panel.get());
        QSignalSpy changed(panel.get(), &colorAdjustGroup::paramsChanged);
        slider *s = panel.get()->*c.control;
        EXPECT_DOUBLE_EQ(s->spinBox()->minimum(), 0.0);
        EXPECT_DOUBLE_EQ(s->spinBox()->maximum(), 2.0);
        EXPECT_DOUBLE_EQ(s->defaultValue(), 1.0);
        typeValue(s, c.value);
        EXPECT_DOUBLE_EQ(record().*c.field, c.value);
        const std::set<tableSpy::build_t> matrix = {{colorK::COLOR_MATRIX, 0, 6}};
        EXPECT_EQ(spy.set(), c.matrix ? matrix : std::set<tableSpy::build_t>());
        // Stops the test when no signal came, because the next line reads the first one's
        // argument, the slider that changed.
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).value<QObject *>(), s);
        EXPECT_EQ(history.entries, QStringList{c.history});
    }
    double m[3];
    // 0.5 and 1.3 are the temperature and tint the loop left in the record; the hue set after them
    // must not alter the multipliers.
    whiteBalanceMultipliers(0.5, 1.3, m);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(record().rgbMultipliers[i], m[i]);
    // The swatch shows the corrected cast: 1 / multipliers, largest channel full.
    const double x = 1 / m[0], y = 1 / m[1], z = 1.0, top = std::max({x, y, z});
    // Dividing by the largest keeps each channel within 0 to 1. Multipliers 0.5, 0.8 and 1, for
    // example, invert to 2, 1.25 and 1 and give 1, 0.625 and 0.5.
    const QColor expected = QColor::fromRgbF(x / top, y / top, z / top);
    EXPECT_EQ(panel->swatch->primaryColor().rgb(), expected.rgb());
}

TEST_F(colorAdjustGroupTest, resetButtonRestoresNeutralWhiteBalanceButKeepsTheHue)
{
    // Moved off its default of 1.0, as otherwise a reset that touched the hue would go unseen.
    typeValue(panel->hue, 0.4);
    typeValue(panel->temperature, 1.6);
    typeValue(panel->tint, 0.2);
    // Locked before the spies exist, so the one lock signal counted below comes from the reset and
    // not from this click.
    QTest::mouseClick(panel->padlock(), Qt::LeftButton);
    historyRecorder history(panel.get());
    QSignalSpy changed(panel.get(), &colorAdjustGroup::paramsChanged);
    QSignalSpy locks(panel.get(), &toolBox::lockEnabled);
    QTest::mouseClick(panel->reset, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(panel->temperature->value(), 1.0);
    EXPECT_DOUBLE_EQ(panel->tint->value(), 1.0);
    EXPECT_DOUBLE_EQ(panel->hue->value(), 0.4);
    EXPECT_DOUBLE_EQ(record().temperature, 1.0);
    EXPECT_DOUBLE_EQ(record().tint, 1.0);
    // Two sliders go back, yet the change is announced once.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(locks.count(), 1);
    EXPECT_EQ(history.entries, QStringList{"Reset color adjustment"});

    // The silent form (a new project) writes without announcing.
    typeValue(panel->temperature, 1.6);
    changed.clear();
    locks.clear();
    // The panel is still locked, so the missing lock signal is due to the false argument alone.
    panel->colorAdjustResetSlot(false);
    EXPECT_DOUBLE_EQ(record().temperature, 1.0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(locks.count(), 0);
}

TEST_F(colorAdjustGroupTest, eyedropperSelectsSampleModeThreeAndASampleSetsTheWhiteBalance)
{
    QSignalSpy mode(panel.get(), &colorAdjustGroup::sampleModeChanged);
    // The first click turns sampling on and reports mode 3, the second turns it off and reports 0.
    QTest::mouseClick(panel->eyedropper, Qt::LeftButton);
    QTest::mouseClick(panel->eyedropper, Qt::LeftButton);
    ASSERT_EQ(mode.count(), 2);
    EXPECT_EQ(mode.at(0).at(0).toInt(), 3);
    EXPECT_EQ(mode.at(1).at(0).toInt(), 0);

    historyRecorder history(panel.get());
    QSignalSpy changed(panel.get(), &colorAdjustGroup::paramsChanged);
    rgbDouble_t warm;
    warm.r = 0.8;
    warm.g = 0.6;
    warm.b = 0.4;
    double t = 0, ti = 0;
    estimateTemperatureTint(warm, t, ti);
    // Switches the effect off, so that the last check can see the sample switch it on.
    QTest::mouseClick(panel->visibilitySwitch(), Qt::LeftButton);
    panel->whiteBalanceSampleTaken(warm);
    // The slider keeps two decimals, so it may differ from the estimate by up to half a step:
    // 0.734 would be held as 0.73.
    EXPECT_NEAR(panel->temperature->value(), t, 0.005);
    EXPECT_NEAR(panel->tint->value(), ti, 0.005);
    EXPECT_DOUBLE_EQ(record().temperature, panel->temperature->value());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(history.entries, QStringList{"White balance sample taken"});
    EXPECT_TRUE(panel->effectEnabled()) << "the change switched the effect on again";
}

TEST_F(colorAdjustGroupTest, aChangeIsAppliedAtOnce)
{
    tableSpy spy;
    QSignalSpy changed(panel.get(), &colorAdjustGroup::paramsChanged);
    // The shared record may still hold a hue from another test; a known start shows that 0.3 was
    // written by this edit.
    record().hue = 1.0;
    typeValue(panel->hue, 0.3);
    EXPECT_DOUBLE_EQ(record().hue, 0.3);
    EXPECT_EQ(spy.set(), (std::set<tableSpy::build_t>{{colorK::COLOR_MATRIX, 0, 6}}));
    EXPECT_EQ(changed.count(), 1);
}
