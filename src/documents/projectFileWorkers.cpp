// Saving a project into a project file; reading its ghost mask, HDR image
// and layers back.

#include "documents/projectFileWorkers.h"

#include "app/debugLog.h"
#include "app/rawFileIO.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "documents/settingsFile.h"
#include "imageio/exiftoolDaemon.h"
#include "platform/testPause.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"
#include "project/workAhead.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{
QString tr(const char *text) { return QCoreApplication::translate("saveProjectWorker", text); }

// The slot name of a photo: its file name, without the marker a photo that
// came from a project carries.
// Reads n bytes at offset `at` of a file, whatever the file position.
bool readFully(int fd, uint64_t at, size_t n, uint8_t *into)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, into + done, n - done, off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

QString slotName(const photoInfo_t &photo)
{
    QString name = QFileInfo(photo.filePath).fileName();
    if (name.endsWith(QLatin1String("-lmpx")))
        name.chop(5);
    return name;
}

// Writes the bytes of a carrier to path; on failure the system's error
// code (a full disk, a folder that takes no files) goes into error.
bool writeCarrierFile(const QString &path, const QByteArray &bytes, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            *error = put < 0 ? errno : ENOSPC;
            ::close(fd);
            return false;
        }
        done += put;
    }
    if (::close(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Makes the EXIF carriers of a save one after the other on a thread of its
// own (exiftool runs one command at a time anyway) while the photos'
// pixels are compressed; the save takes photo j's carrier when its pixels
// are written. Carriers left over when the save ends (a failed or stopped
// save) are removed, and the thread is waited for.
class carrierMaker
{
public:
    carrierMaker(const projectSaveJob_t &job, const std::atomic<bool> *stop)
        : jobs(job.carrierJobs), state(job.carrierJobs.size(), pending), writeFailures(job.carrierJobs.size())
    {
        if (!job.exiftool || jobs.empty()) {
            std::fill(state.begin(), state.end(), none);
            return;
        }
        exiftool = job.exiftool;
        stopFlag = stop;
        // Without a thread of their own (memory short) the carriers are
        // made by take(), one when it is asked for.
        onCaller = !maker.start([this]() {
            for (size_t j = 0; j < jobs.size(); ++j)
                make(j);
            return true;
        }, "carrierMaker");
    }
    ~carrierMaker()
    {
        cancelled = true;
        maker.drop();
        for (const exifCarrierJob_t &c : jobs)
            if (!c.carrier.isEmpty())
                QFile::remove(c.carrier);
    }
    carrierMaker(const carrierMaker &) = delete;
    carrierMaker &operator=(const carrierMaker &) = delete;

    // Photo j's carrier once it is made; empty when there is none. A
    // carrier that could not be written (the session folder's disk is full)
    // leaves why in cannotWrite: the photo's tags would be lost.
    QString take(int j, QString *cannotWrite)
    {
        cannotWrite->clear();
        if (j < 0 || size_t(j) >= jobs.size())
            return QString();
        if (onCaller)
            make(size_t(j));
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&]() { return state[size_t(j)] != pending; });
        *cannotWrite = writeFailures[size_t(j)];
        return state[size_t(j)] == ready ? jobs[size_t(j)].carrier : QString();
    }

private:
    enum state_t { pending, ready, none };

    void make(size_t j)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state[j] != pending)
                return;
        }
        QString cannotWrite;
        const bool made =
            !cancelled && !(stopFlag && stopFlag->load()) && makeExifCarrier(exiftool, jobs[j], &cannotWrite);
        std::lock_guard<std::mutex> lock(mutex);
        state[j] = made ? ready : none;
        writeFailures[j] = cannotWrite;
        changed.notify_all();
    }

    const std::vector<exifCarrierJob_t> &jobs;
    std::vector<state_t> state;
    std::vector<QString> writeFailures; // per carrier: why it could not be written
    std::atomic<bool> cancelled{false};
    exiftoolDaemon *exiftool = nullptr;
    const std::atomic<bool> *stopFlag = nullptr;
    bool onCaller = false;
    std::mutex mutex;
    std::condition_variable changed;
    workAhead<bool> maker; // its result is not used: take() hands each carrier over as it is made
};

// The test hooks of saveProjectWorker::setStartedHook and
// loadProjectWorker::setStartedHook.
std::mutex startedHookMutex;
std::function<void()> startedHook;
std::function<void()> loadStartedHook;

void callStartedHook(const std::function<void()> &which)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(startedHookMutex);
        hook = which;
    }
    if (hook)
        hook();
}

} // namespace

bool makeExifCarrier(exiftoolDaemon *exiftool, const exifCarrierJob_t &job, QString *cannotWrite)
{
    if (cannotWrite)
        cannotWrite->clear();
    if (!exiftool || job.carrier.isEmpty())
        return false;
    QImage dummy(10, 10, QImage::Format_RGB888);
    dummy.fill(Qt::black);
    QByteArray jpeg;
    QBuffer encoded(&jpeg);
    const bool encodedOk = encoded.open(QIODevice::WriteOnly) && dummy.save(&encoded, "JPEG");
    int writeError = 0;
    const bool written = encodedOk && writeCarrierFile(job.carrier, jpeg, &writeError);
    if (encodedOk && !written) {
        // The disk of the session folder is full (or the folder takes no
        // files): the photo's tags cannot reach the project file.
        debugLog("%s: cannot write the EXIF carrier '%s': %s\n", "saveProjectWorker::doSaveProject",
                 qPrintable(job.carrier), std::strerror(writeError));
        if (cannotWrite)
            *cannotWrite = tr("Cannot write file: %1. %2")
                               .arg(QDir::toNativeSeparators(job.carrier), cannotWriteCause(writeError));
    }
    bool made = false;
    if (written) {
        debugLog("Loading EXIF data from: '%s'\n", job.source.toLocal8Bit().constData());
        // A photo moved or taken off its card since it was loaded still has
        // the tags read from it then: they go in rather than nothing (the
        // reopened project and its results had no camera data at all).
        const bool sourceThere = QFileInfo::exists(job.source);
        const bool tagsHeld = job.tags.make[0] || job.tags.model[0] || job.tags.dateTime[0] ||
                              job.tags.exposureTime > 0 || job.tags.fNumber > 0 || job.tags.iso > 0;
        if (!sourceThere && !job.writeTags && tagsHeld)
            debugLog("%s: '%s' is gone; the tags read from it are stored\n", "saveProjectWorker::doSaveProject",
                     job.source.toLocal8Bit().constData());
        QString why;
        if (job.writeTags || (!sourceThere && tagsHeld))
            made = exiftool->writeTags(job.carrier, &job.tags, false, &why);
        else if (sourceThere)
            made = exiftool->transferExif(job.carrier, job.source, QString(), false, 300, true, true, false,
                                          QString(), &why);
        const bool profileLost = made && !job.iccProfile.isEmpty() && QFileInfo::exists(job.iccProfile) &&
                                 !exiftool->writeIccProfile(job.carrier, job.iccProfile, &why);
        // exiftool could not write the carrier for want of room (a full
        // disk, a file-size limit): the tags, or the profile, would be lost
        // as surely as when the carrier itself cannot be written. A source
        // without tags is no such failure: the photo goes without them.
        if (!made || profileLost) {
            const QString limit = exiftool->copyLimitCause(job.carrier);
            if (!why.isEmpty())
                debugLog("%s: %s\n", "saveProjectWorker::doSaveProject", qUtf8Printable(why));
            if (!limit.isEmpty()) {
                made = false;
                if (cannotWrite)
                    *cannotWrite =
                        tr("Cannot write file: %1. %2").arg(QDir::toNativeSeparators(job.carrier), limit);
            }
        }
    }
    if (!made) {
        debugLog("%s: Exif transfer failed\n", "saveProjectWorker::doSaveProject");
        QFile::remove(job.carrier);
    }
    return made;
}

bool saveProjectFile(processingProject *project, const projectSaveJob_t &job, QString *error,
                     std::atomic<uint64_t> *progress, const std::atomic<bool> *stop)
{
    const char *fn = "saveProjectWorker::doSaveProject";
    auto failWith = [&](const QString &text, const char *log) {
        if (log)
            debugLog(log, fn);
        if (error)
            *error = text;
        return false;
    };
    const int w = project->width, h = project->height;
    if (w <= 0 || h <= 0)
        return failWith(tr("There is nothing to save."), nullptr);
    if (project->photos.size() > PROJECT_FILE_PHOTO_SLOTS)
        return failWith(tr("A project file holds at most %1 photos.").arg(PROJECT_FILE_PHOTO_SLOTS), nullptr);

    projectFileHeader_t header = job.options;
    header.width = w;
    header.height = h;
    header.ghostWidth = job.saveInputs ? project->previewWidth : 0;
    header.ghostHeight = job.saveInputs ? project->previewHeight : 0;
    header.photoConstant = 2;

    projectFileWriter writer(job.target);
    debugLog("Saving project: %s\n", qPrintable(job.target));
    if (!writer.begin())
        return failWith(writer.errorText(), nullptr);
    callStartedHook(startedHook);
    carrierMaker carriers(job, stop);

    const uint64_t photoBytes = uint64_t(w) * uint64_t(h) * 6;
    for (int j = 0; j < project->photos.size(); ++j) {
        photoInfo_t &photo = project->photos[j];
        header.photoNames[j] = slotName(photo);
        bool written = false;
        if (job.saveInputs && !photo.isFloat) {
            // The photo's session file is read block by block by the tasks
            // that compress the blocks (positioned reads, so they do not get
            // in each other's way), and its samples are masked there:
            // 8-bit sources keep their top 10 bits, 16-bit ones their top
            // 12; the noise below compresses badly and carries nothing.
            QTemporaryFile *session = photo.tempFiles[0];
            if (!session || !session->flush() || session->handle() < 0 || session->size() < qint64(photoBytes)) {
                writer.discard();
                return failWith(tr("Cannot read the photo's temporary file."), "%s: Cannot read temp file\n");
            }
            const int fd = session->handle();
            const uint8_t lowMask = photo.bitDepth >= 2 ? 0xF0 : 0xC0;
            std::atomic<bool> unreadable{false};
            written = writer.writeRun(
                photoBytes,
                [fd, lowMask, &unreadable](uint64_t at, size_t n, uint8_t *into) {
                    if (!readFully(fd, at, n, into)) {
                        unreadable = true;
                        return false;
                    }
                    // Samples are little-endian: the low byte of each sits
                    // at an even position of the run.
                    for (size_t k = at & 1; k < n; k += 2)
                        into[k] &= lowMask;
                    return true;
                },
                &header.pixelOffsets[j], progress, stop);
            if (!written && unreadable) {
                debugLog("%s: Cannot read temp file\n", fn);
                return failWith(tr("Cannot read the photo's temporary file."), nullptr);
            }
        } else {
            written = writer.writeZeroRun(photoBytes, &header.pixelOffsets[j], progress, stop);
        }
        if (!written) {
            debugLog("%s: Cannot write image data\n", fn);
            return failWith(writer.errorText(), nullptr);
        }
        QString carrierPath;
        if (j < job.carrierPaths.size() && !job.carrierPaths[j].isEmpty()) {
            carrierPath = job.carrierPaths[j];
        } else {
            QString cannotWrite;
            carrierPath = carriers.take(j, &cannotWrite);
            // A project without the photo's tags is not the project saved.
            if (!cannotWrite.isEmpty()) {
                writer.discard();
                return failWith(cannotWrite, nullptr);
            }
        }
        if (!carrierPath.isEmpty() && QFile::exists(carrierPath)) {
            QFile carrier(carrierPath);
            if (carrier.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = carrier.readAll();
                carrier.close();
                if (!writer.writeRawBlock(bytes, &header.exifOffsets[j]))
                    return failWith(writer.errorText(), "%s: Cannot write image data\n");
                QFile::remove(carrierPath);
            }
        }
        header.evs[j] = photo.ev;
        header.ghostLabels[j] = (photo.id % 100) + 1;
    }

    const pyramidLevel_t &ghost = job.ghostMask ? job.ghostMask->levels[0] : project->ghostLabelMask.levels[0];
    if (job.options.deghost && job.saveInputs && ghost.data && ghost.width == header.ghostWidth &&
        ghost.height == header.ghostHeight) {
        if (!writer.writeRun(ghost.data, uint64_t(ghost.width) * uint64_t(ghost.height), &header.ghostMaskOffset,
                             nullptr, stop))
            return failWith(writer.errorText(), "%s: Cannot ghost mask data\n");
    }

    for (int i = 0; i < PROJECT_FILE_LAYER_SLOTS; ++i) {
        if (i > 0 && !job.layerPresent[i])
            continue;
        if (i > 0) {
            header.layerNames[i] = job.layerNames[i];
            const pyramidLevel_t &mask = project->layerMasks[i].levels[0];
            const uint64_t maskBytes = uint64_t(w) * uint64_t(h);
            const bool written = mask.data && mask.width == w && mask.height == h
                                     ? writer.writeRun(mask.data, maskBytes, &header.layerMaskOffsets[i], nullptr, stop)
                                     : writer.writeZeroRun(maskBytes, &header.layerMaskOffsets[i], nullptr, stop);
            if (!written)
                return failWith(writer.errorText(), "%s: Cannot write layer data\n");
        }
        header.layerOpacity[i] = std::clamp(job.layerOpacity[i], 0.0, 1.0);
        if (job.layerSettings[i].isEmpty() || job.layerSettings[i].size() > PROJECT_FILE_MAX_SETTINGS_BYTES) {
            writer.discard();
            return failWith(tr("Cannot save tone mapping settings."), "%s: Cannot save tone mapping settings\n");
        }
        if (!writer.writeRawBlock(job.layerSettings[i], &header.layerSettingsOffsets[i]))
            return failWith(writer.errorText(), "%s: Cannot write layer data\n");
    }

    header.hdrEncoding = 0;
    header.hdrOffset = 0;
    header.hdrPreprocess[0] = header.hdrPreprocess[1] = 0;
    const pyramidLevel_t &hdr = project->hdrImage.levels[0];
    if (job.saveHdr && hdr.data && hdr.width == w && hdr.height == h) {
        if (!writer.writeRun(hdr.data, uint64_t(w) * uint64_t(h) * 12, &header.hdrOffset, progress, stop))
            return failWith(writer.errorText(), "%s: Cannot write HDR image data\n");
        header.hdrPreprocess[0] = project->hdrState.hdrMedian;
        header.hdrPreprocess[1] = project->hdrState.lcCorrection;
    }
    // Everything is written under the temporary name; the file gets its
    // own name below.
    testPauseAt("projectSave");
    if (!writer.finish(header))
        return failWith(writer.errorText(), nullptr);
    return true;
}

bool readProjectExtras(processingProject *project, const QString &path, const projectFileHeader_t &header,
                       const std::vector<int> &photoIds, projectLoadResult_t &result)
{
    const char *fn = "loadProjectWorker::doLoadProject";
    result = projectLoadResult_t();
    std::unique_ptr<FILE, int (*)(FILE *)> f(openFileWide(path, "rb"), fclose);
    if (!f) {
        result.problems << QStringLiteral("cannot open the file");
        return false;
    }
    fseeko(f.get(), 0, SEEK_END);
    const int64_t fileSize = ftello(f.get());
    bool ok = true;

    if (header.ghostMaskOffset) {
        if (!projectGhostMaskIsRead(header) || header.ghostWidth != project->previewWidth ||
            header.ghostHeight != project->previewHeight) {
            debugLog("%s: Bad sub size (%dx%d / %dx%d).\n", fn, header.ghostWidth, header.ghostHeight,
                     project->previewWidth, project->previewHeight);
        } else {
            pyramid &mask = project->ghostLabelMask;
            if (!mask.levels[0].data || mask.levels[0].width != header.ghostWidth ||
                mask.levels[0].height != header.ghostHeight) {
                mask.freeAll();
                mask.makePyramid(header.ghostWidth, header.ghostHeight, 1, 1, 1, true);
            }
            if (!mask.levels[0].data || !readProjectRun(f.get(), fileSize, header.ghostMaskOffset, mask.levels[0].data,
                                                        header.ghostMaskBytes(), header.blockSize)) {
                debugLog("%s: Failed while loading ghost mask #2.\n", fn);
                result.problems << QStringLiteral("ghost mask");
                ok = false;
            } else {
                remapGhostLabels(static_cast<uint8_t *>(mask.levels[0].data), header.ghostMaskBytes(), header,
                                 photoIds.data(), int(photoIds.size()));
                result.ghostMaskRead = true;
            }
        }
    }

    if (header.hdrOffset && header.hdrEncoding == 0) {
        const pyramidLevel_t &hdr = project->hdrImage.levels[0];
        if (!hdr.data || hdr.width != header.width || hdr.height != header.height ||
            !readProjectRun(f.get(), fileSize, header.hdrOffset, hdr.data, header.hdrBytes(), header.blockSize)) {
            debugLog("%s: Failed while loading HDR image #2.\n", fn);
            result.problems << QStringLiteral("HDR image");
            ok = false;
        } else {
            result.hdrImageRead = true;
        }
    }

    for (int slot = 0; slot < header.layerSlots; ++slot) {
        if (slot > 0 && header.layerMaskOffsets[slot] == 0)
            continue;
        projectLoadResult_t::layer_t layer;
        layer.slot = slot;
        layer.name = header.layerNames[slot];
        layer.opacity = header.layerOpacity[slot];
        if (slot > 0) {
            layer.mask.resize(size_t(header.maskBytes()));
            if (!readProjectRun(f.get(), fileSize, header.layerMaskOffsets[slot], layer.mask.data(),
                                header.maskBytes(), header.blockSize)) {
                debugLog("%s: Failed while loading layer %d #2.\n", "mainWindow::loadProjectFinished", slot);
                layer.mask.assign(layer.mask.size(), 0);
                layer.ok = false;
            }
        }
        if (header.layerSettingsOffsets[slot] &&
            !readProjectRawBlock(f.get(), fileSize, header.layerSettingsOffsets[slot], PROJECT_FILE_MAX_SETTINGS_BYTES,
                                 layer.settings)) {
            debugLog("%s: Failed while loading tone mapping settings %d #2.\n", "mainWindow::loadProjectFinished",
                     slot);
            layer.ok = false;
        }
        if (!layer.ok) {
            result.problems << QStringLiteral("layer %1").arg(slot);
            ok = false;
        }
        result.layers.push_back(std::move(layer));
    }
    return ok;
}

bool checkProjectSettingsTexts(const QString &path, const projectFileHeader_t &header, QString *problem)
{
    auto fail = [&](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    std::unique_ptr<FILE, int (*)(FILE *)> f(openFileWide(path, "rb"), fclose);
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0)
        return fail(QStringLiteral("cannot open the file"));
    const int64_t fileSize = ftello(f.get());
    // The slots the load restores, and their texts as it parses them.
    for (int slot = 0; slot < header.layerSlots && slot < PROJECT_FILE_LAYER_SLOTS; ++slot) {
        if ((slot > 0 && header.layerMaskOffsets[slot] == 0) || header.layerSettingsOffsets[slot] == 0)
            continue;
        QByteArray text;
        if (!readProjectRawBlock(f.get(), fileSize, header.layerSettingsOffsets[slot], PROJECT_FILE_MAX_SETTINGS_BYTES,
                                 text))
            return fail(QStringLiteral("settings of layer %1").arg(slot));
        if (text.isEmpty())
            continue;
        processingParams_t scratch;
        QString why;
        if (settingsFromBytes(text, &scratch, &why) != SETTINGS_LOADED)
            return fail(QStringLiteral("settings of layer %1: %2").arg(slot).arg(why));
    }
    return true;
}

loadProjectWorker::loadProjectWorker(processingProject *p, QString path, projectFileHeader_t header,
                                     std::vector<int> ids)
    : project(p), filePath(std::move(path)), fileHeader(std::move(header)), photoIds(std::move(ids))
{
}

void loadProjectWorker::setStartedHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(startedHookMutex);
    loadStartedHook = std::move(hook);
}

void loadProjectWorker::doLoadProject()
{
    callStartedHook(loadStartedHook);
    success = readProjectExtras(project, filePath, fileHeader, photoIds, result);
}

saveProjectWorker::saveProjectWorker(processingProject *p, projectSaveJob_t job)
    : project(p), saveJob(std::move(job))
{
}

void saveProjectWorker::setStartedHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(startedHookMutex);
    startedHook = std::move(hook);
}

void saveProjectWorker::doSaveProject(const std::atomic<bool> &stop)
{
    success = saveProjectFile(project, saveJob, &errorText, &progressCounter, &stop);
}
