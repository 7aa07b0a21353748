// The busy cursor of the window's tone-mapping work (preview passes with
// live tone mapping off, and the preparation of a new HDR image), through
// the real window: whichever way the work ends, it takes back exactly the
// cursor it set, and none that another part of the program set.

#include "app/sharedFlags.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "panels/histogramGroup.h"
#include "panels/tonemappingGroup.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QApplication>
#include <QCursor>
#include <vector>

namespace {

class previewCursorTest : public sceneWindowTest
{
protected:
    void TearDown() override
    {
        simulateResourceShortage(resourceKind_t::job, 0);
        takeCursorsOff();
        sceneWindowTest::TearDown();
    }

    // The override cursors set now, the top one first; none is left set.
    static std::vector<Qt::CursorShape> takeCursorsOff()
    {
        std::vector<Qt::CursorShape> shapes;
        while (const QCursor *c = QApplication::overrideCursor()) {
            shapes.push_back(c->shape());
            QApplication::restoreOverrideCursor();
        }
        return shapes;
    }

    static void planeRamp(int x, int y, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + 0.002f * float(x + y); }

    // The cursor another part of the program has set while the work runs.
    const std::vector<Qt::CursorShape> othersOnly{Qt::CrossCursor};
};

// A pass whose end was still queued when the window went left its busy
// cursor with the application; one that started with live tone mapping off
// and ended with it on left its cursor too, and one that started with it on
// and ended with it off took away a cursor it had never set. Each way twice,
// a new window each time.
TEST_F(previewCursorTest, everyPreviewPassTakesBackTheCursorItSetAndNoOther)
{
    enum passEnd_t { passEnds, anotherRequestKept, passStopped, startRefused, windowClosed, windowGone };
    const struct {
        const char *what;
        passEnd_t end;
        bool liveAtStart;
        bool liveAtEnd;
    } rows[] = {
        {"a pass that ends", passEnds, false, false},
        {"a pass with a request kept while it runs", anotherRequestKept, false, false},
        {"a pass stopped by the window", passStopped, false, false},
        {"a pass whose start finds no thread", startRefused, false, false},
        {"the window closed with the pass's end queued", windowClosed, false, false},
        {"the window gone with the pass's end queued", windowGone, false, false},
        {"live tone mapping switched on while the pass runs", passEnds, false, true},
        {"live tone mapping switched off while the pass runs", passEnds, true, false},
        {"live tone mapping on, the window gone with the end queued", windowGone, true, true},
    };
    for (const auto &r : rows) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(r.what);
            SCOPED_TRACE(round);
            options->performance.liveToneMapping = false;
            abortBackgroundFlag = false; // the last window's close set it
            mainWindow &w = openSceneOf(64, 48, planeRamp);
            ASSERT_TRUE(w.project->prepared);
            ASSERT_TRUE(takeCursorsOff().empty()) << "the window at rest shows no busy cursor";
            QApplication::setOverrideCursor(Qt::CrossCursor);

            options->performance.liveToneMapping = r.liveAtStart;
            if (r.end == startRefused)
                simulateResourceShortage(resourceKind_t::job, 1, false);
            w.preview->doToneMapping(probe::find<histogramGroup>(w));
            ASSERT_TRUE(w.preview->isRunning());
            options->performance.liveToneMapping = r.liveAtEnd;
            switch (r.end) {
            case anotherRequestKept:
                w.preview->doToneMapping(probe::find<tonemappingGroup>(w));
                EXPECT_TRUE(w.preview->toneMappingPending());
                break;
            case passStopped:
                w.preview->stopToneMappingWorkers();
                break;
            case windowClosed:
            case windowGone:
                // The pass's work has ended; its end waits in the event queue.
                w.preview->waitForPass();
                ASSERT_TRUE(w.preview->isRunning());
                if (r.end == windowClosed) {
                    messageAnswer = styledMessageBox::Yes; // "Do you really want to exit?"
                    EXPECT_TRUE(w.close());
                }
                window.reset();
                break;
            case passEnds:
            case startRefused:
                break;
            }
            if (window) {
                EXPECT_TRUE(waitFor([&] { return idle(); }));
            }
            simulateResourceShortage(resourceKind_t::job, 0);
            EXPECT_EQ(takeCursorsOff(), othersOnly);
            window.reset();
        }
    }
}

// The window gone while the preparation of a new HDR image runs, or with
// its end queued: the preparation's busy cursor goes with it. Twice.
TEST_F(previewCursorTest, aWindowGoneDuringThePreparationLeavesNoBusyCursor)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        abortBackgroundFlag = false;
        window.reset(new mainWindow);
        window->show();
        QApplication::setOverrideCursor(Qt::CrossCursor);
        ASSERT_TRUE(plantHdrScene(*window, 64, 48, planeRamp));
        ASSERT_TRUE(window->preview->toneMappingPreparing());
        window.reset();
        EXPECT_EQ(takeCursorsOff(), othersOnly);
    }
}

} // namespace
