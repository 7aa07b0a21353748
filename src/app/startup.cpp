/*
 * Turns arguments, environment variables and window rectangles into start-up decisions. The
 * display choice runs in three steps: applyDisplayChoice hands the environment to chooseDisplay,
 * writes the outcome to QT_QPA_PLATFORM, and keeps the value found there in startPlatform, from
 * which restoreNamedDisplayEnvironment puts it back later. Qt reads the platform and scale
 * variables while the application object is created, so the writing has to come before that and
 * the restoring after it. The geometry, version and message-box rules work on their parameters
 * alone and can be called in any order.
 */
#include "app/startup.h"

#include "app/debugLog.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstdlib>

const char *const REQUIRED_QT_VERSION = "5.6.0";

void applyScaleSwitches(const QStringList &lowerArgs)
{
    // Without "-scale" the factor becomes 1, replacing a value inherited from the environment.
    // With "-scale" as the last argument there is no value to take, and the variable stays as it
    // was.
    const int scale = lowerArgs.indexOf("-scale");
    if (scale < 0)
        qputenv("QT_SCALE_FACTOR", "1");
    else if (scale + 1 < lowerArgs.size())
        qputenv("QT_SCALE_FACTOR", lowerArgs[scale + 1].toLatin1());
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", lowerArgs.contains("-nohidpi") ? "0" : "1");
}

namespace {

// The platform names of a QT_QPA_PLATFORM value ("xcb;offscreen",
// "wayland:option"), lower-cased, without their options.
QList<QByteArray> namedPlatforms(const QByteArray &platform)
{
    QList<QByteArray> names;
    // "XCB; wayland:option" gives "xcb" and "wayland". Splitting yields at least one entry even
    // for an empty value, so callers may use first() without a check.
    for (const QByteArray &entry : platform.split(';'))
        names << entry.split(':').first().trimmed().toLower();
    return names;
}

// The value QT_QPA_PLATFORM had when the program started.
QByteArray startPlatform;

} // namespace

displayChoice_t chooseDisplay(bool automaticRun, const QByteArray &platform, const QByteArray &display,
                              const QByteArray &waylandDisplay)
{
    // A platform list that starts with offscreen asks for no screen: taken
    // as it is. Any other platform named may fail to start (no display, no
    // plugin): offscreen is tried after it.
    if (!platform.trimmed().isEmpty())
        return namedPlatforms(platform).first() == "offscreen" ? displayChoice_t::asGiven
                                                               : displayChoice_t::namedWithFallback;
    // Reached only when no platform is named. Values of nothing but spaces count as unset, here as
    // above.
    if (!display.trimmed().isEmpty() || !waylandDisplay.trimmed().isEmpty())
        return displayChoice_t::asGiven;
    return automaticRun ? displayChoice_t::offscreen : displayChoice_t::noDisplay;
}

QByteArray platformsWithFallback(const QByteArray &platform)
{
    // Offscreen at any place in the list is enough: "xcb;offscreen" comes back unchanged, while
    // "xcb" becomes "xcb;offscreen".
    if (namedPlatforms(platform).contains("offscreen"))
        return platform;
    return platform + ";offscreen";
}

QByteArray platformsForNamedDisplay(const QByteArray &sessionType, const QByteArray &currentDesktop,
                                    const QByteArray &sessionDesktop)
{
    // XDG_CURRENT_DESKTOP can be a list such as "ubuntu:GNOME", hence the search within the
    // lower-cased text instead of a comparison.
    const bool gnome = currentDesktop.toLower().contains("gnome") || sessionDesktop.toLower().contains("gnome");
    if (sessionType.trimmed() == "wayland" && !gnome)
        return "wayland;xcb;offscreen";
    return "xcb;offscreen";
}

displayChoice_t applyDisplayChoice(bool automaticRun)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Kept before any of the writes below, which would otherwise replace the value that has to be
    // restored.
    startPlatform = platform;
    const displayChoice_t choice = chooseDisplay(automaticRun, platform, qgetenv("DISPLAY"),
                                                 qgetenv("WAYLAND_DISPLAY"));
    if (choice == displayChoice_t::offscreen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (choice == displayChoice_t::namedWithFallback)
        qputenv("QT_QPA_PLATFORM", platformsWithFallback(platform));
    // chooseDisplay answers asGiven in two cases. A list starting with offscreen skips this block
    // and keeps the environment untouched; a display without a platform gets its list here, and
    // the caller is told that offscreen may now be the result of a fallback.
    if (choice == displayChoice_t::asGiven && platform.trimmed().isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platformsForNamedDisplay(qgetenv("XDG_SESSION_TYPE"),
                                                            qgetenv("XDG_CURRENT_DESKTOP"),
                                                            qgetenv("XDG_SESSION_DESKTOP")));
        return displayChoice_t::namedWithFallback;
    }
    return choice;
}

void restoreNamedDisplayEnvironment()
{
    // qgetenv gives an empty array both for an unset variable and for an empty one, so both end up
    // unset. This relies on applyDisplayChoice having run first.
    if (startPlatform.isEmpty())
        qunsetenv("QT_QPA_PLATFORM");
    else
        qputenv("QT_QPA_PLATFORM", startPlatform);
}

QString noDisplayText()
{
    return QStringLiteral("Lumidra needs a display to show its window, and none is set (DISPLAY or "
                          "WAYLAND_DISPLAY). Start it in a desktop session, or use --auto for a run without "
                          "a window.");
}

QString unreachableDisplayText(const QByteArray &display, const QByteArray &waylandDisplay,
                               const QByteArray &platform)
{
    // Only what was set is listed, for example "DISPLAY=:0, WAYLAND_DISPLAY=wayland-0".
    QStringList named;
    if (!platform.trimmed().isEmpty())
        named << "QT_QPA_PLATFORM=" + QString::fromLocal8Bit(platform);
    if (!display.trimmed().isEmpty())
        named << "DISPLAY=" + QString::fromLocal8Bit(display);
    if (!waylandDisplay.trimmed().isEmpty())
        named << "WAYLAND_DISPLAY=" + QString::fromLocal8Bit(waylandDisplay);
    return QStringLiteral("Lumidra needs a display to show its window, and it cannot reach the display it was "
                          "given (%1). Start it in a desktop session, or use --auto for a run without a window.")
        .arg(named.join(", "));
}

int qtVersionNumber(const QString &version)
{
    // "5.6.0" gives 5 x 65536 + 6 x 256 + 0 = 329216. A missing or non-numeric part counts as 0,
    // so "5.6" equals "5.6.0". The order holds as long as minor and patch stay below 256.
    const QStringList parts = version.split('.');
    return parts.value(0).toInt() * 65536 + parts.value(1).toInt() * 256 + parts.value(2).toInt();
}

bool qtVersionSufficient(const QString &running, const QString &required)
{
    return qtVersionNumber(running) >= qtVersionNumber(required);
}

QRect centredRect(const QRect &area, int width, int height)
{
    // In an area of 1920 x 1040 at (0, 0), the default size lands at left (1920 - 800) / 2 = 560
    // and top (1040 - 570) / 2 = 235.
    return QRect(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2, width,
                 height);
}

startGeometry_t computeStartGeometry(bool maximized, const QRect &saved, const QRect &availableIn,
                                     const QRect &screenGeometry)
{
    startGeometry_t g;
    QRect available = availableIn;
    if (maximized) {
        // A window exactly as high as the screen would be taken for a
        // full-screen one.
        if (available.height() == screenGeometry.height())
            available.setBottom(available.bottom() - 1);
        g.geometry = available;
        g.normalGeometry = centredRect(available);
        return g;
    }
    // The edges are inclusive, as QRect::right() is left + width - 1, hence the + 1 below. A saved
    // 800 x 570 at (1900, 100) in a 1920 x 1040 area gives left 1900 and right 1919, a width of
    // 20, and so the centred rectangle.
    const int left = std::max(saved.left(), available.left());
    const int top = std::max(saved.top(), available.top());
    const int right = std::min(saved.right(), available.right());
    const int bottom = std::min(saved.bottom(), available.bottom());
    g.visiblePart = QRect(QPoint(left, top), QPoint(right, bottom));
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    // Rectangles that do not overlap give a width or height of zero or less, which this test also
    // catches.
    if (width < 100 || height < 100 || saved.top() < available.top() - 5)
        g.geometry = centredRect(available);
    else
        g.geometry = saved;
    return g;
}

int validScreenIndex(int stored, int screenCount)
{
    // With two screens, 0 and 1 are kept, while 2 and negative numbers give -1.
    return (stored < 0 || stored > screenCount - 1) ? -1 : stored;
}

int startupExitCode(bool startupError, int loopResult)
{
    return startupError ? -1 : loopResult;
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const QByteArray local = text.toLocal8Bit();
    switch (type) {
    case QtDebugMsg: debugLog("### Debug: %s\n", local.constData()); break;
    case QtWarningMsg: debugLog("### Warning: %s\n", local.constData()); break;
    case QtCriticalMsg: debugLog("### Critical: %s\n", local.constData()); break;
    case QtInfoMsg: debugLog("### Info: %s\n", local.constData()); break;
    case QtFatalMsg:
        debugLog("### Fatal: %s\n", local.constData());
        std::abort();
    }
}

int automaticRunAnswer(int kind, int buttons)
{
    // The buttons are bits that can be combined, the kind is a plain number, so CONFIRMATION and
    // YES can both be 4. Yes and No together (12) give No for a confirmation and Yes for another
    // kind; no known button gives 0.
    const int OK = 1, CANCEL = 2, YES = 4, NO = 8, CONFIRMATION = 4;
    if (buttons & CANCEL)
        return CANCEL;
    if (kind == CONFIRMATION && (buttons & NO))
        return NO;
    for (int b : {OK, YES, NO})
        if (buttons & b)
            return b;
    return 0;
}

QString automaticRunStderrLine(int kind, const QString &text)
{
    const int WARNING = 2, ERROR = 3;
    if (kind != WARNING && kind != ERROR)
        return QString();
    QString plain = text;
    plain.replace(QRegularExpression(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption),
                  QStringLiteral(" "));
    // Tags go before the entities are decoded, so that an escaped "&lt;b&gt;" survives as the
    // visible text "<b>".
    plain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    plain.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    plain.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    plain.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    plain.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // The ampersand comes last: decoded earlier, "&amp;lt;" would turn into "&lt;" and then
    // wrongly into "<".
    plain.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    plain = plain.simplified();
    return (kind == ERROR ? QStringLiteral("Error: ") : QStringLiteral("Warning: ")) + plain;
}
