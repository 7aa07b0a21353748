// The lens-correction preview: the gamma table, what a band draws (the
// corrected photo, the tinted area outside the crop), and the centre taken
// from a right double click inside the photo only.

#include "app/programOptionsSettings.h"
#include "project/pyramid.h"
#include "optionsScope.h"
#include "testSupport.h"
#include "views/lensCorrectionView.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// A 60 x 40 photo, 16-bit: grey 0x8000 with a white vertical bar at x = 50.
void makePhoto(pyramid &p)
{
    ASSERT_TRUE(p.makePyramid(60, 40, 1, 2, 3, true));
    uint16_t *d = static_cast<uint16_t *>(p.levels[0].data);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            for (int c = 0; c < 3; ++c)
                d[(size_t(y) * 60 + x) * 3 + c] = x == 50 ? 0xffff : 0x8000;
    p.levels[0].valid = true;
}

// The workspace at 200 x 160, shown, with photo in its view.
void showPhoto(lensCorrectionWorkspace &ws, const pyramid &photo)
{
    ws.resize(200, 160);
    ws.show();
    ws.setImage(photo);
    ws.canvas()->setImageShown(true);
    QApplication::processEvents();
}

void doubleClick(QWidget *w, QPoint pos, Qt::MouseButton button)
{
    QMouseEvent e(QEvent::MouseButtonDblClick, pos, w->mapToGlobal(pos), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(lensCorrectionView, gammaTable)
{
    const std::vector<uint8_t> one = lensPreviewGammaTable(1.0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(one[size_t(i)], i) << "a gamma of 1 changes nothing";
    const std::vector<uint8_t> two = lensPreviewGammaTable(2.0);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[64], 127); // sqrt(64 / 255) * 255
    EXPECT_EQ(two[255], 255);
}

// One band over the whole photo at scale 1: inside the crop the photo's
// samples (>> 8), outside it red + 90 and green and blue halved; with
// distortion on, the bar moves.
TEST(lensCorrectionView, aBandDrawsTheCorrectedPhotoAndTintsWhatTheCropCuts)
{
    pyramid photo;
    makePhoto(photo);
    lensPreviewImage_t image;
    image.levelCount = 1;
    image.levels[0] = {60, 40, static_cast<const uint16_t *>(photo.levels[0].data)};
    lensPreviewCorrection_t corr;
    corr.crop = {5, 0, 59, 39}; // the first five columns are cut away
    const std::vector<uint8_t> gamma = lensPreviewGammaTable(1.0);
    std::vector<uint32_t> rows(60 * 40);
    _lensDrawThreadParams_t p;
    p.rows = rows.data();
    p.W = 60;
    p.H = 40;
    p.rowStart = 0;
    p.rowEnd = 40;
    p.image = &image;
    p.cx = 30;
    p.cy = 20;
    p.hasImage = true;
    p.bilinear = true;
    p.correction = &corr;
    p.radiusFactor = lensRadiusFactor(60, 40, corr.calib);
    p.gammaTable = gamma.data();
    lensPreviewDrawRows(p);
    auto at = [&](int x, int y) { return QColor::fromRgb(rows[size_t(y) * 60 + x]); };
    EXPECT_EQ(at(20, 20), QColor(128, 128, 128));
    EXPECT_EQ(at(50, 20), QColor(255, 255, 255));
    EXPECT_EQ(at(2, 20), QColor(218, 64, 64)) << "tinted outside the crop";

    corr.calib.lens.enabled = true;
    corr.calib.lens.model = LENS_DIST_POLY3;
    corr.calib.lens.poly3.k1 = 0.1; // pincushion correction pulls the bar inwards
    p.radiusFactor = lensRadiusFactor(60, 40, corr.calib);
    lensPreviewDrawRows(p);
    EXPECT_NE(at(50, 20), QColor(255, 255, 255)) << "the bar is no longer at x = 50";
}

TEST(lensCorrectionView, aRightDoubleClickInsideThePhotoSetsTheCentre)
{
    optionsScope scope;
    pyramid photo;
    makePhoto(photo);
    lensCorrectionWorkspace ws;
    showPhoto(ws, photo);
    QSignalSpy centre(&ws, &lensCorrectionWorkspace::LCcenterMoved);
    lensCorrectionArea *area = ws.canvas();
    const QPoint topLeft = area->imageToView(0, 0);
    doubleClick(area, topLeft, Qt::RightButton);
    ASSERT_EQ(centre.count(), 1);
    EXPECT_EQ(centre[0][0].toInt(), 0);
    EXPECT_EQ(centre[0][1].toInt(), 0);
    doubleClick(area, area->imageToView(30, 20), Qt::RightButton);
    ASSERT_EQ(centre.count(), 2);
    EXPECT_EQ(centre[1][0].toInt(), 30);
    EXPECT_EQ(centre[1][1].toInt(), 20);
    // Outside the photo nothing happens; a left double click zooms, never moves the centre.
    doubleClick(area, QPoint(2, 2), Qt::RightButton);
    doubleClick(area, area->imageToView(10, 10), Qt::LeftButton);
    EXPECT_EQ(centre.count(), 2);
}

// The lens dialog closed (Escape) while the view was being dragged: the
// button's release never reached the view, which went on panning at the
// next showing wherever the pointer merely moved.
TEST(lensCorrectionView, aPanCutShortByHidingEndsWithIt)
{
    optionsScope scope;
    pyramid photo;
    makePhoto(photo);
    lensCorrectionWorkspace ws;
    showPhoto(ws, photo);
    lensCorrectionArea *area = ws.canvas();
    QSignalSpy offsets(area, &scrolledCanvas::offsetsChanged);
    const QPoint start = area->imageToView(30, 20);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, start);
    ws.hide();
    ws.show();
    QApplication::processEvents();
    offsets.clear();
    QMouseEvent move(QEvent::MouseMove, start + QPoint(15, 10), area->mapToGlobal(start + QPoint(15, 10)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    EXPECT_EQ(offsets.count(), 0) << "the view pans with no button held";
}
