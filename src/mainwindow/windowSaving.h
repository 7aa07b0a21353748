#ifndef WINDOWSAVING_H
#define WINDOWSAVING_H

// The main window's saving role: the tone-mapped result (Save, Save as, the
// export to the external editor, the saves of the batch and of the automatic
// run) and the preprocessed input photos. Each save writes on a background
// job; its completion adds the metadata, moves the file under its final name
// and reports. The window keeps the actions, the enabling rules and the
// frame services (progress, controls, message boxes) this role calls.

#include "project/backgroundJob.h"
#include "project/workAhead.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

class saveTurn;
class windowFrame;
struct windowRoles;
class processingProject;
class saveResult;
class saveResultWorker;
class savePreprocessedWorker;
struct saveResultJob_t;

class windowSaving : public QObject
{
    Q_OBJECT

public:
    windowSaving(windowFrame &frame, windowRoles &roles);
    ~windowSaving() override;

    // A save of the result or of the photos is running: its worker, or its
    // finishing step (the metadata, the final name), which keeps the
    // window's events going while it waits for exiftool; not while a box of
    // the result's finishing step waits for an answer (saveResultFinished).
    // It ends just before the save's end is announced.
    bool isRunning() const { return resultSaveRunning() || preprocessedSaveRunning(); }
    bool resultSaveRunning() const;
    bool preprocessedSaveRunning() const;

    // Why the last save of the result failed ("" after a success).
    QString lastSaveFailure() const { return saveFailure; }
    // The last save was asked to carry the EXIF data and could not, and why
    // the metadata step failed (exiftool missing, its error, ...).
    bool lastSaveLostExif() const { return saveLostExif; }
    QString lastSaveExifFailure() const { return saveExifFailure; }
    // The name the next save proposes (and saveResultNoDialog writes to);
    // set by a save, the batch and the automatic run.
    QString lastResultName() const { return resultName; }
    void setLastResultName(const QString &fileName) { resultName = fileName; }
    // The current preset name ("%P" of the output name pattern).
    QString presetNameForSaving() const { return presetName; }
    void setPresetNameForSaving(const QString &name) { presetName = name; }
    // The folder the next save of the photos proposes, and the files the
    // last one wrote.
    QString lastPreprocessedFolder() const { return preprocessedFolder; }
    const QStringList &lastPreprocessedFiles() const { return preprocessedFiles; }

    // Saves the result (see saveResultSlot below); returns at once.
    void saveResultSlot(bool showSaveAs, saveResult *_sr, bool ee, QString forceFn, bool appClose);
    // Saves lastResultName() without any dialog: with the batch task's
    // options in a batch, with the automatic run's options otherwise.
    void saveResultNoDialog();
    // Starts the EXIF transfer of a JPEG result saved with these options
    // under fileName ahead of the save (see exifAhead_t below); the save
    // takes it when it asks for the same metadata.
    void startExifAheadFor(saveResult *dialog, const QString &fileName);
    // The same for a JPEG result saved with the stored saving options, before
    // any options panel is made.
    void startExifAheadForStoredOptions(const QString &fileName);

public slots:
    void saveResultSlot();
    void saveResultAsSlot();
    void exportToExternalEditorSlot();
    void savePreprocessedSlot();
    void saveResultFinished(jobResult_t result);
    void savePreprocessedFinished(jobResult_t result);

signals:
    // A save of the result has ended (after its messages); saved: the file
    // is in place.
    void resultSaveEnded(bool saved);
    // The photos' save has ended (after its messages).
    void preprocessedSaveEnded(bool allSaved);

private:
    QString chooseResultName(const QString &proposal, int *filterFormat);
    // The result shown is the full-size one of the post-processing tab: the
    // save writes it without tone mapping again.
    bool resultIsPostProcessed() const;
    saveResultJob_t jobFromOptions(saveResult *dialog, const QString &fileName, bool externalEditor,
                                   bool appClose) const;

    // What the metadata step of a save writes: the EXIF transfer's source,
    // comment and options and the colour profile to embed.
    struct resultMetadata_t {
        bool transfer = false;
        QString source, method, profile;
        int dpi = 0;
        bool gps = false;
        bool removeExposure = false;
        QSize pixels; // of the picture written (after a resize)
        bool operator==(const resultMetadata_t &o) const;
    };
    resultMetadata_t resultMetadata(const saveResultJob_t &job) const;
    // exiftool, when the save writes metadata and it has ended since it was
    // started (killed, dead of a shortage), is started again for the save.
    void restartExiftoolFor(const saveResultJob_t &job);
    // A JPEG result's EXIF transfer runs, while the result is tone mapped
    // and encoded, on a stand-in that starts like the result; its metadata
    // then goes in front of the written picture (jpegMetadataSplice.h).
    struct exifAhead_t {
        QByteArray before, after; // the stand-in before and after the transfer
        bool transferred = false;
    };
    void startExifAhead(const saveResultJob_t &job);
    // Puts the stand-in's metadata into the written file temporary when the
    // stand-in's transfer ran with metadata m and the splice holds; false
    // when the transfer has to run on the file itself. Ends the stand-in's
    // run either way.
    bool finishExifAhead(const QString &temporary, const resultMetadata_t &m);
    void dropExifAhead();

    windowFrame &window;
    windowRoles &roles;
    backgroundJob *resultJob = nullptr;
    backgroundJob *preprocessedJob = nullptr;
    std::unique_ptr<saveResultWorker> resultWorker;
    // Held from the start of a result save until its file has its final
    // name: another save of the same file (another run of the program given
    // the same name) writes the same "~" file, so the two take turns.
    std::unique_ptr<saveTurn> targetLock;
    std::unique_ptr<savePreprocessedWorker> preprocessedWorker;
    workAhead<exifAhead_t> exifAhead;
    resultMetadata_t exifAheadMetadata; // what the stand-in's run was started with
    // The completion of a save is under way (see isRunning above).
    bool resultFinishing = false;
    bool preprocessedFinishing = false;
    bool saveAppClose = false;
    // The running save is the export to the external editor (its file is
    // the session's, not a result name to propose again).
    bool exportSave = false;
    QString saveFailure;
    bool saveLostExif = false;
    QString saveExifFailure;
    QString resultName;
    QString presetName;
    QString presetNameAtLastSave;
    QString preprocessedFolder;
    QStringList preprocessedFiles;
};

#endif // WINDOWSAVING_H
