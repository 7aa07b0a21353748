#include "hdr/savePreprocessedWorker.h"

#include "app/debugLog.h"
#include "app/saveTurn.h"
#include "app/utils.h"
#include "hdr/geometryPhotoFiles.h"
#include "imageio/resultImageWriter.h"
#include "platform/resourceShortage.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"

#include <QFileInfo>
#include <memory>

namespace {

QString oneNamePart(QString part)
{
    part.replace(QLatin1Char('/'), QLatin1Char('_'));
    part.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return part;
}

} // namespace

savePreprocessedWorker::savePreprocessedWorker(QObject *parent) : QObject(parent)
{
}

savePreprocessedWorker::~savePreprocessedWorker() = default;

QString savePreprocessedWorker::extensionOf(int format)
{
    return format == 1 ? QStringLiteral(".tif") : format == 2 ? QStringLiteral(".png") : QStringLiteral(".jpg");
}

QString savePreprocessedWorker::freeName(const QString &folder, const QString &prefix, const QString &baseName,
                                         const QString &suffix, const QString &extension)
{
    QString stem = oneNamePart(prefix + baseName + suffix);
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String(".."))
        stem = QStringLiteral("photo") + stem;
    const QString start = folder + QLatin1Char('/') + stem;
    for (int counter = 0;; ++counter) {
        const QString name =
            counter == 0 ? start + extension : start + QStringLiteral("_%1").arg(counter) + extension;
        if (fileExists(name))
            continue;
        // A name another save is writing is taken as well (it does not
        // exist yet); a file finished while its turn was taken is seen now.
        auto turn = std::make_unique<saveTurn>(name);
        if (!turn->take(0, "savePreprocessedWorker::freeName") || fileExists(name))
            continue;
        nameTurns.push_back(std::move(turn));
        return name;
    }
}

void savePreprocessedWorker::doSavePreprocessed()
{
    const QString extension = extensionOf(format);
    debugLog("Saving aligned photos...\n");
    savedFiles.clear();
    failedFile.clear();
    failedErrno = 0;
    allSaved = false;
    memoryShort = false;
    if (!project)
        return;
    const quint64 shortages = resourceShortageCount();
    const int width = project->width, height = project->height;
    resultSaveOptions_t options;
    options.format = format == 1 ? resultTiff : format == 2 ? resultPng : resultJpeg;
    options.jpegQuality = jpegQuality;
    options.tiffCompression = tiffCompression;
    options.tiffBitDepth = tiffBitDepth;
    options.dpi = dpi;   // also written by the metadata step; none for PNG
    options.resize = false;
    // Aligned photos are photos: they carry the aligned photo's comment of
    // their metadata step, never a result's mark.
    options.markAsResult = false;
    options.taskCount = project->taskCount();
    options.runParallel = [](int n, const std::function<void(int)> &task) { runTasks(n, task); };

    // The photo's buffer comes through the large-buffer allocator, so that a
    // refusal counts as memory short and the window says so.
    const size_t samples = width > 0 && height > 0 ? size_t(width) * size_t(height) * 3 : 0;
    std::unique_ptr<uint16_t[]> pixels(
        samples ? newLargeArray<uint16_t>(samples, "savePreprocessedWorker::doSavePreprocessed") : nullptr);
    if (samples && !pixels)
        debugLog("%s: failed to allocate memory\n", "savePreprocessedWorker::doSavePreprocessed");
    const bool haveBuffer = pixels != nullptr;
    const int count = int(project->photos.size());
    for (int i = 0; i < count; ++i) {
        const photoInfo_t &photo = project->photos[i];
        const QString baseName = QFileInfo(fileNameOf(photo.filePath)).completeBaseName();
        const QString name = freeName(folder, prefix, baseName, suffix, extension);
        debugLog("- %s\n", qPrintable(name));
        // A photo whose data cannot be read is not written: a stale buffer
        // would be saved under its name.
        const int64_t bytes = int64_t(samples) * 2;
        if (!haveBuffer || !readPhotoImage(photo, pixels.get(), bytes)) {
            debugLog("%s: the photo's data could not be read\n", "savePreprocessedWorker::doSavePreprocessed");
            if (failedFile.isEmpty())
                failedFile = name;
            continue;
        }
        QString reason;
        int error = 0;
        if (writeResultImage(name, width, height, pixels.get(), options, false, &reason, &error)) {
            savedFiles << name;
        } else if (failedFile.isEmpty()) {
            failedFile = name;
            failedErrno = error;
        }
    }
    allSaved = count > 0 && savedFiles.size() == count;
    // A file not written while memory ran short: the folder is not to blame.
    memoryShort = !allSaved && resourceShortageCount() != shortages;
}
