// A result saved, then turned: the picture in the window is no longer the
// one in the file, so closing asks again, on every tab the turn can be
// made from.

#include "panels/filterGroup.h"
#include "panels/postProcessingControl.h"
#include "windowFixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

class turnAfterSaveTest : public sceneWindowTest
{
protected:
    // Nothing runs any more, the Postprocessing tab's passes included.
    bool settled()
    {
        return waitFor([&] {
            return idle() && window->interfaceEnabled() && !window->preview->postProcessingPreparing()
                   && !probe::find<postProcessingControl>(*window)->isRunning();
        });
    }
    bool save(const QString &path)
    {
        QSignalSpy ended(window->saving.get(), &windowSaving::resultSaveEnded);
        window->saving->saveResultSlot(false, nullptr, false, path, false);
        QElapsedTimer t;
        t.start();
        while (ended.isEmpty() && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return !ended.isEmpty() && ended.first().at(0).toBool();
    }
    // Whether closing asks "Do you really want to exit?" (answered No: the
    // window stays). Not asked, the window has closed.
    bool exitAsked()
    {
        const size_t before = messages.size();
        messageAnswer = styledMessageBox::No;
        const bool closed = window->close();
        messageAnswer = styledMessageBox::Yes;
        bool asked = false;
        for (size_t i = before; i < messages.size(); ++i)
            asked = asked || messages[i].text == "Do you really want to exit?";
        EXPECT_NE(closed, asked);
        return asked;
    }
};

} // namespace

// Saved on the Tone mapping tab, on the Postprocessing tab without a filter
// and with one, then turned a quarter: the close asks, as for any result
// not saved. On the Postprocessing tab it used to go without a word, and the
// turned picture was lost.
TEST_F(turnAfterSaveTest, closingAsksAgainAfterASavedResultIsTurned)
{
    const struct {
        const char *what;
        int tab;
        bool filtered;
    } rows[] = {
        {"Tone mapping tab", 1, false},
        {"Postprocessing tab, no filter", 2, false},
        {"Postprocessing tab, a blur applied", 2, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        messages.clear();
        messageAnswer = styledMessageBox::Yes;
        mainWindow &w = openSceneOf(160, 100, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + 0.004f * float(x) + ((x / 8 + y / 8) % 2 ? 0.3f : 0.0f);
            rgb[1] = 0.02f + 0.003f * float(y);
            rgb[2] = 0.05f + 0.002f * float(x + y);
        });
        ASSERT_TRUE(probe::showProcessingTab(w, r.tab));
        ASSERT_TRUE(settled());
        if (r.filtered) {
            gaussianBlurGroup *blur = probe::find<gaussianBlurGroup>(w);
            blur->headerButton()->click();
            blur->applyButton->click();
            ASSERT_TRUE(waitFor([&] { return blur->undoButton->isEnabled(); }));
            ASSERT_TRUE(settled());
        }
        ASSERT_TRUE(save(dir + "/result.tif")) << qPrintable(w.saving->lastSaveFailure());
        QSignalSpy turned(w.transform.get(), &windowTransform::transformFinished);
        probe::action(w, "rotateCwAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return turned.count() > 0; }));
        ASSERT_TRUE(turned.first().at(0).toBool());
        ASSERT_TRUE(settled());
        EXPECT_EQ(w.project->width, 100);
        EXPECT_TRUE(exitAsked());
    }
}
