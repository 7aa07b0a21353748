// Turns, mirrors and crops done again and again by their keys on a
// picture with a painted layer: four quarter turns give back the picture,
// the layer's mask and every undo file of the mask; a crop takes the undo
// steps with it, so that the history walked with clicks and the turns in
// between bring back each step's mask, cropped.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <vector>

namespace {

class transformRepeatsTest : public sceneWindowTest
{
protected:
    // A 320 x 200 picture with layers on, layer 1 added and current, and
    // mask undo on.
    mainWindow &openLayeredScene()
    {
        options->misc.layerMaskUndo = true;
        mainWindow &w = openSceneOf(320, 200, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + x * 0.002f;
            rgb[1] = 0.01f + y * 0.003f;
            rgb[2] = 0.05f + ((x / 16 + y / 16) % 2) * 0.1f;
        });
        layersTool *tool = probe::find<layersTool>(w, "layersTool");
        probe::action(w, "layersAct")->trigger();
        tool->addButton()->click();
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(w.project->currentLayer, 1);
        EXPECT_GT(w.project->layerMasks[1].levelCount, 0);
        return w;
    }
    // Paints layer 1's whole mask with a pattern that no turn or mirror
    // maps onto itself, as one undo step; returns the mask.
    std::vector<uint8_t> paintStep(int seed)
    {
        processingProject *p = window->project;
        pyramid &mask = p->layerMasks[1];
        auto *m = static_cast<uint8_t *>(mask.levels[0].data);
        const int W = mask.levels[0].width, H = mask.levels[0].height;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                m[size_t(y) * W + x] = uint8_t((x * 3 + y * 7 + seed) & 255);
        mask.buildLevelsFrom(0);
        window->history->addMaskUndoStep();
        return std::vector<uint8_t>(m, m + mask.levelBytes(0));
    }
    // Presses a transform's shortcut on the window and waits for its end.
    bool key(int k)
    {
        QSignalSpy done(window->transform.get(), &windowTransform::transformFinished);
        QTest::keyClick(window.get(), Qt::Key(k), Qt::ControlModifier);
        if (!waitFor([&] { return done.count() > 0; }) || !waitFor([&] { return idle(); }))
            return false;
        return done.first().at(0).toBool();
    }
    // Makes row of the history current as a click does, and waits.
    bool chooseRow(int row)
    {
        historyList()->setCurrentRow(row);
        return waitFor([&] { return idle(); });
    }
};

std::vector<uint8_t> bytesOf(const pyramid &p)
{
    const auto *d = static_cast<const uint8_t *>(p.levels[0].data);
    return std::vector<uint8_t>(d, d + p.levelBytes(0));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<none>");
    return f.readAll();
}

} // namespace

// Four quarter turns each way by Ctrl+] and Ctrl+[: the picture, the live
// mask and both undo files come back byte for byte, the history keeps its
// rows, and undo and redo afterwards bring back each step's mask.
TEST_F(transformRepeatsTest, fourQuarterTurnsGiveBackThePictureAndTheMasks)
{
    mainWindow &w = openLayeredScene();
    ASSERT_FALSE(HasFailure());
    processingProject *p = w.project;
    const std::vector<uint8_t> first = paintStep(1);
    const std::vector<uint8_t> second = paintStep(50);
    const std::vector<uint8_t> hdr = bytesOf(p->hdrImage);
    const QString file1 = QDir(p->sessionPath).filePath("layerUndo_1_1");
    const QString file2 = QDir(p->sessionPath).filePath("layerUndo_1_2");
    const QByteArray bytes1 = fileBytes(file1), bytes2 = fileBytes(file2);
    const int rows = w.history->rowCount();
    for (const int k : {Qt::Key_BracketRight, Qt::Key_BracketLeft}) {
        SCOPED_TRACE(k == Qt::Key_BracketRight ? "clockwise" : "counter-clockwise");
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(key(k)) << i;
            EXPECT_EQ(p->width, i % 2 ? 320 : 200) << i;
        }
        EXPECT_EQ(p->height, 200);
        EXPECT_TRUE(bytesOf(p->hdrImage) == hdr);
        EXPECT_TRUE(bytesOf(p->layerMasks[1]) == second);
        EXPECT_EQ(fileBytes(file1), bytes1);
        EXPECT_EQ(fileBytes(file2), bytes2);
        EXPECT_EQ(w.history->rowCount(), rows);
    }
    ASSERT_TRUE(chooseRow(rows - 2));
    EXPECT_EQ(p->layerUndoCount[1], 1);
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == first);
    ASSERT_TRUE(chooseRow(rows - 1));
    EXPECT_EQ(p->layerUndoCount[1], 2);
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == second);
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << m.text.toStdString();
}

// A crop by Ctrl+T and Enter, then the history walked with clicks with a
// quarter turn there and back in between: each step's mask comes back as
// that step left it, cropped.
TEST_F(transformRepeatsTest, aCropTakesTheMaskUndoStepsWithIt)
{
    mainWindow &w = openLayeredScene();
    ASSERT_FALSE(HasFailure());
    processingProject *p = w.project;
    const std::vector<uint8_t> steps[] = {paintStep(1), paintStep(50)};
    const int W = p->width, rows = w.history->rowCount();
    cropTool *crop = probe::find<cropTool>(w, "cropTool");
    mainImageArea *area = w.view->workspace()->canvas();
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(w.transform->inCropMode());
    crop->widthBox()->setValue(200);
    crop->heightBox()->setValue(120);
    const cropRect r = area->crop();
    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    area->setFocus();
    QTest::keyClick(area, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return done.count() > 0 && idle(); }));
    ASSERT_EQ(p->width, 200);
    ASSERT_EQ(p->height, 120);
    auto cropped = [&](const std::vector<uint8_t> &m) {
        std::vector<uint8_t> out;
        for (int y = r.top; y < r.top + 120; ++y)
            for (int x = r.left; x < r.left + 200; ++x)
                out.push_back(m[size_t(y) * W + x]);
        return out;
    };
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == cropped(steps[1]));
    ASSERT_TRUE(chooseRow(rows - 2));
    EXPECT_EQ(p->layerUndoCount[1], 1);
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == cropped(steps[0]));
    ASSERT_TRUE(key(Qt::Key_BracketRight));
    ASSERT_TRUE(chooseRow(rows - 1));
    EXPECT_EQ(p->layerUndoCount[1], 2);
    ASSERT_TRUE(key(Qt::Key_BracketLeft));
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == cropped(steps[1]));
    ASSERT_TRUE(chooseRow(rows - 2));
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == cropped(steps[0]));
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << m.text.toStdString();
}

// A mask step whose undo file could not be written (memory ran short) leaves
// a gap in the files; a quarter turn made on an earlier step turns every
// later step's file too, so that redoing past the gap brings back the later
// step's mask turned with the picture, not read in the old geometry. The
// step of the gap says its mask cannot be read and keeps the mask held.
TEST_F(transformRepeatsTest, aTurnOnAnEarlierStepTurnsTheStepsBeyondAGapInTheUndoFiles)
{
    mainWindow &w = openLayeredScene();
    ASSERT_FALSE(HasFailure());
    processingProject *p = w.project;
    const std::vector<uint8_t> first = paintStep(1);
    simulateResourceShortage(resourceKind_t::memory, 1, true);
    paintStep(50);
    simulateResourceShortage(resourceKind_t::memory, 0);
    ASSERT_EQ(messages.size(), 1u) << "the second step's file is not written";
    const std::vector<uint8_t> third = paintStep(100);
    const int rows = w.history->rowCount();
    ASSERT_TRUE(chooseRow(rows - 3));
    ASSERT_TRUE(bytesOf(p->layerMasks[1]) == first);

    ASSERT_TRUE(key(Qt::Key_BracketRight));
    ASSERT_EQ(p->width, 200);
    const std::vector<uint8_t> firstTurned = bytesOf(p->layerMasks[1]);
    messages.clear();
    ASSERT_TRUE(chooseRow(rows - 2));
    EXPECT_EQ(messages.size(), 1u) << "the step of the gap has no mask to bring back";
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == firstTurned);
    ASSERT_TRUE(chooseRow(rows - 1));
    EXPECT_EQ(p->layerUndoCount[1], 3);
    // Three more turns the same way bring the picture back upright: the
    // third step's mask must be as it was painted.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(key(Qt::Key_BracketRight)) << i;
    ASSERT_EQ(p->width, 320);
    EXPECT_TRUE(bytesOf(p->layerMasks[1]) == third) << "the step beyond the gap was not turned";
}
