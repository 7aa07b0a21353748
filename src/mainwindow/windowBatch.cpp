// mainWindow: the batch role.

#include "mainwindow/windowBatch.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/saveTurn.h"
#include "app/utils.h"
#include "batch/taskCreation.h"
#include "batch/taskNames.h"
#include "documents/presetThumbWorker.h"
#include "documents/settingsFile.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "hdrdialogs/loadOptionDialogs.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "imageio/exiftoolDaemon.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "project/batchFormats.h"
#include "mainwindow/windowSettings.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include <QCheckBox>

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const BATCH_LOG_GREY = "#c0c0c0";
const char *const BATCH_LOG_YELLOW = "#b0b060";
const char *const BATCH_LOG_RED = "#b06060";

const char *colourOfKind(int kind)
{
    switch (kind) {
    case styledMessageBox::Error:
        return BATCH_LOG_RED;
    case styledMessageBox::Warning:
    case styledMessageBox::Confirmation:
        return BATCH_LOG_YELLOW;
    default:
        return BATCH_LOG_GREY;
    }
}

// A file by device and inode; false when there is no such file.
bool fileIdentity(const QString &path, QPair<quint64, quint64> *id)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *id = qMakePair(quint64(st.st_dev), quint64(st.st_ino));
    return true;
}

// A name of the run's output: the folder as the file system knows it (links
// resolved) and the file name, so two spellings of one folder are one name.
QString outputKey(const QString &path)
{
    const QFileInfo fi(path);
    const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? fi.absolutePath() : folder) + QLatin1Char('/') + fi.fileName();
}

// Copies file into kept, a name nothing is under: created new (never over
// anything), synced, with the file's permission bits and times, so that a
// put-back file is the earlier one in all a person sees of it. The copy is
// made without permissions and gets them last: a copy a kill cut short has
// none. False with why when it fails; nothing is left under kept then.
bool copyToKeptName(const QString &file, const QString &kept, QString *why, int *errorNumber)
{
    *errorNumber = 0;
    const QByteArray from = QFile::encodeName(file), to = QFile::encodeName(kept);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *errorNumber = errno;
        *why = QString::fromLocal8Bit(std::strerror(*errorNumber));
        return false;
    }
    struct stat st {};
    int error = ::fstat(in, &st) != 0 ? errno : 0;
    const int out = error ? -1 : ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
    if (!error && out < 0)
        error = errno;
    if (out >= 0) {
        std::vector<char> buffer(1 << 20);
        // Each pass reads or ends: at the end of the file, or at an error.
        while (!error) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0)
                break;
            for (ssize_t done = 0; done < n && !error;) {
                const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    error = w < 0 ? errno : ENOSPC;
                else
                    done += w;
            }
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (!error && (::fsync(out) != 0 || ::futimens(out, times) != 0 || ::fchmod(out, st.st_mode & 07777) != 0 ||
                       ::fsync(out) != 0))
            error = errno;
        if (::close(out) != 0 && !error)
            error = errno;
        if (error)
            ::unlink(to.constData());
    }
    ::close(in);
    *errorNumber = error;
    if (error)
        *why = QString::fromLocal8Bit(std::strerror(error));
    return !error;
}

// Moves from to the name to, only while nothing is under it: never over a
// file that came there meanwhile. A file system that cannot say so (no
// such rename) gets the plain rename after the look.
bool moveToFreeName(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
        errno = EEXIST;
        return false;
    }
    return ::rename(a.constData(), b.constData()) == 0;
}

// Whether the file part holds the first bytes of the file whole (all of
// them when wholeOnly).
bool bytesBegin(const QString &part, const QString &whole, bool wholeOnly)
{
    QFile fa(part), fb(whole);
    const qint64 size = fa.size();
    if (size > fb.size() || (wholeOnly && size != fb.size()) || !fa.open(QIODevice::ReadOnly) ||
        !fb.open(QIODevice::ReadOnly))
        return false;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(1 << 20), y = fb.read(x.size());
        if (x.isEmpty() || x != y)
            return false;
    }
    return fa.pos() == size;
}

// The name a link names in the end, followed through links to links
// whether or not a file is there (path itself when it is no link). An
// earlier file a killed run kept for a link's file lies beside that name.
QString linkEndOf(const QString &path)
{
    QString end = path;
    // A loop of links ends somewhere on it.
    for (int hop = 0; hop < 40 && QFileInfo(end).isSymLink(); ++hop)
        end = QFileInfo(end).symLinkTarget();
    return end;
}

// Syncs the folder of path, so that a name just given or moved in it is on
// the disk with the file. False with errno set when it fails.
bool syncFolderOf(const QString &path)
{
    if (failureSimulatedAt("batchSyncFolder")) {
        errno = EIO;
        return false;
    }
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    // A file system that keeps no folder on a disk cannot sync one.
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(dir);
    errno = error;
    return synced;
}

} // namespace

windowBatch::windowBatch(windowFrame &frame, windowRoles &roles) : window(frame), roles(roles)
{
    // The window's own lines for the log while a batch runs.
    if (roles.photos)
        connect(roles.photos.get(), &windowPhotos::batchLogMessage, this, &windowBatch::logHtml);
    // The loading step ends once its HDR image is ready for tone mapping; a
    // preparation that failed says why (memory ran short), as no box does
    // during a run.
    if (roles.preview)
        connect(roles.preview.get(), &windowPreview::toneMappingPrepared, this, [this](bool ready) {
            if (!loadingStepRunning())
                return;
            if (ready) {
                endStep(true);
                return;
            }
            const QString why = this->roles.preview->preparationFailure();
            endStep(false, tr("The tone-mapping preparation failed.") + (why.isEmpty() ? QString() : " " + why));
        });
}

windowBatch::~windowBatch()
{
    if (saved.valid)
        styledMessageBox::setMessageHook(saved.messageHook);
}

void windowBatch::log(const QString &text, const char *colour)
{
    logHtml(QStringLiteral("<font color=%1>%2</font>").arg(QLatin1String(colour), htmlText(text)));
}

void windowBatch::logHtml(const QString &html)
{
    lines << html;
    debugLog("batch: %s\n", html.toLocal8Bit().constData());
    if (logSink)
        logSink(html);
}

// ---------------------------------------------------------------- the run

void windowBatch::beginRun(const batchRunOptions_t &options)
{
    processingProject *project = window.project;
    // The log is the run's: an earlier run's lines are not this one's (and
    // would pile up over a session of runs).
    lines.clear();
    project->batchRunning = true;
    project->quiet = true;
    project->batchOutputType = options.formatCode;
    project->batchHdrColorSpace = options.hdrColorSpace;

    task = saveTask_t();
    task.overwrite = options.overwriteExisting;
    task.tiffCompression = options.tiffCompression;
    task.tiffBitDepth = options.tiffBitDepth;
    task.jpegQuality = options.jpegQuality;
    task.resizeLongEdge = options.resizeLongEdge;
    task.resize = options.resize;
    task.convertToSrgb = options.convertToSrgb;
    task.transferExif = options.transferExif;
    task.transferExifGps = options.transferExifGps;
    task.dpi = options.dpi;

    if (!saved.valid) {
        saved.valid = true;
        saved.messageHook = styledMessageBox::messageHook();
        if (optionsInstance) {
            saved.autoRotation = optionsInstance->optionsOnLoad.autoRotation;
            saved.ghostStrength = optionsInstance->generateHDR.ghostRemovalStrength;
            saved.ghostSmoothness = optionsInstance->generateHDR.ghostRemovalSmoothness;
            saved.ghostRepair = optionsInstance->generateHDR.ghostRemovalRepair;
            saved.hdrNoiseFilter = optionsInstance->loadHDR.noiseFilter;
            saved.hdrNoiseStrength = optionsInstance->loadHDR.noiseFilterStrength;
            saved.hdrNoiseSoftness = optionsInstance->loadHDR.noiseFilterSoftness;
            saved.panorama = optionsInstance->processing.panoramaMode;
        }
    }
    if (optionsInstance)
        optionsInstance->optionsOnLoad.autoRotation = options.rotateAutomatically;
    // No box may wait for a person during the run: what would be asked goes
    // to the log and gets the answer that changes nothing (a hook already
    // set, a test's, still sees it).
    const auto previous = saved.messageHook;
    styledMessageBox::setMessageHook([this, previous](int kind, const QString &title, const QString &text,
                                                      int buttons) {
        logHtml(QStringLiteral("<font color=%1>%2</font>")
                    .arg(QLatin1String(colourOfKind(kind)), title.isEmpty() ? text : title + ": " + text));
        if (previous)
            previous(kind, title, text, buttons);
        if (buttons & styledMessageBox::No)
            return int(styledMessageBox::No);
        if (buttons & styledMessageBox::Cancel)
            return int(styledMessageBox::Cancel);
        return int(styledMessageBox::Ok);
    });

    // The RAW options of the whole run, kept as given (0.8 stays 0.8).
    if (window.loadOptions())
        if (rawLoadOptions *raw = window.loadOptions()->rawDialog())
            raw->setOptions(options.rawColorSpace, options.rawWhiteBalance != 0, options.rawOtherOptions,
                            options.rawRecoverHighlights, options.rawAutoBrightness, options.rawBrightness,
                            options.rawContrast, options.rawNoiseFiltering, options.rawWaveletDenoise,
                            options.rawMedianFilter, !options.rotateAutomatically);
    // The Generate HDR dialog writes its lines into the batch log.
    window.generateHdrDialog()->batchLog = [this](const QString &html) { logHtml(html); };
    runPhotos.clear();
    for (const QString &photo : options.photos) {
        QPair<quint64, quint64> id;
        if (fileIdentity(photo, &id))
            runPhotos.insert(id);
    }
    runFiles.clear();
    keptResults.clear();
    // Earlier results a run that was killed had kept come out of hiding
    // before anything of this run looks at the names (its skip rule too).
    QSet<QString> folders;
    if (!options.outputToInputFolder)
        folders.insert(options.outputFolder);
    else
        for (const QString &photo : options.photos)
            folders.insert(QFileInfo(photo).absolutePath());
    lookedFolders.clear();
    unnamedKeptFolders.clear();
    for (const QString &folder : folders) {
        lookedFolders.insert(outputKey(folder + QStringLiteral("/x")).section(QLatin1Char('/'), 0, -2));
        bringBackKeptFiles(folder, QString());
    }
    stepKind = stepNone;
    stepActive = stepDone = false;
}

void windowBatch::giveSettingsBack()
{
    if (saved.valid && optionsInstance) {
        optionsInstance->optionsOnLoad.autoRotation = saved.autoRotation;
        optionsInstance->generateHDR.ghostRemovalStrength = saved.ghostStrength;
        optionsInstance->generateHDR.ghostRemovalSmoothness = saved.ghostSmoothness;
        optionsInstance->generateHDR.ghostRemovalRepair = saved.ghostRepair;
        optionsInstance->loadHDR.noiseFilter = saved.hdrNoiseFilter;
        optionsInstance->loadHDR.noiseFilterStrength = saved.hdrNoiseStrength;
        optionsInstance->loadHDR.noiseFilterSoftness = saved.hdrNoiseSoftness;
        optionsInstance->processing.panoramaMode = saved.panorama;
    }
}

void windowBatch::endRun()
{
    processingProject *project = window.project;
    // The person's settings come back first: the new project below sets the
    // Generate HDR dialog to the stored choices.
    giveSettingsBack();
    window.newProject(true);
    project->batchRunning = false;
    project->quiet = false;
    if (window.existingHdrDialog())
        window.existingHdrDialog()->batchLog = nullptr;
    if (saved.valid) {
        styledMessageBox::setMessageHook(saved.messageHook);
        saved = saved_t();
    }
    runPhotos.clear();
    runFiles.clear();
    keptResults.clear();
    lookedFolders.clear();
    unnamedKeptFolders.clear();
    claimedTurns.clear();
    keepTaskFiles();
    stepKind = stepNone;
    stepActive = stepDone = false;
}

void windowBatch::startTask(const batchRunTask_t &runTask, const QString &outputFolder)
{
    window.newProject(true);
    processingProject *project = window.project;
    // A new project is a loud one: every task of the run is quiet again (no
    // load dialogs, the batch thread count).
    project->quiet = true;
    task.taskName = runTask.name;
    task.outputFolder = outputFolder;
    taskSettings = runTask.settings;
    const batchTaskItemSettings_t &s = taskSettings;
    roles.photos->setBatchEvChoice({s.ManualEVoption, s.EVauto, s.EVAEB, s.HdrMethod});
    // An HDR file of the task is loaded with the task's noise filter and panorama mode.
    project->batchHdrNoiseFilter = s.Denoise;
    project->batchHdrNoiseStrength = s.DenoiseStrength;
    project->batchHdrNoiseSoftness = s.DenoiseSoftness;
    project->batchHdrPanorama = s.PanoramaMode;
    // The automatic ghost masks read the strengths from the options.
    if (optionsInstance) {
        optionsInstance->generateHDR.ghostRemovalStrength = std::clamp(s.DeghostStrength, 0, BATCH_DEGHOST_STRENGTH_MAX);
        optionsInstance->generateHDR.ghostRemovalSmoothness =
            std::clamp(s.DeghostSmoothness, BATCH_DEGHOST_SMOOTHNESS_MIN, BATCH_DEGHOST_SMOOTHNESS_MAX);
        optionsInstance->generateHDR.ghostRemovalRepair = s.DeghostRepairOverUnder;
    }
    stepKind = stepNone;
    stepActive = stepDone = false;
    lostExif = false;
    taskHdrFile.clear();
    freshNames.clear();
    taskFiles.clear();
    // The runner has said how the task before ended; what is left is let go.
    keepTaskFiles();
    // The photos' EXIF data is read while they load: exiftool runs again
    // before, when it ended in an earlier task.
    exiftoolRestartTried = false;
    restartExiftoolIfEnded();
}

void windowBatch::restartExiftoolIfEnded()
{
    exiftoolDaemon *exif = window.project ? window.project->exiftool : nullptr;
    if (exiftoolRestartTried || !exif)
        return;
    const exiftoolDaemon::restart_t r = exif->startAgainIfEnded();
    if (r == exiftoolDaemon::restart_t::notNeeded)
        return;
    // Once per task: exiftool that ends again at once is not started over and over.
    exiftoolRestartTried = true;
    if (r == exiftoolDaemon::restart_t::restarted)
        log(tr("Exiftool had stopped; it was started again."), BATCH_LOG_YELLOW);
    else
        log(tr("Exiftool had stopped and could not be started again: the results lose the photos' EXIF data."),
            BATCH_LOG_RED);
}

bool windowBatch::isRunPhoto(const QString &path) const
{
    QPair<quint64, quint64> id;
    return !runPhotos.isEmpty() && fileIdentity(path, &id) && runPhotos.contains(id);
}

bool windowBatch::writtenThisRun(const QString &path) const
{
    const QString key = outputKey(path);
    return runFiles.contains(key) || keptResults.contains(key);
}

void windowBatch::resultKept(const QString &path)
{
    keptResults.insert(outputKey(path));
}

void windowBatch::taskFileWritten(const QString &path)
{
    if (freshNames.contains(outputKey(path)) && !taskFiles.contains(path))
        taskFiles << path;
}

bool windowBatch::keepEarlierFile(const QString &name, earlierFile_t *earlier, QString *why)
{
    earlier->name = name;
    earlier->file = checkedSaveFile::savedFileOf(name);
    if (!fileIdentity(earlier->file, &earlier->id)) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A hidden name of this process that no save removes: when the run is
    // killed, the next run over the folder finds it (bringBackKeptFiles).
    // A few tries in case a file of a killed run has the same name.
    for (int attempt = 0; attempt < 5; ++attempt) {
        earlier->kept = checkedSaveFile::keptPathFor(earlier->file);
        const QByteArray file = QFile::encodeName(earlier->file), kept = QFile::encodeName(earlier->kept);
        // A second name of the same bytes: nothing is copied, and the
        // save's rename over the result's name leaves them under this one.
        // A file system without such names gets a copy.
        errno = 0;
        bool keptNow = !failureSimulatedAt("batchKeepByLink") && ::link(file.constData(), kept.constData()) == 0;
        if (!keptNow && errno == EEXIST)
            continue;
        if (!keptNow) {
            // The copy's failure is the one worth saying: the link's is only
            // that the file system has no second names.
            if (failureSimulatedAt("batchKeepByCopy")) {
                *why = QString::fromLocal8Bit(std::strerror(ENOSPC));
                return false;
            }
            int copyError = 0;
            keptNow = copyToKeptName(earlier->file, earlier->kept, why, &copyError);
            if (!keptNow && copyError == EEXIST)
                continue;
            if (!keptNow)
                return false;
        }
        // The hidden name must be on the disk before the save's rename
        // is: a crash in between would otherwise lose both.
        if (syncFolderOf(earlier->kept))
            return true;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(kept.constData());
        return false;
    }
    *why = QString::fromLocal8Bit(std::strerror(EEXIST));
    return false;
}

void windowBatch::bringBackKeptFiles(const QString &folder, const QString &fileName)
{
    const QStringList names = fileName.isEmpty() ? QStringList() : QStringList {fileName};
    for (const checkedSaveFile::keptLeftover_t &k : checkedSaveFile::keptLeftovers(folder, names)) {
        // A long name's kept file whose name is not in the folder waits
        // for a claim of that name.
        if (k.name.isEmpty()) {
            unnamedKeptFolders.insert(outputKey(k.kept).section(QLatin1Char('/'), 0, -2));
            continue;
        }
        if (!fileName.isEmpty() && QFileInfo(k.name).fileName() != fileName)
            continue;
        struct stat kept {}, own {};
        const QByteArray keptName = QFile::encodeName(k.kept);
        if (::lstat(keptName.constData(), &kept) != 0 || !S_ISREG(kept.st_mode))
            continue;
        const bool ownHolds = ::stat(QFile::encodeName(k.name).constData(), &own) == 0;
        // A second name of the file still under its own name (the task was
        // killed before its save): nothing of it is lost. The same holds
        // for a copy of it, and for a copy the kill cut short: it has no
        // permissions yet (they come last) and is made before the save of
        // the name starts, so the name still holds the whole earlier file
        // and the copy is its beginning. A whole copy of a file that had no
        // permissions has none either; it is only dropped where the name
        // still holds its bytes.
        const bool sameFile = ownHolds && own.st_dev == kept.st_dev && own.st_ino == kept.st_ino;
        const bool wholeCopy = (kept.st_mode & 07777) != 0;
        if (ownHolds && S_ISREG(own.st_mode) && (sameFile || bytesBegin(k.kept, k.name, wholeCopy))) {
            // A whole copy whose time or permissions are not those of the
            // file under the name: that is the killed task's new file, of the
            // same bytes. The earlier file takes its name back, so that its
            // time and permissions are not lost with the copy.
            struct stat ownEntry {};
            const QByteArray ownName = QFile::encodeName(k.name);
            if (!sameFile && wholeCopy &&
                (own.st_mtim.tv_sec != kept.st_mtim.tv_sec || own.st_mtim.tv_nsec != kept.st_mtim.tv_nsec ||
                 (own.st_mode & 07777) != (kept.st_mode & 07777)) &&
                ::lstat(ownName.constData(), &ownEntry) == 0 && S_ISREG(ownEntry.st_mode) &&
                ::rename(keptName.constData(), ownName.constData()) == 0) {
                debugLog("%s: %s is back under %s, whose file had its bytes\n", "windowBatch::bringBackKeptFiles",
                         qUtf8Printable(k.kept), qUtf8Printable(k.name));
                if (!syncFolderOf(k.name))
                    log(tr("%1 may not keep its name after a crash: its folder could not be synced (%2).")
                            .arg(nativeAbsolutePath(k.name), QString::fromLocal8Bit(std::strerror(errno))),
                        BATCH_LOG_RED);
                continue;
            }
            if (::unlink(keptName.constData()) == 0)
                debugLog("%s: removed %s, a second name of %s\n", "windowBatch::bringBackKeptFiles",
                         qUtf8Printable(k.kept), qUtf8Printable(k.name));
            continue;
        }
        // Otherwise the name holds the killed task's new file (a save
        // writes only whole files under it) or something else: the earlier
        // file takes the next free name beside it. A name with nothing under
        // it gets its earlier file back.
        QString now;
        const bool nothingThere = !ownHolds && !QFileInfo(k.name).isSymLink();
        if (nothingThere && moveToFreeName(k.kept, k.name))
            now = k.name;
        else
            now = moveToVisibleName(k.kept, k.name);
        const int moveError = errno;
        if (now != k.kept) {
            log(tr("%1 was kept under a hidden name by a run that ended before its task completed; the earlier "
                   "file is %2.")
                    .arg(nativeAbsolutePath(k.name), nativeAbsolutePath(now)),
                BATCH_LOG_YELLOW);
            if (!syncFolderOf(now))
                log(tr("%1 may not keep its name after a crash: its folder could not be synced (%2).")
                        .arg(nativeAbsolutePath(now), QString::fromLocal8Bit(std::strerror(errno))),
                    BATCH_LOG_RED);
        } else
            log(tr("%1 was kept under a hidden name by a run that ended before its task completed and could not "
                   "be given a visible name (%2); it is %3.")
                    .arg(nativeAbsolutePath(k.name), QString::fromLocal8Bit(std::strerror(moveError)),
                         nativeAbsolutePath(k.kept)),
                BATCH_LOG_RED);
    }
}

QString windowBatch::visibleNameFor(const earlierFile_t &earlier)
{
    return moveToVisibleName(earlier.kept, earlier.file);
}

QString windowBatch::moveToVisibleName(const QString &kept, const QString &file)
{
    // Beside the result, under the next free name of the kind a run gives a
    // result whose name is taken: a hidden name is no place to find a file.
    const QFileInfo fi(file);
    const QString stem = fi.completeBaseName(), suffix = fi.suffix();
    for (int n = 1; n < 10000; ++n) {
        // A name as long as a folder takes gives way at the end of its stem
        // (never inside a character) for the counter.
        const QString tail = taskNameCounter(n) + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
        const QString candidate = fi.absoluteDir().filePath(
            cutToUtf8Bytes(stem, FILE_NAME_MAX_BYTES - int(QFile::encodeName(tail).size())) + tail);
        const QFileInfo c(candidate);
        if (c.exists() || c.isSymLink() || runFiles.contains(outputKey(candidate)))
            continue;
        if (!moveToFreeName(kept, candidate)) {
            if (errno == EEXIST)
                continue; // taken a moment ago
            break;
        }
        // No later task of the run writes over it, whatever its policy.
        runFiles.insert(outputKey(candidate));
        return candidate;
    }
    return kept;
}

void windowBatch::letGo(const std::vector<earlierFile_t> &files)
{
    for (const earlierFile_t &f : files)
        if (!QFile::remove(f.kept) && QFileInfo::exists(f.kept))
            debugLog("%s: %s stays (%s)\n", "windowBatch::letGo", qUtf8Printable(f.kept), std::strerror(errno));
}

void windowBatch::keepTaskFiles()
{
    letGo(earlierFiles);
    earlierFiles.clear();
}

void windowBatch::discardTaskFiles()
{
    // The names stay this run's: a later task of the same name still takes
    // the next one, as it does when this task runs again.
    for (const QString &path : taskFiles) {
        const QFileInfo fi(path);
        if (!fi.isFile() || fi.isSymLink())
            continue;
        if (QFile::remove(path))
            log(tr("%1 was removed: the task did not complete.").arg(nativeAbsolutePath(path)), BATCH_LOG_YELLOW);
        else
            log(tr("%1 could not be removed, though the task did not complete.").arg(nativeAbsolutePath(path)),
                BATCH_LOG_RED);
    }
    taskFiles.clear();
    // An earlier run's file the task wrote over comes back; one the task
    // did not get to is still the same file and stays as it is.
    for (const earlierFile_t &f : earlierFiles) {
        QPair<quint64, quint64> now;
        if (fileIdentity(f.file, &now) && now == f.id) {
            QFile::remove(f.kept);
            continue;
        }
        const bool refused = failureSimulatedAt("batchPutBack");
        if (!refused &&
            ::rename(QFile::encodeName(f.kept).constData(), QFile::encodeName(f.file).constData()) == 0) {
            log(tr("%1 is back as it was before the task: the task did not complete.").arg(nativeAbsolutePath(f.name)),
                BATCH_LOG_YELLOW);
            if (!syncFolderOf(f.file))
                log(tr("%1 may not keep its name after a crash: its folder could not be synced (%2).")
                        .arg(nativeAbsolutePath(f.file), QString::fromLocal8Bit(std::strerror(errno))),
                    BATCH_LOG_RED);
        } else {
            const QString reason = QString::fromLocal8Bit(std::strerror(refused ? EACCES : errno));
            log(tr("%1 could not be put back as it was before the task (%2); the earlier file is %3.")
                    .arg(nativeAbsolutePath(f.name), reason, nativeAbsolutePath(visibleNameFor(f))),
                BATCH_LOG_RED);
        }
    }
    earlierFiles.clear();
}

QStringList windowBatch::claimFreeNames(const QString &nameSuffix, const QStringList &extensions, bool holdTurns,
                                        bool oneName)
{
    QStringList names;
    QString clash; // why the first name was not taken, when it is worth saying
    std::vector<std::unique_ptr<saveTurn>> turns;
    // The earlier files the names replace, kept until the task has ended.
    std::vector<earlierFile_t> earlier;
    for (int counter = 0;; ++counter) {
        const QString c = taskNameCounter(counter);
        names.clear();
        turns.clear();
        letGo(earlier);
        earlier.clear();
        bool taken = false;
        QStringList paths;
        if (oneName)
            paths = taskOutputPaths(task.outputFolder, task.taskName, c + nameSuffix, extensions);
        else
            for (const QString &extension : extensions)
                paths << taskOutputPath(task.outputFolder, task.taskName, c + nameSuffix + extension);
        for (const QString &path : paths) {
            names << path;
            // An earlier file a killed run kept for this name is out of
            // hiding before the name is judged. The start of the run looked
            // in the run's folders; a folder first met here (a link's) is
            // looked in once, and a folder with long names' kept files that
            // no name there matched again for this name. A link whose file
            // is gone is looked for beside the name it gives: an earlier
            // file kept there comes back under that name.
            QString saved = checkedSaveFile::savedFileOf(path);
            if (QFileInfo(saved).isSymLink())
                saved = linkEndOf(saved);
            const QString savedFolder = QFileInfo(saved).absolutePath();
            const QString folderKey = outputKey(saved).section(QLatin1Char('/'), 0, -2);
            if (!lookedFolders.contains(folderKey)) {
                lookedFolders.insert(folderKey);
                bringBackKeptFiles(savedFolder, QString());
            }
            if (unnamedKeptFolders.contains(folderKey))
                bringBackKeptFiles(savedFolder, QFileInfo(saved).fileName());
            // Overwriting is for files of earlier runs: never a photo of
            // this run, never a result of another of its tasks.
            QString why;
            if (runFiles.contains(outputKey(path)))
                why = tr("%1 was written by an earlier task of this run").arg(nativeAbsolutePath(path));
            else if (keptResults.contains(outputKey(path)))
                why = tr("%1 is the result an earlier task of this run was skipped for").arg(nativeAbsolutePath(path));
            else if (isRunPhoto(path))
                why = tr("%1 is one of the photos of this run").arg(nativeAbsolutePath(path));
            else if (task.overwrite) {
                // ...and only for this program's results: a photo that is
                // not the run's (a camera's JPEG beside its RAW photo), a
                // result the photographer edited in another program, any
                // other file of theirs stays. A folder under the name is
                // left to the save, which fails on it and says so.
                if (QFileInfo(path).isFile() &&
                    !isResultOfThisProgram(path, window.project ? window.project->exiftool : nullptr)) {
                    why = tr("%1 is not recognised as a result of Lumidra and is kept").arg(nativeAbsolutePath(path));
                } else if (QFileInfo(path).isFile()) {
                    // A task that fails puts the earlier result back: one
                    // that cannot be kept meanwhile is not written over.
                    earlierFile_t e;
                    QString reason;
                    if (keepEarlierFile(path, &e, &reason))
                        earlier.push_back(e);
                    else
                        why = tr("%1 cannot be kept until the task has completed (%2)")
                                  .arg(nativeAbsolutePath(path), reason);
                }
            } else {
                // The turn first, then the file: a run that has just
                // finished this name has given its turn back and left the
                // file; one still about to write it holds the turn.
                auto turn = std::make_unique<saveTurn>(path);
                // Anything under the name takes it, a folder too (which
                // no save could write).
                if (!turn->take(0, "windowBatch::claimFreeNames") || QFileInfo::exists(path))
                    taken = true;
                else
                    turns.push_back(std::move(turn));
            }
            if (!why.isEmpty()) {
                taken = true;
                if (counter == 0 && clash.isEmpty())
                    clash = why;
            }
        }
        if (!taken)
            break;
    }
    if (!clash.isEmpty())
        log(clash + ": " + tr("the new file gets another name."), BATCH_LOG_YELLOW);
    for (const QString &name : names) {
        runFiles.insert(outputKey(name));
        if (!QFileInfo::exists(name))
            freshNames.insert(outputKey(name));
    }
    if (holdTurns)
        for (auto &turn : turns)
            claimedTurns.push_back(std::move(turn));
    earlierFiles.insert(earlierFiles.end(), earlier.begin(), earlier.end());
    return names;
}

std::unique_ptr<saveTurn> windowBatch::takeClaimedTurn(const QString &path)
{
    for (auto it = claimedTurns.begin(); it != claimedTurns.end(); ++it)
        if ((*it)->targetPath() == path) {
            std::unique_ptr<saveTurn> turn = std::move(*it);
            claimedTurns.erase(it);
            return turn;
        }
    return nullptr;
}

QString windowBatch::hdrFileName(const QString &suffix)
{
    return claimFreeNames(QString(), {suffix}, true).value(0);
}

void windowBatch::applyTaskToHdrDialog(generateHDR *dialog)
{
    const batchTaskItemSettings_t &s = taskSettings;
    dialog->setAutoLensCorrection(s.AutoLensCorrection);
    dialog->setAutoAlignment(s.AutoAlign);
    dialog->setPanorama(s.PanoramaMode);
    denoiseSettings_t d;
    d.enabled = s.Denoise;
    d.strength = s.DenoiseStrength;
    d.softness = s.DenoiseSoftness;
    dialog->setNoiseFilter(false, d);
    dialog->setNoiseFilter(true, d);
    dialog->setMergeMethod(std::clamp(s.HdrMethod, 0, BATCH_HDR_METHOD_MAX));
    const int selectivity = s.TrueHDRselectivity >= 0 && s.TrueHDRselectivity <= BATCH_SELECTIVITY_MAX
                                ? s.TrueHDRselectivity
                                : BATCH_SELECTIVITY_DEFAULT;
    dialog->setSelectivity(selectivity);
    dialog->setSmartMergeStrength(std::clamp(s.SmartMergeStrength, 0, BATCH_SMART_MERGE_MAX));
    dialog->setGhostRemoval(s.Deghost);
    dialog->setSaveHdrFile(s.SaveHDR);
}

// ---------------------------------------------------------------- steps

void windowBatch::beginStep(stepKind_t kind)
{
    stepKind = kind;
    stepActive = true;
    stepDone = false;
    stepOk = false;
    stepMessage.clear();
}

void windowBatch::endStep(bool ok, const QString &message)
{
    if (stepDone && stepActive)
        return; // a step ends once; a late second report changes nothing
    stepDone = true;
    stepOk = ok;
    stepMessage = message;
    debugLog("%s: step ended %s\n", "windowBatch", ok ? "ok" : "with an error");
    if (waitLoop)
        waitLoop->exit(ok ? 0 : 1);
}

bool windowBatch::waitForStep(QString *message)
{
    // The end may have come before this wait (a step that failed at once):
    // it is kept, never lost to a loop that was not running yet.
    if (!stepDone) {
        QEventLoop loop;
        waitLoop = &loop;
        loop.exec();
        waitLoop = nullptr;
    }
    const bool ok = stepDone && stepOk;
    if (message)
        *message = stepMessage;
    lostExif = ok && stepKind == stepSaving && roles.saving->lastSaveLostExif();
    claimedTurns.clear();
    stepActive = false;
    stepDone = false;
    stepKind = stepNone;
    return ok;
}

bool windowBatch::addImages(const QStringList &files, QString *message)
{
    processingProject *project = window.project;
    if (!project->batchRunning)
        return false;
    if (files.size() > BATCH_MAX_FILES_PER_TASK) {
        if (message)
            *message = tr("A task holds at most %1 photos.").arg(BATCH_MAX_FILES_PER_TASK);
        return false;
    }
    beginStep(stepLoading);
    // The reasons a load cannot start are in the log already.
    if (!roles.photos->addImages(files)) {
        stepActive = false;
        return false;
    }
    return true;
}

bool windowBatch::loadSettingsFile(const QString &path, bool forceDisableAutoClip, QString *message)
{
    processingProject *project = window.project;
    processingParams_t *params = &project->layerSettings[0];
    bool loaded = true;
    if (!path.isEmpty() && roles.settings->loadSettingsFile(path, true, params, true) != SETTINGS_LOADED) {
        loaded = false;
        if (message)
            *message = roles.settings->lastSettingsError();
    }
    if (forceDisableAutoClip) {
        debugLog("Force disable histogram clipping\n");
        params->autoClipping = false;
        params->blackPoint = params->whitePoint = 0.0;
        params->clippedBelow = params->clippedAbove = 0.0;
        params->blackPointValue = 0.0;
        params->whitePointValue = 1.0;
    }
    // The tables follow the loaded settings before anything is tone-mapped.
    params->precalculated = false;
    return loaded;
}

bool windowBatch::processBatchTask(const QString &nameSuffix, bool firstOfTask, QString *message)
{
    processingProject *project = window.project;
    if (!project || !project->batchRunning)
        return false;
    beginStep(stepSaving);
    const int type = project->batchOutputType;
    if (type == BATCH_FORMAT_NO_TONE_MAPPING) {
        // The merged HDR image is all such a task writes. An HDR image is
        // loaded as it is and a single photo enhanced as it is: neither is
        // merged, nothing was saved, and that is no success.
        if (taskHdrFile.isEmpty()) {
            stepActive = false;
            if (message)
                *message = tr("Nothing was saved: with \"No tone mapping\" the merged HDR image is the only "
                              "result, and no HDR image was merged and saved for this task.");
            return false;
        }
        log(tr("Skipping tone mapping") + "...", BATCH_LOG_YELLOW);
        // Nothing follows: the step has ended already.
        endStep(true);
        return true;
    }
    log(tr("Saving result") + "...", BATCH_LOG_GREY);
    const QString extension = QString::fromLatin1(batchPictureExtension(type));
    // The metadata of the result is written by exiftool.
    restartExiftoolIfEnded();
    // The names stay inside the output folder whatever the task or the
    // preset is called.
    // A picture saved with its project keeps the project's name.
    const bool pair = firstOfTask && (type == BATCH_FORMAT_JPEG_PROJECT || type == BATCH_FORMAT_TIFF_PROJECT);
    const QStringList names = claimFreeNames(nameSuffix, {extension, ".lmpx"}, true, pair);
    const QString imageName = names.value(0), projectName = names.value(1);
    roles.saving->setLastResultName(imageName);
    // The view and the tables follow the task's settings.
    if (type != BATCH_FORMAT_PROJECT && type != BATCH_FORMAT_PROJECT_HDR && roles.preview->hasImageToToneMap()) {
        for (int l = 0; l < LAYER_COUNT; ++l)
            if (project->layerExists[l] && !project->layerSettings[l].precalculated)
                preparePresetTables(project, &project->layerSettings[l]);
        roles.preview->doToneMapping(nullptr, true, false, true);
    }
    auto notStarted = [&](const QString &why) {
        stepActive = false;
        // No wait follows: the turns of the names chosen above go now, or
        // their lock files stay beside the output and other saves of those
        // names wait for a save that never comes.
        claimedTurns.clear();
        if (message)
            *message = why;
        return false;
    };
    const bool wantsProject = firstOfTask && (type == BATCH_FORMAT_JPEG_PROJECT || type == BATCH_FORMAT_TIFF_PROJECT ||
                                              type == BATCH_FORMAT_PROJECT || type == BATCH_FORMAT_PROJECT_HDR);
    if (wantsProject) {
        if (!project->photos.isEmpty() && project->photos.first().isFloat) {
            log(tr("Cannot save project for a HDR/EXR image."), BATCH_LOG_YELLOW);
            if (type == BATCH_FORMAT_PROJECT || type == BATCH_FORMAT_PROJECT_HDR)
                return notStarted(QString());
        } else {
            // A folder under the picture's name (left there under "Overwrite
            // existing files") fails the picture's save after the project
            // was written: a project without its picture, which no run
            // takes for the task's result. Nothing of the task is written.
            if (type != BATCH_FORMAT_PROJECT && type != BATCH_FORMAT_PROJECT_HDR && QFileInfo(imageName).isDir())
                return notStarted(
                    tr("Cannot write file: %1. %2").arg(nativeAbsolutePath(imageName), writeFailureText(EISDIR)));
            // The project save goes on with the image (saveResultNoDialog)
            // once its file is written.
            roles.projectFiles->saveProjectSlot(projectName, type == BATCH_FORMAT_PROJECT_HDR);
            if (!stepDone && !roles.projectFiles->projectSaveRunning())
                return notStarted(tr("The project could not be saved."));
            return true;
        }
    }
    roles.saving->saveResultNoDialog();
    if (!stepDone && !roles.saving->resultSaveRunning())
        return notStarted(roles.saving->lastSaveFailure().isEmpty() ? tr("The result could not be saved.")
                                                                     : roles.saving->lastSaveFailure());
    return true;
}
