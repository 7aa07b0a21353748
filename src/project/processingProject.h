#ifndef PROCESSINGPROJECT_H
#define PROCESSINGPROJECT_H

// The central model of the engine: the loaded photos, the merged HDR image and
// what is derived from it at full and preview size, the ten tone-mapping
// layers with their settings and tables, the HDR merge tables, the session
// directory with the photos' temporary files, the colour transforms, and the
// long-lived services loading and saving need (exiftool daemon, lens
// database). It shows no window: the load-option questions go to the
// installed loadOptionsPrompt, and messages are returned (lastErrorMessage)
// and handed to the installed messageHandler.
//
// Built, reset (cleanup) and destroyed on the GUI thread; workers read and
// write its fields while they run, and cleanup / the destructor must not run
// while a worker uses it.
//
// Colour transforms: workers use them only through doTransform() (or while
// holding a transformReadLocker), which holds a read lock; rebuilding and
// deleting them takes the write lock, so no worker ever runs a deleted
// transform.

#include "project/hdrGenerationState.h"
#include "project/photoInfo.h"
#include "project/processingParams.h"
#include "project/pyramid.h"
#include "project/tableSizes.h"
#include "project/toneMapping.h"
#include "project/workAhead.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <lcms2.h>
#include <memory>

class QWidget;
class exiftoolDaemon;
class lensfunDb;
class loadOptionsPrompt;

// A message of the project for the person (the text of a failed load, a
// colour-profile warning). The project keeps it in lastErrorMessage and hands
// it to the installed handler, which knows whether the run is interactive,
// automatic or a batch and shows, logs or records it.
enum class projectMessage_t { error, warning };
using projectMessageHandler_t = std::function<void(projectMessage_t kind, const QString &text)>;

constexpr int PROJECT_LC_PYRAMIDS = 4;
constexpr int PREVIEW_MAX_SIDE = 1400;          // long side of the preview, at most
constexpr int PREVIEW_MIN_LEVEL_SIDE = 64;      // preview levels stop at this short side
constexpr int FULL_PYRAMID_SMALLEST_SIDE = 300; // x device-pixel ratio
constexpr const char *SESSION_PREFIX = "~lumidratmp";
constexpr int SESSION_MAX_AGE_HOURS = 168;

// Size rules of the project (pure functions; sizes in pixels).
struct previewGeometry_t {
    int32_t divisor = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t levels = 1;
};
previewGeometry_t previewGeometry(int32_t width, int32_t height);
// Full-size pyramid depth before the limit of 16 (callers take min(n, 16)),
// never so deep that a level has no rows or columns.
int32_t fullPyramidLevels(int32_t width, int32_t height, double devicePixelRatio);
// Entries of a layer's vignette profile: ten per pixel of the half-diagonal, plus ten.
int32_t vignetteProfileCount(int32_t width, int32_t height);

// Session directories: cleans the session folder `name` of the folder
// `scratch` when it is at least maxAgeHours old (0 = always); removeFolder
// also removes the emptied folder.
void cleanupSessions(const QString &scratch, const QString &name, int maxAgeHours, bool removeFolder);
// Age in hours of a session folder name ("~lumidratmp" + "yyyyMMddhhmmss...");
// 0 when the stamp cannot be read.
double sessionAgeHours(const QString &name);

// Weighting tables of 65,536 doubles indexed by a 16-bit sample value.
void hdrWeightTable(double *table, double low, double high, int mode);
void rampTable(double *table, int peak, double low, double high, double scale);
void gaussWeightTable(double *table, bool underExposed);

// One layer of a preview pass (processingProject::previewLayer).
struct previewPassOptions_t {
    uint8_t *externalBuffer = nullptr; // statistics pass only, into this buffer (thumbnails)
    bool skipStatistics = false;       // the view window only
    int step = 1;                      // subsampling of the view window (1 = every pixel)
    bool overview = false;             // the statistics pass also writes the navigator's overview
};
// Where a preview pass writes, besides the record it is handed: the view
// window's layer outputs and the navigator's overview (the 8-bit picture of
// the smallest level). Both stay the project's: it replaces them (a new
// window size, a transformation, a new image) only while no pass writes,
// the view after waiting for the pass, the image's owners under
// toneMappingMutex. So these point at the project's own pointers, which the
// pass reads once it holds that mutex (processingProject::previewTargets()).
struct previewTargets_t {
    quint8 *const *layerOutput = nullptr; // LAYER_COUNT pointers, null = no view window
    uint8_t *const *overview = nullptr;   // null = no overview
};
struct previewLayerOutcome_t {
    bool statistics = false;          // histograms, cumulative counts and clip points were computed
    bool rendered = false;            // the view window's layer output was written
    bool disableAutoClipping = false; // the automatic clipping has nothing to clip: switch it off
};

// A camera response as a polynomial in the normalised sample value.
constexpr int RESPONSE_MAX_COEFFICIENTS = 20;
struct responseRecord {
    double coefficients[RESPONSE_MAX_COEFFICIENTS] = {};
    int32_t count = 0;
};

// The RGB <-> YCbCr range bodies of the float image conversions.
void rgbToYCbCrRange(float *pixels, int64_t start, int64_t end, bool squareRoot);
void yCbCrToRgbRange(float *pixels, int64_t start, int64_t end, bool square);

// Description of a profile (at most 63 characters); html, when given,
// receives description, manufacturer, model and copyright as HTML.
QString profileDescription(cmsHPROFILE profile, QString *html);

class processingProject : public QObject
{
    Q_OBJECT

public:
    // The five colour transforms (see colour management).
    enum colorTransform_t {
        TRANSFORM_TO_MONITOR_8,
        TRANSFORM_TO_MONITOR_BGRA,
        TRANSFORM_FROM_MONITOR_8,
        TRANSFORM_TO_SRGB_8,
        TRANSFORM_TO_SRGB_16,
        TRANSFORM_COUNT
    };

    // parent: the window that dialogs and message boxes about the project
    // belong to (null in tests and tools).
    explicit processingProject(QWidget *parent);
    // Whether a new project warms exiftool up (on unless turned off). The
    // warm-up only moves work ahead of the first EXIF transfer: test programs
    // that make a project in nearly every test turn it off and pay that work
    // only where a test transfers EXIF.
    static void setExiftoolWarmUp(bool on);
    ~processingProject() override;

    void cleanup();
    // A removed layer (1..9): its tables give their written pages back to the
    // system (about 19 MB once used) and are built anew when a layer is added
    // in its place.
    void releaseLayerTables(int layer);
    // For a process about to end without taking the project down: asks
    // exiftool to quit, releases the photos and buffers (cleanup) and removes
    // the session folder with everything in it, as the destructor would.
    void endSession();

    // --- session directory and temporary files ---
    QString sessionDirPath() const { return sessionPath; }
    // The run's session folder, in the scratch-pad folder that was in use
    // when the project was made (a later change of the setting applies to
    // the next start only).
    bool sessionDirExists() const;
    // The scratch-pad folder the session folder was made in.
    QString sessionScratch() const;
    // error, when given, receives the system's error code of a failed write
    // (ENOSPC, EFBIG, ...; 0 when the failure has none).
    bool writeToTempFile(photoInfo_t &photo, int slot, const pyramid &source, qint64 byteCount = 0,
                         int *error = nullptr);
    bool readFromTempFile(photoInfo_t &photo, int slot, pyramid &target, qint64 byteCount = 0);
    void closeTempFiles(photoInfo_t &photo, int slot);
    // The scratch-pad folder in use (settings), else the system temp folder.
    static QString scratchPadPath();

    // --- image sizes and buffers ---
    bool allocatePreview(int32_t width = 0, int32_t height = 0);
    bool resizePreviews(int32_t newWidth, int32_t newHeight);
    // Before the photos take a new size (an alignment, a lens correction or
    // the undo of one): the previews as resizePreviews makes them, and the
    // mask of every existing layer made again, empty, at the new size (what
    // was painted no longer fits the picture). Every new buffer is had before
    // anything changes: false, with the project as it was (the masks as
    // painted), when memory is refused for any of them.
    bool prepareNewSize(int32_t newWidth, int32_t newHeight);
    bool allocatePyramids();
    uint8_t *allocateDisplayBuffer();

    // --- image transformation (processingProject_transform.cpp) ---
    bool transformImage(int mode, int x1, int y1, int x2, int y2, double angle, double distortion,
                        double perspectiveX, double perspectiveY);
    // After a transformation: the local-contrast maps and the mask luminance
    // that were ready are computed again from the transformed HDR image, as
    // a reopened project computes them (maps that were only transformed
    // differ from those at their borders and in their range). Their scratch
    // is level 0 of outputImage: with keepOutput (a filtered result of the
    // Postprocessing tab) it is set aside meanwhile and put back after; when
    // no memory is left for that, the maps stay as transformed (logged).
    // A pass that does not finish leaves its map not ready.
    void recomputeToneMappingMaps(bool keepOutput = false);

    // --- photos, thumbnails, tables ---
    void makePhotoThumbnail(photoInfo_t &photo);
    // The same in two halves, so that a photo's loader can do the work: the
    // thumbnail's pixels and mean brightness from a preview of the given size
    // (any thread; the monitor's colours are not applied yet), then, on the
    // GUI thread once the photo joins the project, the monitor transform
    // (the whole thumbnail is made anew when the preview's size changed
    // meanwhile).
    void makeUntransformedThumbnail(photoInfo_t &photo, int previewW, int previewH) const;
    void finishLoadedThumbnail(photoInfo_t &photo);
    bool removePhoto(int id);
    int getImageInfoIdx(int id) const;
    // An HDR image no photo stands behind (a project file that held the
    // image alone); a photo removed takes the merged image's state with it.
    bool holdsImageWithoutPhotos() const;
    // What closing the project gives up: photos, or such an image.
    bool holdsPhotosOrImage() const { return !photos.isEmpty() || holdsImageWithoutPhotos(); }
    void defaultResponse(responseRecord *out);
    void toYCbCrParallel();
    void fromYCbCrParallel();
    bool reallocateLevelBuffer();

    // --- colour management ---
    int createInputProfile(photoInfo_t &photo, int fileType);
    // damagedExifOf: the photo's name when its profile could not be read
    // because the EXIF data a project stored for it is damaged; a profile
    // that then differs from the first photo's is blamed on that damage.
    int checkInputProfile(photoInfo_t &photo, int photosInProject, int position,
                          const QString &damagedExifOf = QString());
    // The refusal checkInputProfile would give photos of these embedded
    // profile files (one a photo, in the order they are added to an empty
    // project; a file that does not exist: the photo has none) under the
    // input-profile setting of now; damagedExifOf as there, one a photo
    // (empty: not damaged). Empty when every photo would be taken. The
    // names are plain text.
    static QString inputProfilesProblem(const QStringList &profilePaths, const QStringList &damagedExifOf);
    bool setInputProfile(const QString &path, cmsHPROFILE *handle, bool useGivenFile);
    bool setOutputProfile(cmsHPROFILE *display, cmsHPROFILE *srgb, QString *error);
    bool createProfileTransform(cmsHPROFILE input, cmsHPROFILE display, cmsHPROFILE srgb);
    bool setMonitorProfile(const photoInfo_t &photo);
    // Makes, on a thread of its own, the transforms setMonitorProfile will
    // need for a photo with this embedded profile (empty: none), with the
    // settings read now; setMonitorProfile takes them when the photo's
    // profile, the settings and the display profile are still the same.
    void prepareTransformsAhead(const QString &photoProfilePath);
    void deleteProfileTransform();
    // The EXIF carrier extracted from a project file for its photo slot n.
    QString exifTempPath(int n) const;
    // The file whose EXIF tags a photo carries: the carrier of its slot for a
    // photo read from a project file (a project may have lost photos or
    // gained others since it was opened, so its list index is no slot), its
    // own file otherwise.
    QString exifSourceOf(const photoInfo_t &photo) const;
    // Runs one transform under the read lock; false (nothing written) when
    // the transforms are not valid.
    bool doTransform(colorTransform_t which, const void *in, void *out, uint32_t pixels) const;
    bool transformsAreValid() const;
    // Whether a colour chosen on the monitor can be taken back into the
    // photo colour space: true without valid transforms (no colour
    // management, nothing to convert either way) and when the monitor and
    // photo profiles give the way back; false when one of them converts one
    // way only.
    bool convertsFromMonitor() const;
    // Stock profile file of a choice code of the tables (application folder +
    // "/color profiles/..."); input column, display column, RAW/HDR column.
    static QString stockProfilePath(const QString &fileName);
    static QString inputProfileFile(int code, const QString &photoProfile);
    static QString rawHdrProfileFile(int code);
    // The profile the transforms take a photo's pixels to be in, the one a
    // result kept in the working space carries: the chosen working space, or
    // the photo's own profile file (which may not exist: the photo has
    // none); sRGB when no transform could be made from that profile.
    QString workingProfileFile(const photoInfo_t &photo) const;

    // --- tone mapping, local contrast, layer tables (processingProject_toneMapping.cpp) ---
    // Renders one layer for the screen (statistics pass, then the view window)
    // on the calling thread; step subsamples the view window (1 = every pixel,
    // always with fullQuality). Announces disableAutoClipping when the
    // statistics ask for it.
    void doToneMapping(processingParams_t *settings, uint8_t *externalBuffer, bool skipStatistics,
                       bool fullQuality, int step = 1);
    // The same without the announcement: everything comes from the record
    // and the options handed in (the record may be a copy with tables of its
    // own); the outcome says what is left to apply.
    previewLayerOutcome_t previewLayer(processingParams_t *settings, const previewPassOptions_t &options);
    // The pass itself, for any thread: reads the images and the view window,
    // writes only the record's statistics and clip points and the buffers of
    // targets (the project's own, see previewTargets()).
    previewLayerOutcome_t previewLayer(processingParams_t *settings, const previewPassOptions_t &options,
                                       const previewTargets_t &targets) const;
    // The buffers a preview pass of this project writes.
    previewTargets_t previewTargets() { return {view.layerOutput, &displayBuffer}; }
    // Renders and merges every used layer into level 0 of outputImage; true
    // only for a complete image.
    bool doToneMappingFull();
    // The local-contrast maps and the mask luminance use separate planes of
    // level 0 of outputImage as scratch, so the two may run at the same time.
    bool localContrast() { return localContrastPasses(false); } // true when every pass finished
    bool computeMask();    // true when both passes finished
    // The local-contrast maps of a new merged image, started on a thread of
    // their own as soon as the image is ready, where the next step is sure
    // to be the tone mapping (the automatic run): the window's steps between
    // the merge and the preparation then run beside them. The preparation
    // takes the maps with joinLocalContrastAhead(); everything that frees or
    // resizes the image buffers waits for them first.
    void startLocalContrastAhead();
    // Waits for maps started ahead. True when some were, with whether every
    // pass finished in *done (a stop flag may have ended them).
    bool joinLocalContrastAhead(bool *done = nullptr);
    // The detail image of the full-size tone mapping, computed ahead as well:
    // once the maps started ahead are done, while their levels are built and
    // the window finishes the preparation, cores are free. Only for a single
    // layer without a mask (the detail and its luminance go into the second
    // and third thirds of the output image, which the mask's pass would use):
    // the automatic run says so with wantDetailAhead() once its settings are
    // loaded. doToneMappingFull() takes it; whatever writes the output image
    // or frees the buffers waits for it and drops it.
    void wantDetailAhead();
    void dropDetailAhead();
    void generateTMtable(processingParams_t *settings);
    void toneCurveTable(processingParams_t *settings);
    void vignetteProfile(processingParams_t *settings);
    QColor transformColor(const QColor &color) const;
    void prepareHistogramMatch(const photoInfo_t &a, const photoInfo_t &b, double *tablesA[4],
                               double *tablesB[4], bool *aIsDarker);
    int enabledLayerCount() const;
    bool maskUsedByLayers() const; // the base layer, or a layer in use, has its mask on
    bool isProjectInput() const;
    void removeLayerUndoFiles();
    int taskCount() const; // tasks of a parallel pass (batch setting while a batch runs)

    // Holds the transforms for reading while a caller uses several of them.
    class transformReadLocker
    {
    public:
        explicit transformReadLocker(const processingProject *p) : lock(&p->transformLock) {}
        QReadLocker lock;
    };

    // --- photo loading and exposure values (processingProject_load.cpp) ---
    // Result of preparing a photo: ready for its loadPhotoWorker; not a photo
    // this program reads (logged, nothing shown); refused with a message
    // (lastErrorMessage; shown unless quiet) or cancelled by the user.
    enum loadPrepareResult_t { LOAD_PREPARED = 0, LOAD_UNREADABLE = 1, LOAD_REFUSED = 2 };
    // RAW photos without rawArguments get the switches of the stored RAW load
    // options; the decode choices and the HDR load choices are copied into the
    // record here, so the worker reads no settings.
    loadPrepareResult_t loadPhotoPrepare(photoInfo_t &photo, int indexInBatch, int batchCount, bool hdrPresent);
    void postLoadPhoto(double minValue, double maxValue, photoInfo_t &photo);
    // The steps of loadPhotoPrepare (processingProject_load.cpp).
    loadPrepareResult_t probePhoto(photoInfo_t &photo, int type, int &w, int &h);
    QString acceptPhotoSize(const photoInfo_t &photo, int position, bool hdrPresent, int w, int h);
    loadPrepareResult_t preparePhotoProfile(photoInfo_t &photo, int type, int indexInBatch);
    void sortPhotosByEV();
    double computeAutoEV(const photoInfo_t &a, const photoInfo_t &b);
    void evRange();
    bool aebEVdiff();
    bool minEVdiff();

signals:
    void disableAutoClipping();

public:
    // services
    loadOptionsPrompt *loadOptions = nullptr;       // not owned; none without a main window
    exiftoolDaemon *exiftool = nullptr;             // owned
    lensfunDb *lensDb = nullptr;                    // owned; its files are parsed on first use
    // The lens database, its files parsed by the first call (any thread;
    // a call at the same time waits for that read).
    lensfunDb *lensDatabase();
    // How many times the files were parsed (0 until the first use, then 1).
    int lensDatabaseReads() const;
    QWidget *parentWidget = nullptr;                // not owned
private:
    QMutex lensDbMutex;
    bool lensDbLoaded = false;                      // under lensDbMutex
    std::atomic<int> lensDbReads{0};
public:

    // sizes
    int32_t width = 0;
    int32_t height = 0;
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    int32_t previewDivisor = 1;
    int32_t previewLevels = 0;
    // The device-pixel ratio the full-size pyramids' depth was chosen for
    // (allocatePyramids); a transformation on a worker keeps to it.
    double pyramidPixelRatio = 1.0;

    // photos
    QList<photoInfo_t> photos;

    // image
    uint16_t *preview16 = nullptr;
    pyramid hdrImage;                      // float, 3 channels, full size
    pyramid outputImage;                   // 16-bit, 3 channels, full size
    pyramid lcPyramids[PROJECT_LC_PYRAMIDS]; // 16-bit, 1 channel
    pyramid ghostLabelMask;                // 8-bit, 1 channel, preview size
    uint8_t *displayBuffer = nullptr;      // 8-bit RGB, smallest hdrImage level
    uint8_t *levelBuffer = nullptr;        // 8-bit RGB of the selected preview level
    int32_t selectedPreviewLevel = 0;

    // merge tables (SAMPLE_TABLE_SIZE doubles each)
    double *responseR = nullptr;
    double *responseG = nullptr;
    double *responseB = nullptr;
    double *defaultResponseTable = nullptr; // the project's standard response
    double *ghostWeightTable = nullptr;
    double *exposurePenaltyLow = nullptr;
    double *exposurePenaltyHigh = nullptr;

    // layers
    bool layersOn = false;
    int32_t currentLayer = 0;      // the layer the panels edit, 0..LAYER_COUNT-1
    uint8_t layerExists[LAYER_COUNT] = {};
    uint8_t layerEnabled[LAYER_COUNT] = {};
    pyramid layerMasks[LAYER_COUNT];
    processingParams_t layerSettings[LAYER_COUNT];
    processingParams_t thumbSettings;

    // exposure values (see exposureValues.h)
    bool evFromExif = false;
    bool biasDistinct = false;
    double evMin = 0, evMax = 0, evMean = 0;
    double evMinLn = 0, evMaxLn = 0, evMeanLn = 0;
    int32_t idxMid = 0, idxMin = 0, idxMax = 0;

    // orientation of the photos (under orientationMutex, with width and height)
    bool orientationKnown = false;
    int32_t orientationMode = -1;
    // HDR load choices of the running batch task (used while quiet)
    int32_t batchHdrColorSpace = 1;
    bool batchHdrNoiseFilter = false;
    int32_t batchHdrNoiseStrength = 2;
    int32_t batchHdrNoiseSoftness = 2;
    bool batchHdrPanorama = false;

    // locks
    QMutex orientationMutex;
    QMutex profileMutex;

    // session
    QString sessionName;
    QString sessionPath;

    // state
    bool constructionFailed = false;
    QString constructionError; // why, when it failed
    hdrGenerationState_t hdrState;    // written by HDR generation
    bool quiet = false;            // no messages for the person (batch runs)
    QString lastErrorMessage;
    projectMessageHandler_t messageHandler; // none: messages are only kept and logged
    // Keeps text in lastErrorMessage, logs it and hands it to messageHandler.
    void reportMessage(projectMessage_t kind, const QString &text);
    // While set, photos whose embedded colour profile cannot be read are
    // gathered in profileFallbacks (file names) instead of one warning each;
    // reportProfileFallbacks then gives one warning naming them all.
    bool gatherProfileFallbacks = false;
    QStringList profileFallbacks;
    void reportProfileFallbacks();
    int32_t photoIdCounter = 0;
    // The id the next photo gets: from photoIdCounter on, the first whose
    // ghost-mask value (id % 100 + 1) no photo of the project has, so the
    // values stay distinct however many photos were removed and added.
    int32_t nextPhotoId() const;
    // The ghost-removal dialog's mask undo snapshot in use (0: none yet).
    int32_t ghostUndoIndex = 0;

    // tone mapping (preparation state, view window); the HDR preprocessing
    // results it reads (hdrMedian, lcCorrection) are kept in hdrState
    bool panoramaMode = false;      // wrap filters around horizontally
    bool batchRunning = false;      // a batch task runs (thread limit of batches)
    int32_t batchOutputType = 0;
    // Set by the tone-mapping preparation on its own thread, read by the
    // window while it runs.
    std::atomic<bool> localContrastReady{false};
    std::atomic<bool> maskReady{false};
    std::atomic<bool> prepared{false};
    bool previewOutputReady = false;
    int32_t layerUndoCount[LAYER_COUNT] = {};
    previewWindow_t view;           // the image view's window and its buffers

    // colour management
    double radiancePrimaries[8] = {}; // red x, y, green x, y, blue x, y, white x, y
    bool radiancePrimariesSet = false;
    // Colour-space codes of the RAW and HDR load-option dialogs (the RAW
    // dialog's index + 1, the HDR dialog's index), taken from the dialogs on
    // the GUI thread when a photo is prepared; workers never read widgets.
    int rawColorSpaceCode = 0;
    int hdrColorSpaceCode = 0;
    QString inputProfileDescription;  // of the first photo
    QByteArray inputProfileData;      // the first photo's profile itself
    QString inputProfileDamagedExif;  // the first photo's name when its EXIF data was damaged
    QString inputProfileHtml;         // of the transforms' input profile
    QString outputProfileHtml;        // of the transforms' display profile
    cmsHTRANSFORM transformToMonitor8 = nullptr;
    cmsHTRANSFORM transformToMonitorBgra = nullptr;
    cmsHTRANSFORM transformFromMonitor8 = nullptr;
    cmsHTRANSFORM transformToSrgb8 = nullptr;
    cmsHTRANSFORM transformToSrgb16 = nullptr;

private:
    // The local-contrast passes; ahead: then the detail image when wanted.
    bool localContrastPasses(bool ahead);
    void startDetailAhead();
    void freeMergeTables();
    void freePhotoBuffers(photoInfo_t &photo);
    void deleteTransformsLocked();
    // The colour transforms made ahead (prepareTransformsAhead): what they
    // were made from and what was made. The transforms are deleted with the
    // record unless the project took them.
    struct transformsAhead_t {
        QString inputFile, displayFile;
        QByteArray inputBytes;
        cmsUInt32Number intent = 0, flags = 0;
        bool made = false;
        cmsHTRANSFORM transforms[TRANSFORM_COUNT] = {};
        QString inputHtml, outputHtml;

        transformsAhead_t() = default;
        transformsAhead_t(transformsAhead_t &&other) noexcept;
        transformsAhead_t(const transformsAhead_t &) = delete;
        transformsAhead_t &operator=(const transformsAhead_t &) = delete;
        transformsAhead_t &operator=(transformsAhead_t &&) = delete;
        ~transformsAhead_t();
    };
    bool takeTransformsAhead(const photoInfo_t &photo);
    workAhead<transformsAhead_t> transformsAhead;
    // The local-contrast maps computed ahead (see startLocalContrastAhead):
    // whether every pass finished.
    workAhead<bool> localContrastAhead;
    // The detail image computed ahead (see wantDetailAhead): its factor; the
    // detail itself lies in the output image.
    std::atomic<bool> detailAheadWanted{false};
    workAhead<double> detailAhead;
    void showProjectError(const QString &text, bool always);

    processingTables_t layerTables[LAYER_COUNT];
    processingTables_t thumbTables;
    bool transformsValid = false;
    // The transforms were made from sRGB for want of any from the input profile.
    bool transformsFromSrgbInstead = false;
    mutable QReadWriteLock transformLock;
};

#endif // PROCESSINGPROJECT_H
