// Manual ghost removal in the window: the real airport bracket (people walk
// between the exposures) merged through the Generate HDR dialog with Ghost
// removal ticked; the ghost-removal dialog opens with the automatic mask, the
// moving people are painted with one photo's target, Apply, and the merge
// takes the painted pixels from that photo.
#include "windowFixture.h"

#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "hdrdialogs/manualAlignment.h"
#include "hdrdialogs/manualDeghost.h"
#include "documents/ghostMaskFile.h"
#include "documents/projectFile.h"
#include "hdr/ghostMaths.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "views/ghostRemovalWorkspace.h"
#include "views/layersTool.h"
#include "widgets/imageItem.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"
#include "windowTestSupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>

namespace
{

// Widget position of preview pixel (x, y) in the ghost view.
QPoint pointOf(ghostRemovalArea *a, int x, int y)
{
    const int ox = int(std::floor(a->width() / 2.0 - a->centerX * a->scale - a->offsetX));
    const int oy = int(std::floor(a->height() / 2.0 - a->centerY * a->scale - a->offsetY));
    return QPoint(int(std::lround(x * a->scale + ox)), int(std::lround(y * a->scale + oy)));
}

void drag(ghostRemovalArea *a, int x0, int y0, int x1, int y1)
{
    QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, pointOf(a, x0, y0));
    for (int i = 1; i <= 10; i++) {
        const QPoint pos = pointOf(a, x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
        QMouseEvent e(QEvent::MouseMove, pos, a->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(a, &e);
    }
    QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, pointOf(a, x1, y1));
}

// How well b is a function of a over the pixels: the share of b's variance
// that a's value explains (1: b is fully determined by a).
double explainedShare(const std::vector<int> &a, const std::vector<double> &b)
{
    std::map<int, std::pair<double, int>> bins;
    double mean = 0.0;
    for (size_t i = 0; i < a.size(); i++) {
        bins[a[i]].first += b[i];
        bins[a[i]].second++;
        mean += b[i];
    }
    mean /= double(std::max<size_t>(b.size(), 1));
    double total = 0.0, within = 0.0;
    for (size_t i = 0; i < a.size(); i++) {
        const auto &bin = bins[a[i]];
        const double m = bin.first / bin.second;
        total += (b[i] - mean) * (b[i] - mean);
        within += (b[i] - m) * (b[i] - m);
    }
    return total > 0 ? 1.0 - within / total : 0.0;
}

} // namespace

TEST_F(mainWindowTest, paintedGhostRegionComesFromTheChosenPhoto)
{
    const QStringList files = testSupport::bracketFiles("airport_moving_people_3exp");
    if (files.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    int chosen = -1;
    std::vector<uint8_t> moving; // the automatic mask when the dialog opened
    std::vector<uint8_t> painted;
    bool dialogSeen = false;
    mainWindow w;
    w.show();
    w.addDroppedImages(files);
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 3);
    generateHDR::setExecHook([&](generateHDR *d) {
        d->show();
        manualDeghost *g = ghostRemovalOf(d);
        dialogSeen = inGhostRemoval(d, g, [&] {
            processingProject *p = g->projectOf();
            const int pw = p->previewWidth, ph = p->previewHeight;
            const uint8_t *mask = static_cast<const uint8_t *>(p->ghostLabelMask.levels[0].data);
            moving.assign(mask, mask + qint64(pw) * ph);
            // The people's box: the automatic mask's extent.
            int left = pw, right = -1, top = ph, bottom = -1;
            for (int y = 0; y < ph; y++)
                for (int x = 0; x < pw; x++)
                    if (mask[qint64(y) * pw + x]) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            EXPECT_GE(right, left) << "the automatic mask finds the walking people";
            if (right < left) {
                g->reject();
                return;
            }
            // Repair off: the painted photo's pixels as they are.
            if (probe::find<QCheckBox>(*g, "repairCheck")->isChecked())
                probe::find<QCheckBox>(*g, "repairCheck")->click();
            // The middle exposure supplies the people.
            for (int i = 0; i < p->photos.size(); i++)
                if (p->photos[i].filePath.endsWith("IMG_0959.JPG"))
                    chosen = i;
            imageItem *row = nullptr;
            for (imageItem *r : probe::findAll<imageItem>(*g))
                if (r->id() == p->photos[chosen].id)
                    row = r;
            QTest::mouseClick(row, Qt::LeftButton);
            EXPECT_EQ(probe::find<ghostRemovalWorkspace>(*g, "view")->area->paintValue, ghostLabelOf(p->photos[chosen].id));
            // The view as laid out on the screen.
            QCoreApplication::processEvents();
            probe::find<ghostRemovalWorkspace>(*g, "view")->area->repaint();
            const int step = std::max(1, probe::find<ghostRemovalWorkspace>(*g, "view")->area->brushRadius);
            for (int y = top; y <= bottom; y += step)
                drag(probe::find<ghostRemovalWorkspace>(*g, "view")->area, left, y, right, y);
            painted.assign(mask, mask + qint64(pw) * ph);
            QTest::mouseClick(probe::find<QPushButton>(*g, "applyButton"), Qt::LeftButton);
        });
        return d->result();
    });
    probe::find<QPushButton>(w, "hdrButton")->click();
    ASSERT_TRUE(dialogSeen);
    ASSERT_GE(chosen, 0);
    processingProject *p = w.project;
    ASSERT_TRUE(p->hdrState.hdrPresent);
    const int pw = p->previewWidth, ph = p->previewHeight, div = p->previewDivisor;
    const uint8_t value = uint8_t(ghostLabelOf(p->photos[chosen].id));
    const uint8_t *mask = static_cast<const uint8_t *>(p->ghostLabelMask.levels[0].data);
    EXPECT_TRUE(std::equal(painted.begin(), painted.end(), mask)) << "the painted mask went to the merge";

    // Inside the painted box, where people moved (the automatic mask) and
    // away from its edge (the masks are softened there): the merge must be a
    // function of the chosen photo's samples, not of the others'.
    const float *hdr = static_cast<const float *>(p->hdrImage.levels[0].data);
    std::vector<int> samples[3];
    std::vector<double> merged;
    const int margin = 12;
    for (int y = margin; y < ph - margin; y++)
        for (int x = margin; x < pw - margin; x++) {
            bool inside = moving[size_t(y) * pw + x] != 0;
            for (int d = -margin; d <= margin && inside; d += margin)
                for (int e = -margin; e <= margin && inside; e += margin)
                    inside = painted[size_t(y + d) * pw + x + e] == value;
            if (!inside)
                continue;
            const float *h = hdr + (size_t(y) * div * p->width + size_t(x) * div) * 3;
            merged.push_back(std::log(std::max(1e-6, double(h[1]))));
            for (int k = 0; k < 3; k++)
                samples[k].push_back(p->photos[k].preview[(size_t(y) * pw + x) * 3 + 1] >> 8);
        }
    size_t nMoving = 0, nPainted = 0;
    for (size_t i = 0; i < painted.size(); i++) {
        nMoving += moving[i] != 0;
        nPainted += painted[i] == value;
    }
    ASSERT_GT(merged.size(), 200u) << "the people's region is large enough to judge: " << nMoving << " moving, "
                                   << nPainted << " painted of " << painted.size() << ", value " << int(value);
    double share[3];
    for (int k = 0; k < 3; k++)
        share[k] = explainedShare(samples[k], merged);
    for (int k = 0; k < 3; k++) {
        if (k != chosen) {
            EXPECT_GT(share[chosen], share[k] + 0.1) << "photo " << k << ": " << share[k] << " chosen " << share[chosen];
        }
    }
    EXPECT_GT(share[chosen], 0.9);
    std::printf("explained share of the merge by each photo: %.3f %.3f %.3f (chosen %d)\n", share[0], share[1],
                share[2], chosen);

    // The painted mask goes into a saved project and comes back with it,
    // every region still naming the same photo file.
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    const QString target = testSupport::freshDir() + "/people.lmpx";
    {
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        w.projectFiles->saveProjectSlot(target, false);
        ASSERT_TRUE(waitFor([&]() { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
    }
    mainWindow fresh;
    {
        QSignalSpy loaded(fresh.projectFiles.get(), &windowProjectFiles::projectLoaded);
        fresh.projectFiles->loadProjectSlot(target);
        ASSERT_TRUE(waitFor([&]() { return loaded.count() > 0; }));
        ASSERT_TRUE(loaded.first().first().toBool());
    }
    processingProject *q = fresh.project;
    ASSERT_EQ(q->previewWidth, pw);
    ASSERT_EQ(q->previewHeight, ph);
    auto nameOfValue = [](const processingProject *project, int v) {
        for (const photoInfo_t &ph : project->photos)
            if (ghostLabelOf(ph.id) == v)
                return QFileInfo(ph.filePath).fileName().left(12); // "IMG_0959.JPG", any ending dropped
        return QString();
    };
    const uint8_t *back = static_cast<const uint8_t *>(q->ghostLabelMask.levels[0].data);
    ASSERT_NE(back, nullptr);
    QString before[256], after[256];
    for (int v = 0; v < 256; v++) {
        before[v] = nameOfValue(p, v);
        after[v] = nameOfValue(q, v);
    }
    size_t differing = 0;
    for (size_t i = 0; i < painted.size(); i++)
        if (before[painted[i]] != after[back[i]])
            differing++;
    EXPECT_EQ(differing, 0u);
}

// An alignment that crops the photos gives the ghost mask the previews' new
// size: the ghost dialog's Save and Load compare the two, and after such an
// alignment both failed ("Failed to write to file").
TEST_F(mainWindowTest, theGhostMaskFollowsAnAlignmentThatCrops)
{
    // The hand-held canal bracket: its photos are a few pixels apart, so
    // the alignment always crops (a tripod bracket may need no shift).
    const QStringList files = testSupport::bracketFiles("canal_aeb_misaligned_3exp");
    if (files.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    mainWindow w;
    w.show();
    w.addDroppedImages(files);
    ASSERT_TRUE(waitForLoading(w));
    processingProject *p = w.project;
    const int before = p->previewWidth * p->previewHeight;
    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(true);
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitFor([&]() { return !d->running(); });
        return d->result();
    });
    probe::find<QPushButton>(w, "hdrButton")->click();
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    ASSERT_TRUE(p->hdrState.hdrPresent);
    ASSERT_TRUE(p->hdrState.aligned);
    ASSERT_LT(p->previewWidth * p->previewHeight, before) << "the alignment cropped the photos";
    EXPECT_EQ(p->ghostLabelMask.levels[0].width, p->previewWidth);
    EXPECT_EQ(p->ghostLabelMask.levels[0].height, p->previewHeight);
    const QString path = testSupport::freshDir("ghostAfterCrop") + "/mask.lmmx";
    QString why;
    EXPECT_TRUE(saveGhostMaskFile(*p, path, why)) << why.toStdString();
    EXPECT_TRUE(loadGhostMaskFile(*p, path, why)) << why.toStdString();
}

// Photos the camera marks as turned (a portrait shot stored lying, EXIF
// orientation 6), turned upright as they load: the ghost mask takes the
// upright previews' size, as for an alignment's crop. It kept the lying size
// (the previews hold as many pixels either way), and saving the ghost mask
// said "Failed to write to file", loading one failed likewise.
TEST_F(mainWindowTest, theGhostMaskFollowsPhotosTurnedUprightOnLoading)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    options->optionsOnLoad.autoRotation = true;
    const QString dir = testSupport::freshDir("turnedGhost");
    QStringList files;
    for (int k = 0; k < 3; k++) {
        QImage image(360, 240, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); y++)
            for (int x = 0; x < image.width(); x++) {
                const int g = std::min(255, int((40 + (x + 2 * y) % 180) * (0.5 + 0.4 * k)));
                image.setPixel(x, y, qRgb(g, g, g));
            }
        const QString path = dir + QString("/lying_%1.jpg").arg(k);
        ASSERT_TRUE(image.save(path, "JPEG", 95));
        files << path;
    }
    QProcess exiftool;
    exiftool.start("exiftool", QStringList{"-q", "-overwrite_original", "-IFD0:Orientation#=6"} + files);
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();

    mainWindow w;
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    processingProject *p = w.project;
    ASSERT_EQ(p->photos.size(), 3);
    ASSERT_GT(p->height, p->width) << "the photos stand upright";
    EXPECT_EQ(p->ghostLabelMask.levels[0].width, p->previewWidth);
    EXPECT_EQ(p->ghostLabelMask.levels[0].height, p->previewHeight);
    const QString path = dir + "/mask.lmmx";
    QString why;
    EXPECT_TRUE(saveGhostMaskFile(*p, path, why)) << why.toStdString();
    EXPECT_TRUE(loadGhostMaskFile(*p, path, why)) << why.toStdString();
}

namespace
{

// Three exposures of a textured wall with a bright figure that moves between
// them (PNG files without EXIF), w x h.
QStringList movingFigureBracket(const QString &name, int w, int h)
{
    const QString dir = testSupport::freshDir(name);
    QStringList files;
    const double gains[3] = {0.35, 0.6, 1.0};
    for (int k = 0; k < 3; k++) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double v = 60 + 40 * (((x / 16) * 7 + (y / 8) * 3) % 5) / 5.0;
                if (x >= w / 6 + k * w / 4 && x < w / 6 + k * w / 4 + w / 8 && y >= h / 4 && y < h * 3 / 4)
                    v = 230;
                const int g = std::min(255, int(v * gains[k]));
                image.setPixel(x, y, qRgb(g, g, g));
            }
        const QString path = dir + QString("/wall_%1.png").arg(k);
        image.save(path);
        files << path;
    }
    return files;
}

// Each Generate HDR run of the window hands its ghost dialog, once ready, to
// inside (set before the run); seen says whether it came.
struct ghostDialogRuns {
    std::function<void(manualDeghost *)> inside;
    bool seen = false;
    ghostDialogRuns()
    {
        generateHDR::setExecHook([this](generateHDR *d) {
            d->show();
            manualDeghost *g = ghostRemovalOf(d);
            seen = inGhostRemoval(d, g, [&] { inside(g); });
            d->hide();
            return 0;
        });
    }
    // Runs after these end without a dialog, as the window tests' own do.
    ~ghostDialogRuns() { generateHDR::setExecHook([](generateHDR *) { return 0; }); }
};

// The project's ghost mask as it is now (preview size).
std::vector<uint8_t> ghostMaskOf(const processingProject *p)
{
    const uint8_t *m = static_cast<const uint8_t *>(p->ghostLabelMask.levels[0].data);
    return std::vector<uint8_t>(m, m + qint64(p->previewWidth) * p->previewHeight);
}

QPushButton *ghostButton(manualDeghost *g, const char *name)
{
    return probe::find<QPushButton>(*g, name);
}

// A stroke across the ghost dialog's view at row (preview pixels), from a
// tenth of the width to nine tenths, for the photo whose id is target.
void ghostStrokeFor(manualDeghost *g, const processingProject *p, int target, int row)
{
    ghostRemovalArea *a = probe::find<ghostRemovalWorkspace>(*g, "view")->area;
    a->repaint();
    for (imageItem *r : probe::findAll<imageItem>(*g))
        if (r->id() == target)
            QTest::mouseClick(r, Qt::LeftButton);
    drag(a, p->previewWidth / 10, row, p->previewWidth * 9 / 10, row);
}

// Ticks (on) or unticks the window's row of photo idx: in the merge or left
// out of it.
void includeWindowPhoto(mainWindow &w, int idx, bool on)
{
    const processingProject *p = w.project;
    for (imageItem *row : w.photos->imageItems())
        if (row->id() == p->photos[idx].id)
            row->includeBox->setChecked(on);
    ASSERT_EQ(bool(p->photos[idx].included), on);
}

// The middle of the stroke ghostStrokeFor() paints across the middle row.
size_t ghostStrokeMiddle(const processingProject *p)
{
    return size_t(p->previewHeight / 2) * p->previewWidth + p->previewWidth / 2;
}

// Loads files into w; the first merge's ghost dialog paints a stroke for
// photo idx across the middle row and is applied. applied is the mask then,
// the stroke's label checked in its middle.
void mergeWithAGhostStrokeFor(mainWindow &w, ghostDialogRuns &runs, const QStringList &files, int idx,
                              std::vector<uint8_t> &applied)
{
    processingProject *p = w.project;
    runs.inside = [p, idx, &applied](manualDeghost *g) {
        ghostStrokeFor(g, p, p->photos[idx].id, p->previewHeight / 2);
        applied = ghostMaskOf(p);
        QTest::mouseClick(ghostButton(g, "applyButton"), Qt::LeftButton);
    };
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(runs.seen) << "the ghost dialog opened";
    ASSERT_EQ(applied.size(), size_t(p->previewWidth) * p->previewHeight);
    ASSERT_EQ(applied[ghostStrokeMiddle(p)], uint8_t(ghostLabelOf(p->photos[idx].id)));
}

// Loads the photos into the window and runs Generate HDR with ghost removal;
// inside() gets the ghost dialog once it is ready (then cancelled, which
// ends the run).
void inGhostDialogOnLoading(mainWindow &w, const QStringList &files, const std::function<void(manualDeghost *)> &inside)
{
    ghostDialogRuns runs;
    runs.inside = inside;
    bool &seen = runs.seen;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_TRUE(seen) << "the ghost dialog opened";
}

} // namespace

// One ghost-removal dialog serves one project after another: the first
// project's mask undo steps and its view choice ("Hide automatically")
// stay out of the second, which opens with its own automatic mask as its
// only step, for the same files loaded again after "New".
TEST_F(mainWindowTest, aNewProjectOpensTheGhostDialogAsNew)
{
    const QStringList files = movingFigureBracket("ghostProjects", 360, 240);
    mainWindow w;
    inGhostDialogOnLoading(w, files, [&](manualDeghost *g) {
        probe::find<ghostRemovalWorkspace>(*g, "view")->area->repaint();
        imageItem *row = probe::findAll<imageItem>(*g).last();
        QTest::mouseClick(row, Qt::LeftButton);
        drag(probe::find<ghostRemovalWorkspace>(*g, "view")->area, 20, 20, 120, 40);
        drag(probe::find<ghostRemovalWorkspace>(*g, "view")->area, 20, 60, 120, 80);
        EXPECT_TRUE(probe::find<QPushButton>(*g, "undoButton")->isEnabled());
        probe::find<QCheckBox>(*g, "hideCheck")->click();
        EXPECT_TRUE(probe::find<QCheckBox>(*g, "hideCheck")->isChecked());
    });
    ASSERT_FALSE(HasFatalFailure());

    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    ASSERT_TRUE(w.project->photos.isEmpty());
    messageAnswer = styledMessageBox::Ok;
    inGhostDialogOnLoading(w, files, [&](manualDeghost *g) {
        processingProject *p = g->projectOf();
        EXPECT_FALSE(probe::find<QPushButton>(*g, "undoButton")->isEnabled());
        EXPECT_FALSE(probe::find<QPushButton>(*g, "redoButton")->isEnabled());
        EXPECT_LE(p->ghostUndoIndex, 1) << "the automatic mask is the only step";
        EXPECT_FALSE(probe::find<QCheckBox>(*g, "hideCheck")->isChecked());
        EXPECT_TRUE(probe::find<ghostRemovalWorkspace>(*g, "view")->area->alwaysShowOverlay);
    });
}

// The ghost dialog's own keys, typed to the widget that has the focus
// there, in one project and again in the next one after "New" (the same
// dialog object): "]", "=", "+" and "Shift+]" enlarge the brush by one step,
// "[", "-" and "Shift+[" make it smaller, both stopping at the slider's
// ends; "G" takes the fill bucket (the brush size is then off and its keys
// change nothing) and "B" the brush again. "H" and "E", tool keys of the
// main window's layers tool, choose nothing here, and none of the keys
// reaches the layers tool behind the dialog.
TEST_F(mainWindowTest, theGhostDialogsKeysSizeTheBrushAndChooseTheToolEachProject)
{
    const QStringList files = movingFigureBracket("ghostKeys", 360, 240);
    mainWindow w;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    const int toolRow = tool->brushRow(), toolColumn = tool->brushColumn();
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int size;     // the brush size after the key
        bool bucket;  // the fill bucket chosen after the key
    } keys[] = {
        {"]", Qt::Key_BracketRight, Qt::NoModifier, 6, false},
        {"=", Qt::Key_Equal, Qt::NoModifier, 7, false},
        {"+", Qt::Key_Plus, Qt::NoModifier, 8, false},
        {"Shift+]", Qt::Key_BracketRight, Qt::ShiftModifier, 9, false},
        {"] to the largest", Qt::Key_BracketRight, Qt::NoModifier, 10, false},
        {"+ past the largest", Qt::Key_Plus, Qt::NoModifier, 10, false},
        {"[", Qt::Key_BracketLeft, Qt::NoModifier, 9, false},
        {"-", Qt::Key_Minus, Qt::NoModifier, 8, false},
        {"Shift+[", Qt::Key_BracketLeft, Qt::ShiftModifier, 7, false},
        {"H, no key here", Qt::Key_H, Qt::NoModifier, 7, false},
        {"E, no key here", Qt::Key_E, Qt::NoModifier, 7, false},
        {"G, the bucket", Qt::Key_G, Qt::NoModifier, 7, true},
        {"] with the bucket", Qt::Key_BracketRight, Qt::NoModifier, 7, true},
        {"- with the bucket", Qt::Key_Minus, Qt::NoModifier, 7, true},
        {"B, the brush", Qt::Key_B, Qt::NoModifier, 7, false},
        {"- with the brush again", Qt::Key_Minus, Qt::NoModifier, 6, false},
        {"[ down to the smallest", Qt::Key_BracketLeft, Qt::NoModifier, 5, false},
    };
    const auto typeKeys = [&](manualDeghost *g, QWidget *focus) {
        slider *size = probe::find<slider>(*g, "brushSizeSlider");
        QPushButton *brush = probe::find<QPushButton>(*g, "brushButton");
        QPushButton *bucket = probe::find<QPushButton>(*g, "bucketButton");
        ghostRemovalArea *area = probe::find<ghostRemovalWorkspace>(*g, "view")->area;
        QTest::mouseClick(brush, Qt::LeftButton);
        size->setValue(5);
        QApplication::setActiveWindow(g);
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        for (const auto &k : keys) {
            SCOPED_TRACE(k.what);
            QTest::keyClick(QApplication::focusWidget(), k.key, k.modifiers);
            EXPECT_EQ(int(size->value()), k.size);
            EXPECT_EQ(bucket->isChecked(), k.bucket);
            EXPECT_EQ(brush->isChecked(), !k.bucket);
            EXPECT_EQ(size->isEnabled(), !k.bucket);
            EXPECT_EQ(area->tool, k.bucket ? ghostRemovalArea::toolBucket : ghostRemovalArea::toolBrush);
        }
        EXPECT_TRUE(g->isVisible()) << "no key closed the dialog";
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "first project" : "second project, after New");
        if (round == 2) {
            messageAnswer = styledMessageBox::Yes;
            probe::action(w, "newAct")->trigger();
            ASSERT_TRUE(w.project->photos.isEmpty());
            messageAnswer = styledMessageBox::Ok;
        }
        inGhostDialogOnLoading(w, files, [&](manualDeghost *g) {
            {
                SCOPED_TRACE("focus on Apply");
                typeKeys(g, probe::find<QPushButton>(*g, "applyButton"));
            }
            {
                SCOPED_TRACE("focus on the clicked Brush button");
                typeKeys(g, probe::find<QPushButton>(*g, "brushButton"));
            }
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked()) << "the layers tool kept its tool";
        EXPECT_EQ(tool->brushRow(), toolRow);
        EXPECT_EQ(tool->brushColumn(), toolColumn);
    }
}

// The ghost mask kept from a first merge gives regions to one photo; that
// photo is then left out of the second merge (unticked in the photo list).
// The mask the dialog opens on gives those regions to a photo of the merge:
// they stay covered (they used to keep the left-out photo's label, which no
// photo of the merge answers to, and were merged with their ghosts while the
// dialog still showed them covered).
TEST_F(mainWindowTest, ghostRegionsOfAPhotoLeftOutGoToAPhotoOfTheMerge)
{
    const QStringList files = testSupport::bracketFiles("airport_moving_people_3exp");
    if (files.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    mainWindow w;
    w.show();
    w.addDroppedImages(files);
    ASSERT_TRUE(waitForLoading(w));
    // A merge with ghost removal, the dialog's mask applied as it opens.
    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        d->setMergeMethod(hdrMethodTrueHdr);
        manualDeghost *g = ghostRemovalOf(d);
        EXPECT_TRUE(inGhostRemoval(
            d, g, [g] { QTest::mouseClick(probe::find<QPushButton>(*g, "applyButton"), Qt::LeftButton); }));
        return d->result();
    });
    processingProject *p = w.project;
    const qint64 n = qint64(p->previewWidth) * p->previewHeight;
    const uint8_t *mask = static_cast<const uint8_t *>(p->ghostLabelMask.levels[0].data);
    w.showGenerateHDR(false);
    ASSERT_TRUE(p->hdrState.hdrPresent);
    // The photo that supplies the most masked pixels is left out.
    std::map<int, qint64> counts;
    for (qint64 k = 0; k < n; k++)
        if (mask[k])
            counts[mask[k]]++;
    ASSERT_FALSE(counts.empty()) << "the automatic mask finds the walking people";
    int leftOut = -1;
    qint64 most = 0;
    for (const photoInfo_t &photo : p->photos)
        if (counts[ghostLabelOf(photo.id)] > most) {
            most = counts[ghostLabelOf(photo.id)];
            leftOut = photo.id;
        }
    ASSERT_GE(leftOut, 0);
    const std::vector<uint8_t> before(mask, mask + n);
    for (imageItem *row : w.photos->imageItems())
        if (row->id() == leftOut)
            row->includeBox->setChecked(false);
    ASSERT_FALSE(p->photos[p->getImageInfoIdx(leftOut)].included);

    w.showGenerateHDR(false);
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    ASSERT_TRUE(p->hdrState.hdrPresent);
    qint64 stale = 0, uncovered = 0;
    for (qint64 k = 0; k < n; k++) {
        stale += mask[k] == ghostLabelOf(leftOut);
        uncovered += before[size_t(k)] == ghostLabelOf(leftOut) && mask[k] == 0;
    }
    EXPECT_EQ(stale, 0) << "of " << most << " pixels the left-out photo had";
    EXPECT_EQ(uncovered, 0);
}


// Photos smaller than the ghost view open at 100 %, not enlarged to fit
// (on a screen of two device pixels per point), in a fresh window and after
// a project of larger photos alike: photos that fit at every step kept the
// first project's fitted zoom.
TEST_F(mainWindowTest, smallPhotosOpenTheGhostDialogAt100Percent)
{
    options->devicePixelRatio = 2.0;
    const QStringList large = movingFigureBracket("ghostLargePhotos", 900, 600);
    const struct {
        const char *what;
        int width, height;
    } cases[] = {{"photos smaller than the view", 300, 200}, {"the smallest photos taken", 128, 128}};
    const int step100 = int(zoomWidget::zoomSteps().indexOf(100));
    const auto zoomOf = [](manualDeghost *g) { return probe::find<zoomWidget>(*g, "zoom")->zoomSlider()->value(); };
    const auto scaleOf = [](manualDeghost *g) { return probe::find<ghostRemovalWorkspace>(*g, "view")->area->scale; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList small = movingFigureBracket(QString("ghostSmall%1").arg(c.width), c.width, c.height);
        {
            mainWindow w;
            inGhostDialogOnLoading(w, small, [&](manualDeghost *g) {
                EXPECT_GT(probe::find<ghostRemovalWorkspace>(*g, "view")->fitScale(), 100.0);
                EXPECT_EQ(zoomOf(g), step100) << "in a fresh window";
                EXPECT_DOUBLE_EQ(scaleOf(g), 1.0);
            });
        }
        ASSERT_FALSE(HasFatalFailure());
        mainWindow w;
        inGhostDialogOnLoading(w, large, [&](manualDeghost *) {});
        ASSERT_FALSE(HasFatalFailure());
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        ASSERT_TRUE(w.project->photos.isEmpty());
        messageAnswer = styledMessageBox::Ok;
        inGhostDialogOnLoading(w, small, [&](manualDeghost *g) {
            EXPECT_EQ(zoomOf(g), step100) << "after the larger photos";
            EXPECT_DOUBLE_EQ(scaleOf(g), 1.0);
        });
    }
}

// One window, the ghost dialog opened three times. The first merge applies
// a stroke for one photo (and saves the mask to a file); that photo is then
// unticked in the photo list. The second opening gives its regions to the
// merge's photos; Undo walks back across that relabelling and Redo brings
// the opened mask again (a Redo refused for want of memory leaves mask and
// index as they were and says so), and the mask file of the first photo set
// loads without the photo left out. Cancel ends that run and keeps the mask
// and its steps in the project: with the photo ticked again, the third
// opening shows the loaded file's mask with the photo's stroke back, and
// Undo brings back the mask the first merge was made with.
TEST_F(mainWindowTest, theGhostDialogOpenedAgainWithAPhotoLeftOut)
{
    const QStringList files = movingFigureBracket("ghostTwice", 360, 240);
    const QString maskFile = testSupport::freshDir("ghostTwiceMask") + "/first";
    mainWindow w;
    ghostDialogRuns runs;
    auto &inside = runs.inside;
    bool &seen = runs.seen;
    const int leftOutIdx = 0;
    processingProject *p = w.project;
    const auto maskNow = [p] { return ghostMaskOf(p); };
    const auto labelCount = [&](int photoIdx) {
        const std::vector<uint8_t> m = maskNow();
        return std::count(m.begin(), m.end(), uint8_t(ghostLabelOf(p->photos[photoIdx].id)));
    };
    const auto button = &ghostButton;

    std::vector<uint8_t> applied;
    inside = [&](manualDeghost *g) {
        ghostRemovalArea *a = probe::find<ghostRemovalWorkspace>(*g, "view")->area;
        a->repaint();
        for (imageItem *r : probe::findAll<imageItem>(*g))
            if (r->id() == p->photos[leftOutIdx].id)
                QTest::mouseClick(r, Qt::LeftButton);
        const int pw = p->previewWidth, ph = p->previewHeight;
        drag(a, pw / 10, ph / 2, pw * 9 / 10, ph / 2);
        EXPECT_GT(labelCount(leftOutIdx), 0) << "the stroke is the photo's";
        dialogAnswer = QStringList{maskFile};
        button(g, "saveButton")->click();
        applied = maskNow();
        QTest::mouseClick(button(g, "applyButton"), Qt::LeftButton);
    };
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(seen) << "the ghost dialog opened";
    ASSERT_TRUE(p->hdrState.hdrPresent) << "the first merge ran";
    ASSERT_TRUE(QFileInfo::exists(maskFile + ".lmmx"));
    EXPECT_TRUE(maskNow() == applied);

    for (imageItem *row : w.photos->imageItems())
        if (row->id() == p->photos[leftOutIdx].id)
            row->includeBox->setChecked(false);
    ASSERT_FALSE(p->photos[leftOutIdx].included);
    std::vector<uint8_t> loaded;
    seen = false;
    inside = [&](manualDeghost *g) {
        const std::vector<uint8_t> opened = maskNow();
        const int index = p->ghostUndoIndex;
        EXPECT_EQ(labelCount(leftOutIdx), 0) << "as opened";
        EXPECT_GE(index, 2);
        messages.clear();
        button(g, "undoButton")->click();
        EXPECT_EQ(p->ghostUndoIndex, index - 1);
        EXPECT_EQ(labelCount(leftOutIdx), 0) << "the step before the stroke";
        const std::vector<uint8_t> undone = maskNow();
        // The stroke's step gives regions to the photo left out: without
        // the memory to give them to the merge's photos, Redo is refused.
        {
            testSupport::environmentScope refused("LUMIDRA_SIMULATE_SHORTAGE", "memory@ghostRelabel");
            button(g, "redoButton")->click();
        }
        EXPECT_TRUE(hasMessage(messages, "Not enough memory!"));
        EXPECT_TRUE(maskNow() == undone) << "a refused Redo leaves the mask";
        EXPECT_EQ(p->ghostUndoIndex, index - 1);
        messages.clear();
        button(g, "redoButton")->click();
        EXPECT_EQ(p->ghostUndoIndex, index);
        EXPECT_TRUE(maskNow() == opened) << "the stroke's step relabelled as at the opening";
        dialogAnswer = QStringList{maskFile + ".lmmx"};
        button(g, "loadButton")->click();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(labelCount(leftOutIdx), 0) << "the file of the first photo set";
        EXPECT_NE(maskNow()[size_t(p->previewHeight / 2) * p->previewWidth + p->previewWidth / 2], 0)
            << "the stroke stays covered";
        loaded = maskNow();
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "the ghost dialog opened the second time";
    EXPECT_TRUE(maskNow() == loaded) << "Cancel keeps the mask in the project";

    for (imageItem *row : w.photos->imageItems())
        if (row->id() == p->photos[leftOutIdx].id)
            row->includeBox->setChecked(true);
    seen = false;
    inside = [&](manualDeghost *g) {
        EXPECT_TRUE(maskNow() == applied) << "the loaded file's mask, its photo in the merge again";
        ASSERT_TRUE(button(g, "undoButton")->isEnabled());
        button(g, "undoButton")->click();
        EXPECT_TRUE(maskNow() == applied) << "the first merge's mask, its photo in the merge again";
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    EXPECT_TRUE(seen) << "the ghost dialog opened the third time";
}

// One window, the ghost dialog opened three times, as a photographer who
// leaves a photo out for one try and takes it back. The first merge applies
// a stroke for one photo; that photo is unticked, and the second opening
// (its regions given to the merge's photos) is cancelled at once: the mask,
// its undo index and its step files stay as that opening left them. With
// the photo ticked again the third opening shows the mask of the first
// merge, the stroke still the photo's, and Undo after a new stroke gives
// that mask back. (The second opening's relabelling used to stay: the third
// opening showed the stroke given to other photos, and its first Undo
// brought back a mask it had not shown.)
TEST_F(mainWindowTest, aGhostDialogCancelledWithAPhotoLeftOutLosesNoRegionOfIt)
{
    const QStringList files = movingFigureBracket("ghostLeftOutCancel", 360, 240);
    mainWindow w;
    ghostDialogRuns runs;
    auto &inside = runs.inside;
    bool &seen = runs.seen;
    const int leftOutIdx = 0;
    processingProject *p = w.project;
    const auto maskNow = [p] { return ghostMaskOf(p); };
    const auto stepFiles = [p] {
        std::map<QString, QByteArray> s;
        for (const QString &name : QDir(p->sessionPath).entryList({"ghostMaskUndo_*"}, QDir::Files))
            s[name] = testSupport::readFile(p->sessionPath + "/" + name);
        return s;
    };
    const auto include = [&](bool on) { includeWindowPhoto(w, leftOutIdx, on); };
    const auto strokeFor = [p](manualDeghost *g, int target, int row) { ghostStrokeFor(g, p, target, row); };
    const auto button = &ghostButton;

    std::vector<uint8_t> applied;
    ASSERT_NO_FATAL_FAILURE(mergeWithAGhostStrokeFor(w, runs, files, leftOutIdx, applied));
    ASSERT_TRUE(p->hdrState.hdrPresent) << "the first merge ran";
    const uint8_t strokeLabel = uint8_t(ghostLabelOf(p->photos[leftOutIdx].id));
    const size_t strokeMiddle = ghostStrokeMiddle(p);
    const int index = p->ghostUndoIndex;
    const std::map<QString, QByteArray> steps = stepFiles();

    include(false);
    std::vector<uint8_t> relabelled;
    seen = false;
    inside = [&](manualDeghost *g) {
        relabelled = maskNow();
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "the ghost dialog opened the second time";
    ASSERT_NE(relabelled[strokeMiddle], strokeLabel) << "opened with the stroke given to the merge's photos";
    ASSERT_NE(relabelled[strokeMiddle], 0);
    EXPECT_TRUE(maskNow() == relabelled) << "Cancel keeps the mask in the project";
    EXPECT_EQ(p->ghostUndoIndex, index);
    EXPECT_TRUE(stepFiles() == steps);

    include(true);
    seen = false;
    inside = [&](manualDeghost *g) {
        const std::vector<uint8_t> opened = maskNow();
        EXPECT_TRUE(opened == applied) << "the first merge's mask, its photo in the merge again";
        EXPECT_EQ(p->ghostUndoIndex, index);
        strokeFor(g, GHOST_TARGET_ERASER, p->previewHeight / 2);
        EXPECT_FALSE(maskNow() == opened);
        button(g, "undoButton")->click();
        EXPECT_TRUE(maskNow() == opened) << "Undo gives back the mask shown before the stroke";
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    EXPECT_TRUE(seen) << "the ghost dialog opened the third time";
}

namespace
{

// How many pixels of the mask carry each value: the same after a turn.
std::map<uint8_t, qint64> ghostLabelCounts(const std::vector<uint8_t> &m)
{
    std::map<uint8_t, qint64> counts;
    for (uint8_t v : m)
        ++counts[v];
    return counts;
}

} // namespace

// A photo is left out and the ghost dialog opened and cancelled, its
// regions given to the merge's photos; then the picture is turned right
// (the mask and its step files with it). Opened again, the photo still
// left out, the mask is as left, turned. Turned back left and the photo
// ticked again, the fourth opening shows the first merge's mask, the
// photo's stroke its own again, and Undo after a new stroke gives that
// mask back. (The turn lost the note that the mask was the step relabelled:
// the stroke stayed with the other photos.)
TEST_F(mainWindowTest, ghostRegionsOfAPhotoLeftOutSurviveTurningThePicture)
{
    const QStringList files = movingFigureBracket("ghostLeftOutTurn", 360, 240);
    mainWindow w;
    ghostDialogRuns runs;
    auto &inside = runs.inside;
    bool &seen = runs.seen;
    const int leftOutIdx = 0;
    processingProject *p = w.project;
    const auto maskNow = [p] { return ghostMaskOf(p); };
    const auto include = [&](bool on) { includeWindowPhoto(w, leftOutIdx, on); };
    const auto turn = [&](const char *actionName) {
        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        probe::action(w, actionName)->trigger();
        return waitFor([&] { return done.count() > 0; }) && done.first().at(0).toBool();
    };
    const auto button = &ghostButton;
    const auto strokeFor = [p](manualDeghost *g, int target, int row) { ghostStrokeFor(g, p, target, row); };

    std::vector<uint8_t> applied;
    inside = [&](manualDeghost *g) {
        // A mask that a turn changes: a stroke for another photo above, on
        // nothing painted.
        messageAnswer = styledMessageBox::Yes;
        button(g, "resetButton")->click();
        messageAnswer = styledMessageBox::Ok;
        strokeFor(g, p->photos[leftOutIdx + 1].id, p->previewHeight / 4);
        strokeFor(g, p->photos[leftOutIdx].id, p->previewHeight / 2);
        applied = maskNow();
        QTest::mouseClick(button(g, "applyButton"), Qt::LeftButton);
    };
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(seen) << "the ghost dialog opened";
    const uint8_t strokeLabel = uint8_t(ghostLabelOf(p->photos[leftOutIdx].id));
    ASSERT_GT(ghostLabelCounts(applied)[strokeLabel], 0);
    const int index = p->ghostUndoIndex;

    include(false);
    std::vector<uint8_t> relabelled;
    seen = false;
    inside = [&](manualDeghost *g) {
        relabelled = maskNow();
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "the ghost dialog opened the second time";
    ASSERT_EQ(ghostLabelCounts(relabelled)[strokeLabel], 0);
    ASSERT_GT(ghostLabelCounts(relabelled)[0], 0);

    ASSERT_TRUE(turn("rotateCwAct"));
    seen = false;
    inside = [&](manualDeghost *g) {
        EXPECT_TRUE(ghostLabelCounts(maskNow()) == ghostLabelCounts(relabelled))
            << "as left, turned, the photo still left out";
        EXPECT_EQ(p->ghostUndoIndex, index);
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "the ghost dialog opened the third time";

    ASSERT_TRUE(turn("rotateCcwAct"));
    include(true);
    seen = false;
    inside = [&](manualDeghost *g) {
        const std::vector<uint8_t> opened = maskNow();
        EXPECT_TRUE(opened == applied) << "the first merge's mask, its photo in the merge again";
        EXPECT_EQ(p->ghostUndoIndex, index);
        strokeFor(g, GHOST_TARGET_ERASER, p->previewHeight / 2);
        EXPECT_FALSE(maskNow() == opened);
        button(g, "undoButton")->click();
        EXPECT_TRUE(maskNow() == opened) << "Undo gives back the mask shown before the stroke";
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    EXPECT_TRUE(seen) << "the ghost dialog opened the fourth time";
}

// The note that the mask is a step relabelled belongs to its project. The
// first project leaves it (a photo left out, the dialog cancelled); "New"
// and the same files loaded again make a second project in the same window
// and the same dialog, with its own mask at the same step number. Opened
// there with every photo in the merge, the mask is the second project's
// own: no step of the first is read into it.
TEST_F(mainWindowTest, aRelabelledGhostStepStaysWithItsProject)
{
    const QStringList files = movingFigureBracket("ghostNoteProjects", 360, 240);
    mainWindow w;
    ghostDialogRuns runs;
    auto &inside = runs.inside;
    bool &seen = runs.seen;
    const int leftOutIdx = 0;
    processingProject *p = w.project;
    const auto maskNow = [p] { return ghostMaskOf(p); };
    const auto include = [&](bool on) { includeWindowPhoto(w, leftOutIdx, on); };
    const auto button = &ghostButton;

    const auto strokeFor = [p](manualDeghost *g, int target, int row) { ghostStrokeFor(g, p, target, row); };

    inside = [&](manualDeghost *g) {
        strokeFor(g, p->photos[leftOutIdx].id, p->previewHeight / 2);
        QTest::mouseClick(button(g, "applyButton"), Qt::LeftButton);
    };
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(seen) << "the ghost dialog opened in the first project";
    const int firstIndex = p->ghostUndoIndex;
    include(false);
    seen = false;
    std::vector<uint8_t> firstRelabelled;
    inside = [&](manualDeghost *g) {
        firstRelabelled = maskNow();
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "the first project's second opening";

    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    ASSERT_TRUE(p->photos.isEmpty());
    messageAnswer = styledMessageBox::Ok;
    // The second project's first opening: a stroke of its own (the same
    // step number as the first project's), and then the mask as the first
    // project left it, put there as a mask file would (no step of its own).
    seen = false;
    std::vector<uint8_t> second;
    inside = [&](manualDeghost *g) {
        strokeFor(g, p->photos[leftOutIdx + 1].id, p->previewHeight / 4);
        EXPECT_EQ(p->ghostUndoIndex, firstIndex);
        ASSERT_EQ(p->ghostLabelMask.levels[0].width * p->ghostLabelMask.levels[0].height,
                  int(firstRelabelled.size()));
        std::memcpy(p->ghostLabelMask.levels[0].data, firstRelabelled.data(), firstRelabelled.size());
        second = maskNow();
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(seen) << "the ghost dialog opened in the second project";
    ASSERT_TRUE(p->photos[leftOutIdx].included);

    seen = false;
    inside = [&](manualDeghost *g) {
        EXPECT_TRUE(maskNow() == second) << "the second project's own mask, as it left it";
        EXPECT_EQ(p->ghostUndoIndex, firstIndex);
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    EXPECT_TRUE(seen) << "the second project's second opening";
}

// A project saved with its HDR image and a stroke for one photo is opened
// again in the same window: its mask comes without undo steps (no merge
// runs on opening). That photo is left out and the
// dialog opened and cancelled (the stroke given to the merge's photos), and
// opened again with the photo still left out; ticked again, the third
// opening shows the stroke as the photo's, as saved. (The first opening
// made the relabelled mask its first step: the stroke was lost to the
// photo for good.)
TEST_F(mainWindowTest, aReopenedProjectKeepsTheGhostRegionsOfAPhotoLeftOut)
{
    const QStringList files = movingFigureBracket("ghostLeftOutReopen", 360, 240);
    const QString target = testSupport::freshDir("ghostLeftOutReopenProject") + "/stroke.lmpx";
    mainWindow w;
    ghostDialogRuns runs;
    auto &inside = runs.inside;
    bool &seen = runs.seen;
    const int leftOutIdx = 0;
    processingProject *p = w.project;
    const auto maskNow = [p] { return ghostMaskOf(p); };
    const auto include = [&](bool on) { includeWindowPhoto(w, leftOutIdx, on); };
    const auto button = &ghostButton;

    std::vector<uint8_t> applied;
    ASSERT_NO_FATAL_FAILURE(mergeWithAGhostStrokeFor(w, runs, files, leftOutIdx, applied));
    const uint8_t strokeLabel = uint8_t(ghostLabelOf(p->photos[leftOutIdx].id));
    const size_t strokeMiddle = ghostStrokeMiddle(p);
    {
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        w.projectFiles->saveProjectSlot(target, true);
        ASSERT_TRUE(waitFor([&]() { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
    }
    seen = false;
    inside = [&](manualDeghost *g) { QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton); };
    {
        QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
        messageAnswer = styledMessageBox::Yes; // closing the open project
        w.projectFiles->loadProjectSlot(target);
        ASSERT_TRUE(waitFor([&]() { return loaded.count() > 0; }));
        ASSERT_TRUE(loaded.first().first().toBool());
        messageAnswer = styledMessageBox::Ok;
    }
    ASSERT_FALSE(seen) << "the project opened with its HDR image, without a merge";
    // The reopened photos may carry other ids, and the mask their labels.
    const std::vector<uint8_t> reopened = maskNow();
    const uint8_t reopenedLabel = uint8_t(ghostLabelOf(p->photos[leftOutIdx].id));
    ASSERT_EQ(reopened.size(), applied.size());
    for (size_t k = 0; k < applied.size(); k++)
        ASSERT_EQ(reopened[k] == reopenedLabel, applied[k] == strokeLabel) << "the saved mask, pixel " << k;

    include(false);
    std::vector<uint8_t> relabelled;
    seen = false;
    inside = [&](manualDeghost *g) {
        relabelled = maskNow();
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "the ghost dialog opened in the reopened project";
    ASSERT_NE(relabelled[strokeMiddle], reopenedLabel) << "the stroke given to the merge's photos";
    ASSERT_NE(relabelled[strokeMiddle], 0);
    seen = false;
    inside = [&](manualDeghost *g) {
        EXPECT_TRUE(maskNow() == relabelled) << "opened again, the photo still left out";
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "the second opening";

    include(true);
    seen = false;
    inside = [&](manualDeghost *g) {
        EXPECT_TRUE(maskNow() == reopened) << "the saved mask, its photo in the merge again";
        QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
    };
    w.showGenerateHDR(false);
    EXPECT_TRUE(seen) << "the third opening";
}

namespace
{

// The ghost mask a project file stores, byte for byte (the labels of the
// photos of the project that saved it); empty when it holds none.
std::vector<uint8_t> storedGhostMaskOf(const QString &path)
{
    projectHeader_t raw;
    projectFileHeader_t header;
    int64_t fileSize = 0;
    if (readProjectFileHeader(path, raw, header, nullptr, &fileSize) != projectHeaderResult_t::ok ||
        !header.ghostMaskOffset)
        return {};
    std::vector<uint8_t> mask(size_t(header.ghostMaskBytes()));
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
    const bool read =
        f && readProjectRun(f, fileSize, header.ghostMaskOffset, mask.data(), mask.size(), header.blockSize);
    if (f)
        std::fclose(f);
    return read ? mask : std::vector<uint8_t>();
}

// Saves the window's project with its HDR image; false when the save failed.
bool saveWindowProjectTo(mainWindow &w, const QString &target)
{
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    w.projectFiles->saveProjectSlot(target, true);
    return waitFor([&]() { return saved.count() > 0; }) && saved.first().first().toBool();
}

} // namespace

// A photo with a stroke of its own is left out, and the ghost dialog opened
// (the stroke given to the merge's photos) and cancelled or applied; the
// project is saved and opened again, where every photo is in the merge. The
// file holds the stroke as that photo's, the opening shows it so, and a
// second round (left out, opened, saved, reopened) keeps it too; the mask in
// memory is not changed by the save. (The file held the mask relabelled: the
// step that kept the stroke for its photo went with the session, and the
// stroke was lost to the photo for good.)
TEST_F(mainWindowTest, aSavedProjectKeepsTheGhostRegionsOfAPhotoLeftOut)
{
    const struct {
        const char *what;
        const char *closing; // the button that ends the opening with the photo left out
    } cases[] = {{"cancelled", "cancelButton"}, {"applied", "applyButton"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString("ghostLeftOutSave_%1").arg(c.what);
        const QStringList files = movingFigureBracket(name, 360, 240);
        const QString dir = testSupport::freshDir(name + "Project");
        mainWindow w;
        ghostDialogRuns runs;
        auto &inside = runs.inside;
        bool &seen = runs.seen;
        const int leftOutIdx = 0;
        processingProject *p = w.project;
        const auto maskNow = [p] { return ghostMaskOf(p); };
        const auto include = [&](bool on) { includeWindowPhoto(w, leftOutIdx, on); };
        const auto button = &ghostButton;

        std::vector<uint8_t> applied;
        ASSERT_NO_FATAL_FAILURE(mergeWithAGhostStrokeFor(w, runs, files, leftOutIdx, applied));
        const size_t strokeMiddle = ghostStrokeMiddle(p);
        // The photo's pixels, whatever label its ids give it later.
        std::vector<bool> photosPixels(applied.size());
        for (size_t k = 0; k < applied.size(); k++)
            photosPixels[k] = applied[k] == applied[strokeMiddle];

        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE(round);
            const uint8_t label = uint8_t(ghostLabelOf(p->photos[leftOutIdx].id));
            include(false);
            std::vector<uint8_t> relabelled;
            seen = false;
            inside = [&](manualDeghost *g) {
                relabelled = maskNow();
                QTest::mouseClick(button(g, c.closing), Qt::LeftButton);
            };
            w.showGenerateHDR(false);
            ASSERT_TRUE(seen) << "opened with the photo left out";
            ASSERT_NE(relabelled[strokeMiddle], label) << "the stroke given to the merge's photos";
            ASSERT_NE(relabelled[strokeMiddle], 0);

            const std::vector<uint8_t> beforeSave = maskNow();
            const QString target = dir + QString("/round%1.lmpx").arg(round);
            ASSERT_TRUE(saveWindowProjectTo(w, target));
            EXPECT_TRUE(maskNow() == beforeSave) << "the save leaves the mask in memory as it was";
            const std::vector<uint8_t> stored = storedGhostMaskOf(target);
            ASSERT_EQ(stored.size(), applied.size());
            size_t wrong = 0;
            for (size_t k = 0; k < stored.size(); k++)
                wrong += (stored[k] == label) != photosPixels[k];
            EXPECT_EQ(wrong, 0u) << "pixels the file gives to the photo left out, or not";

            seen = false;
            inside = [&](manualDeghost *g) { QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton); };
            {
                QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
                messageAnswer = styledMessageBox::Yes; // closing the open project
                w.projectFiles->loadProjectSlot(target);
                ASSERT_TRUE(waitFor([&]() { return loaded.count() > 0; }));
                ASSERT_TRUE(loaded.first().first().toBool());
                messageAnswer = styledMessageBox::Ok;
            }
            ASSERT_FALSE(seen) << "the project opened with its HDR image, without a merge";
            ASSERT_TRUE(p->photos[leftOutIdx].included) << "every photo of a reopened project is in the merge";
            const uint8_t reopenedLabel = uint8_t(ghostLabelOf(p->photos[leftOutIdx].id));
            seen = false;
            inside = [&](manualDeghost *g) {
                const std::vector<uint8_t> opened = maskNow();
                size_t lost = 0;
                for (size_t k = 0; k < opened.size(); k++)
                    lost += (opened[k] == reopenedLabel) != photosPixels[k];
                EXPECT_EQ(lost, 0u) << "the stroke is the photo's, as painted";
                QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton);
            };
            w.showGenerateHDR(false);
            ASSERT_TRUE(seen) << "opened in the reopened project";
        }
    }
}

// The file holds the mask in memory, byte for byte, when the ghost dialog
// left no relabelled step, and when it did but the step cannot be read at
// the save (a damaged step file, memory refused for it): the save then
// goes on as it always did, and succeeds.
TEST_F(mainWindowTest, aProjectSaveStoresTheGhostMaskInMemoryWithoutAStepToRead)
{
    const QStringList files = movingFigureBracket("ghostSavePlain", 360, 240);
    const QString dir = testSupport::freshDir("ghostSavePlainProject");
    mainWindow w;
    ghostDialogRuns runs;
    auto &inside = runs.inside;
    bool &seen = runs.seen;
    const int leftOutIdx = 0;
    processingProject *p = w.project;
    const auto maskNow = [p] { return ghostMaskOf(p); };
    const auto button = &ghostButton;

    inside = [&](manualDeghost *g) {
        ghostStrokeFor(g, p, p->photos[leftOutIdx].id, p->previewHeight / 2);
        QTest::mouseClick(button(g, "applyButton"), Qt::LeftButton);
    };
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(seen) << "the ghost dialog opened";
    {
        SCOPED_TRACE("no photo left out");
        const QString target = dir + "/plain.lmpx";
        ASSERT_TRUE(saveWindowProjectTo(w, target));
        EXPECT_TRUE(storedGhostMaskOf(target) == maskNow());
    }

    for (imageItem *row : w.photos->imageItems())
        if (row->id() == p->photos[leftOutIdx].id)
            row->includeBox->setChecked(false);
    ASSERT_FALSE(p->photos[leftOutIdx].included);
    seen = false;
    inside = [&](manualDeghost *g) { QTest::mouseClick(button(g, "cancelButton"), Qt::LeftButton); };
    w.showGenerateHDR(false);
    ASSERT_TRUE(seen) << "opened with the photo left out";
    const QString step = p->sessionPath + QString("/ghostMaskUndo_%1").arg(p->ghostUndoIndex);
    const QByteArray stepBytes = testSupport::readFile(step);
    ASSERT_FALSE(stepBytes.isEmpty());
    const std::vector<uint8_t> relabelled = maskNow();

    const struct {
        const char *what;
        bool damaged;        // the step file's data spoilt
        bool memoryRefused;  // the next large buffer refused
    } cases[] = {{"a damaged step", true, false}, {"memory refused for the step", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damaged) {
            QByteArray spoilt = stepBytes;
            for (int k = 4; k < spoilt.size(); k++)
                spoilt[k] = char(spoilt[k] ^ 0x5A);
            ASSERT_TRUE(testSupport::writeFile(step, spoilt));
        }
        if (c.memoryRefused)
            simulateResourceShortage(resourceKind_t::memory, 1, false);
        const QString target = dir + "/" + QString(c.what).replace(' ', '_') + ".lmpx";
        const bool saved = saveWindowProjectTo(w, target);
        simulateResourceShortage(resourceKind_t::memory, 0);
        ASSERT_TRUE(testSupport::writeFile(step, stepBytes));
        EXPECT_TRUE(saved) << "the save does not fail for the step";
        EXPECT_TRUE(maskNow() == relabelled);
        EXPECT_TRUE(storedGhostMaskOf(target) == relabelled) << "the mask in memory, as it is";
    }
}

// A photo's stroke, the photo left out and the ghost dialog opened and
// cancelled (the stroke given to the merge's photos); then the photos are
// aligned, which sets the mask and its steps aside, the ghost dialog opens
// on the empty mask of the aligned photos, and the alignment is undone,
// which gives them back. A project saved then keeps the stroke for the
// photo, and ticked again the photo has it back, the second time round too. (The opening on the aligned photos' mask dropped
// the note of the relabelled step, and the stroke stayed with the merge's
// photos for good.)
TEST_F(mainWindowTest, ghostRegionsOfAPhotoLeftOutSurviveAnAlignmentUndone)
{
    const QStringList files = movingFigureBracket("ghostLeftOutAligned", 360, 240);
    mainWindow w;
    ghostDialogRuns runs;
    auto &inside = runs.inside;
    bool &seen = runs.seen;
    const int leftOutIdx = 0;
    processingProject *p = w.project;
    const auto maskNow = [p] { return ghostMaskOf(p); };
    const auto include = [&](bool on) { includeWindowPhoto(w, leftOutIdx, on); };

    std::vector<uint8_t> applied;
    ASSERT_NO_FATAL_FAILURE(mergeWithAGhostStrokeFor(w, runs, files, leftOutIdx, applied));
    const uint8_t strokeLabel = uint8_t(ghostLabelOf(p->photos[leftOutIdx].id));
    const size_t strokeMiddle = ghostStrokeMiddle(p);

    // The manual alignment applied without pins: nothing moves or is
    // cropped, but the mask is set aside as for any alignment.
    const manualAlignment::execHook_t applyWithoutPins = [this](manualAlignment *a) {
        a->show();
        messageAnswer = styledMessageBox::Yes; // apply although no pins were set
        probe::find<QPushButton>(*a, "applyButton")->click();
        waitFor([a] { return !a->busy() && a->result() == QDialog::Accepted; });
        messageAnswer = styledMessageBox::Ok;
        return a->result();
    };
    // The runs' own hook, taken over by the rounds' other runs.
    const auto insideRuns = [&] {
        generateHDR::setExecHook([&](generateHDR *d) {
            d->show();
            manualDeghost *g = ghostRemovalOf(d);
            seen = inGhostRemoval(d, g, [&] { inside(g); });
            d->hide();
            return 0;
        });
    };
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        insideRuns();
        include(false);
        std::vector<uint8_t> relabelled;
        seen = false;
        inside = [&](manualDeghost *g) {
            relabelled = maskNow();
            QTest::mouseClick(ghostButton(g, "cancelButton"), Qt::LeftButton);
        };
        w.showGenerateHDR(false);
        ASSERT_TRUE(seen) << "opened with the photo left out";
        ASSERT_NE(relabelled[strokeMiddle], strokeLabel) << "the stroke given to the merge's photos";

        bool aligned = false, undone = false, openedAligned = false;
        std::vector<uint8_t> whileAligned;
        generateHDR::setExecHook([&](generateHDR *d) {
            d->show();
            manualDeghost *g = ghostRemovalOf(d);
            manualAlignment::setExecHook(applyWithoutPins);
            probe::find<QPushButton>(*d, "alignManualButton")->click();
            manualAlignment::setExecHook(nullptr);
            aligned = p->hdrState.aligned;
            whileAligned = maskNow();
            openedAligned = inGhostRemoval(d, g, [&] { QTest::mouseClick(ghostButton(g, "cancelButton"), Qt::LeftButton); });
            messageAnswer = styledMessageBox::Yes;
            probe::find<QPushButton>(*d, "alignUndoButton")->click();
            messageAnswer = styledMessageBox::Ok;
            undone = !p->hdrState.aligned;
            d->hide();
            return 0;
        });
        w.showGenerateHDR(false);
        ASSERT_TRUE(aligned);
        EXPECT_TRUE(std::all_of(whileAligned.begin(), whileAligned.end(), [](uint8_t v) { return v == 0; }))
            << "the aligned photos' mask starts empty";
        ASSERT_TRUE(openedAligned) << "the ghost dialog opened on the aligned photos";
        ASSERT_TRUE(undone);
        EXPECT_TRUE(maskNow() == relabelled) << "the undo gives the mask back";
        // A project saved now keeps the stroke for its photo.
        const QString target = testSupport::freshDir("ghostLeftOutAlignedProject") + QString("/round%1.lmpx").arg(round);
        ASSERT_TRUE(saveWindowProjectTo(w, target));
        const std::vector<uint8_t> stored = storedGhostMaskOf(target);
        ASSERT_EQ(stored.size(), applied.size());
        EXPECT_EQ(stored[strokeMiddle], strokeLabel) << "the file gives the stroke to its photo";

        include(true);
        bool checked = false;
        generateHDR::setExecHook([&](generateHDR *d) {
            d->show();
            manualDeghost *g = ghostRemovalOf(d);
            checked = inGhostRemoval(d, g, [&] {
                EXPECT_TRUE(maskNow() == applied) << "the stroke is the photo's again";
                QTest::mouseClick(ghostButton(g, "cancelButton"), Qt::LeftButton);
            });
            d->hide();
            return 0;
        });
        w.showGenerateHDR(false);
        EXPECT_TRUE(checked) << "opened with the photo ticked again";
    }
}
