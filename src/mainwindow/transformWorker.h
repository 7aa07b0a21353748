#ifndef TRANSFORMWORKER_H
#define TRANSFORMWORKER_H

// Runs one rotation, flip or crop of the whole project as the background job
// of the window's transform role (windowTransform.h), which fills the fields
// on the GUI thread before the job starts; transformImage() returns the
// result (done, or failed: the project stays as it was) and emits it with
// finished(). The worker touches no widget.

#include "project/backgroundJob.h"

#include <QObject>

class processingProject;

class transformWorker : public QObject
{
    Q_OBJECT

public:
    explicit transformWorker(processingProject *p) : project(p) {}

    processingProject *project = nullptr;
    int mode = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0; // crop rectangle (modes 5 and 6)
    double angle = 0, distortion = 0, perspectiveX = 0, perspectiveY = 0; // mode 6 only
    // The tone-mapping maps are computed again afterwards; keepOutput: the
    // full-size output they use as scratch holds a filtered result, which
    // is set aside meanwhile.
    bool recomputeMaps = false;
    bool keepOutput = false;

signals:
    void finished(jobResult_t result);

public slots:
    jobResult_t transformImage();
};

#endif // TRANSFORMWORKER_H
