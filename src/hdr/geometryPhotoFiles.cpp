/*
 * Keeps each photo's pixels, three 16-bit samples each, in temporary files and changes the
 * geometry of a whole set of photos as one step. Alignment and lens correction share one routine
 * that reads a photo's current file, transforms and crops it in memory, and writes a new file. The
 * undo goes the other way and makes the kept pre-alignment files current again. Both paths first
 * do everything that can fail, then let the caller prepare for the new size, and only then switch
 * files and previews. The photos' slot table owns the files, so a switch also decides whether the
 * old file is kept or deleted.
 */
#include "hdr/geometryPhotoFiles.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "platform/resourceShortage.h"
#include "project/filterKernels.h"

#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {
bool readSlotImage(const photoInfo_t &photo, int slot, void *buffer, int64_t bytes);
}

bool readPhotoImage(const photoInfo_t &photo, void *buffer, int64_t bytes)
{
    return readSlotImage(photo, PHOTO_SLOT_CURRENT, buffer, bytes);
}

namespace {
// Reads the first `bytes` bytes of a slot's file. A longer file is accepted, so the caller must
// know the image size. The file stays open and stays owned by the photo. After a false return the
// buffer may be partly overwritten. `slot` is not range-checked.
bool readSlotImage(const photoInfo_t &photo, int slot, void *buffer, int64_t bytes)
{
    QTemporaryFile *file = photo.tempFiles[slot];
    if (!file || !buffer || bytes < 0)
        return false;
    if (!file->isOpen() && !file->open())
        return false;
    if (file->size() < bytes || !file->seek(0))
        return false;
    char *to = static_cast<char *>(buffer);
    int64_t done = 0;
    // One read may deliver less than asked, so the loop continues from `done`. A return of 0
    // counts as failure too, otherwise the loop would never end.
    while (done < bytes) {
        const int64_t n = file->read(to + done, bytes - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

// Writes the data to a new temporary file and hands it over open, with the caller as owner. On
// failure it returns nullptr and puts a nonzero errno value in `error`, which may be null.
QTemporaryFile *writeNewPhotoFile(const QString &sessionPath, const void *data, int64_t bytes, int *error)
{
    if (error)
        *error = 0;
    std::unique_ptr<QTemporaryFile> file(new QTemporaryFile(sessionPath + QStringLiteral("/XXXXXX")));
    // Cleared so that an older error code is not reported as the reason for this failure.
    errno = 0;
    if (!file->open()) {
        if (error)
            *error = errno ? errno : EACCES;
        debugLog("%s: open() failed (%s)\n", "processingProject::writeToTempFile",
                 qPrintable(file->fileTemplate()));
        return nullptr;
    }
    const char *from = static_cast<const char *>(data);
    int64_t done = 0;
    int writeErrno = 0;
    while (done < bytes) {
        errno = 0;
        const int64_t n = file->write(from + done, bytes - done);
        if (n <= 0) {
            writeErrno = errno;
            break;
        }
        done += n;
    }
    // QTemporaryFile buffers its writes, so a full disk may show only at the flush. The file
    // counts as complete only after that succeeds.
    bool flushed = false;
    if (done == bytes) {
        errno = 0;
        flushed = file->flush();
        writeErrno = flushed ? 0 : errno;
    }
    if (!flushed) {
        // A write that stopped without an error found the disk full.
        if (error)
            *error = writeErrno ? writeErrno : ENOSPC;
        debugLog("%s: write() failed (size=%lld/%lld)\n", "processingProject::writeToTempFile",
                 (long long)done, (long long)bytes);
        return nullptr; // the partial file is removed
    }
    return file.release();
}

// Makes `newFile` the current image and takes ownership of it. The old file moves to `keepSlot`
// only while that slot is empty. After two alignments in a row the slot therefore still holds the
// image from before the first, and the result of the first is deleted. A `keepSlot` of 0 or below
// keeps nothing.
void switchPhotoImage(photoInfo_t &photo, int keepSlot, QTemporaryFile *newFile)
{
    QTemporaryFile *previous = photo.tempFiles[PHOTO_SLOT_CURRENT];
    if (previous) {
        if (keepSlot > 0 && keepSlot < PHOTO_TEMP_SLOTS && !photo.tempFiles[keepSlot])
            photo.tempFiles[keepSlot] = previous;
        else
            delete previous; // closes and removes it
    }
    photo.tempFiles[PHOTO_SLOT_CURRENT] = newFile;
}

bool replacePhotoImage(photoInfo_t &photo, int keepSlot, const QString &sessionPath,
                       const void *data, int64_t bytes)
{
    // Written in full before the switch, so a failed write leaves the photo with its old image.
    QTemporaryFile *file = writeNewPhotoFile(sessionPath, data, bytes);
    if (!file)
        return false;
    switchPhotoImage(photo, keepSlot, file);
    return true;
}

namespace {

// Input and output buffers for one pass, each of full uncropped size. Buffers supplied by the pass
// are borrowed; missing ones are allocated here and freed with this object.
struct workBuffers_t {
    std::unique_ptr<uint16_t[]> ownIn, ownOut;
    uint16_t *in = nullptr, *out = nullptr;
    bool make(geometryPass_t &pass)
    {
        const size_t samples = size_t(pass.width) * size_t(pass.height) * 3;
        in = pass.workIn;
        out = pass.workOut;
        if (!in) {
            ownIn.reset(newLargeArray<uint16_t>(samples, "geometryPhotoFiles"));
            in = ownIn.get();
        }
        if (!out) {
            ownOut.reset(newLargeArray<uint16_t>(samples, "geometryPhotoFiles"));
            out = ownOut.get();
        }
        return in && out;
    }
};

// Moves rows top..bottom, columns left..right to the start of the buffer.
void packRect(uint16_t *image, int width, int left, int top, int right, int bottom)
{
    alignCrop_t c;
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    packCropRect(image, width, c);
}

// Runs one per-photo image operation over all photos. Every new image is
// written to its own new file first; only when all of them are complete are
// the photos switched to them (and the previews replaced), so a failure
// leaves every photo, and the project size, as they were.
bool rewritePhotos(geometryPass_t &pass, int left, int top, int right, int bottom, int keepSlot,
                   const char *caller,
                   const std::function<void(int k, const uint16_t *in, uint16_t *out)> &operation,
                   int *failedPhotos)
{
    pass.writeError = 0;
    const int W = pass.width, H = pass.height;
    // The bounds are inclusive: left 10 and right 19 give 10 columns.
    const int sx = right - left + 1, sy = bottom - top + 1;
    if (failedPhotos)
        *failedPhotos = 0;
    if (!pass.hasPhotos() || pass.photoCount < 0 || W < 1 || H < 1 || left < 0 || top < 0 ||
        right >= W || bottom >= H || sx < 1 || sy < 1)
        return false;
    workBuffers_t work;
    if (!work.make(pass)) {
        debugLog("%s: memory alloc failed\n", caller);
        return false;
    }
    // With the bounds checked above, equal sizes mean the rectangle starts at 0,0, so packing can
    // be skipped.
    const bool cropped = sx != W || sy != H;
    const int c = std::max(1, pass.previewDivisorFor ? pass.previewDivisorFor(sx, sy)
                                                     : pass.previewDivisor);
    // Rounds up, so a partial block at the edge gets its own preview pixel: 1001 columns with
    // divisor 4 give 251.
    const size_t previewSamples = size_t((sx + c - 1) / c) * size_t((sy + c - 1) / c) * 3;
    // Owned here until the switch, so every early return deletes the files written so far. Until
    // then old and new files exist side by side and the disk must hold both.
    std::vector<std::unique_ptr<QTemporaryFile>> newFiles(size_t(pass.photoCount));
    std::vector<std::unique_ptr<uint16_t[]>> previews(size_t(pass.photoCount));
    // The loop stops at the first failure, so this ends as 0 or 1. `writeError` is nonzero only
    // when writing a file failed, not when a read or an allocation did.
    int failed = 0;
    for (int k = 0; k < pass.photoCount; ++k) {
        // Widened before multiplying: 30000 x 20000 pixels need 3,600,000,000 bytes, more than a
        // 32-bit int holds.
        const int64_t bytes = int64_t(W) * H * 3 * int64_t(sizeof(uint16_t));
        if (!readPhotoImage(pass.photo(k), work.in, bytes)) {
            debugLog("%s: photo %d cannot be read\n", caller, k);
            ++failed;
            break;
        }
        operation(k, work.in, work.out);
        if (cropped)
            packRect(work.out, W, left, top, right, bottom);
        const int64_t outBytes = int64_t(sx) * sy * 3 * int64_t(sizeof(uint16_t));
        newFiles[size_t(k)].reset(writeNewPhotoFile(pass.sessionPath, work.out, outBytes, &pass.writeError));
        if (!newFiles[size_t(k)]) {
            ++failed;
            break;
        }
        if (pass.photo(k).preview) {
            previews[size_t(k)].reset(newLargeArray<uint16_t>(previewSamples, caller, true));
            if (!previews[size_t(k)]) {
                ++failed;
                break;
            }
            // Must follow the packing, because it reads the output as rows of `sx` pixels.
            parallelFor(c, sx, sy, work.out, previews[size_t(k)].get());
        }
        // Counts uncropped rows, so a full pass reports `photoCount` times H.
        if (pass.progress)
            pass.progress(H);
    }
    if (failed) {
        if (failedPhotos)
            *failedPhotos = failed;
        debugLog("%s: no photo was changed\n", caller);
        return false; // the new files go with newFiles
    }
    // The last step that can fail. Afterwards there are only pointer switches and copies, so no
    // photo can be left behind the others.
    if (pass.prepareNewSize && !pass.prepareNewSize(sx, sy))
        return false;
    for (int k = 0; k < pass.photoCount; ++k) {
        photoInfo_t &photo = pass.photo(k);
        switchPhotoImage(photo, keepSlot, newFiles[size_t(k)].release());
        // Copies into the photo's existing preview buffer, which must by now have room for
        // `previewSamples` values of the new size.
        if (photo.preview && previews[size_t(k)])
            std::memcpy(photo.preview, previews[size_t(k)].get(), previewSamples * sizeof(uint16_t));
    }
    return true;
}

} // namespace

// `transforms` needs one entry per photo, in photo order. The crop is applied after the transform,
// so its bounds are positions in the aligned image. The image from before the first alignment
// stays in its slot for restorePreAlignmentImages.
bool alignPhotoImages(geometryPass_t &pass, const alignTransform_t *transforms, int method,
                      const alignCrop_t &crop, int *failedPhotos)
{
    if (!transforms)
        return false;
    const int W = pass.width, H = pass.height, threads = pass.threadCount;
    debugLog("Size after align: sx=%d, sy=%d  (%d, %d); (%d, %d)\n", crop.right - crop.left + 1,
             crop.bottom - crop.top + 1, crop.left, crop.top, crop.right, crop.bottom);
    return rewritePhotos(pass, crop.left, crop.top, crop.right, crop.bottom,
                         PHOTO_SLOT_PRE_ALIGNMENT, "alignmentWorker::applyAlignment",
                         [&](int k, const uint16_t *in, uint16_t *out) {
                             runGetTransformedImage(in, out, W, H, transforms[k], method, threads);
                         },
                         failedPhotos);
}

// Applies the same calibration and centre to every photo, which is why the operation ignores the
// photo index. The replaced image goes to a different slot than the alignment's, so neither stage
// uses up the other's kept copy.
bool correctPhotoImages(geometryPass_t &pass, const lensCalibData &calib, double centreX,
                        double centreY, const lensCropRect_t &crop, int *failedPhotos)
{
    const int W = pass.width, H = pass.height, threads = pass.threadCount;
    debugLog("Size after lens correction: sx=%d, sy=%d\n", crop.right - crop.left + 1,
             crop.bottom - crop.top + 1);
    return rewritePhotos(pass, crop.left, crop.top, crop.right, crop.bottom,
                         PHOTO_SLOT_UNCORRECTED, "lensCorrectionWorker::doCorrection",
                         [&](int, const uint16_t *in, uint16_t *out) {
                             runLensCorrection(in, out, W, H, calib, centreX, centreY, threads);
                         },
                         failedPhotos);
}

// Undoes the alignment. `width` and `height` must be the size from before it, since the files are
// only checked for being too short.
bool restorePreAlignmentImages(geometryPass_t &pass, int width, int height)
{
    const char *caller = "generateHDR::doAlignUndoSlot";
    if (!pass.hasPhotos() || width < 1 || height < 1)
        return false;
    const int64_t bytes = int64_t(width) * height * 3 * int64_t(sizeof(uint16_t));
    // One buffer serves all photos in turn; it is needed only to prove each copy readable and to
    // build its preview.
    std::unique_ptr<uint16_t[]> image(newLargeArray<uint16_t>(size_t(width) * size_t(height) * 3, caller));
    if (!image)
        return false;
    const int c = std::max(1, pass.previewDivisorFor ? pass.previewDivisorFor(width, height) : pass.previewDivisor);
    const size_t previewSamples = size_t((width + c - 1) / c) * size_t((height + c - 1) / c) * 3;
    std::vector<std::unique_ptr<uint16_t[]>> previews(size_t(pass.photoCount));
    // Every kept copy is read first: a missing or short one, or memory
    // refused for a preview, changes nothing.
    for (int k = 0; k < pass.photoCount; ++k) {
        const photoInfo_t &photo = pass.photo(k);
        if (!photo.tempFiles[PHOTO_SLOT_PRE_ALIGNMENT] ||
            !readSlotImage(photo, PHOTO_SLOT_PRE_ALIGNMENT, image.get(), bytes)) {
            debugLog("%s: photo %d has no readable copy from before the alignment\n", caller, k);
            return false;
        }
        if (photo.preview) {
            previews[size_t(k)].reset(newLargeArray<uint16_t>(previewSamples, caller, true));
            if (!previews[size_t(k)])
                return false;
            parallelFor(c, width, height, image.get(), previews[size_t(k)].get());
        }
        if (pass.progress)
            pass.progress(height);
    }
    if (pass.prepareNewSize && !pass.prepareNewSize(width, height))
        return false;
    for (int k = 0; k < pass.photoCount; ++k) {
        photoInfo_t &photo = pass.photo(k);
        QTemporaryFile *kept = photo.tempFiles[PHOTO_SLOT_PRE_ALIGNMENT];
        // Emptied so that the file has a single owner, and so that the next alignment can keep its
        // own copy here.
        photo.tempFiles[PHOTO_SLOT_PRE_ALIGNMENT] = nullptr;
        // With -1 the aligned image is deleted rather than kept.
        switchPhotoImage(photo, -1, kept);
        if (photo.preview && previews[size_t(k)])
            std::memcpy(photo.preview, previews[size_t(k)].get(), previewSamples * sizeof(uint16_t));
    }
    return true;
}
