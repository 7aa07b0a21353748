// windowProjectFiles: project files. Loading a project: the whole file is
// read and checked before anything of the open project changes, the stored
// photos go through the window's photo loaders, then a job reads the ghost
// mask, the HDR image and the layers, which are applied here on the GUI
// thread.
// Saving: the options dialog, an EXIF carrier per photo, and the save job
// writing through the checked save (a failed save keeps the previous file).

#include "mainwindow/windowProjectFiles.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/rawFileIO.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "documents/presetLibrary.h"
#include "documents/projectFileWorkers.h"
#include "documents/saveProjectOpts.h"
#include "documents/settingsFile.h"
#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "imageio/exiftoolDaemon.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowAutomatic.h"
#include "mainwindow/windowBatch.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowSettings.h"
#include "platform/inputFile.h"
#include "project/photoLoading.h"
#include "project/processingProject.h"
#include "project/projectMemory.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "widgets/fileDialogs.h"
#include "widgets/imageItem.h"
#include "widgets/myQTabWidget.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <memory>

// What a project load keeps between its steps.
struct projectLoadState_t {
    QString path;
    projectHeader_t raw;
    projectFileHeader_t header;
    std::unique_ptr<loadProjectWorker> worker; // from the start of the job on
    QTimer *photoWait = nullptr;
};

namespace {

QString projectFilter()
{
    return QCoreApplication::translate("mainWindow", "Lumidra project") + " (*.lmpx)";
}

uint8_t optionByte(double v) { return uint8_t(std::clamp(int(v), 0, 255)); }

// The HDR generation options as the Generate HDR dialog and the EV selector
// show them, into the option bytes of a project header. The noise filter is
// the merge's for several photos, the single-photo enhancement's otherwise.
void hdrOptionsFromDialog(const generateHDR *dialog, const EVselection *ev, int photoCount, projectFileHeader_t &h)
{
    if (ev)
        h.evSource = uint8_t(ev->choice().source); // 1 EXIF, 2 EXIF (AEB EV), 3 automatic, 0 none
    if (!dialog)
        return;
    h.autoAlign = dialog->autoAlignment() ? 1 : 0;
    h.autoLens = dialog->autoLensCorrection() ? 1 : 0;
    h.panorama = dialog->panorama() ? 1 : 0;
    h.hdrMethod = uint8_t(std::clamp(dialog->mergeMethod(), 0, HDR_METHOD_COUNT - 1));
    h.selectivity = uint8_t(std::max(0, dialog->selectivity()));
    h.smartMerge = optionByte(dialog->smartMergeStrength());
    h.deghost = dialog->ghostRemoval() ? 1 : 0;
    const denoiseSettings_t noise = dialog->noiseFilter(photoCount <= 1);
    h.noiseFilter = noise.enabled ? 1 : 0;
    h.noiseStrength = optionByte(noise.strength);
    h.noiseSoftness = optionByte(noise.softness);
}

// The HDR generation options of a header (what the Generate HDR dialog and
// the EV selector hold), without its tables: the photo slots and layers of
// the file a project was opened from point into that file.
void copyHdrOptions(const projectFileHeader_t &from, projectFileHeader_t &to)
{
    to.evSource = from.evSource;
    to.autoAlign = from.autoAlign;
    to.autoLens = from.autoLens;
    to.panorama = from.panorama;
    to.hdrMethod = from.hdrMethod;
    to.selectivity = from.selectivity;
    to.smartMerge = from.smartMerge;
    to.deghost = from.deghost;
    to.noiseFilter = from.noiseFilter;
    to.noiseStrength = from.noiseStrength;
    to.noiseSoftness = from.noiseSoftness;
}

// The stored options back into the dialog, signals blocked: "Automatic" lens
// correction and alignment, the noise filter of the project's kind, method,
// ghost removal, selectivity (the last choice for an index past the end),
// the Smart Merge value and the panorama mode; the HDR image is not saved to
// a file again.
void hdrOptionsToDialog(generateHDR *dialog, const projectFileHeader_t &h, int photoCount)
{
    if (!dialog)
        return;
    dialog->setAutoAlignment(h.autoAlign != 0);
    dialog->setAutoLensCorrection(h.autoLens != 0);
    dialog->setPanorama(h.panorama != 0);
    denoiseSettings_t noise;
    noise.enabled = h.noiseFilter != 0;
    noise.strength = h.noiseStrength;
    noise.softness = h.noiseSoftness;
    dialog->setNoiseFilter(photoCount <= 1, noise);
    dialog->setMergeMethod(h.hdrMethod < HDR_METHOD_COUNT ? int(h.hdrMethod) : int(hdrMethodTrueHdr));
    dialog->setSaveHdrFile(false);
    dialog->setGhostRemoval(h.deghost != 0);
    dialog->setSelectivity(h.selectivity);
    dialog->setSmartMergeStrength(h.smartMerge);
}

// Rows of the layers tool after a load: the restored layers shown with their
// names and opacities, the others hidden, the base layer current.
void showLayersInTool(layersTool *tool, processingProject *project, const QString *names)
{
    if (!tool)
        return;
    for (int l = 1; l < LAYER_ROW_COUNT && l < LAYER_COUNT; ++l) {
        const bool present = project->layerExists[l] != 0;
        layerItem *row = present ? tool->row(l) : tool->existingRow(l);
        QAction *action = tool->rowAction(l);
        if (!row) {
            if (action)
                action->setVisible(false);
            continue;
        }
        if (present) {
            const QString name = names[l].isEmpty() ? layersTool::tr("Layer") + QStringLiteral(" %1").arg(l) : names[l];
            const QSignalBlocker b(row);
            row->setLabelText(name);
            if (row->opacitySlider()) {
                const QSignalBlocker s(row->opacitySlider());
                row->opacitySlider()->setValue(project->layerSettings[l].opacity);
            }
            row->opacityChanged(false);
            if (row->enableBox()) {
                const QSignalBlocker e(row->enableBox());
                row->enableBox()->setChecked(project->layerEnabled[l] != 0);
            }
            if (action)
                action->setText(menuText(name));
        }
        row->setVisible(present);
        if (action)
            action->setVisible(present);
    }
    // " Add " follows the layers there: none is left to add after nine.
    tool->showExistingLayers();
    tool->itemChanged(0, true);
    tool->updateThumbnails(true);
}

// A project the automatic run cannot use ends the run with the reason on
// standard error and a non-zero code: nobody is there to answer a box, and
// the window must not stay open. In the window the Error box says it.
void refuseProject(QWidget *parent, windowAutomatic *automatic, const QString &text, const QString &detail = QString())
{
    if (startParams.autoProcess) {
        automatic->endRun(2, detail.isEmpty() ? text : text + " (" + detail + ")");
        return;
    }
    styledMessageBox::show(parent, styledMessageBox::Error, text.toHtmlEscaped());
}

// The refusal the photo loaders would give the project's photos for their
// colour profiles (colour management on), decided from the file before
// anything of the open project changes: the message, or empty. Each photo's
// EXIF block is taken out into a folder of its own (the open project's
// copies in the session folder stay) and its profile read as the loaders
// read it. Anything that cannot be tried here is left to the loaders.
QString photoProfileRefusal(processingProject *project, const QString &fileName, const projectHeader_t &raw,
                            const projectFileHeader_t &header)
{
    if (!optionsInstance || !optionsInstance->colorManagement.enabled)
        return QString();
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return QString();
    QStringList profiles, damaged;
    for (int slot = 0; slot < header.photoSlots && slot < PROJECT_FILE_PHOTO_SLOTS; ++slot) {
        if (header.photoNames[slot].isEmpty())
            continue;
        const QString carrier = scratch.filePath(QStringLiteral("exif_%1.jpg").arg(slot));
        const QString profile = scratch.filePath(QStringLiteral("profile_%1.icc").arg(slot));
        if (!photoLoading::extractExifCarrier(fileName, raw, slot, carrier))
            return QString();
        if (project->exiftool)
            (void)project->exiftool->readIccProfile(carrier, profile);
        // A block that does not even read as a JPEG is damaged (the name is
        // the one the photo had when it was saved).
        QString damagedName;
        QByteArray bytes;
        if (!QFileInfo::exists(profile) &&
            exiftoolDaemon::readJpegIccProfile(carrier, &bytes) == exiftoolDaemon::jpegIccUnreadable)
            damagedName = QFileInfo(header.photoNames[slot]).fileName();
        profiles << profile;
        damaged << damagedName;
    }
    return processingProject::inputProfilesProblem(profiles, damaged);
}

} // namespace

windowProjectFiles::windowProjectFiles(windowFrame &frame, windowRoles &roles) : window(frame), roles(roles)
{
    loadJob = new backgroundJob(this);
    connect(loadJob, &backgroundJob::finished, this, &windowProjectFiles::loadProjectFinished);
    saveJob = new backgroundJob(this);
    connect(saveJob, &backgroundJob::finished, this, &windowProjectFiles::saveProjectFinished);
}

// The jobs end (a bounded wait) before the workers they run go; a worker
// still running past the wait keeps its memory, its thread ends on its own.
windowProjectFiles::~windowProjectFiles()
{
    if (!loadJob->stop() && projectLoad)
        (void)projectLoad->worker.release();
    if (!saveJob->stop())
        (void)projectSaver.release();
    delete loadJob;
    delete saveJob;
}

bool windowProjectFiles::projectLoadRunning() const { return projectLoad != nullptr; }

bool windowProjectFiles::projectSaveRunning() const { return saveJob->isRunning(); }

QString windowProjectFiles::layerName(int layer) const
{
    return layer >= 0 && layer < LAYER_COUNT ? projectLayerNames[layer] : QString();
}

void windowProjectFiles::setLayerName(int layer, const QString &name)
{
    if (layer >= 0 && layer < LAYER_COUNT)
        projectLayerNames[layer] = name;
}

void windowProjectFiles::loadProjectSlot() { loadProjectSlot(QString()); }

void windowProjectFiles::loadProjectSlot(QString fileName)
{
    const char *fn = "windowProjectFiles::loadProjectSlot";
    processingProject *project = window.project;
    if (startParams.plugin) {
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Warning,
                               tr("This function is unavailable when working in plug-in mode."));
        return;
    }
    if (projectLoad || projectSaveRunning() || roles.photos->loadingInProgress()) {
        debugLog("%s: busy, '%s' not loaded\n", fn, fileName.toLocal8Bit().constData());
        return;
    }
    if (fileName.isEmpty()) {
        QString start = optionsInstance ? optionsInstance->openSaveDialogs.openSavePhoto_LastDir : QString();
        if (optionsInstance && optionsInstance->savingResult.saveToSourceDirByDefault && !project->photos.isEmpty() &&
            project->photos.first().projectPath.isEmpty())
            start = QFileInfo(project->photos.first().filePath).absolutePath();
        fileName = fileDialogs::openFileName(nullptr, tr("Load project"), start, projectFilter());
        if (fileName.isEmpty())
            return;
    }
    if (optionsInstance)
        optionsInstance->openSaveDialogs.openSavePhoto_LastDir = QFileInfo(fileName).absolutePath();
    debugLog("Load project: %s\n", fileName.toLocal8Bit().constData());

    // The file is checked before the open project is touched: a file that
    // cannot be used leaves everything as it was. A named pipe or a device
    // is refused before the open, which would wait on it for ever.
    {
        QFile probe;
        QString problem;
        if (!openInputFile(probe, fileName, INPUT_FILE_ANY_SIZE, &problem)) {
            refuseProject(window.windowWidget(), roles.automatic.get(), tr("Cannot access file: %1.").arg(QDir::toNativeSeparators(fileName)), problem);
            return;
        }
    }
    // The project and its photos' pixel runs are read by a path of limited
    // length: a file under a longer one cannot be read, which is no damage.
    if (fileName.size() > OPEN_FILE_WIDE_MAX_PATH) {
        refuseProject(window.windowWidget(), roles.automatic.get(),
                      tr("Cannot access file: %1.").arg(QDir::toNativeSeparators(fileName)),
                      tr("The path is longer than %1 characters.").arg(OPEN_FILE_WIDE_MAX_PATH));
        return;
    }
    auto state = std::make_shared<projectLoadState_t>();
    state->path = fileName;
    QString reason;
    switch (readProjectFileHeader(fileName, state->raw, state->header, &reason)) {
    case projectHeaderResult_t::ok:
        break;
    case projectHeaderResult_t::unsupportedVersion:
        debugLog("%s: bad version number or header size: %s\n", fn, reason.toLocal8Bit().constData());
        refuseProject(window.windowWidget(), roles.automatic.get(), tr("Unsupported project version."), QDir::toNativeSeparators(fileName));
        return;
    case projectHeaderResult_t::unreadable:
    case projectHeaderResult_t::damaged:
        debugLog("%s: %s: %s\n", fn, fileName.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        refuseProject(window.windowWidget(), roles.automatic.get(), tr("The project file is damaged or cut short: %1.").arg(QDir::toNativeSeparators(fileName)),
                      reason);
        return;
    }
    // Photos stored without their pixels are names only: the HDR image is
    // then the picture, and a save never leaves both out. A file without it
    // (the size fields that say the pixels are stored damaged, say) would
    // open as photos that show nothing, closing the open project for them.
    {
        const projectFileHeader_t &h = state->header;
        bool named = false;
        for (int slot = 0; slot < h.photoSlots && slot < PROJECT_FILE_PHOTO_SLOTS; ++slot)
            named = named || !h.photoNames[slot].isEmpty();
        if (named && !h.inputsEmbedded() && h.hdrOffset == 0) {
            const QString why = tr("The photos are stored without their pixels and there is no HDR image.");
            debugLog("%s: %s: %s\n", fn, fileName.toLocal8Bit().constData(), why.toLocal8Bit().constData());
            refuseProject(window.windowWidget(), roles.automatic.get(),
                          tr("The project file is damaged or cut short: %1.").arg(QDir::toNativeSeparators(fileName)),
                          why);
            return;
        }
    }
    // The rest of the file is read as the load will read it (every
    // compressed block inflated, every layer's settings parsed) while the
    // open project is still there: a file that fails only once the project
    // was given up for it would leave the window with neither.
    {
        QString payloadProblem;
        bool noMemory = false;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool payloadOk = checkProjectPayload(fileName, state->header, &payloadProblem, &noMemory);
        const bool settingsOk = payloadOk && checkProjectSettingsTexts(fileName, state->header, &payloadProblem);
        QApplication::restoreOverrideCursor();
        if (!payloadOk || !settingsOk) {
            debugLog("%s: %s: %s\n", fn, fileName.toLocal8Bit().constData(),
                     payloadProblem.toLocal8Bit().constData());
            const QString native = QDir::toNativeSeparators(fileName);
            const QString why = noMemory     ? jobResult_t::notEnoughMemory().message
                                : !payloadOk ? tr("The project file is damaged or cut short: %1.").arg(native)
                                             : tr("The tone-mapping settings stored in the project cannot be read.");
            refuseProject(window.windowWidget(), roles.automatic.get(),
                          tr("Failed to load project.") + QStringLiteral("\n") + why, payloadProblem);
            return;
        }
    }

    // Photos the loaders would refuse for their colour profiles refuse the
    // file now as well.
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString problem = photoProfileRefusal(project, fileName, state->raw, state->header);
        QApplication::restoreOverrideCursor();
        if (!problem.isEmpty()) {
            debugLog("%s: %s: %s\n", fn, fileName.toLocal8Bit().constData(), problem.toLocal8Bit().constData());
            refuseProject(window.windowWidget(), roles.automatic.get(),
                          tr("Failed to load project.") + QStringLiteral("\n") + problem);
            return;
        }
    }

    // The memory the project's images need is known from the header: a
    // shortage met only once the open project was given up for the file
    // would leave neither. What the open project holds comes back first.
    {
        const projectFileHeader_t &h = state->header;
        int photoCount = 0, maskCount = 0;
        for (int slot = 0; slot < h.photoSlots && slot < PROJECT_FILE_PHOTO_SLOTS; ++slot)
            photoCount += h.photoNames[slot].isEmpty() ? 0 : 1;
        for (int slot = 1; slot < h.layerSlots && slot < PROJECT_FILE_LAYER_SLOTS; ++slot)
            maskCount += h.layerMaskOffsets[slot] ? 1 : 0;
        maskCount = std::min(maskCount, LAYER_COUNT - 1);
        const qint64 needed = projectOpeningBytes(h.width, h.height, photoCount, maskCount);
        if (!openingBuffersFit(needed, projectHeldBytes(*project))) {
            debugLog("%s: %s: no memory for %d x %d, %d photos, %d masks\n", fn, fileName.toLocal8Bit().constData(),
                     h.width, h.height, photoCount, maskCount);
            refuseProject(window.windowWidget(), roles.automatic.get(),
                          tr("Failed to load project.") + QStringLiteral("\n") + jobResult_t::notEnoughMemory().message,
                          QDir::toNativeSeparators(fileName));
            return;
        }
    }

    // A project of the HDR image alone is asked about as one of photos.
    if (project->holdsPhotosOrImage()) {
        if (styledMessageBox::show(window.windowWidget(), styledMessageBox::Confirmation, tr("Close current project?"),
                                   styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
            return;
    }
    if (!project->photos.isEmpty() || project->width > 0)
        window.newProject(true);
    roles.settings->stopPresetThumbnails();
    for (QString &name : projectLayerNames)
        name.clear();
    layerCount = 1;
    projectHdrOptions.reset();

    const projectFileHeader_t &header = state->header;
    QStringList names;
    QList<photoInfo_t> prepared;
    bool refused = false;
    // One notice for the photos without a readable colour profile.
    project->profileFallbacks.clear();
    project->gatherProfileFallbacks = true;
    for (int slot = 0; slot < header.photoSlots && slot < PROJECT_FILE_PHOTO_SLOTS; ++slot) {
        if (header.photoNames[slot].isEmpty())
            continue;
        photoInfo_t record;
        record.filePath = header.photoNames[slot] + "-lmpx";
        record.projectPath = fileName;
        record.projectPhotoIndex = slot;
        record.projectWidth = header.width;
        record.projectHeight = header.height;
        record.projectBitDepth = header.photoConstant;
        record.projectFlag = header.inputsEmbedded() ? 1 : 0;
        memcpy(&record.projectHeader, &state->raw, sizeof(projectHeader_t));
        record.autoRotate = 0;
        record.loadDivisor = 1;
        const int result = project->loadPhotoPrepare(record, int(prepared.size()), header.photoSlots, false);
        if (result != processingProject::LOAD_PREPARED) {
            refused = true;
            break;
        }
        names << record.filePath;
        prepared.append(record);
    }
    project->gatherProfileFallbacks = false;
    if (refused) {
        project->profileFallbacks.clear();
        // Closing the project would also leave the automatic run: it ends instead.
        if (!startParams.autoProcess)
            window.newProject(true);
        refuseProject(window.windowWidget(), roles.automatic.get(), tr("Failed to load project."), project->lastErrorMessage);
        return;
    }
    project->reportProfileFallbacks();

    projectLoad = state;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (prepared.isEmpty()) {
        // A project of the HDR image alone: the image size comes from the header.
        project->width = header.width;
        project->height = header.height;
        if (!project->allocatePyramids() || !project->allocatePreview()) {
            projectLoad.reset();
            QApplication::restoreOverrideCursor();
            if (!startParams.autoProcess)
                window.newProject(true);
            refuseProject(window.windowWidget(), roles.automatic.get(), tr("Not enough memory!"));
            return;
        }
        // The reading of the rest shows its own busy cursor (as after the
        // photos, whose end takes theirs away).
        QApplication::restoreOverrideCursor();
        startProjectExtras();
        return;
    }
    if (!startPreparedPhotos(prepared)) {
        projectLoad.reset();
        QApplication::restoreOverrideCursor();
        return;
    }
    // The rest of the file is read once every photo is in.
    state->photoWait = new QTimer(this);
    state->photoWait->setInterval(20);
    connect(state->photoWait, &QTimer::timeout, this, [this] {
        if (!projectLoad || roles.photos->loadingInProgress() || roles.photos->anyLoadRunning())
            return;
        projectLoad->photoWait->stop();
        projectLoad->photoWait->deleteLater();
        projectLoad->photoWait = nullptr;
        startProjectExtras();
    });
    state->photoWait->start();
}

bool windowProjectFiles::startPreparedPhotos(const QList<photoInfo_t> &prepared)
{
    // The photo list shows the photos coming in, as when photos are added
    // (a result shown before stays on no other tab).
    if (window.rightTab)
        window.rightTab->setCurrentIndex(0);
    roles.photos->loadProjectPhotos(prepared);
    return true;
}

void windowProjectFiles::startProjectExtras()
{
    processingProject *project = window.project;
    projectLoadState_t &state = *projectLoad;
    const int photoCount = int(project->photos.size());
    int expected = 0;
    for (int slot = 0; slot < state.header.photoSlots; ++slot)
        expected += state.header.photoNames[slot].isEmpty() ? 0 : 1;
    if (photoCount != expected) {
        // A photo could not be read: the project is not opened half.
        debugLog("%s: %d of %d photos loaded\n", "windowProjectFiles::loadProjectSlot", photoCount, expected);
        projectLoad.reset();
        QApplication::restoreOverrideCursor();
        if (!startParams.autoProcess)
            window.newProject(true);
        refuseProject(window.windowWidget(), roles.automatic.get(), tr("Failed to load project."),
                      tr("%1 of %2 photos loaded").arg(photoCount).arg(expected));
        emit projectLoaded(false);
        return;
    }
    // The stored EVs and the new ids of the photos in slot order.
    std::vector<int> ids;
    for (int slot = 0; slot < state.header.photoSlots; ++slot)
        for (photoInfo_t &p : project->photos)
            if (p.projectPhotoIndex == slot && p.projectPath == state.path) {
                ids.push_back(p.id);
                const double ev = state.header.evs[slot];
                p.ev = p.evManual = ev;
                p.evLn = ev * M_LN2;
                if (imageItem *row = roles.photos->findImageItem(p.id))
                    row->setInfo(p);
            }
    if (photoCount > 0)
        roles.photos->setEvLabels(false);
    if (photoCount > 0 && !project->hdrImage.levels[0].data)
        project->allocatePyramids();
    if (state.header.hdrOffset && !project->hdrImage.levels[0].data) {
        debugLog("%s: no room for the HDR image\n", "windowProjectFiles::loadProjectSlot");
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The photos' end gave the controls back; the job writes into the
    // project's images until its end applies the rest: nothing may close,
    // merge, transform or add to the project meanwhile.
    window.setControlsEnabled(false);
    state.worker = std::make_unique<loadProjectWorker>(project, state.path, state.header, ids);
    loadProjectWorker *worker = state.worker.get();
    loadJob->start([worker](const std::atomic<bool> &) {
        worker->doLoadProject();
        return worker->success ? jobResult_t() : jobResult_t::failure(worker->result.problems.join("; "));
    });
}

void windowProjectFiles::loadProjectFinished(jobResult_t outcome)
{
    const char *fn = "windowProjectFiles::loadProjectFinished";
    processingProject *project = window.project;
    if (!projectLoad)
        return;
    std::shared_ptr<projectLoadState_t> state = projectLoad;
    projectLoad.reset();
    // What the worker read goes when this slot ends.
    const std::unique_ptr<loadProjectWorker> worker = std::move(state->worker);
    if (window.closing) {
        // The window is going: nothing of the file is applied.
        QApplication::restoreOverrideCursor();
        return;
    }
    bool ok = worker && outcome.done();
    const projectFileHeader_t &header = state->header;
    const projectLoadResult_t empty;
    const projectLoadResult_t &result = worker ? worker->result : empty;

    // Layers present come back in slot order into consecutive layers.
    int layer = 0;
    bool memoryShort = false; // a layer's mask found no memory
    for (const projectLoadResult_t::layer_t &stored : result.layers) {
        if (stored.slot > 0) {
            if (layer + 1 >= LAYER_COUNT)
                break;
            ++layer;
            pyramid &mask = project->layerMasks[layer];
            mask.freeAll();
            // A whole pyramid, as a layer added by hand has: the view and the
            // thumbnails read its lower levels.
            const int levels = std::max(1, int(project->hdrImage.levelCount));
            const bool allocated = mask.makePyramid(project->width, project->height, levels, 1, 1, true);
            if (!allocated || stored.mask.size() != size_t(project->width) * size_t(project->height)) {
                debugLog("%s: Failed while loading layer %d #2.\n", fn, layer);
                if (!allocated) {
                    mask.freeAll();
                    memoryShort = true;
                }
                ok = false;
                continue;
            }
            memcpy(mask.levels[0].data, stored.mask.data(), stored.mask.size());
            mask.buildLevelsFrom(0);
            for (int l = 0; l < mask.levelCount; ++l)
                mask.levels[l].valid = true;
            project->layerExists[layer] = 1;
            project->layerEnabled[layer] = 1;
            project->layersOn = true;
            // A layer that comes back under another number (a removed
            // layer left a gap in the slots) and still has the name the
            // program gave it for its old number is named after the number
            // it has now, as a layer added there is: it would show the name
            // of another layer (and the next one added would have it too).
            // A name given by hand stays.
            const bool oldDefaultName = stored.slot != layer
                                        && (stored.name == layersTool::rowName(stored.slot)
                                            || stored.name == QStringLiteral("Layer %1").arg(stored.slot));
            projectLayerNames[layer] = oldDefaultName ? QString() : stored.name;
        }
        processingParams_t &settings = project->layerSettings[layer];
        if (!stored.settings.isEmpty()) {
            QString why;
            if (settingsFromBytes(stored.settings, &settings, &why) != SETTINGS_LOADED) {
                debugLog("%s: Failed while loading tone mapping settings %d #4.\n", fn, layer);
                ok = false;
            }
        }
        settings.layerTag = PP_NO_PRESET;
        // The layer's tables were made for the settings it had before (in
        // the project open before): they are made again before it is drawn.
        settings.precalculated = false;
        if (stored.slot > 0) {
            // A file edited by hand may hold an opacity the layer's slider
            // cannot show: the layer takes the nearest one it can, so that
            // it is merged as its row shows and saved so again.
            settings.opacity = std::clamp(stored.opacity, LAYER_OPACITY_MIN, LAYER_OPACITY_MAX);
            if (settings.opacity != stored.opacity)
                debugLog("%s: layer %d opacity %f taken as %.2f\n", fn, layer, stored.opacity, settings.opacity);
        }
        if (!stored.ok)
            ok = false;
    }
    layerCount = layer + 1;
    for (int l = layerCount; l < LAYER_COUNT; ++l)
        projectLayerNames[l].clear();
    showLayersInTool(window.layersToolWidget, project, projectLayerNames);
    roles.history->clearHistory(-1);
    // The base layer's settings in the panels (forced: padlocks do not keep
    // values of the project that was open before).
    project->currentLayer = 0;
    roles.settings->applySettingsToPanels(&project->layerSettings[0], true);
    // The layers carry no preset now: the one applied before is no longer
    // marked, nor named in result names.
    if (presetLibrary *presets = roles.settings->presets())
        presets->presetItemChanged(-2, true);

    QApplication::restoreOverrideCursor();
    window.finishProgress();
    projectPath = state->path;

    // The HDR generation options as they were saved, in the Generate HDR
    // dialog (and kept for a project without photos).
    projectHdrOptions = std::make_shared<projectFileHeader_t>(header);
    if (!project->photos.isEmpty())
        hdrOptionsToDialog(window.generateHdrDialog(), header, int(project->photos.size()));
    project->panoramaMode = header.panorama != 0;
    project->hdrState.lensCorrected = false;
    // Photos stored corrected or aligned are taken as they are: no undo
    // record comes with them, and no second correction may bend them again.
    const bool storedPhotos = header.inputsEmbedded() && !project->photos.isEmpty();
    project->hdrState.lensCorrectedAsLoaded = storedPhotos && header.lensCorrectedInputs;
    project->hdrState.alignedAsLoaded = storedPhotos && header.alignedInputs;
    // Photos stored turned, mirrored or cropped take no photo that is not.
    project->hdrState.transformed = !project->photos.isEmpty() && header.transformedInputs;
    if (result.hdrImageRead) {
        project->hdrState.hdrMedian = header.hdrPreprocess[0];
        project->hdrState.lcCorrection = header.hdrPreprocess[1];
    }
    if (!ok) {
        for (const QString &p : result.problems)
            debugLog("%s: %s\n", fn, p.toLocal8Bit().constData());
        // What went wrong, when known: the worker's reason, or the memory a
        // layer's mask could not have.
        const QString cause = memoryShort ? jobResult_t::notEnoughMemory().message : outcome.message;
        // The automatic run does not go on with part of a project.
        if (startParams.autoProcess) {
            refuseProject(window.windowWidget(), roles.automatic.get(), tr("Failed to load project."), cause);
            emit projectLoaded(false);
            return;
        }
        const QString memory = jobResult_t::notEnoughMemory().message;
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Error,
                               cause == memory ? tr("Failed to load project.") + QStringLiteral("\n") + memory
                                               : tr("Failed to load project."));
    }
    // A stored ghost mask that does not fit the photos was left out: the
    // rest of the project is there, the painted regions are not.
    if (ok && header.ghostMaskOffset && !result.ghostMaskRead)
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Warning,
                               tr("The ghost removal mask stored in the project does not fit its photos and was "
                                  "left out; the rest of the project was opened."));
    if (ok && result.hdrImageRead) {
        project->hdrImage.buildLevelsFrom(0, project->taskCount());
        project->hdrState.hdrPresent = project->photos.size() > 1;
        project->hdrState.ldrResult = project->photos.size() == 1;
        project->hdrState.resultValid = true;
        window.hdrGenerated();
    } else if (!project->photos.isEmpty()) {
        window.showGenerateHDR(false);
    }
    // The image size in the status bar (a project of the HDR image alone
    // has no photos whose loading shows it).
    window.showImageSize();
    // The enabling rules after the load (not the "Full screen" command:
    // opening a project leaves the window's layout as it was).
    window.setControlsEnabled(true);
    debugLog(ok ? "Project loaded.\n" : "Project load FAILED.\n");
    roles.photos->updateThumbnails();
    roles.settings->invalidatePresets();
    emit projectLoaded(ok);
}

void windowProjectFiles::saveProjectSlot() { saveProjectSlot(QString(), false); }

void windowProjectFiles::saveProjectSlot(QString fileName, bool batchWithHDR)
{
    const char *fn = "windowProjectFiles::saveProjectSlot";
    processingProject *project = window.project;
    if (projectSaveRunning() || projectLoad || roles.photos->loadingInProgress()) {
        debugLog("%s: busy\n", fn);
        return;
    }
    const bool haveHdr = project->hdrImage.levels[0].data && project->hdrState.readyForToneMapping();
    if (project->width <= 0 || (project->photos.isEmpty() && !haveHdr)) {
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Error, tr("There is nothing to save."));
        return;
    }
    if (project->photos.size() > PROJECT_FILE_PHOTO_SLOTS) {
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Error,
                               tr("A project file holds at most %1 photos.").arg(PROJECT_FILE_PHOTO_SLOTS));
        return;
    }
    const bool batch = !fileName.isEmpty();
    if (fileName.isEmpty()) {
        QStringList paths;
        for (const photoInfo_t &p : project->photos)
            paths << p.filePath;
        const QString middle = project->photos.isEmpty()
                                   ? QString()
                                   : project->photos[std::clamp(project->idxMid, 0, int(project->photos.size()) - 1)]
                                         .filePath;
        const QString pattern = optionsInstance ? optionsInstance->savingResult.defaultOutputFileName : QString();
        QString folder;
        if (optionsInstance && optionsInstance->savingResult.saveToSourceDirByDefault && !paths.isEmpty())
            folder = QFileInfo(project->photos.first().sourceFile()).absolutePath();
        else if (optionsInstance && QDir(optionsInstance->openSaveDialogs.savePhoto_LastDir).exists())
            folder = optionsInstance->openSaveDialogs.savePhoto_LastDir;
        // Without a last save folder that still exists, the photos' folder
        // (or the opened project's) rather than the working folder.
        if (folder.isEmpty() && !project->photos.isEmpty())
            folder = QFileInfo(project->photos.first().sourceFile()).absolutePath();
        QString proposal = paths.isEmpty() ? QStringLiteral("project")
                                           : joinFileNamesShortDefault(paths, middle, pattern);
        proposal = QFileInfo(proposal).completeBaseName().isEmpty() ? proposal : QFileInfo(proposal).fileName();
        const QString start = folder.isEmpty() ? proposal : folder + "/" + proposal;
        fileName = fileDialogs::saveFileName(nullptr, tr("Save as"), start, projectFilter());
        if (fileName.isEmpty())
            return;
        if (QFileInfo(fileName).suffix().toLower() != "lmpx")
            fileName += ".lmpx";
        if (!fileDialogs::replaceAllowed(window.windowWidget(), fileName))
            return;
    } else if (QFileInfo(fileName).suffix().toLower() != "lmpx") {
        fileName += ".lmpx";
    }
    if (optionsInstance) {
        const QString folder = QFileInfo(fileName).absolutePath();
        if (optionsInstance->savingResult.saveToSourceDirByDefault)
            optionsInstance->openSaveDialogs.openSavePhoto_LastDir = folder;
        optionsInstance->openSaveDialogs.savePhoto_LastDir = folder;
    }

    // Which heavy data goes in.
    bool saveHdr = batchWithHDR, saveInputs = true;
    // Photos read from a project that did not embed them have no pixels to
    // store.
    bool photosWithoutPixels = false;
    // A photo opened from an HDR file has no 16-bit pixels to store: its
    // picture is the HDR image, which must then go in or nothing of it
    // would come back.
    bool hdrPhotos = false;
    for (const photoInfo_t &p : project->photos) {
        if (!p.projectPath.isEmpty() && !p.projectFlag)
            photosWithoutPixels = true;
        if (p.isFloat)
            hdrPhotos = true;
    }
    const bool hdrRequired = haveHdr && hdrPhotos;
    if (!batch) {
        saveProjectOpts options(window.windowWidget());
        // The HDR image is a choice only when there is one that may stay
        // out; photos without pixels of their own leave neither choice.
        if (!haveHdr || hdrRequired || photosWithoutPixels)
            options.fixHdrChoice(haveHdr);
        if (photosWithoutPixels || project->photos.isEmpty())
            options.fixInputsChoice(false);
        if (options.exec() != QDialog::Accepted)
            return;
        saveHdr = options.embedHdr() && haveHdr;
        saveInputs = options.embedInputs();
    }
    // The photo of an HDR file has no 16-bit pixels to go in either: the
    // file says its photos are not embedded, so that the reopened project
    // (one photo of zeros beside its HDR image) keeps the HDR image through
    // every later save. Said embedded, its next save offered the HDR image
    // as a choice, and leaving it out lost the picture.
    if (photosWithoutPixels || hdrPhotos)
        saveInputs = false;
    if (hdrRequired)
        saveHdr = true;

    projectSaveJob_t job;
    job.target = fileName;
    job.saveInputs = saveInputs;
    job.saveHdr = saveHdr;
    // The HDR options as the Generate HDR dialog and the EV selector hold
    // them, read here on the GUI thread (a project of the HDR image alone
    // keeps the options it was loaded with).
    if (projectHdrOptions)
        copyHdrOptions(*projectHdrOptions, job.options);
    if (!project->photos.isEmpty())
        hdrOptionsFromDialog(window.generateHdrDialog(), roles.photos->evSelection(), int(project->photos.size()), job.options);
    // The photos are stored as they are now. A lens correction or an
    // alignment already applied to them is not asked for again when the
    // reopened project is merged: a second correction bends the picture the
    // other way (and, changing its size, wipes the layers' masks).
    // The file also says so, for the reopened project's own refusals (no
    // second correction asked by hand, no photo added to them).
    if (job.saveInputs) {
        const hdrGenerationState_t &s = project->hdrState;
        const bool corrected = s.lensCorrected || s.lensCorrectedAsLoaded;
        const bool aligned = s.aligned || s.alignedAsLoaded;
        if (corrected)
            job.options.autoLens = 0;
        if (aligned)
            job.options.autoAlign = 0;
        job.options.lensCorrectedInputs = corrected ? 1 : 0;
        job.options.alignedInputs = aligned ? 1 : 0;
    }
    // Turned, mirrored or cropped photos are stored as they are now, and
    // the file says so: a photo added to the reopened project would be
    // merged as it was taken, upside down or mirrored against them. (Kept
    // when the photos' pixels stay out: the photos come back at the
    // transformed size all the same.)
    job.options.transformedInputs = project->hdrState.transformed && !project->photos.isEmpty() ? 1 : 0;
    for (int i = 0; i < PROJECT_FILE_LAYER_SLOTS && i < LAYER_COUNT; ++i) {
        job.layerPresent[i] = i == 0 || (project->layerExists[i] && project->layerMasks[i].levels[0].data);
        if (!job.layerPresent[i])
            continue;
        // The name the layer row shows; a layer made without a row keeps
        // the name it was loaded with.
        QString name;
        const layerItem *row = i > 0 && window.layersToolWidget ? window.layersToolWidget->existingRow(i) : nullptr;
        if (row && row->isVisibleTo(window.layersToolWidget))
            name = row->getLabelText();
        job.layerNames[i] = i == 0 ? QString() : name.isEmpty() ? projectLayerNames[i] : name;
        job.layerOpacity[i] = i == 0 ? 1.0 : project->layerSettings[i].opacity;
        job.layerSettings[i] = settingsToBytes(project->layerSettings[i]);
    }

    // A ghost mask whose regions of photos left out were given to the
    // merge's photos by the ghost dialog is stored as its undo step keeps
    // it: the step goes with the session, and the reopened project would
    // have lost those regions for good. The mask in memory stays as it is;
    // a step that cannot be read stores that mask.
    if (job.saveInputs && job.options.deghost && project->ghostLabelMask.levels[0].data) {
        if (const generateHDR *dialog = window.existingHdrDialog()) {
            auto stored = std::make_shared<pyramid>();
            if (dialog->ghostMaskToStore(*stored))
                job.ghostMask = std::move(stored);
        }
    }

    // EXIF carriers: a tiny JPEG per photo that holds its tags. The save
    // makes them on its own thread while it compresses the pixels; what
    // they need is copied here.
    job.exiftool = project->exiftool;
    const bool embedProfiles = optionsInstance && optionsInstance->colorManagement.enabled;
    for (int j = 0; j < project->photos.size(); ++j) {
        const photoInfo_t &photo = project->photos[j];
        const quint8 type = fileTypeOf(photo.filePath);
        exifCarrierJob_t carrier;
        if (type == FILETYPE_JPEG || type == FILETYPE_TIFF || type == FILETYPE_RAW || type == FILETYPE_FITS ||
            type == FILETYPE_PROJECT) {
            carrier.carrier = project->sessionPath + QStringLiteral("/dummy_%1.jpg").arg(j);
            carrier.source = project->exifSourceOf(photo);
            carrier.writeTags = type == FILETYPE_FITS;
            carrier.tags = photo.exif;
            carrier.tags.stripOffsets = nullptr;
            carrier.tags.stripByteCounts = nullptr;
            carrier.tags.stripCount = carrier.tags.stripByteCountCount = 0;
            if (embedProfiles)
                carrier.iccProfile = photo.profilePath;
        }
        job.carrierJobs.push_back(carrier);
    }

    window.setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const uint64_t pixels = uint64_t(std::max(0, project->width)) * uint64_t(std::max(0, project->height));
    // Every photo has its run, of zeros when its pixels stay out, and the
    // save counts each as it is written.
    const uint64_t total = (uint64_t(project->photos.size()) + (saveHdr ? 2 : 0)) * pixels * 6;
    window.startProgress(std::max<uint64_t>(total, 1), true);
    progressCounter = 0;
    breakFlag = false;

    // Break ends the save early; the file under the name stays as it was.
    connect(window.breakButton, &QPushButton::clicked, saveJob, &backgroundJob::requestStop, Qt::UniqueConnection);
    batchSave = batch && project->batchRunning;
    projectSaver = std::make_unique<saveProjectWorker>(project, job);
    saveProjectWorker *worker = projectSaver.get();
    saveJob->start([worker](const std::atomic<bool> &stop) {
        worker->doSaveProject(stop);
        return worker->success ? jobResult_t() : jobResult_t::failure(worker->errorText);
    });
}

void windowProjectFiles::saveProjectFinished(jobResult_t result)
{
    const std::unique_ptr<saveProjectWorker> worker = std::move(projectSaver);
    const bool batch = batchSave && window.project && window.project->batchRunning;
    batchSave = false;
    window.finishProgress();
    QApplication::restoreOverrideCursor();
    if (!worker)
        return;
    // Carriers the save did not take are removed.
    for (const QString &carrier : worker->job().carrierPaths)
        if (!carrier.isEmpty())
            QFile::remove(carrier);
    const QString target = worker->job().target;
    const bool ok = result.done();
    if (!ok) {
        debugLog("%s: %s\n", "saveProjectWorker::doSaveProject", result.message.toLocal8Bit().constData());
        if (batch) {
            // The log names the file: the run chose its name, nobody saw it.
            roles.batchStep->log(tr("Failed to save project.") + " " +
                                     tr("Cannot write file: %1.").arg(nativeAbsolutePath(target)) +
                                     (result.message.isEmpty() ? QString() : " " + result.message),
                                 "#b06060");
        } else if (!window.closing) {
            styledMessageBox::show(window.windowWidget(), styledMessageBox::Error,
                                   tr("Failed to save project.") +
                                       (result.message.isEmpty() ? QString() : "<br><br>" + htmlText(result.message)));
        }
    } else {
        projectPath = target;
        debugLog("Project saved: %s\n", target.toLocal8Bit().constData());
        if (batch) {
            roles.batchStep->log(tr("Saved as") + ": " + QDir::toNativeSeparators(target), "#c0c0c0");
            roles.batchStep->taskFileWritten(target);
        }
    }
    window.setControlsEnabled(true);
    emit projectSaved(ok);
    // A batch task goes on with its image (or ends its step when the save
    // failed: nothing else of it is written). An image that cannot start
    // ends the step too: the run waits for it.
    if (batch) {
        if (ok)
            roles.saving->saveResultNoDialog();
        else
            roles.batchStep->endStep(false);
        if (!roles.batchStep->stepEnded() && !roles.saving->resultSaveRunning()) {
            const QString why = roles.saving->lastSaveFailure();
            roles.batchStep->endStep(false, why.isEmpty() ? tr("The result could not be saved.") : why);
        }
    }
    // A close that waited for this save (the program is ending) goes on
    // once nothing of the task is being written any more.
    window.closeIfSaveEnded(!ok && !batch);
}

bool windowProjectFiles::stop(int msecs)
{
    if (projectLoad && projectLoad->photoWait) {
        // Still waiting for the photos: nothing of the file is read yet.
        projectLoad->photoWait->stop();
        projectLoad->photoWait->deleteLater();
        projectLoad->photoWait = nullptr;
        if (!loadJob->isRunning()) {
            projectLoad.reset();
            QApplication::restoreOverrideCursor();
        }
    }
    const bool loadEnded = loadJob->stop(msecs);
    const bool saveEnded = saveJob->stop(msecs);
    return loadEnded && saveEnded;
}
