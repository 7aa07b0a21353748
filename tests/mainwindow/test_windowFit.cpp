// The main window shows a new picture fitted to its view: at the common
// screen sizes the fitted picture never overflows the view and neither
// scroll bar has a range, for the first photo on display and for the merged
// image handed to tone mapping; the Tone mapping tab's first sliders are in
// sight under the tone curve and the histogram. A zoomed-in view keeps the
// place in sight when the window is resized.

#include "windowFixture.h"

#include "app/sharedFlags.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"
#include "windowTestSupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// Two flat exposures of a width x height scene (PNG, no EXIF).
QStringList twoPhotos(int width, int height)
{
    const QString dir = testSupport::freshDir("fitPhotos");
    QStringList files;
    for (int i = 0; i < 2; ++i) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(qRgb(60 + 100 * i, 60 + 100 * i, 50 + 100 * i));
        const QString path = dir + QString("/p_%1.png").arg(i);
        EXPECT_TRUE(image.save(path));
        files << path;
    }
    return files;
}

// The picture on display fits the canvas at the zoom shown, without scrolling.
void expectFitted(mainWindow &w, int width, int height, const char *when)
{
    mainImageArea *canvas = w.view->workspace()->canvas();
    const double s = canvas->zoom();
    const double dpr = optionsInstance->devicePixelRatio;
    zoomWidget *zoom = probe::find<zoomWidget>(w, "zoomWidget");
    const std::string zoomShown = zoom ? zoom->valueLabel()->text().toStdString() : std::string("?");
    SCOPED_TRACE(std::string(when) + ", zoom " + zoomShown + ", canvas "
                 + std::to_string(canvas->width()) + "x" + std::to_string(canvas->height()));
    EXPECT_LE(s * width, canvas->width() * dpr);
    EXPECT_LE(s * height, canvas->height() * dpr);
    EXPECT_EQ(w.view->workspace()->horizontalBar()->maximum(), w.view->workspace()->horizontalBar()->minimum());
    EXPECT_EQ(w.view->workspace()->verticalBar()->maximum(), w.view->workspace()->verticalBar()->minimum());
}

} // namespace

TEST_F(mainWindowTest, aNewPictureIsFittedWithoutScrollBarsAtCommonScreenSizes)
{
    options->scratchpad.pathCurrent = testSupport::freshDir("fitScratch");
    options->colorManagement.enabled = false;
    options->optionsOnLoad.enabled = false;
    options->devicePixelRatio = 1.0;
    const QStringList photos = twoPhotos(1200, 800);
    for (const QSize size : {QSize(1920, 1080), QSize(1366, 768)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        mainWindow w;
        w.resize(size);
        w.show();
        QCoreApplication::processEvents();
        // The first photo on display (the Generate HDR dialog is cancelled).
        ASSERT_TRUE(w.photos->addImages(photos));
        ASSERT_TRUE(waitForLoading(w));
        expectFitted(w, 1200, 800, "photo");

        // A merged image of the same size handed to tone mapping.
        ASSERT_TRUE(plantHdrScene(w, 1200, 800, [](int x, int, float *rgb) {
            rgb[0] = rgb[1] = rgb[2] = 0.01f + float(x) / 1200;
        }));
        ASSERT_TRUE(waitFor([&] {
            return w.project->prepared && !w.preview->toneMappingPreparing() && !w.preview->isRunning()
                   && !w.preview->toneMappingPending();
        }));
        expectFitted(w, 1200, 800, "merged");
    }
}

// The Tone mapping tab shows its first sliders (Compression and Gamma; with
// the desktop's fonts the next few as well) without scrolling at the common
// screen sizes: the tone curve, drawn as high as the column is wide, filled
// the column on a 768-pixel screen with the histogram under it, and every
// slider lay below its edge. The curve stays a usable editor, no higher
// than it is wide.
TEST_F(mainWindowTest, theFirstToneMappingSlidersShowAtCommonScreenSizes)
{
    options->devicePixelRatio = 1.0;
    for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        mainWindow w;
        w.resize(size);
        w.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(plantHdrScene(w, 1200, 800, [](int x, int, float *rgb) {
            rgb[0] = rgb[1] = rgb[2] = 0.01f + float(x) / 1200;
        }));
        ASSERT_TRUE(waitFor([&] {
            return w.project->prepared && !w.preview->toneMappingPreparing() && !w.preview->isRunning()
                   && !w.preview->toneMappingPending();
        }));
        ASSERT_EQ(probe::processingTabs(w)->currentIndex(), 1);
        QCoreApplication::processEvents();
        tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
        ASSERT_NE(tm, nullptr);
        QScrollArea *column = nullptr;
        for (QWidget *p = tm->parentWidget(); p && !column; p = p->parentWidget())
            column = qobject_cast<QScrollArea *>(p);
        ASSERT_NE(column, nullptr);
        QWidget *visible = column->viewport();
        EXPECT_EQ(column->verticalScrollBar()->value(), 0);
        const QList<QWidget *> firstControls = {tm->compression, tm->gamma};
        for (QWidget *control : firstControls) {
            const QRect r(control->mapTo(visible, QPoint(0, 0)), control->size());
            EXPECT_TRUE(control->isVisible());
            EXPECT_LE(r.bottom(), visible->height()) << control->objectName().toStdString() << " lies below the edge";
        }
        toneCurveGroup *curves = probe::find<toneCurveGroup>(w);
        ASSERT_NE(curves, nullptr);
        const QWidget *canvas = curves->editor()->canvas(0);
        EXPECT_GE(canvas->height(), 100);
        EXPECT_LE(canvas->height(), canvas->width());
        const QWidget *levels = probe::find<histogramGroup>(w)->editor()->canvas();
        EXPECT_GE(levels->height(), 60);
    }
}

// A panorama so wide that its fit lies below the lowest zoom the slider
// offers (5 %, or 10 % with layers on) is shown at that lowest zoom; a
// double click on it still goes to 100 % at the clicked place, and the next
// back to the fitted view (with layers on, the left button paints: the
// right one zooms).
TEST_F(sceneWindowTest, aDoubleClickZoomsInOnAPictureWiderThanTheLowestZoomFits)
{
    const struct {
        int width;
        bool layers;
        double lowest;
    } cases[] = {{24000, false, 0.05}, {11000, true, 0.10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.layers ? " with layers" : ""));
        mainWindow &w = openSceneOf(c.width, 160, [](int x, int, float *rgb) {
            rgb[0] = rgb[1] = rgb[2] = 0.01f + float(x % 500) * 0.002f;
        });
        if (c.layers) {
            probe::action(w, "layersAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        mainImageArea *canvas = w.view->workspace()->canvas();
        ASSERT_DOUBLE_EQ(canvas->zoom(), c.lowest);
        const QPoint middle(canvas->width() / 2, canvas->height() / 2);
        const Qt::MouseButton button = c.layers ? Qt::RightButton : Qt::LeftButton;
        QTest::mouseDClick(canvas, button, Qt::NoModifier, middle);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_DOUBLE_EQ(canvas->zoom(), 1.0);
        QTest::mouseDClick(canvas, button, Qt::NoModifier, middle);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_DOUBLE_EQ(canvas->zoom(), c.lowest);
    }
}

// The zoom keys zoom around the middle of the view. A wheel notch that
// zoomed nothing (past the largest zoom, or a sideways tilt) left its place
// behind, and the next zoom by key zoomed around that place instead: the
// picture jumped away from the part that was in sight.
TEST_F(sceneWindowTest, aKeyZoomAfterAWheelNotchThatZoomedNothingKeepsTheMiddle)
{
    const struct {
        const char *what;
        int stepsIn;     // zoom-in key presses before the notch (zoom-out ones below 0)
        QPoint notch;    // the wheel's angle delta
        const char *key; // the zoom key after it
    } cases[] = {
        {"a notch up at the largest zoom", 200, QPoint(0, 120), "zoom100Act"},
        {"a notch down at the smallest zoom", -200, QPoint(0, -120), "zoom100Act"},
        {"a sideways tilt", 0, QPoint(120, 0), "zoomInAct"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow &w = openSceneOf(1600, 1000, [](int x, int y, float *rgb) {
            rgb[0] = rgb[1] = rgb[2] = 0.01f + float((x / 40 + y / 40) % 7) * 0.05f;
        });
        mainWorkspace *ws = w.view->workspace();
        mainImageArea *canvas = ws->canvas();
        probe::action(w, "zoom100Act")->trigger();
        for (int i = 0; i < std::abs(c.stepsIn); ++i)
            probe::action(w, c.stepsIn > 0 ? "zoomInAct" : "zoomOutAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const double zoomBefore = canvas->zoom();
        const QPointF middleBefore = QRectF(ws->imageRect()).center();

        const QPointF corner(5, 5);
        QWheelEvent notch(corner, canvas->mapToGlobal(corner.toPoint()), QPoint(), c.notch, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &notch);
        ASSERT_DOUBLE_EQ(canvas->zoom(), zoomBefore) << "the notch zooms nothing";

        probe::action(w, c.key)->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_NE(canvas->zoom(), zoomBefore);
        const QPointF middleAfter = QRectF(ws->imageRect()).center();
        EXPECT_NEAR(middleAfter.x(), middleBefore.x(), 2.0);
        EXPECT_NEAR(middleAfter.y(), middleBefore.y(), 2.0);
    }
}

// A photographer zoomed in on a place near a corner who resizes the window
// keeps looking at that place: the image point in the middle of the view
// stays, the window made smaller and larger again, twice. Every resize took
// the view back to the middle of the picture (the scroll bars stayed where
// they were, out of step with it).
TEST_F(sceneWindowTest, aResizedWindowKeepsTheZoomedInPlaceInTheMiddleOfTheView)
{
    mainWindow &w = openSceneOf(1600, 1000, [](int x, int y, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.01f + float((x / 40 + y / 40) % 7) * 0.05f;
    });
    mainWorkspace *ws = w.view->workspace();
    mainImageArea *canvas = ws->canvas();
    probe::action(w, "zoom100Act")->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_DOUBLE_EQ(canvas->zoom(), 1.0);
    // A fifth of the way from the top left corner.
    QScrollBar *bars[] = {ws->horizontalBar(), ws->verticalBar()};
    for (QScrollBar *bar : bars) {
        ASSERT_LT(bar->minimum(), bar->maximum());
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) / 5);
    }
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    auto middle = [&] {
        int x = -1, y = -1;
        canvas->viewToImage(QPointF(canvas->width() / 2.0, canvas->height() / 2.0), x, y);
        return QPoint(x, y);
    };
    const QPoint place = middle();
    ASSERT_LT(place.x(), 700);
    ASSERT_LT(place.y(), 450);
    const QSize sizes[] = {QSize(1000, 680), QSize(1200, 800)};
    for (int round = 1; round <= 2; ++round) {
        for (const QSize size : sizes) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size.width()) + "x"
                         + std::to_string(size.height()));
            const QSize canvasBefore = canvas->size();
            w.resize(size);
            ASSERT_TRUE(waitFor([&] { return canvas->size() != canvasBefore && idle(); }));
            ASSERT_DOUBLE_EQ(canvas->zoom(), 1.0);
            EXPECT_NEAR(middle().x(), place.x(), 2);
            EXPECT_NEAR(middle().y(), place.y(), 2);
            // What the window reports in sight says the same.
            EXPECT_NEAR(QRectF(ws->imageRect()).center().x(), place.x(), 2);
            EXPECT_NEAR(QRectF(ws->imageRect()).center().y(), place.y(), 2);
        }
    }
}
