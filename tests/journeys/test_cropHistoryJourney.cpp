// Journeys through the real window with the room bracket merged in the
// Generate HDR dialog: tone map, crop (a straight crop and one with a turn),
// save; presets applied and the History walked back and forth with clicks and
// with the undo and redo keys; a post-processing filter and its undo. At each
// step the picture drawn on the canvas is compared with a fresh render of the
// settings the window holds, and a saved file with the full-size result.

#include "journeyFixture.h"
#include "windowTestSupport.h"

#include "documents/presetLibrary.h"
#include "documents/presetThumbWorker.h"
#include "documents/settingsFile.h"
#include "imageio/resultImageWriter.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/windowSettings.h"
#include "panels/filterGroup.h"
#include "panels/postProcessingControl.h"
#include "panels/tonemappingGroup.h"
#include "project/imageTransform.h"
#include "project/processingParams.h"
#include "project/toneMappingTables.h"
#include "project/toneMapping.h"
#include "views/cropTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/myQTabWidget.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/presetItem.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QImage>
#include <QImageReader>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>

namespace {

// Three photos of the room bracket, 2 s, 1/30 s and 1/4000 s (the whole
// range in a third of the merging time), or none when the sample folder is
// absent.
QStringList roomBracket()
{
    const QStringList files = testSupport::bracketFiles("room_7exp");
    if (files.size() != 7)
        return {};
    return {files[0], files[3], files[6]};
}

// Nothing of the window runs in the background any more.
bool settled(mainWindow &w)
{
    return waitFor([&] {
        return loadingFinished(w) && !w.preview->isRunning()
               && !w.preview->toneMappingPending() && !w.preview->toneMappingPreparing() && !w.transform->transformRunning()
               && !w.saving->isRunning() && !w.preview->postProcessingPreparing();
    });
}

// Shows the window, adds the photos and merges them through the real
// Generate HDR dialog (its Generate button); true once the merged image is
// prepared for tone mapping and the first picture is drawn.
bool mergeInTheWindow(mainWindow &w, const QStringList &files)
{
    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitFor([d] { return !d->running(); });
        return d->result();
    });
    w.resize(1100, 750);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w))
        return false;
    if (!w.photos->addImages(files))
        return false;
    if (!settled(w) || !waitFor([&] { return w.project->prepared.load(); }) || !settled(w))
        return false;
    // The offscreen platform gives no window the focus back when the dialog
    // closes (a window manager would): the keys must reach the window.
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

double meanLevel(const QImage &image, const QRect &area)
{
    double sum = 0;
    int64_t n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3) {
            const QRgb c = image.pixel(x, y);
            sum += qRed(c) + qGreen(c) + qBlue(c);
            n += 3;
        }
    return n ? sum / double(n) : 0.0;
}

// Where the view's window lies on the canvas.
QRect viewArea(mainWindow &w)
{
    mainImageArea *canvas = w.view->workspace()->canvas();
    const previewWindow_t &win = w.project->view;
    const int x = std::max(0, int(canvas->originX() + 0.5)), y = std::max(0, int(canvas->originY() + 0.5));
    return QRect(x, y, win.width, win.height).intersected(canvas->rect());
}

// Share of the sampled pixels of area in which two drawn pictures differ by
// more than 2 levels.
double pictureDifference(const QImage &a, const QImage &b, const QRect &area)
{
    if (a.size() != b.size())
        return 1.0;
    int compared = 0, differing = 0;
    for (int y = area.top() + 2; y < area.bottom() - 2; y += 5)
        for (int x = area.left() + 2; x < area.right() - 2; x += 5) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            ++compared;
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2
                || std::abs(qBlue(p) - qBlue(q)) > 2)
                ++differing;
        }
    return compared ? double(differing) / compared : 1.0;
}

// Renders the base layer's current settings anew, with tables of its own,
// into the view's window and compares that with what the canvas showed
// before. Returns the share of sampled pixels that differ by more than 2
// levels (0 = the canvas shows exactly the settings).
double differenceFromFreshRender(mainWindow &w, const QImage &shown)
{
    processingProject &p = *w.project;
    const int layer = 0;
    processingTables_t tables;
    if (!tables.allocate() || !tables.allocateVignetteProfile(std::max(1, p.layerSettings[layer].vignetteProfileCount)))
        return 1.0;
    processingParams_t fresh;
    tables.attach(&fresh);
    copyProcessingSettings(&fresh, &p.layerSettings[layer]);
    fresh.layerIndex = layer;
    fresh.saturationActive = p.layerSettings[layer].saturationActive;
    fresh.colorAdjustActive = p.layerSettings[layer].colorAdjustActive;
    fresh.vignetteEnabled = p.layerSettings[layer].vignetteEnabled;
    // (The mask tone table is read only where the mask is on.)
    preparePresetTables(&p, &fresh, !fresh.maskEnabled);
    fresh.saturationActive = p.layerSettings[layer].saturationActive;
    fresh.colorAdjustActive = p.layerSettings[layer].colorAdjustActive;
    fresh.vignetteEnabled = p.layerSettings[layer].vignetteEnabled;
    updateColorMatrix(&fresh);
    // The clip values the last statistics pass found are part of the settings.
    p.doToneMapping(&fresh, nullptr, true, true);
    fresh.destroy();
    const previewWindow_t &win = p.view;
    if (!win.layerOutput[layer] || win.width < 16 || win.height < 16)
        return 1.0;
    const QRect area = viewArea(w);
    int compared = 0, differing = 0;
    for (int y = 2; y < area.height() - 2; y += 5)
        for (int x = 2; x < area.width() - 2; x += 5) {
            const uint8_t *o = win.layerOutput[layer] + (size_t(y) * size_t(win.width) + size_t(x)) * 3;
            const QRgb c = shown.pixel(area.x() + x, area.y() + y);
            ++compared;
            if (std::abs(qRed(c) - o[0]) > 2 || std::abs(qGreen(c) - o[1]) > 2 || std::abs(qBlue(c) - o[2]) > 2)
                ++differing;
        }
    return compared ? double(differing) / compared : 1.0;
}

// The canvas shows a picture (not black) that is exactly the current settings.
void expectViewShowsTheSettings(mainWindow &w, const char *step)
{
    ASSERT_TRUE(settled(w)) << step;
    const QImage shown = drawnCanvas(w);
    const QRect area = viewArea(w);
    ASSERT_GT(area.width(), 16) << step;
    ASSERT_GT(area.height(), 16) << step;
    EXPECT_GT(meanLevel(shown, area), 20.0) << step << ": the view is (almost) black";
    EXPECT_LT(differenceFromFreshRender(w, shown), 0.02) << step << ": the view is not the current settings";
}

QStringList historyRowLabels(mainWindow &w)
{
    QStringList texts;
    for (int i = 0; i < w.history->rowCount(); ++i)
        if (historyItem *row = w.history->historyRow(i))
            texts << row->text();
    return texts;
}

// A click on a history row, as the user makes it.
void clickHistoryRow(mainWindow &w, int row)
{
    auto *list = w.findChild<QListWidget *>("historyList");
    list->scrollToItem(list->item(row));
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

presetItem *presetRow(mainWindow &w, const QString &shownName)
{
    for (presetItem *row : w.settings->presets()->findChildren<presetItem *>())
        if (row->displayedName() == shownName)
            return row;
    return nullptr;
}

// A click on a preset's thumbnail in the Presets tab.
bool clickPreset(mainWindow &w, const QString &shownName)
{
    presetItem *row = presetRow(w, shownName);
    if (!row || !row->tile())
        return false;
    if (!probe::showToolsTab(w, 0))
        return false;
    QTest::mouseClick(row->tile(), Qt::LeftButton, Qt::NoModifier, row->tile()->rect().center());
    return true;
}

// What exiftool says of one tag of a file ("" when it cannot tell).
QString exifTag(const QString &file, const QString &tag)
{
    QProcess e;
    e.start("exiftool", {"-s3", "-" + tag, file});
    if (!e.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(e.readAllStandardOutput()).trimmed();
}

QImage savedImage(const QString &path)
{
    QImageReader reader(path);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The saved file has the project's size and the full-size result's pixels.
void expectSavedFileIsTheResult(mainWindow &w, const QString &path)
{
    const QImage saved = savedImage(path);
    ASSERT_FALSE(saved.isNull()) << "the saved file does not decode";
    processingProject &p = *w.project;
    ASSERT_EQ(saved.width(), p.width);
    ASSERT_EQ(saved.height(), p.height);
    const uint16_t *out = static_cast<const uint16_t *>(p.outputImage.levels[0].data);
    ASSERT_NE(out, nullptr);
    int compared = 0, differing = 0;
    double level = 0;
    for (int y = 1; y < p.height - 1; y += 7)
        for (int x = 1; x < p.width - 1; x += 7) {
            const QRgb c = saved.pixel(x, y);
            const uint16_t *o = out + (size_t(y) * size_t(p.width) + size_t(x)) * 3;
            ++compared;
            level += qRed(c) + qGreen(c) + qBlue(c);
            // JPEG at high quality: a few levels of difference.
            if (std::abs(qRed(c) - (o[0] >> 8)) > 24 || std::abs(qGreen(c) - (o[1] >> 8)) > 24
                || std::abs(qBlue(c) - (o[2] >> 8)) > 24)
                ++differing;
        }
    EXPECT_GT(level / (3.0 * compared), 20.0) << "the saved picture is (almost) black";
    EXPECT_LT(differing, compared / 50) << differing << " of " << compared << " pixels are not the result";
}

// Saves the result through "Save as" (the file dialog answered by the hook)
// and waits for the save to end; true when the window reported success.
bool saveAs(mainWindow &w, QStringList &dialogAnswer, const QString &path)
{
    dialogAnswer = QStringList{path};
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    probe::action(w, "saveAsAct")->trigger();
    if (!waitFor([&] { return ended.count() > 0; }))
        return false;
    return ended.first().at(0).toBool();
}

} // namespace

// Drags a crop handle on the canvas with the left button held, as a user does.
void dragCanvas(mainWindow &w, QPoint from, QPoint to)
{
    QWidget *canvas = w.view->workspace()->canvas();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    for (int k = 1; k <= 4; ++k) {
        const QPoint at = from + (to - from) * k / 4;
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
}

TEST_F(journeys, mergeToneMapCropAndSave)
{
    const QStringList files = roomBracket();
    if (files.isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data; journey skipped";
    useBuiltInDefaultLook();
    mainWindow w;
    ASSERT_TRUE(mergeInTheWindow(w, files));
    processingProject &p = *w.project;
    expectViewShowsTheSettings(w, "after the merge");
    const QString saveDir = testSupport::freshDir("save");

    // Two crops, each started with Ctrl+T and ended with Apply: the bottom
    // right handle dragged inwards (a plain crop), then a 5 degree turn typed
    // into the crop tool (the warp).
    const struct {
        const char *name;
        bool turn;
        int mode;
    } crops[] = {{"a handle dragged", false, TRANSFORM_CROP}, {"a 5 degree turn", true, TRANSFORM_WARP}};
    for (const auto &c : crops) {
        SCOPED_TRACE(c.name);
        const int widthBefore = p.width, heightBefore = p.height;
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(w.transform->inCropMode()) << "Ctrl+T starts cropping";
        cropTool *tool = probe::find<cropTool>(w);
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(tool->isVisible());
        QCoreApplication::processEvents();
        if (c.turn) {
            tool->angleBox()->selectAll();
            QTest::keyClicks(tool->angleBox(), "5");
            QTest::keyClick(tool->angleBox(), Qt::Key_Enter);
            EXPECT_NEAR(tool->angleBox()->value(), 5.0, 1e-9);
        } else {
            mainImageArea *canvas = w.view->workspace()->canvas();
            const double zoom = p.view.zoom;
            const cropRect r = canvas->crop();
            const QPoint corner(int(canvas->originX() + r.right * zoom), int(canvas->originY() + r.bottom * zoom));
            dragCanvas(w, corner, corner - QPoint(int(120 * zoom), int(60 * zoom)));
            const cropRect after = canvas->crop();
            ASSERT_LT(after.right - after.left, widthBefore - 60) << "the handle moved the crop edge";
        }
        QSignalSpy transformed(w.transform.get(), &windowTransform::transformFinished);
        QTest::mouseClick(tool->applyButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return transformed.count() > 0; }));
        ASSERT_TRUE(transformed.first().at(0).toBool());
        EXPECT_FALSE(w.transform->inCropMode());
        EXPECT_EQ(w.transform->lastTransformMode(), c.mode);
        if (!c.turn) {
            EXPECT_LT(p.width, widthBefore - 60);
            EXPECT_LT(p.height, heightBefore - 20);
        }
        expectViewShowsTheSettings(w, c.name);

        // The preset thumbnails are drawn again for the cropped picture.
        presetItem *look = presetRow(w, "default");
        ASSERT_NE(look, nullptr);
        ASSERT_TRUE(waitFor([&] { return look->hasThumbnail() && look->shownImage(); }));
        const QImage thumb = *look->shownImage();
        EXPECT_GT(meanLevel(thumb, thumb.rect().adjusted(0, 0, -1, -1)), 20.0) << "the thumbnail is blank";

        // Saving works and writes the cropped result.
        const QString out = saveDir + "/" + QString(c.name).replace(' ', '_') + ".png";
        ASSERT_TRUE(saveAs(w, dialogAnswer, out)) << w.saving->lastSaveFailure().toStdString();
        expectSavedFileIsTheResult(w, out);
        // The base photo's EXIF came along, with the cropped picture's own
        // pixel size (the photo's said 640 x 427 after every crop).
        if (!QStandardPaths::findExecutable("exiftool").isEmpty()) {
            EXPECT_EQ(exifTag(out, "Model"), "Canon EOS REBEL T2i");
            EXPECT_EQ(exifTag(out, "ExifImageWidth"), QString::number(p.width));
            EXPECT_EQ(exifTag(out, "ExifImageHeight"), QString::number(p.height));
        }
    }

    // The history goes on working on the cropped picture: a preset, then
    // Ctrl+Z back to the picture before it.
    const QImage cropped = drawnCanvas(w);
    const int rows = w.history->rowCount();
    ASSERT_TRUE(clickPreset(w, "vivid"));
    ASSERT_TRUE(settled(w));
    ASSERT_EQ(w.history->rowCount(), rows + 1);
    expectViewShowsTheSettings(w, "a preset after the crops");
    EXPECT_GT(pictureDifference(drawnCanvas(w), cropped, viewArea(w)), 0.2);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(settled(w));
    expectViewShowsTheSettings(w, "undone after the crops");
    EXPECT_LT(pictureDifference(drawnCanvas(w), cropped, viewArea(w)), 0.02);
    for (const auto &m : messages)
        ADD_FAILURE() << "message: " << m.text.toStdString();
}

TEST_F(journeys, presetsThenHistoryBackAndForthWithClicksAndKeys)
{
    const QStringList files = roomBracket();
    if (files.isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data; journey skipped";
    useBuiltInDefaultLook();
    mainWindow w;
    ASSERT_TRUE(mergeInTheWindow(w, files));
    processingProject &p = *w.project;
    expectViewShowsTheSettings(w, "after the merge");

    // Three presets, one after another, each a click on its thumbnail; every
    // step's picture and compression are kept to compare with later.
    struct step_t {
        QString row;
        QImage picture;
        double compression;
    };
    std::vector<step_t> steps;
    steps.push_back({QString(), drawnCanvas(w), p.layerSettings[0].compression});
    for (const char *preset : {"none", "vivid", "natural"}) {
        SCOPED_TRACE(preset);
        ASSERT_TRUE(clickPreset(w, preset)) << "no preset " << preset;
        ASSERT_TRUE(settled(w));
        expectViewShowsTheSettings(w, preset);
        steps.push_back({historyRowLabels(w).last(), drawnCanvas(w), p.layerSettings[0].compression});
    }
    ASSERT_EQ(w.history->rowCount(), 4) << historyRowLabels(w).join(" | ").toStdString();
    EXPECT_TRUE(steps[1].row.contains("Preset: neutral")) << steps[1].row.toStdString();
    EXPECT_GT(pictureDifference(steps[1].picture, steps[2].picture, viewArea(w)), 0.2)
        << "the presets must look different to tell the steps apart";

    // Each row shows exactly the picture its step showed: clicked in the
    // History tab, and walked with Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z.
    enum how_t { click, undoKey, redoKey, redoShiftKey };
    const struct {
        how_t how;
        int row; // the row that must be current afterwards
    } walk[] = {{click, 1}, {click, 3}, {click, 0}, {click, 2}, {undoKey, 1}, {undoKey, 0},
                {redoKey, 1}, {redoKey, 2}, {redoShiftKey, 3}, {undoKey, 2}, {click, 1}};
    for (const auto &s : walk) {
        SCOPED_TRACE(std::to_string(int(s.how)) + " to row " + std::to_string(s.row));
        if (s.how == click)
            clickHistoryRow(w, s.row);
        else if (s.how == undoKey)
            QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        else if (s.how == redoKey)
            QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
        else
            QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(settled(w));
        ASSERT_EQ(w.history->currentRow(), s.row);
        EXPECT_NEAR(p.layerSettings[0].compression, steps[size_t(s.row)].compression, 1e-9);
        const QImage now = drawnCanvas(w);
        EXPECT_LT(pictureDifference(now, steps[size_t(s.row)].picture, viewArea(w)), 0.02)
            << "the picture is not the one of row " << s.row;
        expectViewShowsTheSettings(w, "history");
    }
    EXPECT_EQ(w.history->rowCount(), 4) << "walking the history adds no rows";
    for (const auto &m : messages)
        ADD_FAILURE() << "message: " << m.text.toStdString();
}

TEST_F(journeys, postProcessingFilterAndItsUndo)
{
    const QStringList files = roomBracket();
    if (files.isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data; journey skipped";
    useBuiltInDefaultLook();
    mainWindow w;
    ASSERT_TRUE(mergeInTheWindow(w, files));
    expectViewShowsTheSettings(w, "after the merge");
    const QImage toneMapped = drawnCanvas(w);

    // The Postprocessing tab, clicked; its question about the full-size tone
    // mapping is answered Yes.
    messageAnswer = styledMessageBox::Yes;
    QTabBar *tabs = probe::processingTabs(w)->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(2).center());
    ASSERT_TRUE(settled(w));
    ASSERT_TRUE(w.preview->preparedForPostProcessing);
    ASSERT_EQ(messages.size(), 1u) << "the one question";
    messages.clear();
    const QImage before = drawnCanvas(w);
    const QRect area = w.view->workspace()->canvas()->rect();
    EXPECT_GT(meanLevel(before, area), 10.0) << "the full-size result is shown";

    // A strong Gaussian blur: the header opens the panel, the first slider
    // goes up, Apply.
    gaussianBlurGroup *blur = probe::find<gaussianBlurGroup>(w);
    ASSERT_NE(blur, nullptr);
    if (!blur->isOpened())
        QTest::mouseClick(blur->headerButton(), Qt::LeftButton);
    ASSERT_TRUE(blur->applyButton->isVisible());
    blur->sliders.first()->setValue(blur->sliders.first()->spinBox()->maximum());
    QSignalSpy filtered(probe::find<postProcessingControl>(w), &postProcessingControl::finished);
    QTest::mouseClick(blur->applyButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return filtered.count() > 0; }));
    ASSERT_TRUE(filtered.first().at(0).toBool());
    ASSERT_TRUE(settled(w));
    const QImage blurred = drawnCanvas(w);
    EXPECT_GT(meanLevel(blurred, area), 10.0) << "the filtered result is shown, not a black view";
    EXPECT_GT(pictureDifference(blurred, before, area), 0.1) << "the view shows the blur";
    ASSERT_TRUE(blur->undoButton->isEnabled());

    // Undo gives back the picture before the filter.
    filtered.clear();
    QTest::mouseClick(blur->undoButton, Qt::LeftButton);
    ASSERT_TRUE(settled(w));
    const QImage undone = drawnCanvas(w);
    EXPECT_LT(pictureDifference(undone, before, area), 0.02) << "the undo shows the picture before the filter";
    EXPECT_FALSE(blur->undoButton->isEnabled()) << "one level of undo";

    // Back on the Tone mapping tab (Yes to dropping the filtering), the
    // view is the tone-mapped picture again.
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center());
    ASSERT_TRUE(settled(w));
    expectViewShowsTheSettings(w, "back on the Tone mapping tab");
    EXPECT_LT(pictureDifference(drawnCanvas(w), toneMapped, viewArea(w)), 0.02);
    for (const auto &m : messages)
        if (m.kind != styledMessageBox::Confirmation)
            ADD_FAILURE() << "message: " << m.text.toStdString();
}

TEST_F(journeys, aFailedSaveNamesItsCause)
{
    // A result whose settings cannot be rendered (what a crop used to leave)
    // is not a write failure; a folder that cannot be written is, with the
    // system's cause.
    useBuiltInDefaultLook();
    const QString folder = testSupport::freshDir("out");
    const struct {
        const char *what;
        bool unpreparedSettings;
        QString path;
        const char *said, *notSaid;
    } cases[] = {
        {"settings not prepared", true, folder + "/r.png", "not prepared", "permissions"},
        {"folder not writable", false, "/proc/lumidra_result.png", "Cannot write file", "not prepared"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        w.resize(900, 600);
        w.show();
        ASSERT_TRUE(plantHdrScene(w, 96, 64, [](int x, int y, float *rgb) {
            rgb[0] = rgb[1] = rgb[2] = 0.01f + 0.02f * float(x + y);
        }));
        ASSERT_TRUE(settled(w));
        ASSERT_TRUE(w.project->prepared);
        if (c.unpreparedSettings)
            w.project->layerSettings[0].precalculated = false;
        messages.clear();
        EXPECT_FALSE(saveAs(w, dialogAnswer, c.path));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        EXPECT_TRUE(messages[0].text.contains(c.said)) << messages[0].text.toStdString();
        EXPECT_FALSE(messages[0].text.contains(c.notSaid)) << messages[0].text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.path));
        EXPECT_FALSE(QFileInfo::exists(c.path + "~")) << "nothing of the failed save stays";
    }
}

// Ctrl+T with the keyboard focus still in a panel: the picture takes the
// focus, so Escape (and Enter) reach the crop at once instead of the slider
// that last had it.
TEST_F(journeys, cropModeTakesTheKeyboardFromThePanels)
{
    mainWindow w;
    w.resize(900, 600);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(plantHdrScene(w, 96, 64, [](int x, int y, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.01f + 0.02f * float(x + y);
    }));
    ASSERT_TRUE(settled(w));
    tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
    ASSERT_NE(tm, nullptr);
    tm->compression->sliderWidget()->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), tm->compression->sliderWidget());
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(w.transform->inCropMode());
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), w.view->workspace()->canvas());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w.transform->inCropMode()) << "Escape ends cropping";
    EXPECT_FALSE(probe::find<cropTool>(w)->isVisible());
}

// The largest difference between two saved pictures of one size, and how
// many pixels differ by more than one level (-1: sizes differ).
struct pictureDelta_t {
    int largest = -1;
    int beyondOneLevel = -1;
};
pictureDelta_t savedPictureDelta(const QString &a, const QString &b)
{
    const QImage x = savedImage(a), y = savedImage(b);
    pictureDelta_t d;
    if (x.isNull() || x.size() != y.size())
        return d;
    d.largest = d.beyondOneLevel = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            const int e = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            d.largest = std::max(d.largest, e);
            d.beyondOneLevel += e > 1 ? 1 : 0;
        }
    return d;
}

// Shows the Postprocessing tab (its question answered Yes) and waits for the
// full-size result the filters work on.
bool showPostProcessingTab(mainWindow &w, int &messageAnswer)
{
    messageAnswer = styledMessageBox::Yes;
    if (!probe::showProcessingTab(w, 2))
        return false;
    return settled(w) && w.preview->preparedForPostProcessing;
}

// A project saved with its HDR image after a crop (with a quarter turn, and
// on the Postprocessing tab) gives, reopened, the very result saved before,
// on the Tone mapping tab and on the Postprocessing tab. The window
// computes the tone-mapping maps of the transformed image as the reopened
// project does (it used to transform the maps of the whole image: the
// reopened result came out about 1 % darker), keeps the pyramid levels a
// project of the new size has (one too many made the statistics, and so the
// clip points, differ: a one-level noise after a crop) and, on the
// Postprocessing tab, tone maps the transformed image anew (its result was
// the old one, cropped).
TEST_F(journeys, aCroppedAndTurnedProjectReopensToTheSameResult)
{
    const QStringList files = roomBracket();
    if (files.isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data; journey skipped";
    useBuiltInDefaultLook();
    options->misc.saveHdrDataInProject = true;
    options->misc.saveInputsInProject = true;
    const struct {
        const char *name;
        bool turn;
        bool onPostProcessingTab;
    } cases[] = {{"a crop", false, false}, {"a crop and a turn", true, false}, {"a crop on the Postprocessing tab", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mainWindow w;
        ASSERT_TRUE(mergeInTheWindow(w, files));
        processingProject &p = *w.project;
        const int heightBefore = p.height;
        if (c.onPostProcessingTab) {
            ASSERT_TRUE(showPostProcessingTab(w, messageAnswer));
        }

        // Image > Cropping (Ctrl+T).
        probe::action(w, "cropAct")->trigger();
        ASSERT_TRUE(w.transform->inCropMode());
        cropTool *tool = probe::find<cropTool>(w);
        ASSERT_NE(tool, nullptr);
        QCoreApplication::processEvents();
        mainImageArea *canvas = w.view->workspace()->canvas();
        const double zoom = p.view.zoom;
        const cropRect r = canvas->crop();
        const QPoint corner(int(canvas->originX() + r.right * zoom), int(canvas->originY() + r.bottom * zoom));
        dragCanvas(w, corner, corner - QPoint(int(150 * zoom), int(90 * zoom)));
        QSignalSpy transformed(w.transform.get(), &windowTransform::transformFinished);
        QTest::mouseClick(tool->applyButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return transformed.count() > 0; }));
        ASSERT_TRUE(settled(w));
        ASSERT_LT(p.height, heightBefore - 60) << "the crop took a part of the picture";
        if (c.turn) {
            probe::action(w, "rotateCwAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return transformed.count() > 1; }));
            ASSERT_TRUE(settled(w));
        }
        const QSize size(p.width, p.height);

        const QString dir = testSupport::freshDir("reopen");
        QStringList before{dir + "/before.png"};
        ASSERT_TRUE(saveAs(w, dialogAnswer, before[0])) << w.saving->lastSaveFailure().toStdString();
        if (c.onPostProcessingTab) {
            ASSERT_TRUE(w.preview->preparedForPostProcessing) << "still the filters' full-size result";
            // The project is saved from the Tone mapping tab: the window's
            // result there is the same too.
            messageAnswer = styledMessageBox::Yes;
            ASSERT_TRUE(probe::showProcessingTab(w, 1));
            ASSERT_TRUE(settled(w));
            before << dir + "/before_toneMapping.png";
            ASSERT_TRUE(saveAs(w, dialogAnswer, before[1])) << w.saving->lastSaveFailure().toStdString();
        }
        // File > Save project, with the photos and the HDR image (the options
        // dialog accepted as it opens).
        QTimer accept;
        acceptProjectOptionsOnTick(accept);
        accept.start(20);
        dialogAnswer = QStringList{dir + "/cropped.lmpx"};
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(w, "saveProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        accept.stop();
        ASSERT_TRUE(saved.first().first().toBool());

        generateHDR::setExecHook([](generateHDR *) { return 0; });
        messageAnswer = styledMessageBox::Yes;
        QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
        dialogAnswer = QStringList{dir + "/cropped.lmpx"};
        probe::action(w, "loadProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
        ASSERT_TRUE(loaded.first().first().toBool());
        ASSERT_TRUE(settled(w));
        ASSERT_TRUE(w.project->hdrState.hdrPresent) << "the HDR image came back with the project";
        // The reopened image is prepared for tone mapping by itself. It was
        // not, now and then: the preset thumbnails' stop raised the
        // program-wide abort flag for a moment, which ended the preparation
        // just started.
        ASSERT_TRUE(waitFor([&] { return w.project->prepared.load(); }));
        ASSERT_TRUE(settled(w));
        ASSERT_EQ(QSize(w.project->width, w.project->height), size);
        // The reopened project's result on both tabs.
        const QStringList after{dir + "/after_toneMapping.png", dir + "/after_postProcessing.png"};
        ASSERT_TRUE(saveAs(w, dialogAnswer, after[0])) << w.saving->lastSaveFailure().toStdString();
        ASSERT_TRUE(showPostProcessingTab(w, messageAnswer));
        ASSERT_TRUE(saveAs(w, dialogAnswer, after[1])) << w.saving->lastSaveFailure().toStdString();

        for (const QString &a : before)
            for (const QString &b : after) {
                SCOPED_TRACE((QFileInfo(a).fileName() + " against " + QFileInfo(b).fileName()).toStdString());
                const pictureDelta_t d = savedPictureDelta(a, b);
                ASSERT_GE(d.largest, 0) << "the pictures differ in size";
                // The very result: not even a one-level noise.
                EXPECT_EQ(d.largest, 0) << d.beyondOneLevel << " pixels differ by more than one level";
            }
    }
}
