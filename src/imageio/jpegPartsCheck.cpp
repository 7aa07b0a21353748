#include "imageio/jpegPartsCheck.h"

#include "imageio/jpegErrorJump.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

const int RESTART_CYCLE = 8;   // RST0..RST7

uint16_t partsBigEndian16(const unsigned char *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// Where things are in the file, and its geometry.
struct partsLayout_t {
    size_t heightField = 0;   // the image height in the frame header
    size_t dataStart = 0;     // the entropy-coded data, just after the scan header
    int width = 0;
    int height = 0;
    int mcuHeight = 0;        // pixel rows per MCU row
    int rowsPerInterval = 0;  // MCU rows per restart interval
    int intervals = 0;        // restart intervals in the image
};

// Reads the header segments up to and including the scan header. False when
// the file is not of the one structure checked here.
bool readPartsHeader(const unsigned char *d, size_t n, partsLayout_t &out)
{
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    bool haveFrame = false;
    int restartInterval = 0;
    int componentCount = 0;
    int componentIds[4] = {};
    int hMax = 1, vMax = 1;
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF)
            return false;
        const unsigned char marker = d[pos + 1];
        const size_t length = partsBigEndian16(d + pos + 2);
        if (length < 2 || length > n - pos - 2)
            return false;
        const unsigned char *s = d + pos + 4;   // the segment's contents
        const size_t contents = length - 2;
        if (marker == 0xC0) {   // baseline frame: P, Y, X, Nf, Nf x (id, HV, Tq)
            if (haveFrame || contents < 6)
                return false;
            componentCount = s[5];
            if (s[0] != 8 || componentCount < 1 || componentCount > 4 || contents != size_t(6 + 3 * componentCount))
                return false;
            out.heightField = pos + 5;
            out.height = partsBigEndian16(s + 1);
            out.width = partsBigEndian16(s + 3);
            if (out.height == 0 || out.width == 0)   // height 0: given later in a DNL segment
                return false;
            for (int c = 0; c < componentCount; ++c) {
                const int h = s[6 + 3 * c + 1] >> 4, v = s[6 + 3 * c + 1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return false;
                componentIds[c] = s[6 + 3 * c];
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
            }
            haveFrame = true;
        } else if (marker == 0xDD) {   // restart interval, in MCUs
            if (contents != 2)
                return false;
            restartInterval = partsBigEndian16(s);
        } else if (marker == 0xDA) {   // scan: Ns, Ns x (id, tables), Ss, Se, Ah/Al
            if (!haveFrame || restartInterval == 0 || contents < 1)
                return false;
            const int scanComponents = s[0];
            if (scanComponents != componentCount || contents != size_t(4 + 2 * scanComponents))
                return false;
            int seen = 0;
            for (int c = 0; c < scanComponents; ++c)
                for (int f = 0; f < componentCount; ++f)
                    if (componentIds[f] == s[1 + 2 * c] && !(seen & (1 << f)))
                        seen |= 1 << f;
            if (seen != (1 << componentCount) - 1)
                return false;
            const unsigned char *spectral = s + 1 + 2 * scanComponents;
            if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0)
                return false;
            // One component alone is coded block by block; several are
            // interleaved in MCUs of the largest sampling factors.
            const int mcuWidth = componentCount == 1 ? 8 : 8 * hMax;
            out.mcuHeight = componentCount == 1 ? 8 : 8 * vMax;
            const int mcusPerRow = (out.width + mcuWidth - 1) / mcuWidth;
            if (restartInterval % mcusPerRow != 0)
                return false;
            out.rowsPerInterval = restartInterval / mcusPerRow;
            const int mcuRows = (out.height + out.mcuHeight - 1) / out.mcuHeight;
            out.intervals = (mcuRows + out.rowsPerInterval - 1) / out.rowsPerInterval;
            out.dataStart = pos + 2 + length;
            return true;
        } else if (!(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE && marker != 0xDB && marker != 0xC4) {
            return false;   // not an APPn, COM, DQT or DHT segment
        }
        pos += 2 + length;
    }
    return false;
}


// Level -1 is a warning: libjpeg goes on after corrupt data (it fills in
// what it could not read), the check must not.
void warningIsFailure(j_common_ptr cinfo, int level)
{
    if (level < 0)
        jpegErrorJumpExit(cinfo);
}

struct part_t {
    size_t dataBegin = 0;   // its entropy-coded data in the file
    size_t dataEnd = 0;
    int firstRow = 0;       // its pixel rows in the image
    int rows = 0;
    int decodedWidth = 0;   // as the decoder read them from the part's header
    int decodedHeight = 0;
    bool ok = false;
    char message[JMSG_LENGTH_MAX] = {};
};

// Decodes one part (a complete JPEG in memory) at an eighth of its size.
// Only plain data lives in this function across setjmp.
void decodePart(const unsigned char *jpeg, size_t size, part_t &p)
{
    jpeg_decompress_struct cinfo;
    jpegErrorJump_t err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorJumpExit;
    err.base.emit_message = warningIsFailure;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        std::snprintf(p.message, sizeof p.message, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        p.ok = false;
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char *>(jpeg), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    p.decodedWidth = int(cinfo.image_width);
    p.decodedHeight = int(cinfo.image_height);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo);   // reads on to the end marker: data left over is a warning
    jpeg_destroy_decompress(&cinfo);
    p.ok = true;
}

} // namespace

jpegPartsCheck_t checkJpegInParts(const unsigned char *data, size_t size, int width, int height, int taskCount,
                                  const parallelRunner_t &runParallel, QString *why)
{
    auto bad = [&](const QString &reason) {
        if (why)
            *why = reason;
        return jpegPartsCheck_t::bad;
    };
    partsLayout_t layout;
    if (!data || !readPartsHeader(data, size, layout))
        return jpegPartsCheck_t::notSplittable;
    if (layout.width != width || layout.height != height)
        return bad(QString("%1 x %2").arg(layout.width).arg(layout.height));

    // The restart intervals: interval i starts at starts[i]; the marker
    // after it stands at ends[i] (the end marker after the last).
    std::vector<size_t> starts{layout.dataStart}, ends;
    starts.reserve(size_t(layout.intervals));
    ends.reserve(size_t(layout.intervals));
    size_t pos = layout.dataStart;
    for (;;) {
        const void *found = pos < size ? std::memchr(data + pos, 0xFF, size - pos) : nullptr;
        const size_t at = found ? size_t(static_cast<const unsigned char *>(found) - data) : size;
        if (at + 1 >= size)
            return bad(QStringLiteral("the file ends before its end marker"));
        const unsigned char marker = data[at + 1];
        if (marker == 0x00) {   // a stuffed 0xFF data byte
            pos = at + 2;
        } else if (marker >= 0xD0 && marker <= 0xD7) {
            const int expected = int(ends.size() % RESTART_CYCLE);
            if (marker - 0xD0 != expected)
                return bad(QString("restart marker %1 where %2 was expected, after MCU row %3")
                               .arg(marker - 0xD0)
                               .arg(expected)
                               .arg(ends.size() * size_t(layout.rowsPerInterval)));
            if (int(ends.size()) + 1 >= layout.intervals)
                return bad(QStringLiteral("more restart markers than the image has MCU rows"));
            ends.push_back(at);
            starts.push_back(at + 2);
            pos = at + 2;
        } else if (marker == 0xD9) {
            ends.push_back(at);
            break;
        } else {
            return jpegPartsCheck_t::notSplittable;   // fill bytes or another segment inside the data
        }
    }
    if (int(ends.size()) != layout.intervals)
        return bad(QString("%1 restart intervals where the image has %2").arg(ends.size()).arg(layout.intervals));

    // Parts of whole restart cycles: each part's first restart marker is
    // RST0, as a decoder expects after a scan header.
    const int cycles = (layout.intervals + RESTART_CYCLE - 1) / RESTART_CYCLE;
    const int partCount = std::clamp(taskCount, 1, cycles);
    const int intervalRows = layout.rowsPerInterval * layout.mcuHeight;
    std::vector<part_t> parts(static_cast<size_t>(partCount));
    for (int i = 0; i < partCount; ++i) {
        const int first = int(int64_t(cycles) * i / partCount) * RESTART_CYCLE;
        const int end = std::min(layout.intervals, int(int64_t(cycles) * (i + 1) / partCount) * RESTART_CYCLE);
        part_t &p = parts[size_t(i)];
        p.dataBegin = starts[size_t(first)];
        p.dataEnd = ends[size_t(end - 1)];
        p.firstRow = first * intervalRows;
        p.rows = int(std::min<int64_t>(layout.height, int64_t(end) * intervalRows) - int64_t(first) * intervalRows);
    }

    const std::function<void(int)> task = [&](int i) {
        part_t &p = parts[size_t(i)];
        // The file's header (the frame height set to the part's) and scan
        // header, the part's data, an end marker.
        std::vector<unsigned char> jpeg;
        jpeg.reserve(layout.dataStart + (p.dataEnd - p.dataBegin) + 2);
        jpeg.insert(jpeg.end(), data, data + layout.dataStart);
        jpeg[layout.heightField] = static_cast<unsigned char>(p.rows >> 8);
        jpeg[layout.heightField + 1] = static_cast<unsigned char>(p.rows & 0xFF);
        jpeg.insert(jpeg.end(), data + p.dataBegin, data + p.dataEnd);
        jpeg.push_back(0xFF);
        jpeg.push_back(0xD9);
        decodePart(jpeg.data(), jpeg.size(), p);
    };
    if (partCount > 1 && runParallel)
        runParallel(partCount, task);
    else
        for (int i = 0; i < partCount; ++i)
            task(i);

    int64_t rows = 0;
    for (int i = 0; i < partCount; ++i) {
        const part_t &p = parts[size_t(i)];
        if (!p.ok)
            return bad(QString("%1 (in rows %2 to %3)")
                           .arg(QString::fromLocal8Bit(p.message))
                           .arg(p.firstRow)
                           .arg(p.firstRow + p.rows - 1));
        if (p.decodedWidth != width)
            return bad(QString("a part %1 pixels wide").arg(p.decodedWidth));
        rows += p.decodedHeight;
    }
    if (rows != height)
        return bad(QString("parts of %1 rows in all").arg(rows));
    return jpegPartsCheck_t::good;
}

bool jpegFileReadsBack(const QString &path, int width, int height, int taskCount,
                       const parallelRunner_t &runParallel, QString *why, bool *inParts)
{
    if (inParts)
        *inParts = false;
    {
        QFile file(path);
        const uchar *data = nullptr;
        if (file.open(QIODevice::ReadOnly) && file.size() > 0)
            data = file.map(0, file.size());
        if (data) {
            const jpegPartsCheck_t checked =
                checkJpegInParts(data, size_t(file.size()), width, height, taskCount, runParallel, why);
            file.unmap(const_cast<uchar *>(data));
            if (checked != jpegPartsCheck_t::notSplittable) {
                if (inParts)
                    *inParts = true;
                return checked == jpegPartsCheck_t::good;
            }
        }
    }
    QImageReader reader(path);
    const QSize stored = reader.size();
    if (stored.isValid() && stored != QSize(width, height)) {
        if (why)
            *why = QString("%1 x %2").arg(stored.width()).arg(stored.height());
        return false;
    }
    // Decoded at an eighth of its size: every coded block is still read, only
    // the full-size reconstruction is left out.
    if (stored.isValid())
        reader.setScaledSize(QSize(std::max(1, (width + 7) / 8), std::max(1, (height + 7) / 8)));
    const QImage image = reader.read();
    if (image.isNull()) {
        if (why)
            *why = reader.errorString();
        return false;
    }
    if (!stored.isValid() && image.size() != QSize(width, height)) {
        if (why)
            *why = QString("%1 x %2").arg(image.width()).arg(image.height());
        return false;
    }
    return true;
}
