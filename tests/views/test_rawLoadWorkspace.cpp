#include "app/programOptionsSettings.h"
#include "project/pyramid.h"
#include "optionsScope.h"
#include "testSupport.h"
#include "views/rawLoadWorkspace.h"
#include "platform/resourceShortage.h"
#include "widgets/styledMessageBox.h"

#include <QSignalSpy>
#include <QTest>
#include <cstring>

namespace {

// A 40 x 30 preview: red left half, blue right half.
void makePreview(pyramid &p)
{
    ASSERT_TRUE(p.makePyramid(40, 30, 2, 1, 3, true));
    uint8_t *d = static_cast<uint8_t *>(p.levels[0].data);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t *px = d + (size_t(y) * 40 + x) * 3;
            px[0] = x < 20 ? 200 : 0;
            px[2] = x < 20 ? 0 : 200;
        }
    p.levels[0].valid = true;
    p.buildLevelsFrom(0);
    p.levels[1].valid = true;
}

} // namespace

TEST(rawLoadWorkspace, withoutImageNothingReacts)
{
    optionsScope scope;
    rawLoadWorkspace ws;
    ws.resize(200, 150);
    ws.show();
    QTest::qWait(10);
    rawLoadArea *canvas = ws.canvas();
    QSignalSpy samples(canvas, &rawLoadArea::sampleTaken);
    QSignalSpy offsets(canvas, &rawLoadArea::offsetsChanged);
    QSignalSpy dbl(canvas, &rawLoadArea::dblClick);
    canvas->enableEyedropper(true);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(samples.count(), 0);
    EXPECT_EQ(offsets.count(), 0);
    EXPECT_EQ(dbl.count(), 0);
    EXPECT_EQ(canvas->samplePoint(), QPoint(-1, -1));
    EXPECT_EQ(ws.fitScale(), 100);
}

TEST(rawLoadWorkspace, rendersImageAndTakesSamples)
{
    optionsScope scope;
    scope.options.devicePixelRatio = 1.0;
    scope.options.misc.backgroundColor = 9; // shown as entry 1, stored back as 1
    rawLoadWorkspace ws;
    ws.resize(200, 150);
    ws.show();
    QTest::qWait(10);
    ws.repaint();
    EXPECT_EQ(scope.options.misc.backgroundColor, 1);

    pyramid p;
    makePreview(p);
    ws.setImage(p);
    rawLoadArea *canvas = ws.canvas();
    ASSERT_TRUE(canvas->hasImage());
    canvas->repaint();
    canvas->renderView(false);
    const QImage &pic = canvas->picture();
    ASSERT_FALSE(pic.isNull());
    // At zoom 1 the image is centred: its centre pixel (20, 15) under the
    // canvas centre; left half red, right half blue, outside the checkerboard.
    const QPoint centre(canvas->width() / 2, canvas->height() / 2);
    EXPECT_EQ(qRed(pic.pixel(centre - QPoint(5, 0))), 200);
    EXPECT_EQ(qBlue(pic.pixel(centre + QPoint(5, 0))), 200);
    const QRgb outside = pic.pixel(2, 2);
    EXPECT_EQ(qRed(outside), qGreen(outside));
    const uint32_t bg = RAW_VIEW_BACKGROUNDS[1];
    EXPECT_TRUE(qRed(outside) == int(bg & 0xff) || qRed(outside) == int((bg >> 8) & 0xff));

    int ix = -1, iy = -1;
    ASSERT_TRUE(canvas->viewToImage(centre, ix, iy));
    EXPECT_EQ(ix, 20);
    EXPECT_EQ(iy, 15);

    // Eyedropper: a click in the image takes the point; a click outside keeps
    // it but still reports a sample.
    QSignalSpy samples(canvas, &rawLoadArea::sampleTaken);
    canvas->enableEyedropper(true);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, centre + QPoint(3, 2));
    EXPECT_EQ(canvas->samplePoint(), QPoint(23, 17));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(canvas->samplePoint(), QPoint(23, 17));
    EXPECT_EQ(samples.count(), 2);

    // The sample square at zoom 1: black inner square 41 x 41 around the point.
    canvas->setMarkerVisible(true);
    canvas->renderView(false);
    const QPoint v = canvas->imageToView(23, 17);
    EXPECT_EQ(canvas->picture().pixel(v.x() - 20, v.y()), qRgb(0, 0, 0));
    EXPECT_EQ(canvas->picture().pixel(v.x() + 20, v.y()), qRgb(0, 0, 0));
    EXPECT_EQ(canvas->picture().pixel(v.x() - 21, v.y()), qRgb(255, 255, 255));

    // Double click outside the image does nothing.
    QSignalSpy dbl(canvas, &rawLoadArea::dblClick);
    QTest::mouseMove(canvas, QPoint(1, 1));
    QTest::mouseDClick(canvas, Qt::RightButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(dbl.count(), 0);

    // The fitted zoom for a 40 x 30 image in the canvas.
    EXPECT_EQ(ws.fitScale(), std::min(canvas->width() * 100 / 50, canvas->height() * 100 / 40));
    ws.refreshView();
    EXPECT_EQ(canvas->samplePoint(), QPoint(-1, -1));
    EXPECT_FALSE(canvas->hasImage());
}

// A canvas whose next frame finds no memory for its pixmap (Qt's own
// allocation, null under a capped address space) keeps the earlier frame on
// show and says so once, however many frames meet the shortage; the next
// frame with the memory there is shown, and a later shortage is said again.
// The null pixmap used to replace the frame: the view went blank.
TEST(rawLoadWorkspace, aFrameWithoutMemoryKeepsTheEarlierOne)
{
    optionsScope scope;
    scope.options.devicePixelRatio = 1.0;
    rawLoadWorkspace ws;
    ws.resize(200, 150);
    ws.show();
    QTest::qWait(10);
    pyramid p;
    makePreview(p);
    ws.setImage(p);
    rawLoadArea *canvas = ws.canvas();
    canvas->enableEyedropper(true);
    canvas->setMarkerVisible(false);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(canvas->width() / 2, canvas->height() / 2));
    ASSERT_NE(canvas->samplePoint(), QPoint(-1, -1));
    canvas->renderView(false);
    std::vector<QString> boxes;
    styledMessageBox::setMessageHook([&](int, const QString &, const QString &text, int) {
        boxes.push_back(text);
        return int(styledMessageBox::Ok);
    });
    const QByteArray savedSetting = qgetenv("LUMIDRA_SIMULATE_SHORTAGE");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "the first shortage" : "a shortage after a frame was shown again");
        const QImage shown = canvas->grab().toImage();
        // The next frames would show the sample square.
        canvas->setMarkerVisible(true);
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", "memory@viewFrame");
        const quint64 shortagesBefore = resourceShortageCount();
        for (int frame = 0; frame < 3; ++frame)
            canvas->renderView(frame % 2 == 0);
        QCoreApplication::processEvents();
        EXPECT_GT(resourceShortageCount(), shortagesBefore);
        EXPECT_EQ(boxes.size(), size_t(round)) << "one box a shortage";
        if (!boxes.empty()) {
            EXPECT_EQ(boxes.back(), "Not enough memory!");
        }
        EXPECT_TRUE(canvas->grab().toImage() == shown) << "the earlier frame stays on show";

        qunsetenv("LUMIDRA_SIMULATE_SHORTAGE");
        canvas->renderView(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.size(), size_t(round));
        EXPECT_FALSE(canvas->grab().toImage() == shown) << "the frame with the memory back is shown";
        canvas->setMarkerVisible(false);
        canvas->renderView(false);
    }
    styledMessageBox::setMessageHook(nullptr);
    if (!savedSetting.isNull())
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", savedSetting);
}

// The canvas resized while its buffers for the new size find no memory: the
// rows (a vector that throws under a capped address space, inside the paint
// that made them: the program used to end there) or the picture (Qt's own,
// null: the canvas then drew nothing, unsaid). The earlier frame and buffers
// stay, the shortage is said once however many paints and renders meet it,
// and with the memory back the next paint makes the buffers of the new size
// and draws them. Each row is a second shortage after a recovery: said again.
TEST(rawLoadWorkspace, aResizeWithoutMemoryForTheBuffersKeepsTheEarlierFrame)
{
    optionsScope scope;
    scope.options.devicePixelRatio = 1.0;
    rawLoadWorkspace ws;
    ws.resize(220, 160);
    ws.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ws));
    pyramid p;
    makePreview(p);
    ws.setImage(p);
    rawLoadArea *canvas = ws.canvas();
    canvas->renderView(false);
    std::vector<QString> boxes;
    styledMessageBox::setMessageHook([&](int, const QString &, const QString &text, int) {
        boxes.push_back(text);
        return int(styledMessageBox::Ok);
    });
    const QByteArray savedSetting = qgetenv("LUMIDRA_SIMULATE_SHORTAGE");
    const struct {
        const char *what;
        const char *place;
        QSize size;
    } rows[] = {{"no rows, grown", "memory@viewBuffers", QSize(320, 240)},
                {"no picture, shrunk", "memory@viewFrame", QSize(260, 180)},
                {"no rows, grown again", "memory@viewBuffers", QSize(300, 230)}};
    size_t expectedBoxes = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QImage earlierFrame = canvas->grab().toImage();
        const QSize earlierPicture = canvas->picture().size();
        const QSize earlierCanvas = canvas->size();
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", row.place);
        const quint64 shortagesBefore = resourceShortageCount();
        ws.resize(row.size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->size() != earlierCanvas; }));
        const QImage kept = canvas->grab().toImage();
        canvas->renderView(true);
        canvas->grab();
        QCoreApplication::processEvents();
        ++expectedBoxes;
        EXPECT_GT(resourceShortageCount(), shortagesBefore);
        ASSERT_EQ(boxes.size(), expectedBoxes) << "one box a shortage";
        EXPECT_EQ(boxes.back(), "Not enough memory!");
        EXPECT_EQ(canvas->picture().size(), earlierPicture) << "the earlier buffers stay";
        const QSize common = earlierFrame.size().boundedTo(kept.size());
        EXPECT_TRUE(kept.copy(QRect(QPoint(0, 0), common)) == earlierFrame.copy(QRect(QPoint(0, 0), common)))
            << "the earlier frame stays on show";

        qunsetenv("LUMIDRA_SIMULATE_SHORTAGE");
        const QImage drawn = canvas->grab().toImage();
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.size(), expectedBoxes);
        EXPECT_EQ(canvas->picture().size(), canvas->size()) << "the buffers of the new size";
        EXPECT_FALSE(drawn == kept) << "the frame of the new size is drawn";
    }
    styledMessageBox::setMessageHook(nullptr);
    if (!savedSetting.isNull())
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", savedSetting);
}
