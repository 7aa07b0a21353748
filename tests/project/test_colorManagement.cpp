// Colour management: the generated stock profiles, transforms between them,
// the one-input-profile rule, display profile fallbacks, profiles that
// convert one way only, the custom Radiance profile and transforms used by
// workers while the GUI thread rebuilds them.

#include "project/processingProject.h"

#include "app/programOptionsSettings.h"
#include "widgets/colorSample.h"
#include "widgets/styledMessageBox.h"

#include "testSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <array>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <lcms2.h>

namespace {

const char *const stockFiles[] = {"sRGB.icm", "AdobeRGB1998.icc", "WideGamutRGB.icc",
                                  "ProPhotoRGB.icm", "AppleRGB.icc", "ColorMatchRGB.icc",
                                  "DCI-P3.icc"};

cmsHPROFILE open(const QString &path)
{
    return cmsOpenProfileFromFile(QFile::encodeName(path).constData(), "r");
}

// XYZ (D50 connection space) of one 8-bit RGB value in a profile.
cmsCIEXYZ toXYZ(cmsHPROFILE rgb, uint8_t r, uint8_t g, uint8_t b)
{
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM t = cmsCreateTransform(rgb, TYPE_RGB_8, xyz, TYPE_XYZ_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    const uint8_t in[3] = {r, g, b};
    cmsCIEXYZ out = {0, 0, 0};
    if (t) {
        cmsDoTransform(t, in, &out, 1);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(xyz);
    return out;
}

class colorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch = testSupport::freshDir();
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = scratch;
        options->colorManagement.enabled = true;
        options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
        optionsInstance = options.get();
        // The project shows no box: its messages go to its handler.
        styledMessageBox::setMessageHook([this](int, const QString &, const QString &text, int) {
            boxes << text;
            return int(styledMessageBox::Ok);
        });
        project.reset(new processingProject(nullptr));
        project->messageHandler = [this](projectMessage_t, const QString &text) { messages << text; };
    }
    void TearDown() override
    {
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
        project.reset();
        styledMessageBox::setMessageHook(styledMessageBox::messageHook_t());
        optionsInstance = nullptr;
    }

    // A photo whose own profile file is a copy of a stock profile.
    photoInfo_t photoWithProfile(int id, const char *stock)
    {
        photoInfo_t p;
        p.id = id;
        p.profilePath = project->sessionDirPath() + QStringLiteral("~profile%1.icc").arg(id);
        QFile::copy(processingProject::stockProfilePath(stock), p.profilePath);
        return p;
    }

    QString scratch;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    QStringList messages;
    QStringList boxes; // message boxes shown (none expected)
};

} // namespace

TEST(colorProfiles, generatedStockProfilesAreRgbAndDistinct)
{
    QStringList descriptions;
    for (const char *name : stockFiles) {
        const QString path = processingProject::stockProfilePath(name);
        ASSERT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
        cmsHPROFILE p = open(path);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData) << name;
        EXPECT_EQ(cmsGetDeviceClass(p), cmsSigDisplayClass) << name;
        QString html;
        descriptions << profileDescription(p, &html);
        EXPECT_TRUE(html.startsWith("<b>" + descriptions.last() + "</b><br>Lumidra<br>")) << name;
        cmsCloseProfile(p);
    }
    descriptions.removeDuplicates();
    EXPECT_EQ(descriptions.size(), 7);
}

TEST(colorProfiles, srgbWhiteAndPrimaries)
{
    cmsHPROFILE srgb = open(processingProject::stockProfilePath("sRGB.icm"));
    ASSERT_NE(srgb, nullptr);
    struct row { uint8_t r, g, b; double X, Y, Z; };
    // The sRGB primaries and white adapted to D50 (Bradford), as the ICC
    // connection space holds them.
    const row rows[] = {
        {255, 255, 255, 0.9642, 1.0000, 0.8249},
        {255, 0, 0, 0.4360, 0.2225, 0.0139},
        {0, 255, 0, 0.3851, 0.7169, 0.0971},
        {0, 0, 255, 0.1431, 0.0606, 0.7139},
        {0, 0, 0, 0.0, 0.0, 0.0},
    };
    for (const row &r : rows) {
        const cmsCIEXYZ xyz = toXYZ(srgb, r.r, r.g, r.b);
        EXPECT_NEAR(xyz.X, r.X, 0.002) << int(r.r) << "," << int(r.g) << "," << int(r.b);
        EXPECT_NEAR(xyz.Y, r.Y, 0.002) << int(r.r) << "," << int(r.g) << "," << int(r.b);
        EXPECT_NEAR(xyz.Z, r.Z, 0.002) << int(r.r) << "," << int(r.g) << "," << int(r.b);
    }
    // Mid grey follows the sRGB curve: 50% signal is 21.4% luminance.
    EXPECT_NEAR(toXYZ(srgb, 128, 128, 128).Y, 0.2158, 0.002);
    cmsCloseProfile(srgb);
}

TEST_F(colorTest, transformsBetweenStockProfiles)
{
    options->colorManagement.inputProfile = 2; // Adobe RGB (1998) input
    options->colorManagement.outputProfile = 1; // sRGB display
    const photoInfo_t photo;
    ASSERT_TRUE(project->setMonitorProfile(photo));
    EXPECT_TRUE(project->transformsAreValid());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(project->inputProfileHtml.contains("Adobe RGB (1998)"));

    struct row { processingProject::colorTransform_t t; uint8_t in[3]; uint8_t out[3]; };
    const row rows[] = {
        {processingProject::TRANSFORM_TO_SRGB_8, {255, 255, 255}, {255, 255, 255}},
        {processingProject::TRANSFORM_TO_SRGB_8, {219, 0, 0}, {255, 0, 0}},
        {processingProject::TRANSFORM_TO_MONITOR_8, {219, 0, 0}, {255, 0, 0}},
        {processingProject::TRANSFORM_FROM_MONITOR_8, {255, 0, 0}, {219, 0, 0}},
        {processingProject::TRANSFORM_FROM_MONITOR_8, {255, 255, 255}, {255, 255, 255}},
    };
    for (const row &r : rows) {
        uint8_t out[3] = {1, 2, 3};
        ASSERT_TRUE(project->doTransform(r.t, r.in, out, 1));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[c], r.out[c], 2) << int(r.t) << " channel " << c;
    }
    const uint16_t white16[3] = {65535, 65535, 65535};
    uint16_t out16[3] = {};
    ASSERT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_SRGB_16, white16, out16, 1));
    for (uint16_t v : out16)
        EXPECT_NEAR(v, 65535, 40);
    const uint8_t bgra[4] = {255, 255, 255, 255};
    uint8_t outBgra[4] = {};
    EXPECT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_MONITOR_BGRA, bgra, outBgra, 1));

    project->deleteProfileTransform();
    uint8_t out[3];
    EXPECT_FALSE(project->doTransform(processingProject::TRANSFORM_TO_SRGB_8, rows[0].in, out, 1));
}

TEST_F(colorTest, mismatchedInputProfileIsRefused)
{
    options->colorManagement.inputProfile = 0; // each photo's own profile
    photoInfo_t first = photoWithProfile(1, "sRGB.icm");
    photoInfo_t second = photoWithProfile(2, "AdobeRGB1998.icc");
    photoInfo_t third = photoWithProfile(3, "sRGB.icm");

    EXPECT_EQ(project->checkInputProfile(first, 0, 0), 0);
    EXPECT_EQ(project->inputProfileDescription, "sRGB");
    EXPECT_EQ(project->checkInputProfile(second, 1, 1), 2);
    EXPECT_FALSE(QFile::exists(second.profilePath));
    EXPECT_TRUE(QFile::exists(first.profilePath));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first(), "Color profiles of all photos in the sequence must be the same.");
    EXPECT_EQ(project->lastErrorMessage, messages.first());
    EXPECT_EQ(project->checkInputProfile(third, 1, 1), 0);

    // Quiet: the same refusal without a box.
    project->quiet = true;
    photoInfo_t fourth = photoWithProfile(4, "ProPhotoRGB.icm");
    EXPECT_EQ(project->checkInputProfile(fourth, 2, 2), 2);
    EXPECT_EQ(messages.size(), 1);

    // An unreadable profile file is refused as well.
    photoInfo_t broken;
    broken.profilePath = project->sessionDirPath() + "~profile9.icc";
    testSupport::writeFile(broken.profilePath, "not a profile");
    EXPECT_EQ(project->checkInputProfile(broken, 2, 2), 2);
    EXPECT_EQ(project->lastErrorMessage, "Error while loading input color profile.");
}

// An RGB profile of the given primaries and tone curve (gamma 0: the sRGB
// curve) under its own name, as another program would embed it.
void writeNamedProfile(const QString &path, const char *description, double gamma,
                       double redX = 0.64, double redY = 0.33, double whiteX = 0.3127, double whiteY = 0.3290)
{
    const cmsCIExyY white = {whiteX, whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries = {{redX, redY, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    ASSERT_NE(profile, nullptr);
    cmsMLU *text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    ASSERT_TRUE(cmsSaveProfileToFile(profile, QFile::encodeName(path).constData()));
    cmsCloseProfile(profile);
}

// Photos in one colour space are one sequence whatever their profiles are
// called: sRGB embedded under another name (or, as a photo without a profile
// gets it, the stock sRGB) beside the stock sRGB, in either order. A profile
// of other colours (another tone curve, another red) under another name
// stays refused. The same holds for camera profiles that convert from the
// device only, which nothing can be converted to.
TEST_F(colorTest, theSameColourSpaceUnderAnotherNameIsAccepted)
{
    options->colorManagement.inputProfile = 0; // each photo's own profile
    const QString builtIn = scratch + "/builtin.icc", linear = scratch + "/linear.icc",
                  wideRed = scratch + "/widered.icc";
    writeNamedProfile(builtIn, "sRGB built-in", 0);
    writeNamedProfile(linear, "sRGB linear", 1.0);
    writeNamedProfile(wideRed, "sRGB wide red", 0, 0.70, 0.29);
    // Profiles without a name say nothing by their (equal, empty) names.
    const QString unnamed = scratch + "/unnamed.icc", unnamedWideRed = scratch + "/unnamedwidered.icc";
    writeNamedProfile(unnamed, "", 0);
    writeNamedProfile(unnamedWideRed, "", 0, 0.70, 0.29);
    // Camera profiles that convert from the device only: two names for the
    // colours of sRGB, one for the wide red.
    const QString cameraA = scratch + "/cameraA.icc", cameraB = scratch + "/cameraB.icc",
                  cameraWideRed = scratch + "/camerawidered.icc";
    ASSERT_TRUE(testSupport::writeFile(cameraA, testSupport::oneWayRgbProfile(builtIn, true, "Camera A")));
    ASSERT_TRUE(testSupport::writeFile(cameraB, testSupport::oneWayRgbProfile(builtIn, true, "Camera B")));
    ASSERT_TRUE(testSupport::writeFile(cameraWideRed, testSupport::oneWayRgbProfile(wideRed, true, "Camera C")));
    auto photo = [this](int id, const QString &profile) {
        photoInfo_t p;
        p.id = id;
        p.profilePath = project->sessionDirPath() + QStringLiteral("~profile%1.icc").arg(id);
        QFile::copy(profile, p.profilePath);
        return p;
    };
    const QString stock = processingProject::stockProfilePath("sRGB.icm");
    const struct {
        QString first, later;
        int status;
    } cases[] = {
        {builtIn, stock, 0}, {stock, builtIn, 0}, {builtIn, linear, 2}, {builtIn, wideRed, 2}, {stock, linear, 2},
        {unnamed, unnamed, 0}, {unnamed, stock, 0}, {unnamed, unnamedWideRed, 2},
        {cameraA, cameraB, 0}, {cameraA, stock, 0}, {stock, cameraA, 0}, {cameraA, cameraWideRed, 2},
    };
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(QString(QFileInfo(c.first).fileName() + " then " + QFileInfo(c.later).fileName()).toStdString());
        messages.clear();
        photoInfo_t first = photo(++id, c.first), later = photo(++id, c.later), again = photo(++id, c.later);
        ASSERT_EQ(project->checkInputProfile(first, 0, 0), 0);
        EXPECT_EQ(project->checkInputProfile(later, 1, 1), c.status);
        EXPECT_EQ(QFile::exists(later.profilePath), c.status == 0);
        // The second photo of that profile is judged as the first was.
        EXPECT_EQ(project->checkInputProfile(again, 2, 2), c.status);
        EXPECT_EQ(messages.size(), c.status == 0 ? 0 : 2) << messages.join('|').toStdString();
    }
}

// Camera profiles (from the device only) are told apart by the colours
// they give. The sRGB written by another program, its numbers rounded
// otherwise, is the same space; sRGB's primaries with another tone curve or
// another white are not, though close (a difference plain in the shadows or
// in every saturated colour).
TEST_F(colorTest, cameraProfilesCloseToSrgbAreToldApartByTheirColours)
{
    options->colorManagement.inputProfile = 0; // each photo's own profile
    const QString builtIn = scratch + "/builtin.icc", gamma22 = scratch + "/gamma22.icc",
                  whiteD50 = scratch + "/whiteD50.icc", whiteD55 = scratch + "/whiteD55.icc";
    writeNamedProfile(builtIn, "sRGB built-in", 0);
    writeNamedProfile(gamma22, "sRGB gamma 2.2", 2.2);
    writeNamedProfile(whiteD50, "sRGB D50", 0, 0.64, 0.33, 0.3457, 0.3585);
    writeNamedProfile(whiteD55, "sRGB D55", 0, 0.64, 0.33, 0.3324, 0.3474);
    // Installed with the system's printing tools, where present.
    const QString otherTool = QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc");
    const struct {
        QString from;
        int status;
    } cases[] = {
        {processingProject::stockProfilePath("sRGB.icm"), 0}, {otherTool, 0}, {gamma22, 2}, {whiteD50, 2},
        {whiteD55, 2}, {processingProject::stockProfilePath("AdobeRGB1998.icc"), 2},
    };
    const QByteArray reference = testSupport::oneWayRgbProfile(builtIn, true, "Camera sRGB");
    ASSERT_FALSE(reference.isEmpty());
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(QFileInfo(c.from).fileName().toStdString());
        if (!QFile::exists(c.from)) {
            std::printf("%s is not installed: that comparison is left out\n", qPrintable(c.from));
            continue;
        }
        const QByteArray camera = testSupport::oneWayRgbProfile(c.from, true, "Camera other");
        ASSERT_FALSE(camera.isEmpty());
        // Either one first: the comparison goes both ways.
        for (const bool referenceFirst : {true, false}) {
            messages.clear();
            photoInfo_t first, later;
            first.id = ++id;
            later.id = ++id;
            first.profilePath = project->sessionDirPath() + QStringLiteral("~profile%1.icc").arg(first.id);
            later.profilePath = project->sessionDirPath() + QStringLiteral("~profile%1.icc").arg(later.id);
            ASSERT_TRUE(testSupport::writeFile(first.profilePath, referenceFirst ? reference : camera));
            ASSERT_TRUE(testSupport::writeFile(later.profilePath, referenceFirst ? camera : reference));
            ASSERT_EQ(project->checkInputProfile(first, 0, 0), 0);
            EXPECT_EQ(project->checkInputProfile(later, 1, 1), c.status) << referenceFirst;
            EXPECT_EQ(messages.size(), c.status == 0 ? 0 : 1) << messages.join('|').toStdString();
        }
    }
}

// The photo colour space changed with photos in the project: the photos
// are now read in the chosen space, and a photo added afterwards is read in
// it too, so it belongs to the sequence; changed back, the same.
TEST_F(colorTest, aPhotoAddedAfterThePhotoColourSpaceChangedBelongs)
{
    options->colorManagement.inputProfile = 0; // each photo's own profile
    photoInfo_t first = photoWithProfile(1, "sRGB.icm");
    ASSERT_EQ(project->checkInputProfile(first, 0, 0), 0);
    project->photos.append(first); // the project's first photo, as loading leaves it
    ASSERT_TRUE(project->setMonitorProfile(first));
    const struct {
        int setting;
        const char *ownProfile;
    } steps[] = {{2, "sRGB.icm"}, {4, "AdobeRGB1998.icc"}, {0, "sRGB.icm"}};
    int id = 1;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.setting);
        options->colorManagement.inputProfile = s.setting; // as the window's menu sets it
        ASSERT_TRUE(project->setMonitorProfile(first));
        photoInfo_t added = photoWithProfile(++id, s.ownProfile);
        EXPECT_EQ(project->checkInputProfile(added, id - 1, id - 1), 0);
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        messages.clear();
    }
    // A photo of another space is still refused under "as embedded".
    photoInfo_t other = photoWithProfile(++id, "ProPhotoRGB.icm");
    EXPECT_EQ(project->checkInputProfile(other, id - 1, id - 1), 2);
}

TEST_F(colorTest, nonRgbMonitorProfileFallsBackToSrgb)
{
    cmsToneCurve *g = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), g);
    cmsFreeToneCurve(g);
    const QString grayPath = scratch + "/gray monitor.icc";
    ASSERT_TRUE(cmsSaveProfileToFile(gray, QFile::encodeName(grayPath).constData()));
    cmsCloseProfile(gray);

    options->colorManagement.outputProfile = 0;
    options->colorManagement.customMonitorProfile = grayPath;
    const photoInfo_t photo;
    // Refused and named; the transforms are made with sRGB for the display.
    EXPECT_TRUE(project->setMonitorProfile(photo));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first(), "Error while loading monitor color profile.<br><br>"
                                "The color profile is not RGB.<br><br>gray monitor.icc");
    EXPECT_EQ(options->colorManagement.outputProfile, 1);
    EXPECT_TRUE(options->colorManagement.customMonitorProfile.isEmpty());
    EXPECT_TRUE(project->transformsAreValid());
    EXPECT_TRUE(project->outputProfileHtml.startsWith("<b>sRGB</b>"));
    EXPECT_TRUE(project->setMonitorProfile(photo)); // now sRGB
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(colorTest, missingCustomMonitorProfileSilentlyUsesSrgb)
{
    options->colorManagement.outputProfile = 0;
    options->colorManagement.customMonitorProfile = scratch + "/gone.icc";
    EXPECT_TRUE(project->setMonitorProfile(photoInfo_t()));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(options->colorManagement.outputProfile, 1);
    EXPECT_TRUE(options->colorManagement.customMonitorProfile.isEmpty());
}

TEST_F(colorTest, rawAndRadianceInputProfiles)
{
    // RAW with colour space 3 (Wide Gamut): the stock file is copied.
    photoInfo_t raw;
    raw.profilePath = project->sessionDirPath() + "~profile1.icc";
    project->rawColorSpaceCode = 3;
    EXPECT_EQ(project->createInputProfile(raw, 4), 0);
    EXPECT_EQ(testSupport::readFile(raw.profilePath),
              testSupport::readFile(processingProject::stockProfilePath("WideGamutRGB.icc")));

    // Radiance with primaries and colour space 0: a gamma-2.2 profile of them.
    photoInfo_t hdr;
    hdr.profilePath = project->sessionDirPath() + "~profile2.icc";
    const double srgbPrimaries[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    std::copy(srgbPrimaries, srgbPrimaries + 8, project->radiancePrimaries);
    project->radiancePrimariesSet = true;
    project->hdrColorSpaceCode = 0;
    EXPECT_EQ(project->createInputProfile(hdr, 6), 0);
    cmsHPROFILE custom = open(hdr.profilePath);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(cmsGetColorSpace(custom), cmsSigRgbData);
    const cmsCIEXYZ red = toXYZ(custom, 255, 0, 0);
    EXPECT_NEAR(red.X, 0.4360, 0.003);
    EXPECT_NEAR(red.Y, 0.2225, 0.003);
    // Gamma 2.2 rather than the sRGB curve: mid grey 128 gives (128/255)^2.2.
    EXPECT_NEAR(toXYZ(custom, 128, 128, 128).Y, std::pow(128 / 255.0, 2.2), 0.003);
    cmsCloseProfile(custom);

    // Without primaries, code 0 is sRGB; other types get nothing.
    project->radiancePrimariesSet = false;
    EXPECT_EQ(project->createInputProfile(hdr, 6), 0);
    EXPECT_EQ(testSupport::readFile(hdr.profilePath),
              testSupport::readFile(processingProject::stockProfilePath("sRGB.icm")));
    photoInfo_t jpeg;
    jpeg.profilePath = project->sessionDirPath() + "~profile3.icc";
    EXPECT_EQ(project->createInputProfile(jpeg, 0), 0);
    EXPECT_FALSE(QFile::exists(jpeg.profilePath));
}

TEST_F(colorTest, workersNeverUseADeletedTransform)
{
    options->colorManagement.inputProfile = 2;
    ASSERT_TRUE(project->setMonitorProfile(photoInfo_t()));
    std::atomic<bool> stop{false};
    std::atomic<int> transformed{0};
    QList<QFuture<void>> workers;
    for (int w = 0; w < 4; ++w) {
        workers << QtConcurrent::run([&]() {
            std::vector<uint8_t> row(3 * 256, 200), out(3 * 256);
            while (!stop) {
                if (project->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, row.data(),
                                         out.data(), 256))
                    ++transformed;
            }
        });
    }
    // The GUI thread rebuilds and deletes the transforms meanwhile (any use
    // of a freed transform is caught by the address sanitizer).
    for (int i = 0; i < 30; ++i) {
        options->colorManagement.outputProfile = 1 + i % 5;
        ASSERT_TRUE(project->setMonitorProfile(photoInfo_t()));
        if (i % 3 == 0)
            project->deleteProfileTransform();
    }
    stop = true;
    for (QFuture<void> &f : workers)
        f.waitForFinished();
    EXPECT_GT(transformed.load(), 0);
}

namespace {

// One 8-bit colour through a transform between two stock profiles, as the
// project should give it with the fixture's settings.
std::array<uint8_t, 3> between(const char *from, const char *to, std::array<uint8_t, 3> colour)
{
    cmsHPROFILE a = open(processingProject::stockProfilePath(from)), b = open(processingProject::stockProfilePath(to));
    cmsHTRANSFORM t = a && b ? cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0)
                             : nullptr;
    std::array<uint8_t, 3> out = {0, 0, 0};
    if (t) {
        cmsDoTransform(t, colour.data(), out.data(), 1);
        cmsDeleteTransform(t);
    }
    for (cmsHPROFILE p : {a, b})
        if (p)
            cmsCloseProfile(p);
    return out;
}

void expectNear(const uint8_t *got, const std::array<uint8_t, 3> &expected, int tolerance)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], expected[c], tolerance) << "channel " << c;
}

} // namespace

// A photo whose embedded profile reads colours but cannot be converted to
// (a camera profile of a table one way): the photos are still read through
// it, shown and saved as its colours say. Only the way back from the screen
// to the photo's space is missing: a colour picked on the screen is then
// taken as it is, and the project and swatch say there is no way back.
// The next photos of that profile, a change to another photo colour space
// and back find the same.
TEST_F(colorTest, aPhotoProfileThatOnlyReadsColoursStillReadsThePhoto)
{
    const QString adobe = processingProject::stockProfilePath("AdobeRGB1998.icc");
    const QByteArray camera = testSupport::oneWayRgbProfile(adobe, true, "Camera Adobe RGB");
    ASSERT_FALSE(camera.isEmpty());
    options->colorManagement.inputProfile = 0; // each photo's own profile
    options->colorManagement.outputProfile = 4; // ColorMatch RGB display
    auto photo = [&](int id) {
        photoInfo_t p;
        p.id = id;
        p.profilePath = project->sessionDirPath() + QStringLiteral("~profile%1.icc").arg(id);
        testSupport::writeFile(p.profilePath, camera);
        return p;
    };
    const std::array<uint8_t, 3> colour = {120, 150, 100};
    const std::array<uint8_t, 3> saved = between("AdobeRGB1998.icc", "sRGB.icm", colour);
    const std::array<uint8_t, 3> shown = between("AdobeRGB1998.icc", "ColorMatchRGB.icc", colour);
    ASSERT_NE(saved, colour);

    photoInfo_t first = photo(1);
    ASSERT_EQ(project->checkInputProfile(first, 0, 0), 0);
    project->photos.append(first);
    const struct {
        const char *step;
        int setting;
        bool ahead; // the transforms made before they are asked for
        bool wayBack;
    } steps[] = {
        {"first photo", 0, false, false}, {"made ahead", 0, true, false}, {"stock Adobe RGB", 2, false, true},
        {"own profile again", 0, false, false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        options->colorManagement.inputProfile = s.setting;
        if (s.ahead)
            project->prepareTransformsAhead(first.profilePath);
        ASSERT_TRUE(project->setMonitorProfile(first));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        ASSERT_TRUE(project->transformsAreValid());
        EXPECT_EQ(project->workingProfileFile(first).toStdString(),
                  (s.setting == 0 ? first.profilePath : processingProject::stockProfilePath("AdobeRGB1998.icc"))
                      .toStdString());
        uint8_t out[3] = {};
        ASSERT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_SRGB_8, colour.data(), out, 1));
        expectNear(out, saved, 2);
        ASSERT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, colour.data(), out, 1));
        expectNear(out, shown, 2);
        const uint16_t in16[3] = {uint16_t(colour[0] * 257), uint16_t(colour[1] * 257), uint16_t(colour[2] * 257)};
        uint16_t out16[3] = {};
        ASSERT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_SRGB_16, in16, out16, 1));
        EXPECT_NEAR(out16[0] / 257.0, saved[0], 2);
        const uint8_t bgra[4] = {colour[2], colour[1], colour[0], 255};
        uint8_t outBgra[4] = {};
        ASSERT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_MONITOR_BGRA, bgra, outBgra, 1));
        EXPECT_NEAR(outBgra[2], shown[0], 2);
        EXPECT_EQ(project->doTransform(processingProject::TRANSFORM_FROM_MONITOR_8, shown.data(), out, 1), s.wayBack);

        // A colour picked on the screen: brought back into the working
        // space where the way exists, else kept as picked.
        colorSample swatch(false, false);
        swatch.setDisplayProject(project.get());
        const QColor picked(shown[0], shown[1], shown[2]);
        swatch.setColor(true, picked, Qt::black);
        EXPECT_EQ(project->convertsFromMonitor(), s.wayBack);
        EXPECT_EQ(swatch.convertsFromDisplay(), s.wayBack);
        if (s.wayBack) {
            EXPECT_NEAR(swatch.primaryColor().red(), colour[0], 2);
            EXPECT_NEAR(swatch.primaryDisplayColor().red(), picked.red(), 2);
        } else {
            EXPECT_EQ(swatch.primaryColor(), picked);
        }
    }
    // A later photo of the same profile joins the sequence.
    photoInfo_t second = photo(2);
    EXPECT_EQ(project->checkInputProfile(second, 1, 1), 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

// A monitor profile needs only the way from the working space to the
// monitor. One that converts to the monitor alone serves; one that converts
// from it alone is refused for what it is, and sRGB stands in. Chosen again
// after each other, each is judged as the first time.
TEST_F(colorTest, aMonitorProfileThatConvertsOneWay)
{
    const QString toMonitor = scratch + "/to monitor.icc", fromMonitor = scratch + "/from monitor.icc";
    const QString p3 = processingProject::stockProfilePath("DCI-P3.icc");
    ASSERT_TRUE(testSupport::writeFile(toMonitor, testSupport::oneWayRgbProfile(p3, false, "Monitor P3 out")));
    ASSERT_TRUE(testSupport::writeFile(fromMonitor, testSupport::oneWayRgbProfile(p3, true, "Monitor P3 in")));
    options->colorManagement.inputProfile = 2; // Adobe RGB
    const std::array<uint8_t, 3> colour = {120, 150, 100};
    const std::array<uint8_t, 3> onP3 = between("AdobeRGB1998.icc", "DCI-P3.icc", colour);
    const std::array<uint8_t, 3> onSrgb = between("AdobeRGB1998.icc", "sRGB.icm", colour);
    ASSERT_NE(onP3, onSrgb);
    const struct {
        const QString &file;
        bool accepted;
    } steps[] = {{fromMonitor, false}, {toMonitor, true}, {fromMonitor, false}, {toMonitor, true}, {toMonitor, true}};
    const photoInfo_t photo;
    for (const auto &s : steps) {
        SCOPED_TRACE(QFileInfo(s.file).fileName().toStdString());
        messages.clear();
        options->colorManagement.outputProfile = 0;
        options->colorManagement.customMonitorProfile = s.file;
        EXPECT_TRUE(project->setMonitorProfile(photo));
        ASSERT_TRUE(project->transformsAreValid());
        uint8_t out[3] = {};
        ASSERT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, colour.data(), out, 1));
        if (s.accepted) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
            EXPECT_EQ(options->colorManagement.outputProfile, 0);
            EXPECT_EQ(options->colorManagement.customMonitorProfile.toStdString(), s.file.toStdString());
            EXPECT_TRUE(project->outputProfileHtml.startsWith("<b>Monitor P3 out</b>"));
            expectNear(out, onP3, 2);
            EXPECT_FALSE(project->doTransform(processingProject::TRANSFORM_FROM_MONITOR_8, out, out, 1));
            EXPECT_FALSE(project->convertsFromMonitor());
        } else {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages.first().toStdString(),
                      "Error while loading monitor color profile.<br><br>"
                      "The color profile converts colors from the device only, not to it.<br><br>from monitor.icc");
            EXPECT_EQ(options->colorManagement.outputProfile, 1);
            EXPECT_TRUE(options->colorManagement.customMonitorProfile.isEmpty());
            EXPECT_TRUE(project->outputProfileHtml.startsWith("<b>sRGB</b>"));
            expectNear(out, onSrgb, 1);
            EXPECT_TRUE(project->doTransform(processingProject::TRANSFORM_FROM_MONITOR_8, out, out, 1));
            EXPECT_TRUE(project->convertsFromMonitor());
        }
        uint8_t saved[3] = {};
        ASSERT_TRUE(project->doTransform(processingProject::TRANSFORM_TO_SRGB_8, colour.data(), saved, 1));
        expectNear(saved, onSrgb, 1);
    }
}
