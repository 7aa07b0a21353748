/*
 * Keeps an image as a stack of levels, each half as wide and high as the one before, and derives
 * the smaller levels by averaging 2 x 2 blocks. makePyramid() sets sizes, sample format and
 * buffers; level 0 is then filled from a mask file, an image, raw bytes or a file mapping, and
 * buildLevelsFrom() makes the rest from it. buildLevelsFromFile() does the same with level 0 left
 * on disk. Level 0 is either heap memory or a mapping, told apart by mappedBytes, which decides
 * how it is released. Buffer capacities are recorded separately from the level sizes, because
 * sizes can change while buffers stay.
 */
#include "project/pyramid.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "platform/inputFile.h"
#include "platform/systemMemory.h"
#include "platform/resourceShortage.h"
#include "project/parallelRanges.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Channel count the averaging and the image export work with: 1, 3 or 4;
// anything else is handled as one channel.
int effectiveChannels(int channels)
{
    return (channels == 3 || channels == 4) ? channels : 1;
}

// A task of the level averaging gets at least this many target pixels: the
// small levels are done on the calling thread, where starting tasks would
// cost more than the averaging.
constexpr int64_t MIN_PIXELS_PER_TASK = 8192;

// Target rows [firstRow, endRow) of a level: pixel (x, y) is the mean of the
// 2 x 2 source block that ends at (2x, 2y); in column 0 and row 0 the missing
// column/row repeats 2x / 2y. Every target row reads only the source, so
// ranges of rows can be done at the same time.
template <typename T, int CH>
void averageRowOf(const T *row1, const T *row0, T *out, int32_t width)
{
    // row1 is source row 2y and row0 the row above it; c1 and c0 are the columns 2x and 2x - 1,
    // counted in pixels and turned into sample offsets by CH.
    auto block = [&](size_t c1, size_t c0, T *o) {
        const T *a = row1 + c1 * CH, *b = row1 + c0 * CH, *c = row0 + c1 * CH, *d = row0 + c0 * CH;
        for (int k = 0; k < CH; ++k) {
            // Integer samples are summed in 32 bits, so four 16-bit values cannot overflow, and
            // the shift rounds down: 1, 2, 2, 2 gives 7 >> 2 = 1.
            if constexpr (std::is_floating_point<T>::value)
                o[k] = (a[k] + b[k] + c[k] + d[k]) * 0.25f;
            else
                o[k] = T((uint32_t(a[k]) + b[k] + c[k] + d[k]) >> 2);
        }
    };
    // The next step writes column 0 without a test, so an empty row has to leave here.
    if (width <= 0)
        return;
    // Passing column 0 twice repeats it in place of the missing left neighbour. In row 0, where
    // row1 and row0 are the same row, the result is therefore the source's first pixel itself.
    block(0, 0, out);
    // Past column 0 the block is columns 2x - 1 and 2x: a loop the compiler
    // can put in vectors (a fixed channel count, no branch).
    for (int32_t x = 1; x < width; ++x)
        block(size_t(2 * x), size_t(2 * x - 1), out + size_t(x) * CH);
}

// Turns the run-time channel count into a template argument, so the inner loop has a fixed length.
// The default branch means 4: callers pass a count from effectiveChannels(), which yields 1, 3 or
// 4.
template <typename T>
void averageRow(const T *row1, const T *row0, T *out, int32_t width, int ch)
{
    switch (ch) {
    case 1:
        averageRowOf<T, 1>(row1, row0, out, width);
        break;
    case 3:
        averageRowOf<T, 3>(row1, row0, out, width);
        break;
    default:
        averageRowOf<T, 4>(row1, row0, out, width);
        break;
    }
}

// Averages a range of target rows held in memory. Rows are packed without padding, so a row starts
// at its index times width times channels. Target row 3, for example, reads source rows 6 and 5.
template <typename T>
void averageLevel(const T *src, int32_t srcWidth, T *dst, int32_t width, int64_t firstRow, int64_t endRow, int ch)
{
    for (int64_t y = firstRow; y < endRow; ++y) {
        const size_t row1 = size_t(2 * y) * size_t(srcWidth);
        // There is no source row -1, so target row 0 uses source row 0 twice.
        const size_t row0 = y == 0 ? row1 : row1 - size_t(srcWidth);
        averageRow(src + row1 * size_t(ch), src + row0 * size_t(ch), dst + size_t(y) * size_t(width) * size_t(ch),
                   width, ch);
    }
}

// Reads exactly bytes at offset, however the kernel splits the read; false on
// an error or the end of the file.
bool readAt(int fd, void *data, size_t bytes, off_t offset)
{
    char *to = static_cast<char *>(data);
    while (bytes > 0) {
        // pread() takes its own offset and leaves the descriptor's position alone, which lets
        // several tasks read through the same descriptor at once.
        const ssize_t got = pread(fd, to, bytes, offset);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file came before all bytes were read, which counts as a
        // failure just like an error.
        if (got <= 0)
            return false;
        to += got;
        bytes -= size_t(got);
        offset += got;
    }
    return true;
}

} // namespace

// The pointers must be null and mappedBytes zero before anything else runs, since freeAll() passes
// them to free() or munmap().
pyramid::pyramid()
{
    reset(false);
}

pyramid::~pyramid()
{
    freeAll();
}

// Nothing is freed here, because a pyramid under construction owns no buffers yet; moveFrom()
// simply overwrites the members.
pyramid::pyramid(pyramid &&other) noexcept
{
    moveFrom(other);
}

// The old buffers are released before the new ones are taken over. Without the self check, a
// pyramid assigned to itself would free the buffers it is about to keep.
pyramid &pyramid::operator=(pyramid &&other) noexcept
{
    if (this != &other) {
        freeAll();
        moveFrom(other);
    }
    return *this;
}

// Takes over the buffers of other without copying pixels; the caller must have released its own
// first, as they are overwritten. mappedBytes travels with the pointers, since it decides how
// level 0 is released.
void pyramid::moveFrom(pyramid &other)
{
    for (int i = 0; i < PYRAMID_MAX_LEVELS; ++i)
        levels[i] = other.levels[i];
    levelCount = other.levelCount;
    bytesPerSample = other.bytesPerSample;
    channels = other.channels;
    mappedBytes = other.mappedBytes;
    for (int i = 0; i < PYRAMID_MAX_LEVELS; ++i)
        capacity[i] = other.capacity[i];
    // Forgets the pointers in other without freeing them, so its destructor does not release the
    // buffers that now belong here.
    other.reset(false);
}

// Sets sizes only and compares nothing with the buffers; fitsLevelSizes() answers that beforehand.
// Halves round down: 101 x 50 gives 50 x 25, then 25 x 12. That keeps the averaging inside the
// source: target column 49 reads up to column 98 of 101.
void pyramid::setLevelSizes(int32_t width, int32_t height)
{
    for (int i = 0; i < levelCount && i < PYRAMID_MAX_LEVELS; ++i) {
        levels[i].width = width;
        levels[i].height = height;
        width /= 2;
        height /= 2;
    }
}

// Tells whether the present buffers could hold an image of this size with the same level count and
// sample format. It compares with the recorded capacities, not the current sizes, so a pyramid
// shrunk earlier can grow back without a new allocation.
bool pyramid::fitsLevelSizes(int32_t width, int32_t height) const
{
    if (width < 0 || height < 0 || channels <= 0 || bytesPerSample <= 0)
        return false;
    for (int i = 0; i < levelCount && i < PYRAMID_MAX_LEVELS; ++i) {
        const size_t bytes = size_t(width) * size_t(height) * size_t(channels) * size_t(bytesPerSample);
        if (bytes > capacity[i])
            return false;
        width /= 2;
        height /= 2;
    }
    return true;
}

// Bytes allocated or mapped for the level, which can be more than levelBytes() after the sizes
// were reduced. Levels cut off by dropLevelsFrom() still report theirs, as their buffers are kept.
size_t pyramid::levelCapacity(int level) const
{
    return level >= 0 && level < PYRAMID_MAX_LEVELS ? capacity[level] : 0;
}

// Bytes the level takes at its current size, 0 for a level outside the count or an empty one. The
// factors are widened to size_t first: 50000 x 50000 pixels would already overflow 32-bit signed
// arithmetic.
size_t pyramid::levelBytes(int level) const
{
    if (level < 0 || level >= levelCount || level >= PYRAMID_MAX_LEVELS)
        return 0;
    const pyramidLevel_t &l = levels[level];
    if (l.width <= 0 || l.height <= 0 || channels <= 0 || bytesPerSample <= 0)
        return 0;
    return size_t(l.width) * size_t(l.height) * size_t(channels) * size_t(bytesPerSample);
}

// Gives the pyramid a new shape, with the level count clamped to 0..PYRAMID_MAX_LEVELS. With
// allocate false the data pointers stay null, so that level 0 can come from mapLevel0(). Levels
// above 0 start out not valid and become so when they are built.
bool pyramid::makePyramid(int32_t width, int32_t height, int32_t count, int32_t bps, int32_t ch,
                          bool allocate)
{
    // What the pyramid held goes first (its buffers, or level 0's mapping).
    freeAll();
    if (count < 0)
        count = 0;
    if (count > PYRAMID_MAX_LEVELS)
        count = PYRAMID_MAX_LEVELS;
    // Count and sample format are set before the sizes and buffers, because setLevelSizes() and
    // levelBytes() work from them.
    levelCount = count;
    bytesPerSample = bps;
    channels = ch;
    setLevelSizes(width, height);
    for (int i = levelCount; i < PYRAMID_MAX_LEVELS; ++i) {
        levels[i].width = levels[i].height = 0;
        levels[i].data = nullptr;
    }
    mappedBytes = 0;
    for (int i = 0; i < levelCount; ++i) {
        levels[i].data = nullptr;
        if (!allocate)
            continue;
        // At least one byte, so that an empty level still owns a buffer.
        const size_t bytes = levelBytes(i);
        levels[i].data = callocLarge(bytes ? bytes : 1, 1, "pyramid::makePyramid");
        // The levels allocated so far stay owned by the pyramid after a failure; the next
        // freeAll(), from makePyramid() or the destructor, releases them.
        if (!levels[i].data)
            return false;
        capacity[i] = bytes ? bytes : 1;
        // A large level comes straight from the system, not yet touched:
        // its first writes fault in huge pages.
        adviseHugePages(levels[i].data, bytes);
    }
    return true;
}

// Level 0 goes through releaseLevel0() as it may be a mapping. The loop runs over the full array
// rather than levelCount, because dropLevelsFrom() leaves buffers beyond the count.
void pyramid::freeAll()
{
    releaseLevel0();
    for (int i = 1; i < PYRAMID_MAX_LEVELS; ++i) {
        std::free(levels[i].data);
        levels[i].data = nullptr;
        capacity[i] = 0;
    }
    reset(true);
}

// Shortens the pyramid to count levels but keeps at least level 0. With 6 levels and count 3,
// levels 3 to 5 become invalid and levelCount is 3; a count above the present one changes nothing.
void pyramid::dropLevelsFrom(int32_t count)
{
    count = std::max<int32_t>(count, 1);
    // The buffers stay until the pyramid is freed: a view that described the
    // levels before (describePyramid) may draw once more from them before it
    // follows the new size.
    for (int i = count; i < levelCount && i < PYRAMID_MAX_LEVELS; ++i)
        levels[i].valid = false;
    levelCount = std::min(levelCount, count);
}

// Returns the members to the empty state and frees nothing. With keepBuffers false the pointers
// are forgotten, so that is only for a pyramid that owns no buffers or whose buffers have been
// handed to another.
void pyramid::reset(bool keepBuffers)
{
    levelCount = 0;
    bytesPerSample = 0;
    channels = 0;
    for (int i = 0; i < PYRAMID_MAX_LEVELS; ++i) {
        levels[i].width = 0;
        levels[i].height = 0;
        // Level 0 counts as valid from the start because it is the source; the others hold nothing
        // usable until they are averaged from it.
        levels[i].valid = i == 0;
        if (!keepBuffers)
            levels[i].data = nullptr;
    }
    if (!keepBuffers) {
        mappedBytes = 0;
        for (size_t &bytes : capacity)
            bytes = 0;
    }
}

// Zeroes the current extent of each level that has a buffer, and marks the levels above 0 as
// needing to be built again.
void pyramid::clear()
{
    for (int i = 0; i < levelCount; ++i)
        if (levels[i].data)
            std::memset(levels[i].data, 0, levelBytes(i));
    for (int i = 0; i < PYRAMID_MAX_LEVELS; ++i)
        levels[i].valid = i == 0;
}

// Rebuilds the levels after s, taking level s as it is. Levels are done strictly in order, since
// each is averaged from the one before; only the rows within a level are shared out among tasks.
void pyramid::buildLevelsFrom(int s, int taskCount)
{
    if (s < 0)
        return;
    const int ch = effectiveChannels(channels);
    const int tasksWanted = std::max(1, taskCount);
    for (int t = s + 1; t < levelCount; ++t) {
        const pyramidLevel_t &src = levels[t - 1];
        pyramidLevel_t &dst = levels[t];
        if (!src.data || !dst.data)
            continue;
        // The level sizes must follow the halving rule, or the block reads
        // would leave the source.
        if (dst.width > src.width / 2 || dst.height > src.height / 2)
            continue;
        // A level halved down to zero width or height has no pixels to average and is simply
        // marked valid below.
        if (dst.width > 0 && dst.height > 0) {
            if (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4)
                continue;
            const int64_t pixels = int64_t(dst.width) * dst.height;
            // With 8 tasks wanted, a 400 x 300 level has 120000 / 8192 = 14 full shares and gets
            // all 8; a 100 x 75 level has none and is raised to one task.
            const int tasks = int(std::max<int64_t>(1, std::min<int64_t>(tasksWanted, pixels / MIN_PIXELS_PER_TASK)));
            runRanges(dst.height, tasks, [&](range_t rows, int) {
                const size_t rowBytes = size_t(dst.width) * size_t(ch) * size_t(bytesPerSample);
                // Each task brings in the pages of its own rows in one request, instead of taking
                // a fault at each page as the averaging reaches it.
                prefaultPages(static_cast<unsigned char *>(dst.data) + size_t(rows.first) * rowBytes,
                              size_t(rows.end - rows.first) * rowBytes, true);
                // The sample size alone selects the type: 4 bytes per sample means float, not a
                // 32-bit integer.
                switch (bytesPerSample) {
                case 1:
                    averageLevel(static_cast<const uint8_t *>(src.data), src.width, static_cast<uint8_t *>(dst.data),
                                 dst.width, rows.first, rows.end, ch);
                    break;
                case 2:
                    averageLevel(static_cast<const uint16_t *>(src.data), src.width,
                                 static_cast<uint16_t *>(dst.data), dst.width, rows.first, rows.end, ch);
                    break;
                default:
                    averageLevel(static_cast<const float *>(src.data), src.width, static_cast<float *>(dst.data),
                                 dst.width, rows.first, rows.end, ch);
                    break;
                }
            });
        }
        dst.valid = true;
    }
}

// Averages level 1 straight from a file, then builds the later levels from level 1 in memory, so
// levels[0].data is not needed. The file must hold level 0 as raw packed rows from offset 0, in
// the layout writeToTempFile() writes. A pyramid with fewer than two levels has nothing to build
// and succeeds.
bool pyramid::buildLevelsFromFile(int fd, int taskCount)
{
    const char *fn = "pyramid::buildLevelsFromFile";
    if (levelCount < 2)
        return true;
    const int ch = effectiveChannels(channels);
    const pyramidLevel_t &src = levels[0];
    pyramidLevel_t &dst = levels[1];
    // The row length in the file is computed from ch, so a channel count that effectiveChannels()
    // would change is refused; the rows would otherwise be read at the wrong offsets.
    if (ch != channels || (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) || !dst.data
        || dst.width > src.width / 2 || dst.height > src.height / 2 || dst.width <= 0 || dst.height <= 0)
        return false;
    struct stat info {};
    // Checked before any task starts, so a file that is too short is refused while level 1 is
    // still untouched.
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < off_t(levelBytes(0))) {
        debugLog("%s: no file, or the file is shorter than level 0\n", fn);
        return false;
    }
    const size_t rowBytes = size_t(src.width) * size_t(ch) * size_t(bytesPerSample);
    // Target rows are done in strips; a strip reads the 2 * STRIP_ROWS - 1 or
    // 2 * STRIP_ROWS source rows its targets average, into the task's buffer.
    constexpr int64_t STRIP_ROWS = 16;
    const int64_t pixels = int64_t(dst.width) * dst.height;
    const int tasks = int(std::max<int64_t>(1, std::min<int64_t>(std::max(1, taskCount), pixels / MIN_PIXELS_PER_TASK)));
    const taskResult_t result = runRanges(dst.height, tasks, [&](range_t rows, int) {
        std::vector<char> strip;
        // The allocation failure is caught inside the task and handed back as its result, which
        // makes the whole build report false.
        try {
            strip.resize(size_t(2 * STRIP_ROWS) * rowBytes);
        } catch (const std::bad_alloc &) {
            return taskResult_t::failed;
        }
        char *out = static_cast<char *>(dst.data);
        const size_t outRowBytes = size_t(dst.width) * size_t(ch) * size_t(bytesPerSample);
        prefaultPages(out + size_t(rows.first) * outRowBytes, size_t(rows.end - rows.first) * outRowBytes, true);
        for (int64_t first = rows.first; first < rows.end; first += STRIP_ROWS) {
            const int64_t end = std::min(first + STRIP_ROWS, rows.end);
            // The strip for target rows 0 to 15 reads source rows 0 to 30, which is 31 rows. The
            // one for rows 16 to 31 starts one row early, at 31, and reads up to 62, which is 32
            // rows and fills the buffer exactly.
            const int64_t top = first == 0 ? 0 : 2 * first - 1; // first source row the strip needs
            const int64_t count = 2 * (end - 1) - top + 1;
            if (!readAt(fd, strip.data(), size_t(count) * rowBytes, off_t(top) * off_t(rowBytes)))
                return taskResult_t::failed;
            for (int64_t y = first; y < end; ++y) {
                // Row positions are relative to the strip's first row: for y = 16 and top = 31,
                // row1 is strip row 1 and row0 is strip row 0.
                const char *row1 = strip.data() + size_t(2 * y - top) * rowBytes;
                const char *row0 = y == 0 ? row1 : row1 - rowBytes;
                char *target = out + size_t(y) * outRowBytes;
                switch (bytesPerSample) {
                case 1:
                    averageRow(reinterpret_cast<const uint8_t *>(row1), reinterpret_cast<const uint8_t *>(row0),
                               reinterpret_cast<uint8_t *>(target), dst.width, ch);
                    break;
                case 2:
                    averageRow(reinterpret_cast<const uint16_t *>(row1), reinterpret_cast<const uint16_t *>(row0),
                               reinterpret_cast<uint16_t *>(target), dst.width, ch);
                    break;
                default:
                    averageRow(reinterpret_cast<const float *>(row1), reinterpret_cast<const float *>(row0),
                               reinterpret_cast<float *>(target), dst.width, ch);
                    break;
                }
            }
        }
        return taskResult_t::done;
    });
    if (result != taskResult_t::done) {
        debugLog("%s: reading the rows failed\n", fn);
        // Other tasks may have written their rows already, so level 1 can be a mixture of old and
        // new and must not be used.
        dst.valid = false;
        return false;
    }
    dst.valid = true;
    buildLevelsFrom(1, taskCount);
    return true;
}

// Asks the kernel to bring in the pages that lie wholly inside the range. This only saves time:
// the result is ignored, and pages not brought in fault on first access as usual.
void prefaultPages(const void *data, size_t bytes, bool forWriting)
{
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    // The start is rounded up and the end down, so pages shared with neighbouring data are left
    // out. With 4096-byte pages, 10000 bytes at address 5000 become 8192 to 12288, a single page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= begin)
        return;
#if defined(MADV_POPULATE_WRITE) && defined(MADV_POPULATE_READ)
    madvise(reinterpret_cast<void *>(begin), end - begin, forWriting ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
#else
    (void)forWriting;
#endif
}

// Stores level 0 of an 8-bit single-channel pyramid as a 4-byte little-endian length followed by
// one zlib stream. The mask's dimensions are not stored. On false, *error is ENOMEM for short
// memory or the file's error number, and stays 0 when the pyramid itself cannot be written this
// way.
bool pyramid::writeMaskFile(const QString &path, int *error) const
{
    if (error)
        *error = 0;
    if (bytesPerSample != 1 || channels != 1 || levelCount < 1 || !levels[0].data)
        return false;
    const size_t size = levelBytes(0);
    if (size > 0xffffffffu)
        return false;
    // This local hides the member array of the same name. compress() reads it as the room in the
    // buffer, here the worst case for this size, and replaces it with the length actually
    // produced.
    uLongf capacity = compressBound(uLong(size));
    // As large as the mask: short memory refuses it like any image buffer.
    const std::unique_ptr<uint8_t[]> packed(newLargeArray<uint8_t>(capacity, "pyramid::writeMaskFile"));
    if (!packed) {
        if (error)
            *error = ENOMEM;
        return false;
    }
    const int packing = compress(packed.get(), &capacity, static_cast<const Bytef *>(levels[0].data), uLong(size));
    if (packing != Z_OK || capacity > 0xffffffffu) {
        debugLog("%s: compress failed\n", "pyramid::writeMaskFile");
        if (packing == Z_MEM_ERROR) {
            noteResourceShortage("pyramid::writeMaskFile");
            if (error)
                *error = ENOMEM;
        }
        return false;
    }
    checkedSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorNumber();
        return false;
    }
    uchar header[4];
    qToLittleEndian<quint32>(quint32(capacity), header);
    // commit() comes last in the chain, so it is reached only when the length and the data were
    // both written completely.
    if (file.write(reinterpret_cast<const char *>(header), 4) != 4
        || file.write(reinterpret_cast<const char *>(packed.get()), qint64(capacity)) != qint64(capacity)
        || !file.commit()) {
        debugLog("%s: write failed: %s (%s)\n", "pyramid::writeMaskFile", qPrintable(path),
                 qPrintable(file.errorText()));
        if (error)
            *error = file.errorNumber();
        return false;
    }
    return true;
}

// Reads what writeMaskFile() wrote into a level 0 that already has the right size. The data is
// unpacked into a separate buffer and copied only once it proved complete, so a failure leaves the
// mask unchanged. Levels above 0 are not rebuilt here.
bool pyramid::readMaskFile(const QString &path)
{
    if (bytesPerSample != 1 || channels != 1 || levelCount < 1 || !levels[0].data)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const size_t size = levelBytes(0);
    uchar header[4];
    if (file.read(reinterpret_cast<char *>(header), 4) != 4) {
        debugLog("%s: truncated file: %s\n", "pyramid::readMaskFile", qPrintable(path));
        return false;
    }
    const quint64 stored = qFromLittleEndian<quint32>(header);
    // A sound writer never stores more than compressBound of the level, and the
    // file must really hold the stored bytes.
    if (stored == 0 || stored > compressBound(uLong(size)) || qint64(stored) > file.size() - 4) {
        debugLog("%s: bad stored length %llu: %s\n", "pyramid::readMaskFile",
                 (unsigned long long)stored, qPrintable(path));
        return false;
    }
    // Both buffers are as large as the mask: short memory refuses them like
    // any image buffer (the mask in memory stays as it is).
    const std::unique_ptr<uint8_t[]> packed(newLargeArray<uint8_t>(size_t(stored), "pyramid::readMaskFile"));
    if (!packed)
        return false;
    if (file.read(reinterpret_cast<char *>(packed.get()), qint64(stored)) != qint64(stored))
        return false;
    const std::unique_ptr<uint8_t[]> plain(newLargeArray<uint8_t>(size ? size : 1, "pyramid::readMaskFile"));
    if (!plain)
        return false;
    uLongf produced = uLongf(size);
    // Comparing the length catches a mask of another size: a smaller one unpacks without error but
    // produces fewer bytes than level 0 needs, while a larger one does not fit and makes
    // uncompress() fail.
    if (uncompress(plain.get(), &produced, packed.get(), uLong(stored)) != Z_OK || produced != size) {
        debugLog("%s: damaged mask data: %s\n", "pyramid::readMaskFile", qPrintable(path));
        return false;
    }
    std::memcpy(levels[0].data, plain.get(), size);
    return true;
}

bool pyramid::saveImage(const QString &path) const
{
    if (levelCount < 1 || !levels[0].data || levels[0].width <= 0 || levels[0].height <= 0)
        return false;
    const int w = levels[0].width, h = levels[0].height;
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    const int ch = effectiveChannels(channels);
    if (bytesPerSample == 1 || bytesPerSample == 2) {
        for (int y = 0; y < h; ++y) {
            uchar *out = image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                uint8_t v[4] = {0, 0, 0, 0xff};
                const size_t base = (size_t(y) * size_t(w) + size_t(x)) * size_t(ch);
                for (int k = 0; k < ch; ++k) {
                    // A 16-bit sample keeps its high byte, so 0x1234 is written as 0x12.
                    v[k] = bytesPerSample == 1 ? static_cast<const uint8_t *>(levels[0].data)[base + k]
                                               : uint8_t(static_cast<const uint16_t *>(levels[0].data)[base + k] >> 8);
                }
                if (ch == 1)
                    v[1] = v[2] = v[0];
                // Memory order of a 32-bit pixel is blue, green, red, fourth byte.
                out[4 * x + 0] = v[2];
                out[4 * x + 1] = v[1];
                out[4 * x + 2] = v[0];
                out[4 * x + 3] = ch == 4 ? v[3] : 0xff;
            }
        }
    }
    checkedSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The image is saved to an open device rather than to a path, so the format name is taken from
    // the path's suffix: mask.png gives png.
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    if (!image.save(&file, format.isEmpty() ? nullptr : format.constData()) || !file.commit()) {
        debugLog("%s: failed to save %s (%s)\n", "pyramid::saveImage", qPrintable(path),
                 qPrintable(file.errorText()));
        return false;
    }
    return true;
}

// Fills level 0 from an image file and returns 0 when the size matched, 1 when the image was
// scaled to level 0's size, and -1 on failure. Scaling ignores the aspect ratio. Levels above 0
// are left for the caller to build.
int32_t pyramid::readFromImage(const QString &path)
{
    // Only a regular file is read: the open of a named pipe would wait for
    // ever, a device never ends.
    QFile file;
    QString problem;
    if (!openInputFile(file, path, INPUT_FILE_ANY_SIZE, &problem)) {
        debugLog("%s: %s: %s\n", "pyramid::readFromImage", qPrintable(path), qPrintable(problem));
        return -1;
    }
    QImageReader reader(&file);
    QImage image;
    if (!reader.read(&image)) {
        debugLog("%s: failed to load %s\n", "pyramid::readFromImage", qPrintable(path));
        return -1;
    }
    if ((channels != 1 && channels != 3) || (bytesPerSample != 1 && bytesPerSample != 2)
        || levelCount < 1 || !levels[0].data) {
        debugLog("%s: bad buffer\n", "pyramid::readFromImage");
        return -1;
    }
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
        // Grey, 16-bit, palette and premultiplied files are masks too (other
        // programs write them): read as the 8-bit colour the loop below takes.
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) {
            debugLog("%s: bad format\n", "pyramid::readFromImage");
            return -1;
        }
    }
    const int w = levels[0].width, h = levels[0].height;
    int32_t result = 0;
    if (image.width() != w || image.height() != h) {
        image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // A failed scaling yields a null image of size 0 x 0, which this second comparison catches
        // before the loop reads from it.
        if (image.width() != w || image.height() != h)
            return -1;
        result = 1;
    }
    for (int y = 0; y < h; ++y) {
        const uchar *in = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Memory order of a 32-bit pixel is blue, green, red, alpha; channels
            // are filled red, green, blue as saveImage writes them.
            const uchar *p = in + 4 * x;
            // Alpha scales the colour, so a fully transparent pixel reads as 0 whatever its
            // colour; an opaque image has 255 here and is unchanged.
            const double k = p[3] / 255.0;
            const size_t base = (size_t(y) * size_t(w) + size_t(x)) * size_t(channels);
            if (bytesPerSample == 1) {
                uint8_t *out = static_cast<uint8_t *>(levels[0].data) + base;
                if (channels == 1)
                    out[0] = uint8_t(k * (p[0] + p[1] + p[2]) / 3.0);
                else
                    for (int i = 0; i < 3; ++i)
                        out[i] = uint8_t(k * p[2 - i]);
            } else {
                // Widening multiplies by 256, so 255 becomes 65280 and the high byte that
                // saveImage() takes is 255 again. The grey mean is an integer division first: 100,
                // 101 and 101 give 100, stored as 25600.
                uint16_t *out = static_cast<uint16_t *>(levels[0].data) + base;
                if (channels == 1)
                    out[0] = uint16_t(k * (((p[0] + p[1] + p[2]) / 3) * 256));
                else
                    for (int i = 0; i < 3; ++i)
                        out[i] = uint16_t(k * (p[2 - i] * 256));
            }
        }
    }
    return result;
}

// Writes level 0 as raw bytes from the device's current position, without seeking. The readers of
// such a file start at offset 0, so the device should be at its start. The loop continues after
// partial writes; an empty level succeeds without writing.
bool pyramid::writeToTempFile(QIODevice *device) const
{
    if (!device || levelCount < 1 || !levels[0].data)
        return false;
    const qint64 size = qint64(levelBytes(0));
    const char *data = static_cast<const char *>(levels[0].data);
    qint64 done = 0;
    while (done < size) {
        const qint64 n = device->write(data + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done != size) {
        debugLog("%s: write() failed (size=%lld/%lld)\n", "pyramid::writeToTempFile",
                 (long long)done, (long long)size);
        return false;
    }
    return true;
}

// Reads level 0 back from the start of the device, at the size the pyramid has now. Bytes go
// directly into the level, so a read that ends early returns false with part of the level
// overwritten.
bool pyramid::readFromTempFile(QIODevice *device)
{
    if (!device || levelCount < 1 || !levels[0].data)
        return false;
    const qint64 size = qint64(levelBytes(0));
    char *data = static_cast<char *>(levels[0].data);
    qint64 done = 0;
    if (device->seek(0)) {
        while (done < size) {
            const qint64 n = device->read(data + done, size - done);
            if (n <= 0)
                break;
            done += n;
        }
    }
    if (done != size) {
        debugLog("%s: read() failed (size=%lld/%lld)\n", "pyramid::readFromTempFile",
                 (long long)done, (long long)size);
        return false;
    }
    return true;
}

// Makes the file's contents level 0 without reading them in. The mapping is private: changes to
// pixels stay in this process and do not reach the file. The level sizes must be set beforehand,
// as they determine the length mapped.
bool pyramid::mapLevel0(int fd)
{
    const size_t bytes = levelBytes(0);
    if (fd < 0 || bytes == 0)
        return false;
    struct stat info {};
    // Touching mapped pages beyond the end of a file raises SIGBUS, so a file shorter than the
    // level is refused here.
    if (fstat(fd, &info) != 0 || info.st_size < off_t(bytes)) {
        debugLog("%s: the file is shorter than the level (%lld/%lld)\n", "pyramid::mapLevel0",
                 (long long)info.st_size, (long long)bytes);
        return false;
    }
    void *mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) {
        noteFailedMapping("pyramid::mapLevel0");
        debugLog("%s: mmap() failed (%s)\n", "pyramid::mapLevel0", strerror(errno));
        return false;
    }
    // The previous level 0 is released only now that the mapping exists, so the failures above
    // leave it in place.
    releaseLevel0();
    levels[0].data = mapping;
    mappedBytes = bytes;
    capacity[0] = bytes;
    return true;
}

// A non-zero mappedBytes marks a mapping, which must go to munmap() and not free(). Its length is
// the recorded one, because levelBytes() may have changed since through setLevelSizes().
void pyramid::releaseLevel0()
{
    if (mappedBytes)
        munmap(levels[0].data, mappedBytes);
    else
        std::free(levels[0].data);
    levels[0].data = nullptr;
    mappedBytes = 0;
    capacity[0] = 0;
}

// Raises x to the power n by repeated squaring, one step per bit of n. For n = 13, binary 1101,
// the result collects x, then x^4, then x^8. n = 0 gives 1, and a negative n gives the reciprocal
// of the positive power.
double powInt(double x, int n)
{
    // The sign is removed in unsigned 64-bit arithmetic, because negating the smallest int would
    // overflow; it becomes 2147483648 here.
    unsigned long long e = n < 0 ? 0ull - (unsigned long long)(long long)n : (unsigned long long)n;
    double result = 1.0;
    double square = x;
    while (e) {
        if (e & 1)
            result *= square;
        square *= square;
        e >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}
