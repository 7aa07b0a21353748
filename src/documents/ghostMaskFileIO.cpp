// The project side of the anti-ghosting mask file: the checked save of the
// project's label mask and the load that maps the file's values to the
// current photos (the format itself is in ghostMaskFile.cpp).
#include "documents/ghostMaskFile.h"

#include "app/checkedSaveFile.h"
#include "platform/inputFile.h"
#include "project/processingProject.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>

namespace {

QString ghostMaskIoTr(const char *text)
{
    return QCoreApplication::translate("manualDeghost", text);
}

} // namespace

bool saveGhostMaskFile(const processingProject &project, const QString &path, QString &errorText,
                       const pyramid *mask)
{
    const pyramidLevel_t &level = (mask ? *mask : project.ghostLabelMask).levels[0];
    if (!level.data || level.width != project.previewWidth || level.height != project.previewHeight) {
        errorText = ghostMaskIoTr("Failed to write to file: %1.").arg(path);
        return false;
    }
    QList<QPair<QString, int>> names;
    for (const photoInfo_t &p : project.photos)
        names.append(qMakePair(QFileInfo(p.filePath).fileName(), p.id % 100 + 1));
    const QByteArray bytes =
        ghostMaskFileBytes(level.width, level.height, names, static_cast<const uint8_t *>(level.data));
    checkedSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        errorText = ghostMaskIoTr("Failed to write to file: %1.").arg(path);
        if (!file.errorText().isEmpty())
            errorText += "\n\n" + file.errorText();
        return false;
    }
    return true;
}

bool loadGhostMaskFile(processingProject &project, const QString &path, QString &errorText)
{
    QByteArray labels;
    if (!readGhostMaskFile(project, path, labels, errorText))
        return false;
    std::memcpy(project.ghostLabelMask.levels[0].data, labels.constData(), size_t(labels.size()));
    return true;
}

bool readGhostMaskFile(const processingProject &project, const QString &path, QByteArray &labels,
                       QString &errorText)
{
    const pyramidLevel_t &level = project.ghostLabelMask.levels[0];
    const qint64 bytes = qint64(project.previewWidth) * project.previewHeight;
    if (!level.data || bytes <= 0 || level.width != project.previewWidth || level.height != project.previewHeight) {
        errorText = ghostMaskIoTr("Failed to read file: %1.").arg(path);
        return false;
    }
    // Nothing the program writes is longer than the longest header and the
    // mask; a named pipe or a device is never opened.
    const qint64 limit = bytes + qint64(GHOST_MASK_MAX_HEADER_LINES) * (GHOST_MASK_MAX_LINE + 1);
    QByteArray data;
    QString problem;
    if (!readInputFile(path, limit, data, &problem)) {
        errorText = ghostMaskDamagedText(path, problem);
        return false;
    }
    ghostMaskFileContents_t contents;
    if (!parseGhostMaskFile(data, project.previewWidth, project.previewHeight, path, contents, errorText))
        return false;

    // File value -> current value, through the names; everything else 0.
    uint8_t map[256] = {};
    bool anyMatch = false;
    for (const auto &n : contents.names) {
        for (const photoInfo_t &p : project.photos) {
            if (ghostMaskComparableName(QFileInfo(p.filePath).fileName()) == n.first) {
                map[n.second] = uint8_t(p.id % 100 + 1);
                anyMatch = true;
                break;
            }
        }
    }
    if (!anyMatch) {
        errorText = ghostMaskIoTr("Deghosting mask is not suitable for the current image sequence. File names do not match.");
        return false;
    }
    labels = contents.mask;
    uint8_t *mask = reinterpret_cast<uint8_t *>(labels.data());
    for (qint64 k = 0; k < bytes; ++k)
        mask[k] = map[mask[k]];
    return true;
}
