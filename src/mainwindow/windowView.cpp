// windowView: what the central image view shows (photo, HDR image,
// tone-mapped preview, full-size result) and the before/after split view; the
// view and the navigator themselves.

#include "mainwindow/windowView.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "project/processingProject.h"
#include "project/pyramid.h"
#include "views/mainWorkspace.h"
#include "views/navigator.h"
#include "widgets/myQTabWidget.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <algorithm>

windowView::windowView(windowFrame &frame, windowRoles &roles) : window(frame), roles(roles)
{
    setObjectName("view");
}

windowView::~windowView() = default;

void windowView::buildViews(QVBoxLayout *centralSlot, QVBoxLayout *navigatorSlot)
{
    // Central area: the image view (the window puts its tools under it).
    workspaceWidget = new mainWorkspace(window.project, window.windowWidget()->centralWidget());
    workspaceWidget->setObjectName("mainWorkspace");
    workspaceWidget->setZoomWidget(window.zoom);
    workspaceWidget->setPreviewPassWait([this] {
        if (roles.preview)
            roles.preview->waitForPass();
    });
    centralSlot->addWidget(workspaceWidget, 1);

    navigatorView = new navigator;
    navigatorView->setObjectName("navigator");
    navigatorSlot->addWidget(navigatorView);
    navigatorSlot->addStretch(1);
}

// The view frees the project's view buffers when it goes.
void windowView::destroyViews()
{
    delete workspaceWidget;
    workspaceWidget = nullptr;
    viewPhoto.reset();
}

void windowView::showImageInView(int id, bool force)
{
    processingProject *project = window.project;
    if (!workspaceWidget || !project)
        return;
    if (!force && id == viewImageId && !viewShowsResult)
        return;
    const int idx = id == windowPhotos::HDR_ITEM_ID ? -1 : project->getImageInfoIdx(id);
    const bool hdr = id == windowPhotos::HDR_ITEM_ID || (idx >= 0 && project->photos[idx].isFloat);
    const bool hadImage = workspaceWidget->canvas()->hasImage();
    viewShowsResult = false;
    if (hdr) {
        if (project->hdrImage.levelCount <= 0 || !project->hdrImage.levels[0].data) {
            workspaceWidget->clearImage();
            viewImageId = -1;
            return;
        }
        viewPhoto.reset();
        workspaceWidget->setImage(project->hdrImage, "HDR");
    } else if (idx >= 0) {
        // Nobody looks at the window of an automatic run: a photo's
        // full-size picture (read back from the session and reduced level
        // by level) would only cost time.
        if (startParams.autoProcess)
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        auto picture = std::make_unique<pyramid>();
        const int levels = std::min(fullPyramidLevels(project->width, project->height, 1.0), PYRAMID_MAX_LEVELS);
        photoInfo_t &photo = project->photos[idx];
        const int tasks = project->taskCount();
        bool read = picture->makePyramid(project->width, project->height, levels, 2, 3, true);
        if (read) {
            // The full-size level is the session file itself, mapped: its
            // pages are in the cache since the loader wrote them, where a
            // copy would take as much new memory again. Session files are
            // replaced, never rewritten in place, so the mapping stays valid.
            // The smaller levels are built from the file's rows read in
            // strips, so the mapping's pages are only touched where the view
            // shows level 0.
            const QTemporaryFile *file = photo.tempFiles[0];
            const bool mapped = file && picture->mapLevel0(file->handle());
            read = mapped || project->readFromTempFile(photo, 0, *picture);
            if (read) {
                picture->levels[0].valid = true;
                if (!mapped || !picture->buildLevelsFromFile(file->handle(), tasks))
                    picture->buildLevelsFrom(0, tasks);
            }
        }
        QApplication::restoreOverrideCursor();
        if (!read) {
            debugLog("%s: cannot read the photo %d for the view\n", "windowView::showImageInView", id);
            return;
        }
        // The view describes the new pyramid before the old one goes.
        workspaceWidget->setImage(*picture, QFileInfo(photo.filePath).fileName());
        viewPhoto = std::move(picture);
    } else {
        return;
    }
    viewImageId = id;
    if (!hadImage && window.zoom) {
        // A first picture is fitted to the view.
        window.zoom->setScaleValue(workspaceWidget->fitScale(project->width, project->height));
        window.zoom->setFit();
    }
    syncViewState(true);
}

void windowView::clearView()
{
    if (!workspaceWidget)
        return;
    workspaceWidget->clearImage();
    // A layer switched off here must not stay hidden in the next project,
    // whose layers come switched on (a reopened project ticks their boxes).
    uint8_t *visible = workspaceWidget->canvas()->viewState().layerVisible;
    std::fill(visible, visible + LAYER_COUNT, uint8_t(1));
    viewPhoto.reset();
    viewImageId = -1;
    viewShowsResult = false;
    roles.preview->viewCleared();
    navigatorView->setImage(nullptr, 0, 0, 0);
    navigatorView->setRect(QRect());
    syncViewState(true);
}

void windowView::showPostProcessingResult()
{
    processingProject *project = window.project;
    if (!workspaceWidget || !project || project->outputImage.levelCount <= 0 || !project->outputImage.levels[0].data)
        return;
    project->outputImage.levels[0].valid = true;
    project->outputImage.buildLevelsFrom(0, project->taskCount());
    workspaceWidget->setImage(project->outputImage, tr("Result"));
    viewShowsResult = true;
    syncViewState(true);
    // The navigator shows the result and where the view is.
    const pyramid &out = project->outputImage;
    int level = 0;
    while (level + 1 < out.levelCount && out.levels[level + 1].data && out.levels[level].width > 300)
        ++level;
    const pyramidLevel_t &small = out.levels[level];
    if (small.data && small.width > 0 && small.height > 0) {
        std::vector<uint8_t> rgb(size_t(small.width) * size_t(small.height) * 3);
        const quint16 *in = static_cast<const quint16 *>(small.data);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = uint8_t(in[i] >> 8);
        navigatorView->setImage(rgb.data(), small.width, small.height, project->width);
    }
    navigatorView->setRect(workspaceWidget->imageRect());
}

// The view's state follows the window's: the tone-mapped preview on the
// "Tone mapping" tab once the image is prepared (unless a photo "before" is
// asked for), the source picture otherwise, the split mode of the actions.
void windowView::syncViewState(bool render)
{
    processingProject *project = window.project;
    if (!workspaceWidget)
        return;
    mainViewState_t &v = workspaceWidget->canvas()->viewState();
    const int tab = window.rightTab ? window.rightTab->currentIndex() : 0;
    const bool toneMapped = tab == 1 && roles.preview->hasImageToToneMap() && !viewShowsResult;
    const bool source = window.showingBefore && toneMapped;
    const int split = toneMapped && !window.showingBefore ? splitMode() : 0;
    const bool changed = v.toneMappedView != toneMapped || v.showSource != source || v.splitMode != split
                         || v.currentLayer != project->currentLayer;
    v.toneMappedView = toneMapped;
    workspaceWidget->toneMappedView = toneMapped;
    v.showSource = source;
    v.splitMode = split;
    v.currentLayer = project->currentLayer;
    v.showHint = !workspaceWidget->canvas()->hasImage();
    if (render || changed) {
        if (toneMapped && !project->view.ready) {
            // The window buffers must match the view before a pass reads them.
            workspaceWidget->canvas()->renderView(false, false, true);
            if (!roles.preview->isRunning())
                for (int l = 0; l < LAYER_COUNT; ++l)
                    if (project->layerExists[l] && project->layerEnabled[l] && project->layerSettings[l].precalculated)
                        project->doToneMapping(&project->layerSettings[l], nullptr, true, false, livePreviewStep());
        }
        workspaceWidget->redraw(false);
    }
}

int windowView::splitMode() const
{
    for (int i = 0; i < 5; ++i)
        if (window.splitModeActs[i] && window.splitModeActs[i]->isChecked())
            return i;
    return 0;
}

void windowView::refreshAfterChange()
{
    processingProject *project = window.project;
    if (!workspaceWidget || !project)
        return;
    if (viewShowsResult) {
        showPostProcessingResult();
        return;
    }
    if (viewImageId >= 0)
        showImageInView(viewImageId, true);
    project->view.ready = false;
    syncViewState(true);
    if (roles.preview->hasImageToToneMap())
        roles.preview->doToneMapping(nullptr, true, false, true);
}
