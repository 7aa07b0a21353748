// The ghost-removal dialog's preview merges of a smooth scene must be smooth
// too: no column or row where the picture steps while the scene does not (a
// boundary between two parts of a parallel pass shows as such a seam). The
// dialog is shown offscreen at the sizes of common screens, on photos large
// enough to be reduced for the preview.

#include "hdrdialogs/manualDeghost.h"
#include "hdr/generateHDRworker.h"
#include "project/processingProject.h"
#include "views/ghostRemovalWorkspace.h"
#include "widgets/styledMessageBox.h"
#include "projectFixture.h"
#include "syntheticBracket.h"
#include "windowProbe.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A smooth scene: light rising 5 EV from left to right and 2 EV from top to
// bottom, no edge anywhere.
double smoothLight(int x, int y, int w, int h)
{
    return std::exp2(-4.0 + 5.0 * x / (w - 1) + 2.0 * y / (h - 1));
}

std::vector<quint16> smoothPhoto(const std::vector<double> &response, int w, int h, double ev)
{
    std::vector<quint16> img(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double l = smoothLight(x, y, w, h) * std::exp2(ev) * response.back();
            quint16 *p = img.data() + (size_t(y) * w + x) * 3;
            p[0] = syntheticBracket::cameraSample(response, l, true);
            p[1] = syntheticBracket::cameraSample(response, l * 0.9, true);
            p[2] = syntheticBracket::cameraSample(response, l * 0.8, true);
        }
    return img;
}

struct step_t {
    double largest = 0.0;   // the largest step between neighbouring lines
    double typical = 0.0;   // the median step
    int at = -1;
};

// Steps between neighbouring columns (or rows) of an 8-bit RGB picture, each
// line averaged over its length and its three channels.
step_t lineSteps(const uint8_t *rgb, int w, int h, qint64 stride, bool columns)
{
    const int lines = columns ? w : h, length = columns ? h : w;
    std::vector<double> mean(size_t(lines), 0.0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *p = rgb + y * stride + x * 3;
            mean[size_t(columns ? x : y)] += (p[0] + p[1] + p[2]) / 3.0 / length;
        }
    std::vector<double> steps;
    step_t s;
    for (int i = 1; i < lines; i++) {
        const double d = std::fabs(mean[size_t(i)] - mean[size_t(i - 1)]);
        steps.push_back(d);
        if (d > s.largest) {
            s.largest = d;
            s.at = i;
        }
    }
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    s.typical = steps[steps.size() / 2];
    return s;
}

} // namespace

TEST(ghostPreview, smoothSceneGivesASmoothPreviewAtScreenSizes)
{
    const std::vector<double> response = syntheticBracket::responseTable(syntheticBracket::standardCoefficients, 6);
    const int w = 3000, h = 2000;
    hdrProjectFixture f;
    for (double ev : {-2.0, 0.0, 2.0})
        ASSERT_TRUE(f.addPhoto(smoothPhoto(response, w, h, ev), w, h, ev));
    f.recentreEvs();
    processingProject *p = f.project();
    ASSERT_GT(p->previewDivisor, 1);
    generateHDRoptions_t o;
    o.project = p;
    o.selectivity = 2;
    generateHDRworker prepare(o);
    prepare.generateHDR_prepare();
    styledMessageBox::setMessageHook([](int, const QString &, const QString &, int) { return int(styledMessageBox::Yes); });
    // The view's size in the dialog on a 1920 x 1080 and a 1366 x 768 screen.
    const QSize views[] = {{1240, 700}, {840, 470}};
    for (const QSize &viewSize : views) {
        SCOPED_TRACE(viewSize.width());
        manualDeghost d;
        d.setProject(p);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        ASSERT_TRUE(QTest::qWaitFor([&d] { return d.isInitialized(); }, 120000));
        ghostRemovalArea *a = probe::find<ghostRemovalWorkspace>(d, "view")->area;
        a->setMinimumSize(viewSize);
        a->resize(viewSize);
        a->repaint();
        for (QPushButton *mode : {probe::find<QPushButton>(d, "beforeButton"), probe::find<QPushButton>(d, "afterButton")}) {
            SCOPED_TRACE(mode->text().toStdString());
            mode->click();
            QApplication::processEvents();
            const uint8_t *shown = static_cast<const uint8_t *>(d.display.levels[0].data);
            ASSERT_NE(shown, nullptr);
            const int pw = d.display.levels[0].width, ph = d.display.levels[0].height;
            for (bool columns : {true, false}) {
                const step_t s = lineSteps(shown, pw, ph, qint64(pw) * 3, columns);
                EXPECT_LT(s.largest, s.typical + 1.0)
                    << "the preview steps at " << (columns ? "column " : "row ") << s.at << " of "
                    << (columns ? pw : ph);
            }
            // What the view shows of it, smooth and quick, at the zoom that
            // fits and at zooms that use the smaller levels of the picture.
            for (double zoom : {a->scale, 1.0, 0.6, 0.45, 0.3}) {
                probe::find<ghostRemovalWorkspace>(d, "view")->setScale(zoom);
                a->repaint();
                for (bool quality : {true, false}) {
                    a->redraw(quality);
                    const QImage img = a->renderedImage().convertToFormat(QImage::Format_RGB888);
                    // The part of the view the picture covers, less a margin.
                    const int iw = std::min(img.width(), int(pw * zoom)) - 4;
                    const int ih = std::min(img.height(), int(ph * zoom)) - 4;
                    const int ox = std::max(0, (img.width() - int(pw * zoom)) / 2) + 2;
                    const int oy = std::max(0, (img.height() - int(ph * zoom)) / 2) + 2;
                    ASSERT_GT(iw, 16);
                    ASSERT_GT(ih, 16);
                    const uint8_t *first = img.constBits() + qint64(oy) * img.bytesPerLine() + ox * 3;
                    for (bool columns : {true, false}) {
                        const step_t s = lineSteps(first, iw, ih, img.bytesPerLine(), columns);
                        EXPECT_LT(s.largest, s.typical + 1.5)
                            << "zoom " << zoom << (quality ? " smooth" : " quick") << ": the view steps at "
                            << (columns ? "column " : "row ") << s.at << " of " << (columns ? iw : ih);
                    }
                }
            }
        }
        d.hide();
    }
    styledMessageBox::setMessageHook(nullptr);
}

// With colour management on, the view converts the picture's pixels to the
// display, each exactly as the display transform converts it, all across the
// picture, and leaves the checkered background around it as it is. (The view's
// buffer holds four bytes a pixel; converted as three-byte pixels, the picture
// came out striped up to three quarters of the view's width, with a seam there.)
TEST(ghostPreview, displayTransformConvertsEveryPixelOfThePicture)
{
    const std::vector<double> response = syntheticBracket::responseTable(syntheticBracket::standardCoefficients, 6);
    const int w = 1200, h = 800;
    hdrProjectFixture f;
    for (double ev : {-2.0, 0.0, 2.0})
        ASSERT_TRUE(f.addPhoto(smoothPhoto(response, w, h, ev), w, h, ev));
    f.recentreEvs();
    processingProject *p = f.project();
    generateHDRoptions_t o;
    o.project = p;
    o.selectivity = 2;
    generateHDRworker prepare(o);
    prepare.generateHDR_prepare();
    styledMessageBox::setMessageHook([](int, const QString &, const QString &, int) { return int(styledMessageBox::Yes); });
    // A photo profile that converts visibly to the display's (sRGB).
    f.options->colorManagement.enabled = true;
    f.options->colorManagement.inputProfile = 0;
    f.options->colorManagement.outputProfile = 1;
    photoInfo_t tagged;
    tagged.id = 1;
    tagged.profilePath = p->sessionDirPath() + QStringLiteral("~profile1.icc");
    ASSERT_TRUE(QFile::copy(processingProject::stockProfilePath("AdobeRGB1998.icc"), tagged.profilePath));

    const QSize views[] = {{1240, 700}, {840, 470}};
    for (const QSize &viewSize : views) {
        SCOPED_TRACE(viewSize.width());
        p->deleteProfileTransform();
        manualDeghost d;
        d.setProject(p);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        ASSERT_TRUE(QTest::qWaitFor([&d] { return d.isInitialized(); }, 120000));
        ghostRemovalArea *a = probe::find<ghostRemovalWorkspace>(d, "view")->area;
        a->setMinimumSize(viewSize);
        a->resize(viewSize);
        a->repaint();
        probe::find<QPushButton>(d, "beforeButton")->click();
        QApplication::processEvents();
        for (double zoom : {a->scale, 0.5}) {
            SCOPED_TRACE(zoom);
            probe::find<ghostRemovalWorkspace>(d, "view")->setScale(zoom);
            a->repaint();
            p->deleteProfileTransform();
            a->redraw(true);
            const QImage plain = a->renderedImage().convertToFormat(QImage::Format_RGB888);
            ASSERT_TRUE(p->setMonitorProfile(tagged));
            a->redraw(true);
            const QImage shown = a->renderedImage().convertToFormat(QImage::Format_RGB888);
            ASSERT_EQ(shown.size(), plain.size());
            QImage converted = plain.copy();
            for (int y = 0; y < converted.height(); y++)
                ASSERT_TRUE(p->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, converted.scanLine(y),
                                           converted.scanLine(y), uint32_t(converted.width())));
            // The picture, centred in the view, less a margin; around it the background.
            const int pw = int(w * zoom), ph = int(h * zoom);
            const QRect picture = QRect((shown.width() - pw) / 2, (shown.height() - ph) / 2, pw, ph)
                                      .intersected(shown.rect())
                                      .adjusted(3, 3, -3, -3);
            ASSERT_GT(picture.width(), 16);
            long wrongInside = 0, wrongOutside = 0, changed = 0;
            for (int y = 0; y < shown.height(); y++)
                for (int x = 0; x < shown.width(); x++) {
                    const QRgb s = shown.pixel(x, y);
                    if (picture.contains(x, y)) {
                        wrongInside += s != converted.pixel(x, y);
                        changed += converted.pixel(x, y) != plain.pixel(x, y);
                    } else if (!picture.adjusted(-6, -6, 6, 6).contains(x, y)) {
                        wrongOutside += s != plain.pixel(x, y);
                    }
                }
            EXPECT_GT(changed, long(picture.width()) * picture.height() / 2) << "the transform changes the picture";
            EXPECT_EQ(wrongInside, 0) << "of " << picture.width() * picture.height() << " picture pixels";
            EXPECT_EQ(wrongOutside, 0);
        }
        d.hide();
    }
    p->deleteProfileTransform();
    styledMessageBox::setMessageHook(nullptr);
}
