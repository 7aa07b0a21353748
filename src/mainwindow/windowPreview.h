#ifndef WINDOWPREVIEW_H
#define WINDOWPREVIEW_H

// The main window's preview role: the tone-mapping passes that follow every
// change of a tone-mapping control, the preparation of a new HDR image for
// tone mapping, and the full-size tone mapping the Postprocessing tab's
// filters work on. Owned by the window (mainWindow::preview); it reaches the
// window's frame services (enabling, progress), the view and the panels
// through what it is handed at construction (windowFrame.h, windowPanels.h).
//
// A preview pass runs on a background job over a snapshot of the layer
// records (project/previewSnapshot.h): the panels write straight into the
// records meanwhile. A request arriving while a pass, the preparation or the
// full-size pass runs is kept (one request, merged with later ones) and run
// when that work ends, so the picture always ends up matching the settings.
// A request asked by code (no sender) is rendered at once on the calling
// thread when nothing runs, over the snapshot as well.

#include "project/backgroundJob.h"
#include "project/tableSizes.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>

struct processingParams_t;

class windowFrame;
struct windowRoles;
struct windowPanels;
class previewSnapshot_t;
class toneMappingPreprocessWorker;

class windowPreview : public QObject
{
    Q_OBJECT

public:
    windowPreview(windowFrame &frame, windowRoles &roles, const windowPanels &panels);
    ~windowPreview() override;

    // Accepted requests and passes run (each request renders in one pass).
    uint64_t toneMappingRequests = 0;
    uint64_t toneMappingPasses = 0;
    // Whether the full-size preparation for the filters has been done for
    // the current result.
    bool preparedForPostProcessing = false;

    bool isRunning() const;                 // a preview pass runs on its job
    bool toneMappingPending() const { return pendingRequest.waiting; }
    bool toneMappingPreparing() const { return preparing; }
    // Why the last preparation failed ("Not enough memory!"), empty when it
    // did not or did not say.
    QString preparationFailure() const { return lastPreparationFailure; }
    bool postProcessingPreparing() const { return preparingPostProcessing; }
    // Nothing runs and nothing waits: the picture matches the settings.
    bool idle() const { return !isRunning() && !toneMappingPending() && !preparing && !preparingPostProcessing; }
    // The project holds a prepared HDR image with a base layer.
    bool hasImageToToneMap() const;

    // Stops the preview pass and the preparation cooperatively and waits for
    // them (new project, closing); a waiting request is dropped.
    void stopToneMappingWorkers();
    // Returns once a running preview pass has ended (its result still comes
    // queued): for code about to replace what the pass writes.
    void waitForPass();
    // The view was emptied: layers count as untouched again and the
    // full-size result is gone.
    void viewCleared();
    // The layer was removed: one added in its place is edited anew.
    void layerRemoved(int layer);
    // Starts the full-size tone mapping for the Postprocessing tab (the
    // running pass ends first); prepareForPostProcessingFinished follows.
    void preparePostProcessing();
    // The image changed under the Postprocessing tab's unfiltered result (a
    // transformation): the statistics (histograms, automatic clip points)
    // of the new image, then its full-size tone mapping.
    void toneMapForPostProcessingAgain();

public slots:
    void doToneMapping(QObject *trueSender, bool preset, bool visibility, bool all);
    void doToneMapping(QObject *trueSender, bool preset, bool visibility) { doToneMapping(trueSender, preset, visibility, false); }
    void doToneMapping(QObject *trueSender, bool preset) { doToneMapping(trueSender, preset, false, false); }
    void doToneMapping(QObject *trueSender) { doToneMapping(trueSender, false, false, false); }
    void doToneMapping() { doToneMapping(nullptr, false, false, false); }
    void doToneMappingVisibility(QObject *trueSender) { doToneMapping(trueSender, false, true, false); }
    void doToneMappingVisibility() { doToneMapping(nullptr, false, true, false); }
    void doToneMappingFinished(jobResult_t result);
    void toneMappingPrepare();
    void toneMappingPrepareFinished(jobResult_t result);
    void prepareForPostProcessingFinished(bool success);
    void updateHistogramPanels();

signals:
    // The preparation of a new HDR image has ended (false: broken off).
    void toneMappingPrepared(bool success);

private:
    // The current layer's record when its histograms exist, else null.
    const processingParams_t *histogramLayer() const;

    struct toneMappingRequest_t {
        bool waiting = false;
        QPointer<QObject> sender;
        bool fromCode = false; // a request without a sender was merged in
        bool preset = false;
        bool visibility = false;
        bool all = false;
    };
    // What the running pass was asked for, for its completion.
    struct runningPass_t {
        bool keepPreset = false;
        bool updateLevels = false;
        int currentLayer = 0;
    };
    // The layer records follow what a pass reads: tables rebuilt where
    // settings were copied in, the panels' visibility switches.
    void updateLayerRecords();
    // The statistics pass (histograms, automatic clip points) of every
    // enabled layer, on this thread, without the view's window.
    void layerStatistics();
    void keepRequest(QObject *trueSender, bool preset, bool visibility, bool all);
    void runPendingRequest();
    void finishPreviewPass(bool keepPreset, bool updateLevels, int currentLayer);
    void beginPassCursor();
    void endPassCursor();
    void beginPrepareCursor();
    void endPrepareCursor();

    windowFrame &window;
    windowRoles &roles;
    const windowPanels &panels;
    std::unique_ptr<backgroundJob> previewJob;
    std::unique_ptr<backgroundJob> prepareJob;
    std::shared_ptr<previewSnapshot_t> snapshot;
    runningPass_t pass;
    toneMappingRequest_t pendingRequest;
    bool preparing = false;               // from toneMappingPrepare until its result
    QString lastPreparationFailure;
    bool startingPreparation = false;     // toneMappingPrepare has started the job and not returned
    bool preparingPostProcessing = false;
    bool passCursorSet = false;    // the running pass set the busy cursor
    bool prepareCursorSet = false; // the preparation set the busy cursor
    bool layerTouched[LAYER_COUNT] = {};
};

#endif // WINDOWPREVIEW_H
