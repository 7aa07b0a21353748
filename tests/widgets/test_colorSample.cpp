// The colour swatch with real Little CMS transforms between the program's
// stock profiles, made by a project as the window's project makes them.

#include "project/processingProject.h"
#include "widgets/colorSample.h"

#include "app/programOptionsSettings.h"
#include "testSupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <lcms2.h>
#include <memory>

namespace {

// A working-space -> display transform and its inverse between two stock
// profiles, made on their own with the settings the project uses: what the
// swatch should show.
struct transformPair {
    cmsHPROFILE working = nullptr;
    cmsHPROFILE display = nullptr;
    cmsHTRANSFORM toDisplay = nullptr;
    cmsHTRANSFORM fromDisplay = nullptr;

    transformPair(const char *workingFile, const char *displayFile)
    {
        working = open(workingFile);
        display = open(displayFile);
        // If a profile does not open, both transforms stay null and valid() reports it. The
        // destructor copes with such a half-built pair.
        if (!working || !display)
            return;
        // Black point compensation and the relative colorimetric intent match what managedProject
        // sets, otherwise the two results could not be compared. cmsFLAGS_NOCACHE turns off the
        // one-pixel cache of Little CMS.
        const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
        toDisplay = cmsCreateTransform(working, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, flags);
        fromDisplay = cmsCreateTransform(display, TYPE_RGB_8, working, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, flags);
    }
    ~transformPair()
    {
        // Null handles are skipped, because the constructor may have stopped early.
        for (cmsHTRANSFORM t : {toDisplay, fromDisplay})
            if (t)
                cmsDeleteTransform(t);
        for (cmsHPROFILE p : {working, display})
            if (p)
                cmsCloseProfile(p);
    }
    bool valid() const { return toDisplay && fromDisplay; }
    static cmsHPROFILE open(const char *file)
    {
        const QString path = processingProject::stockProfilePath(QString::fromLatin1(file));
        return cmsOpenProfileFromFile(QFile::encodeName(path).constData(), "r");
    }
    // Converts a single pixel. Three bytes in and out match TYPE_RGB_8; alpha is not passed on, so
    // the result is opaque.
    QColor run(cmsHTRANSFORM t, const QColor &c) const
    {
        const unsigned char in[3] = {uchar(c.red()), uchar(c.green()), uchar(c.blue())};
        unsigned char out[3] = {};
        cmsDoTransform(t, in, out, 1);
        return QColor(out[0], out[1], out[2]);
    }
};

// A project with colour management on, sRGB photos and the monitor profile
// given by its setting code (1 sRGB, 2 Adobe RGB, 0 a file).
struct managedProject {
    programOptionsSettings options;
    // Initialised before the constructor's body runs, so it still holds the previous pointer when
    // optionsInstance is redirected.
    programOptionsSettings *saved = optionsInstance;
    std::unique_ptr<processingProject> project;

    managedProject()
    {
        // Redirected before the project is created, so that the project is built with these
        // settings current.
        optionsInstance = &options;
        options.scratchpad.pathCurrent = testSupport::freshDir();
        options.colorManagement.enabled = true;
        options.colorManagement.inputProfile = 1;
        options.colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
        options.colorManagement.bpCompensation = true;
        project.reset(new processingProject(nullptr));
    }
    ~managedProject()
    {
        // The project is destroyed while its settings are still current, and only then is the old
        // pointer restored.
        project.reset();
        optionsInstance = saved;
    }
    // optionsInstance points at a member of this object, so a copy would restore the pointer a
    // second time and leave it unclear whose settings are in use.
    managedProject(const managedProject &) = delete;
    managedProject &operator=(const managedProject &) = delete;
    // Selects the file setting (0), points it at a stock profile and has the project make its
    // transforms. It can be called again on the same project to change the monitor; the result
    // says whether that worked.
    bool showOn(const char *monitorFile)
    {
        options.colorManagement.outputProfile = 0;
        options.colorManagement.customMonitorProfile =
            processingProject::stockProfilePath(QString::fromLatin1(monitorFile));
        return project->setMonitorProfile(photoInfo_t());
    }
};

// Colour channels apart by at most tolerance.
bool near(const QColor &a, const QColor &b, int tolerance = 1)
{
    // Alpha is not compared.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Reads a colour from the painted widget, not from its getters. At 60 pixels wide a dual swatch
// has its fields around x = 15 and x = 45, and a single one is sampled in the middle at 30. grab()
// paints the widget even if it was never shown.
QColor shownColor(colorSample &swatch, int field)
{
    swatch.resize(60, 24);
    const QImage img = swatch.grab().toImage();
    const int x = field == 0 ? (swatch.isDual() ? 15 : 30) : 45;
    return QColor(img.pixel(x, 12));
}

} // namespace

TEST(colorSample, withoutColourManagementColoursPassUnchanged)
{
    // The first argument makes the swatch clickable, the second gives it two fields.
    colorSample swatch(false, false);
    EXPECT_EQ(swatch.primaryColor(), QColor(Qt::black));
    const QColor c(12, 200, 77, 128);
    EXPECT_EQ(swatch.colorTransformToDisplay(c), c);
    EXPECT_EQ(swatch.colorTransformFromDisplay(c), c);
    // true says that the colours are display colours to be taken back into the working space.
    // Without a project there is nothing to convert, so they are stored as given.
    swatch.setColor(true, c, QColor(1, 2, 3));
    EXPECT_EQ(swatch.primaryColor(), c);
    EXPECT_EQ(swatch.primaryDisplayColor(), c);
    EXPECT_EQ(swatch.secondaryColor(), QColor(1, 2, 3));
    EXPECT_EQ(shownColor(swatch, 0), QColor(12, 200, 77));
}

TEST(colorSample, styleSheetAlwaysHasSixHexDigits)
{
    EXPECT_EQ(colorSample::fieldStyleSheet(QColor(0, 0, 0)),
              "QLabel { background-color: #000000; } QLabel:disabled { background-color: #383838; };");
    // 10 must become 0a: without the leading zero the style sheet would hold a five-digit colour.
    EXPECT_TRUE(colorSample::fieldStyleSheet(QColor(10, 171, 255)).startsWith("QLabel { background-color: #0aabff; }"));
}

TEST(colorSample, equalProfilesShowTheSameColour)
{
    managedProject m;
    ASSERT_TRUE(m.showOn("sRGB.icm"));
    colorSample managed(false, false);
    managed.setDisplayProject(m.project.get());
    const QColor colours[] = {QColor(0, 0, 0), QColor(255, 255, 255), QColor(200, 100, 50), QColor(17, 240, 130)};
    for (const QColor &c : colours) {
        managed.setColor(false, c, c);
        // Even between equal profiles the 8-bit conversion may round by one unit. The stored
        // working colour must remain exact.
        EXPECT_TRUE(near(managed.primaryDisplayColor(), c)) << c.name().toStdString();
        EXPECT_EQ(managed.primaryColor(), c);
    }
}

TEST(colorSample, otherDisplayProfileShowsTheTransformedColour)
{
    managedProject m;
    ASSERT_TRUE(m.showOn("WideGamutRGB.icc"));
    transformPair pair("sRGB.icm", "WideGamutRGB.icc");
    ASSERT_TRUE(pair.valid());
    colorSample swatch(false, true);
    swatch.setDisplayProject(m.project.get());
    const QColor working(200, 60, 40), second(30, 160, 220);
    swatch.setColor(false, working, second);
    const QColor expected = pair.run(pair.toDisplay, working);
    // Without this check the test would also pass if the transform did nothing.
    ASSERT_FALSE(near(expected, working, 5)); // the profiles really differ
    EXPECT_EQ(swatch.primaryColor(), working);
    EXPECT_TRUE(near(swatch.primaryDisplayColor(), expected, 2));
    EXPECT_TRUE(near(swatch.secondaryDisplayColor(), pair.run(pair.toDisplay, second), 2));
    // The getters and the painted pixels must agree, so the fields are really filled with the
    // converted colours.
    EXPECT_EQ(shownColor(swatch, 0), swatch.primaryDisplayColor());
    EXPECT_EQ(shownColor(swatch, 1), swatch.secondaryDisplayColor());

    // A colour picked on screen is taken back into the working space first.
    const QColor picked = swatch.primaryDisplayColor();
    swatch.setColor(true, picked, picked);
    EXPECT_TRUE(near(swatch.primaryColor(), pair.run(pair.fromDisplay, picked), 2));
    // The colour has been converted there and back with rounding to 8 bits each time, hence the
    // wider tolerance of 3.
    EXPECT_TRUE(near(swatch.primaryColor(), working, 3));
    // Alpha survives the conversion.
    EXPECT_EQ(swatch.colorTransformToDisplay(QColor(200, 60, 40, 90)).alpha(), 90);
}

// The project makes its transforms anew for another monitor profile (and
// for the first photo's own profile): a swatch painted earlier converts
// through the new ones, never through the freed old ones, and shows its
// colours unconverted while the project has none.
TEST(colorSample, aSwatchFollowsTheProjectsTransformsAsTheyAreMadeAnew)
{
    managedProject m;
    ASSERT_TRUE(m.showOn("WideGamutRGB.icc"));
    colorSample swatch(true, false);
    swatch.setDisplayProject(m.project.get());
    const QColor working(200, 60, 40);
    swatch.setColor(false, working, Qt::black);
    // Kept to show below that the swatch has left the first monitor's colour behind.
    const QColor onWide = swatch.primaryDisplayColor();

    ASSERT_TRUE(m.showOn("AdobeRGB1998.icc"));
    transformPair adobe("sRGB.icm", "AdobeRGB1998.icc");
    ASSERT_TRUE(adobe.valid());
    // Setting the same working colours again makes the swatch convert them anew. false marks them
    // as working colours, so they are not taken back from the display first.
    swatch.setColor(false, swatch.primaryColor(), swatch.secondaryColor());
    EXPECT_TRUE(near(swatch.primaryDisplayColor(), adobe.run(adobe.toDisplay, working), 2));
    // Being close to the new expectation is not enough on its own: the result must also differ
    // clearly from the old one.
    EXPECT_FALSE(near(swatch.primaryDisplayColor(), onWide, 5));

    m.project->deleteProfileTransform();
    // true would normally ask for a conversion from the display. With the transforms deleted, both
    // the stored and the shown colour must equal the input.
    swatch.setColor(true, working, working);
    EXPECT_EQ(swatch.primaryColor(), working);
    EXPECT_EQ(swatch.primaryDisplayColor(), working);

    swatch.setDisplayProject(nullptr);
    // The project has transforms again, but the swatch is no longer tied to it and must not use
    // them.
    ASSERT_TRUE(m.showOn("WideGamutRGB.icc"));
    swatch.setColor(false, working, working);
    EXPECT_EQ(swatch.primaryDisplayColor(), working);
}

TEST(colorSample, singleSwatchHidesItsSecondColourAndDisabledIsDark)
{
    colorSample single(false, false);
    single.setColor(false, QColor(250, 0, 0), QColor(0, 0, 250));
    // The second colour is still stored although a single swatch does not show it.
    EXPECT_EQ(single.secondaryColor(), QColor(0, 0, 250));
    single.resize(60, 24);
    const QImage img = single.grab().toImage();
    // x = 45 is where a dual swatch would show its second field.
    EXPECT_EQ(QColor(img.pixel(45, 12)), QColor(250, 0, 0)); // the primary fills the swatch
    single.setEnabled(false);
    // A disabled swatch shows the dark grey of the style sheet's disabled rule instead of its
    // colour.
    EXPECT_EQ(shownColor(single, 0), QColor(0x38, 0x38, 0x38));
}

TEST(colorSample, onlyAClickableSwatchReportsClicks)
{
    for (bool clickable : {true, false}) {
        colorSample swatch(clickable, false);
        swatch.resize(60, 24);
        swatch.show();
        QSignalSpy spy(&swatch, &colorSample::clicked);
        // This click goes to the swatch itself near its corner, the next one to the child widget
        // in its middle.
        QTest::mouseClick(&swatch, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        // A click on the colour field reaches the swatch as well, with any button.
        QWidget *field = swatch.childAt(30, 12);
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
        // Both clicks count on a clickable swatch, the right-button one included. The cursor below
        // must tell the user the same thing.
        EXPECT_EQ(spy.count(), clickable ? 2 : 0);
        EXPECT_EQ(swatch.cursor().shape(), clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}
