// The second time after memory ran short, through the window. Each piece of
// work a person starts (loading photos, Generate HDR and the tone-mapping
// preparation after it, the full-size tone mapping, a filter, saving the
// result and the project) is refused once for want of memory (a buffer or
// the thread it runs on) and then asked for again with the memory back. The refusal is said in a box and
// leaves the window as it found it: no busy cursor, no progress bar, the
// controls enabled, nothing running, no undo step and no setting changed;
// the same action afterwards does its work, and what was good before the
// refusal (the undo steps, the filtered result) is still good.

#include "mainwindow/myProgressBar.h"
#include "panels/filterGroup.h"
#include "panels/postProcessingControl.h"
#include "panels/tonemappingGroup.h"
#include "platform/resourceShortage.h"
#include "programRun.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "windowFixture.h"

#include <QImage>
#include <QPushButton>

#include <cstdlib>
#include <optional>

namespace {

class shortageRetryTest : public sceneWindowTest
{
protected:
    void TearDown() override
    {
        simulateResourceShortage(resourceKind_t::memory, 0);
        simulateResourceShortage(resourceKind_t::job, 0);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        sceneWindowTest::TearDown();
    }

    // Nothing runs or waits, and nothing of a piece of work is left on show.
    void expectWindowAtRest(const char *when)
    {
        SCOPED_TRACE(when);
        mainWindow &w = *window;
        EXPECT_TRUE(waitFor([&] {
            return idle() && !w.photos->anyLoadRunning() && !w.photos->loadingInProgress() &&
                   !w.saving->isRunning() && w.interfaceEnabled();
        })) << "the window stays busy";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left";
        EXPECT_FALSE(probe::find<myProgressBar>(w, "progressBar")->isVisibleTo(&w)) << "the progress bar is left";
        EXPECT_FALSE(probe::find<QPushButton>(w, "breakButton")->isVisibleTo(&w)) << "the Break button is left";
        EXPECT_FALSE(breakFlag.load());
        EXPECT_FALSE(hdrBreakFlag.load());
        EXPECT_FALSE(abortBackgroundFlag.load());
        EXPECT_FALSE(w.generateHdrDialog()->running());
    }

    std::vector<quint16> result() const
    {
        const pyramid &out = window->project->outputImage;
        if (out.levelCount < 1 || !out.levels[0].data)
            return {};
        const auto *d = static_cast<const quint16 *>(out.levels[0].data);
        return std::vector<quint16>(d, d + size_t(out.levels[0].width) * out.levels[0].height * 3);
    }
};

// The mean difference per sample between an 8-bit picture and a 16-bit
// result of its size (the top byte of each sample); -1 when the sizes differ.
double meanDifferenceToResult(const QImage &picture, const std::vector<quint16> &rgb16, int width, int height)
{
    if (picture.size() != QSize(width, height) || rgb16.size() != size_t(width) * height * 3)
        return -1;
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = picture.pixel(x, y);
            const quint16 *s = &rgb16[(size_t(y) * width + x) * 3];
            sum += std::abs(qRed(p) - (s[0] >> 8)) + std::abs(qGreen(p) - (s[1] >> 8)) +
                   std::abs(qBlue(p) - (s[2] >> 8));
        }
    return sum / (double(width) * height * 3);
}

} // namespace

// The window's work in the order a person does it, each step refused once
// (every large buffer from the first on, or the next piece of long work),
// then done again. After each refusal the window is at rest, its history
// and the tone settings as before; the second time the step works.
TEST_F(shortageRetryTest, eachStepRefusedForWantOfMemoryWorksTheSecondTime)
{
    const QStringList photos = windowSceneBracket(dir, "room");
    ASSERT_EQ(photos.size(), 3);
    window.reset(new mainWindow);
    mainWindow &w = *window;
    w.resize(1200, 800);
    w.show();
    QApplication::setActiveWindow(&w);
    processingProject *p = w.project;
    const QString out = dir + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    const QString saved = out + "/room.jpg", project = out + "/room.lmpx";

    auto *blur = probe::find<gaussianBlurGroup>(w);
    ASSERT_NE(blur, nullptr);
    auto filterDone = [&] {
        const auto *control = w.findChild<postProcessingControl *>();
        return control && !control->isRunning() && w.interfaceEnabled() && idle();
    };
    bool mergeWanted = false, shortAfterMerge = false;
    generateHDR::setExecHook([&](generateHDR *d) {
        if (!mergeWanted)
            return 0;
        d->show();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        probe::find<QPushButton>(*d, "generateButton")->click();
        EXPECT_TRUE(waitFor([&] { return !d->running(); }));
        // The merged image is handed over; what follows finds no thread
        // (the image's buffers are there from the first merge).
        if (shortAfterMerge)
            simulateResourceShortage(resourceKind_t::job, 1, true);
        const int r = d->result();
        // A merge that failed keeps the dialog open, as for a person, who
        // then closes it.
        if (d->isVisible())
            d->reject();
        return r;
    });
    std::vector<quint16> fullSize, filteredOnce;
    bool saveOk = false;
    double gammaBefore = 0;

    struct step_t {
        const char *what;
        std::optional<resourceKind_t> shortage; // none: act() simulates it itself
        const char *message;                    // a part of the box that says why
        std::function<void()> act;
        std::function<void()> again;   // the second time, when it is not act()
        std::function<void()> refused; // what holds after the refusal
        std::function<void()> done;    // what holds after the second time
    };
    const step_t steps[] = {
        {"loading the photos", resourceKind_t::memory, "Not enough memory!",
         [&] {
             w.photos->addImages(photos);
             EXPECT_TRUE(waitForLoading(w));
         },
         nullptr,
         [&] { EXPECT_TRUE(p->photos.isEmpty()); },
         [&] { EXPECT_EQ(p->photos.size(), 3); }},
        {"Generate HDR", resourceKind_t::memory, "Not enough memory!",
         [&] {
             mergeWanted = true;
             w.showGenerateHDR(false);
             mergeWanted = false;
         },
         nullptr,
         [&] {
             EXPECT_FALSE(p->hdrState.readyForToneMapping());
             EXPECT_FALSE(probe::action(w, "saveAsAct")->isEnabled());
             EXPECT_TRUE(probe::action(w, "generateHdrAct")->isEnabled()) << "no second merge offered";
         },
         [&] {
             EXPECT_TRUE(waitFor([&] { return p->prepared && idle(); }));
             EXPECT_TRUE(p->hdrState.readyForToneMapping());
         }},
        // A second merge whose tone-mapping preparation finds no thread;
        // the Tone mapping tab asks for the preparation again.
        {"the tone-mapping preparation", std::nullopt, "Not enough memory!",
         [&] {
             messageAnswer = styledMessageBox::Yes;
             mergeWanted = shortAfterMerge = true;
             w.showGenerateHDR(false);
             mergeWanted = shortAfterMerge = false;
             EXPECT_TRUE(waitFor([&] { return idle(); }));
             simulateResourceShortage(resourceKind_t::job, 0);
             messageAnswer = styledMessageBox::Ok;
         },
         [&] {
             probe::showProcessingTab(w, 1);
             EXPECT_TRUE(waitFor([&] { return idle(); }));
         },
         [&] {
             EXPECT_TRUE(p->hdrState.hdrPresent);
             EXPECT_FALSE(p->prepared);
             EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 0);
         },
         [&] {
             EXPECT_TRUE(p->prepared);
             EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 1);
             // A tone change to undo later: the refusals below must not
             // come between it and its undo.
             gammaBefore = p->layerSettings[0].gamma;
             probe::find<tonemappingGroup>(w)->gamma->setValue(1.6);
             EXPECT_TRUE(waitFor([&] { return idle(); }));
             EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, 1.6);
         }},
        // One layer's full-size tone mapping needs no memory of its own: it is
        // refused the thread it runs on.
        {"the full-size tone mapping", resourceKind_t::job, "could not be tone mapped",
         [&] {
             messageAnswer = styledMessageBox::Yes;
             probe::showProcessingTab(w, 2);
             EXPECT_TRUE(waitFor([&] { return !w.preview->postProcessingPreparing() && idle(); }));
             messageAnswer = styledMessageBox::Ok;
         },
         nullptr,
         [&] {
             EXPECT_FALSE(w.preview->preparedForPostProcessing);
             EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 1);
             EXPECT_TRUE(probe::processingTabs(w)->isEnabled()) << "the failed pass left the tabs off";
         },
         [&] {
             EXPECT_TRUE(w.preview->preparedForPostProcessing);
             EXPECT_TRUE(probe::processingTabs(w)->isEnabled());
             fullSize = result();
             EXPECT_EQ(fullSize.size(), size_t(p->width) * p->height * 3);
             EXPECT_FALSE(blur->undoButton->isEnabled());
         }},
        {"a filter", resourceKind_t::memory, "could not be applied",
         [&] {
             if (!blur->isOpened())
                 blur->headerButton()->click();
             blur->applyButton->click();
             EXPECT_TRUE(waitFor(filterDone));
         },
         nullptr,
         [&] {
             EXPECT_TRUE(result() == fullSize) << "the refused filter changed the result";
             EXPECT_FALSE(blur->undoButton->isEnabled()) << "an undo step of a filter that never ran";
         },
         [&] {
             filteredOnce = result();
             EXPECT_FALSE(filteredOnce == fullSize);
             EXPECT_TRUE(blur->undoButton->isEnabled());
         }},
        {"a second filter", resourceKind_t::memory, "could not be applied",
         [&] {
             blur->applyButton->click();
             EXPECT_TRUE(waitFor(filterDone));
         },
         nullptr,
         [&] {
             EXPECT_TRUE(result() == filteredOnce) << "the refused filter changed the result";
             EXPECT_TRUE(blur->undoButton->isEnabled()) << "the first filter's undo step is lost";
             // Undo takes back the first filter, the last that ran; applied
             // again it gives the same result.
             blur->undoButton->click();
             EXPECT_TRUE(waitFor(filterDone));
             EXPECT_TRUE(result() == fullSize) << "undo did not take back the first filter";
             blur->applyButton->click();
             EXPECT_TRUE(waitFor(filterDone));
             EXPECT_TRUE(result() == filteredOnce);
         },
         [&] {
             EXPECT_FALSE(result() == filteredOnce);
             // Its undo step goes back to the first filter's result.
             blur->undoButton->click();
             EXPECT_TRUE(waitFor(filterDone));
             EXPECT_TRUE(result() == filteredOnce);
         }},
        // The save of an 8-bit picture goes row by row: it is refused its
        // thread.
        {"saving the result", resourceKind_t::job, "Not enough memory!",
         [&] {
             QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
             w.saving->saveResultSlot(false, nullptr, false, saved, false);
             EXPECT_TRUE(waitFor([&] { return !ended.isEmpty(); }));
             saveOk = !ended.isEmpty() && ended.first().at(0).toBool();
         },
         nullptr,
         [&] {
             EXPECT_FALSE(saveOk);
             EXPECT_EQ(testSupport::readFile(saved), QByteArray("the result saved before"));
             EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"room.jpg", "room.lmpx"}));
         },
         [&] {
             EXPECT_TRUE(saveOk) << qPrintable(w.saving->lastSaveFailure());
             // The result written is the one of the first filter, the
             // last that succeeded.
             const QImage picture(saved);
             const double toGood = meanDifferenceToResult(picture, filteredOnce, p->width, p->height);
             const double toUnfiltered = meanDifferenceToResult(picture, fullSize, p->width, p->height);
             EXPECT_GE(toGood, 0);
             EXPECT_LT(toGood, toUnfiltered);
             EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"room.jpg", "room.lmpx"}));
         }},
        // The project file is written in blocks: its save is refused its
        // thread.
        {"saving the project with its HDR image", resourceKind_t::job, "Not enough memory!",
         [&] {
             if (probe::processingTabs(w)->currentIndex() != 1) {
                 messageAnswer = styledMessageBox::Yes;
                 probe::showProcessingTab(w, 1);
                 EXPECT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
                 messageAnswer = styledMessageBox::Ok;
             }
             saveOk = saveWindowProject(w, project, true);
         },
         nullptr,
         [&] {
             EXPECT_FALSE(saveOk);
             EXPECT_EQ(testSupport::readFile(project), QByteArray("the project saved before"));
             EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"room.jpg", "room.lmpx"}));
         },
         [&] {
             EXPECT_TRUE(saveOk);
             EXPECT_NE(testSupport::readFile(project), QByteArray("the project saved before"));
             EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"room.jpg", "room.lmpx"}));
         }},
    };
    ASSERT_TRUE(testSupport::writeFile(saved, "the result saved before"));
    ASSERT_TRUE(testSupport::writeFile(project, "the project saved before"));

    for (const step_t &s : steps) {
        SCOPED_TRACE(s.what);
        const int rows = w.history->rowCount();
        const int current = w.history->currentRow();
        const double gamma = p->layerSettings[0].gamma;
        messages.clear();
        if (s.shortage)
            simulateResourceShortage(*s.shortage, 1, true);
        s.act();
        if (s.shortage)
            simulateResourceShortage(*s.shortage, 0);
        EXPECT_FALSE(messages.empty()) << "no box says why";
        EXPECT_TRUE(hasMessage(messages, s.message)) << qPrintable(messages.empty() ? QString() : messages[0].text);
        for (const shownMessage_t &m : messages) {
            if (m.kind != styledMessageBox::Confirmation) {
                EXPECT_EQ(m.kind, int(styledMessageBox::Error)) << qPrintable(m.text);
            }
        }
        expectWindowAtRest("refused");
        EXPECT_EQ(w.history->rowCount(), rows) << "the refusal left an undo step";
        EXPECT_EQ(w.history->currentRow(), current);
        EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, gamma);
        s.refused();
        if (HasFatalFailure())
            return;

        messages.clear();
        (s.again ? s.again : s.act)();
        for (const shownMessage_t &m : messages)
            if (m.kind == styledMessageBox::Error)
                ADD_FAILURE() << "the second time: " << qPrintable(m.text);
        expectWindowAtRest("the second time");
        s.done();
        if (HasFailure())
            return;
    }

    // Undo, after all the refusals, goes to the step before the tone change.
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    ASSERT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
    w.history->undo();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, gammaBefore);
    w.history->redo();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, 1.6);
}

// The window started with photos on the command line finds no memory for
// its project: the start-up error is the one box (main shows it, and ends
// the program once it is answered). While that box waits, the event loop
// runs the window's queued start: the photos used to be loaded then, and
// their loading said "Not enough memory!" in a second box on top of it.
// Started again with the memory there, the same photos load.
TEST_F(shortageRetryTest, aWindowThatCannotStartForWantOfMemoryOpensNothingMore)
{
    const QStringList photos = windowSceneBracket(dir, "start");
    ASSERT_EQ(photos.size(), 3);
    startParams.inputPhoto = photos;
    for (const bool memoryBack : {false, true}) {
        SCOPED_TRACE(memoryBack ? "started again with the memory back" : "started short of memory");
        messages.clear();
        simulateResourceShortage(resourceKind_t::memory, memoryBack ? 0 : 1);
        window.reset(new mainWindow);
        mainWindow &w = *window;
        EXPECT_EQ(w.startupError, !memoryBack);
        w.resize(1200, 800);
        w.show();
        // What waits in the event loop runs, as it does under main's box,
        // until every load it started has ended.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitFor([&] { return !w.photos->loadingInProgress() && !w.photos->anyLoadRunning(); }));
        QCoreApplication::processEvents();
        if (!memoryBack) {
            EXPECT_TRUE(w.startupErrorText.contains("Not enough memory!")) << w.startupErrorText.toStdString();
            EXPECT_EQ(messages.size(), 0u) << "a box besides the start-up error: "
                                           << (messages.empty() ? "" : messages.front().text.toStdString());
        } else {
            // The photos carry no EXIF: the window asks for their EV values.
            EXPECT_FALSE(hasMessage(messages, "Not enough memory!"));
            EXPECT_EQ(w.project->photos.size(), 3);
        }
        window.reset();
    }
}

// The view's next frame finds no memory for its picture (Qt's own
// allocations, the spare picture or the pixmap, which come back null under a
// capped address space): the earlier frame stays on show, the shortage is
// said once however many frames meet it, and the next frame with the memory
// there is drawn. A second shortage after that is said again. The null
// picture used to be drawn into as if whole.
TEST_F(shortageRetryTest, aViewFrameWithoutMemoryKeepsTheEarlierOne)
{
    mainWindow &w = openSceneOf(320, 200, [](int x, int y, float *rgb) {
        rgb[0] = 0.02f + float((x / 9 + y / 7) % 13) * 0.05f;
        rgb[1] = rgb[0] * 0.6f;
        rgb[2] = 0.3f - rgb[0] * 0.2f;
    });
    mainImageArea *area = w.view->workspace()->canvas();
    ASSERT_NE(area, nullptr);
    const QImage before = area->grab().toImage();
    const QByteArray savedSetting = qgetenv("LUMIDRA_SIMULATE_SHORTAGE");
    auto memoryBoxes = [&] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const shownMessage_t &m) { return m.text.contains("Not enough memory!"); });
    };
    messages.clear();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "the first shortage" : "a shortage after a frame was drawn again");
        const QImage shown = area->grab().toImage();
        area->viewState().showSource = !area->viewState().showSource;
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", "memory@viewFrame");
        const quint64 shortagesBefore = resourceShortageCount();
        for (int frame = 0; frame < 3; ++frame) {
            area->renderView();
            area->renderView(true);
        }
        QCoreApplication::processEvents();
        EXPECT_GT(resourceShortageCount(), shortagesBefore);
        EXPECT_EQ(memoryBoxes(), round) << "one box a shortage";
        EXPECT_TRUE(area->grab().toImage() == shown) << "the earlier frame stays on show";

        qunsetenv("LUMIDRA_SIMULATE_SHORTAGE");
        area->renderView();
        QCoreApplication::processEvents();
        EXPECT_EQ(memoryBoxes(), round);
        EXPECT_FALSE(area->grab().toImage() == shown) << "the frame with the memory back is drawn";
    }
    EXPECT_TRUE(area->grab().toImage() == before) << "the source shown twice is the view of the start";

    // The same when the view grows and its picture of the new size finds no
    // memory: the earlier frame stays, at its size, said once; with the
    // memory back the next paint draws the new size.
    {
        SCOPED_TRACE("the view grown");
        const QSize earlierSize = area->size();
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", "memory@viewFrame");
        w.resize(1400, 950);
        ASSERT_TRUE(waitFor([&] { return area->width() > earlierSize.width(); }));
        const QImage grown = area->grab().toImage();
        area->grab();
        QCoreApplication::processEvents();
        EXPECT_EQ(memoryBoxes(), 3);
        EXPECT_TRUE(grown.copy(QRect(QPoint(0, 0), before.size())) == before) << "the earlier frame stays";
        qunsetenv("LUMIDRA_SIMULATE_SHORTAGE");
        area->grab();
        QCoreApplication::processEvents();
        EXPECT_EQ(memoryBoxes(), 3);
        EXPECT_EQ(area->deviceSize(), area->size());
        EXPECT_EQ(area->renderImage().size(), area->size());
    }
    if (!savedSetting.isNull())
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", savedSetting);
}

// The window resized while the view's rows for the new size find no memory
// (a vector that throws under a capped address space, inside the paint that
// made them: the program used to end there). The earlier frame stays, with
// the buffers it was drawn from, and the shortage is said once however many
// paints meet it; with the memory back the next paint draws the new size.
// The second resize that meets a shortage says so again.
TEST_F(shortageRetryTest, aViewWhoseRowsFindNoMemoryOnAResizeKeepsItsFrame)
{
    mainWindow &w = openSceneOf(320, 200, [](int x, int y, float *rgb) {
        rgb[0] = 0.05f + float((x / 11 + y / 5) % 9) * 0.08f;
        rgb[1] = 0.4f - rgb[0] * 0.3f;
        rgb[2] = rgb[0] * 0.5f;
    });
    mainImageArea *area = w.view->workspace()->canvas();
    ASSERT_NE(area, nullptr);
    const QByteArray savedSetting = qgetenv("LUMIDRA_SIMULATE_SHORTAGE");
    auto memoryBoxes = [&] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const shownMessage_t &m) { return m.text.contains("Not enough memory!"); });
    };
    messages.clear();
    const struct {
        const char *what;
        QSize windowSize;
    } resizes[] = {{"the window grown", QSize(1400, 950)}, {"the window shrunk again", QSize(1100, 760)}};
    int round = 0;
    for (const auto &r : resizes) {
        SCOPED_TRACE(r.what);
        ++round;
        const QSize earlierSize = area->size();
        const QSize earlierDevice = area->deviceSize();
        const QImage earlierFrame = area->grab().toImage();
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", "memory@viewBuffers");
        const quint64 shortagesBefore = resourceShortageCount();
        w.resize(r.windowSize);
        ASSERT_TRUE(waitFor([&] { return area->size() != earlierSize; }));
        const QImage kept = area->grab().toImage();
        area->grab();
        area->renderView();
        QCoreApplication::processEvents();
        EXPECT_GT(resourceShortageCount(), shortagesBefore);
        EXPECT_EQ(memoryBoxes(), round) << "one box a shortage";
        EXPECT_EQ(area->deviceSize(), earlierDevice) << "the buffers of the earlier size stay";
        EXPECT_EQ(area->renderImage().size(), earlierDevice);
        const QSize common = earlierFrame.size().boundedTo(kept.size());
        EXPECT_TRUE(kept.copy(QRect(QPoint(0, 0), common)) == earlierFrame.copy(QRect(QPoint(0, 0), common)))
            << "the earlier frame stays on show";

        qunsetenv("LUMIDRA_SIMULATE_SHORTAGE");
        const QImage drawn = area->grab().toImage();
        QCoreApplication::processEvents();
        EXPECT_EQ(memoryBoxes(), round);
        EXPECT_EQ(area->deviceSize(), area->size());
        EXPECT_EQ(area->renderImage().size(), area->size());
        EXPECT_EQ(drawn.size(), area->size());
        EXPECT_FALSE(drawn == kept) << "the frame of the new size is drawn";
    }
    if (!savedSetting.isNull())
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", savedSetting);
}

