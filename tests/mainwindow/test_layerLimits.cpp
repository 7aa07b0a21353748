// All ten layers at once, through the window: no further layer comes, by
// any way of asking, the first time or the next; layers added and removed
// round after round give their memory back; and a project of ten layers,
// each with its own mask and tone, saved, opened again after another one
// and its result saved, shows every layer's effect where its mask lies.

#include "heapInUse.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowView.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "project/processingProject.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool limitsSettled(mainWindow &w)
{
    return waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing() && !w.view->workspace()->redrawTimer().isActive();
    });
}

// A merged ramp of width x height in the window with layer mode on; the
// layers tool, or null.
layersTool *limitsScene(mainWindow &w, int width, int height)
{
    w.resize(1100, 750);
    w.show();
    if (!plantHdrScene(w, width, height, [](int x, int y, float *rgb) {
            rgb[0] = 0.03f + x * 0.002f;
            rgb[1] = 0.03f + y * 0.002f;
            rgb[2] = 0.06f;
        }) || !limitsSettled(w))
        return nullptr;
    probe::action(w, "layersAct")->trigger();
    return probe::find<layersTool>(w, "layersTool");
}

// What a refused layer must leave as it was.
struct layerState_t {
    uint8_t exists[LAYER_COUNT];
    uint8_t enabled[LAYER_COUNT];
    int current;
    QStringList names;
    QStringList history;
    std::vector<uint8_t> masks;

    bool operator==(const layerState_t &o) const
    {
        return std::memcmp(exists, o.exists, sizeof exists) == 0 && std::memcmp(enabled, o.enabled, sizeof enabled) == 0 &&
               current == o.current && names == o.names && history == o.history && masks == o.masks;
    }
};

layerState_t layerStateOf(mainWindow &w, layersTool *tool)
{
    const processingProject &p = *w.project;
    layerState_t s;
    std::memcpy(s.exists, p.layerExists, sizeof s.exists);
    std::memcpy(s.enabled, p.layerEnabled, sizeof s.enabled);
    s.current = p.currentLayer;
    for (int i = 1; i < LAYER_COUNT; ++i)
        s.names << (p.layerExists[i] ? tool->row(i)->getLabelText() : QString());
    s.history = historyTexts(w);
    for (int i = 1; i < LAYER_COUNT; ++i) {
        const pyramid &m = p.layerMasks[i];
        if (m.levelCount > 0 && m.levels[0].data) {
            const auto *d = static_cast<const uint8_t *>(m.levels[0].data);
            s.masks.insert(s.masks.end(), d, d + m.levelBytes(0));
        }
    }
    return s;
}

void fillMaskColumns(processingProject &p, int layer, int first, int end)
{
    pyramid &mask = p.layerMasks[layer];
    auto *m = static_cast<uint8_t *>(mask.levels[0].data);
    const int width = mask.levels[0].width;
    std::memset(m, 0, mask.levelBytes(0));
    for (int y = 0; y < mask.levels[0].height; ++y)
        std::memset(m + size_t(y) * width + first, 255, size_t(end - first));
    mask.buildLevelsFrom(0);
}

// The result saved as an 8-bit PNG and read back; a null image on failure.
QImage savedResultOf(mainWindow &w, const QString &path)
{
    QSignalSpy saved(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultSlot(false, nullptr, false, path, false);
    if (!waitFor([&] { return saved.count() > 0; }) || !saved.first().first().toBool())
        return QImage();
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// Pixels of columns [first, end) that differ from the other picture by more
// than a small tolerance.
int differingInColumns(const QImage &a, const QImage &b, int first, int end)
{
    return differingPixels(a, b, 6, QRect(first, 0, end - first, a.height()));
}

// A click on the tone curve at curve coordinates (x, y), the pointer coming
// to the spot first.
void limitsCurveClick(toneCurveToolArea *c, double x, double y)
{
    const QPoint at(int(std::lround(x * (c->curveAreaWidth() - 1))) + c->logicalMargin(),
                    int(std::lround((1.0 - y) * (c->curveAreaHeight() - 1))));
    clickAt(c, at);
}

} // namespace

// With the base and nine layers there, every way of asking for one more
// (the disabled " Add " clicked, the add called as project loading does,
// Copy of a layer's menu) changes nothing and asks nothing, a second time
// as the first, and the busy cursor does not stay. Once a layer in the
// middle is removed one comes again, in its place, and then the limit holds
// again the same way.
TEST_F(mainWindowTest, noLayerComesBeyondTheTenthHoweverAskedAndTwice)
{
    mainWindow w;
    layersTool *tool = limitsScene(w, 160, 96);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    for (int i = 1; i < LAYER_COUNT; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(limitsSettled(w));
        fillMaskColumns(p, i, i * 10, i * 10 + 10);
    }
    tool->row(4)->setLabelText("four");
    tool->itemRename(4, "four");
    messageAnswer = styledMessageBox::Yes;

    const struct {
        const char *way;
        std::function<void()> ask;
    } ways[] = {
        {"the Add button clicked", [&] { QTest::mouseClick(tool->addButton(), Qt::LeftButton); }},
        {"the add as a project load calls it", [&] { tool->addSlot(nullptr, false); }},
        {"the add with its answer asked for", [&] {
             int added = 123;
             tool->addSlot(&added, true);
             EXPECT_EQ(added, -1);
         }},
        {"Copy of layer 3", [&] { tool->row(3)->thumbnail()->copyAction()->trigger(); }},
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "nine layers added" : "nine layers again after one was removed");
        for (int i = 1; i < LAYER_COUNT; ++i)
            ASSERT_TRUE(p.layerExists[i]) << i;
        EXPECT_FALSE(tool->addButton()->isEnabled());
        tool->itemChanged(2);
        ASSERT_TRUE(limitsSettled(w));
        const layerState_t before = layerStateOf(w, tool);
        for (int again = 0; again < 2; ++again) {
            for (const auto &way : ways) {
                SCOPED_TRACE(way.way);
                SCOPED_TRACE(again);
                messages.clear();
                way.ask();
                ASSERT_TRUE(limitsSettled(w));
                EXPECT_TRUE(layerStateOf(w, tool) == before);
                EXPECT_FALSE(tool->addButton()->isEnabled());
                EXPECT_EQ(QApplication::overrideCursor(), nullptr);
                EXPECT_TRUE(messages.empty());
            }
        }
        if (round == 1)
            break;
        tool->row(5)->thumbnail()->removeAction()->trigger();
        ASSERT_TRUE(limitsSettled(w));
        ASSERT_FALSE(p.layerExists[5]);
        EXPECT_TRUE(tool->addButton()->isEnabled());
        tool->addButton()->click();
        ASSERT_TRUE(limitsSettled(w));
        ASSERT_TRUE(p.layerExists[5]);
        EXPECT_EQ(p.currentLayer, 5);
        EXPECT_EQ(tool->row(5)->getLabelText(), "Layer 5");
        EXPECT_EQ(tool->row(4)->getLabelText(), "four");
    }
}

// Nine layers added, painted, edited and removed again, ten rounds: the
// heap in use after the last round is that after the second (each layer's
// mask, view buffers, thumbnails and history rows are given back).
TEST_F(mainWindowTest, layersAddedAndRemovedRoundAfterRoundGiveTheirMemoryBack)
{
    options->misc.layerMaskUndo = true;
    mainWindow w;
    layersTool *tool = limitsScene(w, 320, 200);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    auto *toneMapping = probe::find<tonemappingGroup>(w);
    messageAnswer = styledMessageBox::Yes;
    size_t afterSecond = 0;
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        for (int i = 1; i < LAYER_COUNT; ++i) {
            tool->addButton()->click();
            ASSERT_TRUE(limitsSettled(w));
            ASSERT_TRUE(p.layerExists[i]);
            fillMaskColumns(p, i, i * 30, i * 30 + 30);
            w.history->addMaskUndoStep();
            toneMapping->gamma->setValue(1.0 + 0.1 * i);
            ASSERT_TRUE(limitsSettled(w));
        }
        // Removed from the middle outwards, as a person might.
        for (int i : {5, 4, 6, 3, 7, 2, 8, 1, 9}) {
            tool->row(i)->thumbnail()->removeAction()->trigger();
            ASSERT_TRUE(limitsSettled(w));
            ASSERT_FALSE(p.layerExists[i]);
            EXPECT_EQ(p.layerMasks[i].levelCount, 0);
            EXPECT_EQ(p.view.layerOutput[i], nullptr);
            EXPECT_EQ(p.view.layerMask[i], nullptr);
        }
        EXPECT_EQ(historyTexts(w).size(), 1) << "the base's START row only";
        // The history's rows are widgets its list lets go of later: the
        // program's event loop deletes them, this test's waits do not.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (round == 2)
            afterSecond = settledHeapInUse();
    }
    const size_t afterLast = settledHeapInUse();
    EXPECT_LT(afterLast, afterSecond + 1024 * 1024)
        << "after round 2: " << afterSecond << " bytes, after round 10: " << afterLast;
}

// A project with all ten layers, each layer's mask over its own band of
// columns and each with its own gamma: the saved result shows each layer's
// effect in its band and nowhere else. The project is saved, another one
// opened, and this one opened again: the result saved then is the same.
TEST_F(mainWindowTest, tenLayersSavedAndReopenedAfterAnotherGiveTheSameResult)
{
    const QString dir = testSupport::freshDir("tenLayersResult");
    options->installer.userFolder = dir + "/user";
    const int width = 200, height = 48, band = width / LAYER_COUNT;
    const QString ten = dir + "/ten.lmpx", other = dir + "/other.lmpx";
    {
        mainWindow w;
        layersTool *tool = limitsScene(w, 96, 64);
        ASSERT_NE(tool, nullptr);
        tool->addButton()->click();
        ASSERT_TRUE(limitsSettled(w));
        ASSERT_TRUE(saveWindowProject(w, other));
    }
    mainWindow w;
    layersTool *tool = limitsScene(w, width, height);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    const QImage base = savedResultOf(w, dir + "/base.png");
    ASSERT_FALSE(base.isNull());
    ASSERT_EQ(base.size(), QSize(width, height));

    auto *toneMapping = probe::find<tonemappingGroup>(w);
    for (int i = 1; i < LAYER_COUNT; ++i) {
        tool->itemChanged(0);
        ASSERT_TRUE(limitsSettled(w));
        tool->addButton()->click();
        ASSERT_TRUE(limitsSettled(w));
        ASSERT_EQ(p.currentLayer, i);
        fillMaskColumns(p, i, i * band, i * band + band);
        w.history->addMaskUndoStep();
        toneMapping->gamma->setValue(i % 2 ? 2.2 + 0.05 * i : 0.5 + 0.02 * i);
        ASSERT_TRUE(limitsSettled(w));
    }
    const QImage layered = savedResultOf(w, dir + "/layered.png");
    ASSERT_FALSE(layered.isNull());
    auto eachBand = [&](const QImage &result, const char *when) {
        SCOPED_TRACE(when);
        // The band edges left out: the view's pyramid levels round them.
        EXPECT_EQ(differingInColumns(result, base, 2, band - 2), 0) << "the base's band";
        for (int i = 1; i < LAYER_COUNT; ++i) {
            const int inside = (band - 4) * height;
            EXPECT_GT(differingInColumns(result, base, i * band + 2, i * band + band - 2), inside * 9 / 10)
                << "layer " << i << "'s band shows its gamma";
        }
    };
    eachBand(layered, "as made");

    ASSERT_TRUE(saveWindowProject(w, ten));
    messageAnswer = styledMessageBox::Yes;
    for (const QString &file : {other, ten}) {
        ASSERT_TRUE(loadWindowProject(w, file));
        ASSERT_TRUE(limitsSettled(w));
    }
    for (int i = 1; i < LAYER_COUNT; ++i)
        ASSERT_TRUE(p.layerExists[i]) << i;
    EXPECT_FALSE(tool->addButton()->isEnabled());
    const QImage reopened = savedResultOf(w, dir + "/reopened.png");
    ASSERT_FALSE(reopened.isNull());
    eachBand(reopened, "reopened after another project");
    EXPECT_EQ(differingPixels(reopened, layered, 1), 0) << "the same result as before the save";
}

// The last layer of ten edited in its tone curve and its Levels: the edits
// are that layer's alone, its histograms are the ones the panels show, and
// undoing both (twice over, with a switch to the base and back between)
// brings back its curve, its clip and its picture, with the other layers
// untouched throughout.
TEST_F(sceneWindowTest, curveAndLevelsOfTheTenthLayerFollowUndoAndRedo)
{
    mainWindow &w = openSceneOf(120, 80, [](int x, int y, float *rgb) {
        const float v = 0.002f + 0.5f * float(x) / 120;
        rgb[0] = v;
        rgb[1] = v * (0.7f + 0.3f * float(y) / 80);
        rgb[2] = v * 0.6f;
    });
    processingProject &p = *w.project;
    probe::action(w, "layersAct")->trigger();
    auto *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    for (int i = 1; i < LAYER_COUNT; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        // Each layer's mask over the whole picture.
        pyramid &mask = p.layerMasks[i];
        std::memset(mask.levels[0].data, 255, mask.levelBytes(0));
        mask.buildLevelsFrom(0);
    }
    const int last = LAYER_COUNT - 1;
    tool->rowAction(last)->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(p.currentLayer, last);

    toneCurveTool *curves = probe::find<toneCurveGroup>(w)->editor();
    toneCurveToolArea *master = curves->canvas(0);
    histogramTool *levels = probe::find<histogramGroup>(w)->editor();
    ASSERT_TRUE(master && levels);
    ASSERT_GT(master->curveAreaWidth(), 60);
    QList<QPointF> startCurve[LAYER_COUNT];
    double startBlack[LAYER_COUNT];
    for (int l = 0; l < LAYER_COUNT; ++l) {
        startCurve[l] = p.layerSettings[l].curves[0].points;
        startBlack[l] = p.layerSettings[l].blackPoint;
    }
    // The view's picture of the tenth layer.
    auto picture = [&] {
        const previewWindow_t &v = p.view;
        const uint8_t *o = v.layerOutput[last];
        return o ? std::vector<uint8_t>(o, o + size_t(v.width) * size_t(v.height) * 3) : std::vector<uint8_t>();
    };
    const std::vector<uint8_t> startPicture = picture();
    ASSERT_FALSE(startPicture.empty());
    const int startRows = w.history->rowCount();

    limitsCurveClick(master, 0.5, 0.8);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(p.layerSettings[last].curves[0].points.size(), startCurve[last].size() + 1);
    typeInto(levels->blackClipSpinBox(), "3");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_NEAR(p.layerSettings[last].blackPoint, 3.0, 1e-6);
    ASSERT_EQ(w.history->rowCount(), startRows + 2);
    const QList<QPointF> editedCurve = p.layerSettings[last].curves[0].points;
    const std::vector<uint8_t> editedPicture = picture();
    EXPECT_FALSE(editedPicture == startPicture) << "the edits show";
    for (int l = 0; l < last; ++l) {
        EXPECT_EQ(p.layerSettings[l].curves[0].points, startCurve[l]) << l;
        EXPECT_DOUBLE_EQ(p.layerSettings[l].blackPoint, startBlack[l]) << l;
    }

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        w.history->undo();
        w.history->undo();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(p.currentLayer, last);
        EXPECT_EQ(p.layerSettings[last].curves[0].points, startCurve[last]);
        EXPECT_EQ(master->curvePoints(), startCurve[last]) << "the panel shows the undone curve";
        EXPECT_DOUBLE_EQ(p.layerSettings[last].blackPoint, startBlack[last]);
        EXPECT_NEAR(levels->blackClipSpinBox()->value(), startBlack[last], 1e-6);
        EXPECT_TRUE(picture() == startPicture) << "the picture before the edits";

        w.history->redo();
        w.history->redo();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(p.layerSettings[last].curves[0].points, editedCurve);
        EXPECT_NEAR(p.layerSettings[last].blackPoint, 3.0, 1e-6);
        EXPECT_TRUE(picture() == editedPicture) << "the picture of the edits";
        for (int l = 0; l < last; ++l) {
            EXPECT_EQ(p.layerSettings[l].curves[0].points, startCurve[l]) << l;
            EXPECT_DOUBLE_EQ(p.layerSettings[l].blackPoint, startBlack[l]) << l;
        }

        // The base and back: the panels show each layer's own.
        tool->rowAction(0)->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(master->curvePoints(), startCurve[0]);
        EXPECT_NEAR(levels->blackClipSpinBox()->value(), startBlack[0], 1e-6);
        tool->rowAction(last)->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(master->curvePoints(), editedCurve);
        EXPECT_NEAR(levels->blackClipSpinBox()->value(), 3.0, 1e-6);
        EXPECT_EQ(w.history->rowCount(), startRows + 2) << "switching adds no row";
    }
}

// With mask undo on, a layer's mask imported from a picture, painted over
// with the brush and cleared, and all that a second time in the same
// window: each step is one row, and undoing through all six and redoing
// them again gives each step's mask exactly, the view's mask with it.
TEST_F(sceneWindowTest, aMaskImportedPaintedAndClearedTwiceFollowsEveryStep)
{
    options->misc.layerMaskUndo = true;
    options->misc.maskPaintingIntelligent = false;
    const int width = 160, height = 100;
    mainWindow &w = openSceneOf(width, height, [](int x, int y, float *rgb) {
        rgb[0] = 0.01f + x * 0.003f;
        rgb[1] = rgb[0] * (0.85f + 0.15f * float(y) / 100);
        rgb[2] = rgb[0] * 0.8f;
    });
    processingProject &p = *w.project;
    probe::action(w, "layersAct")->trigger();
    auto *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    tool->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(p.currentLayer, 1);
    mainImageArea *canvas = w.view->workspace()->canvas();

    // Two pictures to import: the left third white, then the top half grey.
    QImage left(width, height, QImage::Format_Grayscale8), top(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            left.scanLine(y)[x] = x < width / 3 ? 255 : 0;
            top.scanLine(y)[x] = y < height / 2 ? 128 : 0;
        }
    const QString leftFile = dir + "/left.png", topFile = dir + "/top.png";
    ASSERT_TRUE(left.save(leftFile));
    ASSERT_TRUE(top.save(topFile));

    auto fullMask = [&] {
        const pyramid &m = p.layerMasks[1];
        const auto *d = static_cast<const uint8_t *>(m.levels[0].data);
        return std::vector<uint8_t>(d, d + m.levelBytes(0));
    };
    auto viewMask = [&] {
        const uint8_t *m = p.view.layerMask[1];
        return m ? std::vector<uint8_t>(m, m + size_t(p.view.width) * size_t(p.view.height)) : std::vector<uint8_t>();
    };
    auto at = [&](int x, int y) {
        return QPoint(int(canvas->originX() + x * canvas->zoom() + 0.5), int(canvas->originY() + y * canvas->zoom() + 0.5));
    };
    struct step_t {
        std::vector<uint8_t> full, view;
        int row;
    };
    std::vector<step_t> steps;
    auto record = [&] {
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        steps.push_back({fullMask(), viewMask(), w.history->currentRow()});
    };
    record();
    for (const QString &file : {leftFile, topFile}) {
        SCOPED_TRACE(file.toStdString());
        dialogAnswer = QStringList{file};
        const int rows = w.history->rowCount();
        tool->row(1)->thumbnail()->importAction()->trigger();
        record();
        EXPECT_EQ(w.history->rowCount(), rows + 1);
        EXPECT_EQ(steps.back().full[size_t(height - 1) * width + 1], file == leftFile ? 255 : 0);
        EXPECT_EQ(steps.back().full[size_t(1) * width + width - 2], file == leftFile ? 0 : 128);

        tool->setBrush();
        QApplication::setActiveWindow(window.get());
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at(width / 2, height / 2));
        for (int i = 1; i <= 6; ++i) {
            const QPoint to = at(width / 2 + i * 8, height / 2 + 2 * i);
            QMouseEvent move(QEvent::MouseMove, to, canvas->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
        }
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at(width / 2 + 48, height / 2 + 12));
        record();
        EXPECT_EQ(w.history->rowCount(), rows + 2);
        EXPECT_FALSE(steps.back().full == steps[steps.size() - 2].full) << "the stroke shows in the mask";

        tool->row(1)->thumbnail()->clearAction()->trigger();
        record();
        EXPECT_EQ(w.history->rowCount(), rows + 3);
        EXPECT_TRUE(std::all_of(steps.back().full.begin(), steps.back().full.end(), [](uint8_t v) { return v == 0; }));
    }
    ASSERT_EQ(steps.size(), 7u);
    for (int i = 6; i >= 0; --i) {
        SCOPED_TRACE(i);
        if (i < 6) {
            w.history->undo();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        EXPECT_EQ(w.history->currentRow(), steps[size_t(i)].row);
        EXPECT_TRUE(fullMask() == steps[size_t(i)].full);
        EXPECT_TRUE(viewMask() == steps[size_t(i)].view);
    }
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        w.history->redo();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_TRUE(fullMask() == steps[size_t(i)].full);
        EXPECT_TRUE(viewMask() == steps[size_t(i)].view);
    }
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << m.text.toStdString();
}
