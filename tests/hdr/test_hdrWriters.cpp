// The three HDR writers (Radiance, OpenEXR, float TIFF) save the same checked
// way: a cut save keeps the old file and leaves nothing beside it, a replaced
// file keeps its permissions, a read-only one is refused with a reason, and a
// temporary file left by a killed save goes with the next save. Pictures of
// one pixel, one row or odd sides come back at their size with their values.

#include "hdr/hdrTiffWriter.h"
#include "imageio/exifReader.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "imageio/tiffReader.h"

#include "../imageio/writeFailure.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using writer_t = std::function<bool(const QString &, const std::vector<float> &, QString *)>;

struct writerCase {
    const char *suffix;
    writer_t save;
};

const int W = 48, H = 32;

const writerCase writers[] = {
    {"hdr", [](const QString &p, const std::vector<float> &v, QString *why) {
         return imageSaver::saveRadianceRGBE(p, W, H, v.data(), false, 0, 1, false, why);
     }},
    {"exr", [](const QString &p, const std::vector<float> &v, QString *why) {
         return imageSaver::saveOpenEXR(p, W, H, v.data(), false, 0, 1, false, why);
     }},
    {"tif", [](const QString &p, const std::vector<float> &v, QString *why) {
         return saveHdrTiff(p, W, H, v.data(), false, 0, 1, false, nullptr, false, why);
     }},
};

std::vector<float> image()
{
    std::vector<float> v(size_t(W) * H * 3);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float((i * 7919) % 1009) / 37.0f;
    return v;
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(hdrWriters, everyWriterSavesTheCheckedWay)
{
    const std::vector<float> v = image();
    const qint64 child = testSupport::endedProcessId(); // its temporary files are leftovers

    for (const writerCase &c : writers) {
        SCOPED_TRACE(c.suffix);
        const QString dir = testSupport::freshDir(c.suffix);
        const QString name = QStringLiteral("out.") + c.suffix;
        const QString path = dir + "/" + name;
        QString why;

        // A save cut short keeps the old file and leaves nothing else.
        ASSERT_TRUE(testSupport::writeFile(path, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        {
            writeFailure::fileSizeLimit limit(1500);
            EXPECT_FALSE(c.save(path, v, &why));
        }
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(testSupport::readFile(path), QByteArray("old"));
        EXPECT_EQ(filesIn(dir), QStringList {name});

        // A killed save's temporary file goes; the 0600 file stays 0600.
        const QString leftover = QStringLiteral(".%1.%2_1.tmp").arg(name).arg(child);
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + leftover, "half"));
        EXPECT_TRUE(c.save(path, v, &why)) << qPrintable(why);
        EXPECT_EQ(filesIn(dir), QStringList {name});
        EXPECT_EQ(modeOf(path), mode_t(0600));
        const QByteArray saved = testSupport::readFile(path);
        EXPECT_GT(saved.size(), 100);

        // Read-only: refused with the reason, the file untouched.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        why.clear();
        EXPECT_FALSE(c.save(path, v, &why));
        EXPECT_TRUE(why.contains("read-only")) << qPrintable(why);
        EXPECT_EQ(testSupport::readFile(path), saved);

        // A folder nobody may write in.
        const QString ro = writeFailure::readOnlyFolder(testSupport::freshDir(QStringLiteral("ro_") + c.suffix));
        EXPECT_FALSE(c.save(ro + "/" + name, v, &why));
        EXPECT_FALSE(QFile::exists(ro + "/" + name));
    }
}

// Pictures of one pixel, one row, one column and odd sides (a crop may leave
// any of them) are written by each writer and read back at their size with
// their values (Radiance reads at 256 times the usual scale; OpenEXR keeps
// halves).
TEST(hdrWriters, tinyPicturesComeBackWithTheirSizeAndValues)
{
    const QString dir = testSupport::freshDir("hdrWritersTiny");
    const QSize sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 100}, {100, 3}, {17, 9}};
    const struct {
        const char *suffix;
        double scale, tolerance; // read = scale x written, within tolerance (relative)
    } formats[] = {{"hdr", 256.0, 0.01}, {"exr", 1.0, 0.001}, {"tif", 1.0, 0.0}};
    for (const QSize &size : sizes) {
        const int w = size.width(), h = size.height();
        std::vector<float> v(size_t(w) * h * 3);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = (0.5f + float((i / 3 * 7919) % 1009) / 37.0f) * (1.0f + 0.1f * float(i % 3));
        for (const auto &f : formats) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " " + f.suffix);
            const QString path = dir + QString("/tiny_%1x%2.").arg(w).arg(h) + f.suffix;
            QString why;
            bool saved = false;
            if (QString(f.suffix) == "hdr")
                saved = imageSaver::saveRadianceRGBE(path, w, h, v.data(), false, 0, 1, false, &why);
            else if (QString(f.suffix) == "exr")
                saved = imageSaver::saveOpenEXR(path, w, h, v.data(), false, 0, 1, false, &why);
            else
                saved = saveHdrTiff(path, w, h, v.data(), false, 0, 1, false, nullptr, false, &why);
            ASSERT_TRUE(saved) << why.toStdString();
            int rw = 0, rh = 0, bits = 0;
            double primaries[8];
            bool present = false;
            bool known = false;
            if (QString(f.suffix) == "hdr")
                known = imageLoader::getRadianceRGBEinfo(path, rw, rh, primaries, present);
            else if (QString(f.suffix) == "exr")
                known = imageLoader::getOpenEXRinfo(path, rw, rh);
            else
                known = imageLoader::getTIFFinfo(path, &rw, &rh, &bits) && bits == 32;
            ASSERT_TRUE(known);
            ASSERT_EQ(QSize(rw, rh), size);
            std::vector<float> back(v.size(), -1.0f);
            float lo = 0, hi = 0;
            bool read = false;
            if (QString(f.suffix) == "hdr")
                read = imageLoader::loadRadianceRGBE(path, w, h, back.data(), lo, hi);
            else if (QString(f.suffix) == "exr")
                read = imageLoader::loadOpenEXR(path, w, h, back.data(), lo, hi);
            else {
                exifInfo_t exif;
                std::memset(&exif, 0, sizeof exif);
                read = imageLoader::loadTIFF(path, nullptr, back.data(), &lo, &hi, &exif, w, h, &why);
                exifFreeStripTables(&exif);
            }
            ASSERT_TRUE(read) << why.toStdString();
            double worst = 0;
            for (size_t i = 0; i < v.size(); ++i)
                worst = std::max(worst, std::abs(back[i] / f.scale - v[i]) / v[i]);
            EXPECT_LE(worst, f.tolerance);
        }
    }
}

// A disk that fills at any point of a save, in the header, among the pixels,
// in the tables written last (the TIFF directory, the OpenEXR line offsets,
// the EXIF directory) or on the very last byte, fails that save with a
// reason and keeps the old file; with room for exactly the whole file the
// save succeeds and writes the same bytes as without any limit.
TEST(hdrWriters, aDiskFillingAnywhereFailsTheSave)
{
    const std::vector<float> v = image();
    hdrTiffExif_t exif;
    exif.make = "Maker";
    exif.model = "Model 1";
    exif.dateTime = "2024:05:06 07:08:09";
    exif.lensModel = "Lens 24-70";
    exif.exposureTime = 0.01;
    exif.fNumber = 8.0;
    exif.iso = 200;
    const writerCase cases[] = {
        writers[0],
        writers[1],
        writers[2],
        {"norm.exr", [](const QString &p, const std::vector<float> &f, QString *why) {
             return imageSaver::saveOpenEXR(p, W, H, f.data(), true, 0, 30, false, why);
         }},
        {"exif.tif", [&exif](const QString &p, const std::vector<float> &f, QString *why) {
             return saveHdrTiff(p, W, H, f.data(), false, 0, 1, false, &exif, false, why);
         }},
        {"deflate.tif", [&exif](const QString &p, const std::vector<float> &f, QString *why) {
             return saveHdrTiff(p, W, H, f.data(), true, 0, 30, true, &exif, false, why);
         }},
    };
    for (const writerCase &c : cases) {
        SCOPED_TRACE(c.suffix);
        const QString dir = testSupport::freshDir(QStringLiteral("fill_") + c.suffix);
        const QString name = QStringLiteral("out.") + c.suffix;
        const QString path = dir + "/" + name;
        QString why;
        ASSERT_TRUE(c.save(dir + "/whole", v, &why)) << qPrintable(why);
        const QByteArray whole = testSupport::readFile(dir + "/whole");
        ASSERT_TRUE(QFile::remove(dir + "/whole"));
        const qint64 size = whole.size();
        ASSERT_GT(size, 200);
        ASSERT_TRUE(testSupport::writeFile(path, "old"));
        for (const qint64 cut : {qint64(0), qint64(1), qint64(100), size / 4, size / 2, size - 200, size - 9,
                                 size - 1}) {
            SCOPED_TRACE(cut);
            why.clear();
            bool saved;
            {
                writeFailure::fileSizeLimit limit{rlim_t(cut)};
                saved = c.save(path, v, &why);
            }
            EXPECT_FALSE(saved);
            EXPECT_FALSE(why.isEmpty());
            EXPECT_EQ(testSupport::readFile(path), QByteArray("old"));
            EXPECT_EQ(filesIn(dir), QStringList {name});
        }
        bool saved;
        {
            writeFailure::fileSizeLimit limit{rlim_t(size)};
            saved = c.save(path, v, &why);
        }
        EXPECT_TRUE(saved) << qPrintable(why);
        EXPECT_EQ(testSupport::readFile(path), whole);
        EXPECT_EQ(filesIn(dir), QStringList {name});
    }
}
