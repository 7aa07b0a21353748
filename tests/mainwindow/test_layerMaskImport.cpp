// A layer mask imported from a picture file through the layer's menu in the
// window: grey and 16-bit files, as other programs write masks, are taken
// like the colour files the export writes.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "testSupport.h"
#include "widgets/clickableLabel.h"
#include "windowFixture.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

TEST_F(mainWindowTest, greyAndSixteenBitMaskFilesAreImported)
{
    constexpr int W = 160, H = 100;
    const QString dir = testSupport::freshDir("layerMaskImport");
    mainWindow w;
    // Layers are added to a picture the view shows: the first pass drawn.
    ASSERT_TRUE(showRampScene(w, W, H));
    // Layer mode on, then the layers tool's " Add " button.
    QAction *layersMode = probe::action(w, "layersAct");
    ASSERT_TRUE(layersMode->isEnabled());
    layersMode->trigger();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(tool->addButton()->isEnabled());
    tool->addButton()->click();
    ASSERT_TRUE(w.project->layerExists[1]) << "layer 1 added";
    layerThumbnailItem *thumb = tool->row(1)->thumbnail();
    ASSERT_NE(thumb, nullptr);

    // Left half 60, right half 200, in each kind of file.
    QImage grey8(W, H, QImage::Format_Grayscale8);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            grey8.scanLine(y)[x] = x < W / 2 ? 60 : 200;
    const struct {
        const char *name;
        QImage image;
    } files[] = {
        {"grey8", grey8},
        {"grey16", grey8.convertToFormat(QImage::Format_Grayscale16)},
        {"rgba64", grey8.convertToFormat(QImage::Format_RGBA64)},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const QString path = dir + "/" + f.name + ".png";
        ASSERT_TRUE(f.image.save(path));
        std::memset(w.project->layerMasks[1].levels[0].data, 0, size_t(W) * H);
        messages.clear();
        dialogAnswer = QStringList{path};
        thumb->importAction()->trigger();
        for (const shownMessage_t &m : messages)
            ADD_FAILURE() << m.text.toStdString();
        const auto *mask = static_cast<const uint8_t *>(w.project->layerMasks[1].levels[0].data);
        EXPECT_EQ(mask[5], 60);
        EXPECT_EQ(mask[size_t(H / 2) * W + W - 5], 200);
    }
}

// A layer renamed in the window to a name longer than its label: the label
// shows the name's beginning with an ellipsis at the end (it used to show
// the end, cut at the start without a mark), the whole name stays the
// layer's and is in the tool tip; a short name again shows whole.
TEST_F(mainWindowTest, aLongLayerNameIsElidedAtItsEnd)
{
    mainWindow w;
    ASSERT_TRUE(showRampScene(w, 160, 100));
    probe::action(w, "layersAct")->trigger();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    tool->addButton()->click();
    ASSERT_TRUE(w.project->layerExists[1]);
    layerItem *row = tool->row(1);
    ASSERT_NE(row, nullptr);
    QCoreApplication::processEvents();

    const QString longName = QStringLiteral("Sky above the harbour at dusk, lamps on");
    struct {
        QString name;
        bool elided;
    } cases[] = {{longName, true}, {QStringLiteral("Sky"), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        row->nameField()->clicked(); // into rename mode
        ASSERT_FALSE(row->renameField()->isHidden());
        row->renameField()->setText(c.name);
        emit row->renameField()->editingFinished();
        QCoreApplication::processEvents();
        ASSERT_FALSE(row->nameField()->isHidden());
        EXPECT_EQ(row->getLabelText(), c.name);
        const QString shown = row->nameField()->text();
        if (c.elided) {
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(c.name.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_LT(shown.size(), c.name.size());
            EXPECT_EQ(row->nameField()->toolTip(), c.name);
            EXPECT_LE(row->nameField()->fontMetrics().horizontalAdvance(shown), row->nameField()->width());
        } else {
            EXPECT_EQ(shown, c.name);
            EXPECT_TRUE(row->nameField()->toolTip().isEmpty());
        }
    }
}
