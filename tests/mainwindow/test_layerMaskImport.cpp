// A layer mask imported from a picture file through the layer's menu in the
// window: grey and 16-bit files, as other programs write masks, are taken
// like the colour files the export writes.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "testSupport.h"
#include "windowFixture.h"

#include <QAction>
#include <QImage>
#include <QPushButton>
#include <cstring>

TEST_F(mainWindowTest, greyAndSixteenBitMaskFilesAreImported)
{
    constexpr int W = 160, H = 100;
    const QString dir = testSupport::freshDir("layerMaskImport");
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(plantHdrScene(w, W, H, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.002f; }));
    // Layers are added to a picture the view shows: the first pass drawn.
    ASSERT_TRUE(waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing();
    }));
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
