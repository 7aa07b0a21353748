/*
 * Checks the decisions taken around program start and during an automatic run: exit code, scale
 * variables, choice of display and platform, Qt version, screen and window placement, and how
 * message boxes are answered without a user. Most tests are tables whose rows go straight into one
 * function, with the inputs passed as arguments. The scale test is different: it works through the
 * environment of the process, which other tests share, so it saves the values first.
 */
#include "app/startup.h"
#include "testSupport.h"

// An error outranks the result of the event loop: with the flag set, both 0 and 5 become -1.
// Without it the loop's value passes through unchanged, so 3 stays 3.
TEST(startup, exitCodeRule)
{
    const struct {
        bool error;
        int loop;
        int expected;
    } cases[] = {{false, 0, 0}, {false, 3, 3}, {true, 0, -1}, {true, 5, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(startupExitCode(c.error, c.loop), c.expected);
}

TEST(startup, scaleSwitches)
{
    // Both variables belong to the whole process, so they are read before the first row changes
    // them and written back after the last one.
    const QByteArray oldScale = qgetenv("QT_SCALE_FACTOR"), oldAuto = qgetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    // With no switch at all the scale is forced to "1", whatever was set before. The first
    // "-scale" wins over a later one, so the last row gives 1.5 and not 3, and "-nohidpi" turns
    // the automatic scaling to "0".
    const struct {
        QStringList args;
        const char *preset;
        const char *scale;
        const char *autoScale;
    } cases[] = {
        {{}, "7", "1", "1"},
        {{"-scale", "2"}, "7", "2", "1"},
        {{"a.jpg", "-scale"}, "7", "7", "1"}, // last argument: the environment stays
        {{"-nohidpi", "-scale", "1.5", "-scale", "3"}, "7", "1.5", "0"},
    };
    for (const auto &c : cases) {
        // Set again for every row, because the call before has overwritten it. "7" is a value no
        // row passes as a switch, so finding it afterwards proves that the variable was left
        // alone.
        qputenv("QT_SCALE_FACTOR", c.preset);
        applyScaleSwitches(c.args);
        EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray(c.scale)) << qPrintable(c.args.join(' '));
        EXPECT_EQ(qgetenv("QT_AUTO_SCREEN_SCALE_FACTOR"), QByteArray(c.autoScale));
    }
    qputenv("QT_SCALE_FACTOR", oldScale);
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", oldAuto);
}

// Only a missing display and a missing platform together leave the window
// without a screen; the automatic run then goes offscreen. A platform named
// may not start (QT_QPA_PLATFORM=xcb left in a profile, then a cron job or
// ssh without a display): offscreen is tried after it, unless offscreen is
// what was asked for first.
TEST(startup, displayChoice)
{
    // The automatic flag decides only when platform and both displays are empty: offscreen with
    // it, noDisplay without it. Blanks count as empty. A named platform gives namedWithFallback
    // even when a display exists, unless the first name is offscreen; options after its colon do
    // not matter there, but "xcb;offscreen" still counts as xcb first.
    const struct {
        bool automatic;
        const char *platform, *display, *wayland;
        displayChoice_t expected;
    } cases[] = {
        {false, "", ":0", "", displayChoice_t::asGiven},
        {true, "", ":0", "", displayChoice_t::asGiven},
        {false, "", "", "wayland-0", displayChoice_t::asGiven},
        {false, "offscreen", "", "", displayChoice_t::asGiven},
        {false, "offscreen:fontengine=freetype", "", "", displayChoice_t::asGiven},
        {true, "xcb", "", "", displayChoice_t::namedWithFallback},
        {false, "xcb", ":0", "", displayChoice_t::namedWithFallback},
        {false, "wayland", "", "", displayChoice_t::namedWithFallback},
        {false, "xcb;offscreen", "", "", displayChoice_t::namedWithFallback}, // offscreen only as the last resort
        {true, "", "", "", displayChoice_t::offscreen},
        {true, " ", " ", "", displayChoice_t::offscreen},
        {false, "", "", "", displayChoice_t::noDisplay},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chooseDisplay(c.automatic, c.platform, c.display, c.wayland), c.expected)
            << c.automatic << " '" << c.platform << "' '" << c.display << "' '" << c.wayland << "'";
    EXPECT_TRUE(noDisplayText().contains("--auto"));
}

// A display named without a platform: Qt's own choice for the session
// first, offscreen last (taken when no display connects).
TEST(startup, platformsForANamedDisplay)
{
    // Wayland is put first only for a wayland session whose desktop is not GNOME. GNOME is
    // recognised in either desktop value, in upper or lower case, and also inside a list such as
    // "ubuntu:GNOME". The expected lists keep xcb before offscreen, so a real window is tried
    // before the invisible one.
    const struct {
        const char *session, *current, *desktop, *expected;
    } cases[] = {
        {"", "", "", "xcb;offscreen"},
        {"x11", "KDE", "plasma", "xcb;offscreen"},
        {"wayland", "KDE", "plasma", "wayland;xcb;offscreen"},
        {"wayland", "ubuntu:GNOME", "", "xcb;offscreen"}, // Qt 5 stays on X under GNOME
        {"wayland", "", "gnome", "xcb;offscreen"},
        {"tty", "", "", "xcb;offscreen"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platformsForNamedDisplay(c.session, c.current, c.desktop), QByteArray(c.expected))
            << c.session << " " << c.current << " " << c.desktop;
    const QString text = unreachableDisplayText(":77", "wayland-1");
    EXPECT_TRUE(text.contains("DISPLAY=:77, WAYLAND_DISPLAY=wayland-1")) << qPrintable(text);
    EXPECT_TRUE(text.contains("--auto"));
    // With a platform as third argument the message names that setting, so the user sees which
    // value was tried.
    const QString platformText = unreachableDisplayText("", "", "xcb");
    EXPECT_TRUE(platformText.contains("(QT_QPA_PLATFORM=xcb)")) << qPrintable(platformText);
}

// A platform named gets offscreen as its last resort, once.
TEST(startup, platformsWithFallback)
{
    // The search for an existing offscreen entry ignores case and leaves the given spelling as it
    // is. Options such as ":nodecorations" stay attached to their platform.
    const struct {
        const char *given, *expected;
    } cases[] = {
        {"xcb", "xcb;offscreen"},
        {"wayland:nodecorations", "wayland:nodecorations;offscreen"},
        {"wayland;xcb", "wayland;xcb;offscreen"},
        {"xcb;offscreen", "xcb;offscreen"},
        {"xcb;OffScreen", "xcb;OffScreen"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platformsWithFallback(c.given), QByteArray(c.expected)) << c.given;
}

TEST(startup, qtVersionCheck)
{
    // Major, minor and patch are packed into one integer, so versions compare as numbers: 5.6.0 is
    // 329216, 5.15.8 is 331528 and 5.5.1 is 328961. Compared as text, "5.15.8" would wrongly come
    // before "5.6.0".
    EXPECT_EQ(qtVersionNumber("5.6.0"), 5 * 65536 + 6 * 256);
    EXPECT_TRUE(qtVersionSufficient("5.15.8", "5.6.0"));
    EXPECT_TRUE(qtVersionSufficient("5.6.0", "5.6.0"));
    EXPECT_FALSE(qtVersionSufficient("5.5.1", "5.6.0"));
    // The Qt library that runs the tests must itself meet the program's minimum.
    EXPECT_TRUE(qtVersionSufficient(qVersion(), REQUIRED_QT_VERSION));
}

TEST(startup, screenIndex)
{
    // An index is valid from 0 to count - 1. Anything else becomes -1, including other negative
    // numbers such as -7.
    EXPECT_EQ(validScreenIndex(5, 1), -1);
    EXPECT_EQ(validScreenIndex(0, 1), 0);
    EXPECT_EQ(validScreenIndex(1, 2), 1);
    EXPECT_EQ(validScreenIndex(-1, 2), -1);
    EXPECT_EQ(validScreenIndex(-7, 2), -1);
}

TEST(startup, windowGeometry)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect withTaskbar(0, 0, 1920, 1040);
    // The default size is 800 x 570, centred: (1920 - 800) / 2 = 560 and (1040 - 570) / 2 = 235.
    // Where the available area equals the screen, the height is first cut to 1079, and (1079 -
    // 570) / 2 gives 254 in whole numbers.
    const QRect centred(560, 235, 800, 570); // in withTaskbar
    // A saved rectangle is kept or dropped as a whole, never moved. One reaching 480 pixels past
    // the right edge is kept, while a width of 50, a top at -10 or a place beyond the screen leads
    // to the centred default. A top at -5 is still accepted.
    const struct {
        const char *name;
        bool maximized;
        QRect saved;
        QRect available;
        QRect geometry;
        QRect normal;
    } cases[] = {
        {"maximizedTaskbar", true, QRect(), withTaskbar, withTaskbar, centred},
        {"maximizedNoTaskbarOnePixelShorter", true, QRect(), screen, QRect(0, 0, 1920, 1079), QRect(560, 254, 800, 570)},
        {"savedInside", false, QRect(100, 100, 900, 700), withTaskbar, QRect(100, 100, 900, 700), QRect()},
        {"overlapsEdgeButMostlyVisible", false, QRect(1500, 3, 900, 700), withTaskbar, QRect(1500, 3, 900, 700), QRect()},
        {"tooNarrow", false, QRect(100, 100, 50, 700), withTaskbar, centred, QRect()},
        {"topTooHigh", false, QRect(100, -10, 900, 700), withTaskbar, centred, QRect()},
        {"offScreen", false, QRect(3000, 100, 900, 700), withTaskbar, centred, QRect()},
        {"fiveAboveIsFine", false, QRect(100, -5, 900, 700), withTaskbar, QRect(100, -5, 900, 700), QRect()},
    };
    for (const auto &c : cases) {
        const startGeometry_t g = computeStartGeometry(c.maximized, c.saved, c.available, screen);
        EXPECT_EQ(g.geometry, c.geometry) << c.name;
        // The normal geometry is what a maximized window returns to. The other rows hold an empty
        // rectangle there that is not compared.
        if (c.maximized) {
            EXPECT_EQ(g.normalGeometry, c.normal) << c.name;
        }
    }
}

TEST(startup, automaticRunAnswersTheSafeChoice)
{
    // Separate bits, so a row can offer several buttons at once: YES | NO | CANCEL is 14, and the
    // answer is the single bit 2.
    const int OK = 1, CANCEL = 2, YES = 4, NO = 8;
    // Cancel is preferred, then No. Kind 1 is the exception and takes Yes although No is offered.
    // With no buttons the answer is 0.
    const struct {
        int kind;
        int buttons;
        int expected;
    } cases[] = {
        {1, OK, OK},
        {3, OK, OK},
        {4, YES | NO, NO},
        {4, YES | NO | CANCEL, CANCEL},
        {2, OK | CANCEL, CANCEL},
        {1, YES | NO, YES}, // the log notice: keep going as configured
        {4, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(automaticRunAnswer(c.kind, c.buttons), c.expected) << c.kind << "/" << c.buttons;
}

// The automatic run shows no box: errors and warnings go to standard error
// as plain text, other kinds only to the log.
TEST(startup, automaticRunWritesErrorsAndWarningsPlain)
{
    // Tags go first and entities are decoded afterwards, so "&lt;b&gt;" survives as a literal
    // "<b>" while a real <b> disappears. Line breaks, spaces and "&nbsp;" in a row shrink to one
    // space: "two &nbsp;y" becomes "two y". An empty result means that nothing is due on standard
    // error.
    const struct {
        int kind;
        const char *text;
        const char *expected;
    } cases[] = {
        {3, "Failed to load: <br><br>a.jpg<br>b.jpg.", "Error: Failed to load: a.jpg b.jpg."},
        {3, "Failed to load: x.tif.<br><br>unsupported TIFF format (tiled)", "Error: Failed to load: x.tif. "
                                                                               "unsupported TIFF format (tiled)"},
        {2, "Remove <b>a &amp; b</b>?", "Warning: Remove a & b?"},
        {3, "Cannot write the plug-in answer /t/&quot;x&quot;/&lt;b&gt;two &nbsp;y: gone",
         "Error: Cannot write the plug-in answer /t/\"x\"/<b>two y: gone"},
        {1, "Saved.", ""},
        {4, "Are you sure?", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(automaticRunStderrLine(c.kind, c.text).toStdString(), std::string(c.expected)) << c.text;
}
