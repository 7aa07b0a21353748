#ifndef WINDOWPROJECTFILES_H
#define WINDOWPROJECTFILES_H

// The main window's project-file role: opening a project file (the whole
// file read and checked before anything of the open project changes, the
// photos through the window's photo loaders, then the HDR image, ghost mask
// and layers on a background job, applied here on the GUI thread) and
// saving one (the options, an EXIF carrier per photo, the file written on a
// background job through the checked save). It remembers the project file
// in use and what a load brought that the window shows nowhere else (layer
// names, the HDR options).

#include "project/backgroundJob.h"
#include "project/tableSizes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class windowFrame;
struct windowRoles;
class loadProjectWorker;
class saveProjectWorker;
struct photoInfo_t;
struct projectFileHeader_t;
struct projectLoadState_t;

class windowProjectFiles : public QObject
{
    Q_OBJECT

public:
    windowProjectFiles(windowFrame &frame, windowRoles &roles);
    ~windowProjectFiles() override;

    // A load runs from the accepted file until its layers are applied
    // (the photos' loading included); a save until its file is written.
    bool projectLoadRunning() const;
    bool projectSaveRunning() const;

    // The project file last loaded or saved; empty for a project that has
    // none (forgotten when the window starts a new project).
    QString currentProjectPath() const { return projectPath; }
    void forgetCurrentProject() { projectPath.clear(); }
    // The layers the last load restored (base included), and the name a
    // layer is saved under when it has no row in the layers tool to name it.
    int projectLayerCount() const { return layerCount; }
    QString layerName(int layer) const;
    void setLayerName(int layer, const QString &name);

    // Stops a running load or save: the photo wait ends, the jobs are asked
    // to stop and waited for up to msecs each. Their completions still
    // arrive, queued; while the window closes they only clean up. False
    // when a job is still running.
    bool stop(int msecs = backgroundJob::defaultStopWait);

public slots:
    void loadProjectSlot();
    void loadProjectSlot(QString fileName);
    void saveProjectSlot();
    // A name given (the batch) saves without any dialog; batchWithHDR also
    // stores the HDR image.
    void saveProjectSlot(QString fileName, bool batchWithHDR);
    void loadProjectFinished(jobResult_t result);
    void saveProjectFinished(jobResult_t result);

signals:
    void projectLoaded(bool ok);
    void projectSaved(bool ok);

private:
    bool startPreparedPhotos(const QList<photoInfo_t> &prepared);
    void startProjectExtras();

    windowFrame &window;
    windowRoles &roles;
    backgroundJob *loadJob = nullptr;
    backgroundJob *saveJob = nullptr;
    std::shared_ptr<projectLoadState_t> projectLoad;
    std::unique_ptr<saveProjectWorker> projectSaver;
    bool batchSave = false; // the running save was asked for by the batch
    QString projectPath;
    QString projectLayerNames[LAYER_COUNT]; // layer names as a project file stores them
    int layerCount = 1;
    // The HDR generation options of the loaded project (saved again with it).
    std::shared_ptr<projectFileHeader_t> projectHdrOptions;
};

#endif // WINDOWPROJECTFILES_H
