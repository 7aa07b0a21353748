#pragma once

// The batch's output format codes (the project's batchOutputType), as task
// lists and the settings store them: the picture alone, the picture with its
// project (+10), the project alone (with or without the HDR image), or no
// tone mapping at all.
enum batchFormat_t : int {
    BATCH_FORMAT_JPEG = 0,
    BATCH_FORMAT_TIFF = 1,
    BATCH_FORMAT_PNG = 2,
    BATCH_FORMAT_JPEG_PROJECT = 10,
    BATCH_FORMAT_TIFF_PROJECT = 11,
    BATCH_FORMAT_PNG_PROJECT = 12,
    BATCH_FORMAT_PROJECT = 19,
    BATCH_FORMAT_PROJECT_HDR = 20,
    BATCH_FORMAT_NO_TONE_MAPPING = 21,
};

// The file name extension of the picture a format writes (".jpg" for the
// formats that write none).
inline const char *batchPictureExtension(int formatCode)
{
    switch (formatCode) {
    case BATCH_FORMAT_TIFF:
    case BATCH_FORMAT_TIFF_PROJECT:
        return ".tif";
    case BATCH_FORMAT_PNG:
    case BATCH_FORMAT_PNG_PROJECT:
        return ".png";
    default:
        return ".jpg";
    }
}
