// Program start-up: environment switches, the application object, settings,
// translation, style sheet, start parameters, splash, the main window and its
// geometry, then the event loop.

#include "app/debugLog.h"
#include "app/outputNameAndLanguage.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/startup.h"
#include "app/utils.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowAutomatic.h"
#include "mainwindow/myApplication.h"
#include "project/processingProject.h"
#include "platform/endSignals.h"
#include "platform/platformSettings.h"
#include "platform/resourceShortage.h"
#include "platform/systemMemory.h"
#include "platform/taskThreads.h"
#include "widgets/splash.h"
#include "widgets/styleSheet.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Ends the process at once with code: the output streams are flushed, no
// destructor runs. The checking build looks for leaks first, as its normal
// exit would (what the window still holds is reachable, not leaked).
[[noreturn]] void endProcessNow(int code)
{
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

void checkQtVersion(int &argc, char **argv)
{
    const QString running = qVersion();
    if (qtVersionSufficient(running, REQUIRED_QT_VERSION))
        return;
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    const QString text = QString("Executable '%1' requires Qt %2, found Qt %3.")
                             .arg(QCoreApplication::applicationName(), REQUIRED_QT_VERSION, running);
    QMessageBox::critical(nullptr, "Incompatible Qt Library Error", text, QMessageBox::Abort);
    qFatal("%s", qPrintable(text));
}

// In the automatic run no box may wait for a person: the text is logged and
// the safe choice answered.
void installAutomaticRunHook()
{
    styledMessageBox::setMessageHook([](int kind, const QString &title, const QString &text, int buttons) {
        const int answer = automaticRunAnswer(kind, buttons);
        debugLog("Automatic run, message (kind %d) '%s': %s -> answered %d\n", kind, title.toLocal8Bit().constData(),
                 text.trimmed().toLocal8Bit().constData(), answer);
        // Errors and warnings also reach the person who started the run.
        const QString line = automaticRunStderrLine(kind, text);
        if (!line.isEmpty())
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        return answer;
    });
}

// The window is built from a great many small allocations inside Qt, none
// of which can be refused without ending the program. With less than the
// engine's headroom of the address space left once the libraries are loaded
// (ulimit -v / -d), the project's own tables would be refused anyway: the
// program says so before building the window, where one of those small
// allocations would otherwise end it without a word.
bool roomForTheWindow()
{
    if (shortageSimulatedAt("windowRoom"))
        return false;
    const qint64 left = addressSpaceLeftBytes();
    return left < 0 || quint64(left) >= ALLOCATION_HEADROOM_BYTES;
}

} // namespace

int main(int argc, char **argv)
{
    // A write beyond the file-size limit fails with an error the savers
    // report, instead of ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP no longer end the program on the spot: the
    // window hears of them through the event loop and ends the program as it
    // ends anyway (see platform/endSignals.h). Set before any thread starts.
    installEndSignalHandlers();
    // Address space reserved and never used is kept small (memory arenas,
    // thread stacks): under a capped address space it goes to the images.
    limitMemoryReservations();

    // Scale switches: single-dash switches that must act before any Qt object exists.
    QStringList lowerArgs;
    for (int i = 1; i < argc; ++i)
        lowerArgs.append(QString::fromLocal8Bit(argv[i]).toLower());
    applyScaleSwitches(lowerArgs);

    // The automatic run needs no screen: without a display it runs
    // offscreen. The window does need one, and says so rather than letting
    // the platform plugin abort.
    const bool automaticRun = automaticRunRequested(argc, argv);
    const QByteArray displayGiven = qgetenv("DISPLAY"), waylandDisplayGiven = qgetenv("WAYLAND_DISPLAY"),
                     platformGiven = qgetenv("QT_QPA_PLATFORM");
    const displayChoice_t displayChoice = applyDisplayChoice(automaticRun);
    if (displayChoice == displayChoice_t::noDisplay) {
        // A plug-in host reads its answer file once the program has ended:
        // it says that nothing was saved, not what an earlier run saved.
        parseCommandLine(argc, argv);
        if (startParams.plugin)
            windowAutomatic::writePluginAnswer(QString());
        std::fprintf(stderr, "%s\n", noDisplayText().toLocal8Bit().constData());
        return 1;
    }

    // Qt version check (skipped with -dontcheckqtversion).
    if (!lowerArgs.contains("-dontcheckqtversion"))
        checkQtVersion(argc, argv);

    // Application object, widget resources, Fusion style, library path and
    // the names QSettings and the window titles use.
    openEventFilesAdded = false;
    startupFinished = false;
    // Qt reads "--plugin <spec>" like its own "-plugin <spec>" option and
    // would take the next argument with it: the plug-in switch of a host
    // application never reaches Qt. The program's own parsing below reads
    // the full argument list.
    std::vector<char *> qtArgv;
    for (int i = 0; i < argc; ++i)
        if (i == 0 || std::strcmp(argv[i], "--plugin") != 0)
            qtArgv.push_back(argv[i]);
    int qtArgc = int(qtArgv.size());
    qtArgv.push_back(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // What the platform plugin and the font configuration allocate when the
    // application and its default font are made is never freed. Ignoring
    // those objects here, rather than matching a suppression at exit, spares
    // every run of the checking build the symbolizer's start at its end
    // (about a third of a second and 30 MB).
    __lsan_disable();
#endif
    myApplication app(qtArgc, qtArgv.data());
#if defined(__SANITIZE_ADDRESS__)
    (void)QGuiApplication::font();
    __lsan_enable();
#endif
    // The display (or platform) named could not be reached when Qt went on
    // offscreen: the automatic run carries on there, the window says why it
    // cannot open.
    if (displayChoice == displayChoice_t::namedWithFallback) {
        restoreNamedDisplayEnvironment();
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            if (!automaticRun) {
                parseCommandLine(argc, argv);
                if (startParams.plugin)
                    windowAutomatic::writePluginAnswer(QString());
                std::fprintf(stderr, "%s\n",
                             unreachableDisplayText(displayGiven, waylandDisplayGiven, platformGiven)
                                 .toLocal8Bit()
                                 .constData());
                return 1;
            }
        }
    }
    // A signal asking the program to end reaches the window through the
    // event loop (a dialog's or a box's too). Before the window exists, it
    // ends the loop of a box that waits (the log's notice, shown while the
    // window is being built) and is handed to the window once it is there.
    static int signalBeforeWindow = 0;
    std::unique_ptr<QSocketNotifier> endSignalWatch;
    if (endSignalDescriptor() >= 0) {
        endSignalWatch = std::make_unique<QSocketNotifier>(endSignalDescriptor(), QSocketNotifier::Read);
        QObject::connect(endSignalWatch.get(), &QSocketNotifier::activated, [] {
            const int sig = takeEndSignal();
            if (!sig)
                return;
            if (mainWindowInstance) {
                mainWindowInstance->endOnSignal(sig);
            } else if (!signalBeforeWindow) {
                signalBeforeWindow = sig;
                QCoreApplication::exit(endSignalExitCode(sig));
            }
        });
    }
    initWidgetResources();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // Qt's image conversions get their threads now or never (a thread
    // refused later would leave a conversion waiting for ever).
    const bool qtThreadsReady = taskThreads::prepareQtThreadPool();
    // Qt's own plugin folders stay (Debian's image-format plugins live
    // there); the program's folder is added in front of them.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    QCoreApplication::setOrganizationName("Lumidra");
    QCoreApplication::setOrganizationDomain("lumidra.local");
    QCoreApplication::setApplicationName("Lumidra");
    QCoreApplication::setApplicationVersion(PROGRAM_VERSION);

    // Saved window geometry and the screen it was on.
    QRect savedGeometry;
    bool savedMaximized;
    int screenIndex;
    {
        auto settings = platformSettings();
        savedGeometry = settings->value("WindowGeometry", QRect(0, 0, 800, 570)).toRect();
        savedMaximized = settings->value("WindowMaximized", true).toBool();
        screenIndex = settings->value("Screen", -1).toInt();
    }
    const QList<QScreen *> screens = QGuiApplication::screens();
    screenIndex = validScreenIndex(screenIndex, int(screens.size()));
    QScreen *screen = screenIndex >= 0 ? screens[screenIndex] : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const QRect screenGeometry = screen ? screen->geometry() : available;

    // Settings record (read from the settings store), high-DPI pixmaps, and
    // the thread limits workers use.
    optionsInstance = new programOptionsSettings();
    if (optionsInstance->devicePixelRatio > 1.0)
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    publishThreadLimits(optionsInstance->performance.coreCount, optionsInstance->performance.coreCountBatch);

    // Translation of the chosen language. Without its file the program is
    // in English (the Language menu offers only what ships); standard output
    // belongs to the script that may have started the program.
    auto *translator = new QTranslator();
    const QString language = optionsInstance->misc.language;
    if (language != "en") {
        const QString file = translationFilePath(QCoreApplication::applicationDirPath(), language);
        if (!translator->load(file))
            debugLog("%s: no translation '%s', the program is in English\n", "main",
                     file.toLocal8Bit().constData());
    }
    QCoreApplication::installTranslator(translator);

    // Style sheet.
    app.setStyleSheet(buildStyleSheet(readStyleSheetTemplate(QCoreApplication::applicationDirPath())));

    // Command line: logged, parsed into the start parameters; the automatic
    // run answers every message box itself.
    std::srand(unsigned(std::time(nullptr)));
    for (int i = 1; i < argc; ++i)
        debugLog("ARG_%d = %s\n", i, lowerArgs[i - 1].toLatin1().constData());
    parseCommandLine(argc, argv);
    if (startParams.autoProcess)
        installAutomaticRunHook();
    // The answer of an earlier plug-in run is not this run's: until this one
    // has saved, the host's answer file says that nothing was saved (a run
    // that ends early, short of memory or killed, leaves no stale path).
    if (startParams.plugin)
        windowAutomatic::writePluginAnswer(QString());
    // An automatic run that cannot come to a result ends before any work.
    const QString automaticProblem = windowAutomatic::automaticRunProblem(startParams);
    // Too little address space left for the window: said on standard error
    // alone (a message box is a window too), before any work. The process
    // ends on the spot: Qt's pool may hold a thread that was refused, and
    // the application's end would wait for it for ever.
    if (!roomForTheWindow()) {
        noteResourceShortage("main: building the window");
        const QString text = QCoreApplication::translate("main", "Error on startup: '%1'.")
                                 .arg(QCoreApplication::translate("main", "Not enough memory!"));
        debugLog("%s\n", text.toLocal8Bit().constData());
        std::fprintf(stderr, "Error: %s\n", text.toLocal8Bit().constData());
        endProcessNow(startupExitCode(true, 0));
    }
    // Splash screen (not in the automatic run: nobody sees it, and its fade
    // would tick on the GUI thread all through the loading) and the Qt
    // message handler.
    static QPointer<splash> splashScreen;
    // The log's notice comes while the window is being built, under the
    // splash, which stays on top of every window: the splash goes first, or
    // the notice waits for an answer behind it.
    setDebugLogNotice([](const QString &text) {
        if (splashScreen)
            splashScreen->hide();
        return styledMessageBox::show(nullptr, styledMessageBox::Information, text.toHtmlEscaped(),
                                      styledMessageBox::Yes | styledMessageBox::No);
    });
    if (!startParams.autoProcess) {
        splashScreen = new splash(screenIndex, startParams.plugin);
        splashScreen->start();
    }
    qInstallMessageHandler(messageHandler);

    // Main window.
    mainWindowInstance = new mainWindow();
    mainWindow *w = mainWindowInstance;
    w->updateWindowTitle(QString());
    // A signal that came while the window was being built ends it as soon
    // as the event loop runs.
    if (signalBeforeWindow)
        QTimer::singleShot(0, w, [w] { w->endOnSignal(signalBeforeWindow); });
    if (splashScreen)
        QObject::connect(splashScreen.data(), &splash::finished, w, &mainWindow::splashFinished);
    else
        QTimer::singleShot(0, w, [w] { w->splashFinished(nullptr); });

    // Window geometry: maximised, or the saved rectangle kept on the screen.
    const startGeometry_t start = computeStartGeometry(savedMaximized, savedGeometry, available, screenGeometry);
    if (savedMaximized) {
        w->setGeometry(start.geometry);
        w->show();
        w->windowMaximized = true;
        w->windowMaximizing = true;
        w->windowNormalGeometry = start.normalGeometry;
    } else {
        const QRect &v = start.visiblePart;
        debugLog("x1=%d, y1=%d, x2=%d, y2=%d; w=%d, h=%d\n", v.left(), v.top(), v.right() + 1, v.bottom() + 1,
                 v.width(), v.height());
        w->setGeometry(start.geometry);
        w->show();
        w->windowNormalGeometry = w->geometry();
    }

    // Tool bars and docks as the user left them.
    w->restoreWindowLayout();

    // Start-up finished: the start parameters are logged, the splash fades,
    // files opened by the desktop go to the window, quitting reaches it.
    logStartParams(argc, argv);
    if (splashScreen)
        splashScreen->startHiding();
    startupFinished = true;
    QObject::connect(&app, &myApplication::addFileToOpen, w, &mainWindow::addFileToOpen);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, w, &mainWindow::handleQuit);

    // The program's parallel work runs on the task runner's threads (with
    // room for waiting tasks); Qt's own pool keeps the threads made above.
    debugLog("maxThreadCount=%d\n", QThreadPool::globalInstance()->maxThreadCount());
    if (!qtThreadsReady && !w->startupError) {
        w->startupError = true;
        w->startupErrorText = QCoreApplication::translate("main", "Not enough memory!");
    }

    // Event loop, or the start-up error; then everything is released.
    int loopResult = 0;
    if (w->startupError) {
        styledMessageBox::show(w, styledMessageBox::Error,
                               QCoreApplication::translate("main", "Error on startup: '%1'.")
                                   .arg(htmlText(w->startupErrorText)));
    } else if (!automaticProblem.isEmpty()) {
        debugLog("%s\n", automaticProblem.toLocal8Bit().constData());
        std::fprintf(stderr, "%s\n", automaticProblem.toLocal8Bit().constData());
        if (startParams.plugin)
            w->automatic->writePluginCallback();
        loopResult = 2;
    } else {
        loopResult = app.exec();
    }
    // A plug-in run whose answer could not be written has not succeeded.
    if (w->automatic->pluginCallbackFailed() && loopResult == 0)
        loopResult = 4;
    // A program ended by a signal says so by its code (as a shell would);
    // a signal that comes only now changes nothing: the run has ended.
    const int endedOnSignal = w->endedOnSignal();
    endSignalWatch.reset();
    const int ret = endedOnSignal ? endSignalExitCode(endedOnSignal) : startupExitCode(w->startupError, loopResult);
    // An automatic run has written its result (or said why not) and the
    // window has closed: the session's files and exiftool go, and the process
    // ends without taking the window and its buffers down one by one, which
    // took a tenth of a small bracket's run. Nothing is kept in memory that
    // the settings or any file still wait for.
    // Ended by a signal, the window goes the long way: a merge stage or a
    // save it stopped may still be winding down, and the window waits for
    // each before the session's files go.
    if (startParams.autoProcess && !w->startupError && w->project && !endedOnSignal) {
        // A pass still reading the project (a loader of a run that never got
        // its event loop, a preview pass) ends before the images go.
        w->stopWorkers(true);
        w->project->endSession();
        debugLog("\nTerminated (ret=%d)\n", ret);
        endProcessNow(ret);
    }
    // Cleared in both cases: the window's project removes its session folder.
    delete splashScreen.data();
    delete w;
    delete translator;
    debugLog("\nTerminated (ret=%d)\n", ret);
    qInstallMessageHandler(nullptr);
    delete optionsInstance;
    optionsInstance = nullptr;
    // A thread Qt's pool could not start still counts as busy in the pool,
    // and the application's end waits for the pool to be done: the process
    // ends here instead of waiting for ever.
    if (!qtThreadsReady)
        endProcessNow(ret);
    return ret;
}
