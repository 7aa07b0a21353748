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
