#ifndef JPEGPARTSCHECK_H
#define JPEGPARTSCHECK_H

// Checks that a baseline JPEG with a restart marker after every MCU row (or
// every few whole MCU rows), as encodeStripedJpeg writes it, decodes whole:
// the entropy-coded data is cut at restart markers into a few parts, each
// made a JPEG of its own (the file's header, the frame height set to the
// part's rows) and decoded at an eighth of the size, the parts at the same
// time. Every coded block is still read; libjpeg's warnings about corrupt
// data count as failures.
//
// Files of any other structure (progressive, several scans, no restart
// interval or one that is not whole MCU rows, unexpected markers, a header
// that ends early) are not checked here: the caller reads them the plain way.

#include "imageio/stripedJpeg.h"   // parallelRunner_t

#include <QString>
#include <cstddef>

enum class jpegPartsCheck_t {
    good,          // every part decoded, the size is the one expected
    bad,           // the file has the structure but does not decode (why says how)
    notSplittable  // another structure: read it the plain way
};

// data/size: the whole file. width/height: the size the file must have.
// taskCount: parts decoded at the same time (at most); runParallel: the
// program's task runner (without one the parts are decoded one after
// another).
jpegPartsCheck_t checkJpegInParts(const unsigned char *data, size_t size, int width, int height, int taskCount,
                                  const parallelRunner_t &runParallel, QString *why = nullptr);

// Reads a JPEG file back whole: true only when it decodes and is width x
// height, false with a reason otherwise. Files of the structure above are
// checked in parts; any other is decoded by QImageReader at an eighth of its
// size (Qt goes on after corrupt data there, as libjpeg does). inParts, when
// given, tells which way the file was read.
bool jpegFileReadsBack(const QString &path, int width, int height, int taskCount,
                       const parallelRunner_t &runParallel, QString *why, bool *inParts = nullptr);

#endif // JPEGPARTSCHECK_H
