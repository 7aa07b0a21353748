/*
 * Runs lens correction and automatic alignment over a set of photos as two independent passes,
 * each reporting through a result record. Both start that record with the incoming size, so an
 * early return reports unchanged dimensions. Each then hands the pass to a worker with the
 * caller's resize callback attached before the work starts, and takes the new size from the crop
 * rectangle only after success.
 */
#include "hdr/hdrGeometryStages.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "hdr/lensCorrectionWorker.h"
#include "hdr/lensIdentification.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString stageText(const char *text)
{
    // The context string is part of the lookup key: with another one, translations filed under
    // generateHDRworker are not found and the source text is shown.
    return QCoreApplication::translate("generateHDRworker", text);
}

} // namespace

geometryStageResult_t lensCorrectionStage(const lensfunDb &db, const QString &exifCamera,
                                          const QString &exifLens, double focalLength,
                                          const geometryPass_t &pass,
                                          const std::function<void(int, int)> &afterResize)
{
    geometryStageResult_t r;
    r.newWidth = pass.width;
    r.newHeight = pass.height;
    debugLog("Lens correction prior to HDR generation...\n");
    // The same identification as the lens-correction dialog's: only a
    // camera and a lens of the photos themselves are used here, never the
    // stand-ins offered for a choice by hand.
    const lensIdentification_t id = identifyCameraAndLens(db, exifCamera, exifLens, focalLength);
    const int camera = id.camera, lens = id.lens;
    lensCalibData calib;
    double minFocal = 0, maxFocal = 0;
    // The order matters: camera and lens serve as database indexes only once identification has
    // succeeded.
    const bool found = id.result == LENS_IDENTIFIED &&
                       db.getCalibData(calib, minFocal, maxFocal, db.cameraAt(camera), db.lensAt(lens),
                                       focalLength);
    if (!found) {
        r.statusText = stageText("Camera and lens models cannot be determined.");
        return r;
    }
    // The crop uses the same 0.5, 0.5 centre as the worker below; change both together.
    const lensCropRect_t crop = computeLensCropRect(
        pass.width, pass.height, lensCropStep(pass.width, pass.height), calib, 0.5, 0.5,
        pass.threadCount);
    lensCorrectionWorker worker(pass, calib, true, crop, 0.5, 0.5);
    worker.afterResize = afterResize;
    // Set before the call, so that a failed correction also reports it.
    r.photosTouched = true;
    if (!worker.correct()) {
        r.statusText = stageText("Lens correction failed: the photos could not be stored.");
        if (worker.writeError())
            r.statusText += QLatin1Char(' ') + writeFailureText(worker.writeError());
        return r;
    }
    r.ok = true;
    // Crop edges are inclusive: left 10 and right 4009 give a width of 4000.
    r.newWidth = crop.right - crop.left + 1;
    r.newHeight = crop.bottom - crop.top + 1;
    r.statusText = stageText("Detected camera and lens") + QStringLiteral(": ") +
                   db.cameraAt(camera).model + QStringLiteral(", ") + db.lensAt(lens).model;
    return r;
}

geometryStageResult_t autoAlignStage(const geometryPass_t &pass, const std::vector<double> &ev,
                                     int baseIndex,
                                     const std::function<void(int, int)> &afterResize,
                                     bool *applied)
{
    geometryStageResult_t r;
    r.newWidth = pass.width;
    r.newHeight = pass.height;
    if (applied)
        *applied = false;
    debugLog("Auto alignment prior to HDR generation (midId=%d)...\n", baseIndex);
    alignmentWorker worker(pass, ev, baseIndex);
    alignmentParams_t params;
    params.baseIndex = baseIndex;
    params.toAlign = -1;
    params.method = ALIGN_METHOD_PERSPECTIVE;
    params.cropAutomatically = true;
    worker.setParams(params);
    worker.afterResize = afterResize;
    if (!worker.autoAlignEx()) {
        r.statusText = worker.errorText;
        return r;
    }
    r.unalignedPhotos = worker.unaligned;
    // Photos past ALIGN_MAX_PHOTOS get no entry, so transforms can be shorter than the photo list.
    const int count = std::min(pass.photoCount, ALIGN_MAX_PHOTOS);
    for (int k = 0; k < count; ++k) {
        alignTransform_t t = worker.transforms[k];
        if (k == baseIndex)
            t.setIdentity();
        r.transforms.push_back(t);
    }
    // A break here still returns ok, with the transforms filled and the size unchanged; only
    // applied, left false, tells the caller that no photo was rewritten.
    if (hdrBreakFlag) {
        r.ok = true;
        return r;
    }
    if (!worker.applyAlignment()) {
        // The transforms stay filled on this failure, so their presence does not mean they were
        // applied.
        r.statusText = worker.errorText;
        return r;
    }
    if (applied)
        *applied = true;
    r.ok = true;
    r.newWidth = worker.cropRect.right - worker.cropRect.left + 1;
    r.newHeight = worker.cropRect.bottom - worker.cropRect.top + 1;
    return r;
}
