#ifndef SAVEDPICTURESIZE_H
#define SAVEDPICTURESIZE_H

// The size of the picture in a saved result: a TIFF through libtiff with
// every row read (an empty size when one cannot be), the other formats
// through Qt.

#include <QFile>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <tiffio.h>
#include <vector>

namespace testSupport {

// bits, when given, receives the bits per sample (8 for the formats Qt reads).
inline QSize savedPictureSize(const QString &path, int *bits = nullptr)
{
    if (bits)
        *bits = 8;
    if (!path.endsWith(".tif"))
        return QImageReader(path).size();
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return QSize();
    uint32_t tw = 0, th = 0;
    uint16_t b = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &b);
    std::vector<uint8_t> line(size_t(std::max<tmsize_t>(1, TIFFScanlineSize(tif))));
    bool rowsRead = true;
    for (uint32_t y = 0; y < th && rowsRead; ++y)
        rowsRead = TIFFReadScanline(tif, line.data(), y) == 1;
    TIFFClose(tif);
    if (bits)
        *bits = b;
    return rowsRead ? QSize(int(tw), int(th)) : QSize();
}

} // namespace testSupport

#endif
