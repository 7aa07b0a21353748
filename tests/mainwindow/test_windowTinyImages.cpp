// Pictures at the limits of size and shape (one pixel, one row, one column,
// a thin strip, odd sides) through the window: tone mapping with the widest
// local contrast, a layer with a mask, the view's zoom limits and tool tabs,
// the filters at their strongest, a quarter turn, the saved results and the
// project; and a bracket cropped that small merged again with alignment and
// ghost removal. Each step ends with a result of the size asked, no crash and
// no complaint.

#include "hdrdialogs/genHDR_options.h"
#include "panels/filterGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "views/cropTool.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "savedPictureSize.h"
#include "windowFixture.h"

#include <QCheckBox>
#include <QImage>
#include <QImageReader>
#include <QPushButton>
#include <QSpinBox>
#include <tiffio.h>

namespace {

// The strongest tone mapping: every local-contrast value (Range 1 is a
// radius far beyond these pictures) and sharpness at the top.
const char *const STRONGEST_LOOK =
    "<Lumidrasettings SettingsFileVersion=\"4.2\" ProgramVersion=\"3.11.1\">\n"
    " <GlobalOp Compression=\"4.00\" Gamma=\"4.00\"/>\n"
    " <LocalContrastOp Enabled=\"1\" Strength=\"1.00\" Highlights=\"1.00\" Shadows=\"1.00\" Blackness=\"1.00\""
    " Range=\"1.00\" Micro=\"1.00\"/>\n"
    " <MaskOp Enabled=\"1\" Highlights=\"1.00\" Shadows=\"1.00\"/>\n"
    " <HistogramClip AutoClipping=\"1\" WhitePoint=\"1.0000\" BlackPoint=\"1.0000\"/>\n"
    " <Other Sharpness=\"1.00\"/>\n"
    " <Vignette Amount=\"-1.00\" Smoothness=\"2.00\" Size=\"2.00\" Roundness=\"1.00\" CenterX=\"0.5\" CenterY=\"0.5\"/>\n"
    " <Saturation Saturation=\"2.00\"/>\n"
    "</Lumidrasettings>\n";

const QSize TINY_SIZES[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 100}, {100, 3}, {17, 9}};

std::string sizeText(const QSize &s)
{
    return std::to_string(s.width()) + " x " + std::to_string(s.height());
}

class tinyImagesTest : public sceneWindowTest
{
protected:
    // Saves the window's result under path; whether the save said so.
    bool saveResult(const QString &path)
    {
        QSignalSpy ended(window->saving.get(), &windowSaving::resultSaveEnded);
        window->saving->saveResultSlot(false, nullptr, false, path, false);
        return waitFor([&] { return ended.count() > 0; }) && ended.first().at(0).toBool();
    }
    void expectNoMessages()
    {
        for (const shownMessage_t &m : messages)
            ADD_FAILURE() << m.text.toStdString();
        messages.clear();
    }
};

} // namespace

TEST_F(tinyImagesTest, everyStepTakesPicturesAtTheLimitsOfSize)
{
    const QString look = dir + "/strongest.lmsx";
    ASSERT_TRUE(testSupport::writeFile(look, STRONGEST_LOOK));
    for (const QSize &size : TINY_SIZES) {
        const int W = size.width(), H = size.height();
        SCOPED_TRACE(sizeText(size));
        mainWindow &w = openSceneOf(W, H, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + 0.3f * float((x * 7 + y * 3) % 5);
            rgb[1] = 0.02f + 0.1f * float((x + y) % 3);
            rgb[2] = 0.5f;
        });
        processingProject *p = w.project;
        messageAnswer = styledMessageBox::Yes;

        dialogAnswer = QStringList{look};
        probe::action(w, "loadSettingsAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        // A layer, its mask imported from a file, then brush strokes that
        // start on the picture's corners and run off it.
        probe::action(w, "layersAct")->trigger();
        layersTool *tool = probe::find<layersTool>(w, "layersTool");
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(tool->addButton()->isEnabled());
        tool->addButton()->click();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_TRUE(p->layerExists[1]);
        QImage mask(W, H, QImage::Format_Grayscale8);
        mask.fill(200);
        const QString maskPath = dir + "/mask.png";
        ASSERT_TRUE(mask.save(maskPath));
        dialogAnswer = QStringList{maskPath};
        tool->row(1)->thumbnail()->importAction()->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const auto *maskPixels = static_cast<const uint8_t *>(p->layerMasks[1].levels[0].data);
        ASSERT_NE(maskPixels, nullptr);
        EXPECT_EQ(maskPixels[size_t(W) * H - 1], 200);
        mainImageArea *canvas = w.view->workspace()->canvas();
        const QPoint topLeft(int(canvas->originX()), int(canvas->originY()));
        const QPoint bottomRight(int(canvas->originX() + W * canvas->zoom()),
                                 int(canvas->originY() + H * canvas->zoom()));
        const QPoint reach = bottomRight - topLeft + QPoint(20, 20);
        for (const QPoint &from : {topLeft, bottomRight}) {
            QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
            for (int i = 1; i <= 12; ++i) {
                const QPoint q = from + reach * i / 12;
                QMouseEvent move(QEvent::MouseMove, q, canvas->mapToGlobal(q), Qt::NoButton, Qt::LeftButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(canvas, &move);
            }
            QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, from + reach);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        probe::action(w, "layersAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        // The view to its zoom limits and back, then every tool tab drawn
        // (histogram, navigator).
        for (int i = 0; i < 40; ++i)
            probe::action(w, "zoomInAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        for (int i = 0; i < 60; ++i)
            probe::action(w, "zoomOutAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        probe::action(w, "zoomFitAct")->trigger();
        probe::action(w, "zoom100Act")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        QTabWidget *tools = probe::toolsTabs(w);
        ASSERT_NE(tools, nullptr);
        for (int i = 0; i < tools->count(); ++i) {
            ASSERT_TRUE(probe::showToolsTab(w, i));
            w.grab();
        }

        // Every filter at its strongest.
        ASSERT_TRUE(probe::showProcessingTab(w, 2));
        ASSERT_TRUE(waitFor([&] { return w.preview->preparedForPostProcessing && w.interfaceEnabled() && idle(); }));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.startsWith("Before starting to work with the filters"));
        messages.clear();
        const QList<filterGroup *> filters = w.findChildren<filterGroup *>();
        ASSERT_FALSE(filters.isEmpty());
        for (filterGroup *f : filters) {
            SCOPED_TRACE(f->metaObject()->className());
            for (slider *s : f->sliders)
                s->setValue(s->maximum());
            f->applyButton->click();
            ASSERT_TRUE(waitFor([&] { return w.interfaceEnabled() && idle(); }));
            EXPECT_TRUE(f->undoButton->isEnabled()) << "the filter was applied";
            w.grab();
        }

        // A quarter turn.
        QSignalSpy turned(w.transform.get(), &windowTransform::transformFinished);
        probe::action(w, "rotateCwAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return turned.count() > 0 && idle(); }));
        EXPECT_TRUE(turned.first().at(0).toBool());
        EXPECT_EQ(p->width, H);
        EXPECT_EQ(p->height, W);
        w.grab();

        const struct {
            const char *name;
            int tiffBitDepth;
        } results[] = {{"r.jpg", 1}, {"r.png", 1}, {"r8.tif", 1}, {"r16.tif", 2}};
        for (const auto &r : results) {
            SCOPED_TRACE(r.name);
            options->savingResult.tiffBitDepth = r.tiffBitDepth;
            const QString path = dir + "/" + r.name;
            EXPECT_TRUE(saveResult(path)) << w.saving->lastSaveFailure().toStdString();
            EXPECT_EQ(testSupport::savedPictureSize(path), QSize(H, W));
        }

        // The project, with its HDR image, opens again at its size.
        const QString project = dir + "/tiny.lmpx";
        ASSERT_TRUE(saveWindowProject(w, project, true));
        expectNoMessages();
        window.reset(new mainWindow);
        window->show();
        EXPECT_TRUE(loadWindowProject(*window, project));
        EXPECT_EQ(window->project->width, H);
        EXPECT_EQ(window->project->height, W);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        expectNoMessages();
        window.reset();
    }
}

// A single pixel with automatic clipping at its usual shares keeps its
// colour: a share of one pixel below a whole pixel clips nothing, so the
// black and white points stay at the ends. The pixel, a warm grey, used to
// come out with each channel at 0 or 255.
TEST_F(tinyImagesTest, aSinglePixelWithAutomaticClippingKeepsItsColour)
{
    mainWindow &w = openSceneOf(1, 1, [](int, int, float *rgb) {
        rgb[0] = 0.30f;
        rgb[1] = 0.24f;
        rgb[2] = 0.18f;
    });
    // Automatic clipping on with its default percentages, twice: the
    // second pass must not move the points either.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const processingParams_t &record = w.project->layerSettings[0];
        automaticClippingOn();
        ASSERT_TRUE(record.autoClipping);
        EXPECT_EQ(record.blackPointValue, 0.0);
        EXPECT_EQ(record.whitePointValue, 1.0);
        const std::vector<uint8_t> out = viewOutput(*w.project);
        ASSERT_GE(out.size(), 3u);
        for (int c = 0; c < 3; ++c) {
            EXPECT_GT(out[size_t(c)], 0) << "channel " << c;
            EXPECT_LT(out[size_t(c)], 255) << "channel " << c;
        }
    }
}

TEST_F(tinyImagesTest, aBracketCroppedTinyIsMergedAgain)
{
    constexpr int BW = 192, BH = 128;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        QImage image(BW, BH, QImage::Format_RGB32);
        for (int y = 0; y < BH; ++y)
            for (int x = 0; x < BW; ++x)
                image.setPixel(x, y, qRgb(std::min(255, 10 + x / 2 + 50 * i), std::min(255, 20 + y + 40 * i),
                                          std::min(255, 30 + ((x * 13 + y * 7) % 40) + 60 * i)));
        const QString path = dir + QString("/step_%1.png").arg(i);
        ASSERT_TRUE(image.save(path));
        files << path;
    }
    const QString look = dir + "/strongest.lmsx";
    ASSERT_TRUE(testSupport::writeFile(look, STRONGEST_LOOK));
    // The ghost removal the second merge asks for is taken as it opens.
    int ghostDialogs = 0;
    QTimer ghostCloser;
    QObject::connect(&ghostCloser, &QTimer::timeout, [&ghostDialogs] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->inherits("manualDeghost")) {
            ++ghostDialogs;
            modal->grab();
            qobject_cast<QDialog *>(modal)->accept();
        }
    });
    ghostCloser.start(20);
    for (const QSize &size : TINY_SIZES) {
        SCOPED_TRACE(sizeText(size));
        window.reset(new mainWindow);
        mainWindow &w = *window;
        w.resize(1200, 800);
        w.show();
        // The next Generate HDR dialog: Generate pressed, with automatic
        // alignment, panorama mode and ghost removal or without them.
        auto nextMerge = [](bool everything) {
            generateHDR::setExecHook([everything](generateHDR *d) {
                d->show();
                probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(everything);
                probe::find<QCheckBox>(*d, "panoramaCheck")->setChecked(everything);
                probe::find<genHDR_options>(*d, "mergeOptions")->setGhostRemoval(everything);
                probe::find<QPushButton>(*d, "generateButton")->click();
                waitFor([d] { return !d->running(); });
                const int r = d->result();
                generateHDR::setExecHook([](generateHDR *) { return 0; });
                return r;
            });
        };
        nextMerge(false);
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(waitFor([&] { return w.project->hdrState.hdrPresent && w.project->prepared && idle(); }));

        // A frame of that size drawn on the picture (the crop boxes stop at
        // 50 pixels, a mouse frame does not).
        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        probe::action(w, "cropAct")->trigger();
        ASSERT_TRUE(w.transform->inCropMode());
        cropRect r;
        r.left = 20;
        r.top = 10;
        r.right = r.left + size.width();
        r.bottom = r.top + size.height();
        r.width = size.width();
        r.height = size.height();
        w.transform->applyCropping(r);
        ASSERT_TRUE(waitFor([&] { return done.count() > 0 && idle(); }));
        ASSERT_TRUE(done.first().at(0).toBool());
        ASSERT_EQ(QSize(w.project->width, w.project->height), size);

        const int ghostDialogsBefore = ghostDialogs;
        nextMerge(true);
        probe::action(w, "generateHdrAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return ghostDialogs > ghostDialogsBefore && w.project->prepared && idle(); }));
        EXPECT_TRUE(w.project->hdrState.hdrPresent);
        EXPECT_EQ(QSize(w.project->width, w.project->height), size);

        dialogAnswer = QStringList{look};
        probe::action(w, "loadSettingsAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const QString out = dir + "/r.jpg";
        EXPECT_TRUE(saveResult(out)) << w.saving->lastSaveFailure().toStdString();
        EXPECT_EQ(testSupport::savedPictureSize(out), size);
        // What is said: the photos have no EXIF, and too little to align.
        for (const shownMessage_t &m : messages)
            EXPECT_TRUE(m.text.startsWith("No complete EXIF data") || m.text.startsWith("Most probably the alignment failed"))
                << m.text.toStdString();
        messages.clear();
        window.reset();
    }
}
