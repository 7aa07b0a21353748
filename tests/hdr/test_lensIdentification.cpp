// Which database camera and lens belong to a photo's EXIF names: found,
// only the camera, nothing (with and without the database's stand-ins), on
// a small database of its own, and the kit lens of a real photo of the
// sample folder on the installed database.

#include "hdr/lensIdentification.h"
#include "hdr/lensfunDb.h"

#include "testSupport.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const char *standInsXml = R"(<lensdatabase version="1">
    <mount><name>Generic</name></mount>
    <camera>
        <maker>Generic</maker>
        <model>Crop-factor 1.0 (Full Frame)</model>
        <mount>Generic</mount>
        <cropfactor>1.0</cropfactor>
    </camera>
    <lens>
        <maker>Generic</maker>
        <model>Rectilinear 10-1000mm f/1.0</model>
        <mount>Generic</mount>
        <cropfactor>1.0</cropfactor>
    </lens>
</lensdatabase>
)";

// The zoom shares the body's mount, while the 50 mm lens is on "Canon EF" and is tied to the body
// only by the compat entry of the first mount record. Without that entry the compatible-mount case
// would lose its lens.
const char *canonXml = R"(<lensdatabase version="1">
    <mount>
        <name>Canon EF-S</name>
        <compat>Canon EF</compat>
    </mount>
    <mount><name>Canon EF</name></mount>
    <camera>
        <maker>Canon</maker>
        <model>Canon EOS 550D</model>
        <mount>Canon EF-S</mount>
        <cropfactor>1.613</cropfactor>
    </camera>
    <lens>
        <maker>Canon</maker>
        <model>Canon EF-S 18-55mm f/3.5-5.6 IS</model>
        <mount>Canon EF-S</mount>
        <cropfactor>1.613</cropfactor>
        <calibration>
            <distortion model="poly3" focal="18" k1="-0.03"/>
            <distortion model="poly3" focal="55" k1="0.01"/>
        </calibration>
    </lens>
    <lens>
        <maker>Canon</maker>
        <model>Canon EF 50mm f/1.8 II</model>
        <mount>Canon EF</mount>
        <cropfactor>1.0</cropfactor>
        <focal value="50"/>
    </lens>
</lensdatabase>
)";

// Uses a folder name that depends on the flag, so the two variants do not share files. The
// returned path serves as the system folder of a lensfunDb.
QString makeDb(bool withStandIns)
{
    const QString dir = testSupport::freshDir(withStandIns ? "withStandIns" : "withoutStandIns");
    testSupport::writeFile(dir + "/slr-canon.xml", canonXml);
    if (withStandIns)
        testSupport::writeFile(dir + "/generic.xml", standInsXml);
    return dir;
}

// Turns a negative index, which means no record, into "-", so the table can state a missing camera
// as plain text and cameraAt is not called with -1.
QString cameraModel(const lensfunDb &db, int i)
{
    return i >= 0 ? db.cameraAt(i).model : QString("-");
}

QString lensModel(const lensfunDb &db, int i)
{
    return i >= 0 ? db.lensAt(i).model : QString("-");
}

} // namespace

TEST(lensIdentification, foundCameraOnlyAndNothing)
{
    const struct {
        const char *what;
        bool standIns;
        const char *exifCamera, *exifLens;
        double focal;
        const char *camera, *lens; // database models used, "-" for none
        int result;
    } cases[] = {
        {"camera and lens", true, "Canon EOS 550D", "EF-S18-55mm f/3.5-5.6 IS", 18, "Canon EOS 550D",
         "Canon EF-S 18-55mm f/3.5-5.6 IS", LENS_IDENTIFIED},
        {"a lens of a compatible mount", true, "Canon EOS 550D", "EF50mm f/1.8 II", 50, "Canon EOS 550D",
         "Canon EF 50mm f/1.8 II", LENS_IDENTIFIED},
        {"unknown lens: the generic stand-in", true, "Canon EOS 550D", "Sigma 8mm Fisheye", 8, "Canon EOS 550D",
         "Rectilinear 10-1000mm f/1.0", LENS_ONLY_CAMERA},
        {"no lens in EXIF", true, "Canon EOS 550D", "", 0, "Canon EOS 550D", "Rectilinear 10-1000mm f/1.0",
         LENS_ONLY_CAMERA},
        {"unknown camera: both stand-ins", true, "Hasselblad X1D", "XCD 45", 45, "Crop-factor 1.0 (Full Frame)",
         "Rectilinear 10-1000mm f/1.0", LENS_NOTHING_FOUND},
        {"no EXIF at all", true, "", "", 0, "Crop-factor 1.0 (Full Frame)", "Rectilinear 10-1000mm f/1.0",
         LENS_NOTHING_FOUND},
        {"no stand-ins in the database, nothing known", false, "", "", 0, "-", "-", LENS_NOTHING_FOUND},
        {"no stand-ins, unknown lens", false, "Canon EOS 550D", "Sigma 8mm Fisheye", 8, "Canon EOS 550D", "-",
         LENS_ONLY_CAMERA},
    };
    for (const auto &c : cases) {
        lensfunDb db(makeDb(c.standIns), QString());
        ASSERT_TRUE(db.load()) << c.what;
        const lensIdentification_t id = identifyCameraAndLens(db, c.exifCamera, c.exifLens, c.focal);
        EXPECT_EQ(cameraModel(db, id.camera), c.camera) << c.what;
        EXPECT_EQ(lensModel(db, id.lens), c.lens) << c.what;
        EXPECT_EQ(id.result, c.result) << c.what;
        if (id.result == LENS_IDENTIFIED) {
            EXPECT_EQ(id.camera, id.foundCamera) << c.what;
            EXPECT_EQ(id.lens, id.foundLens) << c.what;
        }
    }
}

// A prime lens names its one focal length as value="50".
TEST(lensIdentification, aPrimeLensHasItsOneFocalLength)
{
    lensfunDb db(makeDb(false), QString());
    ASSERT_TRUE(db.load());
    int prime = -1;
    for (int i = 0; i < db.lensCount(); ++i)
        if (db.lensAt(i).model == "Canon EF 50mm f/1.8 II")
            prime = i;
    // If the loop met no such model, prime is still -1 and must not reach lensAt below.
    ASSERT_GE(prime, 0);
    // The lens record has neither min and max attributes nor calibration entries, so both limits
    // can come only from value="50".
    EXPECT_DOUBLE_EQ(db.lensAt(prime).focalMin, 50);
    EXPECT_DOUBLE_EQ(db.lensAt(prime).focalMax, 50);
}

// The kit lens of the airport bracket (Canon EOS REBEL T2i, EF-S 18-55mm),
// read with exiftool the way the program reads it, on the installed database.
TEST(lensIdentification, airportBracketIsIdentified)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!QDir(LENSFUN_SYSTEM_FOLDER).exists())
        GTEST_SKIP() << "lensfun data not installed";
    const QString photo = testSupport::testDataFile("brackets/airport_moving_people_3exp/IMG_0959.JPG");
    if (photo.isEmpty())
        GTEST_SKIP() << "airport bracket not in the sample folder";
    QProcess exiftool;
    // The options print bare values, one per line, with "-" for a missing tag and the focal length
    // as a plain number. Without -f a missing tag would shift the later lines, and the fixed
    // positions read below would be wrong.
    exiftool.start("exiftool", {"-s3", "-f", "-Model", "-LensID", "-FocalLength#", photo});
    ASSERT_TRUE(exiftool.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 3);
    lensfunDb db(LENSFUN_SYSTEM_FOLDER, QString());
    ASSERT_TRUE(db.load());
    const lensIdentification_t id =
        identifyCameraAndLens(db, lines.at(0).trimmed(), lines.at(1).trimmed(), lines.at(2).trimmed().toDouble());
    EXPECT_EQ(id.result, LENS_IDENTIFIED);
    ASSERT_GE(id.camera, 0);
    ASSERT_GE(id.lens, 0);
    EXPECT_EQ(db.cameraAt(id.camera).model, "Canon EOS REBEL T2i");
    EXPECT_TRUE(db.lensAt(id.lens).model.contains("EF-S 18-55mm")) << qPrintable(db.lensAt(id.lens).model);
}
