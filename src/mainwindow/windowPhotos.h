#ifndef WINDOWPHOTOS_H
#define WINDOWPHOTOS_H

// The photos of the main window: adding them (file dialog, drops, the
// command line, the photos of a project being opened) on parallel load
// jobs, the photo list with its EV labels and "before" entries, the four EV
// sources, and removing a photo. Owned by mainWindow (its `photos`); it
// reaches the window only through its frame services (windowFrame.h:
// enabling rules, progress, messages, the project) and the other roles
// (the view, the preview ...) through the roles table. It owns the menu of
// the "Photo before processing" action.
//
// Each load slot runs one loadPhotoWorker through a backgroundJob; the
// job's result (done, or failed with the reader's reason) reaches
// addImagesFinished, which files the photo and starts the next queued one.
// Stopping (stopLoading) drops the queue, asks the jobs to stop and waits
// for them; their results are dropped with them.

#include "project/backgroundJob.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class EVselection;
class QActionGroup;
class QMenu;
class QVBoxLayout;
class QWidget;
class imageItem;
class loadPhotoWorker;
class windowFrame;
struct windowRoles;
class processingProject;
class pyramid;
struct photoInfo_t;

// How many photos load at once: by the image size (5 up to 10 MP, 3 up to
// 20 MP, else 2; raised towards 5, and below 2 MP towards one per core, when
// availableMemory, in bytes, holds the further buffers with 1 GiB to spare;
// 0 = unknown; lowered, down to one, while it does not hold each loader's
// two buffers), the thread limit (0 = every core), 100 and the queue; 2 at
// most when one of the first files to load is larger than 30 MB.
int loadThreadCount(int width, int height, int coreLimit, int idealThreads, const QList<qint64> &queuedFileSizes,
                    qint64 availableMemory = 0);
// The values of exiftool's reply to "-iso -exposureTime -apertureValue"
// (lines "Label : value"); a value the reply lacks is 0.
struct partialExifReply_t {
    int iso = 0;
    double exposureTime = 0;
    double fNumber = 0;
    bool answered = false;
};
partialExifReply_t parsePartialExifReply(const QStringList &lines);

// The EV source a batch task asks for (its ManualEVoption, EVauto, EVAEB and
// HdrMethod), set by the batch run before it adds the task's photos.
struct batchEvChoice_t {
    int manualEVoption = 0; // index of the manual step; 0 = none
    bool evAuto = false;
    bool evAEB = false;
    int hdrMethod = 0;
};
// Which EV source setEV selects, and what it tells the person or the batch log.
struct evModeDecision_t {
    enum mode_t { exif, exifAEB, automatic, manual } mode = automatic;
    int manualIndex = 0;       // for manual
    QString logLine;           // batch log (html), empty when none
    bool noExifWarning = false; // "No complete EXIF data found ..." is due
};
// exifComplete / aebPresent: the project's flags; batch: a batch task runs
// with the given choice and photo count; automatic: the command-line run.
evModeDecision_t chooseEvMode(bool exifComplete, bool aebPresent, bool batch, const batchEvChoice_t &choice,
                              int photoCount, bool automatic);

class windowPhotos : public QObject
{
    Q_OBJECT

public:
    static const int LOAD_SLOT_COUNT = 100;
    static const int HDR_ITEM_ID = 0xffff;

    windowPhotos(windowFrame &frame, windowRoles &roles);
    // Loaders still running are stopped and waited for.
    ~windowPhotos() override;

    // Steps of the window's construction: the list and the EV selection into
    // the window's slots; the automatic run's loaders, started while the
    // window is still being built (they need only the project); and the end
    // of the building, after which held-back completions come through and
    // the early loading shows its progress.
    void buildPhotoList(QVBoxLayout *photoListSlot, QVBoxLayout *evSelectionSlot);
    // The menu of the "Photo before processing" action ("beforeMenu"): one
    // entry per photo and the HDR image, one of them checked. Made once, with
    // the window's actions, before the photo list.
    QMenu *buildBeforeMenu(QWidget *parent);
    bool startAutomaticLoading();
    void windowBuiltNow();
    enum earlyLoad_t { earlyLoadNone, earlyLoadStarted, earlyLoadFailed };
    earlyLoad_t earlyLoadState() const { return earlyLoad; }

    // What the window, the other roles and the tests read.
    const QList<imageItem *> &imageItems() const { return items; } // photo rows, owned by the list
    // The rows as the list shows them, top down (the HDR row included).
    QList<imageItem *> rowsInListOrder() const;
    imageItem *hdrItem() const { return hdrRow; } // the row of the merged HDR image
    EVselection *evSelection() const { return evChoice; }
    int includedCount() const { return included; } // rows whose include box is on (or that have none)
    // Photos are being loaded, or their end waits for the answer to one of
    // its boxes (nothing may build on the photos before that).
    bool loadingInProgress() const { return loading || finishing; }
    bool anyLoadRunning() const;
    int lastLoadThreadCount() const { return lastThreadCount; } // threads the last start used (log, tests)
    int photoToDisplay() const { return displayId; } // id of the photo shown once the last load ended
    QString shownImageCaption() const { return caption; } // caption of the photo the view shows
    imageItem *findImageItem(int id) const;

    // The running batch task's EV source (read by setEV).
    void setBatchEvChoice(const batchEvChoice_t &choice) { batchEv = choice; }

    // Adds the named photos (the file dialog when none); true when the
    // loading started or a project file named among them is being opened.
    bool addImages(QStringList fnList);
    // Loads the prepared photos of a project being opened.
    void loadProjectPhotos(const QList<photoInfo_t> &prepared);
    void setEvLabels(bool invalidate);
    void selectImageItem(int id, bool keepImage, bool force);
    // The selected photo's id; the first photo's when no photo row is
    // selected (the HDR row, or nothing); -1 without photos.
    int currentPhotoId() const;
    // Drops the queued photos and stops the loaders: each is asked to stop
    // and waited for up to msecs in all, then, as a loader that is cut off
    // could leave the heap or a file half-written, until it ends. The loads
    // are given up (their photos go). False when one had to be waited for
    // beyond the time.
    bool stopLoading(int msecs);
    // The load lock is held (by a load's completion waiting for exiftool,
    // which keeps the window's events going): stopping the loads now would
    // wait for it for ever.
    bool loadLockHeld();
    // A new project: every row and its photo go, the EV selection and the
    // "before" entries are reset.
    void clear();

public slots:
    void addImages();
    void removeImages();
    void addImagesStartThreads();
    // One load slot's job has ended with its result.
    void addImagesFinished(int workerId, jobResult_t result);
    void setEV();
    void updateThumbnails();
    void imageItemChanged(int id);
    void imageItemStateChanged(int id, int state);
    void evChanged();
    void showBeforeSlot();
    void showBefore_EV0();
    void EVmanualSelectSlot(int idx);
    void EVsetFromExifSlot();
    void EVsetFromExifAEBslot();
    void EVautoSlot();

signals:
    // A line for the batch log (html with its colour), while a batch runs.
    void batchLogMessage(const QString &html);

private:
    struct loadSlot_t {
        std::unique_ptr<backgroundJob> job; // kept for the slot's next load
        std::unique_ptr<loadPhotoWorker> worker; // set while the slot loads
        std::unique_ptr<pyramid> buffer;
        uint64_t serial = 0; // which load of the slot a delivered result belongs to
    };

    void connectImageItem(const photoInfo_t &photo);
    bool removeImageItem(int id);
    void startLoadThreadsLocked();
    // Resets the progress and the load bookkeeping, queues the prepared photos and starts the loaders.
    void queuePhotoLoads(const QList<photoInfo_t> &prepared, uint64_t progressMaximum);
    // The same without the progress bar: the load bookkeeping and the loaders.
    void startPhotoLoads(const QList<photoInfo_t> &prepared);
    // Reads each file's header into a load record (asking for the import and
    // RAW options where they are asked); false when a file cannot be loaded
    // (said) or the person cancelled.
    bool preparePhotoLoads(const QStringList &fnList, QList<photoInfo_t> &prepared, uint64_t &progressMaximum);
    // Closes a project of an HDR image without photos for the photos of
    // fnList once their memory is there and the person agreed; false (said
    // why) when it stays open.
    bool giveUpImageForPhotos(const QStringList &fnList);
    void showAutomaticLoading();
    void finishAddition();
    // The result of a load, delivered by the slot's job for its load number serial.
    void loadEnded(int workerId, uint64_t serial, const jobResult_t &result);
    // The import options dialog for a first file of that type; false when
    // cancelled. Files that take no options pass at once.
    bool askImportOptions(int firstFileType);
    // The RAW options of each prepared RAW record (indexes in rawRecords),
    // asked one file at a time unless the options are taken without asking;
    // false when the person cancelled or a colour profile failed.
    bool chooseRawOptions(QList<photoInfo_t> &prepared, const QList<int> &rawRecords);
    // A line for the batch log (html), sent to whoever shows it.
    void batchLogLine(const QString &html);
    // Frees a slot whose job has ended (or never started); its result, if
    // still on its way, is dropped with the job.
    void releaseLoadSlot(int slot);

    windowFrame &window;
    windowRoles &roles;
    QMenu *beforeMenu = nullptr;
    QActionGroup *beforeGroup = nullptr;
    processingProject *project; // the window's, made before the photos and kept
    QList<imageItem *> items;
    imageItem *hdrRow = nullptr;
    EVselection *evChoice = nullptr;
    int included = 0;
    bool loading = false;
    bool finishing = false; // finishAddition() is showing its boxes
    int lastThreadCount = 0;
    int displayId = -1;
    QString caption;
    batchEvChoice_t batchEv;

    earlyLoad_t earlyLoad = earlyLoadNone;
    // Set at the end of the window's constructor. A loader started early can
    // finish while the constructor waits for exiftool with the events
    // flowing; its result then comes back once the window stands.
    bool windowBuilt = false;
    uint64_t earlyLoadProgressMaximum = 0;

    loadSlot_t loadSlots[LOAD_SLOT_COUNT];
    uint64_t loadSerial = 0;
    QList<photoInfo_t> loadQueue;      // prepared records waiting for a slot (under loadMutex)
    QMutex loadMutex;
    QStringList loadingFiles, failedFiles, loadErrors;
    int photosBeforeAddition = 0; // the project's photos when the loads started
    QVBoxLayout *imageLayout = nullptr;
};

#endif // WINDOWPHOTOS_H
