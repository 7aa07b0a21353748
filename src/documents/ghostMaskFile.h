#ifndef GHOSTMASKFILE_H
#define GHOSTMASKFILE_H

// Anti-ghosting mask files (".lmmx"): the ghost-removal dialog's label mask
// kept for a later run or another project built from the same photos.
//
// Layout: a text header of single-byte lines, each ended by a line feed,
// then the raw mask.
//     Lumidra <version>, anti-ghosting mask
//     File version = 3
//     Size = <width> x <height>
//     Compression = 0
//     Image count = <n>
//     "<file name>" <value>          (n lines, one per photo in project order)
//     <empty line>
//     <width x height bytes, rows top first>
// A photo's value is its id % 100 + 1 (the label-mask value); the file name
// has no folder and is in the local 8-bit encoding.
//
// On loading the values go through the names: a region painted for a photo
// goes to the current photo of the same file name (compared without letter
// case and without a trailing "-lmpx"), so photo order and ids may differ
// between the two projects. Regions of photos that are not in the current
// project become unmasked.
//
// The reader takes untrusted input: the whole file is checked before the
// project's mask changes (a refused file leaves it as it was), every line and
// the header have a length limit, a name line's value must be 1..100, a
// double quote inside a name is part of the name (the value follows the last
// one), the number of name lines must match the image count, and the payload
// must be exactly width x height bytes (a truncated or longer file is refused).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

class processingProject;
class pyramid;

constexpr const char *GHOST_MASK_FILE_SUFFIX = "lmmx";
constexpr int GHOST_MASK_FILE_VERSION = 3;
constexpr int GHOST_MASK_MAX_IMAGES = 100;
// Longest header line read (a file name of a few hundred characters fits).
constexpr int GHOST_MASK_MAX_LINE = 4096;
// Header lines examined: the five fixed lines, one per photo, and a few the
// reader does not know.
constexpr int GHOST_MASK_MAX_HEADER_LINES = 5 + GHOST_MASK_MAX_IMAGES + 27;

struct ghostMaskFileContents_t {
    int32_t width = 0;
    int32_t height = 0;
    // (name lower-cased, trailing "-lmpx" removed; value) in file order.
    QList<QPair<QString, int>> names;
    QByteArray mask; // width x height bytes
};

// The chosen name with ".lmmx" appended unless its suffix already is "lmmx"
// in any letter case.
QString ghostMaskFileName(const QString &chosen);

// A file name as the mask file compares it: lower-cased, without a trailing "-lmpx",
// line breaks as spaces.
QString ghostMaskComparableName(const QString &fileName);

// The file's bytes for a mask of width x height and the photos' (file name,
// value) pairs. A name too long for a header line the reader takes is cut.
QByteArray ghostMaskFileBytes(int32_t width, int32_t height, const QList<QPair<QString, int>> &names,
                              const uint8_t *mask);

// Parses a whole file. expectedWidth/Height: the project's preview size (the
// mask must have it). False with the program's message in errorText (a
// damaged file is named by path there).
bool parseGhostMaskFile(const QByteArray &data, int32_t expectedWidth, int32_t expectedHeight,
                        const QString &path, ghostMaskFileContents_t &out, QString &errorText);

// The message of a damaged file: "Failed to read file: <path>." and the reason.
QString ghostMaskDamagedText(const QString &path, const QString &reason);

// Writes the project's label mask (ghostMaskFileIO.cpp) through the checked save, or mask
// (preview size) in its place when given. False with the reason in errorText; the file on
// disk is then what it was.
bool saveGhostMaskFile(const processingProject &project, const QString &path, QString &errorText,
                       const pyramid *mask = nullptr);

// Reads a file into the project's label mask, values mapped through the file
// names. False with the reason in errorText; the mask is then untouched.
bool loadGhostMaskFile(processingProject &project, const QString &path, QString &errorText);
// The same without touching the project: labels gets the file's mask
// (preview width x height bytes), values mapped to the project's photos.
bool readGhostMaskFile(const processingProject &project, const QString &path, QByteArray &labels,
                       QString &errorText);

#endif // GHOSTMASKFILE_H
