/*
 * Turns a preset's settings into a small picture: they are laid over the project's scratch record,
 * that record's tables are built, and the tone-mapped bytes are packed into a QImage. The single
 * render and the job loop meet in renderLocked and take the same mutex first, because each preset
 * overwrites the scratch record. The copy and table helpers take no lock themselves, so their
 * caller must have the record to itself.
 */
#include "documents/presetThumbWorker.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "project/colorMaths.h"
#include "project/curveMaths.h"
#include "project/processingProject.h"
#include "project/toneMappingTables.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <vector>

namespace
{
QMutex &runLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

void keepLockedPanelValues(processingParams_t *target, const processingParams_t &source, const lockedPanels_t &locked)
{
    if (locked.isEmpty())
        return;
    // Tone mapping and levels are skipped even when the locked set contains them, so target keeps
    // its own values there.
    for (const processingParamField_t &f : processingParamFields())
        if (f.panel != processingPanel_e::toneMapping && f.panel != processingPanel_e::levels && locked.contains(f.panel))
            f.set(*target, f.get(source));
    if (locked.contains(processingPanel_e::colorSaturation)) {
        target->hueSelectivePoints = source.hueSelectivePoints;
        target->brightnessSelectivePoints = source.brightnessSelectivePoints;
    }
}

void copySettingsKeepingTables(processingParams_t *target, const processingParams_t &source)
{
    if (target == &source)
        return;
    // The assignment below also overwrites the table pointers; without this copy to restore them
    // from, target would share source's tables and a later build would write into them.
    const processingParams_t tables = *target;
    *target = source;
    target->precalculated = tables.precalculated;
    for (int i = 0; i < PP_CURVE_COUNT; ++i)
        target->curveLut[i] = tables.curveLut[i];
    for (int i = 0; i < 4; ++i) {
        target->histograms[i] = tables.histograms[i];
        target->cumulative[i] = tables.cumulative[i];
    }
    for (int i = 0; i < 3; ++i) {
        target->channelLut[i] = tables.channelLut[i];
        target->rgbMultipliers[i] = tables.rgbMultipliers[i];
    }
    target->vignetteProfile = tables.vignetteProfile;
    target->vignetteProfileCount = tables.vignetteProfileCount;
    target->maskToneTable = tables.maskToneTable;
    target->maskWeightTable = tables.maskWeightTable;
    target->hueSelectiveTable = tables.hueSelectiveTable;
    target->brightnessSelectiveTable = tables.brightnessSelectiveTable;
    std::copy(&tables.colorMatrix[0][0], &tables.colorMatrix[0][0] + 16, &target->colorMatrix[0][0]);
    target->layerIndex = tables.layerIndex;
    target->layerTag = tables.layerTag;
}

void preparePresetTables(processingProject *project, processingParams_t *p, bool skipMaskToneTable)
{
    // Cleared first and set again as the last step, so the record is not marked ready while its
    // tables are half built.
    p->precalculated = false;
    p->saturationActive = true;
    p->colorAdjustActive = true;
    p->vignetteEnabled = true;

    p->hueSelectiveSet = p->hueSelectiveTable
                         && selectiveCurveToTable(p->hueSelectiveTable, SAMPLE_TABLE_SIZE,
                                                  p->hueSelectivePoints, true, true);
    p->brightnessSelectiveSet = p->brightnessSelectiveTable
                                && selectiveCurveToTable(p->brightnessSelectiveTable, SAMPLE_TABLE_SIZE,
                                                         p->brightnessSelectivePoints, true, false);
    for (int c = 0; c < PP_CURVE_COUNT; ++c)
        if (p->curveLut[c] && !curveToLut16(p->curveLut[c], p->curves[c].points, p->curves[c].type))
            curveToLut16(p->curveLut[c], {}, CURVE_SPLINE); // a refused curve shows as the identity
    updateColorMatrix(p);

    rgbDouble_t rgb;
    colorTemperatureToRgb(rgb, colorTemperatureSettingToKelvin(p->temperature));
    // At tint 1 the factor is 1.4 / 1.4 = 1 and g is unchanged; at 0.3 it is 0.7 / 1.4 = 0.5,
    // which halves g and doubles the second multiplier.
    const double g = rgb.g * (p->tint + 0.4) / 1.4;
    p->rgbMultipliers[0] = rgb.b / rgb.r;
    p->rgbMultipliers[1] = rgb.b / g;
    p->rgbMultipliers[2] = 1.0;

    if (!skipMaskToneTable)
        project->generateTMtable(p); // filled again only for another strength
    project->toneCurveTable(p);
    for (int c = 0; c < 3; ++c)
        buildLookupTableParallel(project, p, c);
    project->vignetteProfile(p);
    p->precalculated = true;
}

void rebuildLayerTables(processingProject *project, processingParams_t *p)
{
    const bool saturation = p->saturationActive, adjust = p->colorAdjustActive, vignette = p->vignetteEnabled;
    preparePresetTables(project, p);
    p->saturationActive = saturation;
    p->colorAdjustActive = adjust;
    p->vignetteEnabled = vignette;
    // The builder computed the matrix with the switches forced on, so it is computed again from
    // the restored ones.
    updateColorMatrix(p);
}

presetThumbWorker::presetThumbWorker(processingProject *project, presetThumbJob_t job)
    : project(project), job(std::move(job))
{
}

QImage presetThumbWorker::renderThumbnail(processingProject *project, const processingParams_t &settings,
                                          const lockedPanels_t &locked, const processingParams_t &firstLayer)
{
    QMutexLocker locker(&runLock());
    return renderLocked(project, settings, locked, firstLayer);
}

// The caller must hold runLock(). The lock is not taken here because the mutex is not recursive
// and generateThumbs() already holds it across its loop.
QImage presetThumbWorker::renderLocked(processingProject *project, const processingParams_t &settings,
                                       const lockedPanels_t &locked, const processingParams_t &firstLayer)
{
    if (!project || project->hdrImage.levelCount < 1 || !project->layerExists[0])
        return QImage();
    const pyramidLevel_t &level = project->hdrImage.levels[project->hdrImage.levelCount - 1];
    const int w = level.width, h = level.height;
    if (w <= 0 || h <= 0 || !level.data)
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    std::vector<quint8> rgb(size_t(w) * size_t(h) * 3);
    if (image.isNull())
        return QImage();

    processingParams_t *scratch = &project->thumbSettings;
    // The order matters: the preset's settings, then the locked panels' values over them, then the
    // tables. Building the tables any earlier would leave them with the preset's own values for
    // locked panels.
    copySettingsKeepingTables(scratch, settings);
    scratch->layerIndex = 0;
    keepLockedPanelValues(scratch, firstLayer, locked);
    preparePresetTables(project, scratch);
    project->doToneMapping(scratch, rgb.data(), false, false);
    if (abortBackgroundFlag.load())
        return QImage();

    // The display transform works on 8-bit RGB; only then are the bytes
    // packed into the image's 32-bit words (alpha 0xff).
    project->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, rgb.data(), rgb.data(),
                         uint32_t(qint64(w) * h));
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The buffer has no row padding: at w = 100, row 2 starts at byte 2 * 100 * 3 = 600.
        const quint8 *src = rgb.data() + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x, src += 3)
            line[x] = qRgb(src[0], src[1], src[2]);
    }
    return image;
}

// Holds the lock for the whole loop, so a renderThumbnail() call on another thread waits until the
// run ends. With no photos or no image levels nothing is rendered and the default result is
// reported.
jobResult_t presetThumbWorker::generateThumbs(int id, const std::atomic<bool> *stop)
{
    jobResult_t result;
    {
        QMutexLocker locker(&runLock());
        if (project && !project->photos.isEmpty() && project->hdrImage.levelCount > 0) {
            for (const presetThumbJobItem_t &item : job.items) {
                if (id != -1 && item.id != id)
                    continue;
                const QImage image = renderLocked(project, item.settings, job.lockedPanels, job.firstLayer);
                // Checked after each render because a null image alone does not tell an aborted
                // preset from one that could not be drawn.
                if (abortBackgroundFlag.load() || (stop && stop->load())) {
                    result = jobResult_t::stopped();
                    break;
                }
                // Emitted with the lock held, so a directly connected slot must not call
                // renderThumbnail().
                if (!image.isNull())
                    emit finishedSingle(item.id, image);
            }
        }
    }
    // Sent after the lock is released, so a directly connected slot can render again.
    emit finished(result);
    return result;
}
