#ifndef WINDOWTRANSFORM_H
#define WINDOWTRANSFORM_H

// The main window's transform role: rotating, flipping and cropping the
// whole project (every photo, the HDR image, the layer masks) on a
// background job while the window stays responsive and shows progress, and
// the crop mode of the image area with the crop tool's angle, distortion and
// perspective values. Owned by the window (mainWindow::transform); it
// reaches the window's frame services (enabling, progress) through
// windowFrame.h and the view, the photo list and the presets through the
// roles table. It owns the crop tool.
//
// One transform runs at a time (transformWorker.h); it has no point where it
// could stop, so the role waits for a running one when it goes.

#include "project/backgroundJob.h"
#include "views/viewMaths.h"

#include <QObject>
#include <QString>
#include <memory>

class QVBoxLayout;
class QWidget;
class cropTool;
class mainWorkspace;
class windowFrame;
struct windowRoles;
struct windowPanels;

// The operation of an applied crop: 6 (crop with rotation, distortion and
// perspective) when any of the four values is above 0.001 in size, else 5.
int cropTransformMode(double angle, double distortion, double perspectiveX, double perspectiveY);

class windowTransform : public QObject
{
    Q_OBJECT

public:
    windowTransform(windowFrame &frame, windowRoles &roles, const windowPanels &panels);
    // Waits for a running transform: it writes into the project.
    ~windowTransform() override;

    // Also while a transform asked for waits for a preview pass to end.
    bool transformRunning() const { return waitingToStart || (transformJob && transformJob->isRunning()); }
    // The operation of the running (or last) transform, -1 before any.
    int lastTransformMode() const { return lastMode; }
    // The image area is in crop mode (the crop tool shows).
    bool inCropMode() const { return cropMode; }
    // Switches crop mode off when it is on (a new project, photos being
    // added): the crop tool goes and the picture leaves crop mode with it.
    // Only clearing the flag left both behind, and Enter on the next picture
    // cropped it with the old picture's rectangle.
    void leaveCropMode()
    {
        if (cropMode)
            toggleCropMode();
    }

    // The crop tool under the image view ("cropTool"), shown in crop mode;
    // made into slot once the view exists, gone before the view.
    void buildCropTool(mainWorkspace *workspace, QWidget *parent, QVBoxLayout *slot);
    void destroyCropTool();
    cropTool *cropToolWidget() const { return crop; }

    // Starts the transform of the whole project on its worker (modes 0-6).
    void startTransform(int mode, cropRect rect, double angle, double distortion, double perspectiveX,
                        double perspectiveY);

public slots:
    // The rotate and flip actions: rotates or flips the whole project (modes 0-4).
    void transformImage(int mode);
    void transformImageFinished(jobResult_t result);
    // The crop tool's rectangle applied, with its angle, distortion and
    // perspective values.
    void applyCropping(cropRect rect);
    void toggleCropMode();
    // Values dragged in the image area, shown by the crop tool.
    void setCropAngle(double angle);
    void setDistortionValue(double value);
    void setPerspectiveValue(double valueX, double valueY);

signals:
    void transformFinished(bool success);

private:
    void reportMessage(int kind, const QString &text);
    // Crop mode's start on the picture as it is now: the tool's boxes and
    // values, the full frame in the image area, the keys to the picture.
    void startCropOnPicture();

    windowFrame &window;
    windowRoles &roles;
    const windowPanels &panels;
    cropTool *crop = nullptr;
    // Runs the transforms, one at a time (made with the first one).
    std::unique_ptr<backgroundJob> transformJob;
    // The busy cursor of a transform not yet finished.
    bool busyCursorSet = false;
    int lastMode = -1;
    bool cropMode = false;
    bool waitingToStart = false; // a transform waits for a preview pass (startTransform)
};

#endif // WINDOWTRANSFORM_H
