#ifndef DEGHOSTWORKER_H
#define DEGHOSTWORKER_H

// Ghost detection and the anti-ghost masks. The project keeps one label mask at
// preview size (ghostLabelMask: 0 = no ghost, k + 1 = take the pixel from the
// photo whose id % 100 is k); this worker fills it automatically and turns it
// into one soft mask per photo: at preview size (photo.mask) and, for the final
// merge, at full size in the photo's temp-file slot 3.

#include <QObject>
#include <QtGlobal>

#include <vector>

class processingProject;
struct generateHDRoptions_t;
struct ghostRegion_t;

struct _ghostDetectVarianceFull_threadParams_t {
    qint64 first = 0, end = 0;         // preview pixels
    processingProject *project = nullptr;
    quint8 *out = nullptr;             // one byte per preview pixel; nullptr: the label mask
};

// Writes min(255, floor(deviation / 0.2 x 255)) of every pixel of the range into
// the label mask (or into out).
void ghostDetectVarianceFull(const _ghostDetectVarianceFull_threadParams_t &p);

class deghostWorker : public QObject
{
    Q_OBJECT

public:
    deghostWorker(processingProject *project, int smoothness);

    // Detects ghosts into the label mask; photoIndex -1 lets every region take
    // its best photo, otherwise every region gets that photo. False, with the
    // mask as it was, when there is nothing to detect from (no mask, no
    // response tables) or memory for the work buffers is refused.
    bool autoAntiGhostMask(double threshold, int photoIndex);
    void fillUnsetMask(int label);
    void maskStatistics(qint64 start);
    // Regions labelled for a photo that is not in the merge (excluded since
    // they were labelled) each go to the included photo that scores best
    // over them, as a region of the automatic mask does; with no photo
    // included they are cleared. Returns how many pixels were relabelled;
    // -1, with the mask as it was, when memory for the work was refused.
    qint64 relabelForIncludedPhotos();
    // The same on a label mask of the preview size held aside (a step read
    // back, a mask file), before it becomes the project's. On -1 the buffer
    // may be half relabelled: the caller drops it.
    qint64 relabelForIncludedPhotos(quint8 *labels);
    // Builds the per-photo masks; with full also the full-size mask files.
    // False when a full-size mask could not be made (that photo then has no
    // mask file, and a ghost-masked merge refuses to run), and when memory
    // for the work buffers is refused: then before any mask was touched.
    bool makeAntiGhostMasks(bool full);
    // Why the last makeAntiGhostMasks could not write a full-size mask file
    // (errno; 0 when every file was written or none was tried).
    int maskWriteError = 0;
    // Prepares a ghost-masked merge as the ghost-removal dialog does when it
    // opens: a preview merge with the options of the merge to come but without
    // ghost masks (it leaves the preview-size result in the HDR image), then
    // every included photo's tones matched to it where nothing moved: the
    // pixels that the detection with this threshold leaves out (blurred
    // deviation below it, with a margin), and that carry no label (see
    // ghostStillToneGains). When fewer than a GHOST_TONE_MIN_STILL_SHARE-th of
    // the pixels are still, whole histograms are matched instead
    // (ghostToneGains). Work tables 0-3 get the still pixels per tone bin (R,
    // G, B, mean; the cumulative histograms when matched by histograms), 4-7
    // the gains that bring the photo's tones to the merge's, which the
    // ghost-masked merge reads as its confidence tables (set
    // generateHDRworker::confidenceTablesValid when this returns true). False
    // when the preview merge fails or a photo lacks its preview or tables,
    // and when memory for the still-pixel map is refused: then before the
    // preview merge, with the HDR image and the tables as they were.
    bool matchTonesToMerge(const generateHDRoptions_t &merge, double threshold);

private:
    // maskStatistics on the given label mask (preview size).
    void giveRegionToBestPhoto(quint8 *labels, qint64 start);
    // keepOnFailure: a copy puts the labels back when memory is refused
    // half way (it costs one more buffer).
    qint64 relabelLeftOut(quint8 *labels, bool keepOnFailure);

    // The detection's first pass, the deviation of every preview pixel, into
    // out (one byte per preview pixel; the label mask when nullptr).
    void deviationMap(quint8 *out);
    // The detection without the labelling: 128 on every preview pixel of a
    // subject that moved (found where its blurred deviation reaches the
    // threshold, grown and its holes filled, see ghostGrowRegions), else 0.
    // scratch and support: one byte per preview pixel each, work buffers.
    // False when memory for the walks over the regions was refused (out is
    // then incomplete).
    bool movingPixels(double threshold, quint8 *out, quint8 *scratch, quint8 *support);
    // Per preview pixel into still: 255 where nothing moved, else 0.
    // scratch: one byte per preview pixel, a work buffer.
    void stillPixels(double threshold, quint8 *still, quint8 *scratch);

    // Gives every moving subject among the detected (128) regions (as
    // ghostRegions found them) the one photo that scores best over all of
    // its regions. False when memory for the work was refused (some
    // regions may then be labelled, some still marked 128 or 255).
    bool labelSubjects(quint8 *labels, int w, int h, const std::vector<ghostRegion_t> &regions);

    processingProject *project;
    int smoothness;
};

#endif // DEGHOSTWORKER_H
