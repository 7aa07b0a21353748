// Automatic ghost removal on a synthetic bracket: a dark, person-sized figure
// walks across a brick wall, moving 5 % of the image height between the three
// photos (2 EV apart). With ghost removal the figure must come out once, whole
// and opaque, from the one photo the detection picks for the region, with the
// wall around it as in a still scene.

#include "hdr/deghostWorker.h"
#include "hdr/generateHDRworker.h"
#include "hdr/ghostMaths.h"
#include "platform/resourceShortage.h"
#include "projectFixture.h"
#include "syntheticBracket.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int S = 1;   // scale of the scene's geometry
constexpr int W = 360 * S, H = 240 * S;
constexpr double EVS[3] = {0.0, 2.0, 4.0};

// Left edge of the figure in photo k.
int figureLeft(int k)
{
    return 140 * S + k * H / 20;
}

bool insideFigure(int x, int y, int left)
{
    const int width = 44 * S, top = 60 * S;
    // A body and a narrower head above it.
    if (y >= top + 36 * S && y < H - 10 * S && x >= left && x < left + width)
        return true;
    const int cx = left + width / 2;
    return y >= top && y < top + 34 * S && std::abs(x - cx) <= 13 * S;
}

// The figure's coat and face (linear radiance).
struct figureLook_t
{
    const char *name;
    double coat, face;
};

// Linear radiance (relative to the response's top value at exposure 2^0).
double radiance(int x, int y, int figure, const figureLook_t &look)
{
    if (figure >= 0 && insideFigure(x, y, figure))
        return insideFigure(x, y + 30 * S, figure) ? look.coat : look.face; // dark coat, lighter face
    // Bricks of 30 x 12 pixels in running bond, each a little different, and
    // 2-pixel mortar joints.
    const int row = y / (12 * S);
    const int shifted = x + (row % 2) * 15 * S;
    const int brick = shifted / (30 * S);
    if (y % (12 * S) < 2 * S || shifted % (30 * S) < 2 * S)
        return 0.03;
    const unsigned hash = unsigned(row * 7919 + brick * 104729) % 97u;
    return 0.06 + 0.04 * hash / 97.0;
}

// How the camera turns light into samples: through the program's standard
// response curve, or as most JPEG cameras do, gamma 2.2 (a curve the fitted
// response does not reproduce exactly, so the photos disagree a little in tone
// after the fit).
enum class camera_t { standardResponse, gamma22 };

quint16 cameraSample(camera_t camera, const std::vector<double> &response, double linear)
{
    if (camera == camera_t::standardResponse)
        return syntheticBracket::cameraSample(response, linear * response.back(), true);
    const double v = std::round(std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2) * 255.0);
    return quint16(v * 257.0);
}

std::vector<quint16> photo(const std::vector<double> &response, double ev, int figure, const figureLook_t &look,
                           camera_t camera = camera_t::standardResponse)
{
    std::vector<quint16> img(size_t(W) * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const quint16 s = cameraSample(camera, response, radiance(x, y, figure, look) * std::exp2(ev));
            quint16 *p = img.data() + (size_t(y) * W + x) * 3;
            p[0] = p[1] = p[2] = s;
        }
    return img;
}

struct mergeResult_t
{
    std::vector<float> luminance;   // per full-size pixel
};

// Merges photos whose figure stands at the given positions; with ghost
// removal the masks are detected and built as the HDR dialog does.
mergeResult_t merge(const int figure[3], const figureLook_t &look, bool ghostRemoval,
                    camera_t camera = camera_t::standardResponse, bool repair = false, int strength = 4)
{
    const std::vector<double> response =
        syntheticBracket::responseTable(syntheticBracket::standardCoefficients, 6);
    hdrProjectFixture f;
    for (int k = 0; k < 3; k++)
        EXPECT_TRUE(f.addPhoto(photo(response, EVS[k], figure[k], look, camera), W, H, EVS[k]));
    f.recentreEvs();
    processingProject *p = f.project();
    generateHDRoptions_t o;
    o.project = p;
    o.method = 0;
    o.selectivity = 1;
    o.smartMergeStrength = 5;
    o.ghostRemoval = ghostRemoval;
    o.ghostRemovalRepair = ghostRemoval && repair;
    generateHDRworker worker(o);
    worker.generateHDR_prepare();
    mergeResult_t r;
    if (ghostRemoval) {
        // The ghost-removal defaults: smoothness 5, strength 4.
        deghostWorker ghosts(p, 5);
        const double threshold = ghostThresholdForStrength(strength, p->photos.size());
        worker.confidenceTablesValid = ghosts.matchTonesToMerge(o, threshold);
        EXPECT_TRUE(worker.confidenceTablesValid);
        ghosts.autoAntiGhostMask(threshold, -1);
        EXPECT_TRUE(ghosts.makeAntiGhostMasks(true));
    }
    EXPECT_TRUE(worker.generateHDR_core());
    const float *hdr = f.hdr();
    r.luminance.resize(size_t(W) * H);
    for (qint64 i = 0; i < qint64(W) * H; i++)
        r.luminance[size_t(i)] = 0.2126f * hdr[i * 3] + 0.7152f * hdr[i * 3 + 1] + 0.0722f * hdr[i * 3 + 2];
    return r;
}

// Mean distance in stops between a and b over the marked pixels, after
// scaling a by the factor that matches it to b on the still pixels (both are
// merges of the same wall, up to the exposure normalisation).
double stopsApart(const std::vector<float> &a, const std::vector<float> &b, const std::vector<bool> &path)
{
    double offset = 0.0, n = 0.0;
    for (size_t i = 0; i < a.size(); i++)
        if (!path[i] && a[i] > 0 && b[i] > 0) {
            offset += std::log2(double(b[i]) / a[i]);
            n++;
        }
    offset /= std::max(n, 1.0);
    double sum = 0.0, count = 0.0;
    for (size_t i = 0; i < a.size(); i++)
        if (path[i]) {
            sum += std::fabs(std::log2(std::max(double(a[i]), 1e-9)) + offset - std::log2(std::max(double(b[i]), 1e-9)));
            count++;
        }
    return sum / std::max(count, 1.0);
}

// Mean of (a - b) in stops over the marked pixels, a scaled as in stopsApart.
double signedStops(const std::vector<float> &a, const std::vector<float> &b, const std::vector<bool> &still,
                   const std::vector<bool> &area)
{
    double offset = 0.0, n = 0.0;
    for (size_t i = 0; i < a.size(); i++)
        if (still[i] && a[i] > 0 && b[i] > 0) {
            offset += std::log2(double(b[i]) / a[i]);
            n++;
        }
    offset /= std::max(n, 1.0);
    double sum = 0.0, count = 0.0;
    for (size_t i = 0; i < a.size(); i++)
        if (area[i]) {
            sum += std::log2(std::max(double(a[i]), 1e-9)) + offset - std::log2(std::max(double(b[i]), 1e-9));
            count++;
        }
    return sum / std::max(count, 1.0);
}

// The three photos of the figure walking at figureLeft(k) in f, o set for a
// ghost-removing merge of them, and the merge prepared as the HDR dialog
// does. False when a photo is refused.
bool prepareWalkingFigure(hdrProjectFixture &f, generateHDRoptions_t &o, const figureLook_t &look,
                          camera_t camera = camera_t::standardResponse)
{
    const std::vector<double> response =
        syntheticBracket::responseTable(syntheticBracket::standardCoefficients, 6);
    for (int k = 0; k < 3; k++)
        if (!f.addPhoto(photo(response, EVS[k], figureLeft(k), look, camera), W, H, EVS[k]))
            return false;
    f.recentreEvs();
    o.project = f.project();
    o.method = 0;
    o.selectivity = 1;
    o.ghostRemoval = true;
    generateHDRworker(o).generateHDR_prepare();
    return true;
}

} // namespace

TEST(ghostRemoval, movingFigureComesOutOnceFromOnePhoto)
{
    const int moving[3] = {figureLeft(0), figureLeft(1), figureLeft(2)};
    // Every pixel the figure covers in any photo, and a band of 6 pixels
    // around that, where a halo or a seam would show.
    std::vector<bool> path(size_t(W) * H, false);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            for (int k = 0; k < 3; k++)
                for (int dy = -6 * S; dy <= 6 * S && !path[size_t(y) * W + x]; dy += 3)
                    for (int dx = -6 * S; dx <= 6 * S; dx += 3)
                        if (insideFigure(x + dx, y + dy, moving[k])) {
                            path[size_t(y) * W + x] = true;
                            break;
                        }

    // A dark figure (well exposed only in the brightest photo) and a bright
    // one (clipped in the two brighter photos).
    const figureLook_t looks[] = {{"dark", 0.012, 0.05}, {"bright", 0.4, 0.2}};
    for (const figureLook_t &look : looks) {
        SCOPED_TRACE(look.name);
        const mergeResult_t ghosted = merge(moving, look, false);
        const mergeResult_t removed = merge(moving, look, true);
        // Against the still scene with the figure where one photo shows it:
        // the nearest of the three.
        double without = 1e9, with = 1e9;
        for (int k = 0; k < 3; k++) {
            const int still[3] = {moving[k], moving[k], moving[k]};
            const mergeResult_t reference = merge(still, look, false);
            without = std::min(without, stopsApart(ghosted.luminance, reference.luminance, path));
            with = std::min(with, stopsApart(removed.luminance, reference.luminance, path));
        }
        if (qEnvironmentVariableIsSet("LUMIDRA_HDR_DUMP")) {
            // Side by side: without removal, with removal (log scale).
            QImage img(W * 2, H, QImage::Format_Grayscale8);
            const std::vector<float> *parts[2] = {&ghosted.luminance, &removed.luminance};
            for (int k = 0; k < 2; k++)
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) {
                        const double l = std::log2(std::max(1e-6, double((*parts[k])[size_t(y) * W + x])));
                        img.scanLine(y)[k * W + x] = uchar(std::clamp((l + 12.0) / 12.0 * 255.0, 0.0, 255.0));
                    }
            img.save(qEnvironmentVariable("LUMIDRA_HDR_DUMP") + "_" + look.name + ".png");
        }
        std::printf("%s figure: %.3f stops from the still scene without ghost removal, %.3f with\n", look.name,
                    without, with);
        EXPECT_GT(without, 0.2) << "the bracket must show ghosts without removal";
        EXPECT_LT(with, 0.15);
        EXPECT_LT(with, 0.6 * without);
    }
}

// A figure moving less than its own width agrees with itself where its
// positions overlap, so its ghost is detected as regions on either side of an
// undetected core; all of them must take the same photo, or the figure comes
// out twice (half from one photo, half from another).
TEST(ghostRemoval, everyRegionOfOneFigureTakesOnePhoto)
{
    const figureLook_t looks[] = {{"dark", 0.012, 0.05}, {"bright", 0.4, 0.2}, {"dark coat, bright face", 0.01, 0.9}};
    for (const figureLook_t &look : looks) {
        SCOPED_TRACE(look.name);
        hdrProjectFixture f;
        generateHDRoptions_t o;
        ASSERT_TRUE(prepareWalkingFigure(f, o, look));
        processingProject *p = f.project();
        deghostWorker ghosts(p, 5);
        ghosts.autoAntiGhostMask(ghostThresholdForStrength(4, p->photos.size()), -1);
        const quint8 *labels = static_cast<const quint8 *>(p->ghostLabelMask.levels[0].data);
        const qint64 n = qint64(p->previewWidth) * p->previewHeight;
        std::vector<qint64> perLabel(256, 0);
        for (qint64 i = 0; i < n; i++)
            perLabel[labels[i]]++;
        int used = 0;
        for (int v = 1; v < 256; v++)
            used += perLabel[size_t(v)] > 0;
        EXPECT_GT(n - perLabel[0], 0) << "the moving figure must be detected";
        EXPECT_EQ(used, 1) << "the figure's regions took different photos";
    }
}

// The automatic detection when memory runs short: whichever of its work
// buffers is refused, it fails with the label mask as it was (a mask the
// person painted is not lost to a detection that could not run, nor left
// half redrawn), and the next call with the memory back labels the figure
// as a call that never ran short.
TEST(ghostRemoval, detectionShortOfMemoryKeepsTheMaskAndWorksTheSecondTime)
{
    hdrProjectFixture f;
    generateHDRoptions_t o;
    ASSERT_TRUE(prepareWalkingFigure(f, o, {"dark", 0.012, 0.05}));
    processingProject *p = f.project();
    quint8 *labels = static_cast<quint8 *>(p->ghostLabelMask.levels[0].data);
    const int n = p->previewWidth * p->previewHeight;
    const auto labelsNow = [&] { return QByteArray(reinterpret_cast<const char *>(labels), n); };
    // A band painted for the first photo along the top.
    QByteArray painted(n, 0);
    std::fill(painted.begin(), painted.begin() + p->previewWidth * 20, char(ghostLabelOf(p->photos[0].id)));
    const auto paint = [&] { std::copy(painted.cbegin(), painted.cend(), labels); };
    const double threshold = ghostThresholdForStrength(4, p->photos.size());
    deghostWorker ghosts(p, 5);
    paint();
    ASSERT_TRUE(ghosts.autoAntiGhostMask(threshold, -1));
    const QByteArray reference = labelsNow();
    ASSERT_NE(reference, painted);
    ASSERT_GT(n - reference.count(char(0)), 0) << "the moving figure is detected";
    int refusals = 0;
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 100) << "the detection never ran without a refusal";
        paint();
        const quint64 shortages = resourceShortageCount();
        simulateResourceShortage(resourceKind_t::memory, nth, false);
        const bool detected = ghosts.autoAntiGhostMask(threshold, -1);
        simulateResourceShortage(resourceKind_t::memory, 0);
        if (resourceShortageCount() == shortages) {
            EXPECT_TRUE(detected);
            EXPECT_TRUE(labelsNow() == reference);
            break;
        }
        refusals++;
        EXPECT_FALSE(detected);
        EXPECT_TRUE(labelsNow() == painted) << "the painted mask was touched";
        EXPECT_TRUE(ghosts.autoAntiGhostMask(threshold, -1));
        EXPECT_TRUE(labelsNow() == reference) << "the second time";
    }
    EXPECT_GE(refusals, 2) << "both work buffers are asked of the allocator";
}

// Labelling the detected regions when memory runs short: the walks over the
// regions (the grouping of a subject's regions, the fill of each region)
// take their memory from the large-buffer allocator, and whichever request
// is refused the call fails with the label mask as it was, not half
// labelled, and the next call with the memory back gives the mask of a call
// that never ran short. The same for the regions of a photo since left out
// of the merge, which go to the best photo still in it.
TEST(ghostRemoval, labellingShortOfMemoryKeepsTheMaskAndWorksTheSecondTime)
{
    hdrProjectFixture f;
    generateHDRoptions_t o;
    ASSERT_TRUE(prepareWalkingFigure(f, o, {"dark", 0.012, 0.05}));
    processingProject *p = f.project();
    quint8 *labels = static_cast<quint8 *>(p->ghostLabelMask.levels[0].data);
    const int n = p->previewWidth * p->previewHeight;
    const auto labelsNow = [&] { return QByteArray(reinterpret_cast<const char *>(labels), n); };
    const double threshold = ghostThresholdForStrength(4, p->photos.size());
    deghostWorker ghosts(p, 5);
    // The automatic mask, and which photo it gave the figure to.
    ASSERT_TRUE(ghosts.autoAntiGhostMask(threshold, -1));
    const QByteArray detected = labelsNow();
    int chosen = -1;
    for (int i = 0; i < p->photos.size(); i++)
        if (detected.contains(char(ghostLabelOf(p->photos[i].id))))
            chosen = i;
    ASSERT_GE(chosen, 0) << "the moving figure is detected";
    // A band painted for the first photo along the top, as a person may
    // have painted before asking for an automatic mask.
    QByteArray painted(n, 0);
    std::fill(painted.begin(), painted.begin() + p->previewWidth * 20, char(ghostLabelOf(p->photos[0].id)));

    struct row_t {
        const char *name;
        QByteArray start;
        int leftOut;                      // photo left out of the merge, or -1
        std::function<bool()> run;        // true when done
        int leastRefusals;                // requests of the allocator at least
    };
    const row_t rows[] = {
        {"each region its best photo", painted, -1, [&] { return ghosts.autoAntiGhostMask(threshold, -1); }, 5},
        {"every region the last photo", painted, -1, [&] { return ghosts.autoAntiGhostMask(threshold, 2); }, 5},
        {"the regions of a photo left out", detected, chosen,
         [&] { return ghosts.relabelForIncludedPhotos() >= 0; }, 3},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        const auto start = [&] {
            std::copy(r.start.cbegin(), r.start.cend(), labels);
            for (int i = 0; i < p->photos.size(); i++)
                p->photos[i].included = i != r.leftOut;
        };
        start();
        ASSERT_TRUE(r.run());
        const QByteArray reference = labelsNow();
        ASSERT_NE(reference, r.start);
        int refusals = 0;
        for (int nth = 1;; nth++) {
            SCOPED_TRACE(nth);
            ASSERT_LT(nth, 400) << "the labelling never ran without a refusal";
            start();
            const quint64 shortages = resourceShortageCount();
            simulateResourceShortage(resourceKind_t::memory, nth, false);
            const bool done = r.run();
            simulateResourceShortage(resourceKind_t::memory, 0);
            if (resourceShortageCount() == shortages) {
                EXPECT_TRUE(done);
                EXPECT_TRUE(labelsNow() == reference);
                break;
            }
            refusals++;
            EXPECT_FALSE(done) << "a shortage reported as success";
            EXPECT_TRUE(labelsNow() == r.start) << "the mask was touched";
            EXPECT_TRUE(r.run());
            EXPECT_TRUE(labelsNow() == reference) << "the second time";
        }
        EXPECT_GE(refusals, r.leastRefusals);
    }
    for (photoInfo_t &ph : p->photos)
        ph.included = 1;
}

// Matching the photos' tones to the merge when memory runs short: whichever
// request is refused (the preview merge's or the still-pixel map's), it fails
// with every photo's tables as they were, and the next call with the memory
// back gives the tables of a call that never ran short.
TEST(ghostRemoval, toneMatchingShortOfMemoryKeepsTheTablesAndWorksTheSecondTime)
{
    hdrProjectFixture f;
    generateHDRoptions_t o;
    ASSERT_TRUE(prepareWalkingFigure(f, o, {"dark", 0.012, 0.05}, camera_t::gamma22));
    processingProject *p = f.project();
    const size_t tableBytes = PHOTO_WORK_TABLE_BYTES;
    const auto tablesNow = [&] {
        QByteArray all;
        for (const photoInfo_t &ph : p->photos)
            for (const double *t : ph.workTables)
                all.append(reinterpret_cast<const char *>(t), int(tableBytes));
        return all;
    };
    // What the tables hold before each call: none of what a match writes.
    const auto mark = [&] {
        for (photoInfo_t &ph : p->photos)
            for (double *t : ph.workTables)
                std::fill(t, t + tableBytes / sizeof(double), 7.0);
    };
    const double threshold = ghostThresholdForStrength(4, p->photos.size());
    deghostWorker ghosts(p, 5);
    mark();
    const QByteArray marked = tablesNow();
    ASSERT_TRUE(ghosts.matchTonesToMerge(o, threshold));
    const QByteArray reference = tablesNow();
    ASSERT_NE(reference, marked);
    int refusals = 0;
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 200) << "the matching never ran without a refusal";
        mark();
        const quint64 shortages = resourceShortageCount();
        simulateResourceShortage(resourceKind_t::memory, nth, false);
        const bool matched = ghosts.matchTonesToMerge(o, threshold);
        simulateResourceShortage(resourceKind_t::memory, 0);
        if (resourceShortageCount() == shortages) {
            EXPECT_TRUE(matched);
            EXPECT_TRUE(tablesNow() == reference);
            break;
        }
        refusals++;
        EXPECT_FALSE(matched) << "a shortage reported as success";
        EXPECT_TRUE(tablesNow() == marked) << "the tables were touched";
        mark();
        EXPECT_TRUE(ghosts.matchTonesToMerge(o, threshold));
        EXPECT_TRUE(tablesNow() == reference) << "the second time";
    }
    // Every large request of the matching is asked of the allocator: the
    // still-pixel map's two besides those of the preview merge alone.
    generateHDRoptions_t previewOnly = o;
    previewOnly.preview = true;
    previewOnly.ghostRemoval = false;
    previewOnly.exposureReference = 0.0;
    int mergeRefusals = 0;
    for (int nth = 1;; nth++) {
        ASSERT_LT(nth, 200);
        const quint64 shortages = resourceShortageCount();
        simulateResourceShortage(resourceKind_t::memory, nth, false);
        generateHDRworker(previewOnly).generateHDR_core();
        simulateResourceShortage(resourceKind_t::memory, 0);
        if (resourceShortageCount() == shortages)
            break;
        mergeRefusals++;
    }
    EXPECT_EQ(refusals, mergeRefusals + 2);
}

TEST(ghostRemoval, detectionThresholdFollowsTheStrength)
{
    struct row_t
    {
        int strength, photos;
        double threshold;
    };
    const row_t rows[] = {
        {0, 3, 0.7},   {4, 3, 0.4},   {9, 3, 0.15},  {2, 2, 0.55},
        {4, 5, std::pow(0.44, 1.0 - 2.0 / 12.0)},     {4, 7, std::pow(0.48, 1.0 - 4.0 / 12.0)},
        {4, 9, std::pow(0.52, 0.5)},                  {4, 20, std::pow(0.56, 0.2)},
        {-3, 3, 0.7},  {12, 3, 0.15},   // out of range: clamped to 0..9
    };
    for (const row_t &r : rows)
        EXPECT_NEAR(ghostThresholdForStrength(r.strength, r.photos), r.threshold, 1e-12)
            << "strength " << r.strength << ", " << r.photos << " photos";
}

// Photos of a gamma-2.2 camera (JPEG) do not agree exactly in tone after the
// response fit. The photo that replaces the merge in the figure's region must
// still show the tones the merge shows around it: the region must not stand
// out as a lighter or darker patch against the same area of the still scene.
TEST(ghostRemoval, substitutedPhotoMatchesTheMergesTones)
{
    const int moving[3] = {figureLeft(0), figureLeft(1), figureLeft(2)};
    std::vector<bool> path(size_t(W) * H, false);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            for (int k = 0; k < 3 && !path[size_t(y) * W + x]; k++)
                for (int dy = -6 * S; dy <= 6 * S && !path[size_t(y) * W + x]; dy += 3)
                    for (int dx = -6 * S; dx <= 6 * S; dx += 3)
                        if (insideFigure(x + dx, y + dy, moving[k])) {
                            path[size_t(y) * W + x] = true;
                            break;
                        }
    std::vector<bool> still(path.size());
    for (size_t i = 0; i < path.size(); i++)
        still[i] = !path[i];
    // The wall inside the ghost region: the path without every position of
    // the figure (a band of 3 pixels left out around them).
    std::vector<bool> wall(path.size(), false);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool figure = false;
            for (int k = 0; k < 3 && !figure; k++)
                for (int dy = -3 * S; dy <= 3 * S && !figure; dy += 3)
                    for (int dx = -3 * S; dx <= 3 * S && !figure; dx += 3)
                        figure = insideFigure(x + dx, y + dy, moving[k]);
            wall[size_t(y) * W + x] = path[size_t(y) * W + x] && !figure;
        }

    // The dark figure's ghosts in the two darker photos (its coat at 34 and
    // 64 of 255 against a wall at 71-168) deviate 0.31-0.37 from the wall:
    // the darkest photo's coat counts little in the deviation (a sample that
    // dark weighs 0.27) and the response fitted to these photos renders its
    // shadows two to three times too bright. The blurred deviation reaches
    // the default strength's threshold (0.4) only on half of its path; the
    // detection must take the figure from there as far as it deviates, so
    // that the default strength does as well as strength 6 (threshold 0.3).
    struct row_t {
        figureLook_t look;
        int strength;
        double gain;   // the path at most this share of its distance without removal
    };
    const figureLook_t dark = {"dark", 0.012, 0.05}, bright = {"bright", 0.4, 0.2};
    const row_t rows[] = {{dark, 4, 0.5}, {dark, 6, 0.5}, {bright, 4, 0.6}};
    const figureLook_t *lastLook = nullptr;
    mergeResult_t ghosted, reference[3];
    for (const row_t &row : rows) {
        const figureLook_t &look = row.look;
        SCOPED_TRACE(look.name);
        SCOPED_TRACE(row.strength);
        if (lastLook != &look) {
            ghosted = merge(moving, look, false, camera_t::gamma22);
            for (int k = 0; k < 3; k++) {
                const int at[3] = {moving[k], moving[k], moving[k]};
                reference[k] = merge(at, look, false, camera_t::gamma22);
            }
            lastLook = &look;
        }
        const mergeResult_t removed = merge(moving, look, true, camera_t::gamma22, true, row.strength);
        double without = 1e9, with = 1e9, patch = 0.0;
        for (int k = 0; k < 3; k++) {
            without = std::min(without, stopsApart(ghosted.luminance, reference[k].luminance, path));
            const double d = stopsApart(removed.luminance, reference[k].luminance, path);
            if (d < with) {
                with = d;
                patch = signedStops(removed.luminance, reference[k].luminance, still, wall);
            }
        }
        std::printf("%s figure, gamma-2.2 photos, strength %d: %.3f stops from the still scene without ghost "
                    "removal, %.3f with; the wall in the ghost region %+.3f stops\n",
                    look.name, row.strength, without, with, patch);
        EXPECT_LT(std::fabs(patch), 0.1) << "the substituted photo shows as a patch";
        EXPECT_LT(with, row.gain * without);
    }
}
