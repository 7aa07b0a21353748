#ifndef STARTUP_H
#define STARTUP_H

// Pieces of the program start-up that main() strings together, kept apart so
// that their rules can be tested without starting the program.

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Where the program shows itself, decided before the application object
// exists. A platform list in QT_QPA_PLATFORM that starts with offscreen is
// taken as given; any other platform named is tried first, with offscreen
// after it (namedWithFallback). Without a platform a display must be named
// (DISPLAY or WAYLAND_DISPLAY). Without one the automatic run, which needs
// no screen, runs offscreen, and the window, which cannot open, ends with
// noDisplayText() instead of Qt's abort.
enum class displayChoice_t { asGiven, offscreen, noDisplay, namedWithFallback };
displayChoice_t chooseDisplay(bool automaticRun, const QByteArray &platform, const QByteArray &display,
                              const QByteArray &waylandDisplay);
// A display that is named may still be out of reach (a job started with the
// desktop's DISPLAY on a server, an ssh session whose forwarding has ended).
// The platforms Qt is then told to try, in order: its own choice for the
// session (Wayland in a Wayland session other than GNOME's, else X), X after
// Wayland, and offscreen last, which Qt takes when none of the others
// connects, instead of aborting.
QByteArray platformsForNamedDisplay(const QByteArray &sessionType, const QByteArray &currentDesktop,
                                    const QByteArray &sessionDesktop);
// A platform list named in QT_QPA_PLATFORM with offscreen added last (unless
// it holds offscreen already): Qt takes offscreen when the platforms named
// cannot start (no display to connect to, no such plugin), instead of
// aborting.
QByteArray platformsWithFallback(const QByteArray &platform);
// chooseDisplay() with the process's environment; offscreen is set in it.
// A display named without a platform sets platformsForNamedDisplay() in it,
// a platform named sets platformsWithFallback(); both give
// namedWithFallback: once the application object exists, the platform
// "offscreen" then means that the display could not be reached (and
// restoreNamedDisplayEnvironment() gives the programs this one starts the
// environment it was given).
displayChoice_t applyDisplayChoice(bool automaticRun);
void restoreNamedDisplayEnvironment();
QString noDisplayText();
// The window's refusal when the display (or the platform) it was given
// cannot be reached.
QString unreachableDisplayText(const QByteArray &display, const QByteArray &waylandDisplay,
                               const QByteArray &platform = QByteArray());

// The oldest Qt library the program runs with.
extern const char *const REQUIRED_QT_VERSION; // "5.6.0"

// Sets QT_SCALE_FACTOR and QT_AUTO_SCREEN_SCALE_FACTOR from the lower-cased
// arguments ("-scale <value>", "-nohidpi"); before any Qt object exists.
void applyScaleSwitches(const QStringList &lowerArgs);

// "major.minor.patch" as major x 65536 + minor x 256 + patch.
int qtVersionNumber(const QString &version);
bool qtVersionSufficient(const QString &running, const QString &required);

// Where the main window opens. maximized: the available area (one pixel
// shorter when it covers the whole screen) with a centred 800 x 570 restore
// rectangle. Otherwise the saved rectangle, unless too little of it lies in
// the available area (less than 100 x 100, or its top more than 5 pixels
// above), which gives the centred 800 x 570 rectangle.
struct startGeometry_t {
    QRect geometry;
    QRect normalGeometry; // maximized only; else the window's resulting geometry
    QRect visiblePart;    // not maximized: the saved rectangle within the available area
};
startGeometry_t computeStartGeometry(bool maximized, const QRect &saved, const QRect &available,
                                     const QRect &screenGeometry);
// A w x h rectangle centred in the area (integer division).
QRect centredRect(const QRect &area, int width = 800, int height = 570);

// A stored screen index that no longer exists becomes -1 (the primary screen).
int validScreenIndex(int stored, int screenCount);

// The process exit code: -1 after a start-up error, else the event loop's.
int startupExitCode(bool startupError, int loopResult);

// Qt's messages go to the debug log ("### Warning: ..."); a fatal one aborts.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// The answer the automatic run gives a message box: Cancel when offered,
// else No to a confirmation, else Ok, else Yes, else No.
int automaticRunAnswer(int kind, int buttons);

// The line the automatic run writes to standard error for a message box it
// answers itself: "Error: " or "Warning: " and the text without its markup
// (line breaks become spaces); empty for other kinds, which are only logged.
QString automaticRunStderrLine(int kind, const QString &text);

#endif // STARTUP_H
