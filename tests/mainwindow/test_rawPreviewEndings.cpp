// The RAW dialog of the window with "Auto preview" on, ended while a preview
// decode still runs: accepted, cancelled, closed, or left for the other file
// of the bracket, right after a changed setting started a new preview and a
// second change came while it ran. Several times in one window, with either
// engine: every ending returns to the window, the dialog is usable again at
// its next opening, the busy cursor goes, and an accepted load decodes the
// photos with the settings chosen last.

#include "hdrdialogs/loadOptionDialogs.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "widgets/slider.h"
#include "windowFixture.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QTimer>

namespace {

enum class rawEnding_t { accept, cancel, close, otherFile };

// One opening of the dialog: how it ends, and whether it ends while the
// preview of its showing runs (else it first waits for that preview and
// starts a new one by a change).
struct rawShowing_t {
    rawEnding_t ending;
    bool duringShowPreview;
};

struct rawRound_t {
    const char *what;
    bool sameForAll;                      // "Use the same settings ..." at the ending
    std::vector<rawShowing_t> showings;   // in the order the dialog opens
    bool loads;                           // the photos are loaded in the end
    double contrast;                      // set while a preview runs; the decoders' scale
};

class rawPreviewEndingsTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("rawPreviewEndings");
        options->scratchpad.pathCurrent = dir + "/scratch";
        QDir().mkpath(options->scratchpad.pathCurrent);
        options->colorManagement.enabled = false;
        options->loadRAW.autoPreview = true;
        // A run ended by an earlier test may leave a pending exit that ends
        // the next dialog's loop at once: a throwaway loop takes it.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::connect(&answerer, &QTimer::timeout, [this] { answer(); });
        answerer.start(20);
    }

    // Plays the current round's next showing on the RAW dialog when it is
    // open (the window's exec() loop runs this timer).
    void answer()
    {
        rawLoadOptions *d = window && window->loadOptions() ? window->loadOptions()->rawDialogIfMade() : nullptr;
        if (!d || !d->isVisible() || next >= round->showings.size())
            return;
        const rawShowing_t &s = round->showings[next];
        if (!s.duringShowPreview && !d->isEnabled())
            return; // the preview of the showing still runs: wait for its end
        ++next;
        auto *other = probe::find<QGroupBox>(*d, "otherGroup");
        auto *contrast = probe::find<slider>(*d, "contrastSlider");
        auto *brightness = probe::find<slider>(*d, "brightnessSlider");
        // A changed setting starts a preview when none runs (the dialog is
        // disabled while one does; program code still changes its controls).
        other->setChecked(true);
        contrast->setValue(round->contrast);
        // A second change while that preview decodes.
        brightness->setValue(1.0);
        probe::find<QCheckBox>(*d, "sameSettingsCheck")->setChecked(round->sameForAll);
        endedWhileRunning.push_back(!d->isEnabled());
        switch (s.ending) {
        case rawEnding_t::accept:
            d->acceptLoad();
            break;
        case rawEnding_t::cancel:
            d->reject();
            break;
        case rawEnding_t::close:
            d->close();
            break;
        case rawEnding_t::otherFile:
            probe::find<QComboBox>(*d, "fileChooser")->setCurrentIndex(d->currentFileIndex() == 0 ? 1 : 0);
            break;
        }
        // Ended, the dialog has taken the running preview's result.
        enabledAfterEnding.push_back(d->isEnabled() && !d->isVisible());
        cursorAfterEnding.push_back(QApplication::overrideCursor() == nullptr);
    }

    // File > Close, its question answered Yes.
    void closeRawProject(mainWindow &w)
    {
        const int answer = messageAnswer;
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "closeAct")->trigger();
        messageAnswer = answer;
        ASSERT_TRUE(w.project->photos.isEmpty());
    }

    QString dir;
    QTimer answerer;
    mainWindow *window = nullptr;
    const rawRound_t *round = nullptr;
    size_t next = 0;
    std::vector<bool> endedWhileRunning, enabledAfterEnding, cursorAfterEnding;
};

} // namespace

TEST_F(rawPreviewEndingsTest, endingTheDialogWhileAPreviewRunsReturnsToTheWindowEveryTime)
{
    const QString dng = testSupport::testDataFile("raw/colorchart.dng");
    if (dng.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    QStringList bracket;
    for (const char *name : {"first.dng", "second.dng"}) {
        ASSERT_TRUE(QFile::copy(dng, dir + "/" + name));
        bracket << dir + "/" + name;
    }
    using e = rawEnding_t;
    const rawRound_t rounds[] = {
        {"accepted while a changed setting's preview runs", true, {{e::accept, false}}, true, 1.5},
        {"cancelled while the opening's preview runs", true, {{e::cancel, true}}, false, 1.2},
        {"closed while a changed setting's preview runs", true, {{e::close, false}}, false, 1.3},
        {"the other file picked, then accepted while its preview runs", true,
         {{e::otherFile, true}, {e::accept, true}}, true, 1.8},
        {"each file accepted on its own while its opening's preview runs", false,
         {{e::accept, true}, {e::accept, true}}, true, 1.1},
        {"cancelled at the second file", false, {{e::accept, false}, {e::cancel, true}}, false, 1.4},
        {"accepted once more", true, {{e::accept, false}}, true, 2.0},
    };
    for (const bool libraw : {false, true}) {
        SCOPED_TRACE(libraw ? "LibRaw" : "dcraw");
        options->loadRAW.useLibraw = libraw;
        mainWindow w;
        window = &w;
        for (const rawRound_t &r : rounds) {
            SCOPED_TRACE(r.what);
            round = &r;
            next = 0;
            endedWhileRunning.clear();
            enabledAfterEnding.clear();
            cursorAfterEnding.clear();
            messages.clear();
            w.photos->addImages(bracket);
            ASSERT_TRUE(waitForLoading(w)) << "the load did not end";
            ASSERT_EQ(next, r.showings.size()) << "the dialog opened another number of times";
            for (size_t i = 0; i < r.showings.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(endedWhileRunning[i]) << "no preview ran when the dialog was ended";
                EXPECT_TRUE(enabledAfterEnding[i]) << "the ended dialog was left disabled or shown";
                EXPECT_TRUE(cursorAfterEnding[i]) << "the busy cursor stayed";
            }
            if (!r.loads) {
                EXPECT_TRUE(w.project->photos.isEmpty());
                continue;
            }
            ASSERT_EQ(w.project->photos.size(), 2) << (messages.empty() ? "" : qPrintable(messages.back().text));
            for (const photoInfo_t &p : w.project->photos) {
                EXPECT_DOUBLE_EQ(p.rawInfo.scale, r.contrast) << "the setting changed last was not used";
                EXPECT_GT(p.meanBrightness, 0.0);
            }
            closeRawProject(w);
        }
        window = nullptr;
    }
}
