#include "imageio/jpegMetadataSplice.h"

#include "imageio/stripedJpeg.h"

#include <climits>
#include <cstring>

qint64 jpegMetadataEnd(const QByteArray &data)
{
    const auto *d = reinterpret_cast<const unsigned char *>(data.constData());
    const qint64 size = data.size();
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return -1;
    qint64 at = 2;
    // Marker and length take four bytes, so the reads below stay inside the data.
    while (at + 4 <= size) {
        if (d[at] != 0xFF)
            return -1;
        const unsigned char marker = d[at + 1];
        const bool metadata = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!metadata)
            return at;
        // Big-endian, counting its own two bytes but not the marker: 00 10 is 16, which moves at
        // from 2 to 20.
        const qint64 length = (qint64(d[at + 2]) << 8) | d[at + 3];
        if (length < 2 || at + 2 + length > size)
            return -1;
        at += 2 + length;
    }
    return -1;
}

QByteArray makeJpegStandIn(int dpi, const QByteArray &comment)
{
    stripedJpegOptions_t options;
    options.quality = 95;
    options.dpi = dpi;
    options.comment = comment;
    QByteArray out;
    const bool ok = encodeStripedJpeg(
        8, 8, [](int, uint8_t *row) { std::memset(row, 128, 8 * 3); }, options, &out);
    return ok ? out : QByteArray();
}

QByteArray spliceJpegMetadata(const QByteArray &encoded, const QByteArray &standInBefore,
                              const QByteArray &standInAfter)
{
    const qint64 encodedEnd = jpegMetadataEnd(encoded);
    const qint64 beforeEnd = jpegMetadataEnd(standInBefore);
    const qint64 afterEnd = jpegMetadataEnd(standInAfter);
    if (encodedEnd < 0 || beforeEnd < 0 || afterEnd < 0)
        return QByteArray();
    // exiftool saw in the stand-in exactly what it would see in the result
    // before the picture...
    if (encodedEnd != beforeEnd || std::memcmp(encoded.constData(), standInBefore.constData(), size_t(beforeEnd)) != 0)
        return QByteArray();
    // ...and left the stand-in's picture as it was.
    const qint64 tail = standInBefore.size() - beforeEnd;
    // Equal tail sizes are established first, which keeps memcmp within both buffers.
    if (standInAfter.size() - afterEnd != tail ||
        std::memcmp(standInAfter.constData() + afterEnd, standInBefore.constData() + beforeEnd, size_t(tail)) != 0)
        return QByteArray();
    // With afterEnd 500, encodedEnd 20 and 10000 encoded bytes, this gives 10480.
    const qint64 total = afterEnd + encoded.size() - encodedEnd;
    if (total > qint64(INT_MAX) - 64) // a QByteArray's limit
        return QByteArray();
    QByteArray out;
    out.reserve(int(total));
    out.append(standInAfter.constData(), int(afterEnd));
    out.append(encoded.constData() + encodedEnd, int(encoded.size() - encodedEnd));
    return out;
}
