/*
 * Reads the Exif and TIFF metadata of a photo into an exifInfo_t, either from the APP1 section of
 * a JPEG file or from a mapped TIFF file. Both routes end in exifProcessHeader, which settles the
 * byte order and hands the first directory to exifProcessDir. That function walks the 12-byte
 * entries, stores the known tags and calls itself for linked directories. Offsets count from the
 * start of the TIFF header and are checked against the data length before they are followed. The
 * record must be zeroed before a parse, because zero means "not set yet" for several fields, and
 * its strip tables are heap memory that exifFreeStripTables releases.
 */
#include "imageio/exifReader.h"

#include "platform/debugLog.h"
#include "platform/inputFile.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Shared by the whole process, so silencing the notes affects readers on every thread; atomic
// because it may be changed while another thread is parsing.
std::atomic<bool> quietMode{false};

// Directories one header may visit: a forged file could otherwise link
// thousands of sub-directories from each directory.
constexpr int EXIF_MAX_DIRECTORIES = 64;
// The first directory is level 0 and a link is followed only below level 4, so at most five levels
// are open at once. "Next directory" links use up a level just as sub-directories do.
constexpr int EXIF_MAX_NESTING = 4;
// With the largest component size of 8 bytes this caps one value at 524,288 bytes, which also
// bounds the strip tables allocated from a header.
constexpr uint32_t EXIF_MAX_COMPONENTS = 65536;
// Counts the directories of the parse running on this thread. exifProcessHeader resets it; without
// that, later files would inherit the count and be cut off.
thread_local int directoriesVisited = 0;

// Bytes per component, indexed by the format code. The index must be checked to be at most 12
// first; code 0 has size 0 and never yields a value.
const int bytesPerFormat[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// The reader's notes go to the debug log: standard output belongs to the
// scripts that start the program.
void exifPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void exifPrint(const char *format, ...)
{
    // Tested before formatting, so a silenced reader does no text work for its many notes.
    if (quietMode || !debugLogEnabled())
        return;
    // Longer notes, such as those with a long path, are cut to 511 characters by vsnprintf.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    debugLog("%s", line);
}

// Tag numbers as they stand in the directory entries, after byte order has been applied by
// exifGet16.
enum : unsigned {
    TAG_IMAGE_WIDTH = 0x0100,
    TAG_IMAGE_HEIGHT = 0x0101,
    TAG_BITS_PER_SAMPLE = 0x0102,
    TAG_COMPRESSION = 0x0103,
    TAG_MAKE = 0x010F,
    TAG_MODEL = 0x0110,
    TAG_STRIP_OFFSETS = 0x0111,
    TAG_ORIENTATION = 0x0112,
    TAG_SAMPLES_PER_PIXEL = 0x0115,
    TAG_ROWS_PER_STRIP = 0x0116,
    TAG_STRIP_BYTE_COUNTS = 0x0117,
    TAG_PLANAR_CONFIGURATION = 0x011C,
    TAG_PHOTOMETRIC = 0x0106,
    TAG_DATETIME = 0x0132,
    TAG_PREDICTOR = 0x013D,
    TAG_TILE_WIDTH = 0x0142,
    TAG_TILE_LENGTH = 0x0143,
    TAG_SAMPLE_FORMAT = 0x0153,
    TAG_EXPOSURE_TIME = 0x829A,
    TAG_FNUMBER = 0x829D,
    TAG_EXIF_OFFSET = 0x8769,
    TAG_ICC_PROFILE = 0x8773,
    TAG_EXPOSURE_PROGRAM = 0x8822,
    TAG_ISO_EQUIVALENT = 0x8827,
    TAG_DATETIME_ORIGINAL = 0x9003,
    TAG_SHUTTER_SPEED = 0x9201,
    TAG_APERTURE = 0x9202,
    TAG_EXPOSURE_BIAS = 0x9204,
    TAG_MAX_APERTURE = 0x9205,
    TAG_METERING_MODE = 0x9207,
    TAG_LIGHT_SOURCE = 0x9208,
    TAG_FOCAL_LENGTH = 0x920A,
    TAG_COLOR_SPACE = 0xA001,
    TAG_EXIF_IMAGE_WIDTH = 0xA002,
    TAG_EXIF_IMAGE_LENGTH = 0xA003,
    TAG_INTEROP_OFFSET = 0xA005,
    TAG_FOCAL_PLANE_XRES = 0xA20E,
    TAG_FOCAL_PLANE_UNITS = 0xA210,
    TAG_EXPOSURE_INDEX = 0xA215,
    TAG_EXPOSURE_MODE = 0xA402,
    TAG_WHITE_BALANCE = 0xA403,
    TAG_FOCAL_LENGTH_35MM = 0xA405,
};

// Must list the same tags as the cases of storeNumericTag: a tag missing here is dropped before it
// gets there. Filtering first also keeps exifReadFormatValue from logging an illegal format for
// each text or undefined-type tag the record does not keep.
bool isStoredNumericTag(unsigned tag)
{
    switch (tag) {
    case TAG_IMAGE_WIDTH: case TAG_IMAGE_HEIGHT: case TAG_BITS_PER_SAMPLE: case TAG_COMPRESSION:
    case TAG_SAMPLES_PER_PIXEL: case TAG_ROWS_PER_STRIP: case TAG_PREDICTOR: case TAG_PLANAR_CONFIGURATION:
    case TAG_SAMPLE_FORMAT: case TAG_PHOTOMETRIC: case TAG_TILE_WIDTH: case TAG_TILE_LENGTH: case TAG_ORIENTATION:
    case TAG_FNUMBER: case TAG_APERTURE: case TAG_MAX_APERTURE: case TAG_FOCAL_LENGTH:
    case TAG_EXPOSURE_TIME: case TAG_SHUTTER_SPEED: case TAG_EXPOSURE_BIAS: case TAG_WHITE_BALANCE:
    case TAG_EXPOSURE_MODE: case TAG_METERING_MODE: case TAG_LIGHT_SOURCE: case TAG_EXPOSURE_PROGRAM:
    case TAG_ISO_EQUIVALENT: case TAG_EXPOSURE_INDEX: case TAG_FOCAL_LENGTH_35MM: case TAG_FOCAL_PLANE_XRES:
    case TAG_FOCAL_PLANE_UNITS: case TAG_EXIF_IMAGE_WIDTH: case TAG_EXIF_IMAGE_LENGTH: case TAG_COLOR_SPACE:
        return true;
    default:
        return false;
    }
}

// Copies an ASCII value of byteCount bytes into a text field, stopping at
// the first NUL and keeping the terminator.
void copyText(char *field, size_t fieldSize, const uint8_t *value, uint64_t byteCount)
{
    // One byte of the field is held back for the terminator; fieldSize must therefore be at least
    // 1. A value of 0 bytes leaves an empty string.
    const size_t n = size_t(std::min<uint64_t>(byteCount, fieldSize - 1));
    size_t i = 0;
    for (; i < n && value[i]; ++i)
        field[i] = char(value[i]);
    field[i] = 0;
}

// Reads the components of a SHORT or LONG array (StripOffsets,
// StripByteCounts) into a fresh heap table.
uint32_t *readOffsetTable(const exifInfo_t *info, const uint8_t *value, int format, uint32_t count)
{
    // Only SHORT (3) and LONG (4) are accepted; for other formats the caller gets null and records
    // a count of 0.
    if (format != 3 && format != 4)
        return nullptr;
    // At least one element is requested, because calloc of zero elements may return null, which
    // would look like a failure. The table belongs to the record from then on.
    uint32_t *table = static_cast<uint32_t *>(std::calloc(count ? count : 1, sizeof(uint32_t)));
    if (!table)
        return nullptr;
    // No bounds are checked here: locateEntryValue has already made sure that count components of
    // this format lie inside the data.
    for (uint32_t i = 0; i < count; ++i)
        table[i] = format == 3 ? exifGet16(info, value + 2 * i) : uint32_t(exifGet32(info, value + 4 * i));
    return table;
}

} // namespace

void exifSetQuiet(bool quiet)
{
    quietMode = quiet;
}

// Assembles the value byte by byte, so p needs no alignment and the machine's own byte order does
// not matter. The bytes 01 02 give 258 in Motorola order and 513 in Intel order. The caller
// guarantees two readable bytes.
unsigned int exifGet16(const exifInfo_t *info, const uint8_t *p)
{
    return info->motorola ? (unsigned(p[0]) << 8) | p[1] : (unsigned(p[1]) << 8) | p[0];
}

int exifGet32(const exifInfo_t *info, const uint8_t *p)
{
    // The bytes are widened to uint32_t before shifting, since shifting a set top bit into an int
    // would overflow. Offsets and counts are cast back to uint32_t by the callers: FF FF FF FF
    // comes back as -1 here.
    const uint32_t v = info->motorola
                           ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                           : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    return int(v);
}

// Reads the first component only. numerator and denominator may be null and are written only for
// the rational formats 5 and 10, so callers preset them. Text (2) and undefined (7) values fall to
// the default and give 0.
double exifReadFormatValue(const exifInfo_t *info, const uint8_t *value, int format, int *numerator,
                           int *denominator)
{
    switch (format) {
    case 1:
        return value[0];
    case 6:
        return int8_t(value[0]);
    case 3:
        return exifGet16(info, value);
    case 8:
        return int16_t(exifGet16(info, value));
    case 4:
        return uint32_t(exifGet32(info, value));
    case 9:
        return exifGet32(info, value);
    case 5:
    case 10: {
        const int32_t num = exifGet32(info, value);
        const int32_t den = exifGet32(info, value + 4);
        if (numerator)
            *numerator = num;
        if (denominator)
            *denominator = den;
        // The parts have already been handed out, so a rational such as 1/0 yields the value 0
        // while its numerator and denominator stay available.
        if (den == 0)
            return 0;
        // The same bits are read unsigned for format 5 and signed for format 10: a numerator of
        // FFFFFFFF counts as 4294967295 or as -1. Dividing as doubles avoids integer overflow.
        return format == 5 ? double(uint32_t(num)) / double(uint32_t(den)) : double(num) / double(den);
    }
    case 11: {
        const uint32_t bits = uint32_t(exifGet32(info, value));
        float f;
        // memcpy moves the bit pattern into the float without breaking the aliasing rules that a
        // pointer cast would.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case 12: {
        // The more significant word comes first in Motorola order and second in Intel order;
        // exifGet32 only orders the bytes within each word.
        const uint64_t hi = uint32_t(exifGet32(info, value + (info->motorola ? 0 : 4)));
        const uint64_t lo = uint32_t(exifGet32(info, value + (info->motorola ? 4 : 0)));
        const uint64_t bits = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    default:
        exifPrint("EXIF: Illegal format code %d in Exif header\n", format);
        return 0;
    }
}

namespace {

// One directory entry: its tag, format, component count and where its value is.
struct exifEntry_t
{
    unsigned tag = 0;
    int format = 0;
    uint32_t components = 0;
    uint64_t byteCount = 0;
    // Points into the caller's data, either into the entry itself or to the offset it names, so it
    // is valid only as long as that buffer.
    const uint8_t *value = nullptr;
    bool hasValue = false;
};

// Where the value of one 12-byte directory entry lies and how many bytes it
// has; false (with a log line) for an entry this reader skips: an unknown
// format, too many components, or a value outside the data.
bool locateEntryValue(const uint8_t *base, const uint8_t *entry, int64_t dataEnd, exifInfo_t *info,
                      exifEntry_t &e)
{
    e.tag = exifGet16(info, entry);
    e.format = int(exifGet16(info, entry + 2));
    e.components = uint32_t(exifGet32(info, entry + 4));
    // Must come before the lookup in bytesPerFormat, which has entries for codes 0 to 12 only.
    if (e.format > 12) {
        exifPrint("EXIF: Illegal number format %d for tag %04x in Exif\n", e.format, e.tag);
        return false;
    }
    if (e.components > EXIF_MAX_COMPONENTS) {
        exifPrint("EXIF: Too many components %d for tag %04x in Exif\n", int(e.components), e.tag);
        return false;
    }
    e.byteCount = uint64_t(e.components) * uint64_t(bytesPerFormat[e.format]);
    // Values of up to 4 bytes sit in the entry itself; longer ones are replaced there by an
    // offset. Two SHORTs (4 bytes) are inline, three (6 bytes) are not.
    if (e.byteCount > 4) {
        const uint64_t offset = uint32_t(exifGet32(info, entry + 8));
        // Done in 64 bits, so an offset near 4 GB plus the byte count cannot wrap round and pass
        // the test.
        if (offset + e.byteCount > uint64_t(dataEnd)) {
            exifPrint("EXIF: Illegal value pointer for tag %04x in Exif\n", e.tag);
            return false;
        }
        e.value = base + offset;
        if (offset > info->largestOffset)
            info->largestOffset = offset;
    } else {
        e.value = entry + 8;
    }
    // A value shorter than one component of its format is not read (a
    // count of 0 would otherwise read past a 4-byte value field).
    e.hasValue = e.components >= 1 && e.format >= 1;
    return true;
}

// Stores a numeric tag the record keeps: v is the value, iv its integer part
// (0 when it does not fit), num/den the parts of a rational.
void storeNumericTag(exifInfo_t *info, unsigned tag, double v, int32_t iv, int num, int den)
{
    switch (tag) {
    case TAG_IMAGE_WIDTH: info->imageWidth = iv; break;
    case TAG_IMAGE_HEIGHT: info->imageHeight = iv; break;
    case TAG_BITS_PER_SAMPLE: info->bitsPerSample = iv; break;
    case TAG_COMPRESSION: info->compression = iv; break;
    case TAG_SAMPLES_PER_PIXEL: info->samplesPerPixel = iv; break;
    case TAG_ROWS_PER_STRIP: info->rowsPerStrip = iv; break;
    case TAG_PREDICTOR: info->predictor = iv; break;
    case TAG_PLANAR_CONFIGURATION: info->planarConfiguration = iv; break;
    case TAG_SAMPLE_FORMAT: info->sampleFormat = iv; break;
    case TAG_PHOTOMETRIC:
        // The first directory that has the tag wins. A separate flag is needed because 0 is itself
        // a legal photometric value.
        if (!info->photometricPresent) {
            info->photometric = iv;
            info->photometricPresent = 1;
        }
        break;
    case TAG_TILE_WIDTH: info->tileWidth = iv; break;
    case TAG_TILE_LENGTH: info->tileLength = iv; break;
    case TAG_ORIENTATION:
        // -1, set by exifProcessHeader, means no orientation seen yet. The first one found is
        // kept, so a later directory, such as a thumbnail's, cannot change it.
        if (info->orientation == -1) {
            if (iv < 0 || iv > 8) {
                exifPrint("EXIF: Undefined rotation value %d in Exif\n", iv);
                info->orientation = 0;
            } else {
                info->orientation = iv;
            }
        }
        break;
    case TAG_FNUMBER:
        // A stored 0 becomes 1.0, which also keeps the aperture tags below from replacing it.
        info->fNumber = v == 0 ? 1.0f : float(v);
        break;
    case TAG_APERTURE:
    case TAG_MAX_APERTURE:
        // A fallback for when no f-number is known yet: the APEX aperture v stands for 2^(v/2), so
        // 4 gives f/4 and 5 about f/5.66. A later f-number tag still overwrites it.
        if (info->fNumber == 0)
            info->fNumber = float(std::exp2(v / 2));
        break;
    case TAG_FOCAL_LENGTH: info->focalLength = float(v); break;
    case TAG_EXPOSURE_TIME:
        info->exposureTime = float(v);
        info->exposureNumerator = num;
        info->exposureDenominator = den;
        break;
    case TAG_SHUTTER_SPEED:
        // Also only a fallback: the APEX shutter speed v stands for 1/2^v seconds, so 7 gives
        // 1/128. The numerator and denominator are left alone here.
        if (info->exposureTime == 0)
            info->exposureTime = float(1 / std::exp2(v));
        break;
    case TAG_EXPOSURE_BIAS: info->exposureBias = float(v); break;
    case TAG_WHITE_BALANCE: info->whiteBalance = iv; break;
    case TAG_EXPOSURE_MODE: info->exposureMode = iv; break;
    case TAG_METERING_MODE: info->meteringMode = iv; break;
    case TAG_LIGHT_SOURCE: info->lightSource = iv; break;
    case TAG_EXPOSURE_PROGRAM: info->exposureProgram = iv; break;
    case TAG_ISO_EQUIVALENT:
        // Small values are old-style speed codes. A negative value (a signed
        // format) is no speed at all: it stays unknown instead of becoming a
        // negative speed, or overflowing when multiplied.
        info->iso = iv <= 0 ? 0 : iv < 50 ? iv * 200 : iv;
        break;
    case TAG_EXPOSURE_INDEX:
        // Used only while no ISO speed is known; the ISO tag itself overwrites it whichever comes
        // first, unless that tag comes later with an unusable value, which resets the speed to 0.
        if (info->iso == 0 && iv > 0)
            info->iso = iv;
        break;
    case TAG_FOCAL_LENGTH_35MM: info->focalLength35 = float(v); break;
    case TAG_FOCAL_PLANE_XRES: info->focalPlaneXResolution = float(v); break;
    case TAG_FOCAL_PLANE_UNITS:
        // Millimetres per resolution unit: 25.4 for an inch, 10 for a centimetre. An unknown code
        // keeps the earlier value; with a zeroed record the sensor width then comes out as 0.
        switch (iv) {
        case 1:
        case 2: info->focalPlaneUnit = 25.4f; break;
        case 3: info->focalPlaneUnit = 10.0f; break;
        case 4: info->focalPlaneUnit = 1.0f; break;
        case 5: info->focalPlaneUnit = 0.001f; break;
        default: break;
        }
        break;
    case TAG_COLOR_SPACE: info->colorSpace = iv; break;
    case TAG_EXIF_IMAGE_WIDTH:
    case TAG_EXIF_IMAGE_LENGTH:
        // Keeps the larger of the two dimensions, so a portrait photo also gives the long side for
        // the sensor width worked out in exifProcessHeader.
        if (iv > info->exifImageWidth)
            info->exifImageWidth = iv;
        break;
    default:
        break;
    }
}

// Follows a link to another directory (sub-directory or next directory) when
// the nesting allows it.
void followDirectoryLink(int level, const uint8_t *base, int64_t target, unsigned int length, exifInfo_t *info)
{
    // The level is the recursion depth, so this test bounds the stack even when directories link
    // back to themselves. target must already be checked to lie within the data.
    if (level < EXIF_MAX_NESTING)
        exifProcessDir(level + 1, base, base + target, length, info);
    else
        exifPrint("Maximum Exif directory nesting exceeded (corrupt Exif header)\n");
}

} // namespace

// base is the start of the TIFF header and length the size of the data from there, not the size of
// the directory. Entries are handled in stored order, and a bad entry is skipped without giving up
// the rest.
void exifProcessDir(int level, const uint8_t *base, const uint8_t *dir, unsigned int length, exifInfo_t *info)
{
    const int64_t dataEnd = length;
    const int64_t start = dir - base;
    // The two bytes of the entry count must be readable before they are fetched.
    if (start < 0 || start + 2 > dataEnd)
        return;
    if (++directoriesVisited > EXIF_MAX_DIRECTORIES) {
        exifPrint("EXIF: Too many Exif directories\n");
        return;
    }
    const int entries = int(exifGet16(info, dir));
    exifPrint("NumDirEntries = %d\n", entries);
    const int64_t dirEnd = start + 2 + 12 * int64_t(entries);
    // A directory may end exactly at the end of the data, 2 bytes before it, or with room for the
    // 4-byte next link. With 3 entries at offset 8, dirEnd is 8 + 2 + 36 = 46: data of 46, 48 or
    // at least 50 bytes is accepted, 47 or 49 is refused. This also keeps every entry read below
    // inside the data.
    if (dirEnd + 4 > dataEnd && dirEnd != dataEnd && dirEnd + 2 != dataEnd) {
        exifPrint("EXIF: Illegally sized Exif subdirectory (%d entries)\n", entries);
        return;
    }

    for (int de = 0; de < entries; ++de) {
        exifEntry_t e;
        if (!locateEntryValue(base, dir + 2 + 12 * de, dataEnd, info, e))
            continue;

        // A second image width means another image, for instance a thumbnail. Leaving here drops
        // the rest of this directory and its next link, so that they do not overwrite what the
        // first image stored.
        if (e.tag == TAG_IMAGE_WIDTH && info->imageWidth != 0) {
            exifPrint("TODO: second EXIF...! BREAK!\n");
            return;
        }

        switch (e.tag) {
        case TAG_MAKE:
            if (e.format == 2)
                copyText(info->make, sizeof info->make, e.value, e.byteCount);
            break;
        case TAG_MODEL:
            if (e.format == 2)
                copyText(info->model, sizeof info->model, e.value, e.byteCount);
            break;
        case TAG_DATETIME_ORIGINAL:
        case TAG_DATETIME:
            // The first date met in directory order is kept, whichever of the two tags carries it.
            // The limit of 20 leaves room for the 19 characters of "YYYY:MM:DD HH:MM:SS" and the
            // terminator.
            if (e.format == 2 && info->dateTime[0] == 0)
                copyText(info->dateTime, 20, e.value, e.byteCount);
            break;
        case TAG_EXIF_OFFSET:
        case TAG_INTEROP_OFFSET: {
            if (!e.hasValue)
                break;
            // The cast to uint32_t keeps offsets above 2 GB positive when they are widened to 64
            // bits.
            const int64_t sub = uint32_t(exifGet32(info, e.value));
            if (sub + 2 > dataEnd)
                exifPrint("EXIF: Illegal Exif or interop ofset directory link\n");
            else
                followDirectoryLink(level, base, sub, length, info);
            break;
        }
        case TAG_ICC_PROFILE:
            exifPrint("ICC_PROFILE is present in EXIF!\n");
            break;
        case TAG_STRIP_OFFSETS:
            if (!e.hasValue)
                break;
            // The tag may occur again in another directory, so the former table is released first.
            // This is why the pointer must be null or heap memory when parsing starts.
            std::free(info->stripOffsets);
            info->stripOffsets = readOffsetTable(info, e.value, e.format, e.components);
            // The count follows the table: a refused format or a failed allocation gives 0, so
            // nobody indexes a null table.
            info->stripCount = info->stripOffsets ? int32_t(e.components) : 0;
            break;
        case TAG_STRIP_BYTE_COUNTS:
            if (!e.hasValue)
                break;
            std::free(info->stripByteCounts);
            info->stripByteCounts = readOffsetTable(info, e.value, e.format, e.components);
            info->stripByteCountCount = info->stripByteCounts ? int32_t(e.components) : 0;
            break;
        default: {
            if (!e.hasValue || !isStoredNumericTag(e.tag))
                break;
            int num = 0, den = 0;
            const double v = exifReadFormatValue(info, e.value, e.format, &num, &den);
            // Converting a double that does not fit to int32_t is undefined, so NaN, infinities
            // and large values become 0. A LONG of 3000000000 keeps its value in v but gives iv =
            // 0.
            const int32_t iv = std::isfinite(v) && std::fabs(v) < 2147483647.0 ? int32_t(v) : 0;
            storeNumericTag(info, e.tag, v, iv, num, den);
            break;
        }
        }
    }

    // Link to the next directory, when its 4 bytes are there.
    if (dirEnd + 4 <= dataEnd) {
        const int64_t next = uint32_t(exifGet32(info, dir + 2 + 12 * int64_t(entries)));
        // A zero link ends the directory chain.
        if (next == 0)
            return;
        if (next + 2 > dataEnd) {
            // Links just past the end are dropped without a note. With 1000 bytes of data, links
            // from 999 to 1019 are ignored silently and those from 1020 on are logged.
            if (next >= dataEnd + 20)
                exifPrint("EXIF: Illegal subdirectory link in Exif header\n");
            return;
        }
        followDirectoryLink(level, base, next, length, info);
    }
}

// Parses a whole TIFF block. Only the orientation is reset here, so the caller zeroes the other
// fields. Whatever way it returns, the -1 used while parsing has been replaced by 0 or a real
// value.
void exifProcessHeader(const uint8_t *tiffHeader, unsigned int length, exifInfo_t *info)
{
    info->orientation = -1;
    directoriesVisited = 0;
    const int64_t size = length;
    if (size < 8 || !tiffHeader) {
        exifPrint("EXIF: Exif header too short\n");
        info->orientation = 0;
        return;
    }
    if (tiffHeader[0] == 'I' && tiffHeader[1] == 'I') {
        info->motorola = 0;
    } else if (tiffHeader[0] == 'M' && tiffHeader[1] == 'M') {
        info->motorola = 1;
    } else {
        exifPrint("EXIF: Invalid Exif alignment marker.\n");
        info->orientation = 0;
        return;
    }
    // 42 is the classic TIFF signature, read in the byte order just chosen; BigTIFF, which uses 43
    // and wider offsets, is refused.
    if (exifGet16(info, tiffHeader + 2) != 42) {
        exifPrint("EXIF: Invalid Exif start (1)\n");
        info->orientation = 0;
        return;
    }
    const int64_t first = uint32_t(exifGet32(info, tiffHeader + 4));
    // The first directory cannot overlap the 8-byte header and must start at least 16 bytes before
    // the end, so blocks under 24 bytes never pass.
    if (first < 8 || first > size - 16) {
        exifPrint("EXIF: Invalid offset for first Exif IFD value\n");
        info->orientation = 0;
        return;
    }
    if (first > 16)
        exifPrint("EXIF: Suspicious offset of first Exif IFD value\n");
    exifProcessDir(0, tiffHeader, tiffHeader + first, length, info);

    if (info->focalPlaneXResolution != 0) {
        // Image width divided by pixels per unit, in millimetres: 2400 pixels at 1000 per
        // centimetre give 2400 * 10 / 1000 = 24 mm.
        info->ccdWidth = float(double(info->exifImageWidth) * info->focalPlaneUnit / info->focalPlaneXResolution);
        // Scales the focal length to a 36 mm wide frame, only when the file gave no 35 mm
        // equivalent. 50 mm on a 24 mm sensor gives 75.5; the added 0.5 makes a later cut to an
        // integer round to the nearest. The test on ccdWidth avoids a division by zero.
        if (info->focalLength != 0 && info->focalLength35 == 0 && info->ccdWidth > 0)
            info->focalLength35 = float(info->focalLength / info->ccdWidth * 36 + 0.5);
    }
    if (info->orientation == -1)
        info->orientation = 0;
}

// Reads section after section up to the start of the image scan. True means that the scan was
// reached, even if no Exif section was met; false can also follow a successful Exif parse when the
// file breaks off later. The file stays open for the caller to close.
bool exifReadJpegSections(FILE *file, exifInfo_t *info)
{
    if (!file || !info)
        return false;
    const int a = std::fgetc(file), b = std::fgetc(file);
    if (a != 0xFF || b != 0xD8) {
        exifPrint("EXIF: not a JPEG file\n");
        return false;
    }
    bool exifDone = false;
    for (;;) {
        int marker = 0, previous = 0, padding = 0;
        for (;;) {
            marker = std::fgetc(file);
            if (marker == EOF) {
                exifPrint("EXIF: Premature end of file\n");
                return false;
            }
            // A marker is the first byte other than FF after an FF, so the fill bytes in FF FF E1
            // are passed over and E1 is taken.
            if (previous == 0xFF && marker != 0xFF)
                break;
            previous = marker;
            // Counts each byte passed over, the FF of the marker included, so a file that has lost
            // its section structure is given up after a few bytes.
            if (++padding > 10) {
                exifPrint("EXIF: Extraneous %d padding bytes before section %02X (no EXIF header found)\n",
                          padding - 1, marker);
                return false;
            }
        }
        const int hi = std::fgetc(file), lo = std::fgetc(file);
        if (hi == EOF || lo == EOF) {
            exifPrint("EXIF: Premature end of file\n");
            return false;
        }
        const int sectionLength = (hi << 8) | lo;
        // The stored length includes its own two bytes, so a value below 2 is impossible and would
        // make the read size below negative.
        if (sectionLength < 2) {
            exifPrint("EXIF: invalid marker\n");
            return false;
        }
        std::vector<uint8_t> data;
        try {
            data.resize(size_t(sectionLength));
        } catch (const std::bad_alloc &) {
            exifPrint("EXIF: Could not allocate memory\n");
            return false;
        }
        // The length bytes are kept in front, so that the offsets below match the section as
        // stored: identifier at 2, TIFF header at 8.
        data[0] = uint8_t(hi);
        data[1] = uint8_t(lo);
        if (std::fread(data.data() + 2, 1, size_t(sectionLength - 2), file) != size_t(sectionLength - 2)) {
            exifPrint("EXIF: Premature end of file\n");
            return false;
        }
        // Compressed image data follows the scan header and has no section lengths, so reading on
        // would make no sense.
        if (marker == 0xDA)
            return true;
        if (marker == 0xE1) {
            // "Exif\0\0" after the length, then the TIFF header: a section of
            // fewer than 8 bytes can't be one.
            if (sectionLength >= 8 && std::memcmp(data.data() + 2, "Exif\0\0", 6) == 0) {
                // Only the first Exif section is parsed; another would mix its values into the
                // same record. The buffer goes away after each round, so the parser copies what it
                // keeps.
                if (!exifDone) {
                    exifProcessHeader(data.data() + 8, unsigned(sectionLength - 8), info);
                    exifDone = true;
                }
            } else {
                exifPrint("EXIF: found other EXIF header (XMP?)\n");
            }
        }
    }
}

bool exifReadFile(const QString &path, exifInfo_t *info)
{
    // A photo may lie under any path the system takes (up to 4,095 bytes);
    // openFileWide's shorter limit is the project file's, not a photo's.
    FILE *file = openInputFileStdio(path, INPUT_FILE_ANY_SIZE);
    if (!file) {
        exifPrint("EXIF: can't open '%s'\n", qPrintable(path));
        return false;
    }
    const bool ok = exifReadJpegSections(file, info);
    std::fclose(file);
    if (!ok)
        exifPrint("EXIF: Exif headers not found in '%s'\n", qPrintable(path));
    return ok;
}

// Returns the stored colour space value, or 0 both when the file cannot be read and when it has no
// such tag.
int32_t exifColorSpaceOfFile(const QString &path)
{
    exifInfo_t info;
    std::memset(&info, 0, sizeof info);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // peek leaves the read position alone. The signatures are compared with an explicit length
    // because they contain a NUL.
    const QByteArray head = file.peek(4);
    if (head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4)) {
        // A TIFF file is its own directory chain: mapped, not read whole.
        const qint64 size = std::min<qint64>(file.size(), 0xffffffffLL);
        // The size is capped at 4,294,967,295 because the parser takes a 32-bit length, which is
        // also as far as TIFF offsets reach.
        const uchar *data = size > 8 ? file.map(0, size) : nullptr;
        if (!data)
            return 0;
        exifProcessHeader(data, unsigned(size), &info);
        // The mapping can go before the record is read, since the strip tables and texts are
        // copies and nothing in them points into the file.
        file.unmap(const_cast<uchar *>(data));
        exifFreeStripTables(&info);
    } else {
        file.close();
        if (!exifReadFile(path, &info))
            return 0;
        exifFreeStripTables(&info);
    }
    return info.colorSpace;
}

// Returns static text that the caller must not free; codes without a name here, 0 included, give
// "?".
const char *exifLightSourceName(int code)
{
    switch (code) {
    case 1: return "Daylight";
    case 2: return "Fluorescent";
    case 3: return "Incandescent";
    case 4: return "Flash";
    case 9: return "Fine weather";
    case 11: return "Shade";
    default: return "?";
    }
}

void exifFreeStripTables(exifInfo_t *info)
{
    if (!info)
        return;
    std::free(info->stripOffsets);
    std::free(info->stripByteCounts);
    // Clearing the pointers and counts lets the record be parsed into or freed again without
    // releasing the same table twice.
    info->stripOffsets = nullptr;
    info->stripByteCounts = nullptr;
    info->stripCount = 0;
    info->stripByteCountCount = 0;
}
