// The filters of the Postprocessing tab used again and at their limits,
// through the window: each filter applied twice and undone past its one undo
// step, values reset and applied again, the tab left and entered again, a
// new project after a filter, and an eyedropper left pressed when the tab
// changes.

#include "panels/filterGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/postProcessingControl.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "panels/tonemappingGroup.h"
#include "views/mainImageArea.h"
#include "widgets/colorSample.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "programRun.h"
#include "windowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <vector>

namespace {

class filterRepeatsTest : public sceneWindowTest
{
protected:
    // A scene with detail for every filter to change: a ramp with a
    // checker of bright and dark pixels over it, and single bright pixels
    // (for the median filter).
    mainWindow &openFilterScene(int width, int height)
    {
        return openSceneOf(width, height, [](int x, int y, float *rgb) {
            const float ramp = 0.02f + 0.4f * float(x % 50) / 50;
            const bool spot = x % 5 == 2 && y % 5 == 2;
            const float v = spot ? 0.95f : ((x + y) % 2) ? ramp : ramp * 0.3f;
            rgb[0] = v;
            rgb[1] = v * 0.8f;
            rgb[2] = v * 0.6f;
        });
    }
    // Enters the Postprocessing tab (saying Yes to its question) and waits
    // for the full-size result.
    bool enterFilters(mainWindow &w)
    {
        messageAnswer = styledMessageBox::Yes;
        if (!probe::showProcessingTab(w, 2))
            return false;
        return waitFor([&] { return w.preview->preparedForPostProcessing && w.interfaceEnabled() && idle(); });
    }
    std::vector<quint16> result() const
    {
        const pyramid &out = window->project->outputImage;
        if (out.levelCount < 1 || !out.levels[0].data)
            return {};
        const auto *d = static_cast<const quint16 *>(out.levels[0].data);
        return std::vector<quint16>(d, d + size_t(out.levels[0].width) * out.levels[0].height * 3);
    }
    bool filterDone(mainWindow &w)
    {
        const auto *control = w.findChild<postProcessingControl *>();
        return control && w.interfaceEnabled() && !control->isRunning() && idle();
    }
    // The blur applied to an 80 x 50 scene (its Undo offered), then File >
    // New answered Yes; the blur panel, nullptr when a step failed.
    gaussianBlurGroup *blurThenNewProject()
    {
        mainWindow &w = openFilterScene(80, 50);
        if (!enterFilters(w))
            return nullptr;
        auto *blur = probe::find<gaussianBlurGroup>(w);
        blur->headerButton()->click();
        blur->applyButton->click();
        if (!waitFor([&] { return filterDone(w); }) || !blur->undoButton->isEnabled())
            return nullptr;
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        return waitFor([&] { return idle(); }) ? blur : nullptr;
    }
    QList<filterGroup *> sliderFilters(mainWindow &w)
    {
        return {probe::find<gaussianBlurGroup>(w), probe::find<sharpenGroup>(w), probe::find<medianFilterGroup>(w),
                probe::find<bilateralFilterGroup>(w)};
    }
};

} // namespace

// Each filter applied twice changes the picture twice; the one undo step
// goes back to the picture after the first pass, a second undo changes
// nothing; the values reset to their defaults and applied again (twice)
// work the same.
TEST_F(filterRepeatsTest, eachFilterAppliedTwiceUndoneOnceAndResetAppliesAgain)
{
    mainWindow &w = openFilterScene(96, 64);
    ASSERT_TRUE(enterFilters(w));
    for (filterGroup *f : sliderFilters(w)) {
        SCOPED_TRACE(f->metaObject()->className());
        // Each filter starts from the unfiltered result: the tab is left
        // (the filtering given up) and entered again.
        ASSERT_TRUE(probe::showProcessingTab(w, 1));
        ASSERT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
        ASSERT_TRUE(enterFilters(w));
        messages.clear();
        f->headerButton()->click();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "changed values" : "default values");
            for (slider *s : f->sliders)
                if (round == 0)
                    s->setValue(s->maximum());
                else
                    s->setDefault();
            // The median replaces a pixel that differs from its neighbours
            // by more than the threshold: its strongest pass has the
            // smallest threshold, and a second pass may find nothing left.
            auto *median = qobject_cast<medianFilterGroup *>(f);
            if (median) {
                median->sliders[1]->setValue(round == 0 ? median->sliders[1]->minimum()
                                                        : median->sliders[1]->defaultValue());
                median->shape->setCurrentIndex(round == 0 ? median->shape->count() - 1 : 0);
            }
            const std::vector<quint16> before = result();
            ASSERT_FALSE(before.empty());
            f->applyButton->click();
            ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
            const std::vector<quint16> once = result();
            EXPECT_NE(once, before);
            EXPECT_TRUE(f->undoButton->isEnabled());
            f->applyButton->click();
            ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
            const std::vector<quint16> twice = result();
            if (!median) {
                EXPECT_NE(twice, once);
            }
            EXPECT_TRUE(f->undoButton->isEnabled());
            f->undoButton->click();
            ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
            EXPECT_EQ(result(), once);
            EXPECT_FALSE(f->undoButton->isEnabled());
            // Past the one step: the signal again (as a second press would
            // send it) changes nothing.
            emit f->undo();
            ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
            EXPECT_EQ(result(), once);
            EXPECT_TRUE(w.interfaceEnabled());
        }
        for (const shownMessage_t &m : messages)
            ADD_FAILURE() << m.text.toStdString();
    }
}

// Space on a panel header (as on a focused button) opens that panel and
// closes the open one; pressed twice it closes it again.
TEST_F(filterRepeatsTest, spaceOnPanelHeadersKeepsOneFilterPanelOpen)
{
    mainWindow &w = openFilterScene(40, 30);
    ASSERT_TRUE(enterFilters(w));
    const QList<toolBox *> panels = probe::findEach<toolBox, gaussianBlurGroup, sharpenGroup, medianFilterGroup,
                                                    bilateralFilterGroup, sampleTargetBalanceGroup>(w);
    auto states = [&] {
        QString s;
        for (toolBox *b : panels)
            s += b->isOpened() ? '1' : '0';
        return s;
    };
    for (toolBox *b : panels)
        if (b->isOpened())
            b->headerButton()->click();
    ASSERT_EQ(states(), "00000");
    for (int i = 0; i < panels.size(); ++i) {
        QTest::keyClick(panels[i]->headerButton(), Qt::Key_Space);
        QString open(panels.size(), '0');
        open[i] = '1';
        EXPECT_EQ(states(), open) << i;
        EXPECT_TRUE(panels[i]->headerButton()->isChecked());
    }
    // The last panel is open: twice on the third opens and closes it.
    QTest::keyClick(panels[2]->headerButton(), Qt::Key_Space);
    QTest::keyClick(panels[2]->headerButton(), Qt::Key_Space);
    EXPECT_EQ(states(), "00000");
    QTest::keyClick(panels[2]->headerButton(), Qt::Key_Space);
    EXPECT_EQ(states(), "00100");
    for (toolBox *b : panels)
        EXPECT_EQ(b->headerButton()->isChecked(), b->isOpened());
}

// A filter, then a new project with another picture: the old picture's undo
// step is not offered for the new one, and the new one's filters work.
TEST_F(filterRepeatsTest, aNewProjectAfterAFilterOffersNoUndoOfTheOldPicture)
{
    gaussianBlurGroup *blur = blurThenNewProject();
    ASSERT_NE(blur, nullptr);
    mainWindow &w = *window;
    ASSERT_TRUE(plantHdrScene(w, 30, 70, [](int x, int y, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.01f + 0.02f * float((x * 3 + y) % 11);
    }));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(); }));
    ASSERT_TRUE(enterFilters(w));
    EXPECT_FALSE(blur->undoButton->isEnabled());
    const std::vector<quint16> before = result();
    ASSERT_EQ(before.size(), size_t(30 * 70 * 3));
    emit blur->undo();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(result(), before);
    blur->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_NE(result(), before);
    blur->undoButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(result(), before);
}

// A filter, then a new project whose picture (of the same size) is not
// prepared for tone mapping (Break pressed while it was): its Postprocessing
// tab can still be shown, and there the Undo button of the old picture's
// filter must not be offered, nor bring the old picture back over the new
// one. Once the new picture is prepared its filters work and undo as usual.
TEST_F(filterRepeatsTest, aNewProjectLeftUnpreparedOffersNoUndoOfTheOldPicture)
{
    gaussianBlurGroup *blur = blurThenNewProject();
    ASSERT_NE(blur, nullptr);
    mainWindow &w = *window;
    // Break, as its button does, while the new picture is being prepared.
    breakFlag = true;
    ASSERT_TRUE(plantHdrScene(w, 80, 50, [](int x, int y, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.3f + 0.01f * float((x + 2 * y) % 7);
    }));
    ASSERT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
    ASSERT_FALSE(w.project->prepared);
    ASSERT_FALSE(breakFlag.load());
    ASSERT_EQ(probe::processingTabs(w)->currentIndex(), 0);

    ASSERT_TRUE(probe::showProcessingTab(w, 2));
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    const std::vector<quint16> before = result();
    EXPECT_FALSE(blur->undoButton->isEnabled()) << "the old picture's undo step is offered";
    blur->undoButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(result(), before) << "the old picture's data came back into the new one";

    // Prepared (the Tone mapping tab asks for it), the new picture's own
    // filter and its undo step work.
    messages.clear();
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle() && w.interfaceEnabled(); }));
    ASSERT_TRUE(enterFilters(w));
    EXPECT_FALSE(blur->undoButton->isEnabled());
    const std::vector<quint16> prepared = result();
    ASSERT_EQ(prepared.size(), size_t(80 * 50 * 3));
    blur->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_NE(result(), prepared);
    blur->undoButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(result(), prepared);
    for (const shownMessage_t &m : messages)
        if (m.kind != styledMessageBox::Confirmation)
            ADD_FAILURE() << m.text.toStdString();
}

// The same with a second merge of the photos instead of a new project: a
// blur on the first merge's picture, then Generate HDR again and Break while
// its picture is prepared. The Postprocessing tab must not offer the blur's
// Undo, which would bring the first picture back over the second.
TEST_F(filterRepeatsTest, aSecondMergeLeftUnpreparedOffersNoUndoOfTheFirstPicture)
{
    const QStringList photos = windowSceneBracket(dir, "merge");
    ASSERT_EQ(photos.size(), 3);
    window.reset(new mainWindow);
    mainWindow &w = *window;
    w.resize(1200, 800);
    w.show();
    w.addDroppedImages(photos);
    ASSERT_TRUE(waitForLoading(w));
    bool breakAtTheEnd = false;
    generateHDR::setExecHook([&](generateHDR *d) {
        d->show();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        probe::find<QPushButton>(*d, "generateButton")->click();
        EXPECT_TRUE(waitFor([&] { return !d->running(); }));
        // Break, as its button does, as the merged picture's preparation starts.
        if (breakAtTheEnd)
            breakFlag = true;
        d->hide();
        return d->result();
    });
    w.showGenerateHDR(false);
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle() && w.interfaceEnabled(); }));
    ASSERT_TRUE(enterFilters(w));
    auto *blur = probe::find<gaussianBlurGroup>(w);
    blur->headerButton()->click();
    blur->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    ASSERT_TRUE(blur->undoButton->isEnabled());

    breakAtTheEnd = true;
    messageAnswer = styledMessageBox::Yes;
    w.showGenerateHDR(false);
    generateHDR::setExecHook(nullptr);
    ASSERT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
    ASSERT_FALSE(w.project->prepared);
    ASSERT_FALSE(breakFlag.load());

    ASSERT_TRUE(probe::showProcessingTab(w, 2));
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    const std::vector<quint16> before = result();
    EXPECT_FALSE(blur->undoButton->isEnabled()) << "the first picture's undo step is offered";
    blur->undoButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(result(), before) << "the first picture's data came back into the second";
}

// Filters, then back to the Tone mapping tab (the filtering given up), a
// tone change, and the Postprocessing tab again: the new full-size result
// carries the tone change and no filter, and its undo step is not the one of
// the given-up filtering.
TEST_F(filterRepeatsTest, leavingTheFiltersAndComingBackStartsFromTheNewResult)
{
    mainWindow &w = openFilterScene(64, 48);
    ASSERT_TRUE(enterFilters(w));
    const std::vector<quint16> first = result();
    auto *sharpen = probe::find<sharpenGroup>(w);
    sharpen->headerButton()->click();
    sharpen->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    ASSERT_NE(result(), first);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        messageAnswer = styledMessageBox::Yes;
        ASSERT_TRUE(probe::showProcessingTab(w, 1));
        ASSERT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
        probe::find<tonemappingGroup>(w)->gamma->setValue(round == 0 ? 1.6 : 1.3);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_TRUE(enterFilters(w));
        const std::vector<quint16> fresh = result();
        EXPECT_NE(fresh, first);
        EXPECT_FALSE(sharpen->undoButton->isEnabled());
        emit sharpen->undo();
        ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
        EXPECT_EQ(result(), fresh) << "an undo step of the given-up filtering";
        sharpen->applyButton->click();
        ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
        EXPECT_NE(result(), fresh);
    }
}

// An eyedropper of the Tone mapping tab pressed there and left pressed when
// the Postprocessing tab opens is released: a click on the filtered picture
// takes no tone sample (the panel it would change is out of sight) and
// leaves the filtered picture, the tone settings and the history as they
// are. The same holds the other way for a colour eyedropper of the
// Postprocessing tab.
TEST_F(filterRepeatsTest, aToneEyedropperLeftPressedTakesNoSampleFromTheFilteredPicture)
{
    mainWindow &w = openFilterScene(120, 80);
    const processingParams_t settingsBefore = w.project->layerSettings[0];
    const int rowsBefore = w.history->rowCount();
    QPushButton *black = probe::find<histogramGroup>(w)->editor()->blackEyedropper();
    black->click();
    ASSERT_TRUE(black->isChecked());
    ASSERT_TRUE(enterFilters(w));
    auto *blur = probe::find<gaussianBlurGroup>(w);
    blur->headerButton()->click();
    blur->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    const std::vector<quint16> filtered = result();

    mainImageArea *canvas = w.view->workspace()->canvas();
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(w.history->rowCount(), rowsBefore);
    EXPECT_EQ(w.project->layerSettings[0].blackPointValue, settingsBefore.blackPointValue);
    EXPECT_EQ(w.project->layerSettings[0].autoClipping, settingsBefore.autoClipping);
    EXPECT_EQ(result(), filtered);
    EXPECT_TRUE(blur->undoButton->isEnabled());
    EXPECT_FALSE(black->isChecked());

    // The colour eyedropper of this tab takes the colour under the click.
    auto *balance = probe::find<sampleTargetBalanceGroup>(w);
    balance->headerButton()->click();
    balance->eyedropper[0]->click();
    ASSERT_EQ(canvas->sampleMode(), 4);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(canvas->sampleMode(), 0);
    EXPECT_NE(balance->sample[0]->primaryColor().rgb(), QColor(Qt::black).rgb());
    balance->eyedropper[0]->click();
    ASSERT_EQ(canvas->sampleMode(), 4);
    const QRgb shadows = balance->sample[0]->primaryColor().rgb();
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    ASSERT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
    EXPECT_EQ(canvas->sampleMode(), 0);
    EXPECT_FALSE(balance->eyedropper[0]->isChecked());
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(balance->sample[0]->primaryColor().rgb(), shadows);

    // An eyedropper pressed on the tab that is shown still works.
    black->click();
    ASSERT_EQ(canvas->sampleMode(), 1);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(w.history->rowCount(), rowsBefore + 1);
    EXPECT_EQ(canvas->sampleMode(), 0);
}

// A tab change refused at its question is no tab change: the eyedropper
// pressed before it stays pressed, the picture stays in sample mode and the
// next click takes its sample into the panel that is still in sight. Asked
// twice (No both times), the same; the sample then releases it as usual.
TEST_F(filterRepeatsTest, anEyedropperStaysArmedWhenTheTabChangeIsAnsweredNo)
{
    mainWindow &w = openFilterScene(120, 80);
    QTabWidget *tabs = probe::processingTabs(w);
    mainImageArea *canvas = w.view->workspace()->canvas();
    const int rowsBefore = w.history->rowCount();
    const double blackBefore = w.project->layerSettings[0].blackPointValue;

    // Tone mapping tab: the levels' black point, No to the full-size tone
    // mapping the Postprocessing tab asks for.
    QPushButton *black = probe::find<histogramGroup>(w)->editor()->blackEyedropper();
    black->click();
    ASSERT_EQ(canvas->sampleMode(), 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        messages.clear();
        messageAnswer = styledMessageBox::No;
        probe::showProcessingTab(w, 2);
        ASSERT_TRUE(waitFor([&] { return idle() && w.interfaceEnabled(); }));
        ASSERT_EQ(messages.size(), 1u) << "the question was asked";
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_FALSE(w.preview->preparedForPostProcessing);
        EXPECT_TRUE(black->isChecked());
        EXPECT_EQ(canvas->sampleMode(), 1);
    }
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(w.history->rowCount(), rowsBefore + 1) << "the sample was taken";
    EXPECT_NE(w.project->layerSettings[0].blackPointValue, blackBefore);
    EXPECT_EQ(canvas->sampleMode(), 0);
    EXPECT_FALSE(black->isChecked());

    // Postprocessing tab: a colour eyedropper, No to giving up the filtering
    // on the way back to the Tone mapping tab.
    ASSERT_TRUE(enterFilters(w));
    auto *balance = probe::find<sampleTargetBalanceGroup>(w);
    balance->headerButton()->click();
    balance->eyedropper[1]->click();
    ASSERT_EQ(canvas->sampleMode(), 5);
    const QRgb midtonesBefore = balance->sample[1]->primaryColor().rgb();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        messages.clear();
        messageAnswer = styledMessageBox::No;
        probe::showProcessingTab(w, 1);
        ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
        ASSERT_EQ(messages.size(), 1u) << "the question was asked";
        EXPECT_EQ(tabs->currentIndex(), 2);
        EXPECT_TRUE(w.preview->preparedForPostProcessing);
        EXPECT_TRUE(balance->eyedropper[1]->isChecked());
        EXPECT_EQ(canvas->sampleMode(), 5);
    }
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_NE(balance->sample[1]->primaryColor().rgb(), midtonesBefore) << "the sample was taken";
    EXPECT_EQ(canvas->sampleMode(), 0);
    EXPECT_FALSE(balance->eyedropper[1]->isChecked());
}

// A filter runs on the full-size result with the window locked and a busy
// cursor. A project dropped on the window meanwhile was opened over it: the
// pass was waited for and dropped without its end, and the busy cursor
// stayed over the opened project for good. The drop is refused with a word,
// as while the picture is turned or saved, and works once the filter ended.
TEST_F(filterRepeatsTest, aProjectDroppedWhileAFilterRunsWaitsForIt)
{
    const QString project = dir + "/other.lmpx";
    {
        mainWindow other;
        ASSERT_TRUE(plantHdrScene(other, 160, 120, [](int x, int y, float *rgb) {
            rgb[0] = rgb[1] = rgb[2] = 0.01f + 0.003f * float(x + y);
        }));
        ASSERT_TRUE(waitFor([&] { return other.project->prepared && !other.preview->isRunning(); }));
        ASSERT_TRUE(saveWindowProject(other, project, true));
    }
    mainWindow &w = openFilterScene(300, 200);
    ASSERT_TRUE(enterFilters(w));
    auto *blur = probe::find<gaussianBlurGroup>(w);
    blur->headerButton()->click();
    blur->applyButton->click();
    const auto *control = w.findChild<postProcessingControl *>();
    ASSERT_TRUE(control->isRunning());
    messages.clear();
    messageAnswer = styledMessageBox::Yes;
    w.addDroppedImages({project});
    EXPECT_FALSE(w.projectFiles->projectLoadRunning());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.back().kind, styledMessageBox::Warning);
    EXPECT_TRUE(messages.back().text.contains("not opened")) << messages.back().text.toStdString();
    ASSERT_TRUE(waitFor([&] { return filterDone(w); }));
    EXPECT_EQ(w.project->width, 300);
    EXPECT_TRUE(blur->undoButton->isEnabled());

    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    w.addDroppedImages({project});
    ASSERT_TRUE(w.projectFiles->projectLoadRunning());
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(w.project->width, 160);
    EXPECT_TRUE(waitFor([&] { return w.interfaceEnabled() && idle() && QApplication::overrideCursor() == nullptr; }));
}

// The window closed while a filter runs on the full-size result: the exit
// question (in plug-in mode it offers a save of the result, which would read
// the image while the filter rewrites it) comes only once the pass has
// ended, and once. Cancelled, the window stays with the filtered picture and
// a second close asks again; answered Yes, the window goes after the pass.
TEST_F(filterRepeatsTest, aCloseDuringAFilterAsksOnlyOnceTheFilterHasEnded)
{
    const struct {
        const char *what;
        bool plugin;
        int answer;
    } rows[] = {
        {"plug-in mode, Cancel", true, styledMessageBox::Cancel},
        {"exit question, Yes", false, styledMessageBox::Yes},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        startParams = startParams_t();
        startParams.plugin = r.plugin;
        abortBackgroundFlag = false;
        mainWindow &w = openFilterScene(300, 200);
        ASSERT_TRUE(enterFilters(w));
        const auto *control = w.findChild<postProcessingControl *>();
        std::vector<bool> askedWhileFiltering;
        styledMessageBox::setMessageHook([&](int, const QString &, const QString &, int) {
            askedWhileFiltering.push_back(control->isRunning());
            return r.answer;
        });
        const std::vector<quint16> before = result();
        auto *blur = probe::find<gaussianBlurGroup>(w);
        blur->headerButton()->click();
        blur->applyButton->click();
        ASSERT_TRUE(control->isRunning());
        EXPECT_FALSE(w.close()) << "the close waits for the filter";
        EXPECT_TRUE(askedWhileFiltering.empty()) << "asked while the picture was filtered";
        ASSERT_TRUE(waitFor([&] { return !control->isRunning() && !askedWhileFiltering.empty(); }));
        QCoreApplication::processEvents();
        ASSERT_EQ(askedWhileFiltering.size(), 1u);
        EXPECT_FALSE(askedWhileFiltering.front());
        if (r.answer == styledMessageBox::Cancel) {
            EXPECT_TRUE(w.isVisible());
            EXPECT_TRUE(waitFor([&] { return filterDone(w); }));
            EXPECT_NE(result(), before) << "the filter's result stays";
            EXPECT_TRUE(blur->undoButton->isEnabled());
            EXPECT_FALSE(w.close());
            EXPECT_EQ(askedWhileFiltering.size(), 2u) << "a second close asks again";
            EXPECT_TRUE(w.isVisible());
        } else {
            EXPECT_TRUE(waitFor([&] { return !w.isVisible(); })) << "Yes closes the window after the pass";
        }
        styledMessageBox::setMessageHook([this](int kind, const QString &, const QString &text, int) {
            messages.push_back({kind, text});
            return messageAnswer;
        });
    }
}
