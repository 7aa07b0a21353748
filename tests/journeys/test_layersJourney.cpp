// Journey: a real bracket merged in the window, layers enabled with Ctrl+L, a
// layer added and painted with the brush on the canvas, the stroke undone and
// redone with the keys, the layer given its own look, the result and the
// project saved through the menu, the project opened again. At every step the
// picture drawn, the layer masks, the history rows and the thumbnails are
// checked.

#include "journeyFixture.h"
#include "windowTestSupport.h"

#include "imageio/resultImageWriter.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/tonemappingGroup.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/maskPainter.h"
#include "widgets/myQTabWidget.h"
#include "widgets/myScrollArea.h"
#include "widgets/slider.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>

namespace {

// Three photos of the room bracket, 3 EV and more apart (2 s, 1/30 s and
// 1/4000 s): a real merge that stays quick. Empty when the folder is absent.
QStringList layersRoomBracket()
{
    const QDir room(testSupport::testDataDir() + "/brackets/room_7exp");
    QStringList files;
    for (const char *name : {"stack_room_exp_0.jpg", "stack_room_exp_3.jpg", "stack_room_exp_6.jpg"})
        if (room.exists(name))
            files << room.absoluteFilePath(name);
    return files;
}

// No pass running, none waiting, the image prepared.
bool layersSettled(mainWindow &w)
{
    return waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending()
               && !w.preview->toneMappingPreparing() && !w.projectFiles->projectLoadRunning() && !w.projectFiles->projectSaveRunning()
               && !w.view->workspace()->redrawTimer().isActive();
    });
}

// Adds the photos and merges them through the real Generate HDR dialog (its
// Generate button pressed), then waits for the tone-mapped picture.
bool mergeThroughTheDialog(mainWindow &w, const QStringList &files)
{
    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitFor([d] { return !d->running(); });
        const int r = d->result();
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        return r;
    });
    const bool added = w.photos->addImages(files);
    if (!added || !waitForLoading(w))
        return false;
    return w.project->hdrState.hdrPresent && layersSettled(w);
}

double layersMeanLevel(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    return image.isNull() ? 0.0 : sum / (double(image.width()) * image.height());
}

// A brush stroke with the left button from a to b (canvas coordinates).
void brushStroke(QWidget *canvas, QPoint a, QPoint b)
{
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = a + (b - a) * i / steps;
        QMouseEvent move(QEvent::MouseMove, p, canvas->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
}

// Canvas point of an image pixel (the offscreen screen has a pixel ratio of 1).
QPoint canvasPoint(mainImageArea *canvas, double x, double y)
{
    return QPoint(int(canvas->originX() + x * canvas->zoom() + 0.5), int(canvas->originY() + y * canvas->zoom() + 0.5));
}

uint8_t maskAt(const processingProject &p, int layer, QPoint imagePoint)
{
    const pyramidLevel_t &level = p.layerMasks[layer].levels[0];
    return static_cast<const uint8_t *>(level.data)[size_t(imagePoint.y()) * size_t(level.width) + imagePoint.x()];
}

QImage thumbnailOf(mainWindow &w, int layer)
{
    // The row sets its thumbnail when it is painted.
    layerItem *row = probe::find<layersTool>(w)->row(layer);
    row->grab();
    return row->thumbnail()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32);
}

QString historyText(mainWindow &w, int row)
{
    auto *list = w.findChild<QListWidget *>("historyList");
    QLabel *label = qobject_cast<QLabel *>(list->itemWidget(list->item(row)));
    return label ? label->text() : QString();
}

void pressKeys(mainWindow &w, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, key, modifiers);
}

QAction *menuAction(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

TEST_F(journeys, mergeAddALayerPaintUndoRedoSaveAndReopen)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList files = layersRoomBracket();
    if (files.size() != 3)
        GTEST_SKIP() << "the room bracket is not in the sample folder";
    options->misc.defaultToneMappingSettings = testSupport::sourceDir() + "/resources/built-in presets/default.lmsx";
    options->colorManagement.enabled = false;
    options->performance.resample = 1;
    options->misc.layerMaskUndo = true;
    // PNG chosen last time: the save dialog's filter, and no quality dialog.
    options->savingResult.format = resultPng;
    const QString dir = testSupport::freshDir("layersJourney");

    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(mergeThroughTheDialog(w, files));
    processingProject &p = *w.project;
    ASSERT_EQ(probe::processingTabs(w)->currentIndex(), 1) << "the Tone mapping tab after the merge";
    mainImageArea *canvas = w.view->workspace()->canvas();
    const QImage base = drawnImageWindow(w);
    ASSERT_GT(base.width(), 100);
    ASSERT_GT(layersMeanLevel(base), 20.0) << "the merged picture is not black";

    // Ctrl+L turns layers on and shows the tool, whose " Add " is usable at
    // once (the base image is current right after enabling).
    pressKeys(w, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(layersSettled(w));
    ASSERT_TRUE(p.layersOn);
    EXPECT_EQ(p.currentLayer, 0);
    layersTool *tool = probe::find<layersTool>(w);
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(tool->isVisible()) << "the layers tool is shown";
    EXPECT_TRUE(tool->addButton()->isVisible() && tool->addButton()->isEnabled());
    // The Layers menu lists the layer selection after "Disable layers".
    QMenu *layersMenu = probe::menu(w, "layersMenu");
    ASSERT_NE(layersMenu, nullptr);
    QAction *baseAction = menuAction(layersMenu, "Base image");
    ASSERT_NE(baseAction, nullptr) << "the Layers menu lists \"Base image\"";
    EXPECT_TRUE(baseAction->isEnabled());
    EXPECT_EQ(layersMenu->actions().first(), probe::action(w, "layersAct"));
    EXPECT_EQ(probe::action(w, "layersAct")->text(), "Disable layers");
    EXPECT_EQ(differingPixels(drawnImageWindow(w), base, 2), 0) << "enabling layers alone changes nothing";

    // " Add ": layer 1 with the base's settings. The picture stays as it was,
    // and the new layer's levels have their histogram.
    QTest::mouseClick(tool->addButton(), Qt::LeftButton);
    ASSERT_TRUE(layersSettled(w));
    ASSERT_TRUE(p.layerExists[1]);
    EXPECT_EQ(p.currentLayer, 1);
    EXPECT_TRUE(tool->maskOptionsBox()->isEnabled());
    ASSERT_EQ(p.layerMasks[1].levelCount, p.hdrImage.levelCount);
    quint64 counted = 0;
    for (int i = 0; i < PP_HISTOGRAM_SIZE; ++i)
        counted += p.layerSettings[1].histograms[0][i];
    EXPECT_GT(counted, 0u) << "the new layer's histogram is computed";
    EXPECT_EQ(differingPixels(drawnImageWindow(w), base, 2), 0) << "a new layer with the base's settings";
    QAction *layer1Action = menuAction(layersMenu, "Layer 1");
    ASSERT_NE(layer1Action, nullptr);
    EXPECT_TRUE(layer1Action->isVisible() && layer1Action->isChecked());
    const int rowsAfterAdd = w.history->rowCount();

    // One brush stroke across the middle of the picture.
    const QPoint from = canvasPoint(canvas, p.width * 0.3, p.height * 0.5);
    const QPoint to = canvasPoint(canvas, p.width * 0.7, p.height * 0.5);
    const QPoint painted(p.width / 2, p.height / 2), untouched(p.width / 2, p.height / 10);
    const QImage thumbBefore = thumbnailOf(w, 1);
    brushStroke(canvas, from, to);
    ASSERT_TRUE(layersSettled(w));
    const uint8_t strokeValue = maskAt(p, 1, painted);
    EXPECT_GT(strokeValue, 200) << "the stroke is in the layer's mask";
    EXPECT_EQ(maskAt(p, 1, untouched), 0);
    // The stroke is a history step with its undo file, and the thumbnails follow.
    ASSERT_EQ(w.history->rowCount(), rowsAfterAdd + 1);
    EXPECT_TRUE(historyText(w, rowsAfterAdd).contains("Layer #1 mask modified"));
    EXPECT_TRUE(QFileInfo::exists(QDir(p.sessionPath).filePath("layerUndo_1_1")));
    const QImage thumbPainted = thumbnailOf(w, 1);
    EXPECT_GT(differingPixels(thumbPainted, thumbBefore, 10), 0) << "the layer's thumbnail shows the stroke";
    // The stroke shows in the mask's overlay colour; the rest of the picture
    // is as it was (the view does not turn dark).
    const QImage overlaid = drawnImageWindow(w);
    const QPoint bandCentre = canvasPoint(canvas, painted.x(), painted.y())
                              - QPoint(int(canvas->originX() + 0.5), int(canvas->originY() + 0.5));
    const QRect band(bandCentre - QPoint(20, 3), QSize(40, 6));
    const QRect top(0, 0, base.width(), base.height() / 5);
    EXPECT_EQ(differingPixels(overlaid, base, 2, top), 0);
    EXPECT_GT(differingPixels(overlaid, base, 6, band), band.width() * band.height() / 2);
    // Without the overlay: same settings as the base, so the painted layer
    // shows the same picture (no black band).
    QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton);
    ASSERT_TRUE(layersSettled(w));
    EXPECT_EQ(differingPixels(drawnImageWindow(w), base, 2), 0);
    baseAction->trigger();
    ASSERT_TRUE(layersSettled(w));
    EXPECT_EQ(p.currentLayer, 0);
    EXPECT_EQ(differingPixels(drawnImageWindow(w), base, 2), 0) << "the base image shows no band where was painted";

    // Ctrl+Z takes the stroke back, Ctrl+Y brings it again.
    layer1Action->trigger();
    ASSERT_TRUE(layersSettled(w));
    const int rowsPainted = w.history->rowCount();
    pressKeys(w, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(layersSettled(w));
    EXPECT_EQ(w.history->currentRow(), rowsPainted - 2);
    EXPECT_EQ(maskAt(p, 1, painted), 0) << "undo clears the stroke";
    EXPECT_EQ(differingPixels(thumbnailOf(w, 1), thumbBefore, 10), 0);
    pressKeys(w, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(layersSettled(w));
    EXPECT_EQ(w.history->currentRow(), rowsPainted - 1);
    EXPECT_EQ(maskAt(p, 1, painted), strokeValue) << "redo brings the stroke back";
    EXPECT_EQ(differingPixels(thumbnailOf(w, 1), thumbPainted, 10), 0);
    EXPECT_EQ(differingPixels(drawnImageWindow(w), base, 2), 0);

    // Layer 1 gets its own look (a much higher gamma): the painted band
    // changes, the rest of the picture does not.
    ASSERT_EQ(p.currentLayer, 1);
    QDoubleSpinBox *gamma = probe::find<tonemappingGroup>(w)->gamma->spinBox();
    typeInto(gamma, "2.5");
    ASSERT_TRUE(layersSettled(w));
    EXPECT_NEAR(p.layerSettings[1].gamma, 2.5, 1e-6);
    EXPECT_NE(p.layerSettings[0].gamma, 2.5);
    const QImage looked = drawnImageWindow(w);
    EXPECT_GT(differingPixels(looked, base, 6, band), band.width() * band.height() / 2) << "the layer's look shows";
    EXPECT_EQ(differingPixels(looked, base, 2, top), 0) << "outside the mask the base shows";
    EXPECT_GT(layersMeanLevel(looked), 20.0);

    // Save the result (PNG) through the menu: the file decodes at full size
    // and shows what the view shows at 100 %.
    probe::action(w, "zoom100Act")->trigger();
    ASSERT_TRUE(layersSettled(w));
    ASSERT_DOUBLE_EQ(canvas->zoom(), 1.0);
    const QImage actual = drawnImageWindow(w);
    const QRect inView(p.view.offsetX, p.view.offsetY, actual.width(), actual.height());
    ASSERT_GT(actual.width() * actual.height(), 20000);
    const QString result = dir + "/result.png";
    dialogAnswer = QStringList{result};
    QSignalSpy saved(w.saving.get(), &windowSaving::resultSaveEnded);
    probe::action(w, "saveAsAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    ASSERT_TRUE(saved.first().first().toBool());
    QImageReader reader(result);
    const QImage file = reader.read().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(file.isNull()) << reader.errorString().toStdString();
    ASSERT_EQ(file.size(), QSize(p.width, p.height));
    const int n = actual.width() * actual.height();
    EXPECT_LT(differingPixels(file.copy(inView), actual, 6), n / 100) << "the saved result is the picture in view";

    // Save the project through the menu (with its HDR image: the options
    // dialog offers it ticked), then open it again.
    options->misc.saveHdrDataInProject = true;
    const QString project = dir + "/layers.lmpx";
    dialogAnswer = QStringList{project};
    QTimer accept;
    acceptProjectOptionsOnTick(accept);
    accept.start(20);
    QSignalSpy projectSaved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return projectSaved.count() > 0; }));
    accept.stop();
    ASSERT_TRUE(projectSaved.first().first().toBool());
    std::vector<uint8_t> maskSaved(static_cast<const uint8_t *>(p.layerMasks[1].levels[0].data),
                                   static_cast<const uint8_t *>(p.layerMasks[1].levels[0].data)
                                       + p.layerMasks[1].levelBytes(0));

    messageAnswer = styledMessageBox::Yes;
    dialogAnswer = QStringList{project};
    int mergeAsked = 0;
    generateHDR::setExecHook([&mergeAsked](generateHDR *) {
        ++mergeAsked;
        return 0;
    });
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    probe::action(w, "loadProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(loaded.first().first().toBool());
    ASSERT_TRUE(layersSettled(w));
    EXPECT_EQ(mergeAsked, 0) << "a project with its HDR image asks for no merge";
    processingProject &q = *w.project;
    ASSERT_TRUE(q.layerExists[1]);
    ASSERT_EQ(q.layerMasks[1].levelCount, q.hdrImage.levelCount) << "the restored mask is a whole pyramid";
    for (int l = 1; l < q.layerMasks[1].levelCount; ++l)
        EXPECT_EQ(q.layerMasks[1].levels[l].width, q.hdrImage.levels[l].width) << "level " << l;
    EXPECT_TRUE(std::equal(maskSaved.begin(), maskSaved.end(),
                           static_cast<const uint8_t *>(q.layerMasks[1].levels[0].data)));
    EXPECT_NEAR(q.layerSettings[1].gamma, 2.5, 1e-6);
    EXPECT_EQ(differingPixels(thumbnailOf(w, 1), thumbPainted, 10), 0) << "the layer's thumbnail as before";
    EXPECT_TRUE(tool->isVisible());
    // The reopened project shows the same picture.
    probe::action(w, "zoom100Act")->trigger();
    ASSERT_TRUE(layersSettled(w));
    ASSERT_DOUBLE_EQ(canvas->zoom(), 1.0);
    EXPECT_LT(differingPixels(drawnImageWindow(w), actual, 2), n / 100);

    // Saved again without its HDR image, the project is merged anew when it
    // is opened. Its photos are stored aligned, so the reopened project does
    // not ask for the alignment again; aligned once more all the same (the
    // box ticked again), nothing moves, and the layer keeps its mask and its
    // look. The merge used to wipe the mask, and the next save wrote it
    // empty.
    options->misc.saveHdrDataInProject = false;
    const QString withoutHdr = dir + "/layers-nohdr.lmpx";
    dialogAnswer = QStringList{withoutHdr};
    accept.start(20);
    projectSaved.clear();
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return projectSaved.count() > 0; }));
    accept.stop();
    ASSERT_TRUE(projectSaved.first().first().toBool());
    const QSize size(q.width, q.height);
    mergeAsked = 0;
    bool aligned = false;
    generateHDR::setExecHook([&mergeAsked, &aligned](generateHDR *d) {
        ++mergeAsked;
        d->show();
        aligned = probe::find<QCheckBox>(*d, "alignAutoCheck")->isChecked();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(true);
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitFor([d] { return !d->running(); });
        return d->result();
    });
    dialogAnswer = QStringList{withoutHdr};
    loaded.clear();
    probe::action(w, "loadProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(loaded.first().first().toBool());
    ASSERT_TRUE(layersSettled(w));
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    ASSERT_EQ(mergeAsked, 1) << "a project without its HDR image is merged";
    EXPECT_FALSE(aligned) << "the stored photos are aligned already";
    processingProject &r = *w.project;
    ASSERT_TRUE(r.hdrState.hdrPresent);
    ASSERT_EQ(QSize(r.width, r.height), size);
    ASSERT_TRUE(r.layerExists[1]);
    EXPECT_TRUE(std::equal(maskSaved.begin(), maskSaved.end(),
                           static_cast<const uint8_t *>(r.layerMasks[1].levels[0].data)))
        << "the layer's mask after the merge";
    EXPECT_NEAR(r.layerSettings[1].gamma, 2.5, 1e-6);
    probe::action(w, "zoom100Act")->trigger();
    ASSERT_TRUE(layersSettled(w));
    EXPECT_LT(differingPixels(drawnImageWindow(w), actual, 6), n / 50) << "the merged project shows the layer's look";
}

// A fill and a gradient are mask changes like a stroke: each is a history
// step with its undo file, Ctrl+Z takes it back and Ctrl+Y brings it again.
TEST_F(journeys, fillAndGradientOnALayerAreUndoSteps)
{
    options->colorManagement.enabled = false;
    options->performance.resample = 1;
    options->misc.layerMaskUndo = true;
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(plantHdrScene(w, 320, 200, [](int x, int y, float *rgb) {
        const float v = 0.01f + 0.6f * float(x) / 320 + 0.2f * float(y) / 200;
        rgb[0] = v;
        rgb[1] = v * 0.8f;
        rgb[2] = v * 0.6f;
    }));
    ASSERT_TRUE(layersSettled(w));
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    ASSERT_TRUE(layersSettled(w));
    processingProject &p = *w.project;
    pressKeys(w, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(layersSettled(w));
    layersTool *tool = probe::find<layersTool>(w);
    ASSERT_NE(tool, nullptr);
    QTest::mouseClick(tool->addButton(), Qt::LeftButton);
    ASSERT_TRUE(layersSettled(w));
    ASSERT_EQ(p.currentLayer, 1);
    mainImageArea *canvas = w.view->workspace()->canvas();
    const QPoint left = canvasPoint(canvas, p.width * 0.2, p.height * 0.5);
    const QPoint right = canvasPoint(canvas, p.width * 0.8, p.height * 0.5);
    auto mask = [&p] {
        const uint8_t *m = static_cast<const uint8_t *>(p.layerMasks[1].levels[0].data);
        return std::vector<uint8_t>(m, m + p.layerMasks[1].levelBytes(0));
    };

    const struct {
        const char *name;
        int tool; // 0 fill, 3 gradient
        std::function<void()> edit;
    } rows[] = {
        {"fill", maskPainter::MODE_FILL, [&] { QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, left); }},
        {"gradient", maskPainter::MODE_GRADIENT,
         [&] {
             brushStroke(canvas, left, right);
             QTest::keyClick(canvas, Qt::Key_Return); // applies the gradient
         }},
    };
    int step = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTest::mouseClick(tool->toolButton(row.tool), Qt::LeftButton);
        ASSERT_TRUE(layersSettled(w));
        const std::vector<uint8_t> before = mask();
        const int rowsBefore = w.history->rowCount();
        row.edit();
        ASSERT_TRUE(layersSettled(w));
        const std::vector<uint8_t> after = mask();
        ASSERT_NE(after, before) << "the edit changed the mask";
        ++step;
        ASSERT_EQ(w.history->rowCount(), rowsBefore + 1);
        EXPECT_TRUE(historyText(w, rowsBefore).contains("Layer #1 mask modified"));
        EXPECT_TRUE(QFileInfo::exists(QDir(p.sessionPath).filePath(QString("layerUndo_1_%1").arg(step))));
        pressKeys(w, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(layersSettled(w));
        EXPECT_EQ(mask(), before) << "undone";
        pressKeys(w, Qt::Key_Y, Qt::ControlModifier);
        ASSERT_TRUE(layersSettled(w));
        EXPECT_EQ(mask(), after) << "redone";
    }
}

// At 1366 x 768 the layer strip shows about one row. Choosing a row with its
// key (Alt+0 the base image, Alt+N layer N) brings the whole row into sight,
// the first time and again after another row was chosen; so does adding a
// layer in a removed one's place.
TEST_F(journeys, aLayerChosenByItsKeyComesIntoSight)
{
    options->colorManagement.enabled = false;
    mainWindow w;
    w.resize(1366, 768);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(plantHdrScene(w, 320, 200, [](int x, int, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.02f + 0.6f * float(x) / 320;
    }));
    ASSERT_TRUE(layersSettled(w));
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    ASSERT_TRUE(layersSettled(w));
    pressKeys(w, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(layersSettled(w));
    layersTool *tool = probe::find<layersTool>(w);
    ASSERT_NE(tool, nullptr);
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(tool->addButton(), Qt::LeftButton);
        ASSERT_TRUE(layersSettled(w));
    }
    ASSERT_EQ(w.project->currentLayer, 2);
    QWidget *viewport = tool->scrollArea()->viewport();
    auto inSight = [&](int layer) {
        QCoreApplication::processEvents();
        const layerItem *row = tool->row(layer);
        const QRect r(row->mapTo(viewport, QPoint(0, 0)), row->size());
        return viewport->rect().contains(r);
    };
    ASSERT_FALSE(inSight(0)) << "the strip shows all three rows: nothing to test at this size";
    const struct {
        Qt::Key key;
        int layer;
    } steps[] = {{Qt::Key_0, 0}, {Qt::Key_2, 2}, {Qt::Key_0, 0}, {Qt::Key_1, 1}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.layer);
        pressKeys(w, s.key, Qt::AltModifier);
        ASSERT_TRUE(layersSettled(w));
        ASSERT_EQ(w.project->currentLayer, s.layer);
        EXPECT_TRUE(inSight(s.layer)) << "the chosen row is cut off at the strip's edge";
    }
    // A layer added where one was removed, before the last row: its row is
    // the current one and comes into sight, not only " Add ".
    messageAnswer = styledMessageBox::Yes;
    tool->row(1)->thumbnail()->removeAction()->trigger();
    ASSERT_TRUE(layersSettled(w));
    ASSERT_FALSE(w.project->layerExists[1]);
    QTest::mouseClick(tool->addButton(), Qt::LeftButton);
    ASSERT_TRUE(layersSettled(w));
    ASSERT_EQ(w.project->currentLayer, 1);
    EXPECT_TRUE(inSight(1)) << "the added row is out of sight";
}

// A layer switched off by its box, then the project opened again in the same
// window: the reopened layer comes back switched on (its box ticked), and the
// view shows it, not the picture without it.
TEST_F(journeys, aLayerSwitchedOffShowsAgainWhenItsProjectIsReopened)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList files = layersRoomBracket();
    if (files.size() != 3)
        GTEST_SKIP() << "the room bracket is not in the sample folder";
    options->misc.defaultToneMappingSettings = testSupport::sourceDir() + "/resources/built-in presets/default.lmsx";
    options->colorManagement.enabled = false;
    options->performance.resample = 1;
    options->misc.saveHdrDataInProject = true;
    const QString project = testSupport::freshDir("layerSwitchedOff") + "/layer.lmpx";

    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(mergeThroughTheDialog(w, files));
    processingProject &p = *w.project;
    probe::action(w, "zoom100Act")->trigger();
    ASSERT_TRUE(layersSettled(w));
    const QImage base = drawnImageWindow(w);
    pressKeys(w, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(layersSettled(w));
    layersTool *tool = probe::find<layersTool>(w);
    ASSERT_NE(tool, nullptr);
    QTest::mouseClick(tool->addButton(), Qt::LeftButton);
    ASSERT_TRUE(layersSettled(w));
    ASSERT_EQ(p.currentLayer, 1);
    // The whole mask on (the empty mask inverted) and a look of its own.
    tool->itemInvert(1);
    QDoubleSpinBox *gamma = probe::find<tonemappingGroup>(w)->gamma->spinBox();
    typeInto(gamma, "2.5");
    ASSERT_TRUE(layersSettled(w));
    // The picture itself, without the mask's overlay colour.
    QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton);
    ASSERT_TRUE(layersSettled(w));
    const QImage withLayer = drawnImageWindow(w);
    const int n = withLayer.width() * withLayer.height();
    ASSERT_GT(differingPixels(withLayer, base, 6), n / 2) << "the layer's look shows";

    dialogAnswer = QStringList{project};
    QTimer accept;
    acceptProjectOptionsOnTick(accept);
    accept.start(20);
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    accept.stop();
    ASSERT_TRUE(saved.first().first().toBool());

    QCheckBox *box = tool->row(1)->enableBox();
    ASSERT_NE(box, nullptr);
    box->click();
    ASSERT_TRUE(layersSettled(w));
    ASSERT_FALSE(p.layerEnabled[1]);
    EXPECT_LT(differingPixels(drawnImageWindow(w), base, 2), n / 100) << "the layer switched off";

    messageAnswer = styledMessageBox::Yes;
    dialogAnswer = QStringList{project};
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    probe::action(w, "loadProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(loaded.first().first().toBool());
    ASSERT_TRUE(layersSettled(w));
    ASSERT_TRUE(w.project->layerExists[1]);
    EXPECT_TRUE(w.project->layerEnabled[1]);
    EXPECT_TRUE(tool->row(1)->enableBox()->isChecked());
    probe::action(w, "zoom100Act")->trigger();
    ASSERT_TRUE(layersSettled(w));
    EXPECT_GT(differingPixels(drawnImageWindow(w), base, 6), n / 2) << "the reopened layer shows";
}
