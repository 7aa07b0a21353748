// Project files through the window: a loaded bracket saved and opened in a
// fresh window comes back with the same pictures, EVs, layers and settings;
// damaged files are refused without touching the open project; a save that
// is stopped keeps the previous file.

#include "app/rawFileIO.h"
#include "batch/batch.h"
#include "documents/projectFile.h"
#include "documents/projectFileWorkers.h"
#include "documents/saveProjectOpts.h"
#include "documents/settingsFile.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "imageio/exiftoolDaemon.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowBatch.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowSettings.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "views/cropTool.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "widgets/pathEdit.h"
#include "widgets/savePreprocessedDialog.h"
#include "widgets/slider.h"
#include "testSupport.h"
#include "programRun.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QDialog>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <cstring>
#include <zlib.h>
#include <unistd.h>

namespace {

// Three gradient PNGs of one size, each brighter than the one before.
QStringList gradientBracket(const QString &dir, int w = 192, int h = 128)
{
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, qRgb(std::min(255, 10 + x / 2 + 50 * i), std::min(255, 20 + y + 40 * i),
                                          std::min(255, 30 + (x + y) / 4 + 60 * i)));
        const QString path = dir + QString("/step_%1.png").arg(i);
        image.save(path);
        files << path;
    }
    return files;
}

const photoInfo_t *photoNamed(mainWindow &w, const QString &fileName)
{
    for (const photoInfo_t &p : w.project->photos)
        if (QFileInfo(p.filePath).fileName().startsWith(fileName))
            return &p;
    return nullptr;
}

// The project's HDR image, allocated when the photos left none, marked as a
// merged result; nullptr when it cannot be allocated. The caller fills it.
float *mergedHdrImage(processingProject &p)
{
    if (!p.hdrImage.levels[0].data && !p.allocatePyramids())
        return nullptr;
    p.hdrState.resultValid = true;
    p.hdrState.hdrPresent = true;
    return static_cast<float *>(p.hdrImage.levels[0].data);
}

// A merged HDR image that is not flat (a sawtooth of the given period over
// the samples, from offset up) with its median and local-contrast
// correction: what a save must carry over. The samples planted, or none when
// the image cannot be allocated.
std::vector<float> plantMergedSawtooth(processingProject &p, int period, float offset, double median, double lc)
{
    float *px = mergedHdrImage(p);
    if (!px)
        return {};
    const size_t count = size_t(p.width) * p.height * 3;
    for (size_t i = 0; i < count; ++i)
        px[i] = 0.001f * float(i % size_t(period)) + offset;
    p.hdrState.hdrMedian = median;
    p.hdrState.lcCorrection = lc;
    return std::vector<float>(px, px + count);
}

// Holds the next project save with its new file open and nothing written
// yet, until release() (or the end of the scope: a failed assertion never
// leaves the save's thread waiting).
class heldProjectSave
{
public:
    heldProjectSave()
    {
        std::shared_future<void> released = release_.get_future().share();
        saveProjectWorker::setStartedHook([this, released] {
            reached.set_value();
            released.wait();
        });
    }
    ~heldProjectSave()
    {
        saveProjectWorker::setStartedHook(nullptr);
        release();
    }
    // Returns once the save holds; later saves are not held.
    void waitUntilHeld()
    {
        reached.get_future().wait();
        saveProjectWorker::setStartedHook(nullptr);
    }
    void release()
    {
        if (!released) {
            released = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> reached, release_;
    bool released = false;
};

// Holds the next project load once its worker has started, until release()
// (or the end of the scope), so that a test can act while the rest of the
// file is still to be read.
class heldProjectLoad
{
public:
    heldProjectLoad()
    {
        std::shared_future<void> released = release_.get_future().share();
        loadProjectWorker::setStartedHook([this, released] {
            reached = true;
            released.wait();
        });
    }
    ~heldProjectLoad() { release(); }
    bool held() const { return reached.load(); }
    void release()
    {
        if (!released) {
            released = true;
            loadProjectWorker::setStartedHook(nullptr);
            release_.set_value();
        }
    }

private:
    std::atomic<bool> reached{false};
    std::promise<void> release_;
    bool released = false;
};

class projectWindowTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("projectWindow");
        options->installer.userFolder = dir + "/user";
        QDir().mkpath(options->installer.userFolder);
        // The Generate HDR dialog that follows loaded photos is closed as it
        // opens: these tests are about the project file.
        QObject::connect(&hdrDialogCloser, &QTimer::timeout, [] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal->inherits("generateHDR"))
                qobject_cast<QDialog *>(modal)->reject();
        });
        hdrDialogCloser.start(20);
    }
    void TearDown() override
    {
        hdrDialogCloser.stop();
        mainWindowTest::TearDown();
    }
    // Saves the gradient bracket with layer 1 switched on under a mask that
    // fill(mask bytes, count) writes, to target; false when any step failed.
    template <class fill_t> bool saveBracketWithMaskedLayer(const QString &target, fill_t fill)
    {
        mainWindow w;
        if (!w.photos->addImages(gradientBracket(dir)) || !waitForLoading(w))
            return false;
        processingProject &p = *w.project;
        p.layerExists[1] = p.layerEnabled[1] = 1;
        if (!p.layerMasks[1].makePyramid(p.width, p.height, 1, 1, 1, true))
            return false;
        fill(static_cast<uint8_t *>(p.layerMasks[1].levels[0].data), p.layerMasks[1].levelBytes(0));
        return saveWindowProject(w, target);
    }
    QTimer hdrDialogCloser;
    QString dir;
};

// The window shown with a planted gradient picture of width x height, ready
// for tone mapping, and its layers tool turned on; nullptr when any of it
// did not happen.
layersTool *showLayersOnGradient(mainWindow &w, int width, int height)
{
    w.resize(1100, 750);
    w.show();
    const bool planted = plantHdrScene(w, width, height, [](int x, int y, float *rgb) {
        rgb[0] = 0.02f + x * 0.004f;
        rgb[1] = 0.02f + y * 0.004f;
        rgb[2] = 0.05f;
    });
    if (!planted || !waitFor([&] { return w.project->prepared && w.preview->idle(); }))
        return nullptr;
    probe::action(w, "layersAct")->trigger();
    return probe::find<layersTool>(w, "layersTool");
}

// Three flat JPEGs of their own colours in a fresh folder, each given the
// tags by exiftool; fewer when one could not be made.
QStringList taggedJpegs(const char *folder, const QString &stem, const QStringList &tags)
{
    const QString shots = testSupport::freshDir(folder);
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        QImage image(192, 128, QImage::Format_RGB32);
        image.fill(qRgb(40 + 60 * i, 50 + 50 * i, 60 + 40 * i));
        const QString file = shots + QString("/%1_%2.jpg").arg(stem).arg(i);
        if (!image.save(file, "JPEG", 95) ||
            QProcess::execute("exiftool", QStringList{"-q", "-overwrite_original"} + tags + QStringList{file}) != 0)
            return made;
        made << file;
    }
    return made;
}

// Three flat JPEGs in a fresh folder, each with another stock colour profile
// embedded by exiftool (sRGB, Adobe RGB, Wide Gamut RGB); fewer when one
// could not be made.
QStringList jpegsOfThreeProfiles(const char *folder)
{
    const QString shots = testSupport::freshDir(folder);
    const char *const profiles[] = {"sRGB.icm", "AdobeRGB1998.icc", "WideGamutRGB.icc"};
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        QImage image(192, 128, QImage::Format_RGB32);
        image.fill(qRgb(40 + 60 * i, 50 + 50 * i, 60 + 40 * i));
        const QString file = shots + QString("/profiled_%1.jpg").arg(i);
        const QString icc = processingProject::stockProfilePath(QString::fromLatin1(profiles[i]));
        if (!image.save(file, "JPEG", 95) ||
            QProcess::execute("exiftool", {"-q", "-overwrite_original", "-icc_profile<=" + icc, file}) != 0)
            return made;
        made << file;
    }
    return made;
}

// A window of its own adds the photos and saves them as the project path
// (photos only); false when a step failed.
bool savePhotosAsProject(const QStringList &photos, const QString &path)
{
    mainWindow w;
    return w.photos->addImages(photos) && waitForLoading(w) && saveWindowProject(w, path);
}

} // namespace

TEST_F(projectWindowTest, savedBracketWithLayersComesBackInAFreshWindow)
{
    const QStringList files = gradientBracket(dir);
    const QString target = dir + "/trip.lmpx";
    std::vector<double> evs;
    std::vector<std::vector<uint16_t>> previews;
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), 3);
        processingProject &p = *w.project;
        // Layers 1 and 3 in use, 2 not: they come back as 1 and 2.
        for (int l : {1, 3}) {
            p.layerExists[l] = 1;
            p.layerEnabled[l] = 1;
            ASSERT_TRUE(p.layerMasks[l].makePyramid(p.width, p.height, 1, 1, 1, true));
            auto *m = static_cast<uint8_t *>(p.layerMasks[l].levels[0].data);
            for (int i = 0; i < p.width * p.height; ++i)
                m[i] = uint8_t((i * l) % 251);
            p.layerSettings[l].opacity = 0.25 * l;
            p.layerSettings[l].saturation = 0.1 * l;
        }
        // Layer 1 has no row (its name as a load would leave it), layer 3
        // was renamed in its row.
        w.projectFiles->setLayerName(1, "sky 1");
        layersTool *layers = probe::find<layersTool>(w, "layersTool");
        ASSERT_NE(layers, nullptr);
        layers->row(3)->setLabelText("sky 3");
        layers->row(3)->show();
        p.layerSettings[0].gamma = 1.37;
        // HDR options unlike the defaults, as the Generate HDR dialog holds them.
        generateHDR *d = w.generateHdrDialog();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        probe::find<QCheckBox>(*d, "lensAutoCheck")->setChecked(true);
        probe::find<QCheckBox>(*d, "panoramaCheck")->setChecked(true);
        genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
        opts->setMethod(hdrMethodSmartMerge);
        probe::find<slider>(*opts, "smartMergeStrength")->setValue(3);
        probe::find<QRadioButton>(*opts, "selectivity3")->setChecked(true);
        opts->setGhostRemoval(true);
        probe::find<genHDR_denoise>(*opts, "mergeDenoise")->setSettings({true, 7, 4});
        for (const QString &f : files) {
            const photoInfo_t *photo = photoNamed(w, QFileInfo(f).fileName());
            ASSERT_NE(photo, nullptr);
            evs.push_back(photo->ev);
            previews.emplace_back(photo->preview, photo->preview + size_t(p.previewWidth) * p.previewHeight * 3);
        }
        ASSERT_TRUE(saveWindowProject(w, target));
        EXPECT_EQ(w.projectFiles->currentProjectPath(), target);
    }

    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, target));
    // The busy cursor of the load goes once the project is open and shown.
    EXPECT_TRUE(waitFor([] { return QApplication::overrideCursor() == nullptr; }));
    processingProject &p = *fresh.project;
    ASSERT_EQ(p.photos.size(), 3);
    for (int i = 0; i < files.size(); ++i) {
        const photoInfo_t *photo = photoNamed(fresh, QFileInfo(files[i]).fileName());
        ASSERT_NE(photo, nullptr) << files[i].toStdString();
        EXPECT_NEAR(photo->ev, evs[size_t(i)], 1e-9);
        // The stored pixels keep their top 10 bits: the same picture.
        int worst = 0;
        for (size_t k = 0; k < previews[size_t(i)].size(); ++k)
            worst = std::max(worst, std::abs(int(photo->preview[k]) - int(previews[size_t(i)][k])));
        EXPECT_LE(worst, 64) << files[i].toStdString();
    }
    EXPECT_EQ(fresh.projectFiles->projectLayerCount(), 3);
    EXPECT_TRUE(p.layerExists[1] && p.layerExists[2]);
    EXPECT_FALSE(p.layerExists[3]);
    EXPECT_EQ(fresh.projectFiles->layerName(1), "sky 1");
    EXPECT_EQ(fresh.projectFiles->layerName(2), "sky 3");
    // The layers tool shows the two layers under their names, the base current.
    layersTool *tool = probe::find<layersTool>(fresh, "layersTool");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->row(1)->getLabelText(), "sky 1");
    EXPECT_EQ(tool->row(2)->getLabelText(), "sky 3");
    EXPECT_EQ(tool->rowAction(2)->text(), "sky 3");
    EXPECT_TRUE(tool->row(1)->isVisibleTo(tool) && tool->row(2)->isVisibleTo(tool));
    EXPECT_FALSE(tool->row(3)->isVisibleTo(tool));
    EXPECT_NEAR(tool->row(2)->opacitySlider()->value(), 0.75, 0.01);
    EXPECT_EQ(p.currentLayer, 0);
    // The Generate HDR dialog, made by the load, holds the saved options.
    generateHDR *d = probe::find<generateHDR>(fresh);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(probe::find<QCheckBox>(*d, "alignAutoCheck")->isChecked());
    EXPECT_TRUE(probe::find<QCheckBox>(*d, "lensAutoCheck")->isChecked());
    EXPECT_TRUE(probe::find<QCheckBox>(*d, "panoramaCheck")->isChecked());
    genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
    EXPECT_EQ(opts->method(), int(hdrMethodSmartMerge));
    EXPECT_EQ(opts->choices().smartMergeStrength, 3);
    EXPECT_EQ(opts->choices().selectivity, 3);
    EXPECT_TRUE(opts->ghostRemoval());
    EXPECT_FALSE(opts->choices().saveHdr);
    EXPECT_TRUE(opts->choices().noiseFilter.enabled);
    EXPECT_EQ(opts->choices().noiseFilter.strength, 7);
    EXPECT_EQ(opts->choices().noiseFilter.softness, 4);
    EXPECT_NEAR(p.layerSettings[1].opacity, 0.25, 1e-6);
    EXPECT_NEAR(p.layerSettings[2].opacity, 0.75, 1e-6);
    EXPECT_NEAR(p.layerSettings[2].saturation, 0.3, 0.01);
    EXPECT_NEAR(p.layerSettings[0].gamma, 1.37, 0.01);
    const auto *m = static_cast<const uint8_t *>(p.layerMasks[2].levels[0].data);
    ASSERT_NE(m, nullptr);
    bool same = true;
    for (int i = 0; i < p.width * p.height && same; ++i)
        same = m[i] == uint8_t((i * 3) % 251);
    EXPECT_TRUE(same);
    EXPECT_EQ(fresh.projectFiles->currentProjectPath(), target);
}

// With mask undo on, the first mask change of a layer can be taken back to
// the mask the layer started with: the mask a reopened project brought, and
// the mask a copied layer was made with, not an empty one.
TEST_F(projectWindowTest, undoingTheFirstMaskChangeBringsBackTheMaskTheLayerStartedWith)
{
    options->misc.layerMaskUndo = true;
    const QString target = dir + "/masks.lmpx";
    const auto pattern = [](int i) { return uint8_t((i * 7) % 251); };
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        processingProject &p = *w.project;
        p.layerExists[1] = p.layerEnabled[1] = 1;
        ASSERT_TRUE(p.layerMasks[1].makePyramid(p.width, p.height, 1, 1, 1, true));
        auto *m = static_cast<uint8_t *>(p.layerMasks[1].levels[0].data);
        for (int i = 0; i < p.width * p.height; ++i)
            m[i] = pattern(i);
        ASSERT_TRUE(saveWindowProject(w, target));
    }

    mainWindow w;
    ASSERT_TRUE(loadWindowProject(w, target));
    messages.clear(); // the notice on photos without EXIF
    processingProject &p = *w.project;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(p.layerExists[1]);
    const auto maskIsPattern = [&p, &pattern](int layer) {
        const auto *m = static_cast<const uint8_t *>(p.layerMasks[layer].levels[0].data);
        for (int i = 0; m && i < p.width * p.height; ++i)
            if (m[i] != pattern(i))
                return false;
        return m != nullptr;
    };
    const struct {
        const char *name;
        std::function<int()> makeLayer; // the layer whose mask is changed next
    } cases[] = {
        {"the reopened project's layer", [] { return 1; }},
        {"a copy of it", [&] {
             tool->itemCopy(1);
             return p.currentLayer;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int layer = c.makeLayer();
        ASSERT_GT(layer, 0);
        ASSERT_TRUE(maskIsPattern(layer));
        tool->itemInvert(layer);
        ASSERT_FALSE(maskIsPattern(layer));
        probe::action(w, "undoAct")->trigger();
        EXPECT_TRUE(maskIsPattern(layer)) << "undone to the mask the layer started with";
        probe::action(w, "redoAct")->trigger();
        EXPECT_FALSE(maskIsPattern(layer)) << "redone";
        probe::action(w, "undoAct")->trigger();
    }
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// The base layer's curves come back with its project, whatever curves the
// panels showed before: in a fresh window, and over another project whose
// curves were bent otherwise.
TEST_F(projectWindowTest, aReopenedProjectKeepsTheCurvesOfItsBaseLayer)
{
    const QList<QPointF> master{{0.0, 0.0}, {0.25, 0.6}, {1.0, 1.0}};
    const QList<QPointF> red{{0.0, 0.1}, {0.5, 0.4}, {1.0, 0.9}};
    const QString target = dir + "/curves.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        processingParams_t &s = w.project->layerSettings[0];
        s.curves[0].points = master;
        s.curves[0].flag = false;
        s.curves[1].points = red;
        s.curves[1].flag = false;
        ASSERT_TRUE(saveWindowProject(w, target));
    }
    // The settings text keeps six decimals.
    const auto curveIs = [](mainWindow &w, int curve, const QList<QPointF> &expected) {
        const QList<QPointF> &points = w.project->layerSettings[0].curves[curve].points;
        if (points.size() != expected.size())
            return false;
        for (int i = 0; i < points.size(); ++i)
            if (std::abs(points[i].x() - expected[i].x()) > 1e-5 || std::abs(points[i].y() - expected[i].y()) > 1e-5)
                return false;
        return true;
    };

    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, target));
    EXPECT_TRUE(curveIs(fresh, 0, master)) << "in a fresh window";
    EXPECT_TRUE(curveIs(fresh, 1, red)) << "in a fresh window";

    // Another project open, its curves shown in the panels: the file's
    // curves replace them.
    mainWindow other;
    ASSERT_TRUE(other.photos->addImages(gradientBracket(testSupport::freshDir("curvesOther"))));
    ASSERT_TRUE(waitForLoading(other));
    const QList<QPointF> bent{{0.0, 0.0}, {0.7, 0.2}, {1.0, 1.0}};
    other.project->layerSettings[0].curves[0].points = bent;
    other.project->layerSettings[0].curves[0].flag = false;
    other.settings->applySettingsToPanels(&other.project->layerSettings[0], true);
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(other, target));
    EXPECT_TRUE(curveIs(other, 0, master)) << "over another project";
    EXPECT_TRUE(curveIs(other, 1, red)) << "over another project";
}

// A project opened, then changed and saved under another name: the new file
// holds the photos and layers the window has now, nothing of the file that
// was opened (its later photo slots and layers pointed into that other file,
// and the new one could not be opened, or showed photos and layers that had
// gone). Changed by removing a photo and a layer, and by starting a new
// project of fewer photos.
TEST_F(projectWindowTest, aProjectOpenedThenChangedIsSavedWithOnlyWhatItHasNow)
{
    const QString opened = dir + "/opened.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        processingProject &p = *w.project;
        for (int l : {1, 2}) {
            p.layerExists[l] = p.layerEnabled[l] = 1;
            ASSERT_TRUE(p.layerMasks[l].makePyramid(p.width, p.height, 1, 1, 1, true));
            std::memset(p.layerMasks[l].levels[0].data, 40 * l, p.layerMasks[l].levelBytes(0));
        }
        ASSERT_TRUE(saveWindowProject(w, opened));
    }
    messageAnswer = styledMessageBox::Yes;
    const struct {
        const char *name;
        std::function<void(mainWindow &)> change;
        int photos, layers; // what the window has after the change
    } cases[] = {
        {"a photo and a layer removed", [](mainWindow &w) {
             w.photos->selectImageItem(w.project->photos.first().id, false, true);
             probe::action(w, "removeAct")->trigger();
             probe::find<layersTool>(w, "layersTool")->removeSlot(2);
         }, 2, 1},
        {"a new project of two photos", [this](mainWindow &w) {
             w.newProject(true);
             ASSERT_TRUE(w.photos->addImages(gradientBracket(testSupport::freshDir("twoPhotos")).mid(0, 2)));
             ASSERT_TRUE(waitForLoading(w));
         }, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mainWindow w;
        ASSERT_TRUE(loadWindowProject(w, opened));
        c.change(w);
        ASSERT_EQ(w.project->photos.size(), c.photos);
        const QString saved = dir + "/saved.lmpx";
        ASSERT_TRUE(saveWindowProject(w, saved));

        projectHeader_t raw;
        projectFileHeader_t h;
        ASSERT_EQ(readProjectFileHeader(saved, raw, h), projectHeaderResult_t::ok);
        for (int slot = c.photos; slot < PROJECT_FILE_PHOTO_SLOTS; ++slot) {
            EXPECT_TRUE(h.photoNames[slot].isEmpty()) << "photo slot " << slot;
            EXPECT_EQ(h.pixelOffsets[slot], 0) << "photo slot " << slot;
        }
        for (int l = c.layers + 1; l < PROJECT_FILE_LAYER_SLOTS; ++l)
            EXPECT_EQ(h.layerMaskOffsets[l], 0) << "layer " << l;

        mainWindow reopened;
        ASSERT_TRUE(loadWindowProject(reopened, saved));
        EXPECT_EQ(reopened.project->photos.size(), c.photos);
        EXPECT_EQ(reopened.projectFiles->projectLayerCount(), c.layers + 1);
    }
}

TEST_F(projectWindowTest, damagedFilesAreRefusedAndTheOpenProjectStays)
{
    const QStringList files = gradientBracket(dir);
    const QString good = dir + "/good.lmpx";
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(saveWindowProject(w, good));
    const QByteArray bytes = testSupport::readFile(good);
    ASSERT_GT(bytes.size(), PROJECT_FILE_PAYLOAD_OFFSET + 64);

    QByteArray badVersion = bytes;
    badVersion[16] = char(0x7f);
    badVersion[17] = char(0x7f);
    struct caseRow {
        const char *name;
        QByteArray content;
        const char *message;
    };
    const caseRow rows[] = {
        {"empty", QByteArray(), "damaged"},
        {"short", bytes.left(200), "damaged"},
        {"header only", bytes.left(int(PROJECT_FILE_PAYLOAD_OFFSET)), "damaged"},
        {"cut in the photos", bytes.left(int(PROJECT_FILE_PAYLOAD_OFFSET) + (bytes.size() - 65536) / 3), "damaged"},
        {"last byte missing", bytes.left(bytes.size() - 1), "damaged"},
        {"zero header", QByteArray(29192, '\0') + bytes.mid(29192), ""},
        // The sizes that say the photos' pixels are stored, cleared: the
        // file (saved without an HDR image) has nothing left to show.
        {"photos' pixels said to be left out",
         QByteArray(bytes).replace(56, 8, QByteArray(8, '\0')).replace(29048, 8, QByteArray(8, '\0')), "damaged"},
    };
    const QString before = w.project->photos.first().filePath;
    for (const caseRow &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + "/bad.lmpx";
        ASSERT_TRUE(testSupport::writeFile(path, row.content));
        messages.clear();
        messageAnswer = styledMessageBox::Yes;
        EXPECT_FALSE(loadWindowProject(w, path));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().kind, styledMessageBox::Error);
        if (*row.message) {
            EXPECT_TRUE(hasMessage(messages, row.message)) << messages.back().text.toStdString();
        }
        // Refused before the question: the open project is untouched.
        EXPECT_FALSE(hasMessage(messages, "Close current project?"));
        ASSERT_EQ(w.project->photos.size(), 3);
        EXPECT_EQ(w.project->photos.first().filePath, before);
    }
    messages.clear();
    EXPECT_FALSE(loadWindowProject(w, dir + "/missing.lmpx"));
    EXPECT_TRUE(hasMessage(messages, "Cannot access file"));

    // "No" to closing the open project keeps it.
    messages.clear();
    messageAnswer = styledMessageBox::No;
    EXPECT_FALSE(loadWindowProject(w, good));
    EXPECT_TRUE(hasMessage(messages, "Close current project?"));
    EXPECT_EQ(w.project->photos.first().filePath, before);
}

// The loader takes a stored ghost mask only when it has the photos'
// preview size. One it leaves out (a damaged size field) costs the mask
// alone: damage in its data no longer refuses the file; the project opens
// with its photos, an empty ghost mask and a notice that the mask was left
// out. The same damage in a mask of the right size still refuses the file,
// and the file as saved opens without a notice.
TEST_F(projectWindowTest, aDamagedGhostMaskTheLoaderLeavesOutCostsOnlyTheMask)
{
    const QStringList files = gradientBracket(dir);
    const QString good = dir + "/ghost.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        processingProject &p = *w.project;
        auto *mask = static_cast<uint8_t *>(p.ghostLabelMask.levels[0].data);
        ASSERT_NE(mask, nullptr);
        for (int i = 0; i < p.previewWidth * p.previewHeight; ++i)
            mask[i] = uint8_t(i % 7 < 3 ? p.photos[0].id % 100 + 1 : 0);
        probe::find<genHDR_options>(*w.generateHdrDialog(), "mergeOptions")->setGhostRemoval(true);
        ASSERT_TRUE(saveWindowProject(w, good));
    }
    const QByteArray bytes = testSupport::readFile(good);
    projectHeader_t raw;
    projectFileHeader_t header;
    ASSERT_EQ(readProjectFileHeader(good, raw, header), projectHeaderResult_t::ok);
    ASSERT_GT(header.ghostMaskOffset, 0) << "the mask was saved";
    const auto notice = [this] { return hasMessage(messages, "The ghost removal mask stored in the project"); };
    {
        mainWindow w;
        messages.clear();
        ASSERT_TRUE(loadWindowProject(w, good));
        EXPECT_FALSE(notice());
    }
    const struct {
        const char *what;
        bool otherSize;
        bool opens;
    } cases[] = {{"a mask of the previews' size", false, false}, {"a mask of another size", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = bytes;
        // A byte in the middle of the mask's compressed data.
        const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData());
        int64_t length = 0;
        for (int i = 7; i >= 0; --i)
            length = (length << 8) | b[header.ghostMaskOffset + i];
        const int at = int(header.ghostMaskOffset + 8 + length / 2);
        damaged[at] = char(damaged[at] ^ 0x24);
        if (c.otherSize)
            damaged[56] = char(uint8_t(damaged[56]) - 1); // the mask's width
        const QString path = dir + "/damagedGhost.lmpx";
        ASSERT_TRUE(testSupport::writeFile(path, damaged));
        mainWindow w;
        messages.clear();
        EXPECT_EQ(loadWindowProject(w, path), c.opens);
        if (!c.opens) {
            EXPECT_TRUE(hasMessage(messages, "damaged"));
            EXPECT_TRUE(w.project->photos.isEmpty());
            continue;
        }
        EXPECT_TRUE(notice());
        ASSERT_EQ(w.project->photos.size(), 3);
        const processingProject &p = *w.project;
        const auto *mask = static_cast<const uint8_t *>(p.ghostLabelMask.levels[0].data);
        ASSERT_NE(mask, nullptr);
        EXPECT_TRUE(std::all_of(mask, mask + p.previewWidth * p.previewHeight, [](uint8_t v) { return v == 0; }))
            << "the mask is left out";
    }
}

TEST_F(projectWindowTest, aStoppedOrFailedSaveKeepsThePreviousFile)
{
    const QStringList files = gradientBracket(dir);
    const QString target = dir + "/kept.lmpx";
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(saveWindowProject(w, target));
    const QByteArray old = testSupport::readFile(target);

    // Break pressed while the save holds with its new file open and nothing
    // written yet: however fast the machine, the save sees the Break before
    // its header is written.
    heldProjectSave hold;
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    w.projectFiles->saveProjectSlot(target, false);
    ASSERT_TRUE(w.projectFiles->projectSaveRunning());
    hold.waitUntilHeld();
    probe::find<QPushButton>(w, "breakButton")->click();
    hold.release();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    EXPECT_FALSE(saved.first().first().toBool());
    EXPECT_TRUE(hasMessage(messages, "Failed to save project."));
    EXPECT_EQ(testSupport::readFile(target), old);
    EXPECT_EQ(QDir(dir).entryList({"kept.lmpx*"}, QDir::Files | QDir::Hidden).size(), 1);

    // A folder that does not exist.
    messages.clear();
    EXPECT_FALSE(saveWindowProject(w, dir + "/no such folder/p.lmpx"));
    EXPECT_TRUE(hasMessage(messages, "Failed to save project."));
}

// The window closed while its project is being saved waits for the save; when
// that save then fails, the window stays open with its project, so that it
// can be saved elsewhere (it went right after the error box, and with the
// result already saved nothing asked before the project was gone).
TEST_F(projectWindowTest, aSaveThatFailsWhileTheWindowWaitsToCloseKeepsTheWindow)
{
    const QStringList files = gradientBracket(dir);
    const QString target = dir + "/closing.lmpx";
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    // The result is saved first: closing asks nothing after that.
    {
        const int width = w.project->width;
        ASSERT_TRUE(plantResult(w, width, w.project->height, [width](int x, int y, uint16_t *rgb) {
            const size_t i = (size_t(y) * width + x) * 3;
            for (int c = 0; c < 3; ++c)
                rgb[c] = uint16_t((i + c) * 7919);
        }));
        QSignalSpy resultEnded(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->saveResultSlot(false, nullptr, false, dir + "/result.tif", false);
        ASSERT_TRUE(waitFor([&] { return resultEnded.count() > 0; }));
        ASSERT_TRUE(resultEnded.first().first().toBool());
    }

    // The save holds with its new file open; meanwhile a folder takes the
    // name, so the finished file cannot be put in its place.
    heldProjectSave hold;
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    w.projectFiles->saveProjectSlot(target, false);
    ASSERT_TRUE(w.projectFiles->projectSaveRunning());
    hold.waitUntilHeld();
    ASSERT_TRUE(QDir().mkpath(target + "/in the way"));

    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    hold.release();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    EXPECT_FALSE(saved.first().first().toBool());
    EXPECT_TRUE(hasMessage(messages, "Failed to save project."));
    // A close the save's end would have made is queued: let it come.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.project->photos.size(), files.size());

    // Saved under another name, the window closes when asked.
    ASSERT_TRUE(saveWindowProject(w, dir + "/elsewhere.lmpx"));
    EXPECT_TRUE(w.close());
}

// The EXIF data a project stores for each photo carries its colour profile.
// When that block is damaged, the profile cannot be read and sRGB stands in:
// the load is refused as before, but the message names the damage and the
// photo (the first photo's damage too, which made every other photo differ),
// not photos of different colour profiles.
TEST_F(projectWindowTest, aDamagedExifBlockIsNamedAsTheCause)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QStringList files = testSupport::bracketFiles("canal_aeb_misaligned_3exp");
    ASSERT_EQ(files.size(), 3);
    options->colorManagement.enabled = true;
    const QString target = dir + "/canal.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), 3);
        ASSERT_TRUE(saveWindowProject(w, target));
    }
    const QByteArray bytes = testSupport::readFile(target);
    projectHeader_t raw;
    projectFileHeader_t header;
    ASSERT_EQ(readProjectFileHeader(target, raw, header), projectHeaderResult_t::ok);
    // A later photo's block, then the first photo's.
    for (const int slot : {1, 0}) {
        SCOPED_TRACE(slot);
        const int64_t carrier = raw.exifCarrierOffset(slot);
        ASSERT_GT(carrier, 0);
        ASSERT_LT(carrier + 12, bytes.size());
        QByteArray damaged = bytes;
        // The JPEG after the 8-byte length: its first marker is broken.
        damaged[int(carrier) + 8 + 2] = 0;
        damaged[int(carrier) + 8 + 3] = 0;
        const QString path = dir + QString("/damaged_%1.lmpx").arg(slot);
        ASSERT_TRUE(testSupport::writeFile(path, damaged));
        mainWindow w;
        messages.clear();
        EXPECT_FALSE(loadWindowProject(w, path));
        EXPECT_TRUE(hasMessage(messages, "The EXIF data stored in the project for " + header.photoNames[slot] +
                                             " is damaged: its colour profile cannot be read."));
        EXPECT_FALSE(hasMessage(messages, "Color profiles of all photos in the sequence must be the same"));
        EXPECT_TRUE(w.project->photos.isEmpty());
    }
    // The file as saved loads.
    mainWindow w;
    messages.clear();
    EXPECT_TRUE(loadWindowProject(w, target));
    EXPECT_EQ(w.project->photos.size(), 3);
}

// Photos the loaders refuse for their colour profiles (profiles of other
// colours, or a first photo whose stored EXIF block is damaged, so that sRGB
// stands in for its profile) refuse the file before "Close current
// project?": asked first, the project open before was closed for a file
// that then did not open.
TEST_F(projectWindowTest, photosOfOtherColourProfilesAreRefusedBeforeTheOpenProjectCloses)
{
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QStringList profiled = jpegsOfThreeProfiles("threeProfiles");
    ASSERT_EQ(profiled.size(), 3);
    options->colorManagement.enabled = true;
    // Read as Adobe RGB, every photo goes with the others; the project
    // keeps each one's own profile.
    options->colorManagement.inputProfile = 2;
    const QString mixed = dir + "/mixed.lmpx";
    ASSERT_TRUE(savePhotosAsProject(profiled, mixed));
    projectHeader_t raw;
    projectFileHeader_t header;
    ASSERT_EQ(readProjectFileHeader(mixed, raw, header), projectHeaderResult_t::ok);
    QByteArray bytes = testSupport::readFile(mixed);
    const int64_t carrier = raw.exifCarrierOffset(0);
    ASSERT_GT(carrier, 0);
    ASSERT_LT(carrier + 12, bytes.size());
    // The JPEG after the 8-byte length: its first marker is broken.
    bytes[int(carrier) + 8 + 2] = 0;
    bytes[int(carrier) + 8 + 3] = 0;
    const QString damaged = dir + "/damaged.lmpx";
    ASSERT_TRUE(testSupport::writeFile(damaged, bytes));

    // Each photo in its own profile.
    options->colorManagement.inputProfile = 0;
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
    ASSERT_TRUE(waitForLoading(w));
    const QString before = w.project->photos.first().filePath;
    struct caseRow {
        const char *name;
        QString path;
        QString message;
    };
    const caseRow rows[] = {
        {"photos of other profiles", mixed, "Color profiles of all photos in the sequence must be the same."},
        {"the first photo's EXIF block damaged", damaged,
         "The EXIF data stored in the project for " + header.photoNames[0] + " is damaged"},
    };
    for (const caseRow &row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        messageAnswer = styledMessageBox::Yes;
        EXPECT_FALSE(loadWindowProject(w, row.path));
        EXPECT_TRUE(hasMessage(messages, row.message));
        EXPECT_FALSE(hasMessage(messages, "Close current project?"));
        ASSERT_EQ(w.project->photos.size(), 3);
        EXPECT_EQ(w.project->photos.first().filePath, before);
    }
    // Taken as one colour space again, the file opens in its place.
    options->colorManagement.inputProfile = 2;
    messages.clear();
    EXPECT_TRUE(loadWindowProject(w, mixed));
    EXPECT_TRUE(hasMessage(messages, "Close current project?"));
    EXPECT_EQ(w.project->photos.size(), 3);
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << m.text.toStdString();
}

// Photos whose stored camera data names no colour profile are listed in one
// notice when their project opens with colour management on, by the file
// names the photographer knows them by: the names the window loads them
// under ("step_0.png-lmpx") were shown instead.
TEST_F(projectWindowTest, theProfileNoticeOfAProjectNamesItsPhotosByTheirFileNames)
{
    // JPEGs without any camera data: nothing in them declares a colour space.
    QStringList plain;
    for (int i = 0; i < 3; ++i) {
        QImage picture(192, 128, QImage::Format_RGB32);
        picture.fill(qRgb(40 + 60 * i, 90, 60));
        plain << dir + QString("/plain_%1.jpg").arg(i);
        ASSERT_TRUE(picture.save(plain.last(), "JPEG"));
    }
    const QString target = dir + "/undeclared.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(plain));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, target));
    }
    options->colorManagement.enabled = true;
    mainWindow w;
    messages.clear();
    ASSERT_TRUE(loadWindowProject(w, target));
    ASSERT_EQ(w.project->photos.size(), 3);
    std::vector<std::string> notices;
    for (const shownMessage_t &m : messages)
        if (m.text.contains("color profile"))
            notices.push_back(m.text.toStdString());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front(),
              "Failed to get color profile embedded in: plain_0.jpg, plain_1.jpg, plain_2.jpg. Assuming sRGB.");
}

TEST_F(projectWindowTest, commandsAskForTheFileThroughTheDialogs)
{
    const QStringList files = gradientBracket(dir);
    mainWindow w;
    // Cancelled dialogs do nothing.
    dialogAnswer.clear();
    probe::action(w, "loadProjectAct")->trigger();
    EXPECT_FALSE(w.projectFiles->projectLoadRunning());

    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    // Save through the menu: the name gets its suffix, the options dialog
    // (accepted as it opens) embeds the photos.
    dialogAnswer = QStringList{dir + "/menu"};
    QTimer accept;
    acceptProjectOptionsOnTick(accept);
    accept.start(20);
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    EXPECT_TRUE(saved.first().first().toBool());
    EXPECT_TRUE(QFileInfo::exists(dir + "/menu.lmpx"));

    // Loading through a drop asks before closing the open project.
    messageAnswer = styledMessageBox::Yes;
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    w.addDroppedImages({dir + "/menu.lmpx"});
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_TRUE(hasMessage(messages, "Close current project?"));
    EXPECT_EQ(w.project->photos.size(), 3);
}

// The options dialog decides what goes in: photos left out and the HDR image
// embedded give a project of the HDR image whose photos are black; it opens
// with the HDR image as the result, and saving it again offers neither box
// (its photos have no pixels) and keeps the HDR image.
TEST_F(projectWindowTest, optionsDialogChoicesAreHonouredAndTheHdrImageComesBack)
{
    const QStringList files = gradientBracket(dir);
    const QString target = dir + "/hdr.lmpx";
    std::vector<float> hdr;
    struct boxes_t {
        bool seen = false, inputsEnabled = true, hdrEnabled = true, hdrChecked = false;
    } asked;
    // Answers the options dialog: photos off, HDR image on (where enabled).
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *modal = qobject_cast<saveProjectOpts *>(QApplication::activeModalWidget());
        if (!modal)
            return;
        QCheckBox *inputsBox = probe::find<QCheckBox>(*modal, "inputsBox");
        QCheckBox *hdrBox = probe::find<QCheckBox>(*modal, "hdrBox");
        asked = {true, inputsBox->isEnabled(), hdrBox->isEnabled(), hdrBox->isChecked()};
        if (inputsBox->isEnabled())
            inputsBox->setChecked(false);
        if (hdrBox->isEnabled())
            hdrBox->setChecked(true);
        modal->checkValid();
        probe::find<QPushButton>(*modal, "saveButton")->click();
    });
    answer.start(20);
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        processingProject &p = *w.project;
        hdr = plantMergedSawtooth(p, 5000, 0.25f, 0.31, 1.7);
        ASSERT_FALSE(hdr.empty());

        dialogAnswer = QStringList{target};
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(w, "saveProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
        EXPECT_TRUE(asked.seen && asked.inputsEnabled && asked.hdrEnabled);
    }
    projectHeader_t raw;
    projectFileHeader_t h;
    ASSERT_EQ(readProjectFileHeader(target, raw, h), projectHeaderResult_t::ok);
    EXPECT_FALSE(h.inputsEmbedded());
    EXPECT_NE(h.hdrOffset, 0);
    EXPECT_DOUBLE_EQ(h.hdrPreprocess[0], 0.31);

    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, target));
    processingProject &p = *fresh.project;
    ASSERT_EQ(p.photos.size(), 3);
    EXPECT_TRUE(p.hdrState.resultValid);
    EXPECT_DOUBLE_EQ(p.hdrState.hdrMedian, 0.31);
    EXPECT_DOUBLE_EQ(p.hdrState.lcCorrection, 1.7);
    const auto *px = static_cast<const float *>(p.hdrImage.levels[0].data);
    ASSERT_NE(px, nullptr);
    EXPECT_TRUE(std::equal(hdr.begin(), hdr.end(), px));
    const uint16_t *preview = p.photos.first().preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(std::count(preview, preview + size_t(p.previewWidth) * p.previewHeight * 3, uint16_t(0)),
              long(p.previewWidth) * p.previewHeight * 3);

    // Saved again: both boxes disabled, the HDR image embedded once more.
    asked = boxes_t();
    const QString again = dir + "/again.lmpx";
    dialogAnswer = QStringList{again};
    QSignalSpy saved(fresh.projectFiles.get(), &windowProjectFiles::projectSaved);
    probe::action(fresh, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    ASSERT_TRUE(saved.first().first().toBool());
    EXPECT_TRUE(asked.seen);
    EXPECT_FALSE(asked.inputsEnabled);
    EXPECT_FALSE(asked.hdrEnabled);
    EXPECT_TRUE(asked.hdrChecked);
    ASSERT_EQ(readProjectFileHeader(again, raw, h), projectHeaderResult_t::ok);
    EXPECT_FALSE(h.inputsEmbedded());
    EXPECT_NE(h.hdrOffset, 0);
}

namespace {

// A version-1 project file written field by field as that version laid it
// out (a 9,744-byte header, 32 photo slots, no lens-correction byte), its
// runs compressed with zlib's ordinary compress(): 32 tiny photos of one
// flat colour each, a ghost mask naming every photo, layer 1 with a mask,
// and the settings of layers 0 and 1.
struct versionOneProject_t {
    static constexpr int W = 128, H = 128, PHOTOS = 32; // the smallest photos the program takes
    static uint16_t sample(int photo, int channel) { return uint16_t((1000 + photo * 1900 + channel * 350) & 0xFFC0); }
    static double ev(int photo) { return photo * 0.25 - 4; }
    static uint8_t maskValue(int i) { return uint8_t((i * 5) % 256); }
    static uint8_t ghostLabel(int i) { return uint8_t(i % (PHOTOS + 1)); } // 0 = none, else photo slot + 1

    static QByteArray build(const QByteArray &baseSettings, const QByteArray &layerSettings)
    {
        QByteArray file(65536, '\0');
        auto put = [&](int at, int n, uint64_t v) {
            for (int i = 0; i < n; ++i, v >>= 8)
                file[at + i] = char(v & 0xff);
        };
        auto putDouble = [&](int at, double d) {
            uint64_t bits;
            memcpy(&bits, &d, 8);
            put(at, 8, bits);
        };
        // A run: blocks of at most 1,000,000 bytes, each an 8-byte length and
        // one zlib stream.
        auto appendRun = [&](const std::vector<uint8_t> &bytes) {
            const int64_t at = file.size();
            for (size_t start = 0; start < bytes.size(); start += 1000000) {
                const size_t n = std::min<size_t>(1000000, bytes.size() - start);
                std::vector<uint8_t> packed(compressBound(uLong(n)));
                uLongf length = uLongf(packed.size());
                EXPECT_EQ(compress(packed.data(), &length, bytes.data() + start, uLong(n)), Z_OK);
                QByteArray block(8, '\0');
                for (int i = 0; i < 8; ++i)
                    block[i] = char((uint64_t(length) >> (8 * i)) & 0xff);
                file += block;
                file += QByteArray(reinterpret_cast<const char *>(packed.data()), int(length));
            }
            return at;
        };
        auto appendRaw = [&](const QByteArray &bytes) {
            const int64_t at = file.size();
            QByteArray length(8, '\0');
            for (int i = 0; i < 8; ++i)
                length[i] = char((uint64_t(bytes.size()) >> (8 * i)) & 0xff);
            file += length + bytes;
            return at;
        };

        memcpy(file.data(), "Lumidra 3 project", 17);
        put(32, 4, 1);       // version
        put(36, 4, 9744);    // header size
        put(40, 4, 1000000); // block size
        put(44, 4, W);
        put(48, 4, H);
        put(52, 4, W); // ghost mask: the photos are embedded
        put(56, 4, H);
        put(60, 4, 2);
        for (int p = 0; p < PHOTOS; ++p) {
            const QByteArray name = QByteArray("v1_") + QByteArray::number(p) + ".jpg";
            memcpy(file.data() + 64 + 256 * p, name.constData(), size_t(name.size()));
            std::vector<uint8_t> px(size_t(W) * H * 6);
            for (size_t i = 0; i < px.size(); i += 2) {
                const uint16_t v = sample(p, int((i / 2) % 3));
                px[i] = uint8_t(v & 0xff);
                px[i + 1] = uint8_t(v >> 8);
            }
            put(8520 + 8 * p, 8, uint64_t(appendRun(px)));
            putDouble(8776 + 8 * p, ev(p));
        }
        std::vector<uint8_t> ghost(size_t(W) * H);
        for (size_t i = 0; i < ghost.size(); ++i)
            ghost[i] = ghostLabel(int(i));
        put(9600, 8, uint64_t(appendRun(ghost)));
        put(9432, 8, uint64_t(appendRaw(baseSettings)));
        std::vector<uint8_t> mask(size_t(W) * H);
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = maskValue(int(i));
        put(9032 + 8, 8, uint64_t(appendRun(mask)));
        memcpy(file.data() + 9112 + 32, "old sky", 7);
        put(9432 + 8, 8, uint64_t(appendRaw(layerSettings)));
        putDouble(9512, 1.0);
        putDouble(9512 + 8, 0.4);
        // EV source, alignment, method (Smart Merge), selectivity, Smart
        // Merge value, ghost removal, the constant 1.
        const uint8_t options[7] = {1, 1, 1, 2, 5, 1, 1};
        memcpy(file.data() + 9592, options, 7);
        // Noise filter on, strength, softness, panorama.
        const uint8_t noise[4] = {1, 6, 3, 1};
        memcpy(file.data() + 9608, noise, 4);
        return file;
    }
};

} // namespace

// A version-1 project opened as the command line or a drop opens it: its 32
// photos with their pixels and EVs, the ghost mask with the photos' new
// labels, layer 1 with its name, opacity and mask, the settings of both
// layers, the HDR options (lens correction off: version 1 had none), and a
// history that starts with one START row per restored layer.
TEST_F(projectWindowTest, aVersionOneProjectOpensUpgraded)
{
    using v1 = versionOneProject_t;
    processingParams_t base, layer;
    base.gamma = 1.3;
    layer.saturation = 0.7;
    const QString path = dir + "/old.lmpx";
    ASSERT_TRUE(testSupport::writeFile(path, v1::build(settingsToBytes(base), settingsToBytes(layer))));

    mainWindow w;
    // Lens correction on before: the version-1 project turns it off.
    probe::find<QCheckBox>(*w.generateHdrDialog(), "lensAutoCheck")->setChecked(true);
    ASSERT_TRUE(loadWindowProject(w, path)) << (messages.empty() ? std::string() : messages.back().text.toStdString());
    processingProject &p = *w.project;
    ASSERT_EQ(p.photos.size(), v1::PHOTOS);
    EXPECT_EQ(p.width, v1::W);
    EXPECT_EQ(p.height, v1::H);
    std::vector<int> newIds;
    for (int slot = 0; slot < v1::PHOTOS; ++slot) {
        SCOPED_TRACE(slot);
        const photoInfo_t *photo = photoNamed(w, QString("v1_%1.jpg-").arg(slot));
        ASSERT_NE(photo, nullptr);
        newIds.push_back(photo->id);
        EXPECT_EQ(photo->projectPhotoIndex, slot);
        EXPECT_DOUBLE_EQ(photo->ev, v1::ev(slot));
        ASSERT_NE(photo->preview, nullptr);
        const size_t last = (size_t(p.previewWidth) * p.previewHeight - 1) * 3;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(photo->preview[c], v1::sample(slot, c));
            EXPECT_EQ(photo->preview[last + size_t(c)], v1::sample(slot, c));
        }
    }
    // Ghost labels were the slots' (slot + 1); now they are the new ids'.
    ASSERT_EQ(p.previewWidth, v1::W);
    const auto *ghost = static_cast<const uint8_t *>(p.ghostLabelMask.levels[0].data);
    ASSERT_NE(ghost, nullptr);
    for (int i = 0; i < v1::W * v1::H; ++i) {
        const int stored = v1::ghostLabel(i);
        ASSERT_EQ(int(ghost[i]), stored == 0 ? 0 : newIds[size_t(stored - 1)] % 100 + 1) << i;
    }

    EXPECT_EQ(w.projectFiles->projectLayerCount(), 2);
    ASSERT_TRUE(p.layerExists[1]);
    EXPECT_EQ(w.projectFiles->layerName(1), "old sky");
    layersTool *layers = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->row(1)->getLabelText(), "old sky");
    EXPECT_NEAR(p.layerSettings[1].opacity, 0.4, 1e-9);
    EXPECT_NEAR(p.layerSettings[1].saturation, 0.7, 1e-6);
    EXPECT_NEAR(p.layerSettings[0].gamma, 1.3, 1e-6);
    const auto *mask = static_cast<const uint8_t *>(p.layerMasks[1].levels[0].data);
    ASSERT_NE(mask, nullptr);
    for (int i = 0; i < v1::W * v1::H; ++i)
        ASSERT_EQ(mask[i], v1::maskValue(i)) << i;

    generateHDR *d = w.generateHdrDialog();
    EXPECT_FALSE(probe::find<QCheckBox>(*d, "lensAutoCheck")->isChecked());
    EXPECT_FALSE(p.hdrState.lensCorrected);
    EXPECT_TRUE(probe::find<QCheckBox>(*d, "alignAutoCheck")->isChecked());
    EXPECT_TRUE(probe::find<QCheckBox>(*d, "panoramaCheck")->isChecked());
    genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
    EXPECT_EQ(opts->method(), int(hdrMethodSmartMerge));
    EXPECT_EQ(opts->choices().selectivity, 2);
    EXPECT_EQ(opts->choices().smartMergeStrength, 5);
    EXPECT_TRUE(opts->ghostRemoval());
    EXPECT_TRUE(opts->choices().noiseFilter.enabled);
    EXPECT_EQ(opts->choices().noiseFilter.strength, 6);
    EXPECT_EQ(opts->choices().noiseFilter.softness, 3);

    // One START row per restored layer, in layer order, each holding the
    // settings the layer was restored with.
    ASSERT_EQ(w.history->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        historyItem *item = w.history->historyRow(row);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isStartingPoint());
        EXPECT_EQ(item->description(), "START");
        EXPECT_EQ(item->layer(), row);
    }
    EXPECT_NEAR(w.history->historyRow(0)->settings.gamma, 1.3, 1e-6);
    EXPECT_NEAR(w.history->historyRow(1)->settings.saturation, 0.7, 1e-6);
    EXPECT_EQ(w.projectFiles->currentProjectPath(), path);
}

// A project whose photo is an HDR file holds its picture only in the HDR
// image: the options dialog offers no way to leave it out (the box is
// checked and disabled, its stored choice untouched), and the picture comes
// back when the project is opened again.
TEST_F(projectWindowTest, aProjectOfAnHdrFileAlwaysKeepsItsHdrImage)
{
    const QString target = dir + "/scene.lmpx";
    const int w = 160, h = 128;
    auto pixel = [](int x, int y, float *rgb) {
        rgb[0] = 0.01f * float(x) + 0.1f;
        rgb[1] = 0.02f * float(y) + 0.05f;
        rgb[2] = 0.5f;
    };
    options->misc.saveHdrDataInProject = false;
    struct boxes_t {
        bool seen = false, hdrEnabled = true, hdrChecked = false;
    } asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *modal = qobject_cast<saveProjectOpts *>(QApplication::activeModalWidget());
        if (!modal)
            return;
        QCheckBox *hdrBox = probe::find<QCheckBox>(*modal, "hdrBox");
        asked = {true, hdrBox->isEnabled(), hdrBox->isChecked()};
        probe::find<QPushButton>(*modal, "saveButton")->click();
    });
    answer.start(20);
    {
        mainWindow win;
        ASSERT_TRUE(plantHdrScene(win, w, h, pixel));
        dialogAnswer = QStringList{target};
        QSignalSpy saved(win.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(win, "saveProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
    }
    EXPECT_TRUE(asked.seen);
    EXPECT_FALSE(asked.hdrEnabled);
    EXPECT_TRUE(asked.hdrChecked);
    EXPECT_FALSE(options->misc.saveHdrDataInProject);

    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, target));
    // The busy cursor of the load goes once the project is open and shown.
    EXPECT_TRUE(waitFor([] { return QApplication::overrideCursor() == nullptr; }));
    const auto *px = static_cast<const float *>(fresh.project->hdrImage.levels[0].data);
    ASSERT_NE(px, nullptr);
    EXPECT_TRUE(fresh.project->hdrState.resultValid);
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) {
            float rgb[3];
            pixel(x, y, rgb);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(px[(size_t(y) * w + x) * 3 + size_t(c)], rgb[c]) << x << "," << y;
        }
}

// Leaving the photos out of a project of an HDR file (its HDR box fixed on)
// must not leave the stored choice with nothing to embed: the next bracket
// opened its dialog with "Save" off until a box was ticked. Where the stored
// HDR choice is already on, leaving the photos out is kept as chosen.
TEST_F(projectWindowTest, leavingThePhotosOutOfAnHdrFileProjectLeavesTheNextBracketSomethingToSave)
{
    const QStringList files = gradientBracket(dir);
    struct {
        bool storedHdr;
        bool inputsAfter; // the stored photo choice after the HDR file's save
    } cases[] = {{false, true}, {true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.storedHdr ? "HDR stored on" : "HDR stored off");
        options->misc.saveHdrDataInProject = c.storedHdr;
        options->misc.saveInputsInProject = true;
        // Twice: the second save of such a project starts from what the
        // first one stored.
        for (int round = 0; round < 2; ++round) {
            struct {
                bool seen = false, hdrEnabled = true, saveEnabled = false;
            } asked;
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto *modal = qobject_cast<saveProjectOpts *>(QApplication::activeModalWidget());
                if (!modal || asked.seen)
                    return;
                QCheckBox *inputsBox = probe::find<QCheckBox>(*modal, "inputsBox");
                QPushButton *save = probe::find<QPushButton>(*modal, "saveButton");
                asked.seen = true;
                asked.hdrEnabled = probe::find<QCheckBox>(*modal, "hdrBox")->isEnabled();
                if (inputsBox->isChecked())
                    QTest::mouseClick(inputsBox, Qt::LeftButton);
                asked.saveEnabled = save->isEnabled();
                save->click();
            });
            answer.start(20);
            mainWindow win;
            ASSERT_TRUE(plantHdrScene(win, 64, 48, [](int x, int y, float *rgb) {
                rgb[0] = rgb[1] = rgb[2] = 0.01f * float(x + y) + 0.1f;
            }));
            dialogAnswer = QStringList{dir + QString("/scene%1%2.lmpx").arg(int(c.storedHdr)).arg(round)};
            QSignalSpy saved(win.projectFiles.get(), &windowProjectFiles::projectSaved);
            probe::action(win, "saveProjectAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
            ASSERT_TRUE(saved.first().first().toBool());
            ASSERT_TRUE(asked.seen);
            EXPECT_FALSE(asked.hdrEnabled);
            EXPECT_TRUE(asked.saveEnabled) << "the HDR image alone is something to save";
            EXPECT_EQ(options->misc.saveHdrDataInProject, c.storedHdr) << "a fixed box keeps its choice";
            EXPECT_EQ(options->misc.saveInputsInProject, c.inputsAfter) << round;
        }

        // The next project, a bracket with its HDR image: its dialog opens
        // with something to save.
        struct {
            bool seen = false, saveEnabled = false, inputs = false, hdr = false;
        } next;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto *modal = qobject_cast<saveProjectOpts *>(QApplication::activeModalWidget());
            if (!modal || next.seen)
                return;
            next = {true, probe::find<QPushButton>(*modal, "saveButton")->isEnabled(),
                    probe::find<QCheckBox>(*modal, "inputsBox")->isChecked(),
                    probe::find<QCheckBox>(*modal, "hdrBox")->isChecked()};
            probe::find<QPushButton>(*modal, "cancelButton")->click();
        });
        look.start(20);
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        processingProject &p = *w.project;
        float *px = mergedHdrImage(p);
        ASSERT_NE(px, nullptr);
        std::fill_n(px, size_t(p.width) * p.height * 3, 0.3f);
        dialogAnswer = QStringList{dir + "/bracket.lmpx"};
        probe::action(w, "saveProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return next.seen; }));
        EXPECT_TRUE(next.saveEnabled);
        EXPECT_EQ(next.inputs, c.inputsAfter);
        EXPECT_EQ(next.hdr, c.storedHdr);
        EXPECT_FALSE(QFileInfo::exists(dir + "/bracket.lmpx")) << "cancelled";
    }
}

// The batch's save step with a project: the project goes under the task's
// free name without any dialog, the batch log says where, and the step goes
// on with the image (or, for a project-only task, ends there).
TEST_F(projectWindowTest, theBatchStepSavesTheProjectUnderTheTaskNameAndGoesOn)
{
    const QStringList files = gradientBracket(dir);
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    processingProject &p = *w.project;
    // A finished result as the Postprocessing tab leaves it.
    ASSERT_NE(p.outputImage.levels[0].data, nullptr);
    std::fill_n(static_cast<uint16_t *>(p.outputImage.levels[0].data), size_t(p.width) * p.height * 3,
                uint16_t(30000));
    {
        QTabWidget *tabs = probe::processingTabs(w);
        ASSERT_NE(tabs, nullptr);
        const QSignalBlocker block(tabs);
        tabs->setCurrentIndex(2);
    }
    int dialogsAsked = 0;
    fileDialogs::setHook([&](const fileDialogs::request_t &) {
        ++dialogsAsked;
        return QStringList();
    });
    const QString out = testSupport::freshDir("batchProject");
    messages.clear(); // the photos' own notices
    p.batchRunning = true;
    w.batchStep->task.outputFolder = out;
    w.batchStep->task.transferExif = false;
    struct {
        int type;
        const char *task;
        bool image; // the image follows the project
    } cases[] = {{10, "withImage", true}, {19, "projectOnly", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        p.batchOutputType = c.type;
        w.batchStep->task.taskName = c.task;
        w.batchStep->clearLog();
        QSignalSpy projectSaved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        QSignalSpy imageSaved(w.saving.get(), &windowSaving::resultSaveEnded);
        ASSERT_TRUE(w.batchStep->processBatchTask(QString(), true, nullptr));
        ASSERT_TRUE(waitFor([&] { return projectSaved.count() > 0; }));
        EXPECT_TRUE(projectSaved.first().first().toBool());
        if (c.image) {
            ASSERT_TRUE(waitFor([&] { return imageSaved.count() > 0; }));
            EXPECT_TRUE(imageSaved.first().first().toBool());
        }
        const QString base = out + "/" + c.task;
        EXPECT_TRUE(QFileInfo::exists(base + ".lmpx"));
        EXPECT_EQ(QFileInfo::exists(base + ".jpg"), c.image);
        EXPECT_EQ(w.projectFiles->currentProjectPath(), base + ".lmpx");
        const QString log = w.batchStep->logLines().join("\n");
        EXPECT_TRUE(log.contains("Saved as: " + QDir::toNativeSeparators(base + ".lmpx"))) << qPrintable(log);
        EXPECT_EQ(log.contains("Saved as: " + QDir::toNativeSeparators(base + ".jpg")), c.image) << qPrintable(log);
    }
    EXPECT_EQ(dialogsAsked, 0);
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
    p.batchRunning = false;
}

// Photos opened from a project file live in that file: with "save to the
// folder of the source photos" on, the dialogs that save the project and the
// result open in the project file's folder (they opened in the program's
// working folder, wherever that was).
TEST_F(projectWindowTest, savingAnOpenedProjectProposesTheProjectFilesFolder)
{
    const QString home = testSupport::freshDir("projectHome");
    const QString target = home + "/trip.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, target));
    }
    options->savingResult.saveToSourceDirByDefault = true;
    options->openSaveDialogs.savePhoto_LastDir = dir;
    mainWindow w;
    ASSERT_TRUE(loadWindowProject(w, target));
    processingProject &p = *w.project;
    ASSERT_EQ(p.photos.size(), 3);
    // A result to save, as the Postprocessing tab leaves it.
    ASSERT_NE(p.outputImage.levels[0].data, nullptr);
    std::fill_n(static_cast<uint16_t *>(p.outputImage.levels[0].data), size_t(p.width) * p.height * 3,
                uint16_t(30000));
    QStringList folders;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        folders << QFileInfo(r.start).absolutePath();
        return QStringList();
    });
    probe::action(w, "saveProjectAct")->trigger();
    w.saving->saveResultAsSlot();
    ASSERT_NE(QDir::currentPath(), home);
    EXPECT_EQ(folders.join(" | ").toStdString(), QStringList({home, home}).join(" | ").toStdString());
}

// A project opened over another one whose layers were shown: each restored
// layer is drawn with tables made from its own settings, the same as in a
// fresh window (the tables of the layer of the project open before stayed,
// marked as matching, and the layer was drawn with that project's look).
TEST_F(projectWindowTest, aProjectOpenedOverAnotherDrawsItsLayersWithTheirOwnSettings)
{
    const auto idle = [](mainWindow &w) {
        return !w.preview->isRunning() && !w.preview->toneMappingPending() && !w.preview->toneMappingPreparing();
    };
    auto pixel = [](int x, int y, float *rgb) {
        rgb[0] = 0.004f * float(x) + 0.05f;
        rgb[1] = 0.003f * float(y) + 0.04f;
        rgb[2] = 0.3f;
    };
    // Two projects of one layer each; the layer's look differs.
    const QString paths[2] = {dir + "/grey.lmpx", dir + "/vivid.lmpx"};
    const double saturations[2] = {0.2, 1.8};
    for (int k = 0; k < 2; ++k) {
        mainWindow w;
        ASSERT_TRUE(plantHdrScene(w, 160, 128, pixel));
        ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(w); }));
        layersTool *tool = probe::find<layersTool>(w, "layersTool");
        ASSERT_NE(tool, nullptr);
        tool->addSlot();
        ASSERT_TRUE(w.project->layerExists[1]);
        std::memset(w.project->layerMasks[1].levels[0].data, 255, w.project->layerMasks[1].levelBytes(0));
        w.project->layerSettings[1].saturation = saturations[k];
        w.project->layerSettings[1].temperature = 0.6 + 0.6 * k;
        ASSERT_TRUE(saveWindowProject(w, paths[k], true));
    }
    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, paths[1]));
    ASSERT_TRUE(waitFor([&] { return fresh.project->prepared && idle(fresh); }));
    const processingParams_t &expected = fresh.project->layerSettings[1];
    ASSERT_TRUE(expected.precalculated);

    mainWindow w;
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(w, paths[0]));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(w); }));
    ASSERT_TRUE(w.project->layerSettings[1].precalculated);
    ASSERT_TRUE(loadWindowProject(w, paths[1]));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(w); }));
    const processingParams_t &layer = w.project->layerSettings[1];
    EXPECT_NEAR(layer.saturation, saturations[1], 0.01);
    EXPECT_TRUE(layer.precalculated);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(layer.colorMatrix[r][c], expected.colorMatrix[r][c], 1e-5) << r << "," << c;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(layer.rgbMultipliers[c], expected.rgbMultipliers[c], 1e-6) << c;
}

// A project whose layer mask finds no memory when it is opened: the
// failure names the memory as its cause, as every other shortage of the
// load does (it said only that the project failed to load).
TEST_F(projectWindowTest, aLayerMaskWithoutMemoryIsNamedAsTheCause)
{
    const QString path = dir + "/layered.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(plantHdrScene(w, 160, 128, [](int x, int y, float *rgb) {
            rgb[0] = 0.004f * float(x) + 0.05f;
            rgb[1] = 0.003f * float(y) + 0.04f;
            rgb[2] = 0.3f;
        }));
        ASSERT_TRUE(waitFor([&] {
            return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
                   !w.preview->toneMappingPreparing();
        }));
        layersTool *tool = probe::find<layersTool>(w, "layersTool");
        ASSERT_NE(tool, nullptr);
        tool->addSlot();
        ASSERT_TRUE(w.project->layerExists[1]);
        std::memset(w.project->layerMasks[1].levels[0].data, 200, w.project->layerMasks[1].levelBytes(0));
        // A project of the HDR image alone: opening it reads no photo.
        w.project->photos.clear();
        ASSERT_TRUE(saveWindowProject(w, path, true));
    }
    mainWindow fresh;
    QSignalSpy loaded(fresh.projectFiles.get(), &windowProjectFiles::projectLoaded);
    fresh.projectFiles->loadProjectSlot(path);
    ASSERT_TRUE(fresh.projectFiles->projectLoadRunning());
    // The image is in place and the rest is being read; what the load asks
    // for from now on is refused.
    simulateResourceShortage(resourceKind_t::memory, 1, true);
    const bool ended = waitFor([&] { return loaded.count() > 0; });
    simulateResourceShortage(resourceKind_t::memory, 0);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(loaded.first().first().toBool());
    EXPECT_FALSE(fresh.project->layerExists[1] && fresh.project->layerMasks[1].levels[0].data == nullptr)
        << "no layer without its mask";
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(hasMessage(messages, "Not enough memory!")) << messages.front().text.toStdString();
}

// Opened over another project whose look the panels showed: the START row
// holds the opened project's look, so a change undone brings back that look,
// nothing of the project open before.
TEST_F(projectWindowTest, undoAfterOpeningAProjectReturnsToItsLookNotThePreviousOne)
{
    const QList<QPointF> master{{0.0, 0.0}, {0.3, 0.6}, {1.0, 1.0}};
    const QList<selKneePoints_t> hue{{0.2, 0.8, 1.0}, {0.6, 0.3, 2.0}};
    const QString target = dir + "/look.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        processingParams_t &s = w.project->layerSettings[0];
        s.gamma = 1.7;
        s.curves[0].points = master;
        s.curves[0].flag = false;
        s.hueSelectivePoints = hue;
        ASSERT_TRUE(saveWindowProject(w, target));
    }
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(gradientBracket(testSupport::freshDir("lookOther"))));
    ASSERT_TRUE(waitForLoading(w));
    processingParams_t &s = w.project->layerSettings[0];
    s.gamma = 0.8;
    s.curves[0].points = {{0.0, 0.0}, {0.7, 0.2}, {1.0, 1.0}};
    s.curves[0].flag = false;
    s.hueSelectivePoints = {{0.5, 0.1, 0.5}};
    w.settings->applySettingsToPanels(&s, true);
    w.history->doAddToHistory("Other look");
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(w, target));

    const auto isProjectLook = [&](const char *when) {
        const processingParams_t &now = w.project->layerSettings[0];
        EXPECT_NEAR(now.gamma, 1.7, 1e-6) << when;
        ASSERT_EQ(now.curves[0].points.size(), master.size()) << when;
        for (int i = 0; i < master.size(); ++i)
            EXPECT_NEAR(now.curves[0].points[i].y(), master[i].y(), 1e-5) << when;
        ASSERT_EQ(now.hueSelectivePoints.size(), hue.size()) << when;
        for (int i = 0; i < hue.size(); ++i)
            EXPECT_NEAR(now.hueSelectivePoints[i].y, hue[i].y, 1e-5) << when;
    };
    isProjectLook("opened");
    ASSERT_EQ(historyTexts(w), QStringList{"START"});
    w.project->layerSettings[0].gamma = 2.2;
    w.history->doAddToHistory("Gamma");
    w.history->undo();
    isProjectLook("undone");
}

// Photos taken off a card or moved to another folder after they were
// loaded: the project saved then keeps their camera data (the tags the
// program read from them), as a project saved while they were in place
// does. It was saved without any, reported as saved, and the reopened
// project and every result made from it had no camera, exposure or date.
TEST_F(projectWindowTest, aProjectSavedAfterItsPhotosMovedKeepsTheirCameraData)
{
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const char *times[] = {"1/30", "1/125", "1/500"};
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "photos moved before the save" : "photos in place");
        const QString shots = testSupport::freshDir(moved ? "movedShots" : "keptShots");
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            QImage image(192, 128, QImage::Format_RGB32);
            image.fill(qRgb(40 + 60 * i, 50 + 50 * i, 60 + 40 * i));
            files << shots + QString("/s_%1.jpg").arg(i);
            ASSERT_TRUE(image.save(files.last(), "JPEG", 95));
            ASSERT_EQ(QProcess::execute("exiftool", {"-q", "-overwrite_original", "-Make=Acme", "-Model=Shooter 9",
                                                     QString("-ExposureTime=%1").arg(times[i]), "-FNumber=8",
                                                     "-ISO=200", "-DateTimeOriginal=2024:05:01 10:00:00", files.last()}),
                      0);
        }
        const QString target = dir + (moved ? "/moved.lmpx" : "/kept.lmpx");
        {
            mainWindow w;
            ASSERT_TRUE(w.photos->addImages(files));
            ASSERT_TRUE(waitForLoading(w));
            if (moved) {
                ASSERT_TRUE(QDir().rename(shots, shots + "-elsewhere"));
            }
            ASSERT_TRUE(saveWindowProject(w, target));
        }
        mainWindow fresh;
        ASSERT_TRUE(loadWindowProject(fresh, target));
        ASSERT_EQ(fresh.project->photos.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const photoInfo_t *photo = photoNamed(fresh, QString("s_%1.jpg").arg(i));
            ASSERT_NE(photo, nullptr) << i;
            EXPECT_STREQ(photo->exif.make, "Acme") << i;
            EXPECT_STREQ(photo->exif.model, "Shooter 9") << i;
            EXPECT_STREQ(photo->exif.dateTime, "2024:05:01 10:00:00") << i;
            EXPECT_NEAR(photo->exif.exposureTime, 1.0 / QString(times[i]).mid(2).toDouble(), 1e-6) << i;
            EXPECT_NEAR(photo->exif.fNumber, 8.0, 1e-3) << i;
            EXPECT_EQ(photo->exif.iso, 200) << i;
        }
    }
}

// A project of the base and all nine layers the layers tool makes: every
// layer comes back with its name, opacity and mask, none is left to add,
// and so again after a second save.
TEST_F(projectWindowTest, allNineLayersComeBackAndAgainAfterASecondSave)
{
    mainWindow w;
    layersTool *tool = showLayersOnGradient(w, 240, 160);
    ASSERT_NE(tool, nullptr);
    for (int k = 1; k <= 9; ++k) {
        tool->addButton()->click();
        ASSERT_TRUE(waitFor([&] { return w.project->layerExists[k] && w.preview->idle(); })) << k;
        tool->row(k)->setLabelText(QString("L%1").arg(k));
        auto *m = static_cast<uint8_t *>(w.project->layerMasks[k].levels[0].data);
        for (int i = 0; i < 240 * 160; ++i)
            m[i] = uint8_t((i + k * 7) % 253);
        w.project->layerSettings[k].opacity = 0.1 * k;
    }
    EXPECT_FALSE(tool->addButton()->isEnabled());
    const QString target = dir + "/nine.lmpx";
    ASSERT_TRUE(saveWindowProject(w, target, true));
    mainWindow fresh;
    fresh.resize(1100, 750);
    fresh.show();
    ASSERT_TRUE(loadWindowProject(fresh, target));
    EXPECT_EQ(fresh.projectFiles->projectLayerCount(), 10);
    layersTool *t2 = probe::find<layersTool>(fresh, "layersTool");
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(fresh.project->layerExists[k]);
        EXPECT_EQ(t2->row(k)->getLabelText(), QString("L%1").arg(k));
        EXPECT_TRUE(t2->row(k)->isVisibleTo(t2));
        EXPECT_NEAR(fresh.project->layerSettings[k].opacity, 0.1 * k, 0.01);
        auto *m = static_cast<uint8_t *>(fresh.project->layerMasks[k].levels[0].data);
        ASSERT_NE(m, nullptr);
        int bad = 0;
        for (int i = 0; i < 240 * 160; ++i)
            bad += m[i] != uint8_t((i + k * 7) % 253);
        EXPECT_EQ(bad, 0);
    }
    EXPECT_FALSE(t2->addButton()->isEnabled());
    const QString again = dir + "/nine-again.lmpx";
    ASSERT_TRUE(saveWindowProject(fresh, again, true));
    mainWindow third;
    ASSERT_TRUE(loadWindowProject(third, again));
    EXPECT_EQ(third.projectFiles->projectLayerCount(), 10);
    for (int k = 1; k <= 9; ++k)
        EXPECT_EQ(third.projectFiles->layerName(k), QString("L%1").arg(k));
}

// A layer opacity below what the layer's slider offers (0.10 .. 1.00), as a
// project file edited by hand may hold: the opened layer is merged with the
// opacity its row shows, and saving the project again stores that same one,
// which then opens unchanged.
TEST_F(projectWindowTest, aLayerOpacityBelowTheSlidersRangeIsUsedAsShownAndSavedSo)
{
    // Where the project header keeps the ten layer opacities (doubles).
    constexpr int layerOpacityOffset = 28960;
    const QString original = dir + "/faint.lmpx";
    {
        mainWindow w;
        layersTool *tool = showLayersOnGradient(w, 120, 80);
        ASSERT_NE(tool, nullptr);
        tool->addButton()->click();
        ASSERT_TRUE(waitFor([&] { return w.project->layerExists[1] && w.preview->idle(); }));
        std::memset(w.project->layerMasks[1].levels[0].data, 200, w.project->layerMasks[1].levelBytes(0));
        w.project->layerSettings[1].opacity = 0.5;
        ASSERT_TRUE(saveWindowProject(w, original, true));
    }
    const QByteArray bytes = testSupport::readFile(original);
    ASSERT_GT(bytes.size(), layerOpacityOffset + 16);
    const struct {
        double inFile;
        double used;
    } rows[] = {{0.0, 0.10}, {0.05, 0.10}, {0.0999, 0.10}, {0.10, 0.10}, {0.37, 0.37}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "opacity in the file " << row.inFile);
        QByteArray edited = bytes;
        quint64 bits;
        std::memcpy(&bits, &row.inFile, 8);
        for (int i = 0; i < 8; ++i)
            edited[layerOpacityOffset + 8 + i] = char((bits >> (8 * i)) & 0xff);
        const QString path = dir + "/edited.lmpx";
        ASSERT_TRUE(testSupport::writeFile(path, edited));

        mainWindow w;
        w.resize(1100, 750);
        w.show();
        ASSERT_TRUE(loadWindowProject(w, path));
        ASSERT_TRUE(w.project->layerExists[1]);
        ASSERT_TRUE(waitFor([&] { return w.project->prepared && w.preview->idle(); }));
        layersTool *tool = probe::find<layersTool>(w, "layersTool");
        ASSERT_NE(tool, nullptr);
        const double shown = tool->row(1)->opacitySlider()->value();
        EXPECT_NEAR(shown, row.used, 1e-9) << "the row";
        EXPECT_NEAR(w.project->layerSettings[1].opacity, shown, 1e-9) << "the merge uses what the row shows";

        const QString again = dir + "/edited-again.lmpx";
        ASSERT_TRUE(saveWindowProject(w, again, true));
        projectHeader_t raw;
        projectFileHeader_t header;
        ASSERT_EQ(readProjectFileHeader(again, raw, header), projectHeaderResult_t::ok);
        EXPECT_NEAR(header.layerOpacity[1], shown, 1e-9) << "saved as shown";
        mainWindow reopened;
        ASSERT_TRUE(loadWindowProject(reopened, again));
        EXPECT_NEAR(reopened.project->layerSettings[1].opacity, shown, 1e-9) << "and opened again unchanged";
        waitFor([&] { return reopened.project->prepared && reopened.preview->idle(); });
    }
}

// Saved again through the menu over a project file made read-only: the
// person is asked, then told the save failed and why; the file stays.
TEST_F(projectWindowTest, aSaveOverAReadOnlyProjectFileIsReportedAndKeepsIt)
{
    const QStringList files = gradientBracket(dir);
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    const QString target = dir + "/ro.lmpx";
    ASSERT_TRUE(saveWindowProject(w, target));
    const QByteArray old = testSupport::readFile(target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup);
    messages.clear();
    messageAnswer = styledMessageBox::Yes;
    dialogAnswer = QStringList{target};
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    QTimer accept;
    acceptProjectOptionsOnTick(accept);
    accept.start(20);
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    EXPECT_FALSE(saved.first().first().toBool());
    EXPECT_TRUE(hasMessage(messages, "already exists"));
    EXPECT_TRUE(hasMessage(messages, "Failed to save project."));
    EXPECT_TRUE(hasMessage(messages, "read-only"));
    EXPECT_EQ(testSupport::readFile(target), old);
}

// A project path longer than the loader opens (folders deep enough to reach
// it) is refused with the reason, nothing is left in the folder and the
// project path stays the one saved before; the project then saved under a
// shorter name opens again. The long name used to be written and reported
// saved, then refused as damaged when opened; a file put under such a path
// is refused as one that cannot be accessed.
TEST_F(projectWindowTest, aProjectPathTooLongToOpenAgainIsRefusedAtTheSave)
{
    const QStringList files = gradientBracket(dir);
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    const QString first = dir + "/first.lmpx";
    ASSERT_TRUE(saveWindowProject(w, first));
    QString deep = dir;
    while (deep.size() < OPEN_FILE_WIDE_MAX_PATH - 10)
        deep += "/" + QString(std::clamp(int(OPEN_FILE_WIDE_MAX_PATH - 11 - deep.size()), 1, 200), QLatin1Char('p'));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString tooLong = deep + "/long-name.lmpx";
    ASSERT_GT(tooLong.size(), OPEN_FILE_WIDE_MAX_PATH);
    messages.clear();
    dialogAnswer = QStringList{tooLong};
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    QTimer accept;
    acceptProjectOptionsOnTick(accept);
    accept.start(20);
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    accept.stop();
    EXPECT_FALSE(saved.first().first().toBool());
    EXPECT_TRUE(hasMessage(messages, "Failed to save project."));
    EXPECT_TRUE(hasMessage(messages, "longer than"));
    EXPECT_TRUE(QDir(deep).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(w.projectFiles->currentProjectPath(), first);

    // A project put there from outside cannot be read: so the window says,
    // not that the file is damaged, and keeps the open project.
    ASSERT_TRUE(QFile::copy(first, tooLong));
    const int photoCount = int(w.project->photos.size());
    messages.clear();
    EXPECT_FALSE(loadWindowProject(w, tooLong));
    EXPECT_TRUE(hasMessage(messages, "Cannot access file"));
    EXPECT_FALSE(hasMessage(messages, "damaged"));
    EXPECT_FALSE(hasMessage(messages, "Close current project?"));
    EXPECT_EQ(int(w.project->photos.size()), photoCount);
    EXPECT_EQ(w.projectFiles->currentProjectPath(), first);

    const QString second = deep + "/s.lmpx";
    ASSERT_LE(second.size(), OPEN_FILE_WIDE_MAX_PATH);
    ASSERT_TRUE(saveWindowProject(w, second));
    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, second));
    EXPECT_EQ(fresh.project->photos.size(), w.project->photos.size());
}

// A merged picture cropped smaller than the smallest photo one may add
// (128 pixels a side) is still the project's own: saved, with or without
// its HDR image, it opens again at the cropped size.
TEST_F(projectWindowTest, aProjectCroppedBelowTheSmallestPhotoSizeReopens)
{
    const QStringList files = gradientBracket(dir);
    const struct {
        int width, height;
        bool withHdr;
    } rows[] = {{60, 50, false}, {191, 50, true}, {50, 127, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height) +
                     (row.withHdr ? " with the HDR image" : ""));
        const QString target = dir + QString("/cropped_%1x%2.lmpx").arg(row.width).arg(row.height);
        {
            mainWindow w;
            w.resize(1200, 800);
            w.show();
            generateHDR::setExecHook([](generateHDR *d) {
                d->show();
                probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
                probe::find<QPushButton>(*d, "generateButton")->click();
                waitFor([d] { return !d->running(); });
                return d->result();
            });
            ASSERT_TRUE(w.photos->addImages(files));
            ASSERT_TRUE(waitForLoading(w));
            generateHDR::setExecHook([](generateHDR *) { return 0; });
            auto idle = [&] {
                return waitFor([&] {
                    return w.project->prepared && w.preview->idle() && !w.transform->transformRunning();
                });
            };
            ASSERT_TRUE(w.project->hdrState.hdrPresent);
            ASSERT_TRUE(idle());
            cropTool *crop = probe::find<cropTool>(w, "cropTool");
            ASSERT_NE(crop, nullptr);
            QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
            probe::action(w, "cropAct")->trigger();
            crop->widthBox()->setValue(row.width);
            crop->heightBox()->setValue(row.height);
            crop->applyButton()->click();
            ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
            ASSERT_TRUE(done.first().at(0).toBool());
            ASSERT_TRUE(idle());
            ASSERT_EQ(w.project->width, row.width);
            ASSERT_EQ(w.project->height, row.height);
            ASSERT_TRUE(saveWindowProject(w, target, row.withHdr));
        }
        messages.clear();
        mainWindow fresh;
        EXPECT_TRUE(loadWindowProject(fresh, target));
        for (const shownMessage_t &m : messages)
            EXPECT_FALSE(m.text.contains("too small") || m.text.contains("Failed")) << m.text.toStdString();
        messages.clear();
        const processingProject &p = *fresh.project;
        EXPECT_EQ(p.photos.size(), 3);
        EXPECT_EQ(p.width, row.width);
        EXPECT_EQ(p.height, row.height);
        EXPECT_EQ(p.hdrState.hdrPresent, row.withHdr);
    }
}

// A project whose photos carry no camera data (PNG files), opened after one
// whose photos do: its photos stay without camera data, and so does the
// project saved from it. The first project's tags, left in the session
// folder under the same photo position, went to the second one's photos.
TEST_F(projectWindowTest, aProjectOpenedAfterAnotherTakesNoneOfItsCameraData)
{
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QStringList tagged = taggedJpegs("taggedShots", "t",
                                           {"-Make=Acme", "-Model=Shooter 9", "-ExposureTime=1/60", "-FNumber=8",
                                            "-ISO=200"});
    ASSERT_EQ(tagged.size(), 3);
    const QString withTags = dir + "/tagged.lmpx", withoutTags = dir + "/plain.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(tagged));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, withTags));
    }
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, withoutTags));
    }
    const QString again = dir + "/plain-again.lmpx";
    {
        mainWindow w;
        messageAnswer = styledMessageBox::Yes;
        ASSERT_TRUE(loadWindowProject(w, withTags));
        ASSERT_STREQ(w.project->photos.first().exif.make, "Acme");
        ASSERT_TRUE(loadWindowProject(w, withoutTags));
        ASSERT_EQ(w.project->photos.size(), 3);
        for (const photoInfo_t &p : w.project->photos) {
            EXPECT_STREQ(p.exif.make, "") << p.filePath.toStdString();
            EXPECT_EQ(p.exif.iso, 0) << p.filePath.toStdString();
        }
        ASSERT_TRUE(saveWindowProject(w, again));
    }
    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, again));
    ASSERT_EQ(fresh.project->photos.size(), 3);
    for (const photoInfo_t &p : fresh.project->photos)
        EXPECT_STREQ(p.exif.make, "") << p.filePath.toStdString();
}

// While the rest of an opened project's file (its layers, ghost mask, HDR
// image) is read, after its photos are in, nothing may change the project
// the reading writes into: the commands that close it, add or remove
// photos, merge or transform were enabled again with the photos, and a
// "New" then freed the images under the reading.
TEST_F(projectWindowTest, nothingChangesTheProjectWhileTheRestOfItsFileIsRead)
{
    const QString target = dir + "/read.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(target, [](uint8_t *mask, size_t n) { std::memset(mask, 90, n); }));
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    heldProjectLoad held;
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    w.projectFiles->loadProjectSlot(target);
    ASSERT_TRUE(waitFor([&] { return held.held(); }));
    ASSERT_TRUE(w.projectFiles->projectLoadRunning());
    ASSERT_EQ(w.project->photos.size(), 3);
    for (const char *name : {"newAct", "addAct", "removeAct", "closeAct", "generateHdrAct", "loadProjectAct",
                             "saveProjectAct", "cropAct", "rotateCwAct", "layersAct", "batchAct"})
        EXPECT_FALSE(probe::action(w, name)->isEnabled()) << name;
    QPushButton *remove = probe::find<QPushButton>(w, "removeButton");
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isEnabled());
    held.release();
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_TRUE(w.project->layerExists[1]);
    EXPECT_TRUE(probe::action(w, "newAct")->isEnabled());
    EXPECT_TRUE(probe::action(w, "saveProjectAct")->isEnabled());
}

// Photos or a project dropped on the window, or handed over by the system,
// while a project file is written or read (or photos load): the project the
// work reads or writes into is left alone, and the photographer is told the
// files were not opened (they were only logged, or photos were even added
// under a save). Once the work has ended a drop is taken as always.
TEST_F(projectWindowTest, filesDroppedWhileAProjectIsWrittenOrReadAreRefusedAloud)
{
    const QString target = dir + "/busy.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(target, [](uint8_t *mask, size_t n) { std::memset(mask, 90, n); }));
    const QString other = testSupport::freshDir("projectWindowOther");
    const QStringList photos = gradientBracket(other, 192, 128);
    const QString otherProject = other + "/other.lmpx";
    ASSERT_TRUE(QFile::copy(target, otherProject));

    // Each way a file reaches the window, while the work holds.
    auto offerEveryWay = [&](mainWindow &w) {
        const struct {
            const char *how;
            std::function<void()> offer;
        } ways[] = {
            {"photos dropped", [&] { w.addDroppedImages({photos[0], photos[1]}); }},
            {"a project dropped", [&] { w.addDroppedImages({otherProject}); }},
            {"a photo handed over", [&] {
                 w.addFileToOpen(photos[2]);
                 ASSERT_TRUE(waitFor([&] { return w.fileOpenTimer() == nullptr; }));
             }},
        };
        for (const auto &way : ways) {
            SCOPED_TRACE(way.how);
            messages.clear();
            way.offer();
            EXPECT_EQ(w.project->photos.size(), 3);
            EXPECT_FALSE(w.photos->loadingInProgress()) << "no photo load started";
            EXPECT_EQ(messages.size(), 1u);
            EXPECT_TRUE(hasMessage(messages, "not opened"));
            if (!messages.empty()) {
                EXPECT_EQ(messages.back().kind, styledMessageBox::Warning) << messages.back().text.toStdString();
            }
        }
    };

    mainWindow w;
    w.resize(1100, 750);
    w.show();
    {
        SCOPED_TRACE("while photos load, then while the project is written");
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        // The photos arrive through the event loop, which has not run yet.
        ASSERT_TRUE(w.photos->loadingInProgress());
        messages.clear();
        w.addDroppedImages({photos[0]});
        EXPECT_TRUE(hasMessage(messages, "not opened"));
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_EQ(w.project->photos.size(), 3);
        heldProjectSave held;
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        w.projectFiles->saveProjectSlot(dir + "/written.lmpx", false);
        held.waitUntilHeld();
        ASSERT_TRUE(w.projectFiles->projectSaveRunning());
        offerEveryWay(w);
        messages.clear();
        held.release();
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        EXPECT_TRUE(saved.first().first().toBool());
        EXPECT_EQ(w.project->photos.size(), 3);
        EXPECT_TRUE(messages.empty()) << "nothing more comes after the save";
    }
    {
        SCOPED_TRACE("while the rest of a project is read");
        heldProjectLoad held;
        QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
        messageAnswer = styledMessageBox::Yes; // closing the open project
        w.projectFiles->loadProjectSlot(target);
        ASSERT_TRUE(waitFor([&] { return held.held(); }));
        ASSERT_TRUE(w.projectFiles->projectLoadRunning());
        offerEveryWay(w);
        held.release();
        ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
        EXPECT_TRUE(loaded.first().first().toBool());
        EXPECT_TRUE(w.project->layerExists[1]);
        EXPECT_EQ(w.project->photos.size(), 3);
    }
    {
        SCOPED_TRACE("afterwards");
        messages.clear();
        QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
        w.addDroppedImages({otherProject});
        ASSERT_TRUE(w.projectFiles->projectLoadRunning()) << "a dropped project is opened again";
        ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
        EXPECT_TRUE(loaded.first().first().toBool());
        EXPECT_FALSE(hasMessage(messages, "not opened"));
    }
}

// A turn or crop of the picture, and the saves of the result or of the
// preprocessed photos, read and write the project's images on threads of
// their own. A project dropped on the window (or handed over by the system)
// meanwhile closed the project under them: the program crashed when the
// transform wrote into the freed images, and the transform's end then
// applied itself to the newly opened project. Dropped photos joined the
// project being turned. The files are refused with a word instead, and the
// window opens them once the work has ended.
TEST_F(projectWindowTest, filesDroppedWhileThePictureIsTurnedOrSavedAreRefusedAloud)
{
    const QString target = dir + "/waiting.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(target, [](uint8_t *mask, size_t n) { std::memset(mask, 70, n); }));
    const QStringList others = gradientBracket(testSupport::freshDir("projectWindowDropped"));
    const QString outFolder = testSupport::freshDir("projectWindowPreprocessed");
    savePreprocessedDialog::setExecHook([outFolder](savePreprocessedDialog *d) {
        probe::find<pathEdit>(*d, "folderEdit")->lineEdit()->setText(outFolder);
        probe::find<QLineEdit>(*d, "nameText")->setText("_pre");
        d->doAccept();
        if (d->result() != 1)
            d->doAccept();
        return d->result();
    });
    struct hookGuard_t {
        ~hookGuard_t() { savePreprocessedDialog::setExecHook(nullptr); }
    } guard;

    const struct {
        const char *work;
        std::function<void(mainWindow &)> start;
        std::function<bool(mainWindow &)> running;
    } works[] = {
        {"a turn of the picture", [](mainWindow &w) { probe::action(w, "rotateCwAct")->trigger(); },
         [](mainWindow &w) { return w.transform->transformRunning(); }},
        {"a save of the result",
         [this](mainWindow &w) {
             ASSERT_TRUE(plantResult(w, w.project->width, w.project->height, 900));
             w.saving->saveResultSlot(false, nullptr, false, dir + "/result.tif", false);
         },
         [](mainWindow &w) { return w.saving->resultSaveRunning(); }},
        {"a save of the preprocessed photos",
         [](mainWindow &w) { probe::action(w, "savePreprocessedAct")->trigger(); },
         [](mainWindow &w) { return w.saving->preprocessedSaveRunning(); }},
    };
    messageAnswer = styledMessageBox::Yes;
    for (const auto &work : works) {
        SCOPED_TRACE(work.work);
        mainWindow w;
        w.resize(1100, 750);
        w.show();
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        work.start(w);
        ASSERT_TRUE(work.running(w));
        const struct {
            const char *how;
            QStringList files;
        } ways[] = {{"a project dropped", {target}}, {"photos dropped", others.mid(0, 2)}};
        for (const auto &way : ways) {
            SCOPED_TRACE(way.how);
            messages.clear();
            w.addDroppedImages(way.files);
            EXPECT_FALSE(w.projectFiles->projectLoadRunning());
            EXPECT_FALSE(w.photos->loadingInProgress());
            EXPECT_EQ(w.project->photos.size(), 3);
            EXPECT_FALSE(w.project->layerExists[1]);
            EXPECT_EQ(messages.size(), 1u);
            EXPECT_TRUE(hasMessage(messages, "not opened"));
            if (!messages.empty()) {
                EXPECT_EQ(messages.back().kind, styledMessageBox::Warning) << messages.back().text.toStdString();
            }
        }
        ASSERT_TRUE(waitFor([&] { return !work.running(w) && !w.transform->transformRunning(); }));
        messages.clear();
        QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
        w.addDroppedImages({target});
        ASSERT_TRUE(w.projectFiles->projectLoadRunning()) << "the project is opened once the work has ended";
        ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
        EXPECT_TRUE(loaded.first().first().toBool());
        EXPECT_TRUE(w.project->layerExists[1]);
        EXPECT_FALSE(hasMessage(messages, "not opened"));
    }
}

// Projects of four layers and of one, opened one over the other in one
// window and then the first again: each shows its own layers only (rows,
// names, masks, opacities, the " Add " button), its base layer current and
// one START row per layer.
TEST_F(projectWindowTest, projectsOfMoreAndFewerLayersOpenedInTurnShowOnlyTheirOwn)
{
    const QString many = dir + "/many.lmpx", few = dir + "/few.lmpx";
    const auto makeProject = [&](const QString &path, int layers, const QString &prefix) {
        mainWindow w;
        layersTool *tool = showLayersOnGradient(w, 200, 140);
        ASSERT_NE(tool, nullptr);
        for (int k = 1; k <= layers; ++k) {
            tool->addButton()->click();
            ASSERT_TRUE(waitFor([&] { return w.project->layerExists[k] && w.preview->idle(); })) << k;
            tool->row(k)->setLabelText(prefix + QString::number(k));
            std::memset(w.project->layerMasks[k].levels[0].data, 20 * k + layers,
                        w.project->layerMasks[k].levelBytes(0));
            w.project->layerSettings[k].opacity = 0.1 * k + 0.05 * layers;
        }
        ASSERT_TRUE(saveWindowProject(w, path, true));
    };
    makeProject(many, 4, "M");
    makeProject(few, 1, "F");

    mainWindow w;
    w.resize(1100, 750);
    w.show();
    messageAnswer = styledMessageBox::Yes;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    const struct {
        QString path;
        int layers;
        QString prefix;
    } turns[] = {{many, 4, "M"}, {few, 1, "F"}, {many, 4, "M"}};
    for (const auto &turn : turns) {
        SCOPED_TRACE(turn.path.toStdString());
        ASSERT_TRUE(loadWindowProject(w, turn.path));
        ASSERT_TRUE(waitFor([&] { return w.project->prepared && w.preview->idle(); }));
        processingProject &p = *w.project;
        EXPECT_EQ(w.projectFiles->projectLayerCount(), turn.layers + 1);
        EXPECT_EQ(p.currentLayer, 0);
        for (int k = 1; k < LAYER_COUNT; ++k) {
            SCOPED_TRACE(k);
            const bool mine = k <= turn.layers;
            EXPECT_EQ(bool(p.layerExists[k]), mine);
            layerItem *row = tool->existingRow(k);
            EXPECT_EQ(row && row->isVisibleTo(tool), mine);
            if (!mine)
                continue;
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->getLabelText(), turn.prefix + QString::number(k));
            EXPECT_NEAR(p.layerSettings[k].opacity, 0.1 * k + 0.05 * turn.layers, 0.01);
            const auto *m = static_cast<const uint8_t *>(p.layerMasks[k].levels[0].data);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m[0], uint8_t(20 * k + turn.layers));
            EXPECT_EQ(m[200 * 140 - 1], uint8_t(20 * k + turn.layers));
        }
        EXPECT_EQ(historyTexts(w).size(), turn.layers + 1);
        EXPECT_TRUE(tool->addButton()->isEnabled());
    }
}

// A project saved without its input photos still writes a (zero) run for
// every photo, and the save counts those bytes as it goes: the progress
// total takes them in, or the bar stood full while the HDR image, the
// longest part, was still being written.
TEST_F(projectWindowTest, theSaveProgressWithoutInputPhotosEndsWithTheSave)
{
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
    ASSERT_TRUE(waitForLoading(w));
    processingProject &p = *w.project;
    float *px = mergedHdrImage(p);
    ASSERT_NE(px, nullptr);
    std::fill(px, px + size_t(p.width) * p.height * 3, 0.3f);
    const uint64_t pixels = uint64_t(p.width) * uint64_t(p.height);
    const struct {
        bool inputs, hdr;
    } rows[] = {{false, true}, {true, true}, {true, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.inputs ? "inputs" : "no inputs") + (row.hdr ? ", HDR image" : ""));
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *modal = qobject_cast<saveProjectOpts *>(QApplication::activeModalWidget());
            if (!modal)
                return;
            probe::find<QCheckBox>(*modal, "inputsBox")->setChecked(row.inputs);
            probe::find<QCheckBox>(*modal, "hdrBox")->setChecked(row.hdr);
            modal->checkValid();
            probe::find<QPushButton>(*modal, "saveButton")->click();
        });
        answer.start(20);
        const QString target = dir + QString("/progress_%1%2.lmpx").arg(row.inputs).arg(row.hdr);
        dialogAnswer = QStringList{target};
        heldProjectSave hold;
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(w, "saveProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return w.projectFiles->projectSaveRunning(); }));
        hold.waitUntilHeld();
        // Every photo's run (its pixels or zeros) and the HDR image (twice
        // a photo's bytes) are counted as written.
        EXPECT_EQ(w.progressMaximum(), (3 + (row.hdr ? 2 : 0)) * pixels * 6);
        hold.release();
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        EXPECT_TRUE(saved.first().first().toBool());
    }
}

// An opened project shows its image size, and the busy cursor of opening
// it goes once it is open: for a project of photos and for one of the HDR
// image alone (which kept the busy cursor for good and showed "0x0"), and
// again when a second project is opened over it.
TEST_F(projectWindowTest, anOpenedProjectShowsItsSizeAndNoBusyCursor)
{
    const QString photosProject = dir + "/photos.lmpx", hdrProject = dir + "/hdronly.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, photosProject));
    }
    {
        mainWindow w;
        ASSERT_TRUE(plantHdrScene(w, 160, 128, [](int x, int y, float *rgb) {
            rgb[0] = 0.004f * float(x) + 0.05f;
            rgb[1] = 0.003f * float(y) + 0.04f;
            rgb[2] = 0.3f;
        }));
        ASSERT_TRUE(waitFor([&] { return w.project->prepared && w.preview->idle(); }));
        w.project->photos.clear();
        ASSERT_TRUE(saveWindowProject(w, hdrProject, true));
    }
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    mainWindow w;
    messageAnswer = styledMessageBox::Yes;
    for (const QString &path : {hdrProject, photosProject, hdrProject, hdrProject}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(loadWindowProject(w, path));
        EXPECT_TRUE(waitFor([] { return QApplication::overrideCursor() == nullptr; }));
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        const QString size = path == hdrProject ? "160x128" : "192x128";
        EXPECT_TRUE(probe::find<QLabel>(w, "dimensionsLabel")->text().startsWith(size + " "))
            << probe::find<QLabel>(w, "dimensionsLabel")->text().toStdString();
    }
}

// A photo wider than 65535 pixels (a panorama strip the photo readers
// take) saved as a project: the file opens again at that size. It was
// saved and reported saved, then refused on opening as damaged.
TEST_F(projectWindowTest, aProjectWiderThanSixteenBitsOpensAgain)
{
    const int width = 65600, height = 128;
    QImage strip(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            strip.setPixel(x, y, qRgb((x / 256) % 256, 40 + y, 90));
    const QString photo = dir + "/strip.png";
    ASSERT_TRUE(strip.save(photo));
    const QString target = dir + "/strip.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages({photo}));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->width, width);
        ASSERT_TRUE(saveWindowProject(w, target));
    }
    messages.clear();
    mainWindow fresh;
    EXPECT_TRUE(loadWindowProject(fresh, target));
    for (const shownMessage_t &m : messages)
        EXPECT_FALSE(m.text.contains("damaged") || m.text.contains("Failed")) << m.text.toStdString();
    ASSERT_EQ(fresh.project->photos.size(), 1);
    EXPECT_EQ(fresh.project->width, width);
    EXPECT_EQ(fresh.project->height, height);
}

// Photos of one file name from two folders (two cards both start at the
// same number): the project keeps them apart, each with its own picture
// and EV, when it is opened and when it is saved and opened once more.
TEST_F(projectWindowTest, photosOfOneNameFromTwoFoldersStayApart)
{
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        const QString folder = testSupport::freshDir(QString("card%1").arg(i));
        QImage image(192, 128, QImage::Format_RGB32);
        image.fill(qRgb(30 + 70 * i, 35 + 70 * i, 40 + 70 * i));
        files << folder + (i < 2 ? "/frame.png" : "/other.png");
        ASSERT_TRUE(image.save(files.last()));
    }
    const QString first = dir + "/cards.lmpx", second = dir + "/cards-again.lmpx";
    std::vector<uint16_t> samples;
    std::vector<double> evs;
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), 3);
        for (const photoInfo_t &p : w.project->photos) {
            samples.push_back(p.preview[0]);
            evs.push_back(p.ev);
        }
        ASSERT_TRUE(saveWindowProject(w, first));
    }
    messageAnswer = styledMessageBox::Yes;
    mainWindow w;
    for (const QString &path : {first, second}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(loadWindowProject(w, path));
        const QList<photoInfo_t> &photos = w.project->photos;
        ASSERT_EQ(photos.size(), 3);
        std::vector<std::pair<double, uint16_t>> got, want;
        for (int i = 0; i < 3; ++i) {
            got.emplace_back(photos[i].ev, photos[i].preview[0]);
            want.emplace_back(evs[size_t(i)], samples[size_t(i)]);
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[size_t(i)].first, want[size_t(i)].first, 1e-9) << i;
            EXPECT_NEAR(got[size_t(i)].second, want[size_t(i)].second, 64) << i;
        }
        if (path == first) {
            ASSERT_TRUE(saveWindowProject(w, second));
        }
    }
}

// The most photos a project file holds (100): saved and opened again they
// all come back with their names and EVs; one more is refused with the
// reason.
TEST_F(projectWindowTest, aProjectOfAHundredPhotosComesBackAndOneMoreIsRefused)
{
    const QString shots = testSupport::freshDir("hundred");
    QStringList files;
    for (int i = 0; i <= PROJECT_FILE_PHOTO_SLOTS; ++i) {
        QImage image(128, 128, QImage::Format_RGB32);
        image.fill(qRgb(20 + i * 2, 25 + i * 2, 30 + i * 2));
        files << shots + QString("/p%1.png").arg(i, 3, 10, QChar('0'));
        ASSERT_TRUE(image.save(files.last()));
    }
    const QString target = dir + "/hundred.lmpx";
    std::map<QString, double> evs;
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(files.mid(0, PROJECT_FILE_PHOTO_SLOTS)));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), PROJECT_FILE_PHOTO_SLOTS);
    for (const photoInfo_t &p : w.project->photos)
        evs[QFileInfo(p.filePath).fileName()] = p.ev;
    ASSERT_TRUE(saveWindowProject(w, target));
    {
        mainWindow fresh;
        ASSERT_TRUE(loadWindowProject(fresh, target));
        ASSERT_EQ(fresh.project->photos.size(), PROJECT_FILE_PHOTO_SLOTS);
        for (const photoInfo_t &p : fresh.project->photos) {
            QString name = QFileInfo(p.filePath).fileName();
            name.chop(5); // "-lmpx"
            ASSERT_EQ(evs.count(name), 1u) << name.toStdString();
            EXPECT_NEAR(p.ev, evs[name], 1e-9) << name.toStdString();
        }
    }
    // A photo more does not go in (the project could not be saved).
    messages.clear();
    EXPECT_FALSE(w.photos->addImages({files.last()}));
    EXPECT_EQ(w.project->photos.size(), PROJECT_FILE_PHOTO_SLOTS);
    EXPECT_TRUE(hasMessage(messages, "Too many images!"));
}

// A project file whose structure is whole but whose compressed data is
// damaged (a photo's pixels, a layer's mask) is found out while it is read:
// the load ends with "Failed to load project.", and the window then opens
// a good project as if nothing had happened before.
TEST_F(projectWindowTest, aProjectDamagedInsideItsDataFailsAndTheNextOpensWhole)
{
    const QString good = dir + "/whole.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(good, [](uint8_t *mask, size_t n) {
        for (size_t i = 0; i < n; ++i)
            mask[i] = uint8_t((i * 13) % 241);
    }));
    const QByteArray bytes = testSupport::readFile(good);
    projectHeader_t raw;
    projectFileHeader_t h;
    ASSERT_EQ(readProjectFileHeader(good, raw, h), projectHeaderResult_t::ok);
    // Bytes in the middle of a run's first compressed block, past its length.
    const auto damagedAt = [&](int64_t runOffset) {
        QByteArray copy = bytes;
        for (int k = 0; k < 16; ++k)
            copy[int(runOffset) + 8 + 20 + k] = char(0x5a ^ k);
        return copy;
    };
    const struct {
        const char *name;
        QByteArray content;
    } rows[] = {{"second photo", damagedAt(h.pixelOffsets[1])}, {"layer mask", damagedAt(h.layerMaskOffsets[1])}};
    mainWindow w;
    messageAnswer = styledMessageBox::Yes;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString bad = dir + "/bad.lmpx";
        ASSERT_TRUE(testSupport::writeFile(bad, row.content));
        messages.clear();
        EXPECT_FALSE(loadWindowProject(w, bad));
        EXPECT_TRUE(hasMessage(messages, "Failed to load project.")) << (messages.empty() ? std::string() : messages.back().text.toStdString());
        EXPECT_TRUE(waitFor([] { return QApplication::overrideCursor() == nullptr; }));
        EXPECT_FALSE(w.projectFiles->projectLoadRunning());

        messages.clear();
        ASSERT_TRUE(loadWindowProject(w, good));
        EXPECT_EQ(w.project->photos.size(), 3);
        EXPECT_TRUE(w.project->layerExists[1]);
        const auto *m = static_cast<const uint8_t *>(w.project->layerMasks[1].levels[0].data);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m[1000], uint8_t((1000 * 13) % 241));
        EXPECT_EQ(w.projectFiles->currentProjectPath(), good);
        EXPECT_TRUE(probe::action(w, "saveProjectAct")->isEnabled());
        for (const shownMessage_t &m : messages)
            EXPECT_FALSE(m.text.contains("Failed")) << m.text.toStdString();
    }
}

TEST_F(projectWindowTest, probeHdrBracketTwice)
{
    const QString g1 = dir + "/h1.lmpx", g2 = dir + "/h2.lmpx", g3 = dir + "/h3.lmpx";
    std::vector<float> hdr;
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
        ASSERT_TRUE(waitForLoading(w));
        processingProject &p = *w.project;
        hdr = plantMergedSawtooth(p, 997, 0.01f, 0.25, 1.5);
        ASSERT_FALSE(hdr.empty());
        p.layerExists[1] = p.layerEnabled[1] = 1;
        ASSERT_TRUE(p.layerMasks[1].makePyramid(p.width, p.height, 1, 1, 1, true));
        memset(p.layerMasks[1].levels[0].data, 33, p.layerMasks[1].levelBytes(0));
        ASSERT_TRUE(saveWindowProject(w, g1, true));
    }
    messageAnswer = styledMessageBox::Yes;
    auto check = [&](mainWindow &w, const char *what) {
        SCOPED_TRACE(what);
        processingProject &p = *w.project;
        ASSERT_EQ(p.photos.size(), 3);
        EXPECT_TRUE(p.hdrState.resultValid);
        EXPECT_DOUBLE_EQ(p.hdrState.hdrMedian, 0.25);
        EXPECT_DOUBLE_EQ(p.hdrState.lcCorrection, 1.5);
        const auto *f = static_cast<const float *>(p.hdrImage.levels[0].data);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(memcmp(f, hdr.data(), hdr.size() * 4), 0);
        EXPECT_TRUE(p.layerExists[1]);
        EXPECT_EQ(static_cast<uint8_t *>(p.layerMasks[1].levels[0].data)[10], 33);
    };
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(loadWindowProject(w, g1));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && w.preview->idle(); }));
    check(w, "first open");
    ASSERT_TRUE(saveWindowProject(w, g2, true));
    ASSERT_TRUE(loadWindowProject(w, g1));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && w.preview->idle(); }));
    check(w, "same file again");
    ASSERT_TRUE(loadWindowProject(w, g2));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && w.preview->idle(); }));
    check(w, "second generation");
    ASSERT_TRUE(saveWindowProject(w, g3, true));
    EXPECT_TRUE(testSupport::readFile(g2) == testSupport::readFile(g3));
    mainWindow fresh;
    ASSERT_TRUE(loadWindowProject(fresh, g3));
    check(fresh, "third generation");
}

namespace {

// What of the open project an open that fails must leave as it was: its
// photos with their EVs and previews, its size, the base layer's look, the
// layers and their masks, the history and its current row, the file its
// result was saved as (set with the saved state, cleared with it when a
// project closes) and the project file it came from.
QString openProjectSummary(mainWindow &w)
{
    const processingProject &p = *w.project;
    QStringList parts;
    const uint previewBytes = uint(size_t(p.previewWidth) * size_t(p.previewHeight) * 6);
    for (const photoInfo_t &photo : p.photos)
        parts << QStringLiteral("photo %1 ev %2 preview %3")
                     .arg(QFileInfo(photo.filePath).fileName())
                     .arg(photo.ev)
                     .arg(photo.preview ? qChecksum(reinterpret_cast<const char *>(photo.preview), previewBytes) : 0);
    parts << QStringLiteral("size %1 x %2").arg(p.width).arg(p.height);
    parts << QStringLiteral("gamma %1").arg(p.layerSettings[0].gamma);
    for (int l = 1; l < LAYER_COUNT; ++l) {
        const pyramidLevel_t &mask = p.layerMasks[l].levels[0];
        if (p.layerExists[l])
            parts << QStringLiteral("layer %1 mask %2")
                         .arg(l)
                         .arg(mask.data ? qChecksum(static_cast<const char *>(mask.data), uint(p.layerMasks[l].levelBytes(0))) : 0);
    }
    parts << QStringLiteral("history %1 at %2").arg(historyTexts(w).join(", ")).arg(w.history->currentRow());
    parts << QStringLiteral("result saved as %1").arg(w.currentResultFileName());
    parts << QStringLiteral("project file %1").arg(w.projectFiles->currentProjectPath());
    return parts.join("\n");
}

// The bytes of a project file with 16 bytes changed in the middle of the
// compressed block at `at` (past its 8-byte length): the block chain stays
// whole, only inflating finds the damage.
QByteArray withDamagedBlock(QByteArray bytes, int64_t at)
{
    for (int k = 0; k < 16; ++k)
        bytes[int(at) + 8 + 20 + k] = char(0x5a ^ k);
    return bytes;
}

} // namespace

// A project file that cannot be read, whatever part of it is damaged, is
// refused before the open project is given up: the window asks nothing and
// keeps its pictures, look, layers, history and saved state. Damage inside
// the compressed data was found only once "Close current project?" had been
// answered and the open project closed, which left an empty window.
TEST_F(projectWindowTest, aProjectFileThatCannotBeReadLeavesTheOpenProjectAsItWas)
{
    const QString current = dir + "/current.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(current, [](uint8_t *mask, size_t n) {
        for (size_t i = 0; i < n; ++i)
            mask[i] = uint8_t((i * 7) % 251);
    }));
    // Another project with every kind of run: photos, a layer's mask, the
    // HDR image (the last run, so the file ends with it).
    const QString other = testSupport::freshDir("otherProject");
    const QString source = other + "/source.lmpx";
    {
        mainWindow s;
        ASSERT_TRUE(s.photos->addImages(gradientBracket(other)));
        ASSERT_TRUE(waitForLoading(s));
        processingProject &p = *s.project;
        ASSERT_FALSE(plantMergedSawtooth(p, 991, 0.02f, 0.3, 1.2).empty());
        p.layerExists[1] = p.layerEnabled[1] = 1;
        ASSERT_TRUE(p.layerMasks[1].makePyramid(p.width, p.height, 1, 1, 1, true));
        memset(p.layerMasks[1].levels[0].data, 77, p.layerMasks[1].levelBytes(0));
        ASSERT_TRUE(saveWindowProject(s, source, true));
    }
    const QByteArray bytes = testSupport::readFile(source);
    projectHeader_t raw;
    projectFileHeader_t h;
    ASSERT_EQ(readProjectFileHeader(source, raw, h), projectHeaderResult_t::ok);
    ASSERT_GT(h.hdrOffset, h.layerMaskOffsets[1]);
    QByteArray lastBlockDamaged = bytes;
    lastBlockDamaged[bytes.size() - 6] = char(lastBlockDamaged[bytes.size() - 6] ^ 0x55);
    // The base layer's settings text (after its 8-byte length) no XML.
    QByteArray settingsDamaged = bytes;
    for (int k = 0; k < 8; ++k)
        settingsDamaged[int(h.layerSettingsOffsets[0]) + 8 + k] = char(0x01 + k);
    // Edited by hand: the photos gone and the HDR image, now the whole
    // picture, marked as stored in an encoding nothing reads. It opened as
    // a project without any picture.
    QByteArray hdrAloneUnknownEncoding = bytes;
    memset(hdrAloneUnknownEncoding.data() + 68, 0, 3 * 256);
    hdrAloneUnknownEncoding[29164] = char(5);

    // The window holds the first project, changed since it was opened.
    mainWindow w;
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(w, current));
    w.project->layerSettings[0].gamma = 1.45;
    w.history->doAddToHistory("Gamma");
    {
        ASSERT_TRUE(plantResult(w, w.project->width, w.project->height, uint16_t(20000)));
        QSignalSpy resultEnded(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->saveResultSlot(false, nullptr, false, dir + "/result.tif", false);
        ASSERT_TRUE(waitFor([&] { return resultEnded.count() > 0; }));
        ASSERT_TRUE(resultEnded.first().first().toBool());
    }
    const QString before = openProjectSummary(w);
    ASSERT_TRUE(before.contains("layer 1 mask") && before.contains("result.tif")) << before.toStdString();

    struct caseRow {
        const char *name;
        QByteArray content; // written as the file unless kind says otherwise
        enum { file, folder, unreadable } kind;
        const char *message;
    };
    const caseRow rows[] = {
        {"a photo's compressed pixels", withDamagedBlock(bytes, h.pixelOffsets[1]), caseRow::file, "damaged or cut short"},
        {"a layer's compressed mask", withDamagedBlock(bytes, h.layerMaskOffsets[1]), caseRow::file, "damaged or cut short"},
        {"the HDR image's first block", withDamagedBlock(bytes, h.hdrOffset), caseRow::file, "damaged or cut short"},
        {"the file's last block", lastBlockDamaged, caseRow::file, "damaged or cut short"},
        {"the base layer's settings", settingsDamaged, caseRow::file, "settings"},
        {"cut in the HDR image", bytes.left(bytes.size() - 1000), caseRow::file, "damaged or cut short"},
        {"cut after the header", bytes.left(int(PROJECT_FILE_PAYLOAD_OFFSET)), caseRow::file, "damaged or cut short"},
        {"empty", QByteArray(), caseRow::file, "damaged or cut short"},
        {"the HDR image alone, in an unknown encoding", hdrAloneUnknownEncoding, caseRow::file, "damaged or cut short"},
        {"a folder", QByteArray(), caseRow::folder, "Cannot access file"},
        {"not readable", bytes, caseRow::unreadable, "Cannot access file"},
    };
    int index = 0;
    for (const caseRow &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = other + QString("/failed_%1.lmpx").arg(index++);
        if (row.kind == caseRow::folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            ASSERT_TRUE(testSupport::writeFile(path, row.content));
            if (row.kind == caseRow::unreadable) {
                // Whoever runs as root reads any file: nothing to see then.
                if (geteuid() == 0)
                    continue;
                ASSERT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
            }
        }
        messages.clear();
        EXPECT_FALSE(loadWindowProject(w, path));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().kind, styledMessageBox::Error);
        EXPECT_TRUE(hasMessage(messages, row.message)) << messages.back().text.toStdString();
        EXPECT_FALSE(hasMessage(messages, "Close current project?"));
        EXPECT_FALSE(w.projectFiles->projectLoadRunning());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(openProjectSummary(w).toStdString(), before.toStdString());
    }

    // The file as it was saved opens over the project afterwards.
    messages.clear();
    ASSERT_TRUE(loadWindowProject(w, source));
    EXPECT_TRUE(hasMessage(messages, "Close current project?"));
    ASSERT_EQ(w.project->photos.size(), 3);
    ASSERT_NE(w.project->layerMasks[1].levels[0].data, nullptr);
    EXPECT_EQ(static_cast<const uint8_t *>(w.project->layerMasks[1].levels[0].data)[100], 77);
    EXPECT_TRUE(w.project->hdrState.resultValid);
    EXPECT_EQ(w.projectFiles->currentProjectPath(), source);
}

// Projects opened in turn in one window: a second over the first, the same
// one again, one that fails, then a save and the first one again. Each
// open shows its own project only, a failed one changes nothing, and the
// save after it writes the open project, proposed in its own folder and
// under its own name, never the failed file's.
TEST_F(projectWindowTest, projectsOpenedInTurnAndASaveAfterAFailedOpen)
{
    const QString first = dir + "/first.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(first, [](uint8_t *mask, size_t n) { memset(mask, 11, n); }));
    const QString second = dir + "/second.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(second, [](uint8_t *mask, size_t n) { memset(mask, 222, n); }));
    projectHeader_t raw;
    projectFileHeader_t h;
    ASSERT_EQ(readProjectFileHeader(first, raw, h), projectHeaderResult_t::ok);
    const QString failedDir = testSupport::freshDir("failedOpen");
    const QString failed = failedDir + "/failed.lmpx";
    const QByteArray failedBytes = withDamagedBlock(testSupport::readFile(first), h.pixelOffsets[2]);
    ASSERT_TRUE(testSupport::writeFile(failed, failedBytes));

    mainWindow w;
    messageAnswer = styledMessageBox::Yes;
    const auto maskByte = [&] {
        const void *m = w.project->layerMasks[1].levels[0].data;
        return w.project->layerExists[1] && m ? int(static_cast<const uint8_t *>(m)[500]) : -1;
    };
    const auto opens = [&](const QString &path, int mask, bool asked) {
        messages.clear();
        ASSERT_TRUE(loadWindowProject(w, path));
        EXPECT_EQ(hasMessage(messages, "Close current project?"), asked);
        for (const shownMessage_t &m : messages)
            EXPECT_NE(m.kind, styledMessageBox::Error) << m.text.toStdString();
        ASSERT_EQ(w.project->photos.size(), 3);
        for (const photoInfo_t &p : w.project->photos)
            EXPECT_EQ(p.projectPath, path);
        EXPECT_EQ(maskByte(), mask);
        EXPECT_EQ(historyTexts(w), QStringList({"START", "START"}));
        EXPECT_EQ(w.projectFiles->currentProjectPath(), path);
    };
    {
        SCOPED_TRACE("first");
        opens(first, 11, false);
    }
    {
        SCOPED_TRACE("second over the first");
        opens(second, 222, true);
    }
    {
        SCOPED_TRACE("the same again");
        opens(second, 222, true);
    }
    w.project->layerSettings[0].gamma = 1.6;
    w.history->doAddToHistory("Gamma");
    const QString before = openProjectSummary(w);
    messages.clear();
    EXPECT_FALSE(loadWindowProject(w, failed));
    EXPECT_TRUE(hasMessage(messages, "damaged or cut short"));
    EXPECT_FALSE(hasMessage(messages, "Close current project?"));
    EXPECT_EQ(openProjectSummary(w).toStdString(), before.toStdString());

    // Saved through the menu: the dialog starts away from the failed file,
    // and the file written is the open project.
    QStringList starts;
    const QString saved = dir + "/saved.lmpx";
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        starts << r.start;
        return QStringList{saved};
    });
    QTimer accept;
    acceptProjectOptionsOnTick(accept);
    accept.start(20);
    QSignalSpy savedSpy(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return savedSpy.count() > 0; }));
    accept.stop();
    ASSERT_TRUE(savedSpy.first().first().toBool());
    ASSERT_EQ(starts.size(), 1);
    EXPECT_FALSE(starts.first().contains(failedDir)) << starts.first().toStdString();
    EXPECT_FALSE(starts.first().contains("failed")) << starts.first().toStdString();
    EXPECT_EQ(w.projectFiles->currentProjectPath(), saved);
    EXPECT_EQ(testSupport::readFile(failed), failedBytes);
    {
        mainWindow fresh;
        ASSERT_TRUE(loadWindowProject(fresh, saved));
        ASSERT_EQ(fresh.project->photos.size(), 3);
        EXPECT_NEAR(fresh.project->layerSettings[0].gamma, 1.6, 1e-6);
        ASSERT_NE(fresh.project->layerMasks[1].levels[0].data, nullptr);
        EXPECT_EQ(static_cast<const uint8_t *>(fresh.project->layerMasks[1].levels[0].data)[500], 222);
    }
    {
        SCOPED_TRACE("the first once more");
        opens(first, 11, true);
    }
}

// A project whose image buffers find no memory is refused before the open
// project is given up for it: the window asks nothing, says the memory is
// short and keeps its pictures, look, layers and history. The shortage was
// met only once "Close current project?" had been answered and the open
// project closed, so both were lost. Photos added under the same shortage
// fail alone, and with the memory back the file opens over the project.
TEST_F(projectWindowTest, aProjectWithoutMemoryForItsImagesLeavesTheOpenProjectAsItWas)
{
    const QString current = dir + "/current.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(current, [](uint8_t *mask, size_t n) { memset(mask, 33, n); }));
    const QString other = testSupport::freshDir("otherNoMemory");
    const QString withPhotos = other + "/photos.lmpx";
    {
        mainWindow s;
        ASSERT_TRUE(s.photos->addImages(gradientBracket(other, 256, 160)));
        ASSERT_TRUE(waitForLoading(s));
        processingProject &p = *s.project;
        p.layerExists[1] = p.layerEnabled[1] = 1;
        ASSERT_TRUE(p.layerMasks[1].makePyramid(p.width, p.height, 1, 1, 1, true));
        memset(p.layerMasks[1].levels[0].data, 222, p.layerMasks[1].levelBytes(0));
        ASSERT_TRUE(saveWindowProject(s, withPhotos));
    }
    // A project of the HDR image alone (its image is allocated as the file
    // is opened, not by a photo) with a layer.
    const QString hdrAlone = other + "/hdrAlone.lmpx";
    {
        mainWindow s;
        ASSERT_TRUE(plantHdrScene(s, 176, 120, [](int x, int y, float *rgb) {
            rgb[0] = 0.004f * float(x) + 0.05f;
            rgb[1] = 0.003f * float(y) + 0.04f;
            rgb[2] = 0.3f;
        }));
        ASSERT_TRUE(waitFor([&] { return s.project->prepared && s.preview->idle(); }));
        layersTool *tool = probe::find<layersTool>(s, "layersTool");
        ASSERT_NE(tool, nullptr);
        tool->addSlot();
        ASSERT_TRUE(s.project->layerExists[1]);
        s.project->photos.clear();
        ASSERT_TRUE(saveWindowProject(s, hdrAlone, true));
    }

    mainWindow w;
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(w, current));
    w.project->layerSettings[0].gamma = 1.45;
    w.history->doAddToHistory("Gamma");
    ASSERT_TRUE(waitFor([&] { return w.preview->idle() && !w.photos->loadingInProgress(); }));
    const QString before = openProjectSummary(w);
    ASSERT_TRUE(before.contains("layer 1 mask")) << before.toStdString();

    struct shortageOff_t {
        ~shortageOff_t() { simulateResourceShortage(resourceKind_t::memory, 0); }
    } shortageOff;
    const struct {
        const char *name;
        QString path;
    } rows[] = {
        {"photos and a layer's mask", withPhotos},
        {"the HDR image alone with a layer", hdrAlone},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        simulateResourceShortage(resourceKind_t::memory, 1, true);
        EXPECT_FALSE(loadWindowProject(w, row.path));
        simulateResourceShortage(resourceKind_t::memory, 0);
        EXPECT_TRUE(hasMessage(messages, "Not enough memory!"));
        EXPECT_FALSE(hasMessage(messages, "Close current project?"));
        EXPECT_FALSE(w.projectFiles->projectLoadRunning());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(openProjectSummary(w).toStdString(), before.toStdString());
        EXPECT_EQ(w.projectFiles->currentProjectPath(), current);
    }

    // Photos added to the project under the shortage fail on their own.
    {
        SCOPED_TRACE("photos added");
        messages.clear();
        simulateResourceShortage(resourceKind_t::memory, 1, true);
        if (w.photos->addImages(gradientBracket(testSupport::freshDir("addedNoMemory")))) {
            EXPECT_TRUE(waitForLoading(w));
        }
        simulateResourceShortage(resourceKind_t::memory, 0);
        EXPECT_TRUE(hasMessage(messages, "Not enough memory!"));
        EXPECT_FALSE(hasMessage(messages, "Close current project?"));
        EXPECT_EQ(openProjectSummary(w).toStdString(), before.toStdString());
    }

    // With the memory back the file opens over the project.
    messages.clear();
    ASSERT_TRUE(loadWindowProject(w, withPhotos));
    EXPECT_TRUE(hasMessage(messages, "Close current project?"));
    ASSERT_EQ(w.project->photos.size(), 3);
    EXPECT_EQ(w.project->width, 256);
    ASSERT_NE(w.project->layerMasks[1].levels[0].data, nullptr);
    EXPECT_EQ(static_cast<const uint8_t *>(w.project->layerMasks[1].levels[0].data)[100], 222);
}
// Photos added to a project of the HDR image alone (its photos not stored)
// start a new project of their own size: the image, its layer and history
// went without a word, and the first photo freed the image before its own
// memory was known to be there, so a shortage left neither.
TEST_F(projectWindowTest, photosAddedToAnHdrImageAloneStartANewProjectOnlyWhenAgreed)
{
    const QString hdrAlone = dir + "/hdrAlone.lmpx";
    {
        mainWindow s;
        ASSERT_TRUE(plantHdrScene(s, 176, 120, [](int x, int y, float *rgb) {
            rgb[0] = 0.004f * float(x) + 0.05f;
            rgb[1] = 0.003f * float(y) + 0.04f;
            rgb[2] = 0.3f;
        }));
        ASSERT_TRUE(waitFor([&] { return s.project->prepared && s.preview->idle(); }));
        layersTool *tool = probe::find<layersTool>(s, "layersTool");
        ASSERT_NE(tool, nullptr);
        tool->addSlot();
        ASSERT_TRUE(s.project->layerExists[1]);
        s.project->photos.clear();
        ASSERT_TRUE(saveWindowProject(s, hdrAlone, true));
    }
    const QStringList bracket = gradientBracket(testSupport::freshDir("bracketForHdrAlone"));
    struct shortageOff_t {
        ~shortageOff_t() { simulateResourceShortage(resourceKind_t::memory, 0); }
    } shortageOff;
    const struct {
        const char *name;
        bool memoryShort;
        int answer;
        bool asked;
        bool added;
    } rows[] = {
        {"memory short for the photos", true, styledMessageBox::Yes, false, false},
        {"the new project declined", false, styledMessageBox::No, true, false},
        {"the new project agreed", false, styledMessageBox::Yes, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        mainWindow w;
        ASSERT_TRUE(loadWindowProject(w, hdrAlone));
        ASSERT_TRUE(waitFor([&] { return w.preview->idle() && !w.photos->loadingInProgress(); }));
        ASSERT_TRUE(w.project->photos.isEmpty());
        ASSERT_TRUE(w.project->layerExists[1]);
        const QString before = openProjectSummary(w);
        const float *image = static_cast<const float *>(w.project->hdrImage.levels[0].data);
        ASSERT_NE(image, nullptr);
        const size_t samples = size_t(w.project->width) * size_t(w.project->height) * 3;
        const std::vector<float> pixels(image, image + samples);

        messages.clear();
        messageAnswer = row.answer;
        if (row.memoryShort)
            simulateResourceShortage(resourceKind_t::memory, 1, true);
        const bool started = w.photos->addImages(bracket);
        simulateResourceShortage(resourceKind_t::memory, 0);
        EXPECT_EQ(started, row.added);
        if (started) {
            ASSERT_TRUE(waitForLoading(w));
        }
        EXPECT_EQ(hasMessage(messages, "Are you sure you want to start a new project?"), row.asked);
        EXPECT_EQ(hasMessage(messages, "Not enough memory!"), row.memoryShort);
        if (row.added) {
            EXPECT_EQ(w.project->photos.size(), 3);
            EXPECT_EQ(w.project->width, 192);
            EXPECT_FALSE(w.project->layerExists[1]);
            EXPECT_TRUE(w.projectFiles->currentProjectPath().isEmpty());
            continue;
        }
        EXPECT_EQ(openProjectSummary(w).toStdString(), before.toStdString());
        const float *after = static_cast<const float *>(w.project->hdrImage.levels[0].data);
        EXPECT_NE(after, nullptr);
        if (after) {
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), after));
        }
        EXPECT_TRUE(w.project->hdrState.resultValid);
    }
}

// A photo whose EXIF block holds no bytes is a photo without camera data, as
// one without a block: the file opens. The checks before "Close current
// project?" let such a block through and the photo reader then refused it,
// so the open project was closed for a file that never opened.
TEST_F(projectWindowTest, aPhotoWithAnEmptyExifBlockOpensWithoutCameraData)
{
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QStringList tagged = taggedJpegs("emptyExifShots", "e", {"-Make=Acme"});
    ASSERT_EQ(tagged.size(), 3);
    const QString saved = dir + "/tagged.lmpx";
    ASSERT_TRUE(savePhotosAsProject(tagged, saved));
    projectHeader_t raw;
    projectFileHeader_t h;
    ASSERT_EQ(readProjectFileHeader(saved, raw, h), projectHeaderResult_t::ok);
    const int64_t carrier = raw.exifCarrierOffset(1);
    ASSERT_GT(carrier, 0);
    QByteArray bytes = testSupport::readFile(saved);
    for (int k = 0; k < 8; ++k)
        bytes[int(carrier) + k] = 0;
    const QString emptied = dir + "/emptied.lmpx";
    ASSERT_TRUE(testSupport::writeFile(emptied, bytes));

    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(gradientBracket(dir)));
    ASSERT_TRUE(waitForLoading(w));
    messageAnswer = styledMessageBox::Yes;
    messages.clear();
    ASSERT_TRUE(loadWindowProject(w, emptied));
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << m.text.toStdString();
    ASSERT_EQ(w.project->photos.size(), 3);
    for (const photoInfo_t &p : w.project->photos)
        EXPECT_STREQ(p.exif.make, p.projectPhotoIndex == 1 ? "" : "Acme") << p.projectPhotoIndex;
}

// A project of photos without camera data and without a merged image: the
// "No complete EXIF data" box comes as its photos are in, and the rest of the
// file is read once it is answered; that end of the load offers the merge.
// Answered, the box let the photos' own end offer it once more: the Generate
// HDR dialog came a second time, after the merge. And the rest of the file
// was read while the box waited, so its end opened the dialog over the
// unanswered box.
TEST_F(projectWindowTest, aProjectWithoutCameraDataOffersTheMergeOnce)
{
    const QStringList photos = windowSceneBracket(dir, "plain");
    ASSERT_EQ(photos.size(), 3);
    const QString saved = dir + "/plain.lmpx";
    ASSERT_TRUE(savePhotosAsProject(photos, saved));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first opening" : "the same project again");
        mainWindow w;
        int offered = 0, warned = 0, offeredOverTheBox = 0, offeredBeforeTheBox = 0;
        bool boxOpen = false;
        generateHDR::setExecHook([&](generateHDR *) {
            ++offered;
            offeredOverTheBox += boxOpen ? 1 : 0;
            offeredBeforeTheBox += warned == 0 ? 1 : 0;
            return 0;
        });
        // The person reads the box while events go on: until the load has
        // ended, or for as long as the photos (and so the load) wait for
        // the answer.
        styledMessageBox::setMessageHook([&](int, const QString &, const QString &text, int) {
            if (text.contains("No complete EXIF data")) {
                ++warned;
                boxOpen = true;
                waitFor([&] { return !w.projectFiles->projectLoadRunning() || w.photos->loadingInProgress(); });
                boxOpen = false;
            }
            return int(styledMessageBox::Ok);
        });
        ASSERT_TRUE(loadWindowProject(w, saved));
        ASSERT_TRUE(waitForLoading(w));
        QCoreApplication::processEvents();
        EXPECT_EQ(warned, 1);
        EXPECT_EQ(offered, 1) << "the merge is offered once";
        EXPECT_EQ(offeredOverTheBox, 0) << "the merge is offered once the box is answered";
        EXPECT_EQ(offeredBeforeTheBox, 0);
        EXPECT_EQ(w.project->photos.size(), 3);
    }
}

// A photo of the project that fails as it is read, after "Close current
// project?" was answered (here the file changed under the question): its
// "Failed to load" box comes first, and once it is answered the opening ends
// with "Failed to load project."; the refusal (which closes the project) ran
// inside that box's event loop while the box still waited. A project opened
// next in the same window opens whole.
TEST_F(projectWindowTest, aPhotoFailingAfterTheQuestionEndsTheOpeningOnceItsBoxIsAnswered)
{
    const QString good = dir + "/good.lmpx";
    ASSERT_TRUE(savePhotosAsProject(gradientBracket(dir), good));
    projectHeader_t raw;
    projectFileHeader_t h;
    ASSERT_EQ(readProjectFileHeader(good, raw, h), projectHeaderResult_t::ok);
    const QByteArray bytes = testSupport::readFile(good);
    const QString changing = dir + "/changing.lmpx";
    ASSERT_TRUE(testSupport::writeFile(changing, bytes));

    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(gradientBracket(testSupport::freshDir("openBefore"))));
    ASSERT_TRUE(waitForLoading(w));
    bool boxOpen = false;
    int refusedInsideTheBox = 0, photoBoxes = 0;
    styledMessageBox::setMessageHook([&](int kind, const QString &, const QString &text, int) {
        messages.push_back({kind, text});
        if (text.contains("Close current project?")) {
            // The checks are behind; the photos are read from here on.
            testSupport::writeFile(changing, withDamagedBlock(bytes, h.pixelOffsets[1]));
            return int(styledMessageBox::Yes);
        }
        if (text.contains("Failed to load project."))
            refusedInsideTheBox += boxOpen ? 1 : 0;
        if (text.startsWith("Failed to load:")) {
            ++photoBoxes;
            boxOpen = true;
            waitFor([&] { return !w.projectFiles->projectLoadRunning() || w.photos->loadingInProgress(); });
            boxOpen = false;
        }
        return int(styledMessageBox::Ok);
    });
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    w.projectFiles->loadProjectSlot(changing);
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    EXPECT_FALSE(loaded.first().first().toBool());
    EXPECT_EQ(photoBoxes, 1);
    EXPECT_TRUE(hasMessage(messages, "Failed to load project."));
    EXPECT_EQ(refusedInsideTheBox, 0) << "the opening ends once the photo's box is answered";
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_FALSE(w.projectFiles->projectLoadRunning());

    messages.clear();
    ASSERT_TRUE(loadWindowProject(w, good));
    EXPECT_EQ(w.project->photos.size(), 3);
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << m.text.toStdString();
}

namespace {

// Saves a project of the HDR image alone (no photo stored with it) of
// width x height under path; false when a step failed.
bool saveHdrImageAlone(const QString &path, int width, int height)
{
    mainWindow s;
    if (!plantHdrScene(s, width, height, [](int x, int y, float *rgb) {
            rgb[0] = 0.004f * float(x) + 0.05f;
            rgb[1] = 0.003f * float(y) + 0.04f;
            rgb[2] = 0.3f;
        }))
        return false;
    if (!waitFor([&] { return s.project->prepared && s.preview->idle(); }))
        return false;
    s.project->photos.clear();
    return saveWindowProject(s, path, true);
}

// openProjectSummary with the HDR image's pixels and whether it may be
// tone-mapped.
QString heldImageSummary(mainWindow &w)
{
    const processingProject &p = *w.project;
    const pyramidLevel_t &hdr = p.hdrImage.levels[0];
    const uint bytes = uint(size_t(p.width) * size_t(p.height) * 3 * sizeof(float));
    return openProjectSummary(w) +
           QStringLiteral("\nhdr image %1 ready %2")
               .arg(hdr.data && bytes ? qChecksum(static_cast<const char *>(hdr.data), bytes) : 0)
               .arg(p.hdrState.readyForToneMapping());
}

int timesAsked(const std::vector<shownMessage_t> &messages, const QString &question)
{
    return int(std::count_if(messages.begin(), messages.end(),
                             [&](const shownMessage_t &m) { return m.text == question; }));
}

} // namespace

// A project of the HDR image alone (a project file that holds no photo) was
// given up without a word wherever the open project is closed for something
// else: another project opened or dropped, the window closed, a batch
// started, a new project begun. It is asked about as a project with photos
// (an HDR file opened as a photo among them) is, with the same texts; No
// keeps it, and the same request asks again. An empty window asks nothing,
// and neither does an automatic run.
TEST_F(projectWindowTest, aProjectOfTheHdrImageAloneIsAskedAboutBeforeItIsClosed)
{
    options->newProject.showFileOpen = true; // "New" is there without photos
    const QString alone = dir + "/hdrAlone.lmpx";
    const QString other = dir + "/other.lmpx";
    ASSERT_TRUE(saveHdrImageAlone(alone, 176, 120));
    ASSERT_TRUE(saveHdrImageAlone(other, 160, 128));

    const auto emptied = [](mainWindow &w) {
        return w.project->photos.isEmpty() && w.project->width == 0 && !w.project->hdrState.readyForToneMapping();
    };
    const auto otherOpened = [other](mainWindow &w) {
        return waitFor([&] {
                   return w.projectFiles->currentProjectPath() == other && !w.projectFiles->projectLoadRunning() &&
                          w.preview->idle();
               }) &&
               w.project->width == 160;
    };
    const auto closed = [](mainWindow &w) { return !w.isVisible(); };
    const auto batchShown = [](mainWindow &w) {
        batch *dlg = w.findChild<batch *>();
        return dlg && dlg->isVisible();
    };
    const QString newQuestion = "Are you sure you want to start a new project?";
    const QString closeQuestion = "Close current project?";
    const QString exitQuestion = "Do you really want to exit?";
    const struct {
        const char *name;
        QString question; // empty: nothing is asked
        std::function<void(mainWindow &)> act;
        std::function<bool(mainWindow &)> gaveUp;
    } requests[] = {
        {"the New button", newQuestion,
         [this](mainWindow &w) {
             dialogAnswer.clear(); // the file dialog that follows is cancelled
             QPushButton *button = probe::find<QPushButton>(w, "newButton");
             ASSERT_TRUE(button && button->isEnabled());
             QTest::mouseClick(button, Qt::LeftButton);
         },
         emptied},
        {"Load project", closeQuestion,
         [this, other](mainWindow &w) {
             dialogAnswer = QStringList{other};
             probe::action(w, "loadProjectAct")->trigger();
         },
         otherOpened},
        {"a project file dropped", closeQuestion, [other](mainWindow &w) { w.addDroppedImages({other}); },
         otherOpened},
        {"Batch processing", closeQuestion, [](mainWindow &w) { probe::action(w, "batchAct")->trigger(); },
         [&](mainWindow &w) { return batchShown(w) && emptied(w); }},
        {"the window closed", exitQuestion, [](mainWindow &w) { w.close(); }, closed},
        {"the window closed in an automatic run", QString(),
         [](mainWindow &w) {
             startParams.autoProcess = true;
             w.close();
         },
         closed},
    };
    enum held_t { nothing, hdrPhoto, hdrAlone };
    const struct {
        const char *name;
        held_t held;
    } projects[] = {
        {"an empty window", nothing},
        {"an HDR image opened as a photo", hdrPhoto},
        {"the HDR image alone from a project file", hdrAlone},
    };
    for (const auto &project : projects) {
        for (const auto &request : requests) {
            SCOPED_TRACE(std::string(project.name) + ", " + request.name);
            startParams = startParams_t();
            abortBackgroundFlag = false; // a closed window set it
            mainWindow w;
            w.resize(1100, 750);
            w.show();
            if (project.held == hdrPhoto) {
                ASSERT_TRUE(plantHdrScene(w, 96, 64, [](int x, int, float *rgb) {
                    rgb[0] = rgb[1] = rgb[2] = 0.02f + 0.01f * float(x);
                }));
            } else if (project.held == hdrAlone) {
                ASSERT_TRUE(loadWindowProject(w, alone));
            }
            ASSERT_TRUE(waitFor([&] {
                return (project.held == nothing || w.project->prepared) && w.preview->idle() &&
                       !w.photos->loadingInProgress();
            }));
            const bool asks = project.held != nothing && !request.question.isEmpty();
            const QString before = heldImageSummary(w);

            // No: everything stays as it was.
            messages.clear();
            messageAnswer = styledMessageBox::No;
            request.act(w);
            if (!asks) {
                EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
                EXPECT_TRUE(request.gaveUp(w));
                continue;
            }
            EXPECT_EQ(timesAsked(messages, request.question), 1);
            EXPECT_TRUE(w.isVisible());
            EXPECT_FALSE(batchShown(w));
            EXPECT_FALSE(w.projectFiles->projectLoadRunning());
            EXPECT_EQ(heldImageSummary(w).toStdString(), before.toStdString());

            // Asked again the second time; Yes gives the project up.
            messages.clear();
            messageAnswer = styledMessageBox::Yes;
            request.act(w);
            EXPECT_EQ(timesAsked(messages, request.question), 1);
            EXPECT_TRUE(request.gaveUp(w));
            if (batch *dlg = w.findChild<batch *>())
                dlg->hide();
        }
    }
}

// A project of an HDR file has no photo pixels to store: its picture is the
// HDR image. Opened again and saved again with the HDR box left as the
// settings have it (off), it lost its picture: the file came back with one
// black photo and no HDR image. Every round must keep the picture.
TEST_F(projectWindowTest, aProjectOfAnHdrFileKeepsItsPictureThroughEverySave)
{
    const QString hdrFile = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    if (hdrFile.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    options->misc.saveHdrDataInProject = false;
    options->misc.saveInputsInProject = true;
    messageAnswer = styledMessageBox::Yes; // the file is replaced
    // Every dialog is answered as the settings fill it (the HDR file's load
    // options too).
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto *modal = qobject_cast<saveProjectOpts *>(QApplication::activeModalWidget()))
            probe::find<QPushButton>(*modal, "saveButton")->click();
        else if (auto *other = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            other->accept();
    });
    answer.start(20);
    auto saveThroughMenu = [&](mainWindow &w, const QString &target) {
        dialogAnswer = QStringList{target};
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(w, "saveProjectAct")->trigger();
        return waitFor([&] { return saved.count() > 0; }) && saved.first().first().toBool();
    };

    std::vector<float> original;
    int w0 = 0, h0 = 0;
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages({hdrFile}));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(waitFor([&] { return w.project->hdrState.readyForToneMapping(); }));
        w0 = w.project->width;
        h0 = w.project->height;
        const auto *px = static_cast<const float *>(w.project->hdrImage.levels[0].data);
        ASSERT_NE(px, nullptr);
        original.assign(px, px + size_t(w0) * h0 * 3);
        ASSERT_TRUE(saveThroughMenu(w, dir + "/round0.lmpx"));
    }
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QString from = dir + QString("/round%1.lmpx").arg(round - 1);
        mainWindow w;
        ASSERT_TRUE(loadWindowProject(w, from));
        ASSERT_EQ(w.project->width, w0);
        ASSERT_EQ(w.project->height, h0);
        const auto *px = static_cast<const float *>(w.project->hdrImage.levels[0].data);
        ASSERT_NE(px, nullptr);
        ASSERT_TRUE(w.project->hdrState.resultValid) << "the picture came back";
        ASSERT_TRUE(std::equal(original.begin(), original.end(), px));
        // Saved again: once under a new name, once over the file it came from.
        ASSERT_TRUE(saveThroughMenu(w, round == 2 ? from : dir + QString("/round%1.lmpx").arg(round)));
        if (round == 2) {
            ASSERT_TRUE(QFile::copy(from, dir + "/round2.lmpx"));
        }
    }
}

namespace {

// What a reopened project must give back, taken from a window.
struct projectPicture_t {
    QStringList names;
    std::vector<double> evs;
    std::vector<std::vector<uint16_t>> previews;
    std::vector<int> ghostPhotos; // per ghost-mask pixel: index of the photo chosen, -1 none
    QStringList layerNames;
    std::vector<double> opacities;
    std::vector<std::vector<uint8_t>> masks;
    std::vector<double> saturations;
    std::vector<float> hdr;
    bool deghost = false;
    int method = -1;
};

projectPicture_t pictureOf(mainWindow &w)
{
    processingProject &p = *w.project;
    projectPicture_t s;
    for (const photoInfo_t &photo : p.photos) {
        QString name = QFileInfo(photo.filePath).fileName();
        if (name.endsWith("-lmpx"))
            name.chop(5);
        s.names << name;
        s.evs.push_back(photo.ev);
        s.previews.emplace_back(photo.preview ? std::vector<uint16_t>(photo.preview, photo.preview +
                                                                      size_t(p.previewWidth) * p.previewHeight * 3)
                                              : std::vector<uint16_t>());
    }
    if (const auto *g = static_cast<const uint8_t *>(p.ghostLabelMask.levels[0].data))
        for (size_t i = 0; i < size_t(p.previewWidth) * p.previewHeight; ++i) {
            int chosen = -1;
            for (int j = 0; j < p.photos.size(); ++j)
                if (g[i] && g[i] == (p.photos[j].id % 100) + 1)
                    chosen = j;
            s.ghostPhotos.push_back(chosen);
        }
    for (int l = 1; l < LAYER_COUNT; ++l) {
        if (!p.layerExists[l])
            continue;
        s.layerNames << w.projectFiles->layerName(l);
        s.opacities.push_back(p.layerSettings[l].opacity);
        const auto *m = static_cast<const uint8_t *>(p.layerMasks[l].levels[0].data);
        s.masks.emplace_back(m, m + size_t(p.width) * p.height);
    }
    for (int l = 0; l < LAYER_COUNT; ++l)
        if (l == 0 || p.layerExists[l])
            s.saturations.push_back(p.layerSettings[l].saturation);
    const auto *px = static_cast<const float *>(p.hdrImage.levels[0].data);
    if (px && p.hdrState.readyForToneMapping())
        s.hdr.assign(px, px + size_t(p.width) * p.height * 3);
    if (generateHDR *d = w.generateHdrDialog()) {
        genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
        s.deghost = opts->ghostRemoval();
        s.method = opts->method();
    }
    return s;
}

// The stored photos keep their top 10 bits: the same picture within 64.
bool samePreview(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::abs(int(a[k]) - int(b[k])) > 64)
            return false;
    return true;
}

} // namespace

// A photographer's cycle on a real bracket: opened, changed, saved over the
// very file its photos came from, opened again (twice); then saved without
// its photos, and that project opened, saved over itself and opened again.
// Every round gives back what the one before had.
TEST_F(projectWindowTest, aRealBracketSurvivesSavesOverItsOwnFileWithAndWithoutItsPhotos)
{
    const QStringList files = testSupport::bracketFiles("airport_moving_people_3exp");
    if (files.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    const QString first = dir + "/airport.lmpx", bare = dir + "/airport-bare.lmpx";
    messageAnswer = styledMessageBox::Yes; // files are replaced
    // The options dialog: the boxes as asked, then Save.
    bool inputsWanted = true, hdrWanted = true;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *modal = qobject_cast<saveProjectOpts *>(QApplication::activeModalWidget());
        if (!modal)
            return;
        QCheckBox *inputs = probe::find<QCheckBox>(*modal, "inputsBox");
        QCheckBox *hdr = probe::find<QCheckBox>(*modal, "hdrBox");
        if (inputs->isEnabled())
            inputs->setChecked(inputsWanted);
        if (hdr->isEnabled())
            hdr->setChecked(hdrWanted);
        probe::find<QPushButton>(*modal, "saveButton")->click();
    });
    answer.start(20);
    auto saveAs = [&](mainWindow &w, const QString &target) {
        dialogAnswer = QStringList{target};
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(w, "saveProjectAct")->trigger();
        return waitFor([&] { return saved.count() > 0; }) && saved.first().first().toBool();
    };
    auto expectSame = [](const projectPicture_t &got, const projectPicture_t &want, bool pixels) {
        EXPECT_EQ(got.names, want.names);
        ASSERT_EQ(got.evs.size(), want.evs.size());
        for (size_t j = 0; j < got.evs.size(); ++j) {
            EXPECT_NEAR(got.evs[j], want.evs[j], 1e-9) << j;
            if (pixels) {
                EXPECT_TRUE(samePreview(got.previews[j], want.previews[j])) << "photo " << j;
            }
        }
        if (pixels) {
            EXPECT_EQ(got.ghostPhotos, want.ghostPhotos);
        }
        EXPECT_EQ(got.layerNames, want.layerNames);
        ASSERT_EQ(got.opacities.size(), want.opacities.size());
        for (size_t l = 0; l < got.opacities.size(); ++l)
            EXPECT_NEAR(got.opacities[l], want.opacities[l], 1e-6) << l;
        EXPECT_TRUE(got.masks == want.masks);
        ASSERT_EQ(got.saturations.size(), want.saturations.size());
        for (size_t l = 0; l < got.saturations.size(); ++l)
            EXPECT_NEAR(got.saturations[l], want.saturations[l], 0.01) << l;
        EXPECT_EQ(got.hdr.size(), want.hdr.size());
        EXPECT_TRUE(got.hdr == want.hdr) << "the HDR image";
        EXPECT_EQ(got.deghost, want.deghost);
        EXPECT_EQ(got.method, want.method);
    };

    projectPicture_t want;
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        processingProject &p = *w.project;
        ASSERT_EQ(p.photos.size(), 3);
        for (int l : {1, 2}) {
            p.layerExists[l] = p.layerEnabled[l] = 1;
            ASSERT_TRUE(p.layerMasks[l].makePyramid(p.width, p.height, 1, 1, 1, true));
            auto *m = static_cast<uint8_t *>(p.layerMasks[l].levels[0].data);
            for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
                m[i] = uint8_t((i * size_t(l + 3)) % 253);
            p.layerSettings[l].opacity = 0.3 * l;
            p.layerSettings[l].saturation = 0.2 * l;
            w.projectFiles->setLayerName(l, QString("part %1").arg(l));
        }
        genHDR_options *opts = probe::find<genHDR_options>(*w.generateHdrDialog(), "mergeOptions");
        opts->setGhostRemoval(true);
        if (!p.ghostLabelMask.levels[0].data) {
            ASSERT_TRUE(p.ghostLabelMask.makePyramid(p.previewWidth, p.previewHeight, 1, 1, 1, true));
        }
        auto *g = static_cast<uint8_t *>(p.ghostLabelMask.levels[0].data);
        for (size_t i = 0; i < size_t(p.previewWidth) * p.previewHeight; ++i)
            g[i] = i % 5 < 3 ? uint8_t((p.photos[int(i % 5)].id % 100) + 1) : 0;
        ASSERT_FALSE(plantMergedSawtooth(p, 97, 0.05f, 0.2, 1.1).empty());
        want = pictureOf(w);
        ASSERT_TRUE(saveAs(w, first));
    }
    // Opened, changed, saved over the file its photos were read from.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        mainWindow w;
        ASSERT_TRUE(loadWindowProject(w, first));
        expectSame(pictureOf(w), want, true);
        processingProject &p = *w.project;
        p.photos[1].ev += 0.5;
        p.layerSettings[2].opacity = 0.45 + 0.1 * round;
        static_cast<uint8_t *>(p.layerMasks[1].levels[0].data)[round] = 200;
        want = pictureOf(w);
        ASSERT_TRUE(saveAs(w, first));
    }
    {
        mainWindow w;
        ASSERT_TRUE(loadWindowProject(w, first));
        expectSame(pictureOf(w), want, true);
        inputsWanted = false;
        ASSERT_TRUE(saveAs(w, bare));
    }
    // Without its photos: each round keeps all but the photos' pixels.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        mainWindow w;
        ASSERT_TRUE(loadWindowProject(w, bare));
        expectSame(pictureOf(w), want, false);
        w.project->layerSettings[1].opacity = 0.15 + 0.1 * round;
        want = pictureOf(w);
        ASSERT_TRUE(saveAs(w, bare));
    }
    mainWindow w;
    ASSERT_TRUE(loadWindowProject(w, bare));
    expectSame(pictureOf(w), want, false);
}

// A project file cut at every boundary of its sections (where a section
// starts, after its length field, one byte before the next), or with a
// section's length field pointing past the end of the file, is refused
// before the open project is asked about: nothing of it is half loaded, and
// the open project keeps its photos, layer mask, look, history and path.
TEST_F(projectWindowTest, aProjectCutAtItsSectionsOrWithLengthsPastItsEndLeavesTheOpenOne)
{
    const QString first = dir + "/first.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(first, [](uint8_t *mask, size_t n) { std::memset(mask, 33, n); }));
    const QString second = dir + "/second.lmpx";
    ASSERT_TRUE(saveBracketWithMaskedLayer(second, [](uint8_t *mask, size_t n) { std::memset(mask, 200, n); }));
    projectHeader_t raw;
    projectFileHeader_t h;
    int64_t size = 0;
    ASSERT_EQ(readProjectFileHeader(second, raw, h, nullptr, &size), projectHeaderResult_t::ok);
    const QByteArray bytes = testSupport::readFile(second);
    ASSERT_EQ(int64_t(bytes.size()), size);

    struct section_t {
        QString name;
        int64_t offset;
        bool run; // a compressed run (else a raw block)
    };
    std::vector<section_t> sections;
    for (int p = 0; p < PROJECT_FILE_PHOTO_SLOTS; ++p) {
        if (h.photoNames[p].isEmpty())
            continue;
        sections.push_back({QStringLiteral("photo %1 pixels").arg(p), h.pixelOffsets[p], true});
        if (h.exifOffsets[p])
            sections.push_back({QStringLiteral("photo %1 EXIF").arg(p), h.exifOffsets[p], false});
    }
    for (int l = 0; l < PROJECT_FILE_LAYER_SLOTS; ++l) {
        if (h.layerMaskOffsets[l])
            sections.push_back({QStringLiteral("layer %1 mask").arg(l), h.layerMaskOffsets[l], true});
        if (h.layerSettingsOffsets[l])
            sections.push_back({QStringLiteral("layer %1 settings").arg(l), h.layerSettingsOffsets[l], false});
    }
    ASSERT_GE(sections.size(), size_t(5)) << "three photos, a layer mask and two settings texts";
    std::sort(sections.begin(), sections.end(), [](const section_t &a, const section_t &b) { return a.offset < b.offset; });

    struct damage_t {
        QString name;
        QByteArray content;
    };
    std::vector<damage_t> damages;
    for (size_t i = 0; i < sections.size(); ++i) {
        const section_t &s = sections[i];
        const int64_t end = i + 1 < sections.size() ? sections[i + 1].offset : size;
        damages.push_back({s.name + " cut where it starts", bytes.left(int(s.offset))});
        damages.push_back({s.name + " cut after its length", bytes.left(int(s.offset + 8))});
        damages.push_back({s.name + " cut one byte short", bytes.left(int(end - 1))});
        // The first length field one byte longer than what is left of the file.
        QByteArray past = bytes;
        const uint64_t length = uint64_t(size - s.offset - 8 + 1);
        for (int k = 0; k < 8; ++k)
            past[int(s.offset) + k] = char((length >> (8 * k)) & 0xff);
        damages.push_back({s.name + " length past the end", past});
    }

    mainWindow w;
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(w, first));
    w.project->layerSettings[0].gamma = 1.7;
    w.history->doAddToHistory("Gamma");
    const QString before = openProjectSummary(w);
    for (const damage_t &d : damages) {
        SCOPED_TRACE(d.name.toStdString());
        const QString path = dir + "/damaged.lmpx";
        ASSERT_TRUE(testSupport::writeFile(path, d.content));
        messages.clear();
        EXPECT_FALSE(loadWindowProject(w, path));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().kind, styledMessageBox::Error);
        EXPECT_TRUE(hasMessage(messages, "damaged or cut short")) << messages.back().text.toStdString();
        EXPECT_FALSE(hasMessage(messages, "Close current project?"));
        EXPECT_EQ(openProjectSummary(w).toStdString(), before.toStdString());
    }
    // The file whole opens over the first.
    ASSERT_TRUE(loadWindowProject(w, second));
    ASSERT_TRUE(w.project->layerExists[1]);
    EXPECT_EQ(static_cast<const uint8_t *>(w.project->layerMasks[1].levels[0].data)[0], 200);
}
