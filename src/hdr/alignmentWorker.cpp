/*
 * Finds the transforms that line photos up with a base photo and then rewrites the photo images
 * with them. The transforms array links the two stages: autoAlignEx or transformFromPins fills it,
 * and applyAlignment reads it, so the filling has to come first. applyAlignment also settles the
 * crop and takes the cropped size over into pass. The doAutoAlign and doApplyAlignment wrappers
 * turn the outcome into a job result, which they both emit and return.
 */
#include "hdr/alignmentWorker.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "hdr/projectGeometry.h"
#include "platform/resourceShortage.h"
#include "project/backgroundJob.h"

#include <algorithm>

alignmentWorker::alignmentWorker(const geometryPass_t &pass, const std::vector<double> &ev,
                                 int baseIndex, QObject *parent)
    : QObject(parent), pass(pass), ev(ev)
{
    params.baseIndex = baseIndex;
    // The crop's edges are inclusive: a width of 100 ends at 99.
    cropRect.right = pass.width - 1;
    cropRect.bottom = pass.height - 1;
}

alignmentWorker::alignmentWorker(processingProject *project, QObject *parent)
    : alignmentWorker(geometryPassOf(project), projectExposureValues(project),
                      projectBasePhoto(project), parent)
{
    // The project pointer is kept in the callback, so the project must outlive any applyAlignment
    // call on this worker.
    afterResize = [this, project](int w, int h) { viewsMade = projectAfterAlignment(project, w, h); };
}

alignmentWorker::~alignmentWorker() = default;

void alignmentWorker::setParams(const alignmentParams_t &p)
{
    // Replaces the whole record, including the baseIndex given to the constructor, so p must carry
    // the right one.
    params = p;
}

namespace {

// Work that failed after memory was refused meanwhile failed for want of it,
// whatever step noticed: the photos are not to blame.
QString alignmentFailureReason(quint64 shortagesBefore, const QString &reason)
{
    return resourceShortageCount() != shortagesBefore ? jobResult_t::notEnoughMemory().message : reason;
}

} // namespace

bool alignmentWorker::autoAlignEx()
{
    errorText.clear();
    // Read before the search, so that memory refused during it shows up as a changed count.
    const quint64 shortages = resourceShortageCount();
    const int count = std::min(pass.photoCount, ALIGN_MAX_PHOTOS);
    autoAlignSource_t src;
    src.width = pass.width;
    src.height = pass.height;
    src.photoCount = count;
    src.ev = ev;
    // Brings the list to one value per photo: missing exposure values become 0 and surplus ones
    // are dropped.
    src.ev.resize(size_t(count), 0.0);
    src.threadCount = pass.threadCount;
    src.workBuffer = pass.workIn;
    const geometryPass_t photos = pass;
    // Three 16-bit samples per pixel, so 4000 x 3000 needs 72,000,000 bytes; widening the first
    // factor keeps the product from overflowing an int.
    const int64_t bytes = int64_t(pass.width) * pass.height * 3 * int64_t(sizeof(uint16_t));
    src.readPhoto = [photos, bytes](int k, uint16_t *rgb) {
        return readPhotoImage(photos.photo(k), rgb, bytes);
    };
    src.histogramMatch = histogramMatch ? histogramMatch : pass.histogramMatch;
    src.progress = [this](int rows) { emit incProgress(rows); };

    autoAlignResult_t out;
    unaligned.clear();
    const bool ok = autoAlignPhotos(src, params.baseIndex, params.toAlign, out);
    if (!ok) {
        errorText = alignmentFailureReason(shortages, out.error);
        return false;
    }
    for (int k = 0; k < count && k < int(out.aligned.size()); ++k)
        if (!out.aligned[size_t(k)] && k != params.baseIndex && (params.toAlign == -1 || params.toAlign == k))
            unaligned.push_back(k);
    // Only selected photos are overwritten; the base and the others keep their earlier transforms
    // and pins. With four photos and base 1, toAlign -1 selects 0, 2 and 3, while toAlign 2
    // selects just photo 2. Photos listed in unaligned are copied as well.
    for (int k = 0; k < count && k < int(out.transforms.size()); ++k) {
        const bool selected = k != params.baseIndex && (params.toAlign == -1 || params.toAlign == k);
        if (!selected)
            continue;
        transforms[k] = out.transforms[size_t(k)];
        for (int i = 0; i < 4; ++i) {
            basePins[k][i] = out.basePins[size_t(k)][size_t(i)];
            photoPins[k][i] = out.photoPins[size_t(k)][size_t(i)];
        }
    }
    return true;
}

void alignmentWorker::transformFromPins(int photo, const alignPin_t *base, const alignPin_t *own)
{
    if (photo < 0 || photo >= ALIGN_MAX_PHOTOS)
        return;
    // Without both pin sets the photo gets the identity transform, which clears an earlier fit.
    if (!base || !own)
        transforms[photo].setIdentity();
    else
        fitTransform(params.method, own, base, transforms[photo]);
    debugLog("AI %d\n", photo);
    for (int i = 0; i < 8; ++i)
        debugLog("ai[%d]=%lf\n", i, transforms[photo].a[i]);
    debugLog("\n");
}

bool alignmentWorker::applyAlignment()
{
    errorText.clear();
    const quint64 shortages = resourceShortageCount();
    applied = false;
    // Starts as true so that a worker without an afterResize callback does not report missing
    // views.
    viewsMade = true;
    const int W = pass.width, H = pass.height;
    const int count = std::min(pass.photoCount, ALIGN_MAX_PHOTOS);
    if (params.cropAutomatically) {
        cropRect = computeAlignedCrop(W, H, params.baseIndex, params.method, transforms, count);
    } else {
        cropRect = alignCrop_t();
        cropRect.right = W - 1;
        cropRect.bottom = H - 1;
    }
    // A copy, so that the capped photo count and the counting progress callback do not stay in
    // pass.
    geometryPass_t p = pass;
    p.photoCount = count;
    p.progress = [this](int rows) {
        progressCounter += uint64_t(rows);
        emit incProgress(rows);
    };
    int failed = 0;
    if (!alignPhotoImages(p, transforms, params.method, cropRect, &failed)) {
        // A full disk is named as such: the search itself went well.
        QString reason = tr("The aligned photos could not be stored; the photos are unchanged.");
        if (p.writeError)
            reason += QLatin1Char(' ') + writeFailureText(p.writeError);
        errorText = alignmentFailureReason(shortages, reason);
        return false;
    }
    // Both edges belong to the crop, hence the 1: columns 10 to 109 are 100 wide. The size is
    // stored only after the images were written, so a failure leaves pass at the old size.
    const int sx = cropRect.right - cropRect.left + 1, sy = cropRect.bottom - cropRect.top + 1;
    pass.width = sx;
    pass.height = sy;
    if (afterResize)
        afterResize(sx, sy);
    applied = true;
    return true;
}

jobResult_t alignmentWorker::doAutoAlign()
{
    result = autoAlignEx();
    // A search stopped by the break flag still ends well (with the
    // transforms found so far); its result says it was stopped.
    jobResult_t r;
    // Failure is tested first, so a failed search is reported as failed even when the break flag
    // is set.
    if (!result)
        r = jobResult_t::failure(errorText);
    else if (hdrBreakFlag.load())
        r = jobResult_t::stopped();
    emit finished(r);
    return r;
}

jobResult_t alignmentWorker::doApplyAlignment()
{
    jobResult_t r = applyAlignment() ? jobResult_t() : jobResult_t::failure(errorText);
    // The images are already rewritten at this point, so missing views add a message instead of
    // turning the result into a failure.
    if (r.done() && !viewsMade)
        r.message = jobResult_t::notEnoughMemory().message;
    emit finished(r);
    return r;
}
