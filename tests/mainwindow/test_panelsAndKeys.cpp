// The panels and the keyboard in the window, driven offscreen: the panels
// always show the layer they edit (layer switch, undo, samples), the
// eyedroppers of the three sampling panels take turns and the colour samples
// reach their swatches, a clicked panel header opens its panel (one filter
// panel at a time), the arrow keys and first letters move through the
// presets, a new project clears every layer's history, and a run that ended
// with QCoreApplication::exit() leaves later tests' dialogs working.

#include "app/userFolders.h"
#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowSettings.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/filterGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "panels/toolBox.h"
#include "panels/toneCurveGroup.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/processingProject.h"
#include "testSupport.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/colorSample.h"
#include "widgets/myQTabWidget.h"
#include "widgets/presetItem.h"
#include "widgets/slider.h"
#include "windowFixture.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollArea>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <thread>

namespace {

class panelsAndKeysTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("panelsAndKeys");
        options->scratchpad.pathCurrent = dir + "/scratch";
        QDir().mkpath(options->scratchpad.pathCurrent);
        options->colorManagement.enabled = false;
        options->performance.liveToneMapping = false;
        options->devicePixelRatio = 1.0;
        options->installer.userFolder = dir + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
    }

    // A small HDR scene prepared for tone mapping through the window, with
    // one photo in the list so that the enabling rules open the panels.
    static void prepareHdr(mainWindow &w)
    {
        processingProject *p = w.project;
        ASSERT_TRUE(plantHdrScene(w, 160, 100, [](int x, int, float *rgb) {
            const float v = 0.002f + 0.5f * float(x) / 160;
            rgb[0] = v;
            rgb[1] = v * 0.9f;
            rgb[2] = v * 0.7f;
        }));
        ASSERT_TRUE(waitFor([&] { return p->prepared && !w.preview->toneMappingPreparing() && !w.preview->isRunning(); }));
    }

    // The window shown with the HDR scene, on the Tone mapping tab with the
    // presets list in front.
    static void showPresetsList(mainWindow &w)
    {
        w.resize(1200, 800);
        w.show();
        prepareHdr(w);
        ASSERT_TRUE(probe::showProcessingTab(w, 1));
        ASSERT_TRUE(probe::showToolsTab(w, 0));
        QCoreApplication::processEvents();
    }

    // The name of the preset row marked as chosen (empty when none is).
    static QString selectedPreset(mainWindow &w)
    {
        for (presetItem *row : w.settings->presets()->items())
            if (row->property("imageItemSelected").toBool())
                return row->displayedName();
        return QString();
    }

    static void addLayerOne(mainWindow &w)
    {
        processingProject *p = w.project;
        p->layerExists[1] = p->layerEnabled[1] = 1;
        p->layersOn = true;
        p->layerSettings[1].layerIndex = 1;
        w.history->clearHistory();
    }

    QString dir;
};

QColor unitColour(double r, double g, double b)
{
    return QColor::fromRgbF(r, g, b);
}

// The panels of the "Tone mapping" and "Postprocessing" tabs, in the order
// the tabs list them.
QList<toolBox *> toneMappingPanels(const mainWindow &w)
{
    return probe::findEach<toolBox, toneCurveGroup, histogramGroup, tonemappingGroup, colorSaturationGroup,
                           colorAdjustGroup, vignetteGroup>(w);
}
QList<toolBox *> postProcessingPanels(const mainWindow &w)
{
    return probe::findEach<toolBox, gaussianBlurGroup, sharpenGroup, medianFilterGroup, bilateralFilterGroup,
                           sampleTargetBalanceGroup>(w);
}

} // namespace

// Undo, redo and a layer switch put the layer's record into the panels, so a
// later edit in a panel never writes back values of another step or layer.
TEST_F(panelsAndKeysTest, panelsShowTheLayerTheyEditAfterUndoAndLayerSwitch)
{
    mainWindow w;
    processingProject *p = w.project;
    addLayerOne(w);
    slider *saturation = probe::find<colorSaturationGroup>(w)->saturation;
    slider *gamma = probe::find<tonemappingGroup>(w)->gamma;

    p->currentLayer = 0;
    p->layerSettings[0].saturation = 1.3;
    p->layerSettings[0].gamma = 1.2;
    w.history->doAddToHistory("Layer 0");
    p->currentLayer = 1;
    p->layerSettings[1].saturation = 0.6;
    p->layerSettings[1].gamma = 0.9;
    w.history->doAddToHistory("Layer 1, first");
    p->layerSettings[1].saturation = 0.8;
    p->layerSettings[1].gamma = 1.5;
    w.history->doAddToHistory("Layer 1, second");

    const struct {
        const char *step;
        int layer;
        double saturation, gamma;
    } steps[] = {
        {"undo", 1, 0.6, 0.9},
        {"undo", 0, 1.3, 1.2},
        {"redo", 1, 0.6, 0.9},
        {"redo", 1, 0.8, 1.5},
        {"switch 0", 0, 1.3, 1.2},
        {"switch 1", 1, 0.8, 1.5},
    };
    for (const auto &s : steps) {
        const QString step = s.step;
        if (step == "undo")
            w.history->undo();
        else if (step == "redo")
            w.history->redo();
        else // a click on the layer's thumbnail in the layers tool
            QTest::mouseClick(probe::find<layersTool>(w, "layersTool")->row(s.layer)->thumbnail(), Qt::LeftButton);
        EXPECT_EQ(p->currentLayer, s.layer) << s.step;
        EXPECT_NEAR(saturation->value(), s.saturation, 1e-6) << s.step;
        EXPECT_NEAR(gamma->value(), s.gamma, 1e-6) << s.step;
    }

    // Back to the first layer-1 row; a change of another control of the
    // same panel keeps the restored gamma.
    w.history->undo();
    ASSERT_NEAR(p->layerSettings[1].gamma, 0.9, 1e-9);
    slider *compression = probe::find<tonemappingGroup>(w)->compression;
    compression->setValue(compression->value() + 0.1);
    EXPECT_NEAR(p->layerSettings[1].gamma, 0.9, 1e-6);
    EXPECT_NEAR(p->layerSettings[0].gamma, 1.2, 1e-6) << "the other layer is untouched";
}

// One eyedropper is pressed at a time; a sample releases them all; colour
// samples 4..6 go into the shadows, midtones or highlights swatches; a white
// balance sample shows in the colour-adjustment panel.
TEST_F(panelsAndKeysTest, eyedroppersTakeTurnsAndSamplesReachTheirPanels)
{
    mainWindow w;
    w.show();
    prepareHdr(w);
    probe::showProcessingTab(w, 1);
    QPushButton *black = probe::find<histogramGroup>(w)->editor()->blackEyedropper();
    QPushButton *balance = probe::find<colorAdjustGroup>(w)->eyedropper;
    sampleTargetBalanceGroup *targets = probe::find<sampleTargetBalanceGroup>(w);
    QPushButton *const *ranges = targets->eyedropper;
    ASSERT_TRUE(black->isEnabled() && balance->isEnabled());
    mainImageArea *canvas = w.view->workspace()->canvas();

    black->click();
    EXPECT_EQ(canvas->sampleMode(), 1);
    balance->click();
    EXPECT_EQ(canvas->sampleMode(), 3);
    EXPECT_FALSE(black->isChecked()) << "the levels eyedropper is released";
    EXPECT_TRUE(balance->isChecked());
    // The sample/target eyedroppers live in the Postprocessing tab (which
    // first asks to tone map at full size, and on the way back whether to
    // drop the filtering).
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(probe::showProcessingTab(w, 2));
    ASSERT_TRUE(waitFor([&] { return !w.preview->postProcessingPreparing() && !w.preview->isRunning(); }));
    ASSERT_TRUE(ranges[2]->isEnabled());
    ranges[2]->click();
    EXPECT_EQ(canvas->sampleMode(), 6);
    EXPECT_FALSE(balance->isChecked()) << "the white-balance eyedropper is released";
    ranges[0]->click();
    EXPECT_EQ(canvas->sampleMode(), 4);
    EXPECT_FALSE(ranges[2]->isChecked()) << "one row's eyedropper at a time";

    // Colour samples, taken in this tab: each fills its own row, the others
    // stay. The first row's eyedropper is still pressed from above.
    const struct {
        int mode;
        double r, g, b;
    } samples[] = {{4, 0.1, 0.2, 0.3}, {5, 0.4, 0.5, 0.6}, {6, 0.9, 0.8, 0.7}};
    for (const auto &s : samples) {
        rgbDouble_t v;
        v.r = s.r;
        v.g = s.g;
        v.b = s.b;
        v.lum = 0.5;
        const int row = s.mode - 4;
        if (!ranges[row]->isChecked())
            ranges[row]->click();
        ASSERT_EQ(canvas->sampleMode(), s.mode);
        w.sampleTakenSlot(s.mode, 0, v);
        EXPECT_EQ(targets->sample[row]->primaryColor().rgb(), unitColour(s.r, s.g, s.b).rgb()) << s.mode;
        EXPECT_EQ(targets->target[row]->primaryColor().rgb(), unitColour(s.r, s.g, s.b).rgb()) << s.mode;
        EXPECT_EQ(canvas->sampleMode(), 0) << s.mode;
        for (int r = 0; r < 3; ++r)
            EXPECT_FALSE(ranges[r]->isChecked()) << s.mode;
    }
    EXPECT_EQ(targets->sample[0]->primaryColor().rgb(), unitColour(0.1, 0.2, 0.3).rgb())
        << "a later sample leaves the earlier rows alone";
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    ASSERT_TRUE(waitFor([&] { return !w.preview->isRunning() && !w.preview->toneMappingPending(); }));

    // White balance: the record and the panel agree, with a history row.
    balance->click();
    rgbDouble_t warm;
    warm.r = 0.8;
    warm.g = 0.6;
    warm.b = 0.4;
    warm.lum = 0.3086 * warm.r + 0.6094 * warm.g + 0.082 * warm.b;
    w.sampleTakenSlot(3, 0, warm);
    const processingParams_t &s = w.project->layerSettings[0];
    EXPECT_NE(s.temperature, 1.0);
    EXPECT_NEAR(probe::find<colorAdjustGroup>(w)->temperature->value(), s.temperature, 0.01);
    EXPECT_NEAR(probe::find<colorAdjustGroup>(w)->tint->value(), s.tint, 0.01);
    EXPECT_FALSE(balance->isChecked());
    EXPECT_TRUE(w.history->historyRow(w.history->rowCount() - 1)->text().contains("White balance sample taken"));

    // A black-level sample shows in the levels panel.
    black->click();
    rgbDouble_t dark;
    dark.lum = 0.25;
    w.sampleTakenSlot(1, 0, dark);
    EXPECT_NEAR(w.project->layerSettings[0].blackPointValue, 0.25, 1e-9);
    EXPECT_FALSE(black->isChecked());
    waitFor([&] { return !w.preview->isRunning(); });
}

// A click on a panel header opens or closes it; in the Postprocessing tab
// opening one filter panel closes the open one, the tone-mapping panels open
// and close independently.
TEST_F(panelsAndKeysTest, panelHeadersOpenOneFilterPanelAtATime)
{
    mainWindow w;
    w.resize(1200, 800);
    w.show();
    prepareHdr(w);
    QList<toolBox *> filters = postProcessingPanels(w);
    QList<toolBox *> tone = toneMappingPanels(w);
    for (toolBox *b : filters + tone)
        b->setEnabled(true);

    // The Postprocessing tab asks to tone map at full size first.
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(probe::showProcessingTab(w, 2));
    ASSERT_TRUE(waitFor([&] { return !w.preview->postProcessingPreparing() && !w.preview->isRunning(); }));
    auto openStates = [](const QList<toolBox *> &group) {
        QString s;
        for (toolBox *b : group)
            s += b->isOpened() ? '1' : '0';
        return s;
    };
    for (toolBox *b : filters)
        if (b->isOpened())
            b->headerButton()->click();
    EXPECT_EQ(openStates(filters), "00000");
    filters[0]->headerButton()->click();
    EXPECT_EQ(openStates(filters), "10000");
    filters[3]->headerButton()->click();
    EXPECT_EQ(openStates(filters), "00010");
    filters[3]->headerButton()->click();
    EXPECT_EQ(openStates(filters), "00000");

    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    QCoreApplication::processEvents();
    const QString before = openStates(tone);
    tone[1]->headerButton()->click();
    tone[4]->headerButton()->click();
    QString expected = before;
    expected[1] = before[1] == '1' ? '0' : '1';
    expected[4] = before[4] == '1' ? '0' : '1';
    EXPECT_EQ(openStates(tone), expected);
    EXPECT_EQ(openStates(filters), "00000") << "the filter panels are left alone";
    waitFor([&] { return !w.preview->isRunning(); });
}

// Arrow keys move to the neighbouring visible preset and apply it; a letter
// jumps to the first visible preset of that initial (the special rows that
// head a full list are left out: see the next test); neither works outside
// the Tone mapping and Presets tabs.
TEST_F(panelsAndKeysTest, arrowKeysAndLettersMoveThroughThePresets)
{
    const QString folder = options->installer.userFolder + "/presets/";
    const QStringList names = {"Alpha", "Amber", "Apex", "Birch", "Bravo", "Cedar", "Dune"};
    for (const QString &name : names) {
        processingParams_t params;
        params.gamma = 1.1;
        ASSERT_TRUE(saveSettingsFile(folder + name + ".lmsx", params));
    }
    mainWindow w;
    showPresetsList(w);
    ASSERT_FALSE(HasFatalFailure());

    const QList<presetItem *> &rows = w.settings->presets()->items();
    ASSERT_EQ(rows.size(), names.size()) << "the test lists only its own presets";
    for (int i = 0; i < names.size(); ++i)
        ASSERT_EQ(rows[i]->displayedName(), names[i]) << "sorted by name";
    auto selected = [&] { return selectedPreset(w); };
    auto select = [&](int row) { w.settings->presets()->presetItemChanged(rows[row]->getId(), true); };
    QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);

    select(3);
    const struct {
        Qt::Key key;
        const char *expected;
        int hiddenRow; // -1: none
    } steps[] = {
        {Qt::Key_Down, "Bravo", -1},
        {Qt::Key_Left, "Birch", -1},
        {Qt::Key_Right, "Cedar", 4},  // the hidden (filtered out) row is stepped over
        {Qt::Key_Up, "Birch", 4},
        {Qt::Key_D, "Dune", -1},
        {Qt::Key_B, "Birch", -1},     // the first row of that initial
        {Qt::Key_Z, "Birch", -1},     // no preset starts with z
        {Qt::Key_A, "Alpha", -1},     // no special rows here: the first row is a target
        {Qt::Key_B, "Bravo", 3},      // a hidden row is no target
    };
    for (const auto &s : steps) {
        if (s.hiddenRow >= 0)
            rows[s.hiddenRow]->hide();
        QTest::keyClick(area, s.key);
        EXPECT_EQ(selected(), QString(s.expected)) << "key " << s.key;
        if (s.hiddenRow >= 0)
            rows[s.hiddenRow]->show();
    }
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.1, 1e-6) << "the preset was applied";

    // Nothing above the topmost row, nothing below the last.
    select(0);
    QTest::keyClick(area, Qt::Key_Up);
    EXPECT_EQ(selected(), "Alpha");
    select(6);
    QTest::keyClick(area, Qt::Key_Down);
    EXPECT_EQ(selected(), "Dune");

    // Elsewhere the keys do nothing.
    select(3);
    ASSERT_TRUE(probe::showProcessingTab(w, 0));
    QTest::keyClick(area, Qt::Key_Down);
    QTest::keyClick(area, Qt::Key_C);
    EXPECT_EQ(selected(), "Birch");
    waitFor([&] { return !w.preview->isRunning(); });
}

// A preset file spoilt since the start, met while stepping through the list
// with the arrow keys: that step says why and changes nothing, and the next
// key goes on past it, both ways (the keys stopped for good there: no row
// was marked any more to step from).
TEST_F(panelsAndKeysTest, arrowKeysStepPastASpoiltPreset)
{
    const QString folder = options->installer.userFolder + "/presets/";
    const struct {
        const char *name;
        double gamma;
    } looks[] = {{"Alpha", 1.1}, {"Birch", 1.2}, {"Cedar", 1.3}};
    for (const auto &look : looks) {
        processingParams_t params;
        params.gamma = look.gamma;
        ASSERT_TRUE(saveSettingsFile(folder + look.name + ".lmsx", params));
    }
    mainWindow w;
    showPresetsList(w);
    ASSERT_FALSE(HasFatalFailure());
    const QList<presetItem *> &rows = w.settings->presets()->items();
    ASSERT_EQ(rows.size(), 3) << "the test lists only its own presets";
    QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    w.settings->presets()->presetItemChanged(rows[0]->getId(), false);
    ASSERT_EQ(selectedPreset(w), "Alpha");
    ASSERT_TRUE(testSupport::writeFile(folder + "Birch.lmsx", "<Lumidrasettings SettingsFileVersion=\"4.2\"><Glo"));

    const struct {
        Qt::Key key;
        const char *expected; // empty: the spoilt preset, not applied
        double gamma;
    } steps[] = {
        {Qt::Key_Down, "", 1.1},
        {Qt::Key_Down, "Cedar", 1.3},
        {Qt::Key_Up, "", 1.3},
        {Qt::Key_Up, "Alpha", 1.1},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.key);
        messages.clear();
        QTest::keyClick(area, s.key);
        EXPECT_EQ(selectedPreset(w), QString(s.expected));
        EXPECT_EQ(hasMessage(messages, "Error while loading the settings file"), QString(s.expected).isEmpty());
        EXPECT_NEAR(w.project->layerSettings[0].gamma, s.gamma, 1e-6);
    }
    waitFor([&] { return !w.preview->isRunning(); });
}

// The program's own presets beside the user's: a built-in folder of the
// test's own with the default look, the neutral preset and two more; the
// user folder holds two presets, or cannot be made at all (a file stands in
// its way), as at a first start without a writable home, so that no
// last-used row comes. A letter jumps to the first preset of that initial
// whichever special rows (default, last used, neutral) head the list; those
// rows are never jump targets, even when their names start with the letter.
TEST_F(panelsAndKeysTest, lettersReachEveryRealPresetWithOrWithoutTheLastUsedRow)
{
    const QString builtIn = testSupport::freshDir("panelsAndKeysBuiltIn");
    struct builtInFolderGuard_t {
        explicit builtInFolderGuard_t(const QString &folder) { setBuiltInPresetFolderOverride(folder); }
        ~builtInFolderGuard_t() { setBuiltInPresetFolderOverride(QString()); }
    } guard(builtIn);
    processingParams_t look;
    for (const char *name : {"default", "none", "Amber", "Noir"})
        ASSERT_TRUE(saveSettingsFile(builtIn + "/" + name + ".lmsx", look));
    options->misc.defaultToneMappingSettings = builtIn + "/default.lmsx";

    const struct {
        const char *name;
        bool userFolderUsable;
        const char *rows; // the list as shown, top to bottom
        // (Z, X and F are the window's zoom and full-screen keys.)
        struct {
            Qt::Key key;
            const char *expected; // the selected preset afterwards
        } steps[5];
    } cases[] = {
        {"with the last-used row", true, "default|last used|neutral|Amber|Lake|Moss|Noir",
         {{Qt::Key_A, "Amber"}, {Qt::Key_L, "Lake"}, {Qt::Key_N, "Noir"}, {Qt::Key_D, "Noir"}, {Qt::Key_M, "Moss"}}},
        {"without the last-used row", false, "default|neutral|Amber|Noir",
         {{Qt::Key_A, "Amber"}, {Qt::Key_N, "Noir"}, {Qt::Key_D, "Noir"}, {Qt::Key_L, "Noir"}, {Qt::Key_A, "Amber"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = testSupport::freshDir("panelsAndKeysUser");
        if (c.userFolderUsable) {
            options->installer.userFolder = root + "/user";
            ASSERT_TRUE(QDir().mkpath(root + "/user/presets"));
            for (const char *name : {"Lake", "Moss"})
                ASSERT_TRUE(saveSettingsFile(root + "/user/presets/" + name + ".lmsx", look));
        } else {
            ASSERT_TRUE(testSupport::writeFile(root + "/blocked", "not a folder"));
            options->installer.userFolder = root + "/blocked/user";
        }
        mainWindow w;
        showPresetsList(w);
        ASSERT_FALSE(HasFatalFailure());

        const QList<presetItem *> &rows = w.settings->presets()->items();
        QStringList shown;
        for (presetItem *row : rows)
            shown << row->displayedName();
        ASSERT_EQ(shown.join('|'), QString(c.rows));
        auto selected = [&] { return selectedPreset(w); };
        QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
        ASSERT_NE(area, nullptr);
        w.settings->presets()->presetItemChanged(rows.last()->getId(), true);
        for (const auto &s : c.steps) {
            QTest::keyClick(area, s.key);
            EXPECT_EQ(selected(), QString(s.expected)) << "key " << char(s.key);
        }
        waitFor([&] { return !w.preview->isRunning(); });
    }
}

// Only the letters a to z jump: a digit, a letter outside a..z or a
// punctuation key moves nothing in the presets list and goes on to the
// window, even when a preset name starts with that character.
TEST_F(panelsAndKeysTest, onlyLettersAtoZJumpThroughThePresets)
{
    const QString folder = options->installer.userFolder + "/presets/";
    const QStringList names = {"2 Stops", "Birch", "Cedar", "Eden", "_Draft", "\u00c9t\u00e9"};
    for (const QString &name : names)
        ASSERT_TRUE(saveSettingsFile(folder + name + ".lmsx", processingParams_t()));
    mainWindow w;
    showPresetsList(w);
    ASSERT_FALSE(HasFatalFailure());

    const QList<presetItem *> &rows = w.settings->presets()->items();
    ASSERT_EQ(rows.size(), names.size());
    auto selected = [&] { return selectedPreset(w); };
    auto rowNamed = [&](const QString &name) -> presetItem * {
        for (presetItem *row : rows)
            if (row->displayedName() == name)
                return row;
        return nullptr;
    };
    QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    ASSERT_NE(rowNamed("Cedar"), nullptr);
    w.settings->presets()->presetItemChanged(rowNamed("Cedar")->getId(), true);

    const struct {
        Qt::Key key;
        const char *text;
        bool jumps;
    } keys[] = {
        {Qt::Key_2, "2", false},
        {Qt::Key_Underscore, "_", false},
        {Qt::Key_Eacute, "\u00e9", false},
        {Qt::Key_E, "E", true}, // the same row as the one above, by a..z
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.text);
        w.settings->presets()->presetItemChanged(rowNamed("Cedar")->getId(), true);
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, QString::fromUtf8(k.text));
        QApplication::sendEvent(area, &press);
        EXPECT_EQ(selected(), k.jumps ? QString("Eden") : QString("Cedar"));
    }
    waitFor([&] { return !w.preview->isRunning(); });
}

// Z, X and F are the window's zoom and full-screen keys. In the focused
// presets list a letter that a preset starts with jumps to that preset;
// where no preset starts with it, and outside the presets list, the window's
// key keeps working.
TEST_F(panelsAndKeysTest, presetsListTakesZXAndFOnlyWhenAPresetStartsWithThem)
{
    const QString folder = options->installer.userFolder + "/presets/";
    const QStringList names = {"Birch", "Xenon", "Zebra"};
    for (const QString &name : names)
        ASSERT_TRUE(saveSettingsFile(folder + name + ".lmsx", processingParams_t()));
    mainWindow w;
    showPresetsList(w);
    ASSERT_FALSE(HasFatalFailure());
    QApplication::setActiveWindow(&w);

    const QList<presetItem *> &rows = w.settings->presets()->items();
    ASSERT_EQ(rows.size(), names.size());
    auto selected = [&] { return selectedPreset(w); };
    QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    QAction *actualSize = probe::action(w, "zoom100Act");
    QAction *fit = probe::action(w, "zoomFitAct");
    ASSERT_TRUE(actualSize && fit);
    QSignalSpy actualSizeSpy(actualSize, &QAction::triggered), fitSpy(fit, &QAction::triggered);
    w.settings->presets()->presetItemChanged(rows[0]->getId(), true);
    area->setFocus();
    ASSERT_TRUE(waitFor([&] { return area->hasFocus(); }));

    // A second press of the same letter stays on the preset.
    for (int press = 0; press < 2; ++press) {
        QTest::keyClick(area, Qt::Key_Z);
        EXPECT_EQ(selected(), "Zebra");
        QTest::keyClick(area, Qt::Key_X);
        EXPECT_EQ(selected(), "Xenon");
    }
    EXPECT_EQ(actualSizeSpy.count(), 0) << "Z went to the presets list";
    EXPECT_EQ(fitSpy.count(), 0) << "X went to the presets list";

    // With Zebra filtered out nothing starts with z: Z is "Actual size" again.
    rows[2]->hide();
    QTest::keyClick(area, Qt::Key_Z);
    EXPECT_EQ(selected(), "Xenon");
    EXPECT_EQ(actualSizeSpy.count(), 1);
    rows[2]->show();

    // Outside the presets tab Z and X zoom, whatever the presets are named.
    ASSERT_TRUE(probe::showToolsTab(w, 1));
    QWidget *elsewhere = probe::toolsTabs(w)->currentWidget();
    ASSERT_NE(elsewhere, nullptr);
    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_Z);
    QTest::keyClick(elsewhere, Qt::Key_X);
    EXPECT_EQ(actualSizeSpy.count(), 2);
    EXPECT_EQ(fitSpy.count(), 1);
    EXPECT_EQ(selected(), "Xenon");
    waitFor([&] { return !w.preview->isRunning(); });
}

// A new project starts with one "START" row and nothing of the old layers:
// rows, mask-undo counters and the current layer start over.
TEST_F(panelsAndKeysTest, newProjectClearsTheHistoryOfEveryLayer)
{
    // "New" is offered on an empty project when it opens the file dialog.
    options->newProject.showFileOpen = true;
    mainWindow w;
    processingProject *p = w.project;
    addLayerOne(w);
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    for (int i = 0; i < 4; ++i) {
        p->currentLayer = i % 2;
        p->layerSettings[i % 2].gamma = 1.0 + i / 10.0;
        w.history->doAddToHistory(QString("Gamma %1").arg(i));
    }
    p->layerUndoCount[1] = 2;
    p->currentLayer = 1;
    ASSERT_EQ(w.history->rowCount(), 6);
    ASSERT_TRUE(tool);
    tool->showExistingLayers();
    ASSERT_TRUE(tool->row(1)->isVisibleTo(tool));

    QAction *newAct = probe::action(w, "newAct");
    ASSERT_TRUE(newAct->isEnabled());
    newAct->trigger();
    EXPECT_FALSE(tool->row(1)->isVisibleTo(tool)) << "the old layer's row is gone";
    EXPECT_FALSE(tool->rowAction(1)->isVisible());
    ASSERT_EQ(w.history->rowCount(), 1);
    EXPECT_EQ(w.history->historyRow(0)->layer(), 0);
    EXPECT_TRUE(w.history->historyRow(0)->isStartingPoint());
    EXPECT_EQ(p->currentLayer, 0);
    for (int l = 0; l < LAYER_COUNT; ++l)
        EXPECT_EQ(p->layerUndoCount[l], 0) << l;
    EXPECT_FALSE(probe::action(w, "undoAct")->isEnabled());
    EXPECT_FALSE(probe::action(w, "redoAct")->isEnabled());
}

// The automatic run ends with QCoreApplication::exit(). Outside a running
// main loop Qt keeps the application quitting, and every dialog opened later
// in the same process would close at once; the test main leaves that state
// after each test. These two tests run in this order in one process.
TEST_F(panelsAndKeysTest, endedAutomaticRunLeavesTheApplicationQuitting)
{
    startParams.autoProcess = true;
    mainWindow w;
    w.automatic->endRun(2, "test: the run ends here");
    EXPECT_EQ(w.automatic->requestedExitCode(), 2);
    EXPECT_TRUE(testSupport::applicationQuitting());
    QDialog early;
    QTimer::singleShot(0, &early, [&early] { early.done(5); });
    EXPECT_NE(early.exec(), 5) << "a dialog opened now closes at once";
}

TEST_F(panelsAndKeysTest, dialogsOfTheNextTestWaitForTheirAnswer)
{
    EXPECT_FALSE(testSupport::applicationQuitting());
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.done(5); });
    EXPECT_EQ(dialog.exec(), 5);
    // Leaving the state by hand works too.
    QCoreApplication::exit(1);
    EXPECT_TRUE(testSupport::applicationQuitting());
    testSupport::leaveQuittingState();
    EXPECT_FALSE(testSupport::applicationQuitting());
}

// A change in a panel is announced once: one history row per change.
TEST_F(panelsAndKeysTest, eachPanelChangeAddsOneHistoryRow)
{
    mainWindow w;
    const struct {
        const char *what;
        slider *control;
        double value;
    } changes[] = {
        {"gamma", probe::find<tonemappingGroup>(w)->gamma, 1.3},
        {"compression", probe::find<tonemappingGroup>(w)->compression, 1.7},
        {"saturation", probe::find<colorSaturationGroup>(w)->saturation, 1.2},
        {"temperature", probe::find<colorAdjustGroup>(w)->temperature, 1.1},
    };
    for (const auto &c : changes) {
        const int rows = w.history->rowCount();
        c.control->setValue(c.value);
        EXPECT_EQ(w.history->rowCount(), rows + 1) << c.what;
    }
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.3, 1e-6);
}

// Keys of the presets list typed while another picture loads (an HDR photo
// added after File > Close, a project file opened over the picture shown)
// change nothing of the picture that arrives: its look, its history and its
// marked preset are those of the same load without the keys. Once it is in,
// the keys work on it as before.
TEST_F(panelsAndKeysTest, presetKeysTypedWhileAPictureLoadsLeaveItAsItComes)
{
    const QString hdr = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    if (hdr.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    const QString folder = options->installer.userFolder + "/presets/";
    const struct {
        const char *name;
        double gamma;
    } looks[] = {{"Amber", 1.7}, {"Birch", 0.6}, {"Cedar", 2.2}};
    for (const auto &l : looks) {
        processingParams_t params;
        params.gamma = l.gamma;
        ASSERT_TRUE(saveSettingsFile(folder + l.name + ".lmsx", params));
    }
    // The HDR load options and the project options are accepted as they come.
    QTimer acceptor;
    acceptProjectOptionsOnTick(acceptor);
    QObject::connect(&acceptor, &QTimer::timeout, [] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            d->accept();
    });
    acceptor.start(20);
    messageAnswer = styledMessageBox::Yes;

    mainWindow w;
    showPresetsList(w);
    ASSERT_FALSE(HasFatalFailure());
    const QString project = dir + "/scene.lmpx";
    ASSERT_TRUE(saveWindowProject(w, project, true));
    QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);

    auto settled = [&] {
        return loadingFinished(w) && !w.projectFiles->projectLoadRunning() && !w.preview->toneMappingPreparing()
               && !w.preview->isRunning() && !w.preview->toneMappingPending();
    };
    const struct {
        const char *what;
        std::function<void()> start;
    } loads[] = {
        {"an HDR photo added",
         [&] {
             probe::action(w, "closeAct")->trigger();
             w.photos->addImages({hdr});
         }},
        {"a project opened", [&] { w.projectFiles->loadProjectSlot(project); }},
    };
    for (const auto &load : loads) {
        SCOPED_TRACE(load.what);
        struct outcome_t {
            double gamma;
            QStringList history;
            QString marked;
            int photos;
        } outcomes[2];
        for (int typed = 0; typed < 2; ++typed) {
            SCOPED_TRACE(typed ? "keys typed" : "no keys");
            // The scene shown with Amber applied, then the other picture.
            probe::action(w, "closeAct")->trigger();
            ASSERT_TRUE(waitFor(settled));
            showPresetsList(w);
            ASSERT_FALSE(HasFatalFailure());
            w.settings->presets()->presetItemChanged(w.settings->presets()->items()[0]->getId(), false);
            ASSERT_TRUE(waitFor(settled));
            ASSERT_EQ(selectedPreset(w), "Amber");
            QApplication::setActiveWindow(&w);
            area->setFocus();
            load.start();
            int typedKeys = 0;
            if (typed) {
                const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_C, Qt::Key_Up, Qt::Key_B, Qt::Key_Right};
                QElapsedTimer t;
                t.start();
                do {
                    // Where a key press goes: the widget with the focus.
                    QWidget *target = QApplication::focusWidget();
                    QTest::keyClick(target ? target : static_cast<QWidget *>(&w), keys[typedKeys++ % 5]);
                    QCoreApplication::processEvents();
                } while (!settled() && t.elapsed() < 120000);
            }
            ASSERT_TRUE(waitFor(settled));
            if (typed) {
                EXPECT_GT(typedKeys, 0);
            }
            outcomes[typed] = {w.project->layerSettings[0].gamma, historyTexts(w), selectedPreset(w),
                               int(w.project->photos.size())};
        }
        EXPECT_TRUE(w.preview->hasImageToToneMap()) << "the picture arrived";
        EXPECT_DOUBLE_EQ(outcomes[1].gamma, outcomes[0].gamma);
        EXPECT_EQ(outcomes[1].history, outcomes[0].history);
        EXPECT_EQ(outcomes[1].marked, outcomes[0].marked);
        EXPECT_EQ(outcomes[1].photos, outcomes[0].photos);

        // The keys work on the picture that came.
        ASSERT_TRUE(probe::showProcessingTab(w, 1));
        ASSERT_TRUE(probe::showToolsTab(w, 0));
        QTest::keyClick(area, Qt::Key_C);
        ASSERT_TRUE(waitFor(settled));
        EXPECT_EQ(selectedPreset(w), "Cedar");
        EXPECT_NEAR(w.project->layerSettings[0].gamma, 2.2, 1e-6);
    }
}

// The preparation's worker is done before the window has taken its result
// (the end comes as a queued event). A preset key in between found the
// picture ready, applied the preset to tables the window was about to set up
// and left a history row for a picture still being prepared.
TEST_F(panelsAndKeysTest, presetKeysWaitUntilTheWindowTookThePreparation)
{
    const QString folder = options->installer.userFolder + "/presets/";
    ASSERT_TRUE(saveSettingsFile(folder + "Cedar.lmsx", [] {
        processingParams_t params;
        params.gamma = 2.2;
        return params;
    }()));
    mainWindow w;
    showPresetsList(w);
    ASSERT_FALSE(HasFatalFailure());
    processingProject *p = w.project;
    QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    const double gamma = p->layerSettings[0].gamma;
    ASSERT_NE(gamma, 2.2);
    const QStringList history = historyTexts(w);

    // A second preparation of the same picture; the test keeps the event
    // loop from running until its worker has finished.
    w.preview->toneMappingPrepare();
    ASSERT_TRUE(w.preview->toneMappingPreparing());
    for (int spins = 0; !p->prepared && spins < 600000; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(p->prepared) << "the preparation's worker never finished";
    ASSERT_TRUE(w.preview->toneMappingPreparing()) << "the window has not taken the result yet";
    EXPECT_FALSE(w.preview->hasImageToToneMap());
    QTest::keyClick(area, Qt::Key_C);

    auto settled = [&] {
        return !w.preview->toneMappingPreparing() && !w.preview->isRunning() && !w.preview->toneMappingPending();
    };
    ASSERT_TRUE(waitFor(settled));
    EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, gamma);
    EXPECT_EQ(historyTexts(w), history);
    EXPECT_NE(selectedPreset(w), "Cedar");

    // Once the window has the picture the same key applies the preset.
    ASSERT_TRUE(probe::showToolsTab(w, 0));
    QTest::keyClick(area, Qt::Key_C);
    ASSERT_TRUE(waitFor(settled));
    EXPECT_EQ(selectedPreset(w), "Cedar");
    EXPECT_NEAR(p->layerSettings[0].gamma, 2.2, 1e-6);
}

// At the start the default look is in use, and its row says so: the arrow
// keys step from it (nothing was marked, so they did nothing until a preset
// was clicked) and result names carry its name.
TEST_F(panelsAndKeysTest, theDefaultRowIsMarkedFromTheStart)
{
    const QString builtIn = testSupport::freshDir("panelsAndKeysDefaultRow");
    struct builtInFolderGuard_t {
        explicit builtInFolderGuard_t(const QString &folder) { setBuiltInPresetFolderOverride(folder); }
        ~builtInFolderGuard_t() { setBuiltInPresetFolderOverride(QString()); }
    } guard(builtIn);
    processingParams_t look;
    for (const char *name : {"default", "none", "Amber"})
        ASSERT_TRUE(saveSettingsFile(builtIn + "/" + name + ".lmsx", look));
    options->misc.defaultToneMappingSettings = builtIn + "/default.lmsx";

    mainWindow w;
    const QList<presetItem *> &rows = w.settings->presets()->items();
    ASSERT_GE(rows.size(), 2);
    ASSERT_TRUE(rows[0]->isDefault());
    EXPECT_EQ(selectedPreset(w), "default");
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("default"));

    showPresetsList(w);
    ASSERT_FALSE(HasFatalFailure());
    QScrollArea *area = w.settings->presets()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    QTest::keyClick(area, Qt::Key_Down);
    ASSERT_TRUE(waitFor([&] { return !w.preview->isRunning() && !w.preview->toneMappingPending(); }));
    EXPECT_EQ(selectedPreset(w), rows[1]->displayedName());
    EXPECT_NE(w.saving->presetNameForSaving(), QString("default"));
}
