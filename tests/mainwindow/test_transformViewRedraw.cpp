// A turn of the picture while the window goes on: the window resized and
// the view painted again while the worker rewrites the image and its maps in
// place (no frame may be drawn from them until it has ended; the new size is
// drawn once the turned picture is there), and a second turn asked for while
// the first still waits for a preview pass to end.

#include "app/sharedFlags.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "project/processingProject.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QImage>
#include <QMutexLocker>
#include <QSignalSpy>
#include <cstring>
#include <vector>

namespace {

class transformViewRedrawTest : public sceneWindowTest
{
protected:
    // A dark 320 x 200 ramp, tone mapped.
    mainWindow &openRamp()
    {
        return openSceneOf(320, 200, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + x * 0.001f;
            rgb[1] = 0.01f + y * 0.001f;
            rgb[2] = 0.05f;
        });
    }
};

// Bright magenta where the picture is a dark grey-blue ramp: a frame that
// shows it was drawn from the buffers while they were being rewritten.
bool showsRewriteMarker(const QImage &frame)
{
    for (int y = 0; y < frame.height(); y += 4)
        for (int x = 0; x < frame.width(); x += 4) {
            const QRgb c = frame.pixel(x, y);
            if (qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 80)
                return true;
        }
    return false;
}

} // namespace

// The turn is held before it changes anything (the render lock is taken
// here); its rewrite of the image is stood in for by a bright marker in
// every level. A resize and a paint meanwhile draw nothing from the image
// and start no redraw of their own; once the turn has ended the view shows
// the turned picture at the new size.
TEST_F(transformViewRedrawTest, aResizeDuringATurnDrawsNothingFromTheImage)
{
    mainWindow &w = openRamp();
    ASSERT_FALSE(HasFailure());
    processingProject *p = w.project;
    mainWorkspace *workspace = w.view->workspace();
    mainImageArea *area = workspace->canvas();
    ASSERT_FALSE(showsRewriteMarker(area->grab().toImage()));

    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    {
        QMutexLocker hold(&toneMappingMutex);
        probe::action(w, "rotateCwAct")->trigger();
        ASSERT_TRUE(w.transform->transformRunning());
        std::vector<std::vector<uint8_t>> kept;
        for (int l = 0; l < p->hdrImage.levelCount; ++l) {
            auto *f = static_cast<float *>(p->hdrImage.levels[l].data);
            const size_t n = size_t(p->hdrImage.levels[l].width) * p->hdrImage.levels[l].height;
            kept.emplace_back(reinterpret_cast<uint8_t *>(f), reinterpret_cast<uint8_t *>(f + n * 3));
            for (size_t i = 0; i < n; ++i) {
                f[i * 3] = f[i * 3 + 2] = 50.0f;
                f[i * 3 + 1] = 0.0f;
            }
        }
        const QSize before = area->size();
        w.resize(1000, 700);
        QCoreApplication::sendPostedEvents();
        ASSERT_NE(area->size(), before);
        const QImage during = area->grab().toImage();
        EXPECT_FALSE(showsRewriteMarker(during));
        EXPECT_FALSE(workspace->redrawTimer().isActive());
        for (int l = 0; l < p->hdrImage.levelCount; ++l)
            std::memcpy(p->hdrImage.levels[l].data, kept[size_t(l)].data(), kept[size_t(l)].size());
    }
    ASSERT_TRUE(waitFor([&] { return done.count() > 0 && idle(); }));
    ASSERT_TRUE(done.first().at(0).toBool());
    EXPECT_EQ(p->width, 200);
    const QImage after = area->grab().toImage();
    EXPECT_FALSE(showsRewriteMarker(after));
    EXPECT_TRUE(area->windowBuffersValid());
    EXPECT_NE(after.pixel(after.width() / 2, after.height() / 2), after.pixel(0, 0)) << "the picture is drawn";
}

// A turn asked for while a preview pass still runs waits for the pass; a
// second turn asked for meanwhile (a quick second press) finds the controls
// off and starts nothing of its own: the picture is turned once, and the
// window ends with its controls on and no busy cursor left behind.
TEST_F(transformViewRedrawTest, aSecondTurnWhileTheFirstWaitsForThePreviewStartsNothing)
{
    mainWindow &w = openRamp();
    ASSERT_FALSE(HasFailure());
    // A cursor an earlier test left behind is not this window's.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    processingProject *p = w.project;
    QAction *turn = probe::action(w, "rotateCwAct");
    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    // The pass is held at the render lock until the turn waits for it.
    toneMappingMutex.lock();
    bool released = false;
    w.preview->doToneMapping(probe::find<histogramGroup>(w));
    ASSERT_TRUE(w.preview->isRunning());
    QMetaObject::invokeMethod(turn, &QAction::trigger, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &w,
        [&released] {
            released = true;
            toneMappingMutex.unlock();
        },
        Qt::QueuedConnection);
    turn->trigger();
    if (!released)
        toneMappingMutex.unlock();
    ASSERT_TRUE(released) << "the turn waited for the pass without taking events";
    ASSERT_TRUE(waitFor([&] { return done.count() > 0 && idle(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(done.first().at(0).toBool());
    EXPECT_EQ(p->width, 200);
    EXPECT_EQ(p->height, 320);
    EXPECT_TRUE(w.interfaceEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "a busy cursor was left behind";
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << m.text.toStdString();
}

// The window closed while the picture is turned (the plug-in's exit
// question offers a save of the result, which reads the image the turn
// rewrites): the close waits for the turn, and the question comes once it
// has ended. Cancelled, the window stays with the turned picture.
TEST_F(transformViewRedrawTest, aCloseDuringATurnAsksOnlyOnceTheTurnHasEnded)
{
    startParams.plugin = true;
    mainWindow &w = openRamp();
    ASSERT_FALSE(HasFailure());
    processingProject *p = w.project;
    std::vector<bool> askedDuringTurn;
    styledMessageBox::setMessageHook([&](int, const QString &, const QString &, int) {
        askedDuringTurn.push_back(w.transform->transformRunning());
        return int(styledMessageBox::Cancel);
    });
    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    {
        QMutexLocker hold(&toneMappingMutex);
        probe::action(w, "rotateCwAct")->trigger();
        ASSERT_TRUE(w.transform->transformRunning());
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(askedDuringTurn.empty()) << "asked while the picture was turned";
    }
    ASSERT_TRUE(waitFor([&] { return done.count() > 0 && idle() && !askedDuringTurn.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(askedDuringTurn.size(), 1u);
    EXPECT_FALSE(askedDuringTurn.front());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(p->width, 200);
    EXPECT_TRUE(w.interfaceEnabled());
}
