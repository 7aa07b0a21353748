#include "hdr/projectGeometry.h"

#include "app/utils.h"
#include "app/debugLog.h"
#include "platform/resourceShortage.h"
#include "project/filterKernels.h"
#include "project/processingProject.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

geometryPass_t geometryPassOf(processingProject *project)
{
    geometryPass_t pass;
    if (!project)
        return pass;
    pass.photoList = &project->photos;
    pass.photoCount = int(project->photos.size());
    pass.width = project->width;
    pass.height = project->height;
    pass.sessionPath = project->sessionPath;
    pass.previewDivisor = project->previewDivisor;
    pass.threadCount = idealThreadCount(project->quiet);
    pass.previewDivisorFor = [](int w, int h) { return int(previewGeometry(w, h).divisor); };
    pass.prepareNewSize = [project](int w, int h) { return project->prepareNewSize(w, h); };
    pass.histogramMatch = [project](int photo, int base, double *photoTable, double *baseTable) {
        if (photo < 0 || base < 0 || photo >= project->photos.size() ||
            base >= project->photos.size())
            return false;
        std::vector<double> tables(size_t(8) * 4096, 1.0);
        double *baseTables[4], *photoTables[4];
        for (int t = 0; t < 4; ++t) {
            baseTables[t] = tables.data() + size_t(t) * 4096;
            photoTables[t] = tables.data() + size_t(4 + t) * 4096;
        }
        project->prepareHistogramMatch(project->photos[base], project->photos[photo], baseTables,
                                       photoTables, nullptr);
        std::copy(photoTables[3], photoTables[3] + 4096, photoTable); // the grey tables
        std::copy(baseTables[3], baseTables[3] + 4096, baseTable);
        return true;
    };
    return pass;
}

std::vector<double> projectExposureValues(const processingProject *project)
{
    std::vector<double> ev;
    if (project)
        for (const photoInfo_t &p : project->photos)
            ev.push_back(p.ev);
    return ev;
}

int projectBasePhoto(const processingProject *project)
{
    int base = 0;
    if (!project)
        return base;
    for (int i = 0; i < project->photos.size(); ++i)
        if (std::fabs(project->photos[i].ev) <= std::fabs(project->photos[base].ev))
            base = i;
    return base;
}

namespace {

QString ghostStepFile(const processingProject *project, const QString &name, int n)
{
    return project->sessionPath + QStringLiteral("/%1_%2").arg(name).arg(n);
}

// Removes held step files stepsName_1 .. (those of an earlier hold too).
void removeHeldSteps(const processingProject *project, const QString &stepsName)
{
    if (project->sessionPath.isEmpty() || stepsName.isEmpty())
        return;
    const QDir session(project->sessionPath);
    for (const QString &name : session.entryList({stepsName + QStringLiteral("_*")}, QDir::Files))
        QFile::remove(session.filePath(name));
}

// The ghost mask as painted on the photos before a pass redraws them, and
// its undo steps (their files renamed to stepsName_n): what the pass's undo
// gives back.
heldGhostMask_t holdGhostMask(const processingProject *project, const QString &stepsName)
{
    heldGhostMask_t held;
    removeHeldSteps(project, stepsName);
    const pyramid &ghost = project->ghostLabelMask;
    const pyramidLevel_t &level = ghost.levels[0];
    if (ghost.levelCount < 1 || !level.data || level.width < 1 || level.height < 1)
        return held;
    held.width = level.width;
    held.height = level.height;
    held.mask = QByteArray(static_cast<const char *>(level.data), int(int64_t(level.width) * level.height));
    held.stepsName = stepsName;
    if (!project->sessionPath.isEmpty())
        for (int n = 1;; ++n) {
            if (!QFile::rename(ghostStepFile(project, QStringLiteral("ghostMaskUndo"), n),
                               ghostStepFile(project, stepsName, n)))
                break;
            held.steps = n;
        }
    held.undoIndex = std::clamp(project->ghostUndoIndex, 0, held.steps);
    return held;
}

// Puts a held mask back once the photos are those it was painted on again
// (the preview of the same size); the held copy is used up either way.
void giveBackGhostMask(processingProject *project, heldGhostMask_t &held)
{
    pyramidLevel_t &level = project->ghostLabelMask.levels[0];
    if (!held.mask.isEmpty() && project->ghostLabelMask.levelCount > 0 && level.data &&
        level.width == held.width && level.height == held.height) {
        std::copy(held.mask.constBegin(), held.mask.constEnd(), static_cast<char *>(level.data));
        // The steps go back as far as they can be renamed: Undo walks the
        // unbroken chain from the first.
        int back = 0;
        while (back < held.steps) {
            const QString step = ghostStepFile(project, QStringLiteral("ghostMaskUndo"), back + 1);
            QFile::remove(step);
            if (!QFile::rename(ghostStepFile(project, held.stepsName, back + 1), step))
                break;
            ++back;
        }
        project->ghostUndoIndex = std::min(held.undoIndex, back);
    }
    removeHeldSteps(project, held.stepsName);
    held = heldGhostMask_t();
}

} // namespace

bool projectAfterGeometry(processingProject *project, int newWidth, int newHeight)
{
    if (!project)
        return true;
    project->width = newWidth;
    project->height = newHeight;
    // A project without an image yet needs no overview.
    const bool hasLevels = project->hdrImage.levelCount > 0;
    bool viewsMade = project->allocateDisplayBuffer() || !hasLevels;
    // The ghost mask is drawn on the photos' previews: in the new geometry
    // it starts empty at their new size. It kept the old size, and saving or
    // loading a mask then failed (the two sizes are compared) after every
    // alignment that cropped the photos.
    pyramid &ghost = project->ghostLabelMask;
    if (ghost.levelCount > 0 && ghost.levels[0].data) {
        ghost.setLevelSizes(project->previewWidth, project->previewHeight);
        ghost.clear();
    }
    // So do its undo steps: they were painted on the photos as they were
    // (of the same size when nothing was cropped), and Undo in the next
    // ghost removal would put those strokes onto these photos.
    if (!project->sessionPath.isEmpty()) {
        QDir session(project->sessionPath);
        for (const QString &name : session.entryList({QStringLiteral("ghostMaskUndo_*")}, QDir::Files))
            session.remove(name);
    }
    project->ghostUndoIndex = 0;
    for (photoInfo_t &p : project->photos) {
        project->makePhotoThumbnail(p);
        if (!p.thumbnail && p.preview && project->previewWidth >= 4 && project->previewHeight >= 4)
            viewsMade = false;
    }
    for (pyramid &p : project->lcPyramids)
        if (p.levelCount > 0)
            p.clear();
    return viewsMade;
}

bool projectAfterAlignment(processingProject *project, int newWidth, int newHeight)
{
    if (!project)
        return true;
    hdrGenerationState_t &s = project->hdrState;
    if (s.preAlignWidth <= 0 || s.preAlignHeight <= 0) {
        s.preAlignWidth = project->width;
        s.preAlignHeight = project->height;
        s.ghostBeforeAlignment = holdGhostMask(project, QStringLiteral("ghostMaskHeldAlignment"));
    }
    return projectAfterGeometry(project, newWidth, newHeight);
}

bool projectUndoAlignment(processingProject *project, bool *viewsMade)
{
    if (!project || project->photos.isEmpty())
        return false;
    hdrGenerationState_t &s = project->hdrState;
    if (s.preAlignWidth <= 0 || s.preAlignHeight <= 0)
        return false;
    geometryPass_t pass = geometryPassOf(project);
    if (!restorePreAlignmentImages(pass, s.preAlignWidth, s.preAlignHeight))
        return false;
    const bool made = projectAfterGeometry(project, s.preAlignWidth, s.preAlignHeight);
    if (viewsMade)
        *viewsMade = made;
    giveBackGhostMask(project, s.ghostBeforeAlignment);
    s.preAlignWidth = s.preAlignHeight = 0;
    s.aligned = false;
    return true;
}

bool projectAfterLensCorrection(processingProject *project, int newWidth, int newHeight)
{
    if (!project)
        return true;
    hdrGenerationState_t &s = project->hdrState;
    if (s.uncorrectedWidth <= 0 || s.uncorrectedHeight <= 0) {
        s.uncorrectedWidth = project->width;
        s.uncorrectedHeight = project->height;
        s.ghostBeforeLensCorrection = holdGhostMask(project, QStringLiteral("ghostMaskHeldLens"));
    }
    return projectAfterGeometry(project, newWidth, newHeight);
}

bool projectHasLensUndo(const processingProject *project)
{
    return project && !project->photos.isEmpty() &&
           project->photos.first().tempFiles[PHOTO_SLOT_UNCORRECTED] != nullptr &&
           project->hdrState.uncorrectedWidth > 0 && project->hdrState.uncorrectedHeight > 0;
}

bool projectUndoLensCorrection(processingProject *project, bool *viewsMade)
{
    if (!projectHasLensUndo(project))
        return false;
    const int W = project->hdrState.uncorrectedWidth, H = project->hdrState.uncorrectedHeight;
    const int64_t samples = int64_t(W) * H * 3;
    const previewGeometry_t g = previewGeometry(W, H);
    const int c = std::max(1, int(g.divisor));
    const size_t previewSamples = size_t((W + c - 1) / c) * size_t((H + c - 1) / c) * 3;

    // Every copy is read (and its preview made) before anything changes, so
    // that an unreadable copy, or memory refused for one of these buffers,
    // leaves the corrected photos as they are.
    const char *where = "projectUndoLensCorrection";
    std::unique_ptr<uint16_t[]> full(newLargeArray<uint16_t>(size_t(samples), where));
    if (!full)
        return false;
    std::vector<std::unique_ptr<uint16_t[]>> previews(size_t(project->photos.size()));
    for (int k = 0; k < project->photos.size(); ++k) {
        photoInfo_t copy = project->photos[k];
        QTemporaryFile *uncorrected = copy.tempFiles[PHOTO_SLOT_UNCORRECTED];
        if (!uncorrected)
            continue;
        copy.tempFiles[PHOTO_SLOT_CURRENT] = uncorrected;
        if (!readPhotoImage(copy, full.get(), samples * int64_t(sizeof(uint16_t)))) {
            debugLog("%s: photo %d cannot be read\n", where, k);
            return false;
        }
        previews[size_t(k)].reset(newLargeArray<uint16_t>(previewSamples, where, true));
        if (!previews[size_t(k)])
            return false;
        parallelFor(c, W, H, full.get(), previews[size_t(k)].get());
    }
    if (!project->prepareNewSize(W, H))
        return false;
    for (int k = 0; k < project->photos.size(); ++k) {
        photoInfo_t &photo = project->photos[k];
        QTemporaryFile *uncorrected = photo.tempFiles[PHOTO_SLOT_UNCORRECTED];
        if (!uncorrected)
            continue;
        photo.tempFiles[PHOTO_SLOT_UNCORRECTED] = nullptr;
        switchPhotoImage(photo, -1, uncorrected);
        if (photo.preview && previews[size_t(k)])
            std::copy(previews[size_t(k)].get(), previews[size_t(k)].get() + previewSamples, photo.preview);
    }
    project->hdrState.uncorrectedWidth = project->hdrState.uncorrectedHeight = 0;
    project->hdrState.lensCorrected = false;
    const bool made = projectAfterGeometry(project, W, H);
    if (viewsMade)
        *viewsMade = made;
    giveBackGhostMask(project, project->hdrState.ghostBeforeLensCorrection);
    return true;
}
