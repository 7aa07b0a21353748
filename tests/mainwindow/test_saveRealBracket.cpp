// A real bracket merged, tone mapped and saved by the program itself (the
// automatic run, offscreen, fresh home and settings) in every result format:
// each file decodes with libtiff or Qt at the photos' size and the expected
// depth, and exiftool reads the base photo's camera, lens, exposure and date
// from it.

#include "testSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <tiffio.h>

namespace {

// Asks exiftool for one tag's bare value (-s3 leaves out the tag name). It returns an empty string
// when the process can't start or takes longer than 30 seconds, and also when the tag is absent,
// so two equal results don't prove that the tag was found.
QString tagOf(const QString &file, const QString &tag)
{
    QProcess e;
    e.start("exiftool", {"-s3", "-" + tag, file});
    if (!e.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(e.readAllStandardOutput()).trimmed();
}

} // namespace

// Each row gets a new process and its own output file under one shared root. A failed ASSERT ends
// the whole test, leaving later formats untried, while a failed EXPECT lets the remaining checks
// go on.
TEST(saveRealBracket, everyFormatDecodesAndCarriesTheExif)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString program = testSupport::binaryDir() + "/lumidra";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "the program binary is not built: " << program.toStdString();
    const QStringList photos = testSupport::bracketFiles("airport_moving_people_3exp");
    ASSERT_EQ(photos.size(), 3);
    const QString base = photos[0];   // the 0 EV photo: its metadata is carried over
    // Looked up once: without exiftool the runs and the picture checks still happen, and only the
    // tag comparisons are left out.
    const bool exiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();

    const QString root = testSupport::freshDir();
    for (const char *sub : {"home", "config", "tmp", "out"})
        QDir().mkpath(root + "/" + sub);
    // A null option adds no argument, so the JPEG and PNG runs differ only in the suffix of the
    // output name. A nonzero depth selects the libtiff branch, which never looks at qtFormat.
    const struct {
        const char *name;
        const char *option;
        int depth;   // 0: read with Qt
        QByteArray qtFormat;
    } rows[] = {
        {"result.jpg", nullptr, 0, "jpeg"},
        {"result.png", nullptr, 0, "png"},
        {"result8.tif", "--tiff8", 8, ""},
        {"result16.tif", "--tiff16", 16, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = root + "/out/" + row.name;
        QStringList args{"--auto", "--output_fn=" + name};
        if (row.option)
            args << row.option;
        QProcess p;
        // Home, settings and temporary files all point below root, so the user's own settings
        // can't sway the result. The offscreen platform lets the run work without a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", root + "/home");
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("TMPDIR", root + "/tmp");
        env.remove("DISPLAY");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(program, args + photos);
        ASSERT_TRUE(p.waitForStarted(30000));
        ASSERT_TRUE(p.waitForFinished(300000)) << "the run ends by itself";
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_FALSE(QFileInfo::exists(name + "~"));

        if (row.depth) {
            TIFF *tif = TIFFOpen(QFile::encodeName(name).constData(), "r");
            ASSERT_NE(tif, nullptr);
            // TIFFGetField is variadic and writes through these pointers unchecked, so the widths
            // must match the tags: 32 bits for the dimensions, 16 for the other two. Starting from
            // 0 makes a tag that can't be read fail the checks below.
            uint32_t w = 0, h = 0;
            uint16_t bits = 0, spp = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
            EXPECT_EQ(QSize(int(w), int(h)), QSize(900, 600));
            EXPECT_EQ(bits, row.depth);
            EXPECT_EQ(spp, 3);
            // Every row reads back.
            std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
            // Stays true only while each row reads; after the first failure the && stops further
            // reads.
            bool allRows = true;
            for (uint32_t y = 0; y < h; ++y)
                allRows = allRows && TIFFReadScanline(tif, line.data(), y, 0) == 1;
            EXPECT_TRUE(allRows);
            TIFFClose(tif);
        } else {
            QImageReader reader(name);
            EXPECT_EQ(reader.format(), row.qtFormat);
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
            EXPECT_EQ(image.size(), QSize(900, 600));
            // A tone-mapped photo, not a flat picture.
            int darkest = 255, brightest = 0;
            // Every 7th pixel in both directions is enough to measure contrast: at 900 x 600 that
            // is 129 x 86 = 11,094 samples.
            for (int y = 0; y < image.height(); y += 7)
                for (int x = 0; x < image.width(); x += 7) {
                    const int g = qGray(image.pixel(x, y));
                    darkest = std::min(darkest, g);
                    brightest = std::max(brightest, g);
                }
            // A picture of one single grey gives 0 here, so this catches a file that decodes well
            // but holds no real content.
            EXPECT_GT(brightest - darkest, 100);
        }
        if (!exiftool)
            continue;
        for (const char *tag : {"Model", "LensModel", "FNumber", "ISO", "DateTimeOriginal"})
            EXPECT_EQ(tagOf(name, tag), tagOf(base, tag)) << tag;
        // Needed beside the comparisons above, which would also pass if both files gave an empty
        // string.
        EXPECT_FALSE(tagOf(name, "Model").isEmpty());
    }
    if (!exiftool)
        GTEST_SKIP() << "exiftool not installed: the metadata checks were skipped";
}

// The automatic run with a bracket and its result in a folder nested close to
// the system's path limit (4,095 bytes): the result is written, carries the
// base photo's EXIF and is the very picture the same photos give from a
// short path (merged with the same exposure values), the second run over
// the same result as well.
TEST(saveRealBracket, aBracketAndResultUnderAVeryLongPath)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString program = testSupport::binaryDir() + "/lumidra";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "the program binary is not built: " << program.toStdString();
    const QStringList originals = testSupport::bracketFiles("airport_moving_people_3exp");
    ASSERT_EQ(originals.size(), 3);
    const bool exiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();

    // Absolute, so that the length measured below is that of the whole path.
    const QString root = QDir(testSupport::freshDir()).absolutePath();
    for (const char *sub : {"home", "config", "tmp"})
        QDir().mkpath(root + "/" + sub);
    QString deep = root + "/out";
    // Each pass adds a slash and at most 200 letters, keeping every folder name below the usual
    // limit of 255 bytes. The last pass takes what is left: from 3,800 characters it adds 1 + 100
    // and stops at 3,901. That leaves room for the file names below the system's limit.
    while (deep.size() < 3900)
        deep += "/" + QString(std::clamp(3900 - int(deep.size()), 1, 200), QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(deep));
    QStringList photos;
    for (const QString &original : originals) {
        // The copies keep their names and order, so photos[0] is still the same picture as
        // originals[0].
        photos << deep + "/" + QFileInfo(original).fileName();
        ASSERT_TRUE(QFile::copy(original, photos.last()));
    }
    // Runs the program once and returns the decoded result. ASSERT needs a function returning
    // void, so only EXPECT is used here; after a failure the image may be null, and the callers'
    // ASSERT on its size then ends the test.
    auto runAutomatic = [&root](const QString &output, const QStringList &inputs) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", root + "/home");
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("TMPDIR", root + "/tmp");
        env.remove("DISPLAY");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(testSupport::binaryDir() + "/lumidra", QStringList{"--auto", "--output_fn=" + output} + inputs);
        EXPECT_TRUE(p.waitForStarted(30000));
        EXPECT_TRUE(p.waitForFinished(300000)) << "the run ends by itself";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QImageReader reader(output);
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
        return image;
    };
    // The reference picture, made from the original photos with a short output path.
    const QImage shallow = runAutomatic(root + "/shallow.jpg", originals);
    ASSERT_EQ(shallow.size(), QSize(900, 600));
    const QString name = deep + "/result.jpg";
    ASSERT_GT(name.size(), 3900);
    // Both passes use the same output name, so the second one finds the first one's result already
    // in place.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run over the same result");
        const QImage image = runAutomatic(name, photos);
        ASSERT_EQ(image.size(), shallow.size());
        // Compares the decoded pixels, not the bytes of the files, so metadata can't make a
        // difference here.
        EXPECT_TRUE(image == shallow) << "the same photos give the same picture";
        if (!exiftool)
            continue;
        for (const char *tag : {"Model", "FNumber", "ISO", "DateTimeOriginal"})
            EXPECT_EQ(tagOf(name, tag), tagOf(originals[0], tag)) << tag;
        EXPECT_FALSE(tagOf(name, "Model").isEmpty());
    }
    // Comes last so that the picture checks have run by then; the test is reported as skipped
    // rather than as fully passed.
    if (!exiftool)
        GTEST_SKIP() << "exiftool not installed: the metadata checks were skipped";
}
