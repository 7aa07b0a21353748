// Rotating, flipping and cropping a loaded bracket and a loaded HDR image
// from the window: the work runs on a worker while the window stays live,
// every photo follows, a transform that cannot write its files is reported
// and changes nothing; the crop and sample rules (a very narrow picture, crop
// mode ended by a new project); the sampled-colour text.

#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowTransform.h"
#include "panels/colorAdjustGroup.h"
#include "panels/filterGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "project/imageTransform.h"
#include "project/localContrast.h"
#include "project/processingProject.h"
#include "project/toneMapping.h"
#include "views/cropTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "testSupport.h"
#include "widgets/styledMessageBox.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Accepts the HDR load-option dialog as soon as it runs.
class transformDialogAcceptor
{
public:
    transformDialogAcceptor()
    {
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->accept();
        });
        timer.start(20);
    }
    QTimer timer;
};

// Runs a transform action (by its name) and waits for its end; checks that
// the action returned while the worker still ran, with the window's controls
// locked.
bool runTransform(mainWindow &w, const char *actionName, bool *ranInBackground = nullptr)
{
    QAction *action = probe::action(w, actionName);
    if (!action)
        return false;
    EXPECT_TRUE(action->isEnabled()) << actionName;
    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    action->trigger();
    if (ranInBackground)
        *ranInBackground = w.transform->transformRunning() && !w.interfaceEnabled();
    if (!waitFor([&] { return done.count() > 0; }))
        return false;
    return done.first().at(0).toBool();
}

std::vector<uint16_t> previewCopy(const photoInfo_t &p, const processingProject &project)
{
    const size_t n = size_t(project.previewWidth) * size_t(project.previewHeight) * 3;
    return std::vector<uint16_t>(p.preview, p.preview + n);
}

// Three photos of width x height in dir, each a shade of the same ramps
// (p_0.png to p_2.png); fewer names when one could not be written.
QStringList threeShadedPhotos(const QString &dir, int width, int height)
{
    QStringList files;
    for (int k = 0; k < 3; ++k) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb((40 + x) * (k + 1) / 4, (20 + y) * (k + 1) / 4, 30 * (k + 1)));
        const QString path = dir + QString("/p_%1.png").arg(k);
        if (!image.save(path))
            break;
        files << path;
    }
    return files;
}

} // namespace

TEST(transformRules, cropRunsTheWarpOnlyAboveOneThousandth)
{
    const struct {
        double angle, distortion, px, py;
        int mode;
    } cases[] = {
        {0, 0, 0, 0, TRANSFORM_CROP},          {0.0005, 0, 0, 0, TRANSFORM_CROP},
        {0.001, 0, 0, 0, TRANSFORM_CROP},      {0.002, 0, 0, 0, TRANSFORM_WARP},
        {-0.002, 0, 0, 0, TRANSFORM_WARP},     {0, 0.0011, 0, 0, TRANSFORM_WARP},
        {0, 0, -0.5, 0, TRANSFORM_WARP},       {0, 0, 0, 0.0009, TRANSFORM_CROP},
        {0, 0, 0, -0.0011, TRANSFORM_WARP},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cropTransformMode(c.angle, c.distortion, c.px, c.py), c.mode)
            << c.angle << " " << c.distortion << " " << c.px << " " << c.py;
}

TEST(transformRules, levelSamplesKeepBlackBelowWhite)
{
    const struct {
        bool black;
        double sample, blackBefore, whiteBefore, blackAfter, whiteAfter;
    } cases[] = {
        {true, 0.2, 0.0, 1.0, 0.2, 1.0},          // plain black sample
        {true, 0.9, 0.0, 0.5, 0.9 - 1e-5, 0.9},   // above the white point: white follows, black just below
        {true, 1.0, 0.0, 1.0, 0.99999 - 0.0, 1.0}, // black at most 0.99999
        {false, 0.7, 0.1, 1.0, 0.1, 0.7},         // plain white sample
        {false, 0.05, 0.1, 1.0, 0.05 - 1e-5, 0.05}, // below the black point: black goes under it
        {false, 0.5, 0.499999, 1.0, 0.5 - 1e-5, 0.5}, // closer than 1e-5
    };
    for (const auto &c : cases) {
        const levelsSample_t r = levelsAfterSample(c.black, c.sample, c.blackBefore, c.whiteBefore);
        EXPECT_NEAR(r.black, c.blackAfter, 1e-12) << c.black << " " << c.sample;
        EXPECT_NEAR(r.white, c.whiteAfter, 1e-12) << c.black << " " << c.sample;
        EXPECT_LT(r.black, r.white);
    }
}

TEST(transformRules, sampledColourTextInPerMille)
{
    const struct {
        bool inside;
        double r, g, b;
        const char *text;
    } cases[] = {
        {true, 0.1234, 1.0, 0.5, "[R:012.3%, G:100.0%, B:050.0%]  "},
        {true, 0.0, 0.0009, 0.9999, "[R:000.0%, G:000.0%, B:099.9%]  "},
        {true, 1.002, 0.5, 0.5, "[R:000.0%, G:000.0%, B:000.0%]  "},
        {true, 0.5, -0.01, 0.5, "[R:000.0%, G:000.0%, B:000.0%]  "},
        {true, 1e300, 0.5, 0.5, "[R:000.0%, G:000.0%, B:000.0%]  "},
        {false, 0.5, 0.5, 0.5, "[R:000.0%, G:000.0%, B:000.0%]  "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sampleValuesText(c.inside, c.r, c.g, c.b), QString(c.text)) << c.r << " " << c.g << " " << c.b;
}

TEST_F(mainWindowTest, rotateFlipAndCropABracketOnTheWorker)
{
    const QStringList files = testSupport::bracketFiles("room_7exp").mid(0, 3);
    if (files.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    mainWindow w;
    const bool added = w.photos->addImages(files);
    for (const auto &m : messages)
        ADD_FAILURE() << m.text.toStdString();
    ASSERT_TRUE(added);
    ASSERT_TRUE(waitForLoading(w));
    processingProject *p = w.project;
    ASSERT_EQ(p->photos.size(), 3);
    const int W = p->width, H = p->height;
    ASSERT_EQ(p->previewDivisor, 1) << "a small bracket: the preview is the image";
    std::vector<std::vector<uint16_t>> before;
    for (const photoInfo_t &photo : p->photos)
        before.push_back(previewCopy(photo, *p));

    // Rotate 90 degrees clockwise: out(x, y) = in(y, H - 1 - x).
    bool background = false;
    ASSERT_TRUE(runTransform(w, "rotateCwAct", &background));
    EXPECT_TRUE(background) << "the window went on while the worker ran";
    EXPECT_TRUE(w.interfaceEnabled());
    EXPECT_EQ(w.transform->lastTransformMode(), TRANSFORM_ROTATE_CW);
    ASSERT_EQ(p->width, H);
    ASSERT_EQ(p->height, W);
    for (int k = 0; k < 3; ++k) {
        const uint16_t *after = p->photos[k].preview;
        for (const QPoint &pt : {QPoint(0, 0), QPoint(H - 1, 0), QPoint(5, 17), QPoint(H - 1, W - 1)}) {
            const size_t out = (size_t(pt.y()) * size_t(H) + size_t(pt.x())) * 3;
            const size_t in = (size_t(H - 1 - pt.x()) * size_t(W) + size_t(pt.y())) * 3;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(after[out + c], before[size_t(k)][in + c]) << "photo " << k << " at " << pt.x() << ","
                                                                     << pt.y();
        }
        ASSERT_NE(p->photos[k].thumbnail, nullptr);
        EXPECT_EQ(p->photos[k].thumbnail->width() < p->photos[k].thumbnail->height(), true) << "thumbnail follows";
    }

    // Back with a counter-clockwise turn, then a vertical flip.
    ASSERT_TRUE(runTransform(w, "rotateCcwAct"));
    ASSERT_EQ(p->width, W);
    EXPECT_EQ(previewCopy(p->photos[1], *p), before[1]);
    ASSERT_TRUE(runTransform(w, "flipVerticalAct"));
    const uint16_t *flipped = p->photos[0].preview;
    EXPECT_EQ(flipped[0], before[0][size_t(H - 1) * size_t(W) * 3]);

    // A crop from the crop tool's rectangle: mode 5 without any warp value.
    cropRect rect;
    rect.left = 10;
    rect.top = 20;
    rect.right = 110;
    rect.bottom = 80;
    rect.width = 100;
    rect.height = 60;
    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    cropTool *crop = probe::find<cropTool>(w, "cropTool");
    ASSERT_NE(crop, nullptr);
    probe::action(w, "cropAct")->trigger();
    ASSERT_TRUE(w.transform->inCropMode());
    ASSERT_TRUE(crop->isVisibleTo(&w));
    w.view->workspace()->canvas()->setCrop(rect);
    crop->applyButton()->click();
    EXPECT_FALSE(w.transform->inCropMode());
    EXPECT_FALSE(crop->isVisibleTo(&w));
    ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
    EXPECT_TRUE(done.first().at(0).toBool());
    EXPECT_EQ(w.transform->lastTransformMode(), TRANSFORM_CROP);
    EXPECT_EQ(p->width, 100);
    EXPECT_EQ(p->height, 60);
    EXPECT_TRUE(messages.empty());
}

// The crop tool's rectangle is the size its boxes show, also an odd one:
// an untouched crop of an image with odd sides keeps the whole image (it
// lost its last row and column), and typed odd sizes are cut exactly.
TEST_F(mainWindowTest, cropOfOddSizesKeepsTheSizeAsked)
{
    mainWindow w;
    w.show();
    ASSERT_TRUE(plantHdrScene(w, 161, 101, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.002f; }));
    processingProject *p = w.project;
    ASSERT_TRUE(waitFor([&] { return p->prepared && !w.preview->toneMappingPreparing() && !w.preview->isRunning(); }));
    cropTool *crop = probe::find<cropTool>(w, "cropTool");
    ASSERT_NE(crop, nullptr);
    const struct {
        int width, height; // 0: as the tool opens
        int expectedWidth, expectedHeight;
    } rows[] = {{0, 0, 161, 101}, {99, 61, 99, 61}, {98, 60, 98, 60}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expectedWidth);
        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        probe::action(w, "cropAct")->trigger();
        ASSERT_TRUE(w.transform->inCropMode());
        if (row.width) {
            crop->widthBox()->setValue(row.width);
            crop->heightBox()->setValue(row.height);
        }
        EXPECT_EQ(crop->widthBox()->value(), row.expectedWidth);
        EXPECT_EQ(crop->heightBox()->value(), row.expectedHeight);
        crop->applyButton()->click();
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        ASSERT_TRUE(done.first().at(0).toBool());
        EXPECT_EQ(p->width, row.expectedWidth);
        EXPECT_EQ(p->height, row.expectedHeight);
        ASSERT_TRUE(waitFor([&] { return !w.preview->toneMappingPreparing() && !w.preview->isRunning(); }));
    }
}

TEST_F(mainWindowTest, flipAnHdrImage)
{
    const QString hdr = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    if (hdr.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    transformDialogAcceptor acceptor;
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages({hdr}));
    ASSERT_TRUE(waitForLoading(w));
    processingProject *p = w.project;
    ASSERT_EQ(p->photos.size(), 1);
    ASSERT_TRUE(p->photos[0].isFloat);
    ASSERT_TRUE(p->hdrImage.levels[0].data);
    const int W = p->width, H = p->height;
    const float *data = static_cast<const float *>(p->hdrImage.levels[0].data);
    const std::vector<float> before(data, data + size_t(W) * size_t(H) * 3);

    ASSERT_TRUE(runTransform(w, "flipHorizontalAct"));
    ASSERT_EQ(p->width, W);
    const float *after = static_cast<const float *>(p->hdrImage.levels[0].data);
    for (const QPoint &pt : {QPoint(0, 0), QPoint(W - 1, H - 1), QPoint(17, 40)}) {
        const size_t out = (size_t(pt.y()) * size_t(W) + size_t(pt.x())) * 3;
        const size_t in = (size_t(pt.y()) * size_t(W) + size_t(W - 1 - pt.x())) * 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(after[out + c], before[in + c]) << pt.x() << "," << pt.y();
    }
    ASSERT_TRUE(runTransform(w, "rotate180Act"));
    EXPECT_EQ(p->width, W);
    EXPECT_EQ(p->height, H);
    // A half turn after a mirror is a vertical mirror of the original.
    after = static_cast<const float *>(p->hdrImage.levels[0].data);
    EXPECT_EQ(after[0], before[size_t(H - 1) * size_t(W) * 3]);
    EXPECT_TRUE(messages.empty());
}

TEST_F(mainWindowTest, transformThatCannotWriteItsFilesIsReportedAndChangesNothing)
{
    const QStringList files = testSupport::bracketFiles("room_7exp").mid(0, 2);
    if (files.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    processingProject *p = w.project;
    const int W = p->width, H = p->height;
    const std::vector<uint16_t> before = previewCopy(p->photos[0], *p);

    // The photos' new files go to the session folder: one that cannot hold
    // files (a path below a plain file) fails like a full disk, even for root.
    const QString session = p->sessionPath;
    const QString blocker = testSupport::scratchDir() + "/not-a-folder";
    testSupport::writeFile(blocker, "x");
    p->sessionPath = blocker + "/session";
    const bool ok = runTransform(w, "rotateCwAct");
    p->sessionPath = session;
    EXPECT_FALSE(ok);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
    EXPECT_TRUE(messages[0].text.contains("stays as it was"));
    EXPECT_EQ(p->width, W);
    EXPECT_EQ(p->height, H);
    EXPECT_EQ(previewCopy(p->photos[0], *p), before);
    EXPECT_TRUE(w.interfaceEnabled());
    EXPECT_FALSE(w.transform->transformRunning());

    // With the folder back the same transform works.
    messages.clear();
    EXPECT_TRUE(runTransform(w, "rotateCwAct"));
    EXPECT_EQ(p->width, H);
    EXPECT_TRUE(messages.empty());
}

TEST_F(mainWindowTest, levelAndWhiteBalanceSamplesGoToTheLayerAndHistory)
{
    mainWindow w;
    processingProject *p = w.project;
    // A scene ready for tone mapping: the panels and their eyedroppers work.
    ASSERT_TRUE(plantHdrScene(w, 96, 64, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.004f; }));
    ASSERT_TRUE(waitFor([&] { return p->prepared && !w.preview->toneMappingPreparing() && !w.preview->isRunning(); }));
    w.history->clearHistory();
    p->layerSettings[0].blackPointValue = 0.0;
    p->layerSettings[0].whitePointValue = 0.5;
    rgbDouble_t sample;
    sample.r = sample.g = sample.b = sample.lum = 0.8;
    w.sampleTakenSlot(1, 0, sample);
    EXPECT_NEAR(p->layerSettings[0].blackPointValue, 0.8 - 1e-5, 1e-12);
    EXPECT_DOUBLE_EQ(p->layerSettings[0].whitePointValue, 0.8);
    EXPECT_EQ(w.history->historyRow(w.history->rowCount() - 1)->description(), "Black level sample taken");

    // The white-balance eyedropper pressed puts the image into sampling; the
    // sample taken ends it and releases the eyedropper.
    colorAdjustGroup *colour = probe::find<colorAdjustGroup>(w);
    ASSERT_NE(colour, nullptr);
    mainImageArea *canvas = w.view->workspace()->canvas();
    colour->eyedropper->click();
    ASSERT_EQ(canvas->sampleMode(), 3);
    sample.r = 0.8;
    sample.g = 0.6;
    sample.b = 0.4;
    w.sampleTakenSlot(3, 0, sample);
    EXPECT_EQ(w.history->historyRow(w.history->rowCount() - 1)->description(), "White balance sample taken");
    EXPECT_NE(p->layerSettings[0].temperature, 1.0) << "a warm sample moves the temperature";
    EXPECT_EQ(canvas->sampleMode(), 0);
    EXPECT_FALSE(colour->eyedropper->isChecked());
    // Undo brings the levels of before the white-balance sample back.
    w.history->undo();
    EXPECT_DOUBLE_EQ(p->layerSettings[0].temperature, 1.0);
}

// The levels eyedroppers as a person uses them: the button, then a click on
// the picture. The picked point stays after the pass that follows, so the
// automatic clipping (on by default) is switched off by the pick. It used to
// put its own points back at once: a history row, and no change.
TEST_F(mainWindowTest, aLevelsEyedropperPickStaysWithAutomaticClippingOn)
{
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    processingProject *p = w.project;
    ASSERT_TRUE(plantHdrScene(w, 160, 100, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.004f; }));
    ASSERT_TRUE(waitFor([&] { return p->prepared && !w.preview->toneMappingPreparing() && !w.preview->isRunning(); }));
    histogramGroup *levels = probe::find<histogramGroup>(w);
    ASSERT_NE(levels, nullptr);
    // Automatic clipping on, as the built-in presets have it.
    for (int click = 0; click < 2 && !p->layerSettings[0].autoClipping; ++click) {
        QTest::mouseClick(levels->editor()->padlockButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !w.preview->isRunning(); }));
    }
    ASSERT_TRUE(p->layerSettings[0].autoClipping);
    ASSERT_TRUE(levels->editor()->isLocked());
    mainImageArea *canvas = w.view->workspace()->canvas();
    const double blackBefore = p->layerSettings[0].blackPointValue;

    QTest::mouseClick(levels->editor()->blackEyedropper(), Qt::LeftButton);
    ASSERT_EQ(canvas->sampleMode(), 1);
    // A pixel of the picture (the offscreen screen has a pixel ratio of 1).
    const QPoint at(int(canvas->originX() + p->width * 0.6 * canvas->zoom() + 0.5),
                    int(canvas->originY() + p->height * 0.5 * canvas->zoom() + 0.5));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(waitFor([&] { return !w.preview->isRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.history->historyRow(w.history->rowCount() - 1)->description(), "Black level sample taken");
    const double picked = p->layerSettings[0].blackPointValue;
    EXPECT_GT(picked, blackBefore + 0.05) << "the black point moved to the bright sample and stayed";
    EXPECT_FALSE(p->layerSettings[0].autoClipping);
    EXPECT_FALSE(levels->editor()->isLocked()) << "the padlock shows the clipping off";
    // Undo brings the automatic clipping back, and its own black point.
    w.history->undo();
    ASSERT_TRUE(waitFor([&] { return !w.preview->isRunning(); }));
    EXPECT_TRUE(p->layerSettings[0].autoClipping);
    EXPECT_LT(p->layerSettings[0].blackPointValue, picked - 0.05);
}

// The transform writes into the project and has no point where it could
// stop: a window that goes while one runs waits for it before the project
// goes (the transform used to go on writing into a project already freed).
TEST_F(mainWindowTest, aTransformStillRunningWhenTheWindowGoesEndsFirst)
{
    const QString dir = testSupport::freshDir("transformClosing");
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        QImage image(2400, 1600, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb((x + 40 * i) & 255, y & 255, (x ^ y) & 255));
        files << dir + QString("/t_%1.png").arg(i);
        ASSERT_TRUE(image.save(files.last()));
    }
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        messages.clear();
        probe::action(w, "rotateCwAct")->trigger();
        ASSERT_TRUE(w.transform->transformRunning());
        EXPECT_EQ(done.count(), 0) << "the transform runs on when the window goes";
    }
    EXPECT_TRUE(messages.empty());
    // Its busy cursor went with the window (the tests after it saw a busy
    // application).
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A crop on the Postprocessing tab. With a filter applied, the result keeps
// it (the filtered picture, cropped, to the bit), the filters' undo step
// goes (it held the uncropped picture, and an undo brought back a scrambled
// one) and the tone-mapping maps are those of the cropped image, as a
// reopened project computes them. Without a filter, the result is the
// cropped image tone mapped anew (it used to be the old result, cropped).
TEST_F(mainWindowTest, aCropOnThePostprocessingTab)
{
    constexpr int W = 200, H = 140, CW = 120, CH = 84;
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(plantHdrScene(w, W, H, [](int x, int y, float *rgb) {
        rgb[0] = 0.01f + 0.004f * float(x) + ((x / 8 + y / 8) % 2 ? 0.3f : 0.0f);
        rgb[1] = 0.02f + 0.003f * float(y);
        rgb[2] = 0.05f + 0.002f * float(x + y);
    }));
    processingProject *p = w.project;
    auto idle = [&] {
        return waitFor([&] {
            return p->prepared && w.preview->idle() && !w.transform->transformRunning();
        });
    };
    ASSERT_TRUE(idle());
    gaussianBlurGroup *blur = probe::find<gaussianBlurGroup>(w);
    cropTool *crop = probe::find<cropTool>(w, "cropTool");
    ASSERT_NE(blur, nullptr);
    ASSERT_NE(crop, nullptr);
    messageAnswer = styledMessageBox::Yes;

    for (const bool filtered : {true, false}) {
        SCOPED_TRACE(filtered ? "a filter applied" : "no filter");
        ASSERT_TRUE(probe::showProcessingTab(w, 2));
        ASSERT_TRUE(idle());
        ASSERT_TRUE(w.preview->preparedForPostProcessing);
        if (filtered) {
            blur->applyButton->click();
            ASSERT_TRUE(waitFor([&] { return blur->undoButton->isEnabled() && w.interfaceEnabled(); }));
        }
        const int w0 = p->width, h0 = p->height;
        const auto *out = static_cast<const uint16_t *>(p->outputImage.levels[0].data);
        const std::vector<uint16_t> before(out, out + size_t(w0) * size_t(h0) * 3);

        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        probe::action(w, "cropAct")->trigger();
        ASSERT_TRUE(w.transform->inCropMode());
        crop->widthBox()->setValue(filtered ? CW : CW - 20);
        crop->heightBox()->setValue(filtered ? CH : CH - 14);
        const cropRect r = w.view->workspace()->canvas()->crop();
        crop->applyButton()->click();
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        ASSERT_TRUE(done.first().at(0).toBool());
        ASSERT_TRUE(idle());
        ASSERT_EQ(p->width, r.right - r.left);
        ASSERT_EQ(p->height, r.bottom - r.top);
        EXPECT_TRUE(w.preview->preparedForPostProcessing) << "still the filters' result";
        EXPECT_FALSE(blur->undoButton->isEnabled());

        // The maps are the cropped image's own.
        const size_t pixels = size_t(p->width) * size_t(p->height);
        std::vector<quint16> scratch(pixels * 3), fine(pixels), medium(pixels), coarse(pixels);
        ASSERT_EQ(computeLocalContrastMaps(static_cast<const float *>(p->hdrImage.levels[0].data), p->width,
                                           p->height, p->hdrState.lcCorrection, p->panoramaMode, scratch.data(),
                                           fine.data(), medium.data(), coarse.data(), 2),
                  taskResult_t::done);
        EXPECT_EQ(0, std::memcmp(fine.data(), p->lcPyramids[LC_PYRAMID_FINE].levels[0].data, pixels * 2));
        EXPECT_EQ(0, std::memcmp(coarse.data(), p->lcPyramids[LC_PYRAMID_COARSE].levels[0].data, pixels * 2));

        const auto *now = static_cast<const uint16_t *>(p->outputImage.levels[0].data);
        if (filtered) {
            // The filtered picture, cropped.
            size_t differing = 0;
            for (int y = 0; y < p->height; ++y)
                for (int x = 0; x < p->width * 3; ++x)
                    differing += now[size_t(y) * size_t(p->width) * 3 + size_t(x)]
                                         != before[size_t(y + r.top) * size_t(w0) * 3 + size_t(r.left) * 3 + size_t(x)]
                                     ? 1
                                     : 0;
            EXPECT_EQ(differing, 0u);
        } else {
            // What the full-size tone mapping of the cropped image gives.
            const std::vector<uint16_t> shown(now, now + pixels * 3);
            ASSERT_TRUE(p->doToneMappingFull());
            const auto *fresh = static_cast<const uint16_t *>(p->outputImage.levels[0].data);
            EXPECT_EQ(0, std::memcmp(shown.data(), fresh, pixels * 6));
        }
        // Back to the Tone mapping tab for the next round (its question:
        // the filtering is reset).
        ASSERT_TRUE(probe::showProcessingTab(w, 1));
        ASSERT_TRUE(idle());
    }
}

// A picture narrower or lower than the crop boxes' usual smallest side (50):
// whatever the boxes are asked (Reset, a ratio, the other side), the
// rectangle stays inside the picture, and Enter on the picture crops it
// without a complaint.
TEST_F(mainWindowTest, aCropOfAVeryNarrowPictureStaysInsideIt)
{
    const struct {
        int width, height;
        const char *what;
    } pictures[] = {{30, 120, "30 x 120"}, {1, 80, "1 x 80"}, {90, 12, "90 x 12"}};
    const struct {
        const char *what;
        std::function<void(cropTool *)> ask;
    } asks[] = {
        {"Reset", [](cropTool *c) { c->resetButton()->click(); }},
        {"1:1", [](cropTool *c) { c->aspectCombo()->setCurrentIndex(c->aspectCombo()->findText("1:1")); }},
        {"one side less", [](cropTool *c) {
             c->widthBox()->setValue(c->widthBox()->value() - 1);
             c->heightBox()->setValue(c->heightBox()->value() - 1);
         }},
    };
    for (const auto &picture : pictures) {
        for (const auto &ask : asks) {
            SCOPED_TRACE(std::string(picture.what) + ", " + ask.what);
            mainWindow w;
            w.show();
            ASSERT_TRUE(plantHdrScene(w, picture.width, picture.height,
                                      [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.002f; }));
            processingProject *p = w.project;
            auto idle = [&] {
                return waitFor([&] { return p->prepared && w.preview->idle() && !w.transform->transformRunning(); });
            };
            ASSERT_TRUE(idle());
            cropTool *crop = probe::find<cropTool>(w, "cropTool");
            mainImageArea *area = w.view->workspace()->canvas();
            probe::action(w, "cropAct")->trigger();
            ASSERT_TRUE(w.transform->inCropMode());
            EXPECT_LE(crop->widthBox()->value(), picture.width);
            EXPECT_LE(crop->heightBox()->value(), picture.height);
            ask.ask(crop);
            const cropRect r = area->crop();
            EXPECT_GE(r.left, 0);
            EXPECT_GE(r.top, 0);
            EXPECT_LE(r.right, picture.width);
            EXPECT_LE(r.bottom, picture.height);
            EXPECT_EQ(crop->widthBox()->value(), r.width) << "the boxes show the rectangle";
            EXPECT_EQ(crop->heightBox()->value(), r.height);

            QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
            QTest::keyClick(area, Qt::Key_Return);
            ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
            EXPECT_TRUE(done.first().at(0).toBool());
            ASSERT_TRUE(idle());
            EXPECT_EQ(p->width, r.width);
            EXPECT_EQ(p->height, r.height);
            EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.back().text.toStdString());
            messages.clear();
        }
    }
}

// A new project, or photos added, while the crop tool is open end crop mode
// altogether: the tool goes, the picture leaves crop mode, and Enter on the
// next picture crops nothing with the old picture's rectangle. Ctrl+T then
// starts from the new picture.
TEST_F(mainWindowTest, cropModeEndsWithANewProjectOrAddedPhotos)
{
    const char *const actions[] = {"newAct", "addAct"};
    for (const char *actionName : actions) {
        SCOPED_TRACE(actionName);
        mainWindow w;
        w.resize(1200, 800);
        w.show();
        processingProject *p = w.project;
        auto idle = [&] {
            return waitFor([&] { return p->prepared && w.preview->idle() && !w.transform->transformRunning(); });
        };
        auto scene = [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.001f; };
        ASSERT_TRUE(plantHdrScene(w, 600, 400, scene));
        ASSERT_TRUE(idle());
        mainImageArea *area = w.view->workspace()->canvas();
        cropTool *crop = probe::find<cropTool>(w, "cropTool");
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(w.transform->inCropMode());
        crop->widthBox()->setValue(500);

        messageAnswer = styledMessageBox::Yes;
        dialogAnswer = QStringList(); // no photo chosen
        probe::action(w, actionName)->trigger();
        EXPECT_FALSE(w.transform->inCropMode());
        EXPECT_FALSE(crop->isVisible()) << "the crop tool goes with crop mode";
        EXPECT_FALSE(area->viewState().cropMode) << "the picture leaves crop mode";

        if (p->width != 600) {
            ASSERT_TRUE(plantHdrScene(w, 200, 100, scene));
            ASSERT_TRUE(idle());
        }
        const int width = p->width, height = p->height;
        messages.clear(); // the new project's question
        QSignalSpy transforms(w.transform.get(), &windowTransform::transformFinished);
        area->setFocus();
        QTest::keyClick(area, Qt::Key_Return);
        ASSERT_TRUE(idle());
        EXPECT_EQ(transforms.count(), 0) << "nothing to crop outside crop mode";
        EXPECT_EQ(p->width, width);
        EXPECT_EQ(p->height, height);
        EXPECT_TRUE(messages.empty()) << messages.back().text.toStdString();

        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(w.transform->inCropMode());
        EXPECT_TRUE(crop->isVisible());
        EXPECT_EQ(crop->widthBox()->value(), width);
        EXPECT_EQ(area->crop().width, width);
    }
}

// Photos turned, mirrored or cropped in the window, then one more photo
// added: it would be merged as it was taken (a half turn, a mirror or a
// quarter turn of square photos keeps the size, and it was taken in,
// upside down or mirrored against the others). It is refused with the
// reason, as the size is not what differs; after "New" it loads.
TEST_F(mainWindowTest, aPhotoAddedAfterATransformIsRefused)
{
    const struct {
        const char *action;
        int width, height;
    } cases[] = {{"flipHorizontalAct", 200, 150},
                 {"flipVerticalAct", 200, 150},
                 {"rotate180Act", 200, 150},
                 {"rotateCwAct", 160, 160},
                 {"rotateCcwAct", 200, 150}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.action) + " of " + std::to_string(c.width) + " x " + std::to_string(c.height));
        const QString dir = testSupport::freshDir("addAfterTransform");
        const QStringList files = threeShadedPhotos(dir, c.width, c.height);
        ASSERT_EQ(files.size(), 3);
        mainWindow w;
        processingProject *p = w.project;
        ASSERT_TRUE(w.photos->addImages(files.mid(0, 2)));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(runTransform(w, c.action));
        messages.clear();

        EXPECT_FALSE(w.photos->addImages(files.mid(2)));
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_EQ(p->photos.size(), 2);
        auto errors = [&] {
            QStringList texts;
            for (const shownMessage_t &m : messages)
                if (m.kind == styledMessageBox::Error)
                    texts << m.text;
            return texts;
        };
        ASSERT_EQ(errors().size(), 1) << errors().join("\n").toStdString();
        EXPECT_TRUE(errors()[0].contains("rotated, flipped or cropped")) << errors()[0].toStdString();

        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        ASSERT_TRUE(p->photos.isEmpty());
        messages.clear();
        EXPECT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_EQ(p->photos.size(), 3);
        EXPECT_TRUE(errors().isEmpty()) << errors().join("\n").toStdString();
    }
}

// A project saved after its photos were turned or mirrored stores them so:
// opened again (and saved and opened once more), a photo added to it is
// refused as in the window that turned them, where it was taken in and
// merged upside down or mirrored against them. Without a transform the
// reopened project takes the photo.
TEST_F(mainWindowTest, aReopenedTransformedProjectRefusesAnAddedPhoto)
{
    const struct {
        const char *action; // nullptr: no transform
        int width, height;
    } cases[] = {{"flipHorizontalAct", 200, 150}, {"rotate180Act", 200, 150}, {"rotateCwAct", 160, 160}, {nullptr, 200, 150}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.action ? c.action : "no transform") + " of " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        const QString dir = testSupport::freshDir("reopenedTransform");
        const QStringList files = threeShadedPhotos(dir, c.width, c.height);
        ASSERT_EQ(files.size(), 3);
        const QString first = dir + "/turned.lmpx", second = dir + "/turned-again.lmpx";
        {
            mainWindow w;
            ASSERT_TRUE(w.photos->addImages(files.mid(0, 2)));
            ASSERT_TRUE(waitForLoading(w));
            if (c.action) {
                ASSERT_TRUE(runTransform(w, c.action));
            }
            ASSERT_TRUE(saveWindowProject(w, first));
        }
        {
            mainWindow reopened;
            ASSERT_TRUE(loadWindowProject(reopened, first));
            ASSERT_TRUE(saveWindowProject(reopened, second));
        }
        for (const QString &path : {first, second}) {
            SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
            mainWindow w;
            ASSERT_TRUE(loadWindowProject(w, path));
            ASSERT_EQ(w.project->photos.size(), 2);
            messages.clear();
            const bool added = w.photos->addImages(files.mid(2));
            ASSERT_TRUE(waitForLoading(w));
            QStringList errors;
            for (const shownMessage_t &m : messages)
                if (m.kind == styledMessageBox::Error)
                    errors << m.text;
            if (c.action) {
                EXPECT_FALSE(added);
                EXPECT_EQ(w.project->photos.size(), 2);
                ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
                EXPECT_TRUE(errors[0].contains("rotated, flipped or cropped")) << errors[0].toStdString();
            } else {
                EXPECT_TRUE(added);
                EXPECT_EQ(w.project->photos.size(), 3);
                EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
            }
        }
    }
}
