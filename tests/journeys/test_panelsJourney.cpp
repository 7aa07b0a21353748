// The panels around the picture, walked in the real window: the wheel scrolls
// the adjustment panels it is turned over (and zooms only over the picture),
// Escape ends colour sampling, the crop tool's guidelines button draws and
// hides the guidelines, the local-contrast and mask sliders follow their
// switches, the user preset groups can be set up, and the tools' settings
// are remembered when the window closes.

#include "journeyFixture.h"
#include "windowTestSupport.h"

#include "documents/presetLibrary.h"
#include "hdrdialogs/generateHDR.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSettings.h"
#include "panels/filterGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "project/processingProject.h"
#include "views/navigator.h"
#include "testSupport.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/myQTabWidget.h"
#include "widgets/presetItem.h"
#include "widgets/programOptions.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <functional>

namespace {

// The room bracket (seven photos, 640 x 427); `count` 3 takes every second
// exposure from the second on, which merges in less time. Empty when the
// shared sample folder is absent.
QStringList panelsRoomBracket(int count = 7)
{
    const QStringList files = testSupport::bracketFiles("room_7exp");
    if (files.size() != 7)
        return {};
    if (count == 3)
        return {files[1], files[3], files[5]};
    return files;
}

bool toneMappingSettled(mainWindow &w)
{
    return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() && !w.preview->toneMappingPreparing();
}

// Loads the room bracket into the shown window and merges it through the
// real Generate HDR dialog (its Generate button), then waits for the first
// tone-mapped picture.
void mergeRoomBracket(mainWindow &w, const QStringList &files)
{
    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        probe::find<QPushButton>(*d, "generateButton")->click();
        QElapsedTimer timer;
        timer.start();
        while (d->running() && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return d->result();
    });
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitFor([&] {
        return loadingFinished(w) && w.project->hdrState.resultValid;
    }))
        << "the bracket was merged";
    ASSERT_TRUE(waitFor([&] { return toneMappingSettled(w); }));
}

// The room bracket's three photos merged in the window, shown at `size`.
// The caller skips first when the shared sample folder is absent.
void showMergedRoom(mainWindow &w, QSize size)
{
    w.resize(size);
    w.show();
    mergeRoomBracket(w, panelsRoomBracket(3));
}

// A wheel turn of `notches` notches (down for a negative count) over the
// widget at a window point, delivered as Qt delivers the window system's
// wheel: to the widget under the pointer and, while the widgets ignore it,
// on to their parents up to the window (a sent event alone would stop at
// the first widget).
void turnWheel(QWidget *window, QPoint windowPos, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = window->childAt(windowPos);
    ASSERT_NE(target, nullptr) << "a widget under the pointer";
    const QPoint global = window->mapToGlobal(windowPos);
    for (QWidget *w = target; w; w = w->parentWidget()) {
        const QPoint local = w->mapFromGlobal(global);
        QWheelEvent event(QPointF(local), QPointF(global), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        const bool handled = QApplication::sendEvent(w, &event);
        if ((handled && event.isAccepted()) || w->isWindow() || w->testAttribute(Qt::WA_NoMousePropagation))
            break;
    }
    QCoreApplication::processEvents();
}

QPoint centreIn(QWidget *window, QWidget *w)
{
    return w->mapTo(window, w->rect().center());
}

// The scroll area around a panel widget.
QScrollArea *panelScrollArea(QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p))
            return area;
    return nullptr;
}

// A key typed on the keyboard: it goes to the widget with the keyboard focus.
void pressKey(Qt::Key key)
{
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "a widget has the keyboard focus";
    QTest::keyClick(focus, key);
    QCoreApplication::processEvents();
}

void chooseTab(mainWindow &w, int index)
{
    ASSERT_TRUE(probe::showProcessingTab(w, index));
    QCoreApplication::processEvents();
    ASSERT_EQ(probe::processingTabs(w)->currentIndex(), index);
}

// Answers the next modal dialog the window opens: `answer` gets it once it is
// shown (a person looking at it) and closes it; a dialog it left open is
// cancelled, so that no test waits on it. The watch ends with `owner`.
void answerNextDialog(QObject *owner, std::function<void(QDialog *)> answer)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start();
}

QPushButton *buttonNamed(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Pixels that differ between two pictures of the same size.
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

bool allBlack(const QImage &image)
{
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (qGray(image.pixel(x, y)) > 24)
                return false;
    return true;
}

} // namespace

// At 1366 x 768 the tone-mapping sliders sit below the curve and the
// histogram; turning the wheel over any part of the panels (the curve, the
// histogram, a label, an unfocused slider) scrolls them and leaves the
// picture's zoom and the sliders' values alone. Over the picture the wheel
// still zooms.
TEST_F(journeys, wheelOverThePanelsScrollsThemAndOverThePictureZooms)
{
    if (panelsRoomBracket(3).isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    mainWindow w;
    showMergedRoom(w, QSize(1366, 768));
    chooseTab(w, 1);
    tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
    ASSERT_NE(tm, nullptr);
    QScrollArea *area = panelScrollArea(tm);
    ASSERT_NE(area, nullptr);
    QScrollBar *bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "at this size the panels need scrolling";

    zoomWidget *zoom = probe::find<zoomWidget>(w, "zoomWidget");
    ASSERT_NE(zoom, nullptr);
    const int zoomBefore = zoom->zoomSlider()->value();
    slider *compression = tm->compression;
    const double compressionBefore = compression->value();
    struct {
        const char *what;
        QWidget *widget;
    } targets[] = {
        {"tone curve", probe::find<toneCurveGroup>(w)->editor()},
        {"levels histogram", probe::find<histogramGroup>(w)->editor()},
        {"unfocused Compression slider", compression->sliderWidget()},
        {"Local contrast switch", tm->localContrast},
    };
    for (const auto &t : targets) {
        bar->setValue(0);
        area->ensureWidgetVisible(t.widget, 0, 0);
        // Down, unless the panels are at their end already.
        const int start = bar->value();
        const int notches = start < bar->maximum() ? -1 : 1;
        turnWheel(&w, centreIn(&w, t.widget), notches);
        if (notches < 0)
            EXPECT_GT(bar->value(), start) << "wheel down over the " << t.what << " scrolls the panels";
        else
            EXPECT_LT(bar->value(), start) << "wheel up over the " << t.what << " scrolls the panels";
        EXPECT_EQ(zoom->zoomSlider()->value(), zoomBefore) << "over the " << t.what;
    }
    EXPECT_DOUBLE_EQ(compression->value(), compressionBefore) << "the slider under the wheel kept its value";

    // Over the picture the same turn zooms.
    turnWheel(&w, centreIn(&w, w.view->workspace()->canvas()), 1);
    EXPECT_NE(zoom->zoomSlider()->value(), zoomBefore) << "the wheel over the picture zooms";
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

// The median filter's shape box on the Postprocessing tab takes the wheel
// only with the keyboard focus, as a slider does: a wheel turned over it
// while scrolling the panels used to pick another window shape unseen.
TEST_F(journeys, wheelOverAnUnfocusedShapeBoxLeavesTheFilterAlone)
{
    if (panelsRoomBracket(3).isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    mainWindow w;
    showMergedRoom(w, QSize(1366, 768));
    messageAnswer = styledMessageBox::Yes; // the tab first asks to tone map at full size
    chooseTab(w, 2);
    ASSERT_TRUE(waitFor([&] { return !w.preview->postProcessingPreparing() && !w.preview->isRunning(); }));
    medianFilterGroup *median = probe::find<medianFilterGroup>(w);
    ASSERT_NE(median, nullptr);
    if (!median->isOpened())
        median->headerButton()->click();
    QComboBox *shape = median->shape;
    QScrollArea *area = panelScrollArea(shape);
    ASSERT_NE(area, nullptr);
    area->ensureWidgetVisible(shape, 0, 0);
    QCoreApplication::processEvents();
    const int chosen = shape->currentIndex();
    ASSERT_LT(chosen, shape->count() - 1) << "a wheel step down has an entry to go to";

    turnWheel(&w, centreIn(&w, shape), -1);
    EXPECT_EQ(shape->currentIndex(), chosen) << "the unfocused box kept its shape";

    QApplication::setActiveWindow(&w);
    shape->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(shape->hasFocus());
    turnWheel(&w, centreIn(&w, shape), -1);
    EXPECT_EQ(shape->currentIndex(), chosen + 1) << "the focused box takes the wheel";
    waitFor([&] { return !w.preview->isRunning(); });
}

// The navigator's wheel zooms the picture by the same step as the wheel over
// the picture itself (its turn used to arrive twice and zoom two steps).
TEST_F(journeys, wheelOverTheNavigatorZoomsOneStepAsOverThePicture)
{
    if (panelsRoomBracket(3).isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    mainWindow w;
    showMergedRoom(w, QSize(1920, 1080));
    chooseTab(w, 1);
    QTabWidget *tools = probe::toolsTabs(w);
    ASSERT_NE(tools, nullptr);
    for (int i = 0; i < tools->count(); ++i)
        if (tools->tabText(i).contains("Navigator"))
            probe::showToolsTab(w, i);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.view->navigatorWidget()->isVisible());
    auto *zoom = probe::find<zoomWidget>(w, "zoomWidget")->zoomSlider();
    const int start = zoom->value();
    turnWheel(&w, centreIn(&w, w.view->workspace()->canvas()), 1);
    const int oneStep = zoom->value();
    ASSERT_NE(oneStep, start) << "the wheel over the picture zooms";
    turnWheel(&w, centreIn(&w, w.view->workspace()->canvas()), -1);
    ASSERT_EQ(zoom->value(), start);
    turnWheel(&w, centreIn(&w, w.view->navigatorWidget()), 1);
    EXPECT_EQ(zoom->value(), oneStep) << "one notch over the navigator is one zoom step";
}

// Sampling with an eyedropper ends with Escape in the picture, as it ends
// after a sample: the eyedropper comes up and a later click in the picture
// samples nothing.
TEST_F(journeys, escapeInThePictureEndsSampling)
{
    if (panelsRoomBracket(3).isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    mainWindow w;
    showMergedRoom(w, QSize(1366, 768));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    chooseTab(w, 1);
    mainImageArea *canvas = w.view->workspace()->canvas();
    histogramTool *levels = probe::find<histogramGroup>(w)->editor();
    const double blackBefore = w.project->layerSettings[0].blackPointValue;
    const int rowsBefore = w.history->rowCount();

    struct {
        const char *what;
        QPushButton *eyedropper;
    } droppers[] = {{"black point", levels->blackEyedropper()}, {"white point", levels->whiteEyedropper()}};
    for (const auto &d : droppers) {
        panelScrollArea(levels)->ensureWidgetVisible(d.eyedropper);
        QTest::mouseClick(d.eyedropper, Qt::LeftButton);
        ASSERT_TRUE(d.eyedropper->isChecked()) << d.what;
        ASSERT_NE(canvas->sampleMode(), 0) << d.what << ": the picture samples";
        pressKey(Qt::Key_Escape);
        EXPECT_EQ(canvas->sampleMode(), 0) << d.what << ": Escape ends sampling";
        EXPECT_FALSE(d.eyedropper->isChecked()) << d.what << ": the eyedropper comes up";
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
        QCoreApplication::processEvents();
        EXPECT_EQ(w.history->rowCount(), rowsBefore) << d.what << ": the click sampled nothing";
        EXPECT_DOUBLE_EQ(w.project->layerSettings[0].blackPointValue, blackBefore) << d.what;
    }
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

// In crop mode the guidelines are drawn as the crop tool's button says
// (on by default) and the button takes them away and back; the button's state
// and the mask painting choices of the layers tool are remembered when the
// window closes.
TEST_F(journeys, cropGuidelinesFollowTheirButtonAndToolChoicesAreRemembered)
{
    if (panelsRoomBracket(3).isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    auto w = std::make_unique<mainWindow>();
    showMergedRoom(*w, QSize(1366, 768));
    // Crop mode and the button may start a pass of their own, and a quick
    // redraw is followed by a smooth one on the view's timer: each picture is
    // taken once both have been drawn, however long the machine takes.
    auto settledPicture = [&w] {
        EXPECT_TRUE(waitFor([&] {
            return toneMappingSettled(*w) && !w->view->workspace()->redrawTimer().isActive();
        }));
        return drawnCanvasAfterEvents(*w);
    };
    const QImage plain = settledPicture();
    ASSERT_FALSE(allBlack(plain));

    probe::action(*w, "cropAct")->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->transform->inCropMode());
    cropTool *crop = probe::find<cropTool>(*w);
    ASSERT_NE(crop, nullptr);
    QPushButton *guides = crop->guidelinesButton();
    ASSERT_TRUE(guides->isVisible());
    EXPECT_TRUE(guides->isChecked()) << "guidelines are on by default";
    const QImage withGuides = settledPicture();
    ASSERT_FALSE(allBlack(withGuides));

    QTest::mouseClick(guides, Qt::LeftButton);
    ASSERT_FALSE(guides->isChecked());
    const QImage withoutGuides = settledPicture();
    // The lines of thirds cross the whole picture: at least two rows and two
    // columns of it.
    const int lines = differingPixels(withGuides, withoutGuides);
    EXPECT_GT(lines, 2 * (plain.width() + plain.height()) / 3) << "the button took the guidelines away";
    QTest::mouseClick(guides, Qt::LeftButton);
    EXPECT_EQ(differingPixels(withGuides, settledPicture()), 0) << "and brought them back";

    // Off again, and other mask painting choices, then leave crop mode and
    // close the window.
    QTest::mouseClick(guides, Qt::LeftButton);
    layersTool *layers = probe::find<layersTool>(*w);
    ASSERT_NE(layers, nullptr);
    QCheckBox *intelligent = layers->intelligentBox();
    QSlider *threshold = layers->thresholdSlider();
    const bool intelligentChosen = !intelligent->isChecked();
    intelligent->setChecked(intelligentChosen);
    const int thresholdChosen = threshold->value() == 7 ? 2 : 7;
    threshold->setValue(thresholdChosen);
    QTest::mouseClick(crop->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(w->transform->inCropMode()) << "Cancel leaves crop mode";

    messageAnswer = styledMessageBox::Yes; // "Do you really want to exit?"
    ASSERT_TRUE(w->close());
    w.reset();
    const auto settings = platformSettings();
    EXPECT_FALSE(settings->value("Misc/ShowCropGuidelines", true).toBool());
    EXPECT_EQ(settings->value("Misc/MaskPaintingIntelligent", !intelligentChosen).toBool(), intelligentChosen);
    EXPECT_EQ(settings->value("Misc/MaskPaintingIntelligentThreshold", -1).toInt(), thresholdChosen);

    // The next window starts with them.
    options->readSettings(true);
    mainWindow next;
    cropTool *nextCrop = probe::find<cropTool>(next);
    layersTool *nextLayers = probe::find<layersTool>(next);
    ASSERT_TRUE(nextCrop && nextLayers);
    EXPECT_FALSE(nextCrop->guidelinesButton()->isChecked());
    EXPECT_EQ(nextLayers->intelligentBox()->isChecked(), intelligentChosen);
    EXPECT_EQ(nextLayers->thresholdSlider()->value(), thresholdChosen);
}

// The enabling of the Tone mapping tab: the six local-contrast values and the
// two mask values are greyed out (with their labels) while their switch is
// off; "Setup user preset groups..." can be chosen once a picture is tone
// mapped and opens its dialog.
TEST_F(journeys, toneMappingSwitchesGreyTheirSlidersAndUserGroupsCanBeSetUp)
{
    const QStringList files = panelsRoomBracket(3);
    if (files.isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    mainWindow w;
    w.resize(1366, 768);
    w.show();
    EXPECT_FALSE(probe::action(w, "userGroupsAct")->isEnabled()) << "nothing to tone map yet";
    mergeRoomBracket(w, files);
    chooseTab(w, 1);
    tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
    ASSERT_NE(tm, nullptr);

    struct {
        const char *what;
        QCheckBox *toggle;
        QList<QWidget *> controls;
    } groups[] = {
        {"local contrast", tm->localContrast, {tm->strength, tm->highlights, tm->shadows, tm->blackness, tm->range, tm->micro}},
        {"mask", tm->mask, {tm->maskHighlights, tm->maskShadows}},
    };
    for (auto &g : groups) {
        for (QLabel *label : g.toggle == tm->mask ? tm->maskLabels : tm->localContrastLabels)
            g.controls << label;
        ASSERT_FALSE(g.controls.isEmpty());
        QScrollArea *area = panelScrollArea(tm);
        area->ensureWidgetVisible(g.toggle);
        // As the merge left them (the window's default settings: both off).
        for (QWidget *c : g.controls)
            EXPECT_EQ(c->isEnabled(), g.toggle->isChecked()) << g.what << " after the merge: "
                                                             << c->metaObject()->className();
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(g.toggle, Qt::LeftButton, Qt::NoModifier, QPoint(6, g.toggle->height() / 2));
            QCoreApplication::processEvents();
            const bool on = g.toggle->isChecked();
            for (QWidget *c : g.controls)
                EXPECT_EQ(c->isEnabled(), on) << g.what << (on ? " on: " : " off: ")
                                              << c->metaObject()->className();
        }
    }
    ASSERT_TRUE(waitFor([&] { return toneMappingSettled(w); }));
    EXPECT_FALSE(allBlack(drawnCanvasAfterEvents(w)));

    ASSERT_TRUE(probe::action(w, "userGroupsAct")->isEnabled());
    QString title;
    answerNextDialog(&w, [&title](QDialog *dialog) {
        title = dialog->windowTitle();
        QPushButton *close = buttonNamed(dialog, "Close");
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
    });
    probe::action(w, "userGroupsAct")->trigger();
    EXPECT_EQ(title, "Setup user preset groups");
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

// The switches' sliders follow the settings a preset brings and the ones an
// undo or redo brings back: a preset of the user's own without local contrast
// but with the mask greys the six local-contrast values and opens the two
// mask values; Undo and Redo turn that around and back.
TEST_F(journeys, switchedSlidersFollowPresetsUndoAndRedo)
{
    const QStringList files = panelsRoomBracket(3);
    if (files.isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    // The built-in default look (local contrast on, mask off) for the merge.
    options->misc.defaultToneMappingSettings = testSupport::sourceDir() + "/resources/built-in presets/default.lmsx";
    QString look = QString::fromUtf8(testSupport::readFile(options->misc.defaultToneMappingSettings));
    ASSERT_TRUE(look.contains("LocalContrastOp Enabled=\"1\"") && look.contains("MaskOp Enabled=\"0\""));
    look.replace("LocalContrastOp Enabled=\"1\"", "LocalContrastOp Enabled=\"0\"");
    look.replace("MaskOp Enabled=\"0\"", "MaskOp Enabled=\"1\"");
    options->installer.userFolder = testSupport::freshDir("user");
    QDir().mkpath(options->installer.userFolder + "/presets");
    ASSERT_TRUE(testSupport::writeFile(options->installer.userFolder + "/presets/switched.lmsx", look.toUtf8()));

    mainWindow w;
    w.resize(1366, 768);
    w.show();
    mergeRoomBracket(w, files);
    chooseTab(w, 1);
    tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
    ASSERT_NE(tm, nullptr);
    const QList<QWidget *> lcControls = {tm->strength, tm->highlights, tm->shadows,
                                         tm->blackness, tm->range,      tm->micro};
    const QList<QWidget *> maskControls = {tm->maskHighlights, tm->maskShadows};
    const auto expectSwitches = [&](const char *step, bool lc, bool mask) {
        ASSERT_TRUE(waitFor([&] { return toneMappingSettled(w); })) << step;
        EXPECT_EQ(tm->localContrast->isChecked(), lc) << step;
        EXPECT_EQ(tm->mask->isChecked(), mask) << step;
        for (QWidget *c : lcControls)
            EXPECT_EQ(c->isEnabled(), lc) << step << ": a local-contrast slider";
        for (QWidget *c : maskControls)
            EXPECT_EQ(c->isEnabled(), mask) << step << ": a mask slider";
        EXPECT_FALSE(allBlack(drawnCanvasAfterEvents(w))) << step;
    };
    expectSwitches("merged", true, false);

    presetItem *row = nullptr;
    for (presetItem *item : w.settings->presets()->items())
        if (item->displayedName() == "switched")
            row = item;
    ASSERT_NE(row, nullptr) << "the user's preset is listed";
    QTest::mouseClick(row->tile(), Qt::LeftButton);
    expectSwitches("preset applied", false, true);
    probe::action(w, "undoAct")->trigger();
    expectSwitches("undone", true, false);
    probe::action(w, "redoAct")->trigger();
    expectSwitches("redone", false, true);
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

// The program options act as soon as they are accepted: with "Live
// anti-aliasing" the picture drawn during a zoom step is the smooth one at
// once (before, only the picture drawn after the pause was), and with "Live
// tone mapping" a slider pressed in the panels changes the picture's settings
// while it is still held (before, only on release).
TEST_F(journeys, liveOptionsActOnceTheOptionsAreAccepted)
{
    const QStringList files = panelsRoomBracket(3);
    if (files.isEmpty())
        GTEST_SKIP() << "room bracket not found in the shared test data folder";
    options->performance.liveAntiAliasing = false;
    options->performance.liveToneMapping = false;
    options->performance.liveToneMappingWhileZoomingAndPanning = false;
    mainWindow w;
    w.resize(1366, 768);
    w.show();
    mergeRoomBracket(w, files);
    chooseTab(w, 1);
    mainImageArea *canvas = w.view->workspace()->canvas();
    // Pixels in which the picture drawn during one wheel step over the
    // picture differs from a full-quality render of the same view.
    const auto liveFrameDifference = [&](int notches) {
        turnWheel(&w, centreIn(&w, canvas), notches);
        const QImage live = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        canvas->renderView();
        canvas->repaint();
        const QImage smooth = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_FALSE(allBlack(smooth));
        return differingPixels(live, smooth);
    };
    // Presses the Gamma slider at a fraction of its length and tells the
    // gamma of the picture's settings while the button is held; releases it.
    QSlider *gamma = probe::find<tonemappingGroup>(w)->gamma->sliderWidget();
    const auto gammaWhileHeld = [&](double fraction) {
        panelScrollArea(gamma)->ensureWidgetVisible(gamma);
        const QPoint at(int(gamma->width() * fraction), gamma->height() / 2);
        QTest::mousePress(gamma, Qt::LeftButton, Qt::NoModifier, at);
        const double held = w.project->layerSettings[0].gamma;
        QTest::mouseRelease(gamma, Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
        return held;
    };

    ASSERT_GT(liveFrameDifference(1), 1000) << "without live anti-aliasing a zoom step draws a coarse picture first";
    const double gammaBefore = w.project->layerSettings[0].gamma;
    EXPECT_DOUBLE_EQ(gammaWhileHeld(0.8), gammaBefore) << "without live tone mapping nothing changes while held";
    const double gammaReleased = w.project->layerSettings[0].gamma;
    ASSERT_NE(gammaReleased, gammaBefore) << "the release sets the new gamma";
    ASSERT_TRUE(waitFor([&] { return toneMappingSettled(w); }));

    bool answered = false;
    answerNextDialog(&w, [&answered](QDialog *dialog) {
        auto *o = qobject_cast<programOptions *>(dialog);
        ASSERT_NE(o, nullptr);
        probe::find<QCheckBox>(*o, "liveAntiAliasing")->setChecked(true);
        probe::find<QCheckBox>(*o, "liveToneMapping")->setChecked(true);
        answered = true;
        QTest::mouseClick(probe::find<QPushButton>(*o, "okButton"), Qt::LeftButton);
    });
    probe::action(w, "programOptionsAct")->trigger();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(options->performance.liveAntiAliasing);
    EXPECT_EQ(liveFrameDifference(1), 0) << "the zoom step draws the smooth picture at once";
    EXPECT_EQ(liveFrameDifference(-1), 0);
    const double held = gammaWhileHeld(0.3);
    EXPECT_NE(held, gammaReleased) << "live tone mapping: the gamma follows the held slider";
    EXPECT_DOUBLE_EQ(w.project->layerSettings[0].gamma, held);
    ASSERT_TRUE(waitFor([&] { return toneMappingSettled(w); }));
    // One history row per change, as before the options were applied (the
    // panels' connections were made again, not doubled).
    const int rows = w.history->rowCount();
    gammaWhileHeld(0.6);
    ASSERT_TRUE(waitFor([&] { return toneMappingSettled(w); }));
    EXPECT_EQ(w.history->rowCount(), rows + 1);
    EXPECT_FALSE(allBlack(drawnCanvasAfterEvents(w)));
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}
