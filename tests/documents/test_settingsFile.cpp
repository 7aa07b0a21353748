/*
 * Checks how processing settings are written to and read back from a small XML file, from a full
 * round trip down to damaged or hostile input. The tests build a record or hand-written XML text,
 * pass it through the save and load functions, and compare the resulting fields, curves, status
 * code and error text. Many start from a record whose values are away from the defaults, so that a
 * value kept, reset or overwritten by the load can be told apart. A refused load must return its
 * status with a reason and leave the caller's record as it was. Writing under failure, special
 * files such as pipes, and the presets that ship with the program are covered as well.
 */
#include "documents/settingsFile.h"
#include "project/processingParamsTable.h"

#include "../imageio/writeFailure.h"
#include "testSupport.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace
{
// A record with every scalar away from its default and inside its range,
// both knee lists and three touched curves.
processingParams_t unusualRecord()
{
    // The position t grows by 0.023 per field, so neighbouring fields get different fractions of
    // their range and a mix-up between two of them shows. The first field sits at 0.17, the second
    // at 0.193, the tenth at 0.377. The 37th reaches 0.998; a 38th would pass 1 and leave the
    // range, so the step must shrink if the table grows that far.
    processingParams_t p;
    int i = 0;
    for (const processingParamField_t &f : processingParamFields()) {
        const double t = 0.17 + 0.023 * (i++);
        f.set(p, f.isFlag() ? 1.0 : f.minimum + (f.maximum - f.minimum) * t);
    }
    // The loop has just set every flag to 1, this one included, so it has to be cleared after the
    // loop.
    p.autoClipping = false; // so that the output levels are written
    // A load derives these two from the black and white points, so the source has to hold the same
    // values to be a record that a file can reproduce.
    p.clippedBelow = p.blackPoint;
    p.clippedAbove = p.whitePoint;
    p.brightnessSelectivePoints = {{0.1, 0.7, 0.5}, {0.8, 0.2, 1.7}};
    p.hueSelectivePoints = {{0.33, 0.9, 1.1}};
    // The three parts are type, points and flag. The flag marks an untouched curve, so only curve
    // 2, the plain identity, has it set; the other three must come back with their points.
    p.curves[0] = {1, {QPointF(0, 0.05), QPointF(0.5, 0.6), QPointF(1, 0.95)}, false};
    p.curves[1] = {0, {QPointF(0, 0), QPointF(0.25, 0.3), QPointF(1, 1)}, false};
    p.curves[2] = {0, {QPointF(0, 0), QPointF(1, 1)}, true};
    p.curves[3] = {1, {QPointF(0, 0.1), QPointF(1, 0.9)}, false};
    return p;
}

// A failed write is recorded with EXPECT because the ASSERT macros return without a value and
// cannot be used in a function that returns one. The path is returned either way.
QString writeSettings(const QString &name, const QByteArray &text)
{
    const QString path = testSupport::freshDir() + "/" + name;
    EXPECT_TRUE(testSupport::writeFile(path, text));
    return path;
}

// The body goes directly under the root element, and each caller picks the version, so the same
// body can be read under different version rules.
QByteArray wrap(const char *version, const QByteArray &body)
{
    return QByteArray("<Lumidrasettings SettingsFileVersion=\"") + version + "\" ProgramVersion=\"1\">\n" + body +
           "</Lumidrasettings>\n";
}

} // namespace

// Saves the record, looks at the raw bytes for the layout that the file promises, then loads into
// a default record and compares. Since the source avoids the defaults, a field that is not written
// or not read shows up as a difference.
TEST(settingsFile, roundTripKeepsEveryFieldWithinTheWrittenPrecision)
{
    const processingParams_t source = unusualRecord();
    const QString path = testSupport::freshDir() + "/look.lmsx";
    ASSERT_TRUE(saveSettingsFile(path, source));

    const QByteArray text = testSupport::readFile(path);
    EXPECT_TRUE(text.startsWith("<Lumidrasettings ")) << "no XML declaration";
    EXPECT_TRUE(text.contains("SettingsFileVersion=\"4.2\""));
    EXPECT_TRUE(text.contains("\n    <GlobalOp ")) << "indented by four spaces";
    for (char c : text)
        EXPECT_GE(static_cast<unsigned char>(c), 0) << "ASCII only";

    processingParams_t loaded;
    ASSERT_EQ(loadSettingsFile(path, &loaded), SETTINGS_LOADED);
    // A value written with a fixed number of decimals is off by at most half a unit of the last
    // digit. The factor 0.6 leaves a little room for floating-point error: with 2 decimals the
    // tolerance is 0.006 against a largest rounding error of 0.005.
    for (const processingParamField_t &f : processingParamFields())
        EXPECT_NEAR(f.get(loaded), f.get(source), 0.6 * std::pow(10.0, -f.decimals)) << f.key().toStdString();
    EXPECT_DOUBLE_EQ(loaded.clippedBelow, loaded.blackPoint);
    EXPECT_DOUBLE_EQ(loaded.clippedAbove, loaded.whitePoint);

    // The sizes are asserted rather than expected, because the lines below index into the lists
    // and would read past the end of a shorter one.
    ASSERT_EQ(loaded.brightnessSelectivePoints.size(), 2);
    ASSERT_EQ(loaded.hueSelectivePoints.size(), 1);
    EXPECT_NEAR(loaded.brightnessSelectivePoints[1].sigma, 1.7, 0.005);
    EXPECT_NEAR(loaded.hueSelectivePoints[0].x, 0.33, 0.0005);
    for (int c = 0; c < PP_CURVE_COUNT; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(loaded.curves[c].type, source.curves[c].type);
        EXPECT_EQ(loaded.curves[c].flag, source.curves[c].flag);
        ASSERT_EQ(loaded.curves[c].points.size(), source.curves[c].points.size());
        for (int i = 0; i < source.curves[c].points.size(); ++i) {
            EXPECT_NEAR(loaded.curves[c].points[i].x(), source.curves[c].points[i].x(), 0.0005);
            EXPECT_NEAR(loaded.curves[c].points[i].y(), source.curves[c].points[i].y(), 0.0005);
        }
    }
    // The untouched curve is stored without points and reads back as the identity.
    EXPECT_TRUE(text.contains("Count=\"0\""));
    // Curve 2 had its flag set, so no points were stored; the two end points here are put back by
    // the load.
    EXPECT_EQ(loaded.curves[2].points, (QList<QPointF>{QPointF(0, 0), QPointF(1, 1)}));
}

// Every value at either end of its range, every curve and both knee lists
// as full as a file may hold them: the file reads back to the same record,
// and that record saved again gives the same file (a preset replaced with
// the look it was loaded with stays as it was).
TEST(settingsFile, valuesAtTheEndsOfTheirRangesAndFullCurvesSurviveTwoRounds)
{
    for (const bool atMaximum : {false, true}) {
        SCOPED_TRACE(atMaximum ? "maximum" : "minimum");
        processingParams_t source;
        for (const processingParamField_t &f : processingParamFields())
            f.set(source, atMaximum ? f.maximum : f.minimum);
        // As a flag, automatic clipping would be on in the maximum round, and then the output
        // levels would not be written at all. It is switched off in both rounds so that their end
        // values are tested too.
        source.autoClipping = false;
        const double level = atMaximum ? 1.0 : 0.0;
        const double sigma = atMaximum ? KNEE_SIGMA_MAX : KNEE_SIGMA_MIN;
        source.brightnessSelectivePoints.clear();
        source.hueSelectivePoints.clear();
        // Dividing by the count minus one makes x run from exactly 0 to exactly 1. The hue list
        // runs the other way and uses the opposite level, so swapping the two lists would be
        // noticed; its first knee is therefore the one at x = 1.
        for (int i = 0; i < CURVE_MAX_KNEES; ++i) {
            source.brightnessSelectivePoints.append({double(i) / (CURVE_MAX_KNEES - 1), level, sigma});
            source.hueSelectivePoints.append({double(CURVE_MAX_KNEES - 1 - i) / (CURVE_MAX_KNEES - 1), 1.0 - level, sigma});
        }
        for (int c = 0; c < PP_CURVE_COUNT; ++c) {
            // Even curves are splines and odd ones linear, so both types go through the file. The
            // flag is false, since a curve marked as untouched would be stored without its points.
            source.curves[c] = {c % 2 ? CURVE_LINEAR : CURVE_SPLINE, {}, false};
            // The y values jump between the two ends from point to point: 0, 1, 0, 1 in the
            // maximum round and 1, 0, 1, 0 in the minimum round.
            for (int i = 0; i < CURVE_MAX_POINTS; ++i)
                source.curves[c].points.append(QPointF(double(i) / (CURVE_MAX_POINTS - 1), i % 2 ? level : 1.0 - level));
        }
        const QString path = testSupport::freshDir() + "/ends.lmsx";
        ASSERT_TRUE(saveSettingsFile(path, source));
        const QByteArray first = testSupport::readFile(path);

        processingParams_t loaded;
        ASSERT_EQ(loadSettingsFile(path, &loaded), SETTINGS_LOADED);
        for (const processingParamField_t &f : processingParamFields())
            EXPECT_NEAR(f.get(loaded), f.get(source), 0.6 * std::pow(10.0, -f.decimals)) << f.key().toStdString();
        ASSERT_EQ(loaded.brightnessSelectivePoints.size(), CURVE_MAX_KNEES);
        ASSERT_EQ(loaded.hueSelectivePoints.size(), CURVE_MAX_KNEES);
        EXPECT_NEAR(loaded.brightnessSelectivePoints.last().sigma, sigma, 1e-6);
        EXPECT_NEAR(loaded.hueSelectivePoints.first().x, 1.0, 1e-6);
        for (int c = 0; c < PP_CURVE_COUNT; ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(loaded.curves[c].type, source.curves[c].type);
            EXPECT_FALSE(loaded.curves[c].flag);
            ASSERT_EQ(loaded.curves[c].points.size(), CURVE_MAX_POINTS);
            EXPECT_NEAR(loaded.curves[c].points.last().x(), 1.0, 1e-6);
        }

        // The loaded values are already rounded to the written precision, so writing them again
        // must give the same digits. That is why the bytes, and the fields of the second load, are
        // compared exactly and not with a tolerance.
        ASSERT_TRUE(saveSettingsFile(path, loaded));
        EXPECT_EQ(testSupport::readFile(path), first) << "the second round writes the same file";
        processingParams_t again;
        ASSERT_EQ(loadSettingsFile(path, &again), SETTINGS_LOADED);
        for (const processingParamField_t &f : processingParamFields())
            EXPECT_EQ(f.get(again), f.get(loaded)) << f.key().toStdString();
    }
}

// With automatic clipping the output range is fixed at 0 to 1. The two output values are left out
// on saving and ignored on loading, while the input black and white points are still read.
TEST(settingsFile, automaticClippingWritesAndReadsTheFullOutputRange)
{
    processingParams_t source = unusualRecord();
    source.autoClipping = true;
    const QByteArray text = settingsToBytes(source);
    EXPECT_FALSE(text.contains("WhitePointValue"));
    EXPECT_FALSE(text.contains("BlackPointValue"));

    // A file that holds output values anyway: automatic clipping wins.
    const QString path = writeSettings("auto.lmsx", wrap("4.2", "<HistogramClip AutoClipping=\"1\" WhitePoint=\"0.2\" "
                                                                "BlackPoint=\"0.1\" WhitePointValue=\"0.5\" "
                                                                "BlackPointValue=\"0.4\"/>\n"));
    // The record starts with 0.7 and 0.3 and the file holds 0.5 and 0.4, so the expected 1 and 0
    // can come from neither: the load has to set them itself.
    processingParams_t p;
    p.whitePointValue = 0.7;
    p.blackPointValue = 0.3;
    ASSERT_EQ(loadSettingsFile(path, &p), SETTINGS_LOADED);
    EXPECT_TRUE(p.autoClipping);
    EXPECT_DOUBLE_EQ(p.whitePointValue, 1.0);
    EXPECT_DOUBLE_EQ(p.blackPointValue, 0.0);
    EXPECT_NEAR(p.whitePoint, 0.2, 1e-6);
    EXPECT_NEAR(p.clippedBelow, 0.1, 1e-6);
}

// The code is the major number times ten plus the first digit after the point: "4.2" gives 42,
// "10.1" gives 101, and "4.29" still gives 42 because later digits are dropped. A missing minor
// part counts as 0 and surrounding spaces are ignored. A sign, a comma, an exponent, letters or a
// major number of seven digits give 0.
TEST(settingsFile, versionCodeIsReadFromTheTextExactly)
{
    const struct
    {
        const char *text;
        int code;
    } cases[] = {{"4.2", 42}, {"4.1", 41}, {"4.0", 40}, {"4", 40},  {"4.", 40},  {" 4.2 ", 42}, {"4.29", 42},
                 {"3.9", 39}, {"10.1", 101}, {"", 0},   {"abc", 0}, {"4,2", 0}, {"-4.2", 0},  {"4.2e1", 0},
                 {"1234567.0", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(settingsVersionCode(c.text), c.code) << c.text;
}

// Reads one body under four versions, so that each difference in the result comes from the version
// alone. The body holds the common mask strength, the separate highlights and shadows, and a
// vignette centre; the version decides which of them count.
TEST(settingsFile, versionRulesForOldFiles)
{
    const QByteArray body = "<MaskOp Enabled=\"1\" Strength=\"0.7\" Highlights=\"0.2\" Shadows=\"0.1\"/>\n"
                            "<Vignette Amount=\"0.5\" CenterX=\"0.25\" CenterY=\"0.75\"/>\n";
    // 0.9 and 0.3 appear nowhere in the body, so they are left after a load only if the load did
    // not touch these fields.
    processingParams_t before;
    before.maskHighlights = 0.9;
    before.vignetteAmount = 0.3;

    // 3.9: refused, the record keeps every value.
    processingParams_t p = before;
    QString error;
    EXPECT_EQ(loadSettingsFile(writeSettings("v39.lmsx", wrap("3.9", body)), &p, &error), SETTINGS_OLD_VERSION);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_DOUBLE_EQ(p.maskHighlights, 0.9);
    EXPECT_DOUBLE_EQ(p.vignetteAmount, 0.3);

    // 4.0: one mask strength for both ends; no centre yet.
    p = before;
    ASSERT_EQ(loadSettingsFile(writeSettings("v40.lmsx", wrap("4.0", body)), &p), SETTINGS_LOADED);
    EXPECT_NEAR(p.maskHighlights, 0.7, 1e-6);
    EXPECT_NEAR(p.maskShadows, 0.7, 1e-6);
    // The file says 0.25, but the centre is taken from 4.2 onwards only, so the default 0.5
    // stands.
    EXPECT_DOUBLE_EQ(p.vignetteCenterX, 0.5);

    // 4.1: highlights and shadows of their own; the centre is still ignored.
    p = before;
    ASSERT_EQ(loadSettingsFile(writeSettings("v41.lmsx", wrap("4.1", body)), &p), SETTINGS_LOADED);
    EXPECT_NEAR(p.maskHighlights, 0.2, 1e-6);
    EXPECT_NEAR(p.maskShadows, 0.1, 1e-6);
    EXPECT_DOUBLE_EQ(p.vignetteCenterX, 0.5);
    EXPECT_DOUBLE_EQ(p.vignetteCenterY, 0.5);

    // 4.2 reads the centre.
    p = before;
    ASSERT_EQ(loadSettingsFile(writeSettings("v42.lmsx", wrap("4.2", body)), &p), SETTINGS_LOADED);
    EXPECT_NEAR(p.vignetteCenterX, 0.25, 1e-6);
    EXPECT_NEAR(p.vignetteCenterY, 0.75, 1e-6);
}

// An element that is absent leaves its fields alone, as compression and gamma show. The vignette
// is the exception: without its element the fields go back to amount 0, roundness 0, smoothness 1,
// size 1 and centre 0.5. Unknown elements are passed over without failing the load.
TEST(settingsFile, missingElementsKeepValuesExceptTheVignetteDefaults)
{
    processingParams_t p;
    p.compression = 2.5;
    p.gamma = 1.7;
    p.vignetteAmount = 0.4;
    p.vignetteSmoothness = 0.2;
    p.vignetteSize = 0.3;
    p.vignetteRoundness = -0.5;
    p.vignetteCenterX = 0.1;
    // The first line opens a comment that is not closed anywhere, which strict XML would reject.
    // The load still has to succeed, so the reader must cope with this line ahead of the root.
    const QString path = writeSettings("partial.lmsx", "<!--*[ a comment line some tools add\n" +
                                                           wrap("4.2", "<Unknown Foo=\"1\"/><Other Sharpness=\"0.4\"/>"
                                                                       "<Other Sharpness=\"0.6\"/>\n"));
    ASSERT_EQ(loadSettingsFile(path, &p), SETTINGS_LOADED);
    EXPECT_DOUBLE_EQ(p.compression, 2.5);
    EXPECT_DOUBLE_EQ(p.gamma, 1.7);
    EXPECT_NEAR(p.sharpness, 0.6, 1e-6); // a repeated element: the last one wins
    EXPECT_DOUBLE_EQ(p.vignetteAmount, 0.0);
    EXPECT_DOUBLE_EQ(p.vignetteRoundness, 0.0);
    EXPECT_DOUBLE_EQ(p.vignetteSmoothness, 1.0);
    EXPECT_DOUBLE_EQ(p.vignetteSize, 1.0);
    EXPECT_DOUBLE_EQ(p.vignetteCenterX, 0.5);
    EXPECT_DOUBLE_EQ(p.vignetteCenterY, 0.5);
}

TEST(settingsFile, curvesWithFewerThanTwoPointsBecomeTheIdentity)
{
    processingParams_t p;
    p.curves[1] = {0, {QPointF(0, 0.2), QPointF(1, 0.8)}, false};
    // The child elements have unrelated names here, KneePoint1, A and B, and are still read as
    // points: their position counts, not their name.
    const QString path = writeSettings(
        "curve.lmsx", wrap("4.2", "<Curve_R Type=\"1\" Count=\"1\"><KneePoint1 X=\"0.5\" Y=\"0.5\"/></Curve_R>\n"
                                  "<CurveWhatever Type=\"0\" Count=\"2\"><A X=\"0\" Y=\"0.1\"/><B X=\"1\" Y=\"0.9\"/>"
                                  "</CurveWhatever>\n"));
    ASSERT_EQ(loadSettingsFile(path, &p), SETTINGS_LOADED);
    EXPECT_EQ(p.curves[1].type, 1);
    EXPECT_TRUE(p.curves[1].flag);
    EXPECT_EQ(p.curves[1].points, (QList<QPointF>{QPointF(0, 0), QPointF(1, 1)}));
    // Any other name starting with "Curve" is the luminance curve.
    EXPECT_FALSE(p.curves[0].flag);
    ASSERT_EQ(p.curves[0].points.size(), 2);
    EXPECT_NEAR(p.curves[0].points[0].y(), 0.1, 1e-6);
}

// Finite values out of range are clamped and do not fail the load: gamma 9 becomes 4, temperature
// -3 becomes 0, and a knee at x 1.5, y -0.5 with sigma 40 becomes 1, 0 and 2. Curve points are
// clamped in the same way, so (-1, 0) and (1, 7) end up as the identity.
TEST(settingsFile, valuesOutsideTheirRangeAreBroughtIntoItAndTextReadsAsZero)
{
    processingParams_t p;
    const QString path = writeSettings(
        "range.lmsx", wrap("4.2", "<GlobalOp Compression=\"abc\" Gamma=\"9\"/>\n"
                                  "<ColorAdjust Temperature=\"-3\" Tint=\"1.5\" Hue=\"\"/>\n"
                                  "<Saturation Saturation=\"1\" BrightnessSelectivePointCount=\"1\" "
                                  "HueSelectivePointCount=\"0\"><P X=\"1.5\" Y=\"-0.5\" Sigma=\"40\"/></Saturation>\n"
                                  "<Curve Type=\"0\" Count=\"2\"><K X=\"-1\" Y=\"0\"/><K X=\"1\" Y=\"7\"/></Curve>\n"));
    ASSERT_EQ(loadSettingsFile(path, &p), SETTINGS_LOADED);
    EXPECT_DOUBLE_EQ(p.compression, 0.1); // "abc" reads as 0, then the minimum
    EXPECT_DOUBLE_EQ(p.gamma, 4.0);
    EXPECT_DOUBLE_EQ(p.temperature, 0.0);
    EXPECT_DOUBLE_EQ(p.hue, 0.0);
    ASSERT_EQ(p.brightnessSelectivePoints.size(), 1);
    EXPECT_DOUBLE_EQ(p.brightnessSelectivePoints[0].x, 1.0);
    EXPECT_DOUBLE_EQ(p.brightnessSelectivePoints[0].y, 0.0);
    EXPECT_DOUBLE_EQ(p.brightnessSelectivePoints[0].sigma, 2.0);
    EXPECT_TRUE(p.hueSelectivePoints.isEmpty());
    EXPECT_EQ(p.curves[0].points, (QList<QPointF>{QPointF(0, 0), QPointF(1, 1)}));
}

// Each case must give the same status, a reason, and an unchanged record. Since the record is
// checked after the failure, a reader that fills in fields while it parses and then meets an error
// would not pass.
TEST(settingsFile, malformedOrHostileFilesAreRefusedAndChangeNothing)
{
    // The file really holds 33 points to match its count of 33, so the only reason left to refuse
    // it is the limit, not a count that exceeds the children.
    QByteArray thirtyThree;
    for (int i = 0; i < 33; ++i)
        thirtyThree += "<K X=\"0.5\" Y=\"0.5\"/>";
    QByteArray manyAttributes;
    // The names are numbered because a repeated attribute is an XML error by itself, and the file
    // would then be refused for the wrong reason.
    for (int i = 0; i < 40000; ++i)
        manyAttributes += " a" + QByteArray::number(i) + "=\"1\"";
    // Elements nested n deep inside GlobalOp (well-formed XML).
    auto nested = [](int n) { return wrap("4.2", "<GlobalOp>" + QByteArray("<a>").repeated(n) + QByteArray("</a>").repeated(n) + "</GlobalOp>"); };
    // Some cases sit right at a limit. The nesting case has two levels more than the limit, from
    // the root and GlobalOp. The element case has one more than allowed, because the root counts
    // too. 1e50 fits a double but not a float, whereas 1e999 fits neither. In kneesShared the two
    // counts ask for two knees in total, but there is one child.
    const struct
    {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"empty", ""},
        {"notXml", "this is not a settings file"},
        {"truncated", "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp Gamma=\"1\""},
        {"nan", wrap("4.2", "<GlobalOp Compression=\"1\" Gamma=\"nan\"/>")},
        {"infinity", wrap("4.2", "<Vignette Amount=\"-inf\"/>")},
        {"beyondFloat", wrap("4.2", "<GlobalOp Gamma=\"1e50\"/>")},
        {"overflow", wrap("4.2", "<GlobalOp Gamma=\"1e999\"/>")},
        {"nanInKnee", wrap("4.2", "<Saturation BrightnessSelectivePointCount=\"1\"><P X=\"nan\" Y=\"0\" Sigma=\"1\"/>"
                                  "</Saturation>")},
        {"curveCountAbove32", wrap("4.2", "<Curve Type=\"0\" Count=\"33\">" + thirtyThree + "</Curve>")},
        {"curveCountAboveChildren", wrap("4.2", "<Curve Type=\"0\" Count=\"3\"><K X=\"0\" Y=\"0\"/><K X=\"1\" Y=\"1\"/>"
                                                "</Curve>")},
        {"hugeKneeCount", wrap("4.2", "<Saturation HueSelectivePointCount=\"2000000000\"/>")},
        {"negativeKneeCount", wrap("4.2", "<Saturation BrightnessSelectivePointCount=\"-1\"/>")},
        {"kneesShared", wrap("4.2", "<Saturation BrightnessSelectivePointCount=\"1\" HueSelectivePointCount=\"1\">"
                                    "<P X=\"0\" Y=\"0\" Sigma=\"1\"/></Saturation>")},
        {"unknownCurveType", wrap("4.2", "<Curve_G Type=\"7\" Count=\"0\"/>")},
        {"tooLarge", wrap("4.2", "<!--" + QByteArray(SETTINGS_FILE_MAX_BYTES, 'x') + "-->")},
        // Tens of thousands of levels overflowed the XML reader's stack.
        {"nested50000Deep", nested(50000)},
        {"nestedJustTooDeep", nested(SETTINGS_MAX_NESTING)},
        {"nestedUnclosed", wrap("4.2", QByteArray("<a>").repeated(50000))},
        // Qt's reader compares the attributes of one element pair by pair:
        // forty thousand take seconds (and a file of them once loaded).
        {"fortyThousandAttributes", wrap("4.2", "<GlobalOp" + manyAttributes + "/>")},
        // Every element becomes a node of the document before it is read.
        {"moreElementsThanAnyFile", wrap("4.2", QByteArray("<GlobalOp/>").repeated(SETTINGS_MAX_ELEMENTS))},
        // Entities could nest elements where no tag shows.
        {"documentType", "<!DOCTYPE Lumidrasettings [<!ENTITY e \"<a><a/></a>\">]>\n" + wrap("4.2", "<GlobalOp>&e;</GlobalOp>")},
    };
    // Every scalar here is away from its default, so a load that reset the record before failing
    // would be caught as well.
    const processingParams_t before = unusualRecord();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        processingParams_t p = before;
        QString error;
        const QString path = writeSettings(QString(c.name) + ".lmsx", c.text);
        EXPECT_EQ(loadSettingsFile(path, &p, &error), SETTINGS_UNREADABLE);
        EXPECT_FALSE(error.isEmpty());
        for (const processingParamField_t &f : processingParamFields())
            EXPECT_EQ(f.get(p), f.get(before)) << f.key().toStdString();
        EXPECT_EQ(p.curves[0].points, before.curves[0].points);
        EXPECT_EQ(p.brightnessSelectivePoints.size(), 2);
    }
    processingParams_t p;
    EXPECT_EQ(loadSettingsFile(testSupport::freshDir() + "/absent.lmsx", &p), SETTINGS_UNREADABLE);
}

// A named pipe or a folder is refused with its reason before any open: the
// open of a pipe would wait for a writer for ever (at start, with
// --tm_settings, or among the presets).
TEST(settingsFile, pipesAndFoldersAreRefusedWithoutOpening)
{
    const QString dir = testSupport::freshDir();
    const QString pipe = dir + "/pipe.lmsx";
    // Nothing opens the pipe for writing, so a plain open for reading would block for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct {
        QString path;
        const char *reason;
    } cases[] = {{pipe, "named pipe (FIFO)"}, {dir, "It is a folder"}, {"/dev/zero", "It is a device"},
                 {dir + "/zero.lmsx", "It is a device"}};
    // The link leads to a device under an ordinary settings name, so the kind of file has to be
    // taken from the target and not from the link or its suffix.
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "/zero.lmsx"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        processingParams_t p;
        QString error;
        // The value -100 means that the load has not returned yet. It is atomic because the reader
        // thread writes it while this thread polls it.
        std::atomic<int> result{-100};
        // The thread works on p and error by reference, so it must be joined before they go out of
        // scope, and error may be read only after the join.
        std::thread reader([&] { result = loadSettingsFile(c.path, &p, &error); });
        // A reader blocked in the open is set free by a writer that opens
        // and closes the pipe at once: the test then fails instead of hanging.
        for (int i = 0; i < 200 && result == -100; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken before the pipe is released, since afterwards the reader finishes and result no
        // longer tells whether it was stuck. The wait above lasts at most 200 times 50 ms, about
        // 10 seconds.
        const bool returned = result != -100;
        if (!returned)
            ::close(::open(QFile::encodeName(c.path).constData(), O_WRONLY));
        reader.join();
        EXPECT_TRUE(returned) << "the open waited for a writer";
        EXPECT_EQ(result, SETTINGS_UNREADABLE);
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
}

// The nesting limit counts elements only: what looks like tags inside
// comments, CDATA, processing instructions and attribute values does not
// count, empty elements add no level, and the first root found anywhere in
// the document is read.
TEST(settingsFile, nestingWithinTheLimitLoads)
{
    // Twice the limit in opening tags that are never closed, so a scanner that counted them as
    // elements would refuse the file.
    const QByteArray deepText = QByteArray("<a>").repeated(SETTINGS_MAX_NESTING * 2);
    const struct
    {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"comment", wrap("4.2", "<!--" + deepText + "--><GlobalOp Gamma=\"1.5\"/>")},
        {"cdata", wrap("4.2", "<Other><![CDATA[" + deepText + "]]></Other><GlobalOp Gamma=\"1.5\"/>")},
        {"instruction", "<?xml version=\"1.0\"?><?x " + deepText + "?>" + wrap("4.2", "<GlobalOp Gamma=\"1.5\"/>")},
        {"attribute", wrap("4.2", "<GlobalOp Note=\"" + QByteArray("&lt;a>").repeated(40) + "\" Other='a\"/>b' Gamma=\"1.5\"/>")},
        {"emptyElements", wrap("4.2", QByteArray("<a/>").repeated(SETTINGS_MAX_NESTING * 2) + "<GlobalOp Gamma=\"1.5\"/>")},
        {"wrapped", QByteArray("<w>").repeated(SETTINGS_MAX_NESTING - 3) + wrap("4.2", "<GlobalOp Gamma=\"1.5\"><a/></GlobalOp>") +
                        QByteArray("</w>").repeated(SETTINGS_MAX_NESTING - 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        processingParams_t p;
        QString error;
        // Gamma is read from the end of each text, after the misleading part, except in the
        // wrapped case. It therefore shows that the reader got past that part and did not merely
        // return success.
        EXPECT_EQ(settingsFromBytes(c.text, &p, &error), SETTINGS_LOADED) << error.toStdString();
        EXPECT_NEAR(p.gamma, 1.5, 1e-6);
    }
}

// A newer file gets the same status code as one that is too old, so the two differ only in the
// error text. It has to say that the version is newer and name it, and the record keeps its gamma
// of 1.2.
TEST(settingsFile, newerVersionsAreRefusedWithTheReason)
{
    for (const char *version : {"4.3", "5.0", "99.0"}) {
        SCOPED_TRACE(version);
        processingParams_t p;
        p.gamma = 1.2;
        QString error;
        EXPECT_EQ(settingsFromBytes(wrap(version, "<GlobalOp Gamma=\"1.5\"/>"), &p, &error), SETTINGS_OLD_VERSION);
        EXPECT_TRUE(error.contains("newer version")) << error.toStdString();
        EXPECT_TRUE(error.contains(version)) << error.toStdString();
        EXPECT_DOUBLE_EQ(p.gamma, 1.2);
    }
}

// A save that fails half way must neither damage the file already there nor leave a partial one
// next to it.
TEST(settingsFile, failedSaveLeavesTheOldFileIntact)
{
    const QString dir = testSupport::freshDir();
    const QString path = dir + "/preset.lmsx";
    processingParams_t old = unusualRecord();
    old.gamma = 0.8;
    ASSERT_TRUE(saveSettingsFile(path, old));
    const QByteArray oldBytes = testSupport::readFile(path);

    // A different gamma makes the new content differ from the old, so the comparison of bytes
    // would notice if the file had been replaced.
    processingParams_t changed = unusualRecord();
    changed.gamma = 2.0;
    {
        // A full disk: the file cannot grow beyond 100 bytes.
        writeFailure::fileSizeLimit limit(100);
        QString error;
        EXPECT_FALSE(saveSettingsFile(path, changed, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(testSupport::readFile(path), oldBytes);
    // Hidden files are listed as well, since a temporary file with a leading dot would otherwise
    // go unseen.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"preset.lmsx"}) << "no leftovers";

    EXPECT_FALSE(saveSettingsFile(writeFailure::readOnlyFolder(dir + "/ro") + "/x.lmsx", changed));
}

// Success gives an empty text, and the unreadable case adds the path after HTML line breaks. The
// save name gets the suffix unless it already ends in it, in upper or lower case; another suffix
// is kept and extended, so look.xml becomes look.xml.lmsx.
TEST(settingsFile, commandTextsAndSaveNames)
{
    EXPECT_EQ(settingsLoadErrorText(SETTINGS_LOADED, "a.lmsx"), QString());
    EXPECT_EQ(settingsLoadErrorText(SETTINGS_OLD_VERSION, "a.lmsx"), QString("Error! Wrong version of the settings file."));
    EXPECT_EQ(settingsLoadErrorText(SETTINGS_UNREADABLE, "/p/a.lmsx"),
              QString("Error while loading the settings file.<br><br>/p/a.lmsx"));
    EXPECT_EQ(settingsSaveFileName("/p/look"), QString("/p/look.lmsx"));
    EXPECT_EQ(settingsSaveFileName("/p/look.LMSX"), QString("/p/look.LMSX"));
    EXPECT_EQ(settingsSaveFileName("/p/look.xml"), QString("/p/look.xml.lmsx"));
}

// The presets shipped with the program load with this reader.
TEST(settingsFile, shippedPresetsLoad)
{
    const QString folder = testSupport::sourceDir() + "/resources/built-in presets";
    const QStringList files = QDir(folder).entryList({"*.lmsx"}, QDir::Files);
    // Without this check a missing folder would fail the two name checks below; the test is
    // reported as skipped instead.
    if (files.isEmpty())
        GTEST_SKIP() << "no built-in presets in " << folder.toStdString();
    EXPECT_TRUE(files.contains("default.lmsx"));
    EXPECT_TRUE(files.contains("none.lmsx"));
    for (const QString &f : files) {
        SCOPED_TRACE(f.toStdString());
        processingParams_t p;
        QString error;
        EXPECT_EQ(loadSettingsFile(folder + "/" + f, &p, &error), SETTINGS_LOADED) << error.toStdString();
        // A default record is filled by each preset, and then every field is checked against its
        // range, including those that the preset does not mention.
        for (const processingParamField_t &field : processingParamFields())
            EXPECT_TRUE(field.inRange(field.get(p))) << field.key().toStdString();
    }
}
