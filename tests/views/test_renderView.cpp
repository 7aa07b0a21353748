#include "viewTestHost.h"
#include "views/renderView.h"
#include "../widgets/widgetTestSupport.h"

#include <cmath>
#include <vector>

TEST(renderView, windowBufferAllocationFailsCleanly)
{
    previewWindow_t view;
    uint8_t enabled[LAYER_COUNT] = {1, 1, 0, 1};
    ASSERT_TRUE(allocateWindowBuffers(view, 64, 32, enabled));
    EXPECT_NE(view.hdr, nullptr);
    EXPECT_NE(view.layerOutput[0], nullptr);
    EXPECT_NE(view.layerMask[1], nullptr);
    EXPECT_EQ(view.layerMask[2], nullptr);
    EXPECT_EQ(view.layerMask[0], nullptr); // no mask on the base layer
    EXPECT_EQ(view.maskBackup[64 * 32 - 1], 0);
    // Too little memory: nothing is left half allocated.
    EXPECT_FALSE(allocateWindowBuffers(view, 64, 32, enabled, 1000));
    EXPECT_EQ(view.hdr, nullptr);
    EXPECT_EQ(view.detail, nullptr);
    EXPECT_EQ(view.layerOutput[0], nullptr);
    EXPECT_EQ(view.maskBackup, nullptr);
    EXPECT_EQ(view.width, 0);
    freeWindowBuffers(view);
}

TEST(renderView, canvasWithoutWindowBuffersStillShowsSource)
{
    viewTestHost host(200, 150);
    host.loadPicture(300, 200);
    ASSERT_TRUE(host.canvas()->windowBuffersValid());
    // A failed rebuild is reported once; the view keeps drawing the source picture.
    messageRecorder boxes;
    mainImageArea::setWindowBufferLimit(1000);
    host.canvas()->updatePixmap();
    mainImageArea::setWindowBufferLimit(0);
    EXPECT_FALSE(host.canvas()->windowBuffersValid());
    EXPECT_TRUE(boxes.texts().isEmpty()) << "no box from inside a paint";
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.texts(), QStringList{"Not enough memory!"});
    EXPECT_EQ(host.project->view.hdr, nullptr);
    host.state().toneMappedView = true;
    host.canvas()->renderView(false, false, true);
    const QRgb centre = host.pixelAt(host.canvas()->width() / 2, host.canvas()->height() / 2);
    EXPECT_EQ(qBlue(centre), 0x80);
}

namespace {

// Renders a picture of w x h (8-bit, its own pyramid) into a view.
std::vector<uint32_t> renderPicture(processingProject *project, const pyramid &pic, int viewW, int viewH, double zoom,
                                    bool crop, int threads, double angle = 0.0, double distortion = 0.0)
{
    const pyramidView_t desc = describePyramid(pic);
    std::vector<uint32_t> pixels(size_t(viewW) * viewH, 0xdeadbeef);
    project->view.width = project->view.height = 0;
    _viewDrawThreadParams_t common;
    common.project = project;
    common.picture = &desc;
    common.hasImage = 1;
    common.pixels = pixels.data();
    common.cropMode = crop;
    common.cosAngle = std::cos(angle);
    common.sinAngle = std::sin(angle);
    common.distortion = distortion;
    common.viewWidth = viewW;
    common.viewHeight = viewH;
    common.centreX = pic.levels[0].width / 2;
    common.centreY = pic.levels[0].height / 2;
    common.zoom = zoom;
    common.smooth = 1;
    // Window over the whole visible picture.
    const double ox = std::floor(viewW * 0.5 - common.centreX * zoom);
    const double oy = std::floor(viewH * 0.5 - common.centreY * zoom);
    project->view.width = std::max(0, std::min(int(pic.levels[0].width * zoom + std::min(ox, 0.0)), viewW));
    project->view.height = std::max(0, std::min(int(pic.levels[0].height * zoom + std::min(oy, 0.0)), viewH));
    for (int i = 0; i < threads; ++i) {
        _viewDrawThreadParams_t p = common;
        stripeRows(viewH, threads, i, p.firstRow, p.endRow);
        renderViewStripe(p);
    }
    return pixels;
}

} // namespace

TEST(renderView, stripesGiveTheSameFrameForAnyCount)
{
    processingProject *project = sharedProject();
    pyramid pic;
    ASSERT_TRUE(pic.makePyramid(90, 70, 3, 1, 3, true));
    uint8_t *d = static_cast<uint8_t *>(pic.levels[0].data);
    for (int i = 0; i < 90 * 70 * 3; ++i)
        d[i] = uint8_t(i * 7);
    pic.buildLevelsFrom(0);
    const std::vector<uint32_t> one = renderPicture(project, pic, 120, 80, 0.7, false, 1);
    const std::vector<uint32_t> seven = renderPicture(project, pic, 120, 80, 0.7, false, 7);
    EXPECT_EQ(one, seven);
    for (uint32_t v : one)
        ASSERT_NE(v, 0xdeadbeefu); // every pixel written
}

TEST(renderView, onePixelLevelsRenderWithoutReadingOutside)
{
    // Levels one pixel wide (and one pixel high at the bottom): the bilinear
    // neighbour and the crop norm must stay inside the level.
    processingProject *project = sharedProject();
    for (const QSize size : {QSize(1, 40), QSize(40, 1), QSize(1, 1), QSize(3, 2)}) {
        pyramid pic;
        ASSERT_TRUE(pic.makePyramid(size.width(), size.height(), 1, 2, 3, true));
        uint16_t *d = static_cast<uint16_t *>(pic.levels[0].data);
        for (int i = 0; i < size.width() * size.height() * 3; ++i)
            d[i] = 0x8000;
        for (bool crop : {false, true}) {
            const std::vector<uint32_t> px = renderPicture(project, pic, 50, 50, 7.0, crop, 2, 0.3, 0.2);
            const uint32_t centre = px[25 * 50 + 25];
            EXPECT_EQ(centre >> 24, 1u) << size.width() << "x" << size.height();
            if (!crop) {
                EXPECT_EQ(centre & 0xff, 0x80u);
            }
        }
    }
}

TEST(renderView, compositingShadesOutsideCropAndInvertsGuidelines)
{
    const int w = 100, h = 60;
    std::vector<uint32_t> src(size_t(w) * h, 0x01808080u);
    QImage target(w, h, QImage::Format_RGB32);
    viewCompositeRows_t p;
    p.firstRow = 0;
    p.endRow = h;
    p.width = w;
    p.height = h;
    p.target = target.bits();
    p.targetStride = target.bytesPerLine();
    p.source = src.data();
    p.cropMode = 1;
    p.cropLeft = 10;
    p.cropRight = 70;
    p.cropTop = 10;
    p.cropBottom = 40;
    p.guidelines = 1;
    compositeViewRows(p);
    EXPECT_EQ(target.pixel(5, 5), qRgb(0x20, 0x20, 0x20));
    EXPECT_EQ(target.pixel(15, 15), qRgb(0x80, 0x80, 0x80));
    // Thirds: columns 10 + 20 and 10 + 40, rows 10 + 10 and 10 + 20.
    EXPECT_EQ(target.pixel(30, 15), qRgb(0x7f, 0x7f, 0x7f));
    EXPECT_EQ(target.pixel(50, 15), qRgb(0x7f, 0x7f, 0x7f));
    EXPECT_EQ(target.pixel(15, 20), qRgb(0x7f, 0x7f, 0x7f));
    EXPECT_EQ(target.pixel(15, 21), qRgb(0x80, 0x80, 0x80));
    // Background pixels (marker 0) are left alone.
    src[0] = 0x00101010u;
    compositeViewRows(p);
    EXPECT_EQ(target.pixel(0, 0), qRgb(0x10, 0x10, 0x10));
}

TEST(renderView, sourcePixelsAreTheBilinearSampleOfTheChosenLevel)
{
    // The source picture at several zooms: each pixel inside the picture is
    // the bilinear sample of the level the zoom chooses (8-bit: the top byte
    // of the 16-bit value), and nearest sampling takes the nearest pixel.
    processingProject *project = sharedProject();
    const int W = 64, H = 48;
    pyramid pic;
    ASSERT_TRUE(pic.makePyramid(W, H, 3, 2, 3, true));
    uint16_t *d = static_cast<uint16_t *>(pic.levels[0].data);
    for (int i = 0; i < W * H * 3; ++i)
        d[i] = uint16_t((i * 2654435761u) >> 8);
    pic.buildLevelsFrom(0);
    const int viewW = 90, viewH = 70;
    struct zoomCase_t {
        double zoom;
        int level;
    };
    for (const zoomCase_t c : {zoomCase_t{0.3, 1}, zoomCase_t{0.7, 0}, zoomCase_t{1.0, 0}, zoomCase_t{2.5, 0}}) {
        const std::vector<uint32_t> px = renderPicture(project, pic, viewW, viewH, c.zoom, false, 3);
        const int t = 1 << c.level;
        const pyramidLevel_t &lv = pic.levels[c.level];
        const uint16_t *ld = static_cast<const uint16_t *>(lv.data);
        const double ox = std::floor(viewW * 0.5 - (W / 2) * c.zoom);
        const double oy = std::floor(viewH * 0.5 - (H / 2) * c.zoom);
        int checked = 0;
        for (int y = 0; y < viewH; ++y)
            for (int x = 0; x < viewW; ++x) {
                const double sx = (x - ox) / c.zoom / t, sy = (y - oy) / c.zoom / t;
                const bool inWindow = x >= std::max(0.0, ox) && y >= std::max(0.0, oy)
                                      && x < std::max(0.0, ox) + project->view.width
                                      && y < std::max(0.0, oy) + project->view.height;
                if (sx < 0 || sy < 0 || sx >= lv.width - 1 || sy >= lv.height - 1 || !inWindow)
                    continue;
                const int x0 = int(sx), y0 = int(sy);
                const double fx = sx - x0, fy = sy - y0;
                for (int ch = 0; ch < 3; ++ch) {
                    auto at = [&](int xx, int yy) { return double(ld[(size_t(yy) * lv.width + xx) * 3 + ch]); };
                    const double v = at(x0, y0) * ((1 - fx) * (1 - fy)) + at(x0 + 1, y0) * (fx * (1 - fy))
                                     + at(x0, y0 + 1) * ((1 - fx) * fy) + at(x0 + 1, y0 + 1) * (fx * fy);
                    const uint32_t got = (px[size_t(y) * viewW + x] >> (16 - 8 * ch)) & 0xff;
                    ASSERT_EQ(got, uint32_t(int(v) >> 8)) << "zoom " << c.zoom << " at " << x << "," << y;
                }
                EXPECT_EQ(px[size_t(y) * viewW + x] >> 24, 1u);
                ++checked;
            }
        EXPECT_GT(checked, 100) << c.zoom;
    }
}

TEST(renderView, fullQualityPassReadsThePyramidsAtTheViewPositions)
{
    // The full-quality pass refills the float window from the picture's
    // pyramid. In crop mode without rotation, distortion or perspective the
    // positions come through the crop transform and are exact at 200 %
    // (half pixels), so both mappings must fill the same window.
    viewTestHost host(200, 150);
    host.loadPicture(300, 200);
    host.state().toneMappedView = true;
    host.workspace->setScale(2.0);
    previewWindow_t &win = host.project->view;
    host.canvas()->renderView(false, false, true);
    ASSERT_NE(win.hdr, nullptr);
    ASSERT_GT(win.width, 0);
    const size_t n = size_t(win.width) * size_t(win.height) * 3;
    const std::vector<float> straight(win.hdr, win.hdr + n);
    // Not a copy of one pixel: the window holds a gradient.
    EXPECT_NE(straight.front(), straight[n - 3]);
    std::fill(win.hdr, win.hdr + n, -1.0f);
    host.state().cropMode = true;
    host.canvas()->renderView(false, false, true);
    const std::vector<float> cropped(win.hdr, win.hdr + n);
    EXPECT_EQ(straight, cropped);
}

namespace {

// The tone-mapped window of a picture of picW x picH shown at zoom with the
// given scroll, rendered in stripes; the window's pixels come from rgb
// (window-sized, 8-bit RGB; filled here when empty). shown receives the part
// of the window inside the view.
struct toneMappedFrame_t {
    int viewW, viewH, picW, picH;
    double zoom;
    int scrollX, scrollY;
};

std::vector<uint32_t> renderToneMappedWindow(processingProject *project, const toneMappedFrame_t &f, int splitMode,
                                             int splitX, std::vector<uint8_t> &rgb, QRect *shown)
{
    pyramid pic;
    EXPECT_TRUE(pic.makePyramid(f.picW, f.picH, 1, 1, 3, true));
    std::fill_n(static_cast<uint8_t *>(pic.levels[0].data), size_t(f.picW) * f.picH * 3, uint8_t(9));
    const pyramidView_t desc = describePyramid(pic);
    std::vector<uint32_t> pixels(size_t(f.viewW) * f.viewH, 0xdeadbeef);
    _viewDrawThreadParams_t common;
    common.toneMappedView = 1;
    common.splitMode = splitMode;
    common.splitX = splitX;
    common.project = project;
    common.picture = &desc;
    common.hasImage = 1;
    common.pixels = pixels.data();
    common.viewWidth = f.viewW;
    common.viewHeight = f.viewH;
    common.centreX = f.picW / 2;
    common.centreY = f.picH / 2;
    common.scrollX = f.scrollX;
    common.scrollY = f.scrollY;
    common.zoom = f.zoom;
    common.checkerA = 0x40;
    common.checkerB = 0x90;
    common.smooth = 1;
    // The window as the canvas places it.
    const double ox = std::floor(f.viewW * 0.5 - common.centreX * f.zoom - f.scrollX);
    const double oy = std::floor(f.viewH * 0.5 - common.centreY * f.zoom - f.scrollY);
    previewWindow_t &viewport = project->view;
    const previewWindow_t saved = viewport;
    viewport.width = std::max(0, std::min(int(f.picW * f.zoom + std::min(ox, 0.0)), f.viewW));
    viewport.height = std::max(0, std::min(int(f.picH * f.zoom + std::min(oy, 0.0)), f.viewH));
    viewport.zoom = f.zoom;
    viewport.ready = true;
    *shown = QRect(std::max(0, int(ox + 0.5)), std::max(0, int(oy + 0.5)), viewport.width, viewport.height)
                 .intersected(QRect(0, 0, f.viewW, f.viewH));
    if (rgb.empty()) {
        rgb.resize(size_t(viewport.width) * viewport.height * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = uint8_t((i * 2654435761u) >> 13);
    }
    viewport.layerOutput[0] = rgb.data();
    for (int i = 0; i < 3; ++i) {
        _viewDrawThreadParams_t p = common;
        stripeRows(f.viewH, 3, i, p.firstRow, p.endRow);
        renderViewStripe(p);
    }
    viewport = saved;
    return pixels;
}

} // namespace

// The frame a slider's preview ends in: the base layer's window as it is,
// the checkerboard around it, whether the window is smaller than the view,
// fills it, or is cut by its right or bottom edge. A split line beyond the
// left edge shows no source side yet takes the general per-pixel path:
// both must give the same frame.
TEST(renderView, toneMappedWindowGivesTheSameFrameOnEitherPath)
{
    processingProject *project = sharedProject();
    const toneMappedFrame_t frames[] = {
        {120, 90, 70, 50, 1.0, 0, 0},    // inside the view, checkerboard all round
        {120, 90, 300, 200, 1.0, 40, 25}, // fills the view
        {120, 90, 100, 80, 1.0, -50, -30}, // cut by the right and bottom edges
        {97, 61, 500, 30, 0.5, 0, 0},     // cut at both sides, strips above and below
    };
    for (const toneMappedFrame_t &f : frames) {
        SCOPED_TRACE(testing::Message() << f.picW << "x" << f.picH << " scroll " << f.scrollX << "," << f.scrollY);
        std::vector<uint8_t> rgb;
        QRect windowShown;
        const std::vector<uint32_t> plain = renderToneMappedWindow(project, f, 0, 0, rgb, &windowShown);
        const std::vector<uint32_t> general = renderToneMappedWindow(project, f, 1, -1, rgb, &windowShown);
        EXPECT_EQ(plain, general);
        int shown = 0, background = 0;
        for (uint32_t v : plain) {
            ASSERT_NE(v, 0xdeadbeefu);
            (v >> 24 ? shown : background)++;
        }
        // Every window pixel inside the view shows, nothing else.
        EXPECT_EQ(shown, windowShown.width() * windowShown.height());
        EXPECT_GT(shown, 0);
    }
}
