#include "hdr/projectGeometry.h"
#include "hdr/alignmentWorker.h"
#include "hdr/lensCorrectionWorker.h"
#include "hdr/transformFitting.h"

#include "app/sharedFlags.h"
#include "hdr/generateHDRworker.h"
#include "projectFixture.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

bool runGeometryStage(generateHDRworker &worker, jobResult_t (generateHDRworker::*slot)())
{
    int result = -1, emitted = 0;
    QObject::connect(&worker, &generateHDRworker::finished, [&](const jobResult_t &r) {
        result = r.done();
        ++emitted;
    });
    (worker.*slot)();
    EXPECT_EQ(emitted, 1);
    QObject::disconnect(&worker, &generateHDRworker::finished, nullptr, nullptr);
    return result == 1;
}

generateHDRoptions_t optionsOf(processingProject *p)
{
    generateHDRoptions_t o;
    o.project = p;
    return o;
}

} // namespace

TEST(projectGeometry, hdrWorkerAlignsTheRealMisalignedBracket)
{
    LUMIDRA_REQUIRE_TESTDATA();
    hdrBreakFlag = false;
    hdrProjectFixture f;
    for (const char *n : {"IMG_4209.jpg", "IMG_4210.jpg", "IMG_4211.jpg"})
        ASSERT_TRUE(f.addImageFile(
            testSupport::testDataFile(QString("brackets/canal_aeb_misaligned_3exp/") + n)));
    f.recentreEvs();
    processingProject *p = f.project();
    const int w0 = p->width, h0 = p->height;
    EXPECT_EQ(projectBasePhoto(p), 0); // the 0 EV frame of the -2 / 0 / +2 set

    generateHDRworker worker(optionsOf(p));
    ASSERT_TRUE(runGeometryStage(worker, &generateHDRworker::generateHDR_preAutoAlign));
    EXPECT_TRUE(p->hdrState.aligned);
    // The common area loses about the frames' offsets of (14, 3) and (22, 11) pixels.
    EXPECT_NEAR(w0 - p->width, 22, 6);
    EXPECT_NEAR(h0 - p->height, 11, 6);
    for (const photoInfo_t &photo : p->photos) {
        ASSERT_NE(photo.tempFiles[2], nullptr); // the pre-alignment copy
        ASSERT_NE(photo.tempFiles[0], nullptr);
        EXPECT_EQ(photo.tempFiles[0]->size(), qint64(p->width) * p->height * 6);
    }
}

TEST(projectGeometry, hdrWorkerCorrectsTheLensOrSaysWhyNot)
{
    if (!QDir(LENSFUN_SYSTEM_FOLDER).exists())
        GTEST_SKIP() << "lensfun data not installed";
    hdrBreakFlag = false;
    hdrProjectFixture f;
    const int w = 240, h = 160;
    for (int k = 0; k < 2; ++k) {
        std::vector<quint16> rgb(size_t(w) * h * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = quint16(5000 + (i * 37 + size_t(k) * 999) % 50000);
        ASSERT_TRUE(f.addPhoto(rgb, w, h, k * 2.0 - 1.0));
    }
    processingProject *p = f.project();
    ASSERT_NE(p->lensDb, nullptr);
    {
        generateHDRworker worker(optionsOf(p));
        worker.setLensExif(QString(), QString(), 16);
        EXPECT_FALSE(runGeometryStage(worker, &generateHDRworker::generateHDR_preLensCorrection));
        EXPECT_EQ(worker.statusText(), "Camera and lens models cannot be determined.");
        EXPECT_EQ(p->width, w);
        EXPECT_FALSE(p->hdrState.lensCorrected);
    }
    generateHDRworker worker(optionsOf(p));
    worker.setLensExif("Canon EOS 5D Mark III", "EF16-35mm f/2.8L USM", 16);
    ASSERT_TRUE(runGeometryStage(worker, &generateHDRworker::generateHDR_preLensCorrection))
        << qPrintable(worker.statusText());
    EXPECT_TRUE(worker.statusText().startsWith("Detected camera and lens: Canon EOS 5D Mark III, "));
    EXPECT_TRUE(p->hdrState.lensCorrected);
    EXPECT_LT(p->width, w);
    EXPECT_GE(p->width, w / 2);
    for (const photoInfo_t &photo : p->photos) {
        ASSERT_NE(photo.tempFiles[1], nullptr); // the uncorrected copy
        EXPECT_EQ(photo.tempFiles[0]->size(), qint64(p->width) * p->height * 6);
    }
}

namespace {

std::vector<quint16> readCurrent(const photoInfo_t &photo, int w, int h)
{
    std::vector<quint16> out(size_t(w) * h * 3);
    EXPECT_TRUE(readPhotoImage(photo, out.data(), int64_t(out.size() * 2)));
    return out;
}

} // namespace

TEST(projectTransform, photosMasksAndSizesFollowTheOperation)
{
    hdrProjectFixture f;
    const int w = 120, h = 80;
    std::vector<std::vector<quint16>> images;
    for (int k = 0; k < 2; ++k) {
        std::vector<quint16> rgb(size_t(w) * h * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = quint16(100 + (i * 13 + size_t(k) * 77) % 60000);
        images.push_back(rgb);
        ASSERT_TRUE(f.addPhoto(rgb, w, h, double(k)));
    }
    processingProject *p = f.project();
    QTemporaryFile *before = p->photos[0].tempFiles[0];

    // An out-of-range rectangle is refused and nothing changes.
    EXPECT_FALSE(p->transformImage(5, 10, 10, w + 5, 50, 0, 0, 0, 0));
    EXPECT_FALSE(p->transformImage(6, -1, 0, 50, 50, 0, 0, 0, 0));
    EXPECT_FALSE(p->transformImage(5, 30, 10, 20, 50, 0, 0, 0, 0));
    EXPECT_EQ(p->width, w);
    EXPECT_EQ(p->photos[0].tempFiles[0], before);

    // The photos' new files can't be written: nothing changes either.
    const QString session = p->sessionPath;
    p->sessionPath = session + "missing/";
    EXPECT_FALSE(p->transformImage(0, 0, 0, 0, 0, 0, 0, 0, 0));
    p->sessionPath = session;
    EXPECT_EQ(p->width, w);
    EXPECT_EQ(p->height, h);
    EXPECT_EQ(p->photos[0].tempFiles[0], before);
    EXPECT_EQ(readCurrent(p->photos[1], w, h), images[1]);

    // A ghost-mask undo file of preview size follows a rotation.
    const int pw = p->previewWidth, ph = p->previewHeight;
    pyramid undo;
    ASSERT_TRUE(undo.makePyramid(pw, ph, 1, 1, 1, true));
    static_cast<uint8_t *>(undo.levels[0].data)[0] = 200; // top-left corner
    const QString undoPath = session + "ghostMaskUndo_1";
    ASSERT_TRUE(undo.writeMaskFile(undoPath));

    // Rotation counter-clockwise: the size swaps and out(x, y) = in(W - 1 - y, x).
    ASSERT_TRUE(p->transformImage(0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(p->width, h);
    EXPECT_EQ(p->height, w);
    for (int k = 0; k < 2; ++k) {
        const std::vector<quint16> now = readCurrent(p->photos[k], h, w);
        for (int y = 0; y < w; y += 7)
            for (int x = 0; x < h; x += 5)
                ASSERT_EQ(now[(size_t(y) * h + x) * 3 + 1],
                          images[size_t(k)][(size_t(x) * w + (w - 1 - y)) * 3 + 1]);
    }
    pyramid rotated;
    ASSERT_TRUE(rotated.makePyramid(p->previewWidth, p->previewHeight, 1, 1, 1, true));
    ASSERT_TRUE(rotated.readMaskFile(undoPath));
    // The old top-left corner (0, 0) is now at (0, W' - 1) of the rotated preview.
    EXPECT_EQ(static_cast<uint8_t *>(rotated.levels[0].data)[size_t(p->previewHeight - 1) * p->previewWidth], 200);

    // Crop: the new size is the rectangle's; the ghost undo files go.
    ASSERT_TRUE(p->transformImage(5, 4, 6, 64, 106, 0, 0, 0, 0));
    EXPECT_EQ(p->width, 60);
    EXPECT_EQ(p->height, 100);
    EXPECT_FALSE(QFile::exists(undoPath));
    for (const photoInfo_t &photo : p->photos)
        EXPECT_EQ(photo.tempFiles[0]->size(), qint64(60) * 100 * 6);
}

TEST(projectGeometry, workersOnTheProject)
{
    hdrBreakFlag = false;
    hdrProjectFixture f;
    const int w = 320, h = 240;
    // A textured scene; the second photo shows it moved by (5, -3) pixels.
    std::vector<quint16> scene(size_t(w + 20) * (h + 20), 20000);
    uint32_t seed = 7;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 900; ++i) {
        const int x0 = int(next() % uint32_t(w + 20)), y0 = int(next() % uint32_t(h + 20));
        const int sw = 4 + int(next() % 20), sh = 4 + int(next() % 20);
        const quint16 v = quint16(3000 + next() % 50000);
        for (int y = y0; y < std::min(h + 20, y0 + sh); ++y)
            for (int x = x0; x < std::min(w + 20, x0 + sw); ++x)
                scene[size_t(y) * (w + 20) + x] = v;
    }
    for (int k = 0; k < 2; ++k) {
        const int dx = k ? 5 : 0, dy = k ? -3 : 0;
        std::vector<quint16> rgb(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * w + x) * 3 + c] = scene[size_t(y + 10 - dy) * (w + 20) + x + 10 - dx];
        ASSERT_TRUE(f.addPhoto(rgb, w, h, 0.0));
    }
    processingProject *p = f.project();
    {
        alignmentWorker worker(p);
        EXPECT_TRUE(worker.doAutoAlign().done());
        ASSERT_TRUE(worker.result) << qPrintable(worker.errorText);
        // Equal EVs: the later photo is the base, and the base point (x, y)
        // shows in the first photo at (x - 5, y + 3).
        ASSERT_EQ(worker.baseIndex(), 1);
        double X = 0, Y = 0;
        applyTransform(3, worker.transforms[0], 100, 100, X, Y);
        EXPECT_NEAR(X, 95, 0.5);
        EXPECT_NEAR(Y, 103, 0.5);
        EXPECT_TRUE(worker.doApplyAlignment().done());
        ASSERT_TRUE(worker.applied) << qPrintable(worker.errorText);
    }
    {
        // A search stopped by the break flag says so in its result.
        alignmentWorker stopped(p);
        hdrBreakFlag = true;
        const jobResult_t r = stopped.doAutoAlign();
        hdrBreakFlag = false;
        EXPECT_TRUE(r.cancelled()) << taskResultName(r.result);
    }
    EXPECT_NEAR(p->width, w - 5, 1);
    EXPECT_NEAR(p->height, h - 3, 1);
    const int w1 = p->width, h1 = p->height;

    lensCalibData neutral;
    neutral.lens.aspectRatio = 1.5;
    lensCropRect_t rect;
    rect.left = 2;
    rect.top = 2;
    rect.right = w1 - 3;
    rect.bottom = h1 - 3;
    lensCorrectionWorker lens(p, neutral, true, rect, 0.5, 0.5);
    lens.doCorrection();
    ASSERT_TRUE(lens.result);
    EXPECT_EQ(p->width, w1 - 4);
    EXPECT_EQ(p->height, h1 - 4);
    for (const photoInfo_t &photo : p->photos) {
        EXPECT_NE(photo.tempFiles[1], nullptr);
        EXPECT_NE(photo.tempFiles[2], nullptr);
        EXPECT_EQ(photo.tempFiles[0]->size(), qint64(p->width) * p->height * 6);
    }
}

namespace {

template <typename T>
std::vector<T> level0Of(const pyramid &p)
{
    const T *d = static_cast<const T *>(p.levels[0].data);
    return std::vector<T>(d, d + size_t(p.levels[0].width) * p.levels[0].height * size_t(p.channels));
}

template <typename T>
void fillPattern(pyramid &p, uint32_t seed)
{
    T *d = static_cast<T *>(p.levels[0].data);
    const size_t n = size_t(p.levels[0].width) * p.levels[0].height * size_t(p.channels);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        d[i] = T(seed >> 24);
    }
}

std::vector<uint8_t> maskFile(const QString &path, int w, int h)
{
    pyramid m;
    EXPECT_TRUE(m.makePyramid(w, h, 1, 1, 1, true));
    EXPECT_TRUE(m.readMaskFile(path)) << qPrintable(path);
    return level0Of<uint8_t>(m);
}

void writeMask(const QString &path, int w, int h, uint32_t seed)
{
    pyramid m;
    ASSERT_TRUE(m.makePyramid(w, h, 1, 1, 1, true));
    fillPattern<uint8_t>(m, seed);
    ASSERT_TRUE(m.writeMaskFile(path));
}

} // namespace

// Every full-size buffer follows the operations whatever filled it (no merge
// ran here, so no generation flag is set): four quarter turns and two mirrors
// bring back every photo, the HDR image, the maps, the output, the layer mask
// and its undo files.
TEST(projectTransform, turnsAndMirrorsReturnEveryBufferAtProjectLevel)
{
    hdrProjectFixture f;
    const int w = 60, h = 40;
    std::vector<std::vector<quint16>> images;
    for (int k = 0; k < 2; ++k) {
        std::vector<quint16> rgb(size_t(w) * h * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = quint16(100 + (i * 31 + size_t(k) * 7) % 60000);
        images.push_back(rgb);
        ASSERT_TRUE(f.addPhoto(rgb, w, h, double(k)));
    }
    processingProject *p = f.project();
    ASSERT_FALSE(p->hdrState.resultValid);
    fillPattern<float>(p->hdrImage, 1);
    for (int i = 0; i < PROJECT_LC_PYRAMIDS; ++i)
        fillPattern<uint16_t>(p->lcPyramids[i], 10 + i);
    fillPattern<uint16_t>(p->outputImage, 20);
    p->layerExists[1] = 1;
    ASSERT_TRUE(p->layerMasks[1].makePyramid(w, h, p->hdrImage.levelCount, 1, 1, true));
    fillPattern<uint8_t>(p->layerMasks[1], 30);
    // Undo history of layer 1: current step 3; step 2's file is missing, step
    // 4 exists (a redo step), step 5 is missing (its write failed) and step 6
    // is a redo step past it.
    p->layerUndoCount[1] = 3;
    auto undoPath = [p](int step) { return QDir(p->sessionPath).filePath(QString("layerUndo_1_%1").arg(step)); };
    writeMask(undoPath(1), w, h, 41);
    writeMask(undoPath(4), w, h, 44);
    writeMask(undoPath(6), w, h, 46);

    const std::vector<float> hdr0 = level0Of<float>(p->hdrImage);
    const std::vector<uint16_t> lc0 = level0Of<uint16_t>(p->lcPyramids[2]);
    const std::vector<uint16_t> out0 = level0Of<uint16_t>(p->outputImage);
    const std::vector<uint8_t> mask0 = level0Of<uint8_t>(p->layerMasks[1]);
    const std::vector<uint8_t> undo1 = maskFile(undoPath(1), w, h);
    const std::vector<uint8_t> undo4 = maskFile(undoPath(4), w, h);
    const std::vector<uint8_t> undo6 = maskFile(undoPath(6), w, h);

    // One quarter turn: the HDR image moved (out(x, y) = in(W - 1 - y, x)),
    // the live mask was written to the current step's file.
    ASSERT_TRUE(p->transformImage(0, 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(p->width, h);
    const std::vector<float> hdr1 = level0Of<float>(p->hdrImage);
    for (int y = 0; y < w; y += 3)
        for (int x = 0; x < h; x += 2)
            ASSERT_EQ(hdr1[(size_t(y) * h + x) * 3 + 2], hdr0[(size_t(x) * w + (w - 1 - y)) * 3 + 2]);
    const std::vector<uint8_t> mask1 = level0Of<uint8_t>(p->layerMasks[1]);
    ASSERT_EQ(p->layerMasks[1].levels[0].width, h);
    EXPECT_EQ(maskFile(undoPath(3), h, w), mask1);
    EXPECT_NE(maskFile(undoPath(1), h, w), undo1); // turned, at the new size
    EXPECT_FALSE(QFile::exists(undoPath(2)));
    // Past a missing step (a file that could not be written) the redo steps
    // turn too: left in the old geometry they would come back misplaced.
    EXPECT_NE(maskFile(undoPath(6), h, w), undo6);
    QFile::remove(undoPath(3));

    for (int turn = 1; turn < 4; ++turn)
        ASSERT_TRUE(p->transformImage(0, 0, 0, 0, 0, 0, 0, 0, 0));
    for (int mode : {3, 3, 4, 4})
        ASSERT_TRUE(p->transformImage(mode, 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(p->width, w);
    ASSERT_EQ(p->height, h);
    EXPECT_EQ(level0Of<float>(p->hdrImage), hdr0);
    EXPECT_EQ(level0Of<uint16_t>(p->lcPyramids[2]), lc0);
    EXPECT_EQ(level0Of<uint16_t>(p->outputImage), out0);
    EXPECT_EQ(level0Of<uint8_t>(p->layerMasks[1]), mask0);
    EXPECT_EQ(maskFile(undoPath(1), w, h), undo1);
    EXPECT_EQ(maskFile(undoPath(3), w, h), mask0);
    EXPECT_EQ(maskFile(undoPath(4), w, h), undo4);
    EXPECT_EQ(maskFile(undoPath(6), w, h), undo6);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(readCurrent(p->photos[k], w, h), images[size_t(k)]) << "photo " << k;
}

namespace {

// Aligns the room bracket's frames as the HDR stage does. Per frame: its
// transform's worst displacement over the picture inside an eighth of each
// border (-1 when it stayed unaligned).
std::vector<double> alignRoomFrames(const std::vector<int> &frames, int &width, int &height,
                                    int &alignedWidth, int &alignedHeight)
{
    std::vector<double> worst;
    hdrProjectFixture f;
    for (int k : frames)
        if (!f.addImageFile(testSupport::testDataFile(
                QString("brackets/room_7exp/stack_room_exp_%1.jpg").arg(k))))
            return worst;
    f.recentreEvs();
    processingProject *p = f.project();
    const int w = p->width, h = p->height;
    width = w;
    height = h;
    generateHDRworker worker(optionsOf(p));
    if (!runGeometryStage(worker, &generateHDRworker::generateHDR_preAutoAlign) ||
        worker.alignTransforms.size() != frames.size())
        return worst;
    alignedWidth = p->width;
    alignedHeight = p->height;
    for (size_t k = 0; k < frames.size(); ++k) {
        const bool unaligned = std::find(worker.unalignedPhotos.begin(), worker.unalignedPhotos.end(),
                                         int(k)) != worker.unalignedPhotos.end();
        double d = 0;
        for (int y = h / 8; y <= h - h / 8; y += h / 8)
            for (int x = w / 8; x <= w - w / 8; x += w / 8) {
                double X, Y;
                applyTransform(ALIGN_METHOD_PERSPECTIVE, worker.alignTransforms[k], x, y, X, Y);
                d = std::max(d, std::hypot(X - x, Y - y));
            }
        worst.push_back(unaligned ? -1 : d);
    }
    return worst;
}

} // namespace

// The room bracket was taken on a tripod (at most 1 px apart) over about 13
// EV: its brightest frame is mostly clipped and its darkest mostly black, so
// only a part of the base photo's corners can be tracked into them. Every
// frame aligns (the darkest through its neighbours), each with a transform
// that stays within a pixel or so of identity, and the aligned frames keep
// nearly the whole picture.
TEST(projectGeometry, tripodRoomBracketAlignsItsBrightestAndDarkestFrames)
{
    LUMIDRA_REQUIRE_TESTDATA();
    hdrBreakFlag = false;
    struct testCase {
        std::vector<int> frames;
        std::vector<int> mustAlign; // positions in frames
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}},
        // A thinned bracket: the brightest frame, 6 EV from the base, aligns
        // directly (the darkest, 7 EV away with nothing between, below).
        {{0, 3, 6}, {0, 1}},
    };
    for (const testCase &tc : cases) {
        int w = 0, h = 0, aw = 0, ah = 0;
        const std::vector<double> worst = alignRoomFrames(tc.frames, w, h, aw, ah);
        ASSERT_EQ(worst.size(), tc.frames.size());
        for (int k : tc.mustAlign) {
            EXPECT_GE(worst[size_t(k)], 0) << "frame " << tc.frames[size_t(k)] << " unaligned";
            EXPECT_LT(worst[size_t(k)], 2.0) << "frame " << tc.frames[size_t(k)] << " of "
                                             << tc.frames.size();
        }
        // Near-identity transforms leave nearly the whole frame.
        EXPECT_GE(aw, w - 4) << tc.frames.size();
        EXPECT_GE(ah, h - 4) << tc.frames.size();
    }
}

// Off for now: with frames 0, 3 and 6 only, the darkest frame has no
// neighbour nearer than the base, 7 EV away. The base shows the lamp as a
// clipped disc and the rest of its picture in tones the dark frame holds as
// black or a few noisy levels, so only a couple of its corners track to the
// lamp's rim: too few for a fit, and the frame is merged unaligned (and
// reported). Enable it when such a frame can be tracked.
TEST(projectGeometry, DISABLED_tripodRoomBracketAlignsItsDarkestFrameWithoutNeighbours)
{
    LUMIDRA_REQUIRE_TESTDATA();
    hdrBreakFlag = false;
    int w = 0, h = 0, aw = 0, ah = 0;
    const std::vector<double> worst = alignRoomFrames({0, 3, 6}, w, h, aw, ah);
    ASSERT_EQ(worst.size(), 3u);
    EXPECT_GE(worst[2], 0) << "frame 6 unaligned";
    EXPECT_LT(worst[2], 2.0);
}

namespace {

// Two photos of a textured scene, the second moved by (4, -3) pixels: the
// alignment crops them.
void addShiftedPair(hdrProjectFixture &f, int w, int h)
{
    std::vector<quint16> scene(size_t(w + 20) * (h + 20), 20000);
    uint32_t seed = 11;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 700; ++i) {
        const int x0 = int(next() % uint32_t(w + 20)), y0 = int(next() % uint32_t(h + 20));
        const int sw = 4 + int(next() % 18), sh = 4 + int(next() % 18);
        const quint16 v = quint16(3000 + next() % 50000);
        for (int y = y0; y < std::min(h + 20, y0 + sh); ++y)
            for (int x = x0; x < std::min(w + 20, x0 + sw); ++x)
                scene[size_t(y) * (w + 20) + x] = v;
    }
    for (int k = 0; k < 2; ++k) {
        const int dx = k ? 4 : 0, dy = k ? -3 : 0;
        std::vector<quint16> rgb(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * w + x) * 3 + c] = scene[size_t(y + 10 - dy) * (w + 20) + x + 10 - dx];
        ASSERT_TRUE(f.addPhoto(rgb, w, h, 0.0));
    }
}

// Every full-size pyramid labelled with the project's size and each level
// within its buffer; every level is written over its whole labelled length,
// which the checking build reports when it runs past the buffer.
void fullSizeLevelsFit(processingProject *p)
{
    std::vector<pyramid *> full = {&p->hdrImage, &p->outputImage};
    for (pyramid &lc : p->lcPyramids)
        full.push_back(&lc);
    for (size_t k = 0; k < full.size(); ++k) {
        pyramid &py = *full[k];
        SCOPED_TRACE(testing::Message() << "pyramid " << k);
        ASSERT_GT(py.levelCount, 0);
        EXPECT_EQ(py.levels[0].width, p->width);
        EXPECT_EQ(py.levels[0].height, p->height);
        for (int l = 0; l < py.levelCount; ++l) {
            ASSERT_NE(py.levels[l].data, nullptr) << l;
            ASSERT_LE(py.levelBytes(l), py.levelCapacity(l)) << l;
            std::memset(py.levels[l].data, 0x11, py.levelBytes(l));
        }
    }
    EXPECT_NE(p->displayBuffer, nullptr);
}

} // namespace

// The project's full-size pyramids after an alignment or a lens correction
// that crops the photos and its undo, each done twice: the undo makes the
// picture larger again, and the levels are labelled with its size only as
// far as their buffers hold it. A size beyond what they were made for (no
// step of the program gives one: the buffers are made for the photos as they
// come in and the steps only crop) has them made afresh at it; they used to
// be labelled with it alone, and clearing the maps then wrote past them.
TEST(projectGeometry, fullSizeLevelsStayWithinTheirBuffersThroughStepsAndUndos)
{
    hdrBreakFlag = false;
    const int w = 240, h = 180;
    const struct {
        const char *what;
        std::function<bool(processingProject *)> step;
        std::function<bool(processingProject *)> undo;
    } cases[] = {
        {"alignment",
         [](processingProject *p) {
             alignmentWorker worker(p);
             return worker.doAutoAlign().done() && worker.doApplyAlignment().done() && worker.applied;
         },
         [](processingProject *p) { return projectUndoAlignment(p); }},
        {"lens correction",
         [](processingProject *p) {
             lensCalibData neutral;
             neutral.lens.aspectRatio = 1.5;
             lensCropRect_t rect;
             rect.left = 3;
             rect.top = 2;
             rect.right = p->width - 4;
             rect.bottom = p->height - 5;
             lensCorrectionWorker lens(p, neutral, true, rect, 0.5, 0.5);
             lens.doCorrection();
             return lens.result;
         },
         [](processingProject *p) { return projectUndoLensCorrection(p); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hdrProjectFixture f;
        ASSERT_NO_FATAL_FAILURE(addShiftedPair(f, w, h));
        processingProject *p = f.project();
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            ASSERT_TRUE(c.step(p));
            ASSERT_LT(int64_t(p->width) * p->height, int64_t(w) * h) << "the step crops";
            ASSERT_NO_FATAL_FAILURE(fullSizeLevelsFit(p));
            ASSERT_TRUE(c.undo(p));
            EXPECT_EQ(p->width, w);
            EXPECT_EQ(p->height, h);
            ASSERT_NO_FATAL_FAILURE(fullSizeLevelsFit(p));
        }
        // A size beyond the buffers, then the photos' own again.
        for (const QSize size : {QSize(w + 16, h + 8), QSize(w, h)}) {
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
            EXPECT_TRUE(projectAfterGeometry(p, size.width(), size.height()));
            ASSERT_NO_FATAL_FAILURE(fullSizeLevelsFit(p));
        }
    }
}

// A forward alignment or lens correction whose pictures of the new size (the
// overview) find no memory stands and says so, as their undos do: the
// worker's result (the manual alignment's carries "Not enough memory!"), and
// the Generate HDR worker's stage. The same step with the memory back (after
// its undo) says nothing. The steps used to drop what the project said.
TEST(projectGeometry, aForwardStepWithoutItsPicturesSaysSo)
{
    hdrBreakFlag = false;
    const int w = 240, h = 180;
    struct outcome_t {
        bool done = false;
        bool viewsMade = true;
        QString message;
    };
    const struct {
        const char *what;
        std::function<outcome_t(processingProject *)> step;
        std::function<bool(processingProject *)> undo;
    } cases[] = {
        {"the alignment worker",
         [](processingProject *p) {
             alignmentWorker worker(p);
             outcome_t o;
             if (!worker.doAutoAlign().done())
                 return o;
             const jobResult_t r = worker.doApplyAlignment();
             o.done = r.done() && worker.applied;
             o.viewsMade = worker.viewsMade;
             o.message = r.message;
             return o;
         },
         [](processingProject *p) { return projectUndoAlignment(p); }},
        {"the lens-correction worker",
         [](processingProject *p) {
             lensCalibData neutral;
             neutral.lens.aspectRatio = 1.5;
             lensCropRect_t rect;
             rect.left = 3;
             rect.top = 2;
             rect.right = p->width - 4;
             rect.bottom = p->height - 5;
             lensCorrectionWorker lens(p, neutral, true, rect, 0.5, 0.5);
             lens.doCorrection();
             outcome_t o;
             o.done = lens.result;
             o.viewsMade = lens.viewsMade;
             return o;
         },
         [](processingProject *p) { return projectUndoLensCorrection(p); }},
        {"the Generate HDR alignment stage",
         [](processingProject *p) {
             generateHDRworker worker(optionsOf(p));
             outcome_t o;
             o.done = runGeometryStage(worker, &generateHDRworker::generateHDR_preAutoAlign) && p->hdrState.aligned;
             o.viewsMade = !worker.geometryViewsMissing;
             return o;
         },
         [](processingProject *p) { return projectUndoAlignment(p); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hdrProjectFixture f;
        ASSERT_NO_FATAL_FAILURE(addShiftedPair(f, w, h));
        processingProject *p = f.project();
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(refused ? "the overview refused" : "memory back");
            outcome_t o;
            {
                testSupport::environmentScope testMode("LUMIDRA_TEST_MODE", refused ? QByteArray("1") : QByteArray());
                testSupport::environmentScope shortage("LUMIDRA_SIMULATE_SHORTAGE",
                                                       refused ? QByteArray("memory@displayBuffer") : QByteArray());
                o = c.step(p);
            }
            ASSERT_TRUE(o.done) << "the step stands";
            EXPECT_LT(int64_t(p->width) * p->height, int64_t(w) * h);
            EXPECT_EQ(o.viewsMade, !refused);
            EXPECT_EQ(p->displayBuffer != nullptr, !refused);
            if (QString(c.what).contains("alignment worker")) {
                EXPECT_EQ(o.message, refused ? jobResult_t::notEnoughMemory().message : QString());
            }
            ASSERT_TRUE(c.undo(p));
            EXPECT_EQ(p->width, w);
            EXPECT_NE(p->displayBuffer, nullptr) << "the undo made the overview again";
        }
    }
}
