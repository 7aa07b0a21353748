// processingProject: construction, reset (cleanup) and destruction.

#include "project/processingProject.h"
#include "project/sessionFolders.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "imageio/exifReader.h"
#include "imageio/exiftoolDaemon.h"
#include "project/hdrEngineHooks.h"
#include "project/loadOptionsPrompt.h"
#include "project/parallelRanges.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The photo exiftool's warm-up copies its tags from: in an automatic run the
// result's metadata comes from one of the photos on the command line, all
// from the same camera, so the first of them has the blocks (maker notes,
// profile, XMP) whose code the transfer needs. Only JPEG and RAW photos:
// TIFF photos ask exiftool for their profiles while they are prepared, and
// those questions wait for the warm-up. Empty otherwise: the warm-up's tiny
// file is its own source.
QString warmUpSource()
{
    if (!startParams.autoProcess || startParams.inputPhoto.isEmpty())
        return QString();
    const QString &first = startParams.inputPhoto.first();
    const quint8 type = fileTypeOf(first);
    if (type != FILETYPE_JPEG && type != FILETYPE_RAW)
        return QString();
    return first;
}

std::atomic<bool> exiftoolWarmUpWanted{true};

} // namespace

void processingProject::setExiftoolWarmUp(bool on)
{
    exiftoolWarmUpWanted = on;
}

processingProject::processingProject(QWidget *parentWindow)
{
    debugLog("Preparing environment...\n");
    constructionFailed = false;
    parentWidget = parentWindow;

    for (int i = 0; i < LAYER_COUNT; ++i) {
        layerSettings[i].layerIndex = i;
        layerSettings[i].layerTag = PP_NO_PRESET;
    }
    thumbSettings.layerIndex = 0;
    thumbSettings.layerTag = PP_NO_PRESET;

    for (int i = 0; i < LAYER_COUNT; ++i) {
        if (!layerTables[i].allocate()) {
            debugLog("%s: Failed to allocate memory\n", "processingProject::processingProject");
            constructionFailed = true;
            constructionError = tr("Not enough memory!");
            continue;
        }
        layerTables[i].attach(&layerSettings[i]);
    }
    if (!thumbTables.allocate()) {
        debugLog("%s: Failed to allocate memory\n", "processingProject::processingProject");
        constructionFailed = true;
        constructionError = tr("Not enough memory!");
    } else {
        thumbTables.attach(&thumbSettings);
    }

    // Session directory: remove the sessions of ended processes, then
    // create this one.
    const QString scratch = scratchPadPath();
    cleanupStaleSessions(scratch);

    // The name carries the creation time to the millisecond; a folder of
    // that name that already exists belongs to another running project, so
    // the next free millisecond is taken instead of sharing it.
    QDateTime stamp = QDateTime::currentDateTime();
    bool created = false;
    for (int attempt = 0; attempt < 1000 && !created; ++attempt) {
        sessionName = sessionFolderName(stamp, QCoreApplication::applicationPid());
        sessionPath = scratch + QLatin1Char('/') + sessionName + QLatin1Char('/');
        if (QDir(scratch).exists(sessionName)) {
            stamp = stamp.addMSecs(1);
            continue;
        }
        created = QDir().mkpath(sessionPath);
        break;
    }
    if (!created) {
        constructionFailed = true;
        if (constructionError.isEmpty())
            constructionError = tr("The session folder cannot be created.");
        debugLog("%s: Failed to create session dir: '%s'\n", "processingProject::processingProject",
                 qUtf8Printable(sessionPath));
    }

    exiftool = new exiftoolDaemon;

    const QString userFolder = optionsInstance ? optionsInstance->installer.userFolder : QString();
    // Only the folders are known here: parsing the lens files takes a while
    // and only lens correction needs them (lensDatabase()).
    const hdrEngineHooks_t *engine = hdrEngineHooks();
    lensDb = engine ? engine->createLensDatabase(userFolder) : nullptr;

    cleanup();
    // exiftool's first writing command is slow (it loads its writing code):
    // one on a tiny file of the session runs now, beside the start-up.
    if (created && exiftoolWarmUpWanted)
        exiftool->startWarmUp(sessionPath + QStringLiteral("~exiftool_warmup"), warmUpSource());
    debugLog("Environment ready.\n\n");
}

// The text is rich text, as the message boxes and the batch log show it: a
// file name or a reader's own words in it come escaped (htmlText).
void processingProject::reportMessage(projectMessage_t kind, const QString &text)
{
    lastErrorMessage = text;
    debugLog("%s: %s: %s\n", "processingProject::reportMessage",
             kind == projectMessage_t::error ? "error" : "warning", qUtf8Printable(text));
    if (messageHandler)
        messageHandler(kind, text);
}

void processingProject::reportProfileFallbacks()
{
    const QStringList names = profileFallbacks;
    profileFallbacks.clear();
    if (names.isEmpty())
        return;
    reportMessage(projectMessage_t::warning, tr("Failed to get color profile embedded in") + ": " +
                                                 htmlText(names.join(", ")) + ". " + tr("Assuming sRGB") + ".");
}

lensfunDb *processingProject::lensDatabase()
{
    // The first caller parses the files; callers on other threads at the
    // same time wait for that one read.
    QMutexLocker locker(&lensDbMutex);
    if (lensDb && !lensDbLoaded) {
        const hdrEngineHooks_t *engine = hdrEngineHooks();
        if (!engine || !engine->loadLensDatabase(*lensDb))
            debugLog("WARNING: failed to load Lensfun database!\n");
        lensDbLoaded = true;
        ++lensDbReads;
    }
    return lensDb;
}

int processingProject::lensDatabaseReads() const
{
    return lensDbReads.load();
}

processingProject::~processingProject()
{
    // exiftool quits while the session is cleaned up.
    if (exiftool)
        exiftool->requestStop();
    if (lensDb && hdrEngineHooks())
        hdrEngineHooks()->destroyLensDatabase(lensDb);
    lensDb = nullptr;
    loadOptions = nullptr; // owned by whoever installed it

    cleanup();
    cleanupSessions(sessionScratch(), sessionName, 0, true);
    delete exiftool;
    exiftool = nullptr;
    debugLog("Project destroy #1\n");

    for (processingTables_t &t : layerTables)
        t.freeAll();
    thumbTables.freeAll();
    delete[] displayBuffer;
    displayBuffer = nullptr;
    delete[] levelBuffer;
    levelBuffer = nullptr;
    debugLog("Project destroy #2\n");
}

void processingProject::endSession()
{
    if (exiftool)
        exiftool->requestStop();
    cleanup();
    cleanupSessions(sessionScratch(), sessionName, 0, true);
}

void processingProject::freePhotoBuffers(photoInfo_t &photo)
{
    delete photo.thumbnail;
    photo.thumbnail = nullptr;
    delete[] photo.preview;
    photo.preview = nullptr;
    delete[] photo.mask;
    photo.mask = nullptr;
    delete[] photo.mergeBuffer;
    photo.mergeBuffer = nullptr;
    exifFreeStripTables(&photo.exif);
    for (double *&t : photo.workTables) {
        delete[] t;
        t = nullptr;
    }
    for (int slot = 0; slot < PHOTO_TEMP_SLOTS; ++slot)
        closeTempFiles(photo, slot);
    if (!photo.profilePath.isEmpty() && QFile::exists(photo.profilePath))
        QFile::remove(photo.profilePath);
}

void processingProject::freeMergeTables()
{
    for (double **t : {&responseR, &responseG, &responseB, &defaultResponseTable, &ghostWeightTable,
                       &exposurePenaltyLow, &exposurePenaltyHigh}) {
        delete[] *t;
        *t = nullptr;
    }
}

void processingProject::cleanup()
{
    debugLog("Cleanup project...\n");
    joinLocalContrastAhead();
    dropDetailAhead();
    width = height = 0;
    previewWidth = previewHeight = 0;
    previewDivisor = 1;
    previewLevels = 0;
    selectedPreviewLevel = 0;
    photoIdCounter = 0;
    layersOn = false;
    quiet = false;
    lastErrorMessage.clear();
    radiancePrimariesSet = false;
    std::fill(std::begin(radiancePrimaries), std::end(radiancePrimaries), 0.0);
    inputProfileDescription.clear();
    inputProfileData.clear();
    inputProfileDamagedExif.clear();
    inputProfileHtml.clear();
    hdrState = hdrGenerationState_t();
    // The panorama mode belongs to the image: the next one sets its own.
    panoramaMode = false;
    // Nothing is prepared for tone mapping any more: the next image is
    // prepared afresh (the window's tabs ask for that by these flags).
    localContrastReady = maskReady = prepared = previewOutputReady = false;
    deleteProfileTransform();

    // Closing the photos' session files (the system drops their cached
    // pages) and freeing the large buffers make up most of the cleaning up
    // of a loaded project: they go back to the system side by side, each
    // file and each image on its own task. The files are taken out of every
    // record here first (copies of a record share them).
    std::vector<QTemporaryFile *> sessionFiles;
    for (photoInfo_t &p : photos) {
        for (QTemporaryFile *&file : p.tempFiles) {
            if (file && std::find(sessionFiles.begin(), sessionFiles.end(), file) == sessionFiles.end())
                sessionFiles.push_back(file);
            file = nullptr;
        }
    }
    for (photoInfo_t &p : photos)
        freePhotoBuffers(p);
    photos.clear();

    delete[] preview16;
    preview16 = nullptr;
    delete[] levelBuffer;
    levelBuffer = nullptr;

    std::vector<std::function<void()>> releases;
    for (QTemporaryFile *file : sessionFiles)
        releases.push_back([file] { delete file; }); // closes and removes it
    for (pyramid *p : {&hdrImage, &outputImage, &ghostLabelMask})
        releases.push_back([p] { p->freeAll(); });
    for (pyramid &p : lcPyramids)
        releases.push_back([&p] { p.freeAll(); });
    // An empty project (the cleaning up before the first photo) has nothing
    // worth a task.
    if (sessionFiles.empty() && hdrImage.levelCount == 0) {
        for (const std::function<void()> &release : releases)
            release();
    } else {
        runTasks(int(releases.size()), [&releases](int i) { releases[size_t(i)](); });
    }

    delete[] displayBuffer;
    displayBuffer = nullptr;
    if (hdrImage.levelCount > 0)
        allocateDisplayBuffer();

    for (int i = 0; i < LAYER_COUNT; ++i) {
        layerExists[i] = layerEnabled[i] = (i == 0);
        layerSettings[i].opacity = 1.0;
        layerMasks[i].freeAll();
        releaseLayerTables(i);
    }

    freeMergeTables();
    for (int i = 0; i < LAYER_COUNT; ++i) {
        layerTables[i].freeVignetteProfile();
        layerSettings[i].vignetteProfile = nullptr;
        layerSettings[i].vignetteProfileCount = 0;
    }
    thumbTables.freeVignetteProfile();
    thumbSettings.vignetteProfile = nullptr;
    thumbSettings.vignetteProfileCount = 0;

    for (processingParams_t &s : layerSettings) {
        for (int c = 0; c < 4; ++c) {
            if (s.histograms[c])
                std::fill(s.histograms[c], s.histograms[c] + PP_HISTOGRAM_SIZE, 0u);
            if (s.cumulative[c])
                std::fill(s.cumulative[c], s.cumulative[c] + PP_HISTOGRAM_SIZE, 0.0);
        }
    }

    cleanupSessions(sessionScratch(), sessionName, 0, false);
}

void processingProject::releaseLayerTables(int layer)
{
    if (layer < 1 || layer >= LAYER_COUNT)
        return;
    layerTables[layer].release();
    processingParams_t &settings = layerSettings[layer];
    settings.precalculated = false;
    settings.hueSelectiveSet = settings.brightnessSelectiveSet = false;
}
