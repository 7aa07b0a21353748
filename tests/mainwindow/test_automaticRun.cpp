// The automatic run end to end: the program itself is started with --auto
// on a synthetic and on real brackets, offscreen, with a fresh home, settings
// and temporary folder. It must end by itself; exit code 0 only with the
// result written, readable, of the photos' size and with their metadata;
// every failure ends quickly with a non-zero code, one line on standard
// error and nothing under the output name.

#include "app/saveTurn.h"
#include "imageio/radianceRGBE.h"
#include "imageio/tiffReader.h"
#include "programRun.h"
#include "testSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using runResult_t = programRunResult_t;

class automaticRunTest : public programRunTest
{
protected:
    // Runs the program with the arguments; fileSizeLimit (bytes) > 0 sets
    // RLIMIT_FSIZE for it (a full disk as far as the program can tell); a
    // run still going after timeoutMs is killed and counts as not finished.
    runResult_t run(const QStringList &args, qint64 fileSizeLimit = 0, int timeoutMs = 300000)
    {
        programRunOptions_t options;
        options.searchPath = searchPath;
        options.fileSizeLimit = fileSizeLimit;
        options.timeoutMs = timeoutMs;
        return runProgram(program, root, args, options);
    }

    // What exiftool says of one tag ("" when it cannot tell).
    static QString exifTag(const QString &file, const QString &tag)
    {
        QProcess e;
        e.start("exiftool", {"-s3", "-" + tag, file});
        if (!e.waitForFinished(30000))
            return QString();
        return QString::fromUtf8(e.readAllStandardOutput()).trimmed();
    }

    static bool exiftoolAvailable() { return !QStandardPaths::findExecutable("exiftool").isEmpty(); }

    // The lines of standard error that are the program's own (the sanitizer
    // and Qt may add their notes).
    static QStringList reasonLines(const QString &stdErr)
    {
        QStringList lines;
        for (const QString &l : stdErr.split('\n', Qt::SkipEmptyParts))
            if (!l.startsWith("QStandardPaths") && !l.startsWith("This plugin does not support"))
                lines << l;
        return lines;
    }

    // Nothing of a result, final or temporary, under the output name.
    void expectNothingWritten(const QString &name)
    {
        EXPECT_FALSE(QFileInfo::exists(name)) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(name + "~")) << name.toStdString();
    }

    // The session folder is gone from the temporary folder.
    void expectNoSessionLeft()
    {
        QStringList left;
        QDirIterator it(root + "/tmp", QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (QFileInfo(f).isFile())
                left << f;
        }
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }

    // "DISPLAY=:N" for an X display number nobody serves.
    static QString unservedXDisplay()
    {
        int number = 9871;
        while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(number)))
            ++number;
        return QString("DISPLAY=:%1").arg(number);
    }

    // The program's PATH when set (the test's own otherwise).
    QString searchPath;
};

// A synthetic bracket: a window scene (dark room, bright window with a
// frame) at -2, 0 and +2 EV, written as JPEG without EXIF.
QStringList syntheticBracket(const QString &dir, int width = 240, int height = 160)
{
    return testSupport::writeExposures(
        {0.25, 1.0, 4.0}, width, height, [&](int i) { return dir + QString("/syn_%1.jpg").arg(i); },
        [&](int x, int y, int, double gain) {
            double v = 0.03 + 0.1 * (x + y) / double(width + height);
            const bool window = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
            if (window && (x % 40 > 3) && (y % 40 > 3))
                v = 3.0 + double(x) / width;
            const double g = std::pow(std::min(1.0, v * gain), 1 / 2.2);
            return qRgb(int(g * 255), int(g * 240), int(g * 220));
        });
}

// The same window scene as one HDR image (linear, about 10 EV from the
// room's corner to the window), written as a Radiance file.
QString syntheticHdrImage(const QString &dir, int width = 240, int height = 160)
{
    std::vector<float> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double v = 0.03 + 0.1 * (x + y) / double(width + height);
            const bool window = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
            if (window && (x % 40 > 3) && (y % 40 > 3))
                v = 30.0 + 10.0 * x / width;
            float *px = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            px[0] = float(v);
            px[1] = float(v * 0.95);
            px[2] = float(v * 0.85);
        }
    const QString path = dir + "/scene.hdr";
    if (!imageSaver::saveRadianceRGBE(path, width, height, rgb.data(), false, 0, 0))
        return QString();
    return path;
}

} // namespace

TEST_F(automaticRunTest, syntheticBracketGivesAResultInEveryFormat)
{
    const QStringList photos = syntheticBracket(root);
    // A settings file that exists before the run keeps its content.
    const QString settingsFile = root + "/config/Lumidra/Lumidra 3.ini";
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    testSupport::writeFile(settingsFile, "[General]\nCurrentVersion=" LUMIDRA_VERSION "\n\n[Misc]\nAutoCheckUpdates=false\n");
    const QByteArray settingsBefore = testSupport::readFile(settingsFile);

    struct row_t {
        QString name;
        QStringList extra;
        QByteArray format;
        int depth;
    } rows[] = {
        {"result.jpg", {}, "jpeg", 8},
        {"result8.tif", {"--tiff8"}, "tiff", 8},
        {"result16.tif", {"--tiff16"}, "tiff", 16},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const QString name = out + "/" + r.name;
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + name} + r.extra + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
        EXPECT_FALSE(QFileInfo::exists(name + "~"));
        if (r.format == "tiff") {
            // Qt has no TIFF reader here: the program's own reader checks it.
            int w = 0, h = 0, bits = 0;
            QString why;
            ASSERT_TRUE(imageLoader::getTIFFinfo(name, &w, &h, &bits, &why)) << why.toStdString();
            EXPECT_EQ(QSize(w, h), QSize(240, 160));
            EXPECT_EQ(bits, r.depth);
            continue;
        }
        QImageReader reader(name);
        EXPECT_EQ(reader.format(), r.format);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(240, 160));
        // The window is bright and the room dark, but neither clips wholly.
        const QImage grey = image.convertToFormat(QImage::Format_RGB32);
        const int room = qGray(grey.pixel(20, 20)), window = qGray(grey.pixel(130, 70));
        EXPECT_LT(room, window);
        EXPECT_GT(window, 100);
        EXPECT_LT(window, 255);
        EXPECT_GT(room, 0);
    }
    expectNoSessionLeft();
    EXPECT_EQ(testSupport::readFile(settingsFile), settingsBefore) << "the settings file is not rewritten";
}

// The run computes the mask luminance only for settings that use the mask:
// the default look goes without it, a look with the mask on gets it (and
// its result shows it).
TEST_F(automaticRunTest, maskIsComputedOnlyForSettingsThatUseIt)
{
    const QStringList photos = syntheticBracket(root);
    const QByteArray look = testSupport::readFile(testSupport::binaryDir() + "/built-in presets/default.lmsx");
    ASSERT_TRUE(look.contains("<MaskOp Enabled=\"0\"")) << "the default look has the mask off";
    QByteArray masked = look;
    masked.replace("<MaskOp Enabled=\"0\"", "<MaskOp Enabled=\"1\"");
    const QString maskedFile = root + "/masked.lmsx";
    ASSERT_TRUE(testSupport::writeFile(maskedFile, masked));
    const QString settingsFile = root + "/config/Lumidra/Lumidra 3.ini";
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    const QString log = root + "/home/Lumidra 3/Lumidra3_debug_log.txt";

    struct row_t {
        QString name;
        QStringList extra;
        bool mask;
    } rows[] = {
        {"plain.jpg", {}, false},
        {"masked.jpg", {"--tm_settings=" + maskedFile}, true},
    };
    QImage results[2];
    for (int i = 0; i < 2; ++i) {
        const row_t &r = rows[i];
        SCOPED_TRACE(r.name.toStdString());
        // A fresh debug log for each run.
        testSupport::writeFile(settingsFile, "[General]\nCurrentVersion=" LUMIDRA_VERSION "\nLogToFile=2\n\n"
                                             "[Misc]\nAutoCheckUpdates=false\n");
        QFile::remove(log);
        const QString name = out + "/" + r.name;
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + name} + r.extra + photos);
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
        results[i] = QImage(name).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(results[i].isNull());
        const QByteArray lines = testSupport::readFile(log);
        ASSERT_TRUE(lines.contains("Local Contrast")) << "the debug log was written";
        EXPECT_EQ(lines.contains("Mask...\n"), r.mask);
    }
    EXPECT_NE(results[0], results[1]) << "the mask changes the result";
}

TEST_F(automaticRunTest, realBracketCarriesTheBasePhotosExif)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList photos = testSupport::bracketFiles("room_7exp").mid(2, 3);
    ASSERT_EQ(photos.size(), 3);
    const QString name = out + "/room.jpg";
    const runResult_t r = run(QStringList{"--auto", "--output_fn=" + name} + photos);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    const QImage image(name);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 427));
    if (!exiftoolAvailable())
        GTEST_SKIP() << "exiftool not installed: the metadata check is skipped";
    EXPECT_EQ(exifTag(name, "Model"), "Canon EOS REBEL T2i");
    EXPECT_EQ(exifTag(name, "FNumber"), "4.5");
    EXPECT_EQ(exifTag(name, "ISO"), "200");
    EXPECT_FALSE(QFileInfo::exists(name + "~"));
    expectNoSessionLeft();
}

// Linux allows any character but "/" in a name, line breaks and other
// control characters included; exiftool takes its arguments one per line. A
// photo or a result named with "\n" or "\r" lost its EXIF data (the run
// ended with code 5); a leading "-" must never be taken for an option. The
// photos are links with such names to the real bracket, read in place.
TEST_F(automaticRunTest, oddNamesKeepThePhotosExif)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!exiftoolAvailable())
        GTEST_SKIP() << "exiftool not installed";
    const QStringList bracket = testSupport::bracketFiles("room_7exp").mid(2, 3);
    ASSERT_EQ(bracket.size(), 3);
    const struct {
        const char *what;
        QString photo, result;
        QStringList extra;
    } rows[] = {
        {"line breaks", "-room\n-all=\n", "-result\n-all=\n.jpg", {}},
        {"carriage returns, TIFF", "room\r", "result\r.tif", {"--tiff8"}},
        {"other control characters", "-\t\x01\x1b\x7f\"", "-\t\x01\x1b\x7f.jpg", {}},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const QString folder = root + QString("/odd%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        QStringList photos;
        for (int i = 0; i < bracket.size(); ++i) {
            photos << folder + "/" + r.photo + QString::number(i) + ".jpg";
            ASSERT_TRUE(QFile::link(bracket[i], photos.last()));
        }
        const QString name = out + "/" + r.result;
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + name} + r.extra + photos);
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
        // Read back under a plain name (exiftool's own command line would
        // take the line breaks, but not a leading "-").
        const QString plain = out + "/plain" + QString::number(n) + "." + QFileInfo(name).suffix();
        ASSERT_TRUE(QFile::link(name, plain));
        QSize size = QImageReader(plain).size();
        if (!r.extra.isEmpty()) {
            int bits = 0;
            QString why;
            EXPECT_TRUE(imageLoader::getTIFFinfo(name, &size.rwidth(), &size.rheight(), &bits, &why))
                << why.toStdString();
        }
        EXPECT_EQ(size, QSize(640, 427));
        EXPECT_EQ(exifTag(plain, "Model"), "Canon EOS REBEL T2i");
        EXPECT_EQ(exifTag(plain, "ISO"), "200");
        // A JPEG's comment names the photos as they are called.
        if (r.extra.isEmpty()) {
            QProcess e;
            e.start("exiftool", {"-b", "-Comment", plain});
            ASSERT_TRUE(e.waitForFinished(30000));
            const QByteArray comment = e.readAllStandardOutput();
            EXPECT_TRUE(comment.contains(QFileInfo(photos[1]).fileName().toUtf8())) << comment.constData();
        }
    }
    expectNoSessionLeft();
}

TEST_F(automaticRunTest, alignedAndDeghostedRealBrackets)
{
    LUMIDRA_REQUIRE_TESTDATA();
    struct row_t {
        const char *folder;
        QSize size;
    } rows[] = {{"canal_aeb_misaligned_3exp", QSize(720, 1080)}, {"airport_moving_people_3exp", QSize(900, 600)}};
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.folder);
        const QStringList photos = testSupport::bracketFiles(row.folder);
        ASSERT_EQ(photos.size(), 3);
        const QString plain = out + "/" + row.folder + "_plain.jpg";
        const QString fixed = out + "/" + row.folder + "_fixed.jpg";
        const runResult_t a = run(QStringList{"--auto", "--output_fn=" + plain} + photos);
        const runResult_t b = run(QStringList{"--auto", "--auto_align", "--auto_deghost", "--output_fn=" + fixed} + photos);
        ASSERT_EQ(a.exitCode, 0) << a.stdErr.toStdString();
        ASSERT_EQ(b.exitCode, 0) << b.stdErr.toStdString();
        const QImage imgA(plain), imgB(fixed);
        ASSERT_FALSE(imgB.isNull());
        // Alignment crops to the area every photo covers; without it the
        // result keeps the full size.
        EXPECT_EQ(imgA.size(), row.size);
        EXPECT_LE(imgB.width(), row.size.width());
        EXPECT_LE(imgB.height(), row.size.height());
        EXPECT_GT(imgB.width(), row.size.width() * 8 / 10);
        EXPECT_GT(imgB.height(), row.size.height() * 8 / 10);
    }
}

// An aligned result is cropped to the area every photo covers: its EXIF
// pixel dimensions are the written picture's, not the photos' (or the
// canal bracket's zeros), in JPEG and TIFF alike.
TEST_F(automaticRunTest, alignedResultsExifSizeIsThePictures)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!exiftoolAvailable())
        GTEST_SKIP() << "exiftool not installed";
    const QStringList photos = testSupport::bracketFiles("canal_aeb_misaligned_3exp");
    ASSERT_EQ(photos.size(), 3);
    struct row_t {
        QString name;
        QStringList extra;
    } rows[] = {{"aligned.jpg", {}}, {"aligned.tif", {"--tiff8"}}};
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString name = out + "/" + row.name;
        const runResult_t r = run(QStringList{"--auto", "--auto_align", "--output_fn=" + name} + row.extra + photos);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
        int w = 0, h = 0, bits = 0;
        QString why;
        if (row.name.endsWith(".tif")) {
            ASSERT_TRUE(imageLoader::getTIFFinfo(name, &w, &h, &bits, &why)) << why.toStdString();
        } else {
            const QSize size = QImageReader(name).size();
            w = size.width();
            h = size.height();
        }
        ASSERT_LT(w, 720) << "the alignment cropped the border";
        EXPECT_EQ(exifTag(name, "ExifImageWidth"), QString::number(w));
        EXPECT_EQ(exifTag(name, "ExifImageHeight"), QString::number(h));
        EXPECT_EQ(exifTag(name, "Model"), "Canon EOS REBEL T2i");
    }
}

// A ready HDR image needs no merge: the run tone-maps and saves it, in
// every HDR format, and ends by itself (it used to wait for ever after the
// preparation).
TEST_F(automaticRunTest, hdrImageIsToneMappedAndSaved)
{
    struct row_t {
        QString input;
        QSize size;
    };
    std::vector<row_t> rows{{syntheticHdrImage(root), QSize(240, 160)}};
    ASSERT_FALSE(rows[0].input.isEmpty());
    const QString atrium = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    const QString chart = testSupport::testDataFile("openexr/GammaChart.exr");
    if (!atrium.isEmpty())
        rows.push_back({atrium, QSize(1024, 676)});
    if (!chart.isEmpty())
        rows.push_back({chart, QSize(800, 800)});
    if (rows.size() == 1)
        std::printf("test data not found: only the synthetic Radiance image is run\n");
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.input.toStdString());
        const QString name = out + "/" + QFileInfo(row.input).completeBaseName() + ".jpg";
        const runResult_t r = run({"--auto", "--output_fn=" + name, row.input});
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
        const QImage image(name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), row.size);
        // Tone mapped, not black or burnt out: the mean sits well inside.
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qGray(image.pixel(x, y));
        const double mean = sum / (double(image.width()) * image.height());
        EXPECT_GT(mean, 20.0);
        EXPECT_LT(mean, 235.0);
        EXPECT_FALSE(QFileInfo::exists(name + "~"));
    }
    expectNoSessionLeft();
}

TEST_F(automaticRunTest, failuresEndQuicklyWithAReason)
{
    const QStringList photos = syntheticBracket(root);
    const QString broken = root + "/broken.jpg";
    testSupport::writeFile(broken, "this is no JPEG");
    QImage other(200, 150, QImage::Format_RGB32);
    other.fill(Qt::gray);
    const QString otherSize = root + "/other.jpg";
    other.save(otherSize);
    const QString name = out + "/failed.jpg";

    struct row_t {
        const char *what;
        QStringList args;
        QString output;
    } rows[] = {
        {"missing input", {"--auto", "--output_fn=" + name, root + "/nothere_1.jpg", root + "/nothere_2.jpg"}, name},
        {"no photos at all", {"--auto", "--output_fn=" + name}, name},
        {"unreadable photo", QStringList{"--auto", "--output_fn=" + name, broken} + photos.mid(0, 2), name},
        {"different sizes", QStringList{"--auto", "--output_fn=" + name, otherSize} + photos.mid(0, 2), name},
        {"empty output name", QStringList{"--auto", "--output_fn="} + photos, root + "/.jpg"},
        {"no output name", QStringList{"--auto"} + photos, root + "/.jpg"},
        {"missing output folder", QStringList{"--auto", "--output_fn=" + root + "/no/such/dir/r.jpg"} + photos,
         root + "/no/such/dir/r.jpg"},
        {"unwritable output folder", QStringList{"--auto", "--output_fn=/proc/lumidra_result.jpg"} + photos,
         "/proc/lumidra_result.jpg"},
        {"missing tone-mapping settings",
         QStringList{"--auto", "--output_fn=" + name, "--tm_settings=" + root + "/none.lmsx"} + photos, name},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const runResult_t result = run(r.args);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_FALSE(reasonLines(result.stdErr).isEmpty()) << "a reason on standard error";
        expectNothingWritten(r.output);
    }
    expectNoSessionLeft();
}

TEST_F(automaticRunTest, fullDiskLeavesTheOlderResult)
{
    if (QStandardPaths::findExecutable("prlimit").isEmpty())
        GTEST_SKIP() << "prlimit (util-linux) not found";
    const QStringList photos = syntheticBracket(root);
    // The photos' session files take 240 x 160 x 6 bytes each: a smaller
    // limit stops the loading, a limit just above them stops the writing of
    // the 16-bit TIFF result (the same pixels plus its header).
    const qint64 sessionFile = 240 * 160 * 6;
    struct row_t {
        const char *what;
        QString name;
        QStringList extra;
        qint64 limit;
    } rows[] = {
        {"full while loading", out + "/kept.jpg", {}, sessionFile / 2},
        {"full while writing the result", out + "/kept.tif", {"--tiff16"}, sessionFile + 64},
    };
    // The limit is named as the cause, in the run's last word too: neither
    // the rights nor the photos are to blame.
    const QString cause = "The file-size limit of this process (ulimit -f) is reached.";
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        testSupport::writeFile(row.name, "older result");
        const runResult_t r = run(QStringList{"--auto", "--output_fn=" + row.name} + row.extra + photos, row.limit);
        ASSERT_TRUE(r.finished);
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_NE(r.exitCode, 0);
        const QStringList lines = reasonLines(r.stdErr);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().contains(cause)) << r.stdErr.toStdString();
        EXPECT_FALSE(r.stdErr.contains("no write rights")) << r.stdErr.toStdString();
        EXPECT_EQ(testSupport::readFile(row.name), QByteArray("older result"));
        EXPECT_FALSE(QFileInfo::exists(row.name + "~"));
    }
    expectNoSessionLeft();
}

// EXIF data that the saving options ask for (they do by default) and that
// cannot be written ends the run with its own code and a reason; the result,
// complete, stays under its name. Without the transfer asked for, the same
// missing exiftool costs only a warning.
TEST_F(automaticRunTest, lostExifEndsWithItsOwnCodeWhenItWasAskedFor)
{
    const QStringList photos = syntheticBracket(root);
    const QString settingsFile = root + "/config/Lumidra/Lumidra 3.ini";
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    searchPath = root + "/no-programs";
    QDir().mkpath(searchPath);
    const struct {
        const char *name;
        bool transfer;
        int code;
    } rows[] = {{"asked.jpg", true, 5}, {"not-asked.jpg", false, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        testSupport::writeFile(settingsFile, QByteArray("[General]\nCurrentVersion=" LUMIDRA_VERSION "\n\n"
                                                        "[Misc]\nAutoCheckUpdates=false\n\n[SavingResult]\nTransferExif=")
                                                 + (row.transfer ? "true" : "false") + "\n");
        const QString name = out + "/" + row.name;
        const runResult_t r = run(QStringList{"--auto", "--output_fn=" + name} + photos);
        ASSERT_TRUE(r.finished);
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_EQ(r.exitCode, row.code) << r.stdErr.toStdString();
        if (row.code != 0) {
            const QStringList lines = reasonLines(r.stdErr);
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.last().startsWith("EXIF transfer failed: ")) << r.stdErr.toStdString();
            // The cause: exiftool is missing, and where it is looked for.
            EXPECT_TRUE(lines.last().contains("exiftool was not found")) << r.stdErr.toStdString();
            EXPECT_TRUE(lines.last().contains("PATH")) << r.stdErr.toStdString();
        }
        EXPECT_EQ(QImage(name).size(), QSize(240, 160)) << "the result is kept whole";
        EXPECT_FALSE(QFileInfo::exists(name + "~"));
    }
    expectNoSessionLeft();
}

// exiftool's rewrite of the result cut short (a file-size limit the pixels
// fit under, the pixels with the photos' EXIF data not) is a lost transfer.
TEST_F(automaticRunTest, exifRewriteCutShortEndsWithTheLostExifCode)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!exiftoolAvailable() || QStandardPaths::findExecutable("prlimit").isEmpty())
        GTEST_SKIP() << "exiftool or prlimit (util-linux) not found";
    const QStringList photos = testSupport::bracketFiles("room_7exp").mid(2, 3);
    ASSERT_EQ(photos.size(), 3);
    const QString name = out + "/room.tif";
    // The 16-bit TIFF of 640 x 427 with its header fits; the photos' EXIF
    // data with their maker notes does not.
    const runResult_t r = run(QStringList{"--auto", "--tiff16", "--output_fn=" + name} + photos,
                              640 * 427 * 6 + 4096);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
    EXPECT_EQ(r.exitCode, 5) << r.stdErr.toStdString();
    EXPECT_TRUE(r.stdErr.contains("EXIF transfer failed: ")) << r.stdErr.toStdString();
    int w = 0, h = 0, bits = 0;
    QString why;
    ASSERT_TRUE(imageLoader::getTIFFinfo(name, &w, &h, &bits, &why)) << why.toStdString();
    EXPECT_EQ(QSize(w, h), QSize(640, 427));
    EXPECT_TRUE(exifTag(name, "Model").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(name + "~"));
    expectNoSessionLeft();
}

// A run killed while exiftool rewrote its TIFF left "NAME~_exiftool_tmp"
// beside the result, and exiftool refused to write the metadata of every
// later result of that name. Such a leftover no longer costs the EXIF data,
// a copy a killed run of ours left is removed, and a run leaves nothing of
// its own behind, the second time over the same name too.
TEST_F(automaticRunTest, aRewriteKilledEarlierCostsNoLaterResultItsExif)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!exiftoolAvailable())
        GTEST_SKIP() << "exiftool not installed";
    const QStringList photos = testSupport::bracketFiles("room_7exp").mid(2, 3);
    ASSERT_EQ(photos.size(), 3);
    const QString name = out + "/room.tif";
    ASSERT_TRUE(testSupport::writeFile(name + "~_exiftool_tmp", "left by a killed rewrite"));
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const QString killedCopy = out + QString("/.room.tif~.%1_2.tmp").arg(qint64(ended));
    ASSERT_TRUE(testSupport::writeFile(killedCopy, "half a copy"));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const runResult_t r = run(QStringList{"--auto", "--tiff16", "--output_fn=" + name} + photos);
        ASSERT_TRUE(r.finished);
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
        EXPECT_EQ(exifTag(name, "Model"), "Canon EOS REBEL T2i");
        QStringList left = QDir(out).entryList(QDir::Files | QDir::Hidden);
        left.removeAll("room.tif");
        EXPECT_EQ(left, QStringList{"room.tif~_exiftool_tmp"}) << "only the old run's leftover of exiftool";
    }
    expectNoSessionLeft();
}

// The plug-in run names its result from the photos, in the folder of the
// host's name (or the folder the host names), with the suffix of the format
// it is written in: the host's own when the result can be written so, else
// the command line's (a folder's name has none; it used to end the name in
// a bare dot). A folder the host names is that folder even when its own name
// holds a dot, as a dated one does: the result and the answer went to its
// parent, where the host never looked.
TEST_F(automaticRunTest, pluginModeNamesTheResultAndAnswersTheHost)
{
    const QStringList photos = syntheticBracket(root);
    struct row_t {
        const char *what;
        QString name;       // the host's name, inside the row's folder ("" names the folder)
        QStringList extra;
        const char *suffix;
        const char *folderName = "plugin"; // the row's folder, numbered
    } rows[] = {
        {"a JPEG name", "x.jpg", {}, "jpg"},
        {"the folder itself", "", {}, "jpg"},
        {"the folder itself, TIFF asked for", "", {"--tiff16"}, "tif"},
        {"an HDR image's name", "x.exr", {}, "jpg"},
        {"a dated folder itself", "", {}, "jpg", "2024.06.01 export "},
        {"a JPEG name in a dated folder", "x.jpg", {}, "jpg", "2024.06.01 export "},
    };
    int n = 0;
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const QString folder = out + "/" + r.folderName + QString::number(n++);
        QDir().mkpath(folder);
        const QString hostName = r.name.isEmpty() ? folder : folder + "/" + r.name;
        const runResult_t result = run(QStringList{"--auto", "--plugin", "--output_fn=" + hostName} + r.extra + photos);
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
        QStringList results = QDir(folder).entryList(QDir::Files);
        results.removeAll("Lumidra3_pluginCallback");
        ASSERT_EQ(results.size(), 1) << results.join(",").toStdString();
        EXPECT_NE(results.first(), r.name) << "the name is built from the photos";
        EXPECT_EQ(QFileInfo(results.first()).suffix(), r.suffix) << results.first().toStdString();
        const QString result1 = folder + "/" + results.first();
        if (QString(r.suffix) == "tif") {
            int w = 0, h = 0, bits = 0;
            QString why;
            EXPECT_TRUE(imageLoader::getTIFFinfo(result1, &w, &h, &bits, &why)) << why.toStdString();
        } else {
            EXPECT_EQ(QImageReader(result1).format(), "jpeg");
        }
        const QByteArray callback = testSupport::readFile(folder + "/Lumidra3_pluginCallback");
        EXPECT_EQ(callback, "\"" + QDir::toNativeSeparators(result1).toUtf8() + "\"");
    }
}

// The host exports the same photos twice into its folder: each run answers
// with its own result, the second beside the first (never over it), and the
// answer is one line holding the path between two double quotes, which the
// host reads as UTF-8. The answer has no escapes: the name the run builds
// from the photos' names used to carry their double quote or line break into
// it (the host read a path cut short).
TEST_F(automaticRunTest, pluginRunsTwiceAnswerWithEachResultWhateverThePhotosAreCalled)
{
    const struct {
        const char *what;
        QString prefix;
    } rows[] = {
        {"a plain name", "plain"},
        {"non-ASCII letters", QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5")},
        {"a double quote", "say \"cheese\""},
        {"a line break", "two\nlines"},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const QString photoDir = root + QString("/photos%1").arg(n), folder = out + QString("/host%1").arg(n);
        ++n;
        ASSERT_TRUE(QDir().mkpath(photoDir) && QDir().mkpath(folder));
        const QStringList photos = windowSceneBracket(photoDir, r.prefix);
        ASSERT_EQ(photos.size(), 3);
        QStringList answered;
        for (int runNo = 0; runNo < 2; ++runNo) {
            SCOPED_TRACE(runNo);
            const runResult_t result =
                run(QStringList{"--auto", "--plugin", "--output_fn=" + folder + "/x.jpg"} + photos);
            ASSERT_TRUE(result.finished) << "the run ends by itself";
            EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
            EXPECT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
            const QByteArray answer = testSupport::readFile(folder + "/Lumidra3_pluginCallback");
            ASSERT_GE(answer.size(), 2);
            EXPECT_TRUE(answer.startsWith('"') && answer.endsWith('"')) << answer.constData();
            EXPECT_EQ(answer.count('"'), 2) << answer.constData();
            EXPECT_FALSE(answer.contains('\n') || answer.contains('\r')) << answer.constData();
            const QString path = QString::fromUtf8(answer.mid(1, answer.size() - 2));
            EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << answer.constData();
            EXPECT_EQ(QImageReader(path).size(), QSize(240, 160)) << answer.constData();
            answered << path;
        }
        ASSERT_EQ(answered.size(), 2);
        EXPECT_NE(answered[0], answered[1]) << "the second result goes beside the first";
        QStringList results = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        results.removeAll("Lumidra3_pluginCallback");
        EXPECT_EQ(results.size(), 2) << results.join(",").toStdString();
        for (const QString &path : answered)
            EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    }
    expectNoSessionLeft();
}

// Outside the plug-in mode the output name is the result's own: a folder, or
// a name of a format the result is not written in, is refused before any
// work with a reason, and nothing is written (a folder used to cost the
// whole run before the save failed; an ".exr" name got a JPEG file).
TEST_F(automaticRunTest, outputNamesTheResultCannotTakeAreRefused)
{
    const QStringList photos = syntheticBracket(root);
    struct row_t {
        const char *what;
        QString output;
        const char *reason;
    } rows[] = {
        {"a folder", out, "The output file is a folder"},
        {"an OpenEXR name", out + "/result.exr", "The result cannot be saved as"},
        {"a Radiance name", out + "/result.HDR", "The result cannot be saved as"},
        {"a BMP name", out + "/result.bmp", "The result cannot be saved as"},
        {"a project name", out + "/result.lmpx", "The result cannot be saved as"},
        {"a GIF name", out + "/result.gif", "The result cannot be saved as"},
        {"a WebP name", out + "/result.WEBP", "The result cannot be saved as"},
        {"a HEIC name", out + "/result.heic", "The result cannot be saved as"},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + r.output} + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_EQ(result.exitCode, 2) << result.stdErr.toStdString();
        EXPECT_TRUE(result.stdErr.contains(r.reason)) << result.stdErr.toStdString();
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(out).entryList(QDir::Files | QDir::Hidden).join(",").toStdString();
    }
    expectNoSessionLeft();
}

// Output names up to the longest a folder takes (255 bytes, in one-, two-
// and three-byte characters) come to their result, the files the save makes
// beside them notwithstanding; a longer one is refused before any work.
TEST_F(automaticRunTest, theLongestOutputNamesAreSavedOrRefusedAtOnce)
{
    const QStringList photos = syntheticBracket(root);
    struct row_t {
        QString name;
        int exitCode;
    } rows[] = {
        {QString(250, QLatin1Char('a')) + ".jpg", 0},
        {QString(125, QChar(0xe9)) + ".tif", 0},
        {testSupport::nameOfBytes(255, 1), 0},
        {testSupport::nameOfBytes(255, 2, ".tif"), 0},
        {testSupport::nameOfBytes(255, 3), 0},
        {testSupport::nameOfBytes(256, 1), 2},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const QString name = out + "/" + r.name;
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + name} + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_EQ(result.exitCode, r.exitCode) << result.stdErr.toStdString();
        const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
        if (r.exitCode == 0) {
            EXPECT_EQ(written, QStringList{r.name});
            QSize size;
            int bits = 0;
            QString why;
            if (r.name.endsWith(".tif"))
                EXPECT_TRUE(imageLoader::getTIFFinfo(name, &size.rwidth(), &size.rheight(), &bits, &why))
                    << why.toStdString();
            else
                size = QImageReader(name).size();
            EXPECT_EQ(size, QSize(240, 160));
        } else {
            EXPECT_TRUE(result.stdErr.contains("too long")) << result.stdErr.toStdString();
            EXPECT_TRUE(written.isEmpty()) << written.join(",").toStdString();
        }
        for (const QString &f : written)
            QFile::remove(out + "/" + f);
    }
    expectNoSessionLeft();
}

// A read-only file under the output name (or under the file a link there
// names) is never replaced: the run says so before any work, with the code
// of a bad start, and the file keeps its bytes.
TEST_F(automaticRunTest, aReadOnlyOutputFileIsRefusedBeforeAnyWork)
{
    const QStringList photos = syntheticBracket(root);
    const QString kept = out + "/kept.jpg", link = out + "/link.jpg";
    const QByteArray bytes = "an earlier picture, kept read-only";
    ASSERT_TRUE(testSupport::writeFile(kept, bytes));
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0444), 0);
    ASSERT_TRUE(QFile::link(kept, link));
    for (const QString &name : {kept, link}) {
        SCOPED_TRACE(name.toStdString());
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + name} + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_EQ(result.exitCode, 2) << result.stdErr.toStdString();
        EXPECT_TRUE(result.stdErr.contains("read-only")) << result.stdErr.toStdString();
        EXPECT_FALSE(result.stdErr.contains("Cannot write file")) << "refused before the work";
        EXPECT_EQ(testSupport::readFile(kept), bytes);
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"kept.jpg", "link.jpg"}));
    }
    expectNoSessionLeft();
}

// The output name may never be one of the photos, however it is spelt: the
// run refuses before any work and the photo keeps its bytes.
TEST_F(automaticRunTest, outputNamingOneOfThePhotosIsRefused)
{
    const QStringList photos = syntheticBracket(root);
    const QString link = root + "/link.jpg";
    ASSERT_TRUE(QFile::link(photos[1], link));
    const QString hard = root + "/hard.jpg";
    ASSERT_EQ(::link(QFile::encodeName(photos[2]).constData(), QFile::encodeName(hard).constData()), 0);
    struct row_t {
        const char *what;
        QString output;
        QString photo;
    } rows[] = {
        {"the same path", photos[0], photos[0]},
        {"through ./ and ..", root + "/./tmp/../" + QFileInfo(photos[0]).fileName(), photos[0]},
        {"relative to the working folder", QFileInfo(photos[0]).fileName(), photos[0]},
        {"a symbolic link to a photo", link, photos[1]},
        {"a hard link to a photo", hard, photos[2]},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const QByteArray before = testSupport::readFile(r.photo);
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + r.output} + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.stdErr.contains("The output file is one of the photos to merge"))
            << result.stdErr.toStdString();
        EXPECT_EQ(testSupport::readFile(r.photo), before) << "the photo is unchanged";
        EXPECT_FALSE(QFileInfo::exists(r.photo + "~"));
    }
    expectNoSessionLeft();
}

// An output name that is a link to a file kept elsewhere: the run writes
// the result into the linked file (with its metadata) and the link stays;
// neither folder keeps anything of the save. The link's own folder needs no
// room for the save's files.
TEST_F(automaticRunTest, anOutputNameThatIsALinkSavesIntoTheLinkedFile)
{
    const QStringList photos = syntheticBracket(root);
    const QString shared = root + "/shared", lockedOut = root + "/lockedOut";
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(lockedOut));
    struct row_t {
        const char *what;
        QString name;
        QString pointsTo;
        QString linked;
        QStringList extra;
    } rows[] = {
        {"absolute link", out + "/abs.jpg", shared + "/abs.jpg", shared + "/abs.jpg", {}},
        {"relative link, TIFF", out + "/rel.tif", "../shared/rel.tif", shared + "/rel.tif", {"--tiff16"}},
        {"link in a read-only folder", lockedOut + "/locked.jpg", shared + "/locked.jpg", shared + "/locked.jpg", {}},
    };
    for (const row_t &r : rows) {
        ASSERT_TRUE(testSupport::writeFile(r.linked, "older result"));
        ASSERT_EQ(::symlink(QFile::encodeName(r.pointsTo).constData(), QFile::encodeName(r.name).constData()), 0)
            << r.what;
    }
    ASSERT_TRUE(QFile::setPermissions(lockedOut, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + r.name} + r.extra + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
        EXPECT_TRUE(QFileInfo(r.name).isSymLink()) << "the link stays a link";
        int w = 0, h = 0, bits = 0;
        QString why;
        if (r.name.endsWith(".tif")) {
            ASSERT_TRUE(imageLoader::getTIFFinfo(r.linked, &w, &h, &bits, &why)) << why.toStdString();
        } else {
            const QSize size = QImageReader(r.linked).size();
            w = size.width();
            h = size.height();
        }
        EXPECT_EQ(QSize(w, h), QSize(240, 160)) << "the linked file holds the result";
        if (exiftoolAvailable()) {
            EXPECT_EQ(exifTag(r.linked, "Software").left(7), "Lumidra");
        }
    }
    QFile::setPermissions(lockedOut, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    EXPECT_EQ(QDir(shared).entryList(files), (QStringList{"abs.jpg", "locked.jpg", "rel.tif"}));
    EXPECT_EQ(QDir(out).entryList(files), (QStringList{"abs.jpg", "rel.tif"}));
    EXPECT_EQ(QDir(lockedOut).entryList(files), QStringList{"locked.jpg"});
    expectNoSessionLeft();
}

// The plug-in host reads its answer ("Lumidra3_pluginCallback") from the
// folder --output_dir names: a folder that is not there, or a folder in the
// answer's place, ends the run at once, before any work, with the reason on
// standard error and an exit code that is not 0. A host
// folder whose path the answer cannot carry (a double quote, a line break)
// ends the run before any work too: the result used to be saved and named
// to the host cut short.
TEST_F(automaticRunTest, pluginRunThatCannotAnswerTheHostEndsNonZero)
{
    const QStringList photos = syntheticBracket(root);
    const QString missing = root + "/no/such/folder";
    struct row_t {
        const char *what;
        QString folder;
        QStringList extra;
        QString reason;
        bool workDone;
    } rows[] = {
        {"a missing answer folder", out + "/plugin_a", {"--output_dir=" + missing}, missing, false},
        {"a folder in the answer's place", out + "/plugin_b", {}, "Cannot write the plug-in answer", false},
        // The answer holds the path between double quotes on one line.
        {"a host folder with a double quote", out + "/plugin_\"c\"", {}, "cannot be told of a result", false},
        {"a host folder with a line break", out + "/plugin\nd", {}, "cannot be told of a result", false},
    };
    QDir().mkpath(out + "/plugin_b/Lumidra3_pluginCallback");
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        QDir().mkpath(r.folder);
        const runResult_t result =
            run(QStringList{"--auto", "--plugin", "--output_fn=" + r.folder + "/x.jpg"} + r.extra + photos);
        ASSERT_TRUE(result.finished);
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.stdErr.contains(r.reason)) << result.stdErr.toStdString();
        EXPECT_EQ(QDir(r.folder).entryList({"*.jpg"}, QDir::Files).size(), r.workDone ? 1 : 0);
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// Lens correction and alignment that do not work out do not stop the run,
// but the person who started it reads why on standard error (not only in
// the debug log).
TEST_F(automaticRunTest, lensAndAlignmentFailuresAreSaidOnStandardError)
{
    // Flat photos without EXIF: no camera to look up, no corner to align on.
    QStringList photos;
    for (int i = 0; i < 3; ++i) {
        QImage image(240, 160, QImage::Format_RGB32);
        image.fill(qRgb(40 + 60 * i, 40 + 60 * i, 40 + 60 * i));
        const QString path = root + QString("/flat_%1.jpg").arg(i);
        ASSERT_TRUE(image.save(path, "JPEG", 95));
        photos << path;
    }
    const QString name = out + "/flat.jpg";
    const runResult_t r = run(QStringList{"--auto", "--auto_lens", "--auto_align", "--output_fn=" + name} + photos);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    EXPECT_TRUE(QFileInfo::exists(name)) << "the run went on to its result";
    const QStringList lines = reasonLines(r.stdErr);
    EXPECT_TRUE(lines.filter("Lens correction: Camera and lens models cannot be determined.").size() == 1)
        << r.stdErr.toStdString();
    EXPECT_TRUE(lines.filter("the alignment failed").size() == 1) << r.stdErr.toStdString();
}

// Files the run cannot take as photos or settings: each ends quickly (a
// named pipe used to block the open for ever) with a reason that names the
// real problem, and nothing is written.
TEST_F(automaticRunTest, unusableInputsAreRefusedWithTheirReason)
{
    const QStringList photos = syntheticBracket(root);
    const QByteArray whole = testSupport::readFile(photos[1]);
    ASSERT_GT(whole.size(), 2000);
    // Cut inside the header, and cut in the pixel data (the decoder would
    // make the missing rows up in grey).
    const QString cutEarly = root + "/cut_early.jpg", cutLate = root + "/cut_late.jpg";
    testSupport::writeFile(cutEarly, whole.left(150));
    testSupport::writeFile(cutLate, whole.left(whole.size() * 7 / 10));
    const QString pipe = root + "/pipe.jpg", settingsPipe = root + "/pipe.lmsx";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPipe).constData(), 0600), 0);
    const QString locked = root + "/locked.jpg";
    QFile::copy(photos[1], locked);
    ::chmod(QFile::encodeName(locked).constData(), 0);
    const QString name = out + "/refused.jpg";

    struct row_t {
        const char *what;
        QStringList args;
        QString reason;
    } rows[] = {
        {"a photo cut in its header", QStringList{cutEarly, photos[0], photos[2]}, "damaged or cut short"},
        {"a photo cut in its pixel data", QStringList{photos[0], cutLate, photos[2]},
         "cut short: part of the photo's data is missing"},
        {"a named pipe as a photo", QStringList{photos[0], pipe, photos[2]}, "named pipe (FIFO)"},
        {"a named pipe as the settings", QStringList{"--tm_settings=" + settingsPipe} + photos, "named pipe (FIFO)"},
        {"a folder as a photo", QStringList{photos[0], out, photos[2]}, "It is a folder"},
        {"a photo without read permission", QStringList{photos[0], locked, photos[2]}, "Permission denied"},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        if (QString(r.what).contains("permission") && ::access(QFile::encodeName(locked).constData(), R_OK) == 0) {
            std::printf("running with the right to read any file (root): the permission row is skipped\n");
            continue;
        }
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + name} + r.args);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.stdErr.contains(r.reason)) << result.stdErr.toStdString();
        EXPECT_FALSE(result.stdErr.contains("Unknown error")) << result.stdErr.toStdString();
        EXPECT_FALSE(result.stdErr.contains("File not found")) << result.stdErr.toStdString();
        expectNothingWritten(name);
    }
    expectNoSessionLeft();
}

// A terminal without a display (a server, ssh, a job runner) and without a
// platform chosen: the automatic run needs no screen and comes to its
// result; the window needs one and says so, ending with a non-zero code
// rather than the platform plugin's abort.
TEST_F(automaticRunTest, withoutADisplayTheAutomaticRunWorksAndTheWindowSaysWhy)
{
    const QStringList photos = syntheticBracket(root);
    programRunOptions_t headless;
    headless.offscreen = false;
    const QString name = out + "/headless.jpg";
    const runResult_t automatic = runProgram(program, root, QStringList{"--auto", "--output_fn=" + name} + photos,
                                             headless);
    ASSERT_TRUE(automatic.finished);
    EXPECT_FALSE(automatic.crashed) << automatic.stdErr.toStdString();
    EXPECT_EQ(automatic.exitCode, 0) << automatic.stdErr.toStdString();
    EXPECT_EQ(QImage(name).size(), QSize(240, 160));

    // The window, with photos and without: the same refusal, before anything
    // is loaded or written.
    for (const QStringList &args : {QStringList(), photos}) {
        SCOPED_TRACE(args.size());
        const runResult_t window = runProgram(program, root, args, headless);
        ASSERT_TRUE(window.finished);
        EXPECT_FALSE(window.crashed) << window.stdErr.toStdString();
        EXPECT_NE(window.exitCode, 0);
        EXPECT_NE(window.exitCode, 134) << "not Qt's abort";
        EXPECT_TRUE(window.stdErr.contains("needs a display")) << window.stdErr.toStdString();
        EXPECT_FALSE(window.stdErr.contains("could not connect to display")) << window.stdErr.toStdString();
    }
    expectNoSessionLeft();
}

// A display that is named but cannot be reached: a job started with the
// desktop's DISPLAY on a server, an ssh session whose forwarding has ended,
// a Wayland name and no X display, a platform named in QT_QPA_PLATFORM (by a
// profile, say) with no display for it or no plugin. The automatic run still
// needs no screen and comes to its result; the window says that it cannot
// reach the display and ends with code 1. They used to end in the platform
// plugin's abort; a platform list with offscreen last left the window
// running offscreen, where nobody could ever close it.
TEST_F(automaticRunTest, aDisplayThatCannotBeReachedIsNoDisplay)
{
    const QStringList photos = syntheticBracket(root);
    const QString wayland = root + "/no-such-wayland-socket";
    const struct {
        const char *what;
        QStringList environment;
    } rows[] = {
        {"an X display nobody serves", {unservedXDisplay()}},
        {"a Wayland name alone", {"WAYLAND_DISPLAY=" + wayland}},
        {"both", {unservedXDisplay(), "WAYLAND_DISPLAY=" + wayland}},
        {"the X platform named, no display", {"QT_QPA_PLATFORM=xcb"}},
        {"a platform without its plugin", {"QT_QPA_PLATFORM=nosuchplatform"}},
        {"the X platform named, an X display nobody serves", {"QT_QPA_PLATFORM=xcb", unservedXDisplay()}},
        {"a platform list with offscreen last", {"QT_QPA_PLATFORM=xcb;offscreen"}},
    };
    int index = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        programRunOptions_t unreachable;
        unreachable.offscreen = false;
        unreachable.environment = row.environment;
        const QString name = out + QString("/unreachable%1.jpg").arg(index++);
        const runResult_t automatic =
            runProgram(program, root, QStringList{"--auto", "--output_fn=" + name} + photos, unreachable);
        ASSERT_TRUE(automatic.finished);
        EXPECT_FALSE(automatic.crashed) << automatic.stdErr.toStdString();
        EXPECT_EQ(automatic.exitCode, 0) << automatic.stdErr.toStdString();
        EXPECT_EQ(QImage(name).size(), QSize(240, 160));

        const runResult_t window = runProgram(program, root, photos, unreachable);
        ASSERT_TRUE(window.finished);
        EXPECT_FALSE(window.crashed) << window.stdErr.toStdString();
        EXPECT_EQ(window.exitCode, 1) << window.stdErr.toStdString();
        EXPECT_TRUE(window.stdErr.contains("cannot reach the display")) << window.stdErr.toStdString();
    }
    expectNoSessionLeft();
}

// The same photo twice is merged once, and the run says so.
TEST_F(automaticRunTest, aPhotoGivenTwiceIsMergedOnce)
{
    const QStringList photos = syntheticBracket(root);
    const QString name = out + "/twice.jpg";
    const runResult_t r = run({"--auto", "--output_fn=" + name, photos[0], photos[1], root + "/./syn_1.jpg", photos[2]});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    EXPECT_TRUE(r.stdErr.contains("given more than once")) << r.stdErr.toStdString();
    EXPECT_TRUE(r.stdErr.contains("syn_1.jpg")) << r.stdErr.toStdString();
    EXPECT_TRUE(QFileInfo::exists(name));
}

// Standard output belongs to the script that starts the run: the program's
// notes (the scratch folder's fall-back, the EXIF reader's, a stored
// language whose translation does not ship) go to the debug log, never
// there.
TEST_F(automaticRunTest, standardOutputStaysClean)
{
    const QString settingsFile = root + "/config/Lumidra/Lumidra 3.ini";
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    testSupport::writeFile(settingsFile, "[General]\nCurrentVersion=" LUMIDRA_VERSION
                                         "\n\n[Misc]\nAutoCheckUpdates=false\nLanguage=de\n");
    QStringList photos = syntheticBracket(root);
    const QStringList real = testSupport::bracketFiles("room_7exp").mid(2, 3);
    if (real.size() == 3)
        photos = real; // photos with EXIF: the reader walks their directories
    else
        std::printf("test data not found: only photos without EXIF are run\n");
    const QString name = out + "/quiet.jpg";
    const runResult_t r = run(QStringList{"--auto", "--output_fn=" + name} + photos);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.left(400).toStdString();
}

// The lens database is read only by lens correction: a run without
// --auto_lens never parses it, a run with it reads it once and still finds
// the camera and lens of real photos.
TEST_F(automaticRunTest, lensDatabaseIsReadOnlyWhenLensCorrectionAsksForIt)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList photos = testSupport::bracketFiles("room_7exp").mid(2, 3);
    ASSERT_EQ(photos.size(), 3);
    const QString settingsFile = root + "/config/Lumidra/Lumidra 3.ini";
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    const QString log = root + "/home/Lumidra 3/Lumidra3_debug_log.txt";

    struct row_t {
        QString name;
        QStringList extra;
        bool lensRead;
    } rows[] = {
        {"plain.jpg", {}, false},
        {"lens.jpg", {"--auto_lens"}, true},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        testSupport::writeFile(settingsFile, "[General]\nCurrentVersion=" LUMIDRA_VERSION "\nLogToFile=2\n\n"
                                             "[Misc]\nAutoCheckUpdates=false\n");
        QFile::remove(log);
        const QString name = out + "/" + r.name;
        const runResult_t result = run(QStringList{"--auto", "--output_fn=" + name} + r.extra + photos);
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
        EXPECT_TRUE(QFileInfo::exists(name));
        const QByteArray lines = testSupport::readFile(log);
        ASSERT_TRUE(lines.contains("Local Contrast")) << "the debug log was written";
        // The reader notes every file it parses ("(1/54) .../6x6.xml").
        const bool filesParsed = QRegularExpression("\\n\\(1/\\d+\\) [^\\n]*\\.xml\\n")
                                     .match(QString::fromUtf8(lines)).hasMatch();
        EXPECT_EQ(filesParsed, r.lensRead) << lines.constData();
        EXPECT_EQ(lines.count("Lensfun database read:"), r.lensRead ? 1 : 0) << lines.constData();
        EXPECT_EQ(lines.contains("Lens correction done - Detected camera and lens: Canon EOS REBEL T2i, Canon EF-S 18-55mm"), r.lensRead)
            << lines.constData();
    }
}

// Two runs given the same output name at the same time (a script started
// twice, two hosts' exports) wrote the same "~" file: one run could move the
// other's picture, or its own picture with the other's metadata, under the
// name and still end with 0. A save now waits while another one of the same
// file is under way. The test plays that other save: it holds the save's
// lock and has its "~" file beside the name. A name of 250 bytes or more
// used to have no lock at all: its run never waited.
TEST_F(automaticRunTest, aSaveOfTheSameNameUnderWayIsWaitedFor)
{
    const QStringList photos = syntheticBracket(root);
    const QString settingsFile = root + "/config/Lumidra/Lumidra 3.ini";
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    const QString log = root + "/home/Lumidra 3/Lumidra3_debug_log.txt";
    for (const QString &fileName : {QString("same.jpg"), QString(250, QLatin1Char('s')) + ".jpg"}) {
        SCOPED_TRACE(fileName.size());
        ASSERT_TRUE(testSupport::writeFile(settingsFile, "[General]\nCurrentVersion=" LUMIDRA_VERSION
                                                         "\nLogToFile=2\n\n[Misc]\nAutoCheckUpdates=false\n"));
        QFile::remove(log);
        const QString name = out + "/" + fileName;
        const QByteArray others = "the other save's picture";
        ASSERT_TRUE(testSupport::writeFile(name + "~", others));
        QLockFile otherSave(saveTurn::lockPathFor(name));
        ASSERT_TRUE(otherSave.tryLock(0));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", root + "/home");
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("TMPDIR", root + "/tmp");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(program, QStringList{"--auto", "--output_fn=" + name} + photos);
        ASSERT_TRUE(p.waitForStarted(30000));
        // The run comes to its save and waits (or, wrongly, ends).
        QElapsedTimer limit;
        limit.start();
        bool waiting = false;
        while (!waiting && limit.elapsed() < 300000 && !p.waitForFinished(100))
            waiting = testSupport::readFile(log).contains("another save of");
        ASSERT_TRUE(waiting) << "exit code " << p.exitCode() << ": " << p.readAllStandardError().toStdString();
        EXPECT_EQ(testSupport::readFile(name + "~"), others) << "the other save's file is left alone";
        EXPECT_FALSE(QFileInfo::exists(name));
        // The other save ends: its file takes the name, its lock goes.
        ASSERT_TRUE(QFile::rename(name + "~", name));
        otherSave.unlock();
        ASSERT_TRUE(p.waitForFinished(300000)) << "the run ends by itself";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QImage saved(name);
        EXPECT_EQ(saved.size(), QSize(240, 160)) << "the run's own result replaced the other one";
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
        QFile::remove(name);
    }
    expectNoSessionLeft();
}

// The host reads the plug-in answer once the program has ended. A run that
// ends before it can save (its window has no display; a photo it cannot
// read) answers "no result": the answer of an earlier run stayed in the
// folder, and the host took that run's picture for this one's.
TEST_F(automaticRunTest, aPluginRunThatEndsEarlyLeavesNoEarlierAnswer)
{
    const QStringList photos = syntheticBracket(root);
    const QString broken = root + "/broken.jpg";
    ASSERT_TRUE(testSupport::writeFile(broken, "this is no JPEG"));
    const QString folder = out + "/host";
    QDir().mkpath(folder);
    const QString answer = folder + "/Lumidra3_pluginCallback";
    programRunOptions_t noDisplay;
    noDisplay.offscreen = false;
    programRunOptions_t unreachableDisplay = noDisplay;
    unreachableDisplay.environment << unservedXDisplay();
    struct row_t {
        const char *what;
        QStringList args;
        programRunOptions_t options;
    } rows[] = {
        {"the window without a display", QStringList{"--plugin", "--output_fn=" + folder + "/x.jpg"} + photos,
         noDisplay},
        {"the window with a display it cannot reach",
         QStringList{"--plugin", "--output_fn=" + folder + "/x.jpg"} + photos, unreachableDisplay},
        {"an automatic run with a photo it cannot read",
         {"--plugin", "--auto", "--output_fn=" + folder + "/x.jpg", broken, photos[0]}, programRunOptions_t()},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(testSupport::writeFile(answer, "\"" + QDir::toNativeSeparators(folder + "/earlier.jpg").toUtf8() + "\""));
        const runResult_t result = runProgram(program, root, r.args, r.options);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(testSupport::readFile(answer), "\"\"");
    }
}

// A --tm_settings file the run cannot take (empty, not settings at all,
// missing, unreadable, a folder) is refused at the start, with the code of a
// bad start and its reason: an empty or damaged file used to be found out
// only after the whole merge. The debug log shows that no photo was loaded.
// A good file still comes to its result.
TEST_F(automaticRunTest, settingsTheRunCannotTakeAreRefusedBeforeAnyWork)
{
    const QStringList photos = syntheticBracket(root);
    const QString config = root + "/config/Lumidra/Lumidra 3.ini";
    QDir().mkpath(QFileInfo(config).absolutePath());
    const QString log = root + "/home/Lumidra 3/Lumidra3_debug_log.txt";
    const QString empty = root + "/empty.lmsx", notSettings = root + "/notes.lmsx", locked = root + "/locked.lmsx",
                  folder = root + "/folder.lmsx", good = root + "/good.lmsx";
    ASSERT_TRUE(testSupport::writeFile(empty, QByteArray()));
    ASSERT_TRUE(testSupport::writeFile(notSettings, "shopping list: milk, bread"));
    const QByteArray look = testSupport::readFile(testSupport::binaryDir() + "/built-in presets/default.lmsx");
    ASSERT_FALSE(look.isEmpty());
    ASSERT_TRUE(testSupport::writeFile(locked, look) && testSupport::writeFile(good, look));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString name = out + "/look.jpg";
    // What the debug log says once photos begin to load.
    const char *const loading = "Starting image load threads";

    struct row_t {
        const char *what;
        QString settings;
        int exitCode;
        const char *reason;
    } rows[] = {
        {"an empty file", empty, 2, "Cannot read the tone-mapping settings"},
        {"a file that holds no settings", notSettings, 2, "Cannot read the tone-mapping settings"},
        {"a missing file", root + "/none.lmsx", 2, "Tone-mapping settings not found"},
        {"a file without read permission", locked, 2, "Cannot read the tone-mapping settings"},
        {"a folder", folder, 2, "Tone-mapping settings not found"},
        {"a good file", good, 0, ""},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.settings == locked && ::access(QFile::encodeName(locked).constData(), R_OK) == 0) {
            std::printf("running with the right to read any file (root): the permission row is skipped\n");
            continue;
        }
        ASSERT_TRUE(testSupport::writeFile(config, "[General]\nCurrentVersion=" LUMIDRA_VERSION "\nLogToFile=2\n\n"
                                                   "[Misc]\nAutoCheckUpdates=false\n"));
        QFile::remove(log);
        const runResult_t result =
            run(QStringList{"--auto", "--output_fn=" + name, "--tm_settings=" + r.settings} + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        EXPECT_EQ(result.exitCode, r.exitCode) << result.stdErr.toStdString();
        EXPECT_TRUE(result.stdErr.contains(r.reason)) << result.stdErr.toStdString();
        const QByteArray lines = testSupport::readFile(log);
        if (r.exitCode == 0) {
            EXPECT_EQ(QImage(name).size(), QSize(240, 160));
            EXPECT_TRUE(lines.contains(loading)) << "the debug log was written";
        } else {
            EXPECT_EQ(reasonLines(result.stdErr).size(), 1) << result.stdErr.toStdString();
            EXPECT_FALSE(lines.contains(loading)) << "refused before any photo was loaded";
            expectNothingWritten(name);
        }
        QFile::remove(name);
    }
    expectNoSessionLeft();
}

// The host learns of a plug-in run's result only from its answer file. One
// that can never be replaced (a folder of that name) used to be found out
// after the whole run: the result was saved and the host never told of it.
// Such a run is now refused at the start with the code of a bad start, the
// folder as it was. A read-only answer left by an earlier run is the
// program's own file and is replaced: the run answers with its result, never
// leaving the earlier answer for the host to import.
TEST_F(automaticRunTest, aPluginAnswerThatCannotBeWrittenIsRefusedBeforeAnyWork)
{
    const QStringList photos = syntheticBracket(root);
    const QString folder = out + "/host";
    const QString answer = folder + "/Lumidra3_pluginCallback";
    const QByteArray earlier = "\"" + QDir::toNativeSeparators(folder + "/earlier.jpg").toUtf8() + "\"";
    const struct {
        const char *what;
        bool asFolder;
        const char *reason;
    } rows[] = {
        {"a read-only answer", false, ""},
        {"a folder in the answer's place", true, "it is a folder"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        if (r.asFolder) {
            ASSERT_TRUE(QDir().mkpath(answer));
        } else {
            ASSERT_TRUE(testSupport::writeFile(answer, earlier));
            ASSERT_EQ(::chmod(QFile::encodeName(answer).constData(), 0444), 0);
        }
        const runResult_t result = run(QStringList{"--plugin", "--auto", "--output_fn=" + folder + "/x.jpg"} + photos);
        ASSERT_TRUE(result.finished) << "the run ends by itself";
        EXPECT_FALSE(result.crashed) << result.stdErr.toStdString();
        if (!r.asFolder) {
            EXPECT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
            const QByteArray answered = testSupport::readFile(answer);
            EXPECT_NE(answered, earlier);
            ASSERT_TRUE(answered.size() > 2 && answered.startsWith('"') && answered.endsWith('"'))
                << answered.constData();
            const QString named = QString::fromUtf8(answered.mid(1, answered.size() - 2));
            EXPECT_EQ(QFileInfo(named).absolutePath(), QDir::toNativeSeparators(folder));
            EXPECT_TRUE(QImageReader(named).canRead()) << "the result it names: " << named.toStdString();
            ::chmod(QFile::encodeName(answer).constData(), 0644);
            continue;
        }
        EXPECT_EQ(result.exitCode, 2) << result.stdErr.toStdString();
        EXPECT_TRUE(result.stdErr.contains("Cannot write the plug-in answer")) << result.stdErr.toStdString();
        EXPECT_TRUE(result.stdErr.contains(r.reason)) << result.stdErr.toStdString();
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, QStringList{"Lumidra3_pluginCallback"})
            << "no result the host is never told of: " << left.join(", ").toStdString();
    }
    expectNoSessionLeft();
}
