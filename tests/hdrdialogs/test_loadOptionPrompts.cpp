// The load-option dialogs behind the project's load-option prompt: a batch
// run takes the task's choices without asking, the person can cancel, and
// the RAW colour space is taken from the RAW dialog.
#include "app/programOptionsSettings.h"
#include "hdrdialogs/hdrLoadOptions.h"
#include "hdrdialogs/loadOptionDialogs.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "project/processingProject.h"
#include "testSupport.h"
#include "widgets/slider.h"
#include "windowProbe.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace {

// Runs the real dialogs against a project built on an unshown window, with a fresh scratch folder
// for each test. The project holds only a raw pointer to the dialogs object, and the tests call
// through that pointer as a load would. Tests that let the HDR dialog open queue a zero-delay
// timer first, because the call blocks until the dialog closes and the timer then acts from inside
// it.
class loadOptionDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.scratchpad.pathCurrent = testSupport::freshDir();
        options.colorManagement.enabled = true;
        // Set before the project and the dialogs are built, so that code of theirs reading the
        // global finds this fixture's options.
        optionsInstance = &options;
        project.reset(new processingProject(&window));
        ASSERT_FALSE(project->constructionFailed);
        dialogs.reset(new loadOptionDialogs(&window));
        project->loadOptions = dialogs.get();
    }
    void TearDown() override
    {
        // The project goes first, while the dialogs it points to and the global options still
        // exist.
        project.reset();
        optionsInstance = nullptr;
    }

    programOptionsSettings options;
    QWidget window;
    std::unique_ptr<processingProject> project;
    std::unique_ptr<loadOptionDialogs> dialogs;
};

} // namespace

TEST_F(loadOptionDialogsTest, dialogsBelongToTheParentWindow)
{
    EXPECT_EQ(dialogs->hdrDialog()->parentWidget(), &window);
    EXPECT_EQ(dialogs->rawDialog()->parentWidget(), &window);
    EXPECT_EQ(project->parentWidget, &window);
}

TEST_F(loadOptionDialogsTest, batchRunTakesTheTaskChoicesWithoutAsking)
{
    project->quiet = true;
    project->batchHdrColorSpace = 2;
    project->batchHdrPanorama = true;
    // Starts as the opposite of the batch choice, so the true expected below can only come from
    // the call.
    options.processing.panoramaMode = false;
    // A dialog that opened would wait here; the run must not show it.
    QTimer::singleShot(0, dialogs->hdrDialog(), [this] {
        // Reached during the call only if something runs an event loop, as an open dialog does.
        // Cancelling then makes the call return false, so the test fails instead of hanging.
        if (dialogs->hdrDialog()->isVisible())
            probe::find<QPushButton>(*dialogs->hdrDialog(), "cancelButton")->click();
    });
    EXPECT_TRUE(project->loadOptions->hdrLoadChoices(project.get(), 6));
    EXPECT_FALSE(dialogs->hdrDialog()->isVisible());
    EXPECT_EQ(project->hdrColorSpaceCode, 2);
    EXPECT_TRUE(options.processing.panoramaMode);
    EXPECT_EQ(dialogs->hdrDialog()->fileType(), 6);
}

TEST_F(loadOptionDialogsTest, thePersonCanCancelTheHdrLoad)
{
    project->quiet = false;
    QTimer::singleShot(0, dialogs->hdrDialog(), [this] { probe::find<QPushButton>(*dialogs->hdrDialog(), "cancelButton")->click(); });
    EXPECT_FALSE(project->loadOptions->hdrLoadChoices(project.get(), 7));
}

TEST_F(loadOptionDialogsTest, rawColorSpaceIsTheDialogsChoiceCountedFromOne)
{
    QComboBox *combo = probe::find<QComboBox>(*dialogs->rawDialog(), "colorSpaceCombo");
    ASSERT_NE(combo, nullptr);
    // Index 1 is selected next, which needs at least two entries.
    ASSERT_GT(combo->count(), 1);
    combo->setCurrentIndex(1);
    // The code is the combo index plus one: index 1 gives 2, index 0 gives 1.
    EXPECT_EQ(project->loadOptions->rawColorSpaceCode(), 2);
    combo->setCurrentIndex(0);
    EXPECT_EQ(project->loadOptions->rawColorSpaceCode(), 1);
}

// A click on a slider bar gives the bar the keyboard; Return (or keypad
// Enter) must still load, at every opening, not press Cancel.
TEST_F(loadOptionDialogsTest, returnAfterAClickOnASliderLoadsTheHdrImage)
{
    project->quiet = false;
    options.loadHDR.noiseFilter = true;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } presses[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    // The same dialog opens four times with the keys alternating, so Return and Enter are each
    // tried twice, the second time on a dialog that was already used.
    for (int opening = 0; opening < 4; ++opening) {
        SCOPED_TRACE(opening);
        const auto &press = presses[opening % 2];
        hdrLoadOptions *dialog = dialogs->hdrDialog();
        bool barHadTheKeys = false;
        bool closedByTheKey = false;
        QTimer::singleShot(0, dialog, [&] {
            // A widget gets keyboard focus only in the active window, and the focus check below
            // depends on it.
            QApplication::setActiveWindow(dialog);
            myQSlider *bar = nullptr;
            for (slider *s : dialog->findChildren<slider *>())
                if (!bar && s->isVisible() && s->isEnabled())
                    bar = s->sliderWidget();
            if (bar) {
                QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() * 3 / 4, bar->height() / 2));
                // Read before the key press, which should close the dialog. It stays false if no
                // usable slider was found, and the test then fails.
                barHadTheKeys = bar->hasFocus();
                QTest::keyClick(bar, press.key, press.modifiers);
                QCoreApplication::processEvents();
                closedByTheKey = !dialog->isVisible();
            }
            // If the key did not close the dialog, Cancel ends the blocked call.
            if (dialog->isVisible())
                probe::find<QPushButton>(*dialog, "cancelButton")->click();
        });
        // Tells loading from cancelling: a key that pressed Cancel would also hide the dialog, but
        // the call would return false.
        EXPECT_TRUE(project->loadOptions->hdrLoadChoices(project.get(), 7));
        EXPECT_TRUE(barHadTheKeys);
        EXPECT_TRUE(closedByTheKey);
    }
}
