// A second ready HDR image opened in the same window after a first one (File
// > New project, then the image): what the window shows follows the new
// image, with nothing of the first left over.

#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowView.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "project/processingProject.h"
#include "views/mainWorkspace.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTimer>

#include <cmath>
#include <vector>

namespace {

// Accepts the HDR load options each opened image brings up, with "360°"
// ticked while panorama is set.
struct hdrOptionsAccepter {
    hdrOptionsAccepter()
    {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!d)
                return;
            if (auto *box = d->findChild<QCheckBox *>("panoramaCheck"))
                box->setChecked(panorama);
            d->accept();
        });
        poll.start(20);
    }
    QTimer poll;
    bool panorama = false;
};

// A small synthetic HDR image: a horizontal ramp over a few stops, tinted.
QString writeHdrImage(const QString &path, int width, int height)
{
    std::vector<float> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float *p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            const float v = 0.01f * std::pow(2.0f, 8.0f * float(x) / float(width));
            p[0] = v;
            p[1] = v * 0.8f;
            p[2] = 0.02f + 0.5f * float(y) / float(height);
        }
    const bool written = path.endsWith(".exr") ? imageSaver::saveOpenEXR(path, width, height, rgb.data(), false, 0, 0)
                                               : imageSaver::saveRadianceRGBE(path, width, height, rgb.data(), false, 0, 0);
    return written ? path : QString();
}

// Opens an HDR file as a person does on an empty window and waits for its
// tone-mapped picture.
bool openHdrImage(mainWindow &w, const QString &path)
{
    if (!w.photos->addImages({path}))
        return false;
    return waitFor([&] {
        return !w.photos->loadingInProgress() && !w.photos->anyLoadRunning() && w.project->prepared &&
               w.preview->idle() && !w.view->workspace()->redrawTimer().isActive();
    });
}

// File > New project, its question answered Yes (no file dialog follows:
// the fixture answers it with no file).
void startNewProject(mainWindow &w, int &messageAnswer)
{
    const int answer = messageAnswer;
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    messageAnswer = answer;
}

} // namespace

// The luminance tab of the tone-curve editor draws the colour curves too. The
// colour canvases lie on tabs never shown, at the size they had before the
// window was laid out; once a new project had handed them their (identity)
// curves, the luminance canvas drew them squeezed into its left quarter: a
// steep line from the bottom left that is no curve of the image.
TEST_F(mainWindowTest, theToneCurveOfASecondImageShowsNoSqueezedColourCurves)
{
    const QString image = writeHdrImage(testSupport::freshDir("secondCurve") + "/scene.hdr", 400, 260);
    ASSERT_FALSE(image.isEmpty());
    hdrOptionsAccepter accepter;
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    toneCurveToolArea *luminance = probe::find<toneCurveGroup>(w)->editor()->canvas(0);
    ASSERT_TRUE(openHdrImage(w, image));
    const QImage first = luminance->grab().toImage();

    startNewProject(w, messageAnswer);
    ASSERT_TRUE(openHdrImage(w, image));
    const QImage second = luminance->grab().toImage();

    // Every colour curve is the identity, which lies on the diagonal: the
    // upper left of the curve area, well away from it, looks as it did for
    // the same image before.
    const int margin = luminance->logicalMargin();
    const QRect upperLeft(margin + 2, 2, luminance->curveAreaWidth() / 3, luminance->curveAreaHeight() / 3);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(differingPixels(first, second, 8, upperLeft), 0);
}

// An image opened as a 360-degree panorama puts the panorama mark into the
// status bar. It belongs to that image: a new project left it there, over the
// empty window and over the next photos until their merge.
TEST_F(mainWindowTest, thePanoramaMarkGoesWithThePanoramaImage)
{
    const QString dir = testSupport::freshDir("secondPanorama");
    const QString panorama = writeHdrImage(dir + "/panorama.exr", 512, 160);
    const QString plain = writeHdrImage(dir + "/plain.hdr", 300, 200);
    ASSERT_FALSE(panorama.isEmpty());
    ASSERT_FALSE(plain.isEmpty());
    hdrOptionsAccepter accepter;
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    QLabel *mark = probe::find<QLabel>(w, "panoramaMark");
    ASSERT_NE(mark, nullptr);

    accepter.panorama = true;
    ASSERT_TRUE(openHdrImage(w, panorama));
    EXPECT_TRUE(w.project->panoramaMode);
    EXPECT_TRUE(mark->isVisible()) << "the panorama is marked";

    startNewProject(w, messageAnswer);
    EXPECT_FALSE(mark->isVisible()) << "the empty window shows no panorama";
    EXPECT_FALSE(w.project->panoramaMode);

    accepter.panorama = false;
    ASSERT_TRUE(openHdrImage(w, plain));
    EXPECT_FALSE(w.project->panoramaMode);
    EXPECT_FALSE(mark->isVisible());
}
