#ifndef WINDOWVIEW_H
#define WINDOWVIEW_H

// The main window's view role: what the central image view shows (a photo
// read back from its session file, the HDR image, the tone-mapped preview,
// the full-size result of the Postprocessing tab), the before/after split,
// and the navigator of the "Navigator" tab. Owned by the window
// (mainWindow::view); it makes the view and the navigator into the window's
// slots and reads the window's tab, split actions and "before" state through
// the window's frame services (windowFrame.h). The layers tool and the panels
// stay with the window, the crop tool is the transform role's.

#include <QObject>
#include <memory>

class QVBoxLayout;
class windowFrame;
struct windowRoles;
class mainWorkspace;
class navigator;
class pyramid;

class windowView : public QObject
{
    Q_OBJECT

public:
    windowView(windowFrame &frame, windowRoles &roles);
    ~windowView() override;

    // Makes the image view (into the central slot) and the navigator (into
    // the "Navigator" tab).
    void buildViews(QVBoxLayout *centralSlot, QVBoxLayout *navigatorSlot);
    // The view frees the project's view buffers when it goes: it goes before
    // the project (and after the tools made over it).
    void destroyViews();

    mainWorkspace *workspace() const { return workspaceWidget; }
    navigator *navigatorWidget() const { return navigatorView; }

    // Shows the photo (or, for HDR_ITEM_ID or an HDR file, the HDR image)
    // in the view; force reads it again even when it is on display already.
    void showImageInView(int id, bool force);
    int shownImageId() const { return viewImageId; }
    // Empties the view and the navigator before the project lets its images
    // go; every layer the next project brings shows in the view again.
    void clearView();
    // Split mode of the view, 0..4 (0 off), as the split actions say.
    int splitMode() const;
    // The view follows the tab, the image's state and the split actions;
    // render repaints it.
    void syncViewState(bool render);
    // Shows the full-size (filtered) result of the Postprocessing tab.
    void showPostProcessingResult();
    bool showsFilteredResult() const { return viewShowsResult; }
    // The Postprocessing tab was left: its result is no longer what the view
    // is about.
    void leaveFilteredResult() { viewShowsResult = false; }

public slots:
    // Re-renders what the view shows after the image or the settings changed
    // outside the panels (undo, history, transforms, loaded settings): every
    // enabled layer is tone-mapped again (after the running pass, if any) and
    // the view repainted; the photo on display is read again.
    void refreshAfterChange();

private:
    windowFrame &window;
    windowRoles &roles;
    mainWorkspace *workspaceWidget = nullptr;
    navigator *navigatorView = nullptr;
    std::unique_ptr<pyramid> viewPhoto; // the photo on display (read from its temporary file)
    int viewImageId = -1;
    bool viewShowsResult = false;       // the full-size result of the Postprocessing tab is on display
};

#endif // WINDOWVIEW_H
