#include "batch/taskPhotoCheck.h"

#include "app/utils.h"

#include <QDir>

QString taskPhotosProblem(const QStringList &files, const taskExifReader_t &readExif)
{
    // Sizes are compared with the last photo whose summary could be read: a
    // PNG or an HDR image carries none, and must not make a later JPEG look
    // different in size.
    bool havePrevious = false;
    int32_t previousWidth = 0, previousHeight = 0;
    for (const QString &file : files) {
        const quint8 type = fileTypeOf(file);
        if (type == FILETYPE_UNKNOWN)
            return QString("Unsupported file format: %1.").arg(htmlText(QDir::toNativeSeparators(file)));
        if (files.size() > 1 && (type == FILETYPE_HDR || type == FILETYPE_EXR))
            return "One task cannot contain more than one HDR image.";
        if (!readExif)
            continue;
        PartialExif_t exif{};
        if (!readExif(file, &exif))
            continue;
        if (havePrevious && (exif.imageWidth != previousWidth || exif.imageHeight != previousHeight))
            return "Wrong image dimensions. All photos must be the same size.";
        havePrevious = true;
        previousWidth = exif.imageWidth;
        previousHeight = exif.imageHeight;
    }
    return QString();
}
