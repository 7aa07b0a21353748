#ifndef JPEGMETADATASPLICE_H
#define JPEGMETADATASPLICE_H

// The EXIF transfer of a JPEG result without waiting for exiftool at the end.
//
// exiftool rewrites a JPEG's metadata segments (APPn and COM, which come
// right after the start marker) and copies everything from the first other
// segment on unchanged. What it writes there depends on the command and on
// the segments it found, not on the picture: run on a stand-in, a tiny JPEG
// that starts with the very bytes the result starts with, the same command
// writes the same segments. So the command can run on the stand-in while the
// result is still being tone mapped and encoded, and its segments are then
// put in front of the result's picture.
//
// Every step checks what it relies on; where a check fails the caller runs
// exiftool on the result itself.

#include <QByteArray>

// Offset of the first segment after the start marker that is neither APPn
// nor COM; -1 when data is no JPEG, or its segments run past its end first.
qint64 jpegMetadataEnd(const QByteArray &data);

// A tiny JPEG (8 x 8, grey) made by the result's encoder with dpi and
// comment as the result's: its metadata segments are those of a result saved
// with them. Empty when it could not be made.
QByteArray makeJpegStandIn(int dpi, const QByteArray &comment = QByteArray());

// The file exiftool would have made of encoded, given the stand-in before
// (standInBefore) and after (standInAfter) the same command: the stand-in's
// new metadata segments followed by encoded's picture. Empty when encoded
// does not start with the stand-in's metadata, when exiftool changed anything
// after the stand-in's metadata, or when any of them is no JPEG.
QByteArray spliceJpegMetadata(const QByteArray &encoded, const QByteArray &standInBefore,
                              const QByteArray &standInAfter);

#endif // JPEGMETADATASPLICE_H
