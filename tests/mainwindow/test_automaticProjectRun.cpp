// Projects and settings files given to the automatic run: the program itself
// is started with --auto, offscreen, with a fresh home, settings and
// temporary folder. A project written by the window's own project save
// (photos, HDR image, layers) is tone-mapped and saved as the window would;
// every project or settings file the readers refuse ends the run by itself,
// within a time limit, with a non-zero code, a reason on standard error and
// nothing under the output name.

#include "documents/settingsFile.h"
#include "imageio/radianceRGBE.h"
#include "imageio/tiffReader.h"
#include "programRun.h"
#include "testSupport.h"
#include "windowFixture.h"
#include "windowProbe.h"
#include "windowTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

using processResult_t = programRunResult_t;

// The window scene of the other automatic-run tests, linear: a dark room
// and a bright window with a frame, about 10 EV apart.
double sceneValue(int x, int y, int width, int height)
{
    const bool window = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
    if (window && (x % 40 > 3) && (y % 40 > 3))
        return 30.0 + 10.0 * x / width;
    return 0.03 + 0.1 * (x + y) / double(width + height);
}

class automaticProjectRunTest : public mainWindowTest
{
protected:
    static constexpr int W = 240, H = 160;

    void SetUp() override
    {
        mainWindowTest::SetUp();
        program = testSupport::binaryDir() + "/lumidra";
        if (!QFileInfo(program).isExecutable())
            GTEST_SKIP() << "the program binary is not built: " << program.toStdString();
        root = testSupport::freshDir("automaticProjectRun");
        for (const char *sub : {"home", "config", "tmp", "out", "user"})
            QDir().mkpath(root + "/" + sub);
        out = root + "/out";
        options->installer.userFolder = root + "/user";
        const QString ini = root + "/config/Lumidra/Lumidra 3.ini";
        QDir().mkpath(QFileInfo(ini).absolutePath());
        testSupport::writeFile(ini, "[General]\nCurrentVersion=" LUMIDRA_VERSION "\n\n[Misc]\nAutoCheckUpdates=false\n");
    }

    // Runs the program; a run still going after timeoutMs is killed and
    // counts as not finished.
    processResult_t run(const QStringList &args, int timeoutMs = 300000)
    {
        programRunOptions_t options;
        options.timeoutMs = timeoutMs;
        return runProgram(program, root, args, options);
    }

    // The program's own lines of standard error (the sanitizer and Qt may
    // add theirs).
    static QStringList reasonLines(const QString &stdErr)
    {
        QStringList lines;
        for (const QString &l : stdErr.split('\n', Qt::SkipEmptyParts))
            if (!l.startsWith("QStandardPaths") && !l.startsWith("This plugin does not support"))
                lines << l;
        return lines;
    }

    // Three photos of the scene at -2, 0 and +2 EV (JPEG, no EXIF).
    QStringList bracket()
    {
        return testSupport::writeExposures(
            {0.25 / 30.0, 1.0 / 30.0, 4.0 / 30.0}, W, H, [&](int i) { return root + QString("/photo_%1.jpg").arg(i); },
            [&](int x, int y, int, double gain) {
                const int g = int(255 * std::pow(std::min(1.0, sceneValue(x, y, W, H) * gain * 8), 1 / 2.2));
                return qRgb(g, g * 15 / 16, g * 7 / 8);
            });
    }

    // A project as the window saves it: the three photos, their HDR image
    // (unless withHdr is false: the run then merges the photos) and two
    // layers with masks and settings of their own. The base layer
    // has no colour (saturation 0); the layers, over the right half only,
    // give it back (saturation 2).
    QString windowProject(bool withHdr = true)
    {
        const QString target = root + (withHdr ? "/scene.lmpx" : "/photos.lmpx");
        mainWindow w;
        if (!w.photos->addImages(bracket()) || !waitForLoading(w))
            return QString();
        processingProject &p = *w.project;
        if (p.photos.size() != 3 || (!p.hdrImage.levels[0].data && !p.allocatePyramids()))
            return QString();
        auto *f = static_cast<float *>(p.hdrImage.levels[0].data);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double v = sceneValue(x, y, W, H);
                float *px = f + (size_t(y) * W + x) * 3;
                px[0] = float(v);
                px[1] = float(v * 0.95);
                px[2] = float(v * 0.85);
            }
        p.hdrImage.levels[0].valid = withHdr;
        p.hdrState.resultValid = withHdr;
        p.hdrState.hdrPresent = withHdr;
        p.hdrState.hdrMedian = 0.1;
        p.hdrState.lcCorrection = 1.0;
        p.layerSettings[0].saturation = 0.0;
        for (int l : {1, 2}) {
            p.layerExists[l] = 1;
            p.layerEnabled[l] = 1;
            if (!p.layerMasks[l].makePyramid(W, H, 1, 1, 1, true))
                return QString();
            auto *m = static_cast<uint8_t *>(p.layerMasks[l].levels[0].data);
            for (int i = 0; i < W * H; ++i)
                m[i] = i % W >= W / 2 ? 255 : 0;
            p.layerSettings[l].opacity = 1.0;
            p.layerSettings[l].saturation = 2.0;
        }
        p.layersOn = true;
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        w.projectFiles->saveProjectSlot(target, withHdr);
        if (!waitFor([&] { return saved.count() > 0; }) || !saved.first().first().toBool())
            return QString();
        return target;
    }

    // The scene as one Radiance HDR image: no merge, so a run reaches its
    // settings within seconds.
    QString hdrImage()
    {
        std::vector<float> rgb(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * W + x) * 3 + size_t(c)] = float(sceneValue(x, y, W, H) * (1.0 - 0.07 * c));
        const QString path = root + "/scene.hdr";
        return imageSaver::saveRadianceRGBE(path, W, H, rgb.data(), false, 0, 0) ? path : QString();
    }

    // Runs the project and checks the written result.
    void expectProjectResult(const QString &project);

    QString program, root, out;
};

QByteArray patched(QByteArray bytes, int at, const QByteArray &with)
{
    return bytes.replace(at, with.size(), with);
}

} // namespace

// A project of three photos, an HDR image and two layers is tone-mapped from
// its stored HDR image, settings and layers and saved; the run ends by itself
// (it started the tone mapping and writing alongside a merge of the photos
// and failed with a permission message). Without the HDR image the photos
// are merged first, and the project's settings and layers still apply.
TEST_F(automaticProjectRunTest, aWindowProjectGivesItsResult)
{
    for (const bool withHdr : {true, false}) {
        SCOPED_TRACE(withHdr ? "with its HDR image" : "photos only");
        expectProjectResult(windowProject(withHdr));
    }
}

void automaticProjectRunTest::expectProjectResult(const QString &project)
{
    ASSERT_FALSE(project.isEmpty()) << "the window saved the project";
    const QString name = out + "/" + QFileInfo(project).completeBaseName() + ".tif";
    const processResult_t r = run({"--auto", "--tiff16", "--output_fn=" + name, project});
    ASSERT_TRUE(r.finished) << "the run ends by itself";
    EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
    ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    int w = 0, h = 0, bits = 0;
    QString why;
    ASSERT_TRUE(imageLoader::getTIFFinfo(name, &w, &h, &bits, &why)) << why.toStdString();
    EXPECT_EQ(QSize(w, h), QSize(W, H));
    EXPECT_EQ(bits, 16);
    EXPECT_FALSE(QFileInfo::exists(name + "~"));
    // The base layer's settings are the project's, not the default look:
    // no colour on the left; the layers' colour on the right.
    std::vector<uint16_t> rgb(size_t(W) * H * 3);
    exifInfo_t exif{};
    ASSERT_TRUE(imageLoader::loadTIFF(name, rgb.data(), nullptr, nullptr, nullptr, &exif, W, H, &why)) << why.toStdString();
    exifFreeStripTables(&exif);
    auto spread = [&](int x0, int x1) {
        int widest = 0;
        for (int y = 0; y < H; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint16_t *px = &rgb[(size_t(y) * W + x) * 3];
                widest = std::max(widest, int(*std::max_element(px, px + 3)) - int(*std::min_element(px, px + 3)));
            }
        return widest;
    };
    const int left = spread(0, W / 2 - 8), right = spread(W / 2 + 8, W);
    EXPECT_LT(left, 512) << "the left half is grey";
    EXPECT_GT(right, 4 * left + 1024) << "the right half has colour";
}

// Projects and settings files the readers refuse: every run ends within
// the time limit with a non-zero code, a reason on standard error and no
// result. Before, a refused project showed its box (answered) and the run
// waited for ever; a deeply nested settings file crashed the run.
TEST_F(automaticProjectRunTest, refusedProjectsAndSettingsEndTheRunWithAReason)
{
    const QString project = windowProject();
    ASSERT_FALSE(project.isEmpty()) << "the window saved the project";
    const QByteArray good = testSupport::readFile(project);
    ASSERT_GT(good.size(), 65536);
    const QString hdr = hdrImage();
    ASSERT_FALSE(hdr.isEmpty());
    // A layer's settings text inside the project (stored as written) with a
    // gamma beyond any number the reader takes, its length unchanged so that
    // the file's structure stays sound.
    QByteArray badLayer = good;
    {
        const int at = int(badLayer.indexOf("Gamma=\""));
        ASSERT_GT(at, 0);
        badLayer.replace(at + 7, 4, "1e99");
    }
    // The compressed pixels of the first photo overwritten past their
    // block's length field: the structure holds, the pixels cannot be read.
    QByteArray damagedPixels = good;
    {
        qint64 at = 0;
        std::memcpy(&at, good.constData() + 26480, 8);
        ASSERT_GT(at, 65535);
        ASSERT_LT(at + 400, good.size());
        damagedPixels.replace(int(at) + 16, 256, QByteArray(256, '\x5a'));
    }
    const QByteArray deep = "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp>" + QByteArray("<a>").repeated(50000) +
                            QByteArray("</a>").repeated(50000) + "</GlobalOp></Lumidrasettings>\n";

    struct row_t {
        const char *what;
        QByteArray project;  // written as the run's project when not empty
        QByteArray settings; // written as --tm_settings (with the HDR image) when not empty
    } rows[] = {
        {"project cut to 100 bytes", good.left(100), {}},
        {"project cut inside its header", good.left(20000), {}},
        {"project cut inside its data", good.left(good.size() / 2), {}},
        {"project of version 99", patched(good, 32, QByteArray("\x63\0\0\0", 4)), {}},
        {"project with another identification", patched(good, 0, "Not a project!!!!"), {}},
        {"project of a negative width", patched(good, 48, QByteArray("\xfb\xff\xff\xff", 4)), {}},
        {"project with a photo's pixels damaged", damagedPixels, {}},
        {"project with a layer's settings refused", badLayer, {}},
        {"settings nested 50000 deep", {}, deep},
        {"settings of version 99.0", {}, "<Lumidrasettings SettingsFileVersion=\"99.0\"><GlobalOp Gamma=\"2\"/>"
                                         "</Lumidrasettings>\n"},
        {"settings with a document type", {},
         "<!DOCTYPE x [<!ENTITY e \"<a/>\">]><Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp>&e;</GlobalOp>"
         "</Lumidrasettings>\n"},
        {"settings that are no XML", {}, "this is no settings file"},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = out + "/refused.jpg";
        QStringList args{"--auto", "--output_fn=" + name};
        if (!row.project.isEmpty()) {
            ASSERT_TRUE(testSupport::writeFile(root + "/bad.lmpx", row.project));
            args << root + "/bad.lmpx";
        } else {
            ASSERT_TRUE(testSupport::writeFile(root + "/bad.lmsx", row.settings));
            args << "--tm_settings=" + root + "/bad.lmsx" << hdr;
        }
        const processResult_t r = run(args);
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_NE(r.exitCode, 0) << r.stdErr.toStdString();
        EXPECT_FALSE(reasonLines(r.stdErr).isEmpty()) << "a reason on standard error";
        EXPECT_FALSE(QFileInfo::exists(name));
        EXPECT_FALSE(QFileInfo::exists(name + "~"));
    }
    // A named pipe given as the project: its open would wait for a writer.
    const QString pipe = root + "/pipe.lmpx";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const processResult_t r = run({"--auto", "--output_fn=" + out + "/pipe.jpg", pipe});
    ASSERT_TRUE(r.finished) << "the run ends by itself";
    EXPECT_EQ(r.exitCode, 2) << r.stdErr.toStdString();
    EXPECT_TRUE(r.stdErr.contains("named pipe")) << r.stdErr.toStdString();
}

// The automatic run saves straight from the tone-mapping preparation, without
// the window's first preview pass; its full-size tone mapping still takes the
// histograms and automatic clip points of that pass. Its result is the
// window's own: the same HDR image opened in the window, the same settings
// loaded through the menu and saved through "Save as" give the same pixels
// (the two round a little differently: one level of 255 at most).
// Looks: the default one (automatic clipping of both ends), and one with the
// mask and nothing to clip at the dark end (the clipping switches itself off).
TEST_F(automaticProjectRunTest, theRunsResultIsTheWindowsOwnSave)
{
    const QString hdr = hdrImage();
    ASSERT_FALSE(hdr.isEmpty());
    const QByteArray defaultLook =
        testSupport::readFile(testSupport::binaryDir() + "/built-in presets/default.lmsx");
    ASSERT_FALSE(defaultLook.isEmpty());
    QByteArray maskLook = defaultLook;
    maskLook.replace("<MaskOp Enabled=\"0\"", "<MaskOp Enabled=\"1\"").replace("BlackPoint=\"0.0100\"", "BlackPoint=\"0\"");
    ASSERT_NE(maskLook, defaultLook);
    // The HDR load options of the window are accepted as they come.
    QTimer accept;
    QObject::connect(&accept, &QTimer::timeout, [] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            d->accept();
    });
    accept.start(20);

    const struct {
        const char *name;
        QByteArray look;
    } rows[] = {{"default", defaultLook}, {"mask", maskLook}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString settings = root + "/" + row.name + ".lmsx";
        ASSERT_TRUE(testSupport::writeFile(settings, row.look));
        const QString automatic = out + "/" + row.name + "-auto.png";
        const processResult_t r = run({"--auto", "--tm_settings=" + settings, "--output_fn=" + automatic, hdr});
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString();

        mainWindow w;
        w.show();
        ASSERT_TRUE(w.photos->addImages({hdr}));
        ASSERT_TRUE(waitFor([&] { return !w.photos->loadingInProgress() && w.project->prepared && w.preview->idle(); }));
        dialogAnswer = QStringList{settings};
        probe::action(w, "loadSettingsAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return w.preview->idle(); }));
        const QString saved = out + "/" + row.name + "-window.png";
        dialogAnswer = QStringList{saved};
        probe::action(w, "saveAsAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return !w.saving->resultSaveRunning() && QFileInfo::exists(saved); }));

        const QImage a = QImage(automatic).convertToFormat(QImage::Format_RGB32);
        const QImage b = QImage(saved).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(a.size(), QSize(W, H));
        ASSERT_EQ(b.size(), QSize(W, H));
        int widest = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                widest = std::max({widest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                   std::abs(qBlue(p) - qBlue(q))});
            }
        EXPECT_LE(widest, 1) << "the automatic run's pixels differ from the window's save";
    }
}
