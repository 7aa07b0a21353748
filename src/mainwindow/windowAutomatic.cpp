// windowAutomatic: the end of the automatic run (--auto). After the merge the
// start settings (--tm_settings, else the default look) go to the base layer,
// the tone-mapping preparation runs as for any new HDR image, and the result
// is saved through the window's one save path, exactly as an interactive
// save (full-size tone mapping, "<name>~", EXIF and colour profile, checked
// rename). The written file is then read back. The program ends: exit code
// 0 only when that check passed, otherwise a one-line reason on standard
// error and a non-zero code, with nothing left under the output name. One
// exception: a result that was written and reads back but lacks the EXIF data
// the saving options asked for (exiftool missing, or its rewrite failed) stays
// under the output name, and the run ends with its own code and reason.

#include "mainwindow/windowAutomatic.h"

#include "mainwindow/windowFrame.h"
#include "mainwindow/windowPreview.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "documents/presetThumbWorker.h"
#include "documents/settingsFile.h"
#include "imageio/exifReader.h"
#include "imageio/jpegPartsCheck.h"
#include "imageio/resultImageWriter.h"
#include "imageio/tiffReader.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowSettings.h"
#include "platform/endSignals.h"
#include "platform/inputFile.h"
#include "platform/resourceShortage.h"
#include "platform/testPause.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"
#include "widgets/saveDialogs.h"
#include "widgets/styledMessageBox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Writes the host's answer over the existing file at path, for a folder in
// which no file can be made or removed. The answer is the program's own
// file: one left read-only is made writable. A write that fails leaves the
// file empty, which names no result, rather than a path cut short.
bool rewritePluginAnswerInPlace(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!(file.permissions() & QFileDevice::WriteOwner))
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    // Unbuffered: a failed write is seen here, and nothing is left to be
    // written after the file is emptied.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    const bool written = file.write(content) == content.size();
    if (!written)
        file.resize(0);
    file.close();
    return written;
}

// Exit codes of the automatic run.
constexpr int EXIT_BAD_START = 2;     // nothing to do or nowhere to write
constexpr int EXIT_NOT_WRITTEN = 4;   // tone mapping or writing the result failed
constexpr int EXIT_EXIF_LOST = 5;     // the result was written without the EXIF data asked for

// The tone-mapping settings of the run: the --tm_settings file, else the
// default look the program options name, else the built-in one.
QString automaticSettingsPath()
{
    if (!startParams.settings.isEmpty())
        return startParams.settings;
    const QString chosen = optionsInstance ? optionsInstance->misc.defaultToneMappingSettings : QString();
    if (fileExists(chosen))
        return chosen;
    return QCoreApplication::applicationDirPath() + "/built-in presets/default.lmsx";
}

// The format of a name without a known suffix: the one asked for on the
// command line.
bool knownResultSuffix(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == "jpg" || suffix == "jpeg" || suffix == "tif" || suffix == "tiff" || suffix == "png";
}

// Suffixes of picture formats the program does not write (and does not
// read either, so fileTypeOf does not know them): a result under such a name
// would be a JPEG or TIFF file that says it is something else.
bool otherPictureSuffix(const QString &name)
{
    static const char *const SUFFIXES[] = {"gif", "webp", "heic", "heif", "avif", "jxl", "jp2", "j2k", "jpx",
                                           "ico", "icns", "ppm", "pgm", "pbm", "pnm", "xpm",
                                           "xbm", "svg", "svgz", "tga", "psd", "pcx", "dds", "wbmp"};
    const QString suffix = fileSuffixOf(name).toLower();
    for (const char *s : SUFFIXES)
        if (suffix == QLatin1String(s))
            return true;
    return false;
}

// The suffix of the format the command line asks for (--jpeg, --tiff8,
// --tiff16).
QString commandLineSuffix()
{
    return startParams.outputFormat == 1 ? QStringLiteral("tif") : QStringLiteral("jpg");
}

// The suffix of the plug-in run's result: the one of the host's name when
// the result can be written in that format, else the command line's (the
// host may name a folder, whose name has no suffix).
QString pluginResultSuffix(const QString &outputFn)
{
    const QString suffix = fileSuffixOf(outputFn);
    return knownResultSuffix("x." + suffix) ? suffix : commandLineSuffix();
}

// A name whose suffix gives the result's format: the file's own, else one
// of the format the command line asks for (--jpeg, --tiff8, --tiff16).
QString automaticFormatName(const QString &fileName)
{
    if (knownResultSuffix(fileName))
        return fileName;
    return "result." + commandLineSuffix();
}

// The file the run's output name held before its save (an earlier run's
// result), kept under a second name of the same file until the new result
// has read back: a result that does not read back gives the name back to
// it, rather than leaving nothing. A hidden temporary name of this process,
// so that the next save of the name removes it when this run is killed.
QString earlierResultCopy;

void keepEarlierResult(const QString &outputName)
{
    const QString file = checkedSaveFile::savedFileOf(outputName);
    const QFileInfo info(file);
    if (!info.isFile() || info.isSymLink() || info.size() == 0)
        return;
    const QString copy = checkedSaveFile::temporaryPathFor(file);
    // A second name of the same bytes: nothing is copied, and the save's
    // rename over the output name leaves them under this one.
    if (::link(QFile::encodeName(file).constData(), QFile::encodeName(copy).constData()) == 0)
        earlierResultCopy = copy;
    else
        debugLog("%s: the earlier '%s' is not kept (%s)\n", "keepEarlierResult", qUtf8Printable(file),
                 std::strerror(errno));
}

void dropEarlierResult()
{
    if (!earlierResultCopy.isEmpty())
        QFile::remove(earlierResultCopy);
    earlierResultCopy.clear();
}

// Puts the earlier result back under the output name; false when there was
// none.
bool restoreEarlierResult(const QString &outputName)
{
    if (earlierResultCopy.isEmpty())
        return false;
    const QString file = checkedSaveFile::savedFileOf(outputName);
    const bool restored =
        ::rename(QFile::encodeName(earlierResultCopy).constData(), QFile::encodeName(file).constData()) == 0;
    if (!restored)
        QFile::remove(earlierResultCopy);
    earlierResultCopy.clear();
    return restored;
}

// Reads the written result back whole: it must decode and have the result's
// size (and, for TIFF, the bit depth asked for).
bool resultReadsBack(const QString &path, int format, int tiffBitDepth, int width, int height, QString *why)
{
    // Tests make this check find no memory (memory@resultReadsBack).
    if (shortageSimulatedAt("resultReadsBack")) {
        noteResourceShortage("resultReadsBack");
        *why = "Not enough memory!";
        return false;
    }
    if (format == resultTiff) {
        int w = 0, h = 0, bits = 0;
        if (!imageLoader::getTIFFinfo(path, &w, &h, &bits, why))
            return false;
        if (w != width || h != height || bits != (tiffBitDepth == 2 ? 16 : 8)) {
            *why = QString("%1 x %2, %3 bits").arg(w).arg(h).arg(bits);
            return false;
        }
        std::unique_ptr<uint16_t[]> pixels(newLargeArray<uint16_t>(size_t(w) * size_t(h) * 3, "resultReadsBack"));
        if (!pixels) {
            *why = "Not enough memory!";
            return false;
        }
        exifInfo_t exif{};
        const bool loaded = imageLoader::loadTIFF(path, pixels.get(), nullptr, nullptr, nullptr, &exif, w, h, why);
        exifFreeStripTables(&exif);
        return loaded;
    }
    if (format == resultJpeg)
        return jpegFileReadsBack(path, width, height, idealThreadCount(false),
                                 [](int n, const std::function<void(int)> &task) { runTasks(n, task); }, why);
    return pngResultReadsBack(path, width, height, why);
}

} // namespace

// Control characters count with the line breaks: the host may read its
// answer by lines of any kind.
QString windowAutomatic::hostAnswerSafeName(QString name)
{
    for (QChar &c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '"' || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = QLatin1Char('_');
    }
    return name;
}

bool windowAutomatic::hostCanBeTold(const QString &path)
{
    return hostAnswerSafeName(path) == path;
}

QString windowAutomatic::hostCannotBeToldText(const QString &folder)
{
    return tr("The host application cannot be told of a result in %1: the folder's path "
              "holds a double quote or a line break.")
        .arg(folder);
}

windowAutomatic::windowAutomatic(windowFrame &frame, windowRoles &roles) : window(frame), roles(roles)
{
    setObjectName("automatic");
}

windowAutomatic::~windowAutomatic() = default;

QString windowAutomatic::automaticRunProblem(const startParams_t &params)
{
    if (!params.autoProcess)
        return QString();
    if (params.inputPhoto.isEmpty())
        return tr("No photos given: the automatic run needs the photos to merge.");
    if (params.outputFn.trimmed().isEmpty())
        return tr("No output file given: the automatic run needs --output_fn=FILE.");
    if (!params.settings.isEmpty() && !fileExists(params.settings))
        return tr("Tone-mapping settings not found: %1").arg(params.settings);
    // Only a regular file is opened: the open of a named pipe would wait
    // for a writer for ever.
    if (!params.settings.isEmpty()) {
        const QString why = inputFileProblem(params.settings, SETTINGS_FILE_MAX_BYTES);
        if (!why.isEmpty())
            return tr("Cannot read the tone-mapping settings %1: %2").arg(params.settings, why);
        // Read whole now, as the run reads it after the merge: an empty,
        // damaged or too new file would otherwise cost the whole merge.
        processingParams_t scratch;
        QString settingsWhy;
        if (loadSettingsFile(params.settings, &scratch, &settingsWhy) != SETTINGS_LOADED)
            return tr("Cannot read the tone-mapping settings %1: %2").arg(params.settings, settingsWhy);
    }
    // Outside the plug-in mode the name is the result's own: it must not
    // be a folder, nor promise a format the result is not written in (an
    // HDR image, a RAW file, ...). A name without such a suffix gets the
    // format of the command line.
    if (!params.plugin) {
        if (dirExists(params.outputFn))
            return tr("The output file is a folder: %1. Name the result file (JPEG, TIFF or PNG).")
                .arg(QDir::toNativeSeparators(params.outputFn));
        const int type = fileTypeOf(params.outputFn);
        const bool otherType = type != FILETYPE_UNKNOWN && type != FILETYPE_JPEG && type != FILETYPE_TIFF &&
                               type != FILETYPE_PNG;
        if (otherType || otherPictureSuffix(params.outputFn) || fileSuffixOf(params.outputFn).toLower() == "lmpx")
            return tr("The result cannot be saved as %1: it is written as JPEG, TIFF or PNG.")
                .arg(QDir::toNativeSeparators(params.outputFn));
    }
    // The plug-in host may name the result's folder itself.
    const QString folder = params.plugin ? QDir::fromNativeSeparators(pluginHostFolder(params.outputFn))
                                         : QFileInfo(params.outputFn).absolutePath();
    if (!dirExists(folder))
        return tr("The output folder does not exist: %1").arg(QDir::toNativeSeparators(folder));
    // The host learns the result's path from an answer that cannot hold a
    // double quote or a line break: a result in such a folder could be
    // saved but never named to it.
    if (params.plugin && !hostCanBeTold(QFileInfo(folder).absoluteFilePath()))
        return hostCannotBeToldText(QDir::toNativeSeparators(folder));
    // The result must never replace one of its own photos (by any spelling
    // of its path, a link included).
    if (!params.plugin)
        for (const QString &photo : params.inputPhoto)
            if (sameExistingFile(params.outputFn, photo))
                return tr("The output file is one of the photos to merge: %1. Choose another output name.")
                    .arg(QDir::toNativeSeparators(params.outputFn));
    // A name longer than a folder takes could never be saved, after all
    // the work of the run. (The files a save makes beside it fit whatever
    // the name's length.)
    if (!params.plugin) {
        const QString saved = QFileInfo(checkedSaveFile::savedFileOf(params.outputFn)).fileName();
        if (QFile::encodeName(saved).size() > NAME_MAX)
            return tr("The output file name is too long: %1. Choose a name of at most %2 bytes.")
                .arg(QDir::toNativeSeparators(params.outputFn))
                .arg(NAME_MAX);
    }
    // A result never replaces a read-only file: said now, not after the work.
    if (!params.plugin && checkedSaveFile::targetIsReadOnly(checkedSaveFile::savedFileOf(params.outputFn)))
        return tr("The output file is read-only: %1. Choose another output name.")
            .arg(QDir::toNativeSeparators(params.outputFn));
    // The plug-in host waits for its answer in the folder it named.
    if (params.plugin && !params.outputDir.isEmpty() && !dirExists(params.outputDir))
        return tr("The output folder does not exist: %1").arg(QDir::toNativeSeparators(params.outputDir));
    // The host learns of the result only from its answer: an answer file
    // that can never be replaced would leave, after all the work, a result
    // it is never told of. (A read-only answer of an earlier run is replaced
    // like any other; the folder is tried below.)
    if (params.plugin) {
        const QString answer = pluginCallbackPathIn(params.pluginSrcDir);
        if (QFileInfo(answer).isDir())
            return tr("Cannot write the plug-in answer %1: it is a folder.").arg(QDir::toNativeSeparators(answer));
    }
    // A file that can be created there now tells more than the permission
    // bits. A result name that is a link to a file is saved beside the linked
    // file, so that folder is the one tried.
    const QString written = params.plugin ? folder
                                          : QFileInfo(checkedSaveFile::savedFileOf(params.outputFn)).absolutePath();
    QTemporaryFile probe(written + "/.lumidra-probe-XXXXXX");
    if (!probe.open())
        return tr("Cannot write to the output folder: %1").arg(QDir::toNativeSeparators(written));
    return QString();
}

QString windowAutomatic::automaticResultName() const
{
    if (!startParams.plugin)
        return startParams.outputFn;
    QStringList paths;
    for (const photoInfo_t &p : window.project->photos)
        paths << p.filePath;
    if (paths.isEmpty() || startParams.outputFn.isEmpty())
        return QString();
    const QString folder = pluginHostFolder(startParams.outputFn);
    // The photo on display is named by its id, which is not its place in the
    // list once photos were sorted or removed; gone, the middle one stands in.
    const int shown = window.project->getImageInfoIdx(roles.photos->photoToDisplay());
    const QString current = shown >= 0 && shown < paths.size() ? paths[shown] : paths[paths.size() / 2];
    const QString pattern = optionsInstance ? optionsInstance->savingResult.defaultOutputFileName : QString();
    // The pattern names a file, as in the save dialog's proposal: a folder
    // part in it would put the result outside the host's folder (or into
    // one that is not there). The photos' names may hold what the host's
    // answer cannot.
    QString fileName = hostAnswerSafeName(fileNameOf(joinFileNamesShortDefault(paths, current, pattern)));
    if (fileName.isEmpty())
        fileName = QStringLiteral("result");
    const QString base = folder + "/" + fileName;
    const QString suffix = "." + pluginResultSuffix(startParams.outputFn);
    QString name = base + suffix;
    for (int counter = 0; QFileInfo::exists(name); ++counter)
        name = base + "_" + QString::number(counter) + suffix;
    return name;
}

QString windowAutomatic::takeAutomaticResultName()
{
    QString name = automaticResultName();
    if (!startParams.plugin)
        return name;
    // The plug-in run's name is free now, but another run for the same
    // photos (the host exporting again meanwhile) builds the same one: an
    // empty file holds it until the result replaces it.
    for (int tries = 0; !name.isEmpty() && tries < 100; ++tries) {
        QFile claim(name);
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            claimedName = name;
            return name;
        }
        // A folder that takes no file: the save says why.
        if (!QFileInfo::exists(name))
            return name;
        name = automaticResultName();
    }
    return name;
}

void windowAutomatic::dropClaimedName()
{
    // Only the empty claim goes: a result written under the name stays.
    if (!claimedName.isEmpty() && QFileInfo(claimedName).isFile() && QFileInfo(claimedName).size() == 0)
        QFile::remove(claimedName);
    claimedName.clear();
}

void windowAutomatic::startAutomaticFinish()
{
    if (automaticFinishing)
        return;
    // A merge that came to its end after the program was asked to end goes
    // no further.
    if (endSignalReceived()) {
        endRun(EXIT_NOT_WRITTEN, QString());
        return;
    }
    window.setCurrentResultFileName(takeAutomaticResultName());
    const QString resultFileName = window.currentResultFileName();
    if (resultFileName.isEmpty()) {
        endRun(EXIT_BAD_START, tr("No output file given: the automatic run needs --output_fn=FILE."));
        return;
    }
    // The base layer takes the run's settings as a loaded preset would:
    // record and panels alike, so the passes render what the file says.
    // A project brings the settings of its layers: only --tm_settings
    // replaces the base layer's.
    const bool projectSettings =
        !roles.projectFiles->currentProjectPath().isEmpty() && startParams.settings.isEmpty();
    const QString settingsPath = automaticSettingsPath();
    processingProject *project = window.project;
    processingParams_t *params = &project->layerSettings[0];
    if (!projectSettings && roles.settings->loadSettingsFile(settingsPath, false, params, false) != SETTINGS_LOADED) {
        endRun(EXIT_BAD_START, tr("Cannot read the tone-mapping settings %1: %2")
                                   .arg(settingsPath, roles.settings->lastSettingsError()));
        return;
    }
    // A single layer without a mask: the detail image of the full-size tone
    // mapping can be computed once the maps started ahead are done.
    if (!project->maskUsedByLayers() && !project->layersOn)
        project->wantDetailAhead();

    automaticFinishing = true;
    debugLog("Automatic run: tone mapping and writing '%s'\n", resultFileName.toLocal8Bit().constData());
    // exiftool can write a JPEG result's metadata on a stand-in from now on
    // (the options panel made below confirms the options, or restarts it).
    if (resultFormatForName(automaticFormatName(resultFileName)) == resultJpeg)
        roles.saving->startExifAheadForStoredOptions(resultFileName);
    automaticPrepared = connect(roles.preview.get(), &windowPreview::toneMappingPrepared, this, [this](bool ready) {
        disconnect(automaticPrepared);
        if (!ready) {
            const QString why = roles.preview->preparationFailure();
            endRun(EXIT_NOT_WRITTEN, tr("Cannot write file: %1. %2")
                                         .arg(QDir::toNativeSeparators(window.currentResultFileName()),
                                              tr("The tone-mapping preparation failed.") +
                                                  (why.isEmpty() ? QString() : " " + why)));
            return;
        }
        roles.saving->setLastResultName(window.currentResultFileName());
        keepEarlierResult(window.currentResultFileName());
        roles.saving->saveResultNoDialog();
    });
    roles.preview->toneMappingPrepare();
    if (!roles.preview->toneMappingPreparing() && automaticPrepared) {
        // Nothing to prepare: there is no merged image.
        disconnect(automaticPrepared);
        endRun(EXIT_NOT_WRITTEN, tr("There is no result to save."));
        return;
    }
    // The tables of the run's settings depend on the settings and the image
    // size only: built now, beside the preparation's passes, which do not
    // read them (its end, which reads them, comes through the event loop).
    // The settings stay as loaded: the mask's 2048 x 2048 tone table is
    // built only when they use the mask.
    preparePresetTables(project, params, !params->maskEnabled);
    // The layers a project brought are tone-mapped with their own settings.
    for (int l = 1; l < LAYER_COUNT; ++l)
        if (project->layerExists[l])
            preparePresetTables(project, &project->layerSettings[l], !project->layerSettings[l].maskEnabled);
    // The save options' panels take a while to build: now, beside the
    // preparation, rather than after it.
    automaticOptions = automaticSaveDialog(resultFileName);
    roles.saving->startExifAheadFor(automaticOptions.get(), resultFileName);
}

saveResult *windowAutomatic::automaticSaveOptions(const QString &fileName)
{
    if (!automaticOptions)
        automaticOptions = automaticSaveDialog(fileName);
    return automaticOptions.get();
}

std::unique_ptr<saveResult> windowAutomatic::automaticSaveDialog(const QString &fileName)
{
    if (!startParams.autoProcess)
        return nullptr;
    auto dialog = std::make_unique<saveResult>(window.windowWidget(), automaticFormatName(fileName));
    if (dialog->format == resultTiff) {
        saveFormatChoices_t c = dialog->choices();
        c.tiffBitDepth = startParams.tiffBitDepth == 2 ? 2 : 1;
        dialog->setChoices(c);
    }
    return dialog;
}

void windowAutomatic::automaticResultSaved(bool saved, const QString &fileName)
{
    // Asked to end while the save ran: the run has not come to its result,
    // even when the save got through. What was there before gets the name
    // back (or nothing stays under it), as after any failed run, and the
    // host learns that nothing was saved.
    if (endSignalReceived()) {
        if (saved && !fileName.isEmpty() && !restoreEarlierResult(fileName))
            QFile::remove(fileName);
        window.setCurrentResultFileName(QString());
        endRun(EXIT_NOT_WRITTEN, QString());
        return;
    }
    if (!saved) {
        window.setCurrentResultFileName(QString());
        const QString failure = roles.saving->lastSaveFailure();
        endRun(EXIT_NOT_WRITTEN, failure.isEmpty() ? tr("Cannot write file.") : QString(failure).replace('\n', ' '));
        return;
    }
    // The file under the final name must decode whole with the result's
    // size (and, for TIFF, the bit depth asked for), in the format the save
    // options chose.
    if (!automaticOptions)
        automaticOptions = automaticSaveDialog(fileName);
    const int format = automaticOptions ? automaticOptions->format : resultFormatForName(fileName);
    QString why;
    if (!resultReadsBack(fileName, format, startParams.tiffBitDepth, window.project->width, window.project->height,
                         &why)) {
        const bool earlierKept = restoreEarlierResult(fileName);
        if (!earlierKept)
            QFile::remove(fileName);
        window.setCurrentResultFileName(QString());
        endRun(EXIT_NOT_WRITTEN, tr("The written result %1 could not be read back (%2).")
                                         .arg(QDir::toNativeSeparators(fileName), why) +
                                     (earlierKept ? " " + tr("The file that was there before is kept.") : QString()));
        return;
    }
    dropEarlierResult();
    debugLog("Automatic run: '%s' written and read back\n", fileName.toLocal8Bit().constData());
    window.resultSaved = true;
    if (roles.saving->lastSaveLostExif()) {
        const QString why = roles.saving->lastSaveExifFailure();
        endRun(EXIT_EXIF_LOST, tr("EXIF transfer failed: %1 was written without the photos' EXIF data.")
                                       .arg(QDir::toNativeSeparators(fileName)) +
                                   (why.isEmpty() ? QString() : " " + why));
        return;
    }
    exitCode = 0;
    ended = true;
    testPauseAt("runEnded");
    window.windowWidget()->close();
    QCoreApplication::exit(0);
}

void windowAutomatic::endRun(int code, const QString &failure)
{
    // Ended by a signal: its exit code and reason, whatever failed on the
    // way (the stages stop early then), and only once.
    QString reason = failure;
    if (const int sig = endSignalReceived()) {
        if (endedOnSignal)
            return;
        endedOnSignal = true;
        code = endSignalExitCode(sig);
        reason = tr("The run was ended by %1 before its result was saved.").arg(endSignalName(sig));
    }
    dropClaimedName();
    dropEarlierResult();
    debugLog("%s\n", reason.toLocal8Bit().constData());
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    exitCode = code;
    ended = true;
    window.windowWidget()->close();
    QCoreApplication::exit(code);
}

QString windowAutomatic::pluginCallbackPath()
{
    // The host names its folder through "--output_fn" (or "--output_dir").
    return pluginCallbackPathIn(startParams.pluginSrcDir);
}

QString windowAutomatic::pluginCallbackPathIn(const QString &folder)
{
    const QString name = "Lumidra3_pluginCallback";
    return folder.isEmpty() ? QDir::current().absoluteFilePath(name) : QDir(folder).filePath(name);
}

bool windowAutomatic::writePluginAnswer(const QString &resultFileName, QString *errorText)
{
    const QString path = pluginCallbackPath();
    debugLog("Saving %s... ", path.toLocal8Bit().constData());
    const bool saved = !resultFileName.isEmpty() && fileExists(resultFileName);
    const QByteArray content =
        saved ? "\"" + nativeAbsolutePath(resultFileName).toUtf8() + "\"" : QByteArray("\"\"");
    // Written under a temporary name and renamed, so the host never reads a
    // half-written file.
    checkedSaveFile file(path);
    // The answer is the program's own file: one left read-only by an earlier
    // run is replaced all the same.
    file.setReplaceReadOnly(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        debugLog(" failed (%s)\n", qPrintable(file.errorText()));
        // The host reads whatever answer it finds: an earlier run's must not
        // pass for this one's. Without an answer it imports nothing.
        if (QFileInfo(path).isFile() && QFile::remove(path))
            debugLog("%s: removed the earlier answer %s\n", "windowAutomatic::writePluginAnswer", qPrintable(path));
        // A folder that takes no new file (read-only) cannot lose the earlier
        // answer either, but the answer itself may still be written: it gets
        // this run's answer in place (the host reads it once the program has
        // ended), or is at least emptied.
        bool earlierLeft = false;
        if (QFileInfo(path).isFile()) {
            if (rewritePluginAnswerInPlace(path, content)) {
                debugLog("%s: written in place: %s\n", "windowAutomatic::writePluginAnswer", content.constData());
                return true;
            }
            earlierLeft = QFileInfo(path).size() > 0;
        }
        if (errorText) {
            *errorText = tr("Cannot write the plug-in answer %1: %2")
                             .arg(QDir::toNativeSeparators(path), file.errorText());
            if (earlierLeft)
                *errorText += " " + tr("The answer of an earlier run could not be removed: the host application "
                                       "may take it for this run's.");
        }
        return false;
    }
    if (saved) {
        debugLog(" ok\n");
        debugLog("path=%s\n", content.constData());
    } else {
        debugLog(" ok (but result image not saved)\n");
    }
    return true;
}

bool windowAutomatic::writePluginCallback()
{
    QString reason;
    const QString result = window.currentResultFileName();
    if (writePluginAnswer(result, &reason))
        return true;
    // The host waits for this file: whoever started the run learns why it
    // never came.
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    callbackFailed = true;
    // So does the person at the window, who would otherwise take the result
    // for handed over: the host imports nothing.
    if (!startParams.autoProcess) {
        QString text = reason.toHtmlEscaped();
        if (!result.isEmpty() && fileExists(result))
            text += "\n" + tr("The result is saved as %1, but the host application will not import it.")
                               .arg(htmlText(nativeAbsolutePath(result)));
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Error, text);
    }
    return false;
}
