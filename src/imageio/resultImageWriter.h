#ifndef RESULTIMAGEWRITER_H
#define RESULTIMAGEWRITER_H

// Writes the finished 16-bit RGB result as JPEG, PNG or TIFF (8 or 16 bits
// per sample). Every file goes through checkedSaveFile: a failed write (full
// disk, file-size limit, read-only folder) leaves no file under the final
// name and an existing file keeps its content.

#include "imageio/stripedJpeg.h"

#include <QString>
#include <cstdint>

enum resultFormat_t { resultJpeg = 0, resultTiff = 1, resultPng = 2 };

// This program's name and version ("Lumidra 3.11.1"): the mark a result
// carries of its own, whether the photos' EXIF data is carried over or not.
// A TIFF names the program in its Software tag, a PNG in its "Software"
// text, a JPEG in its comment (which the EXIF transfer replaces by its own
// text naming the program). By the mark the batch tells its earlier results
// from photos and from the photographer's other files.
extern const char RESULT_MARK[];

struct resultSaveOptions_t {
    int format = resultJpeg;
    int jpegQuality = 100;     // 70..100
    int tiffCompression = 0;   // 0 uncompressed, 1 LZW, 2 Deflate (ZIP)
    int tiffBitDepth = 1;      // 1 = 8 bits, 2 = 16 bits per sample
    int dpi = 300;             // 0 or less: no resolution written
    bool resize = false;       // JPEG only: scale to exactly resizeWidth x resizeHeight
    int resizeWidth = 0;
    int resizeHeight = 0;
    // The file carries RESULT_MARK. Off for the aligned photos, which are
    // photos: no Software tag of theirs names the program.
    bool markAsResult = true;
    int taskCount = 1;         // JPEG: stripes encoded at the same time
    parallelRunner_t runParallel;   // JPEG: the program's task runner (none: one stripe after another)
};

// The format a file name asks for: "tif"/"tiff" TIFF, "jpg"/"jpeg" JPEG,
// anything else (no suffix included) PNG; the suffix test ignores case.
int resultFormatForName(const QString &fileName);

// Whether the name ends in a suffix of one of the result formats (jpg, jpeg,
// tif, tiff, png; any case).
bool hasResultSuffix(const QString &fileName);

// Gives a name typed in the save dialog the suffix of the chosen filter
// (0 JPEG, 1 TIFF, 2 PNG) unless it already has a matching one.
QString repairResultSuffix(const QString &fileName, int filterFormat);

// rgb: width x height x 3 samples, top row first. reason (when given) says
// why a save failed; errorNumber (when given) the system's error code behind
// it (ENOSPC, EFBIG, EACCES...; ENOMEM when the memory for the image ran
// short, counted as a shortage; 0 when none applies). A read-only file is
// replaced only with replaceReadOnly.
bool writeResultImage(const QString &path, int width, int height, const uint16_t *rgb,
                      const resultSaveOptions_t &options, bool replaceReadOnly = false,
                      QString *reason = nullptr, int *errorNumber = nullptr);

// Reads a written PNG result back whole: true when it decodes with the
// result's size. Otherwise why says what was wrong: the size it has, the
// image library's reason, or "Not enough memory!" when the picture's memory
// could not be had (counted as a shortage).
bool pngResultReadsBack(const QString &path, int width, int height, QString *why);

#endif // RESULTIMAGEWRITER_H
