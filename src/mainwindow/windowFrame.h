#ifndef WINDOWFRAME_H
#define WINDOWFRAME_H

// What the main window's roles (windowPhotos, windowPreview, windowSaving ...)
// share of the window, without its private part:
//   windowFrame  the frame services: the project, the tabs, the layers tool,
//                the zoom, enabling, progress, the person's messages, the
//                window's own commands (new project, Generate HDR ...) and the
//                bits of window state more than one role reads or sets
//   windowRoles  the roles themselves, so that a role reaches another one
//                directly rather than through the window
// The window provides both and hands them to each role at construction; a
// role includes this header and the roles it works with, never mainWindow.h.
// Widgets one role alone uses belong to that role, the tool panels to the
// windowPanels record (windowPanels.h).

#include "mainwindow/controlRules.h"

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

class QAction;
class QLabel;
class QPushButton;
class myDockWidget;
class myQTabWidget;
class zoomWidget;
class layersTool;
class processingProject;
class generateHDR;
class loadOptionDialogs;
class windowAutomatic;
class windowBatch;
class windowHistory;
class windowPhotos;
class windowPreview;
class windowProjectFiles;
class windowSaving;
class windowSettings;
class windowTransform;
class windowView;

class windowFrame
{
public:
    virtual ~windowFrame() = default;

    // The window as a widget: the parent of the roles' dialogs and message
    // boxes, what closes and what holds the status bar.
    virtual QMainWindow *windowWidget() = 0;

    // --- enabling ---
    virtual void setControlsEnabled(bool enabled) = 0;
    virtual bool interfaceEnabled() const = 0;
    virtual windowState_t currentWindowState() const = 0;
    virtual void setToneMappingControlsEnabled() = 0;
    virtual void updateUndoRedoActions(bool enabled) = 0;

    // --- progress (the status bar's bar and Break button) ---
    virtual void startProgress(uint64_t max, bool useBreak) = 0;
    virtual void resetProgress(uint64_t max) = 0;
    virtual void showProgress(bool useBreak) = 0;
    virtual void finishProgress() = 0;
    virtual void showImageSize() = 0;

    // A message to the person (the batch log while a batch runs).
    virtual void photoMessage(int kind, const QString &text) = 0;

    // --- the window's own commands ---
    virtual void newProject(bool justClose) = 0;
    virtual void showGenerateHDR(bool loading) = 0;
    virtual void hdrGenerated() = 0;
    // The Generate HDR dialog, made on first use; existingHdrDialog does not
    // make it.
    virtual generateHDR *generateHdrDialog() = 0;
    virtual generateHDR *existingHdrDialog() const = 0;
    virtual loadOptionDialogs *loadOptions() const = 0;
    virtual bool showProgramOptions(int tab) = 0;
    virtual void updateWindowTitle(QString fileName) = 0;
    // A save a close may wait for has ended; failed: it was a save the
    // person asked for and it wrote nothing, which drops the close. True
    // when the window closes next (the person asked for that already).
    virtual bool closeIfSaveEnded(bool failed) = 0;
    virtual void rightTabChanged(int n) = 0;
    virtual void toggleSampleMode(int mode) = 0;
    virtual void regenerateLayersThumbs() = 0;
    virtual QString currentResultFileName() const = 0;
    virtual void setCurrentResultFileName(const QString &fileName) = 0;

    // --- made by the window as it builds its frame, kept until it goes ---
    processingProject *project = nullptr;
    myDockWidget *leftDock = nullptr;  // "Tools": presets, history, navigator
    myQTabWidget *leftTab = nullptr;
    myQTabWidget *rightTab = nullptr;  // "Generate HDR", "Tone mapping", "Postprocessing"
    layersTool *layersToolWidget = nullptr;
    zoomWidget *zoom = nullptr;
    QLabel *panoramaMark = nullptr;
    QPushButton *breakButton = nullptr;
    QAction *splitModeActs[5] = {};
    double uiScale = 1.0;

    // --- window state the roles share ---
    bool showingBefore = false; // the image area shows the photo before processing
    bool resultSaved = false;   // the current result has been saved
    bool closing = false;       // set by the close handler
};

// The roles of the window, made in its constructor (in the order their
// comments in mainWindow.cpp give) and taken down in its destructor; a
// pointer is empty before its role is made and after it went.
struct windowRoles {
    std::unique_ptr<windowPreview> preview;
    std::unique_ptr<windowPhotos> photos;
    std::unique_ptr<windowSaving> saving;
    std::unique_ptr<windowProjectFiles> projectFiles;
    std::unique_ptr<windowBatch> batchStep;
    std::unique_ptr<windowSettings> settings;
    std::unique_ptr<windowHistory> history;
    std::unique_ptr<windowTransform> transform;
    std::unique_ptr<windowAutomatic> automatic;
    std::unique_ptr<windowView> view;
};

#endif // WINDOWFRAME_H
