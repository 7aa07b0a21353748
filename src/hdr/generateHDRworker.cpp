/*
 * Turns the photos of a project into one floating-point image in its hdrImage, either by merging a
 * bracketed set or by converting a single photo, and reports each stage through stageEnded. Lens
 * correction and alignment change the photos, generateHDR_prepare then fills the weight and
 * response tables, and generateHDR_function builds the ghost masks, merges, saves, measures and
 * filters. The merge leaves its value range in minHDR and maxHDR, which saving and hdrPreprocess
 * read, and hdrPreprocess leaves hdrMedian for noiseFiltering, so this order has to stay. The
 * project's outputImage serves as work memory along the way, and its earlier contents are lost.
 * hdrBreakFlag is looked at between steps and turns the result of a stage into cancelled.
 */
#include "hdr/generateHDRworker.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "platform/resourceShortage.h"
#include "platform/testPause.h"
#include "hdr/deghostWorker.h"
#include "hdr/hdrGeometryStages.h"
#include "hdr/projectGeometry.h"
#include "hdr/hdrMerge.h"
#include "hdr/hdrPreprocess.h"
#include "project/parallelRanges.h"
#include "hdr/hdrTiffWriter.h"
#include "hdr/responseCurve.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "project/filterKernels.h"
#include "project/processingProject.h"
#include "project/tableSizes.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace {

// The project's EV range in natural-log units (the same values evRange keeps).
struct evRangeLn_t {
    // All three stay 0 for a project without photos; the caller then gets an empty range at 0, not
    // an error.
    double minLn = 0.0, maxLn = 0.0, meanLn = 0.0;
};

// Photos that are not included count too, so excluding one shifts neither the range nor the mean.
// Example: evLn of -0.69, 0 and 1.39 gives minLn -0.69, maxLn 1.39 and meanLn 0.23.
evRangeLn_t evRangeOf(const processingProject *project)
{
    evRangeLn_t r;
    const int n = project->photos.size();
    for (int i = 0; i < n; i++) {
        const double e = project->photos[i].evLn;
        // The first photo sets both ends, since starting from 0 would pull 0 into a range that
        // lies wholly above or below it.
        r.minLn = i == 0 ? e : std::min(r.minLn, e);
        r.maxLn = i == 0 ? e : std::max(r.maxLn, e);
        r.meanLn += e;
    }
    if (n > 0)
        r.meanLn /= n;
    return r;
}

// A file mapping released on scope exit.
struct mapping_t {
    // Borrowed: the file has to stay open until this object is gone. The struct is copyable, and a
    // copy would unmap the same address twice, so mappings that outlive a block are held through
    // unique_ptr.
    QFile *file = nullptr;
    uchar *data = nullptr;
    ~mapping_t()
    {
        // data is null after a refused mapping, and then there is nothing to release.
        if (file && data)
            file->unmap(data);
    }
};

} // namespace

// Overwrites four fields of options and leaves the rest as the caller set them. The response
// setting is stored the other way round (a "don't" switch), hence the negation.
void takeStoredSettings(generateHDRoptions_t &options, const programOptionsSettings &settings)
{
    options.recoverResponse = !settings.generateHDR.dontRecoverResponceCurve;
    options.normalizeHdrFile = settings.savingResult.hdrNormalize;
    options.deflateHdrTiff = settings.savingResult.hdrFormatTiffCompression;
    options.rawNoiseFilterOn = settings.loadRAW.noiseFilter;
}

generateHDRworker::generateHDRworker(const generateHDRoptions_t &options) : opt(options)
{
}

QString generateHDRworker::outputPath() const
{
    // Empty means that the run writes no HDR file. The condition has to match the one that sets
    // saveAttempted in generateHDR_function, or the caller would be told of a file that is never
    // tried.
    return opt.saveHDR && opt.method == 0 ? opt.outputPath : QString();
}

void generateHDRworker::setLensExif(const QString &camera, const QString &lens, double focalLength)
{
    // Must be set before the lens correction, which looks up its models by these values; the lens
    // name also goes into the Exif data of a TIFF.
    exifCamera = camera;
    exifLens = lens;
    exifFocalLength = focalLength;
}

bool generateHDRworker::batchRun() const
{
    return opt.project && opt.project->quiet;
}

int generateHDRworker::taskCount() const
{
    // The number of tasks depends on whether the project runs quietly, so it is asked for at each
    // use and not kept.
    return idealThreadCount(batchRun());
}

// ---------------------------------------------------------------- lens, alignment

namespace {

// How a stage that got as far as `ok` ends: a break seen at any point makes
// it cancelled (the flag is read once, here, so that the state the stage
// leaves and its result agree).
taskResult_t stageResultOf(bool ok)
{
    // The break wins over both outcomes: a stage that completed while the break came in is
    // reported as cancelled, and so is one that failed because of it.
    if (hdrBreakFlag.load())
        return taskResult_t::cancelled;
    return ok ? taskResult_t::done : taskResult_t::failed;
}

// A geometry stage that failed after memory was refused meanwhile failed for
// want of memory: its own reason (a search without its buffers, aligned
// photos that could not be stored) would send the photographer looking for
// fault in the photos.
QString geometryFailureReason(bool ok, quint64 shortagesBefore, const QString &reason)
{
    // The count is compared with its value from before the stage, so a shortage in some earlier
    // stage does not change the message. A stage that succeeded in spite of a shortage keeps its
    // own text.
    if (!ok && resourceShortageCount() != shortagesBefore)
        return jobResult_t::notEnoughMemory().message;
    return reason;
}

} // namespace

jobResult_t generateHDRworker::stageEnded(taskResult_t result, const QString &message)
{
    // The result goes out twice, as the signal and as the return value, from the same object.
    // State that a receiver of finished may read has to be set before this call, as a directly
    // connected slot runs inside the emit.
    const jobResult_t r = jobResult_t::fromResult(result, message);
    emit finished(r);
    return r;
}

jobResult_t generateHDRworker::generateHDR_preLensCorrection()
{
    processingProject *project = opt.project;
    // Taken before any work, so that geometryFailureReason can tell whether memory was refused
    // during this stage.
    const quint64 shortages = resourceShortageCount();
    bool ok = false;
    // Cleared at the start because the worker may have run a geometry stage before; the callback
    // below is what sets it again.
    geometryViewsMissing = false;
    if (lensfunDb *db = project->lensDatabase()) {
        // The callback gets the size of the corrected photos and brings the project into line with
        // it. It returns nothing to the stage, so a failure there is kept in geometryViewsMissing
        // and does not make the correction itself fail.
        const geometryStageResult_t r = lensCorrectionStage(
            *db, exifCamera, exifLens, exifFocalLength, geometryPassOf(project),
            [this, project](int w, int h) { geometryViewsMissing = !projectAfterLensCorrection(project, w, h); });
        status = r.statusText;
        ok = r.ok;
        lensPhotosTouched = r.photosTouched;
    } else {
        // Without a lens database ok stays false: the stage ends as failed with the text below and
        // the photos are not touched.
        debugLog("Lens correction prior to HDR generation...\n");
        status = tr("Camera and lens models cannot be determined.");
    }
    // The correction has no break point of its own: once applied it stays
    // applied, and a break asked for meanwhile still ends the run.
    if (ok)
        project->hdrState.lensCorrected = true;
    status = geometryFailureReason(ok, shortages, status);
    return stageEnded(stageResultOf(ok), status);
}

jobResult_t generateHDRworker::generateHDR_preAutoAlign()
{
    processingProject *project = opt.project;
    // Kept in a member so that the base the transforms refer to can still be read after the stage
    // has ended.
    alignBase = projectBasePhoto(project);
    const quint64 shortages = resourceShortageCount();
    geometryViewsMissing = false;
    // Set by the stage through the pointer passed last. It is separate from r.ok because the
    // aligned flag has to tell what happened to the pixels, not how the stage ended.
    bool applied = false;
    const geometryStageResult_t r = autoAlignStage(
        geometryPassOf(project), projectExposureValues(project), alignBase,
        [this, project](int w, int h) { geometryViewsMissing = !projectAfterAlignment(project, w, h); }, &applied);
    // Both are taken over before r.ok is looked at, so they are there after a failed alignment as
    // well.
    alignTransforms = r.transforms;
    unalignedPhotos = r.unalignedPhotos;
    // On success status is left alone, unlike in the lens correction, which takes over the stage's
    // text either way.
    if (!r.ok)
        status = geometryFailureReason(false, shortages, r.statusText);
    // A break after the search leaves the photos as they were; the aligned
    // flag follows what was done to the photos, not the break flag, which
    // may be set just after the alignment was applied.
    if (applied)
        project->hdrState.aligned = true;
    return stageEnded(stageResultOf(r.ok), status);
}

// ---------------------------------------------------------------- preparation

jobResult_t generateHDRworker::generateHDR_prepare()
{
    // Fills what the merge reads per photo (mergeBuffer, lowLevel, highLevel, evlFix) and the
    // project's response tables. It has to run after the included photos or their exposures change
    // and before generateHDR_function, which uses these tables as they are.
    debugLog("Preparing to HDR generation...\n");
    processingProject *project = opt.project;
    QList<photoInfo_t> &photos = project->photos;
    // Method 2 is left out because it merges without weight tables; mergeInputsPresent makes the
    // same exception.
    if (opt.method == 0 || opt.method == 1) {
        std::vector<int> order;
        std::vector<float> key;
        for (int i = 0; i < photos.size(); i++)
            if (photos[i].included && photos[i].mergeBuffer) {
                // order holds indices into photos and key the matching EV. The two are swapped
                // together below, so order[j] and key[j] keep belonging to the same photo.
                order.push_back(i);
                key.push_back(float(photos[i].ev));
            }
        // Selection sort, highest EV first; equal keys swap (the later one comes first).
        for (size_t i = 0; i < order.size(); i++) {
            // Example: photos 0, 1, 2 with keys 2, 0, 0 end up in the order 0, 2, 1, since >= lets
            // the later of two equal keys win. The order matters below, where the first and the
            // last photo get special weights.
            size_t best = i;
            for (size_t j = i + 1; j < order.size(); j++)
                if (key[j] >= key[best])
                    best = j;
            std::swap(order[i], order[best]);
            std::swap(key[i], key[best]);
        }
        const size_t n = order.size();
        if (opt.method == 0) {
            const evRangeLn_t range = evRangeOf(project);
            for (size_t j = 0; j < n; j++) {
                photoInfo_t &p = photos[order[j]];
                // Lower cut of the weights, from how many stops the photo lies below the midpoint
                // of the mean and the highest EV: a tenth per stop, at most 0.5. With photos at
                // -2, 0 and +2 stops the midpoint is +1, which gives 0.3, 0.1 and 0 (clamped from
                // -0.1).
                const double minw = std::clamp(((range.maxLn + range.meanLn) / 2 - p.evLn) / M_LN2 * 2 / 20, 0.0, 0.5);
                // Upper cut, from the stops above the midpoint of the lowest and the mean EV: a
                // twentieth per stop, at most 0.25. For the same three photos the midpoint is -1,
                // which gives 0 (clamped from -0.05), 0.05 and 0.15.
                const double maxw = std::clamp((p.evLn - (range.minLn + range.meanLn) / 2) / M_LN2 / 20, 0.0, 0.25);
                debugLog("%d: evl=%lf, minw=%lf, maxw=%lf\n", int(j), p.evLn, minw, maxw);
                // For a selectivity outside 0 to 3 the table is not rebuilt, and just the fills
                // below write to it.
                if (opt.selectivity >= 0 && opt.selectivity <= 3)
                    hdrWeightTable(p.mergeBuffer, minw, maxw, opt.selectivity);
                // Keeps pixels at the ends of the scale from losing all their weight. One that is
                // dark in every photo still counts fully in the highest-EV photo (levels below
                // 32768), one that is bright in every photo in the lowest-EV photo (32768 and up).
                // A single photo has nothing to share with and counts fully everywhere. These
                // fills must come after hdrWeightTable, which would overwrite them.
                if (n == 1)
                    std::fill(p.mergeBuffer, p.mergeBuffer + SAMPLE_TABLE_SIZE, 1.0);
                else if (j == 0)
                    std::fill(p.mergeBuffer, p.mergeBuffer + 32768, 1.0);
                else if (j == n - 1)
                    std::fill(p.mergeBuffer + 32768, p.mergeBuffer + SAMPLE_TABLE_SIZE, 1.0);
            }
        } else if (n > 0) {
            // The keys are sorted by now, so front is the highest EV and back the lowest.
            const float mid = (key.front() + key.back()) / 2.0f;
            // The small addend keeps the division below from being by zero when there is one photo
            // or all have the same EV; each then gets the centre 32768.
            const float range = key.front() - key.back() + 0.0001f;
            for (size_t j = 0; j < n; j++) {
                int centre = 32768;
                if (range != 0.0f)
                    centre = int(std::floor(32768.0 - (key[j] - mid) / (range * 0.5) * 65536.0 * 0.5));
                centre = std::clamp(centre, 0, 65535);
                rampTable(photos[order[j]].mergeBuffer, centre, 0, 0, 1.0);
            }
        }
        // Runs after all the fills above, because lowLevel and highLevel must enclose the final
        // table's positive weights. They are the first and last level with a positive weight;
        // zeros in between are not noted.
        for (int i : order) {
            photoInfo_t &p = photos[i];
            int lo = -1, hi = -1;
            for (int v = 0; v < SAMPLE_TABLE_SIZE; v++)
                if (p.mergeBuffer[v] > 0.0) {
                    if (lo < 0)
                        lo = v;
                    hi = v;
                }
            // A table without a positive weight gets the full range 0 to 65535, not an empty one.
            p.lowLevel = quint16(lo < 0 ? 0 : lo);
            p.highLevel = quint16(hi < 0 ? 65535 : hi);
        }
    }
    if (opt.method == 0) {
        // Covers excluded photos and those past CURVE_MAX_PHOTOS too, which recoverResponseCurve
        // does not go through.
        for (photoInfo_t &p : photos)
            p.evlFix = 0.0;
        // The standard curve is copied first in either case, so the merge has usable tables even
        // when recoverResponseCurve returns early because ghostWeightTable is absent.
        if (project->responseR && project->defaultResponseTable) {
            std::copy(project->defaultResponseTable, project->defaultResponseTable + SAMPLE_TABLE_SIZE, project->responseR);
            std::copy(project->defaultResponseTable, project->defaultResponseTable + SAMPLE_TABLE_SIZE, project->responseG);
            std::copy(project->defaultResponseTable, project->defaultResponseTable + SAMPLE_TABLE_SIZE, project->responseB);
        }
        if (!opt.recoverResponse) {
            debugLog("USING STANDARD RESPONSE CURVE\n");
            // Marks the standard curve as final: a later call of recoverResponseCurve then returns
            // at once and does not replace it.
            project->hdrState.responseRecovered = true;
        } else {
            // The tables and exposure fixes were just reset to the standard
            // ones: whatever an earlier run fitted is gone, so the curve is
            // fitted again (a second merge of the same photos used to keep
            // the standard curve and no exposure fix).
            project->hdrState.responseRecovered = false;
            recoverResponseCurve();
        }
    }
    // A break during the response fit leaves a partial curve: the run stops.
    return stageEnded(stageResultOf(true));
}

// Fits one response curve to the previews, starting from the project's default coefficients, and
// writes it to all three channel tables together with an exposure fix per photo. True when the
// curve is already marked as recovered; false, with nothing changed, when a table it needs is
// absent.
bool generateHDRworker::recoverResponseCurve()
{
    processingProject *project = opt.project;
    if (project->hdrState.responseRecovered)
        return true;
    if (!project->responseR || !project->defaultResponseTable || !project->ghostWeightTable)
        return false;
    responseRecord standard;
    project->defaultResponse(&standard);
    // Zeroed so that coefficients beyond count are defined; count is capped because c has room for
    // CURVE_MAX_COEFFICIENTS and no more.
    double c[CURVE_MAX_COEFFICIENTS] = {};
    const int count = std::min<int>(standard.count, CURVE_MAX_COEFFICIENTS);
    std::copy(standard.coefficients, standard.coefficients + count, c);

    QList<photoInfo_t> &photos = project->photos;
    // Photos past the limit take no part in the fit and keep the evlFix they had.
    const int n = std::min<int>(photos.size(), CURVE_MAX_PHOTOS);
    std::vector<const quint16 *> previews(static_cast<size_t>(n));
    // A plain array because std::vector<bool> packs its elements into bits and cannot hand out the
    // bool pointer that the set needs.
    std::unique_ptr<bool[]> included(new bool[size_t(std::max(n, 1))]);
    std::vector<double> evLn(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        previews[size_t(i)] = photos[i].preview;
        // A photo without a preview counts as not included, so that the fit has no reason to
        // follow its null pointer.
        included[size_t(i)] = photos[i].included && photos[i].preview;
        evLn[size_t(i)] = photos[i].evLn;
        photos[i].evlFix = 0.0;
    }
    const evRangeLn_t range = evRangeOf(project);
    responsePhotoSet_t set;
    // The set holds bare pointers into the vectors above and the project's buffers, so these must
    // stay alive and keep their size until the fit has returned.
    set.photoCount = n;
    set.previews = previews.data();
    set.included = included.get();
    set.evLn = evLn.data();
    set.width = project->previewWidth;
    set.height = project->previewHeight;
    set.labelMask = static_cast<const quint8 *>(project->ghostLabelMask.levels[0].data);
    set.evMinLn = range.minLn;
    set.evMeanLn = range.meanLn;
    set.defaultResponse = project->defaultResponseTable;
    set.ghostWeightTable = project->ghostWeightTable;
    std::vector<double> evlFix;
    // Exposure fixes are taken over from a successful fit alone; otherwise they stay at the 0 set
    // in the loop above. The tables below are filled from c in both cases.
    if (recoverResponseCoefficients(set, c, count, evlFix))
        for (int i = 0; i < n; i++)
            photos[i].evlFix = evlFix[size_t(i)];
    fillResponseTable(project->responseR, c, count);
    // The fit yields one curve, but the merge reads a table per channel, so the other two have to
    // follow whenever responseR changes.
    std::copy(project->responseR, project->responseR + SAMPLE_TABLE_SIZE, project->responseG);
    std::copy(project->responseR, project->responseR + SAMPLE_TABLE_SIZE, project->responseB);
    project->hdrState.responseRecovered = true;
    debugLog("Recover response curve... DONE\n");
    return true;
}

// ---------------------------------------------------------------- merge

bool generateHDRworker::smartMergeMask(quint16 *mask, int photoIndex)
{
    // Fills mask with the photo's full-size luminance and smooths it with an edge-preserving
    // filter in two passes. The project's outputImage holds the result between the passes, so its
    // contents are lost. On false the mask may be partly filled or half filtered and must not be
    // used.
    processingProject *project = opt.project;
    photoInfo_t &photo = project->photos[photoIndex];
    const qint64 w = project->width, h = project->height, n = w * h;
    QFile *file = photo.tempFiles[0];
    // A pixel takes 6 bytes, three 16-bit samples. A shorter file is turned away here because
    // reading a mapping past the end of its file can crash the program.
    if (!file || file->size() < n * 6) {
        debugLog("tfInput=NULL\n");
        return false;
    }
    // 262144 pixels, so 1.5 MB of the file is mapped at a time; the mapping of one block is
    // released before the next is made.
    const qint64 block = 0x40000;
    for (qint64 start = 0; start < n; start += block) {
        const qint64 count = std::min(block, n - start);
        mapping_t m;
        m.file = file;
        m.data = file->map(start * 6, count * 6);
        if (!m.data) {
            noteFailedMapping("generateHDRworker::smartMergeMask");
            debugLog("%s: Mapping failed #1!\n", "generateHDRworker");
            debugLog("%s: mapping failed\n", "generateHDRworker::smartMergeMask");
            return false;
        }
        const quint16 *px = reinterpret_cast<const quint16 *>(m.data);
        // The weights add up to 256, so the shift by 8 brings the sum back to 16 bits: a white
        // pixel gives 65535 x 256 >> 8 = 65535, without overflow on the way.
        for (qint64 i = 0; i < count; i++, px += 3)
            mask[start + i] = quint16((54u * px[0] + 183u * px[1] + 19u * px[2]) >> 8);
    }
    // Tied to the shorter side, so that the smoothing covers the same share of the picture at any
    // size: 6000 x 4000 pixels give a sigma of 10.
    const double sigma = std::min(w, h) / 400.0;
    debugLog("sigma=%lf, sigma_l=%lf\n", sigma, 0.1);
    std::vector<double> range(SAMPLE_TABLE_SIZE);
    buildRangeWeights(0.1, range.data());
    std::vector<double> byDistance(SAMPLE_TABLE_SIZE);
    buildRangeByDistance(range.data(), byDistance.data());
    double spatial[FILTER_WEIGHT_TAPS];
    const int radius = buildSpatialWeights(sigma, 0.03, spatial);
    quint16 *scratch = static_cast<quint16 *>(project->outputImage.levels[0].data);
    // One 16-bit value per pixel has to fit into the borrowed buffer.
    if (!scratch || project->outputImage.levelBytes(0) < size_t(n) * 2)
        return false;
    const int tasks = taskCount();
    // The first pass goes along the rows from mask to scratch, the second along the columns back
    // into mask, which is why the result ends up where the caller expects it. The second may start
    // only when the first is complete, as each column crosses the rows of all tasks.
    for (int direction = 0; direction < 2; direction++) {
        const bool vertical = direction == 1;
        // Tasks share out whole lines: rows in the horizontal pass, columns in the vertical one.
        // No two tasks write the same pixel.
        const qint64 total = vertical ? w : h;
        const int t = int(std::min<qint64>(tasks, std::max<qint64>(total, 1)));
        const taskResult_t result = runTasks(t, [&](int i) {
            _bilateral_threadParams_t p;
            p.vertical = vertical;
            p.input = vertical ? scratch : mask;
            p.output = vertical ? mask : scratch;
            p.width = int32_t(w);
            p.height = int32_t(h);
            const range_t part = taskRange(total, t, i);
            p.first = int32_t(part.first);
            p.end = int32_t(part.end);
            p.opacity = 1.0;
            p.spatialWeights = spatial;
            p.radius = radius;
            p.rangeWeights = range.data();
            p.rangeByDistance = byDistance.data();
            return bilateralGrayThread(p);
        });
        if (result != taskResult_t::done)
            return false;
    }
    return true;
}

namespace {

const char *const mergeCoreName = "generateHDRworker::generateHDR_core";

// Every checked photo has what the merge reads (weight table, preview or
// full-size file, ghost mask) before any task starts; false when one lacks
// something or no photo is checked.
bool mergeInputsPresent(const QList<photoInfo_t> &photos, int photoCount, int method, bool preview,
                        bool useGhostMasks, qint64 n)
{
    // The checks stand together before the merge so that pointRecordAtPhotos can use the pointers
    // without testing them again; a new input of the merge needs its check here as well.
    int checked = 0;
    for (int i = 0; i < photoCount; i++) {
        const photoInfo_t &p = photos[i];
        if (!p.included)
            continue;
        checked++;
        if (method != 2 && !p.mergeBuffer) {
            debugLog("%s: photo %d has no weight table\n", mergeCoreName, i);
            return false;
        }
        // A preview merge reads from memory alone, so the temp files are not looked at.
        if (preview) {
            if (!p.preview || (useGhostMasks && !p.mask)) {
                debugLog("%s: photo %d has no preview\n", mergeCoreName, i);
                return false;
            }
            continue;
        }
        // For 6000 x 4000 pixels the photo file must hold at least 144000000 bytes and the mask in
        // slot 3, at one byte per pixel, 24000000.
        if (!p.tempFiles[0] || p.tempFiles[0]->size() < n * 6) {
            debugLog("tfInput=NULL\n");
            return false;
        }
        if (useGhostMasks && (!p.tempFiles[3] || p.tempFiles[3]->size() < n)) {
            debugLog("tfAGmask=NULL\n");
            return false;
        }
    }
    if (checked == 0) {
        debugLog("%s: no photo is checked\n", mergeCoreName);
        return false;
    }
    return true;
}

// The tables every merge task shares, built once; nullptr when ghost masks
// are used without the project's ghost tables.
std::unique_ptr<hdrMergeTables_t> buildMergeTables(const processingProject *project, int photoCount,
                                                   bool confidence, bool useGhostMasks)
{
    // The tables borrow the pointers of the project and its photos; neither may be freed or
    // rebuilt while merge tasks run. Excluded photos get an entry too, so that an index means the
    // same photo here and in the task records.
    const QList<photoInfo_t> &photos = project->photos;
    auto tables = std::make_unique<hdrMergeTables_t>();
    tables->photoCount = photoCount;
    for (int i = 0; i < photoCount; i++) {
        const photoInfo_t &p = photos[i];
        hdrMergePhoto_t &t = tables->photo[i];
        t.included = p.included;
        t.evLn = p.evLn;
        t.evlFix = p.evlFix;
        t.mergeBuffer = p.mergeBuffer;
        t.lowLevel = p.lowLevel;
        t.highLevel = p.highLevel;
        for (int c = 0; c < 3; c++)
            t.confidence[c] = confidence ? p.workTables[4 + c] : nullptr;
    }
    tables->responseR = project->responseR;
    tables->responseG = project->responseG;
    tables->responseB = project->responseB;
    tables->ghostWeightTable = project->ghostWeightTable;
    tables->exposurePenaltyLow = project->exposurePenaltyLow;
    tables->exposurePenaltyHigh = project->exposurePenaltyHigh;
    tables->evMinLn = evRangeOf(project).minLn;
    // A merge without ghost masks gets its tables even when these three are null.
    if (useGhostMasks && (!tables->ghostWeightTable || !tables->exposurePenaltyLow || !tables->exposurePenaltyHigh))
        return nullptr;
    return tables;
}

// Points one task's record at its chunk of every checked photo: the preview
// rows, or mappings of the photo's full-size file and ghost mask (kept alive
// in mappings), and its Smart Merge mask. False when a mapping fails.
bool pointRecordAtPhotos(_HDRgeneration_threadParams_t &r, QList<photoInfo_t> &photos, int photoCount,
                         bool preview, bool useGhostMasks,
                         const std::vector<std::unique_ptr<quint16[]>> &smartMasks,
                         std::vector<std::unique_ptr<mapping_t>> &mappings)
{
    // Needs photos that passed mergeInputsPresent, and start and count of the record already set.
    // Entries of excluded photos are not written.
    for (int i = 0; i < photoCount; i++) {
        photoInfo_t &p = photos[i];
        if (!p.included)
            continue;
        if (preview) {
            // Three samples per pixel, so the pixel offset is tripled here but not for the mask,
            // which has one byte per pixel.
            r.pixels[i] = p.preview + r.start * 3;
            r.ghostMasks[i] = useGhostMasks ? p.mask + r.start : nullptr;
        } else {
            auto m = std::make_unique<mapping_t>();
            m->file = p.tempFiles[0];
            m->data = m->file->map(r.start * 6, qint64(r.count) * 6);
            if (!m->data) {
                noteFailedMapping(mergeCoreName);
                debugLog("%s: Mapping failed #1!\n", "generateHDRworker");
                debugLog("%s: mapping of photo %d failed\n", mergeCoreName, i);
                return false;
            }
            r.pixels[i] = reinterpret_cast<const quint16 *>(m->data);
            // Handed to the caller's list because the tasks read through r.pixels long after this
            // function has returned. Letting go of it here would unmap the memory under them.
            mappings.push_back(std::move(m));
            if (useGhostMasks) {
                auto g = std::make_unique<mapping_t>();
                g->file = p.tempFiles[3];
                g->data = g->file->map(r.start, r.count);
                if (!g->data) {
                    noteFailedMapping(mergeCoreName);
                    debugLog("%s: Mapping failed #2!\n", "generateHDRworker");
                    debugLog("%s: mapping of mask %d failed\n", mergeCoreName, i);
                    return false;
                }
                r.ghostMasks[i] = g->data;
                mappings.push_back(std::move(g));
            }
        }
        // The mask covers the whole image, so the record points at its own start within it.
        if (r.method == 1)
            r.smartMasks[i] = smartMasks[size_t(i)].get() + r.start;
    }
    return true;
}

} // namespace

// The Smart Merge masks, one per checked photo (from the preview's luminance
// or the full-size file).
bool generateHDRworker::buildSmartMasks(std::vector<std::unique_ptr<quint16[]>> &smartMasks, int photoCount,
                                        qint64 n)
{
    // The masks of all included photos are in memory at once, at 2 bytes per pixel each: 48 MB per
    // photo for 24 megapixels. Excluded photos keep an empty entry, so the vector is indexed like
    // photos.
    QList<photoInfo_t> &photos = opt.project->photos;
    for (int i = 0; i < photoCount; i++) {
        if (!photos[i].included)
            continue;
        smartMasks[size_t(i)].reset(newLargeArray<quint16>(size_t(n), mergeCoreName));
        if (!smartMasks[size_t(i)]) {
            debugLog("%s: Failed to allocate memory for Smart Merge mask #%d.\n", mergeCoreName, i);
            return false;
        }
        if (opt.preview) {
            const quint16 *px = photos[i].preview;
            // The same luminance as in smartMergeMask, but without the smoothing that the
            // full-size masks get.
            for (qint64 k = 0; k < n; k++, px += 3)
                smartMasks[size_t(i)][size_t(k)] = quint16((54u * px[0] + 183u * px[1] + 19u * px[2]) >> 8);
        } else if (!smartMergeMask(smartMasks[size_t(i)].get(), i)) {
            return false;
        }
        // Looked at after each photo, as filtering a full-size mask is slow; false then makes the
        // merge end before it has written a pixel.
        if (hdrBreakFlag.load())
            return false;
    }
    return true;
}

// Merges the included photos into level 0 of hdrImage, at preview or full size, and gathers the
// smallest and largest value in minHDR and maxHDR. A preview merge writes into the same buffer and
// so replaces a full-size image there. Once the rounds have begun, a false return leaves the image
// partly written.
bool generateHDRworker::generateHDR_core()
{
    processingProject *project = opt.project;
    QList<photoInfo_t> &photos = project->photos;
    const bool preview = opt.preview;
    const qint64 width = preview ? project->previewWidth : project->width;
    const qint64 height = preview ? project->previewHeight : project->height;
    const qint64 n = width * height;
    // 16384 pixels per chunk for a preview, 131072 for the full size. A full-size merge of 300000
    // pixels is cut into 131072, 131072 and 37856.
    const qint64 chunk = preview ? 0x4000 : 0x20000;
    const int tasks = taskCount();
    const int photoCount = std::min<int>(photos.size(), HDR_MAX_PHOTOS);
    // Ghost masks belong to method 0; with another method the option is ignored here and the masks
    // are not required.
    const bool useGhostMasks = opt.ghostRemoval && opt.method == 0;
    float *output = static_cast<float *>(project->hdrImage.levels[0].data);
    // Three floats make 12 bytes per pixel. The product is formed in size_t, so large images do
    // not overflow.
    if (n <= 0 || !output || project->hdrImage.levelBytes(0) < size_t(n) * 12
        || (opt.method == 0 && !project->responseR)) {
        debugLog("%s: no image to merge into\n", mergeCoreName);
        return false;
    }
    QElapsedTimer timer;
    if (!preview) {
        debugLog("Generate HDR...\n");
        timer.start();
    }

    if (!mergeInputsPresent(photos, photoCount, opt.method, preview, useGhostMasks, n))
        return false;
    std::vector<std::unique_ptr<quint16[]>> smartMasks(static_cast<size_t>(photoCount));
    if (opt.method == 1 && !buildSmartMasks(smartMasks, photoCount, n))
        return false;
    // Both are needed: the caller sets confidenceTablesValid once matchTonesToMerge has succeeded,
    // and before that the work tables do not hold gains for this merge.
    const bool confidence = noiseWeighting && confidenceTablesValid;
    const std::unique_ptr<hdrMergeTables_t> tables = buildMergeTables(project, photoCount, confidence, useGhostMasks);
    if (!tables)
        return false;
    if (useGhostMasks && noiseWeighting && !confidenceTablesValid)
        debugLog("%s: confidence tables not prepared, masked pixels use neutral tables\n", mergeCoreName);

    // Everything that is the same for all chunks; each record below starts as a copy and adds its
    // range and its photo pointers.
    _HDRgeneration_threadParams_t common;
    common.project = project;
    common.exposureReference = (noiseWeighting || !opt.ghostRemoval) ? opt.exposureReference : 0.0;
    common.method = opt.method;
    common.ghostRemoval = useGhostMasks;
    common.ghostRemovalRepair = opt.ghostRemovalRepair;
    // A strength of 5 is neutral (offset 0), 0 gives 0.5 and 10 gives -0.5.
    common.smartMergeOffset = (5 - opt.smartMergeStrength) / 10.0;
    common.width = int(width);
    common.noiseWeighting = confidence;
    common.output = output;
    common.tables = tables.get();

    // Rounds of a few chunks per task, taken as the tasks become free (a core
    // busy with something else holds up no round); the value range is
    // gathered as the rounds finish.
    bool first = true, ok = true;
    qint64 next = 0;
    while (next < n && ok) {
        std::vector<_HDRgeneration_threadParams_t> records;
        // Lives for one round: its end releases the round's mappings, so the address space in use
        // depends on the number of tasks and not on the image size. It must outlast runBalanced.
        std::vector<std::unique_ptr<mapping_t>> mappings;
        for (int t = 0; t < tasks * BALANCED_RANGES_PER_TASK && next < n && ok; t++) {
            _HDRgeneration_threadParams_t r = common;
            r.start = next;
            r.count = int(std::min(chunk, n - next));
            next += r.count;
            ok = pointRecordAtPhotos(r, photos, photoCount, preview, useGhostMasks, smartMasks, mappings);
            if (ok)
                records.push_back(r);
        }
        if (!ok)
            break;
        // Each chunk writes its range to its own slot, so the tasks need no lock.
        std::vector<double> mins(records.size()), maxs(records.size());
        runBalanced(int(records.size()), tasks,
                    [&](int k, int) { mergeChunk(records[size_t(k)], &mins[size_t(k)], &maxs[size_t(k)]); });
        for (size_t k = 0; k < records.size(); k++) {
            // The first chunk replaces the values of an earlier merge, which would otherwise widen
            // the new range.
            if (first) {
                minHDR = mins[k];
                maxHDR = maxs[k];
                first = false;
            } else {
                minHDR = std::min(minHDR, mins[k]);
                maxHDR = std::max(maxHDR, maxs[k]);
            }
        }
        if (!preview)
            testPauseAt("merge");
        // Breaks are seen between rounds, when no task is running. One that arrives during the
        // last round still makes the result false, although all pixels are written.
        if (hdrBreakFlag.load() || abortBackgroundFlag.load())
            ok = false;
    }
    debugLog("minHDR=%lf, maxHDR=%lf\n", minHDR, maxHDR);
    if (!preview)
        debugLog("%s: %lld ms\n", mergeCoreName, (long long)timer.elapsed());
    return ok;
}

// ---------------------------------------------------------------- saving

bool generateHDRworker::saveHdrFile()
{
    // Writes level 0 of hdrImage in the format named by the suffix, upper or lower case alike. It
    // relies on minHDR and maxHDR from the full-size merge just done. On false, saveError holds
    // the reason unless the wait was broken off, which clears saveAttempted instead.
    processingProject *project = opt.project;
    const QString suffix = QFileInfo(opt.outputPath).suffix().toLower();
    const float *image = static_cast<const float *>(project->hdrImage.levels[0].data);
    const bool normalise = opt.normalizeHdrFile;
    const int w = project->width, h = project->height;
    // Each writer saves through checkedSaveFile: a failed save keeps an older file.
    const QString &path = opt.outputPath;
    // Another save of this file (another run of the program) is waited for:
    // between this write and the metadata added afterwards, nobody else may
    // replace or rewrite the file. A turn handed over with the run (held
    // since the name was chosen) is this file's when it names the same file.
    if (!hdrFileTurn
        || QFileInfo(hdrFileTurn->targetPath()).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
        hdrFileTurn = std::make_unique<saveTurn>(path);
    if (!hdrFileTurn->take(saveTurn::WAIT_MS, "generateHDRworker::saveHdrFile", &hdrBreakFlag)) {
        // Asked before the reset, which destroys the object that knows the answer. It separates a
        // file that is still in use from a wait ended by hdrBreakFlag.
        const bool busy = hdrFileTurn->busy();
        hdrFileTurn.reset();
        if (!busy) {
            // Broken off while waiting: nothing was tried.
            saveAttempted = false;
            return false;
        }
        saveError = QStringLiteral("another save of that file is under way");
        return false;
    }
    bool ok = false;
    if (suffix == "hdr") {
        ok = imageSaver::saveRadianceRGBE(path, w, h, image, normalise, minHDR, maxHDR, opt.replaceReadOnly,
                                          &saveError, &saveErrno);
    } else if (suffix == "exr") {
        ok = imageSaver::saveOpenEXR(path, w, h, image, normalise, minHDR, maxHDR, opt.replaceReadOnly, &saveError,
                                     &saveErrno);
    } else if (suffix == "tif") {
        hdrTiffExif_t exif;
        // The Exif data comes from the first included photo, and the break at the end of the loop
        // stops there. Without an included photo the fields stay at their defaults.
        for (const photoInfo_t &p : project->photos) {
            if (!p.included)
                continue;
            // These are fixed-size character arrays that need not end in a zero byte, so the
            // length is limited to the size of the field.
            exif.make = QString::fromLatin1(p.exif.make, int(qstrnlen(p.exif.make, sizeof p.exif.make))).trimmed();
            exif.model = QString::fromLatin1(p.exif.model, int(qstrnlen(p.exif.model, sizeof p.exif.model))).trimmed();
            exif.dateTime =
                QString::fromLatin1(p.exif.dateTime, int(qstrnlen(p.exif.dateTime, sizeof p.exif.dateTime))).trimmed();
            exif.exposureTime = p.exif.exposureTime;
            exif.fNumber = p.exif.fNumber;
            exif.focalLength = p.exif.focalLength;
            exif.exposureBias = p.exif.exposureBias;
            exif.iso = p.exif.iso;
            // The lens name is the one given to setLensExif, not a field of the photo's record.
            exif.lensModel = exifLens;
            break;
        }
        const bool deflate = opt.deflateHdrTiff;
        ok = saveHdrTiff(path, w, h, image, normalise, minHDR, maxHDR, deflate, &exif, opt.replaceReadOnly, &saveError,
                         &saveErrno);
    } else {
        debugLog("%s: unknown HDR format '%s'\n", "generateHDRworker::saveHdrFile", qUtf8Printable(suffix));
        saveError = QStringLiteral("unknown HDR format \"%1\"").arg(suffix);
        return false;
    }
    if (!ok)
        debugLog("%s: Cannot write file %s (%s).\n", "generateHDRworker::saveHdrFile", qUtf8Printable(path),
                 qUtf8Printable(saveError));
    return ok;
}

// ---------------------------------------------------------------- preprocessing

bool generateHDRworker::hdrPreprocess()
{
    // Runs applyResponseCurveThread over the merged image and derives lcCorrection and hdrMedian
    // from the histograms it counts. Needs the minHDR and maxHDR of the merge that filled the
    // image.
    debugLog("HDR preprocess...\n");
    QElapsedTimer timer;
    timer.start();
    processingProject *project = opt.project;
    float *image = static_cast<float *>(project->hdrImage.levels[0].data);
    const qint64 n = qint64(project->width) * project->height;
    if (!image || n <= 0)
        return false;
    // A few ranges per task, taken as the tasks become free; each range
    // counts into its own histogram (the kernel zeroes it).
    const int tasks = int(std::min<qint64>(taskCount(), n));
    // Neither number exceeds the pixel count, so no range is empty even for a tiny image.
    const int ranges = int(std::min<qint64>(qint64(tasks) * BALANCED_RANGES_PER_TASK, n));
    std::vector<std::vector<int>> histograms(static_cast<size_t>(ranges), std::vector<int>(HDR_HISTOGRAM_BINS));
    runBalanced(ranges, tasks, [&](int i, int) {
        _applyResponseCurve_threadParams_t p;
        p.histogram = histograms[size_t(i)].data();
        p.image = image;
        p.minimum = float(minHDR);
        p.maximum = float(maxHDR);
        p.method = opt.method;
        const range_t part = taskRange(n, ranges, i);
        p.first = part.first;
        p.end = part.end;
        applyResponseCurveThread(p);
    });
    // The counts of all ranges are added in 64 bits, after the tasks are done, so the order in
    // which they finished makes no difference.
    std::vector<qint64> sum(HDR_HISTOGRAM_BINS, 0);
    for (const auto &h : histograms)
        for (int k = 0; k < HDR_HISTOGRAM_BINS; k++)
            sum[size_t(k)] += h[size_t(k)];
    const exposureStatistics_t s = exposureCorrection(sum.data(), HDR_HISTOGRAM_BINS, n);
    // noiseFiltering scales its strength by hdrMedian, so these have to be stored before it runs.
    project->hdrState.lcCorrection = s.lcCorrection;
    project->hdrState.hdrMedian = s.hdrMedian;
    debugLog("%s: %lld ms\n", "generateHDRworker::hdrPreprocess", (long long)timer.elapsed());
    return true;
}

// Counterpart of hdrPreprocess for a single photo: reads the full-size file of the first included
// photo into outputImage and converts it from there into the float image.
bool generateHDRworker::ldrPreprocess()
{
    debugLog("LDR preprocess...\n");
    QElapsedTimer timer;
    timer.start();
    processingProject *project = opt.project;
    int index = -1;
    for (int i = 0; i < project->photos.size() && index < 0; i++)
        if (project->photos[i].included)
            index = i;
    float *image = static_cast<float *>(project->hdrImage.levels[0].data);
    const qint64 n = qint64(project->width) * project->height;
    // The order of the tests matters: photos[index] is reached only when an included photo was
    // found.
    if (index < 0 || !image || n <= 0
        || !project->readFromTempFile(project->photos[index], 0, project->outputImage, n * 6)) {
        debugLog("%s: no photo to enhance\n", "generateHDRworker::ldrPreprocess");
        return false;
    }
    // Fixed values take the place of the measured statistics. In noiseFiltering a median of 0.4
    // gives a factor of 2 x 0.4 = 0.8.
    project->hdrState.lcCorrection = 1.0;
    project->hdrState.hdrMedian = 0.4;
    const quint16 *source = static_cast<const quint16 *>(project->outputImage.levels[0].data);
    const int tasks = int(std::min<qint64>(taskCount(), n));
    const taskResult_t result = runTasks(tasks, [&](int i) {
        _LDRenhancementPreprocess_threadParams_t p;
        p.source = source;
        p.destination = image;
        p.width = project->width;
        const range_t part = taskRange(n, tasks, i);
        p.first = part.first;
        p.end = part.end;
        return ldrEnhancementPreprocessThread(p);
    });
    debugLog("%s: %lld ms\n", "generateHDRworker::ldrPreprocess", (long long)timer.elapsed());
    return result == taskResult_t::done;
}

// Filters hdrImage in place, one YCbCr channel after the other; true without any work when the
// filter is off. outputImage is used as a work plane, so a photo read into it by ldrPreprocess
// must have been converted before.
bool generateHDRworker::noiseFiltering()
{
    if (!opt.noiseFilter)
        return true;
    processingProject *project = opt.project;
    const int w = project->width, h = project->height;
    const qint64 n = qint64(w) * h;
    float *image = static_cast<float *>(project->hdrImage.levels[0].data);
    float *plane1 = static_cast<float *>(project->outputImage.levels[0].data);
    // One float per pixel has to fit into the borrowed plane.
    if (!image || !plane1 || n <= 0 || project->outputImage.levelBytes(0) < size_t(n) * 4)
        return false;
    // Every buffer the filter needs is there before the image turns to YCbCr.
    const int tasks = idealThreadCount(false);
    std::unique_ptr<float[]> plane2(newLargeArray<float>(size_t(n), "generateHDRworker::noiseFiltering"));
    if (!plane2)
        return false;
    // Sized for this number of tasks, so denoiseChannel below has to be given the same number.
    std::unique_ptr<float[]> scratch(
        newLargeArray<float>(denoiseScratchFloats(h, tasks), "generateHDRworker::noiseFiltering"));
    if (!scratch)
        return false;
    const double d = denoiseSoftness(opt.noiseFilterSoftness);
    debugLog("Noise filtering...\n");
    QElapsedTimer timer;
    timer.start();
    // From here to fromYCbCrParallel there must be no early return, or the image would stay in
    // YCbCr.
    project->toYCbCrParallel();

    const double median = project->hdrState.hdrMedian;
    // Strength by image size, setting and brightness. With a shorter side of 3000, a setting of 50
    // and a median of 0.4 it is 1 x 0.03 x 0.8 = 0.024. Sides below 600 count as 600. Medians
    // below 0.06 use 0.12, the value that 2 x median has at that point, so the factor does not
    // jump and dark images keep some filtering.
    double s = std::max(600, std::min(w, h)) / 3000.0 * (opt.noiseFilterStrength * 0.0006)
               * (median < 0.06 ? 0.12 : 2.0 * median);
    const QList<photoInfo_t> &photos = project->photos;
    // An image opened from an HDR file has no photos whose ISO could be used, so its strength
    // stays as computed.
    if (!opt.hdrFileInput && !photos.isEmpty()) {
        double iso = 0.0;
        bool rawWithoutFilter = false;
        const bool rawFilterOn = opt.rawNoiseFilterOn;
        for (const photoInfo_t &p : photos) {
            // An ISO of 0 means it is unknown and counts as 100. The mean is taken over all
            // photos, excluded ones too: 0, 800 and 1600 give 833, which falls into the 1.6 step.
            iso += p.exif.iso == 0 ? 100 : p.exif.iso;
            rawWithoutFilter |= p.isRaw && !rawFilterOn;
        }
        iso /= photos.size();
        if (iso >= 1600)
            s *= 1.8;
        else if (iso >= 800)
            s *= 1.6;
        else if (iso >= 400)
            s *= 1.4;
        // One raw photo loaded without its own noise filter is enough for the increase. Three such
        // photos at a mean ISO of 833 end at 1.6 x 1.4 / 1.2, about 1.87 times the base strength.
        if (rawWithoutFilter)
            s *= 1.4;
        if (photos.size() > 1)
            s /= 1.2;
    }
    bool complete = true;
    // The work buffers are shared by the three channels, so these run one after another and the
    // tasks split the work inside a channel.
    for (int c = 0; c < 3 && complete; c++) {
        debugLog("Noise filtering (%d)...\n", c);
        complete = denoiseChannel(w, h, s, d, image, plane1, plane2.get(), scratch.get(), c, tasks);
    }
    // Back to RGB in every case: later stages read the image as RGB. After a
    // break the image is only partly filtered and the caller marks it invalid.
    project->fromYCbCrParallel();
    debugLog("%s: %lld ms\n", "generateHDRworker::noiseFiltering", (long long)timer.elapsed());
    return complete;
}

// ---------------------------------------------------------------- stages

void generateHDRworker::markWithoutResult()
{
    // Used after a failed or broken-off merge, when hdrImage may hold a mixture of old and new
    // pixels that must not be shown or saved as a result.
    hdrGenerationState_t &s = opt.project->hdrState;
    s.resultValid = false;
    s.hdrPresent = false;
    s.ldrResult = false;
    s.fourthFlag = false;
}

jobResult_t generateHDRworker::generateHDR_function()
{
    // Expects generateHDR_prepare to have run. Each step starts only if the one before it
    // succeeded and no break was asked for; the flags that declare the image valid are set last.
    processingProject *project = opt.project;
    bool ok = true;
    if (opt.ghostRemoval) {
        // Slot 3 is emptied first, so that a mask from an earlier run cannot pass for a new one if
        // making the masks fails.
        for (photoInfo_t &p : project->photos)
            project->closeTempFiles(p, 3);
        // Without every photo's mask there is nothing to merge: the merge
        // would refuse the missing files (a shortage still ends the stage
        // with the memory reason).
        deghostWorker masks(project, opt.ghostRemovalSmoothness);
        ok = masks.makeAntiGhostMasks(true);
        // With a break pending this branch is skipped, and the stage ends as cancelled below
        // instead of blaming the disk.
        if (!ok && masks.maskWriteError && !hdrBreakFlag.load()) {
            // The merge would refuse the photos without their masks: the
            // reason is the session folder's (a full disk), said as such.
            status = tr("Cannot write temporary file: %1").arg(writeFailureText(masks.maskWriteError));
            markWithoutResult();
            return stageEnded(taskResult_t::failed, status);
        }
    }
    ok = ok && !hdrBreakFlag.load() && generateHDR_core();
    if (ok && !hdrBreakFlag.load()) {
        saved = false;
        // The file is written before the noise filter changes hdrImage in place, so it holds the
        // merge itself. A failed save leaves ok true: the image in memory is still good, and the
        // caller learns of the failure from saved and saveError.
        saveAttempted = opt.saveHDR && opt.method == 0;
        if (saveAttempted)
            saved = saveHdrFile();
        // Raised while the image is changed in place and, for a time, held in YCbCr; other code
        // can tell from it that the pixels are not ready to be read.
        imageBusyFlag = true;
        ok = hdrPreprocess() && noiseFiltering();
        imageBusyFlag = false;
    }
    const taskResult_t result = stageResultOf(ok);
    if (result != taskResult_t::done) {
        markWithoutResult();
        return stageEnded(result, status);
    }
    // Started once the filter is done, since it would otherwise begin from pixels that are still
    // changing.
    if (opt.localContrastAhead)
        project->startLocalContrastAhead();
    if (project->preview16 && project->previewDivisor > 0)
        boxDownsampleToRgb16(project->previewDivisor, project->width, project->height,
                             static_cast<const float *>(project->hdrImage.levels[0].data), false, 1.0,
                             project->preview16);
    // The further levels still belong to the image that was there before, so they are rebuilt from
    // the new level 0.
    project->hdrImage.buildLevelsFrom(0, taskCount());
    // The photo list shows the photos as they went into this image (their
    // previews may have been aligned or corrected since they were loaded):
    // each photo's thumbnail on its own task (the records are taken here, so
    // that the list is not touched from the tasks).
    std::vector<photoInfo_t *> records;
    // The loop through the non-const list makes any copy a shared QList needs here, on one thread.
    // The pointers hold as long as the list is not changed, and runTasks returns before they go
    // out of scope.
    for (photoInfo_t &p : project->photos)
        records.push_back(&p);
    runTasks(int(records.size()), [&](int i) { project->makePhotoThumbnail(*records[size_t(i)]); });
    // Set after the levels and thumbnails are complete, so that resultValid does not announce a
    // half-finished state.
    project->hdrState.hdrPresent = true;
    project->hdrState.ldrResult = false;
    project->hdrState.resultValid = true;
    return stageEnded(taskResult_t::done);
}

jobResult_t generateHDRworker::generateLDR_function()
{
    // The path for a single photo: no masks, no merge and no file, and the tables of
    // generateHDR_prepare are not used.
    processingProject *project = opt.project;
    imageBusyFlag = true;
    const bool ok = ldrPreprocess() && noiseFiltering();
    imageBusyFlag = false;
    project->hdrImage.buildLevelsFrom(0, taskCount());
    hdrGenerationState_t &s = project->hdrState;
    // Success is shown by ldrResult alone; hdrPresent and resultValid stay false because there is
    // no merged image. After a failure or a break ldrResult is taken back below.
    s.hdrPresent = false;
    s.resultValid = false;
    s.ldrResult = true;
    const taskResult_t result = stageResultOf(ok);
    if (result != taskResult_t::done) {
        // A broken-off enhancement leaves a partly converted image: no result.
        s.fourthFlag = false;
        s.ldrResult = false;
        return stageEnded(result, status);
    }
    return stageEnded(taskResult_t::done);
}
