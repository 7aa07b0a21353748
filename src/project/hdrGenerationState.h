#ifndef HDRGENERATIONSTATE_H
#define HDRGENERATIONSTATE_H

// What HDR generation leaves in the project besides the float image: the
// response-curve state, the two values tone mapping reads, and the state flags
// of the merged image. The project keeps one (processingProject::hdrState) and
// resets it with cleanup; generateHDRworker writes it.

#include <QByteArray>
#include <QString>

// A ghost mask and its undo steps put aside while a lens correction or an
// alignment has redrawn the photos it was painted on. The steps' snapshot
// files ("ghostMaskUndo_1", "_2", ...) stay in the session folder under
// their held names (stepsName + "_1", ...), not in memory: a long painting
// session has many of them.
struct heldGhostMask_t {
    int width = 0; // the preview size the mask was painted at
    int height = 0;
    QByteArray mask;
    QString stepsName; // the held files' name before "_n" (empty: none held)
    int steps = 0;     // held files stepsName_1 .. stepsName_steps
    int undoIndex = 0;
};

struct hdrGenerationState_t {
    bool responseRecovered = false; // the response tables hold the curve of these photos
    double lcCorrection = 1.0;      // local-contrast exponent from HDR preprocessing
    double hdrMedian = 0.4;         // median of the normalised luminance
    bool hdrPresent = false;        // the float image holds a merged HDR image
    bool ldrResult = false;         // the float image holds one enhanced photo
    bool resultValid = false;       // the float image is complete and may be tone-mapped
    bool fourthFlag = false;        // cleared with the others when a run is broken off
    bool lensCorrected = false;     // the photos went through lens correction
    bool aligned = false;           // the photos were aligned
    bool transformed = false;       // the photos were turned, mirrored or cropped (transformImage)
    // The photos came from a project file that stored them lens-corrected or
    // aligned: the work is done, but there is nothing to undo it with.
    bool lensCorrectedAsLoaded = false;
    bool alignedAsLoaded = false;
    // The working size before the first alignment that kept the photos'
    // unaligned copies (0 when none is kept): an undo returns to it.
    int preAlignWidth = 0;
    int preAlignHeight = 0;
    // The size of the photos' uncorrected copies that lens correction kept
    // (0 while there are none): what undoing the correction returns to.
    int uncorrectedWidth = 0;
    int uncorrectedHeight = 0;
    // The ghost mask painted before the lens correction and before the
    // alignment that the two undos return to: the photos are those it was
    // painted on again once the work is undone, and it comes back.
    heldGhostMask_t ghostBeforeLensCorrection;
    heldGhostMask_t ghostBeforeAlignment;

    // The float image may be tone mapped: a merged image, or one photo
    // enhanced (which leaves resultValid off).
    bool readyForToneMapping() const { return resultValid || ldrResult; }
};

#endif // HDRGENERATIONSTATE_H
