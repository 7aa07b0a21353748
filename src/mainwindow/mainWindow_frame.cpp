// mainWindow: the frameless frame (title strip, drag, maximize and restore),
// full screen and workspace maximizing, the preset grid and the layout reset.

#include "mainwindow/mainWindow.h"

#include "app/programOptionsSettings.h"
#include "app/settingsStore.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "platform/platformSettings.h"
#include "widgets/myDockWidget.h"
#include "widgets/myQTabWidget.h"
#include "widgets/styleSheet.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QToolBar>
#include <QWindow>

namespace {

// Draws the window's own title strip and does the moving and sizing that a system frame would
// otherwise do. buildFrame must run before the first resize or mouse event, since those handlers
// use the strip and its buttons. windowMaximized, windowMaximizing and windowNormalGeometry are
// shared by toggleSize, resizeEvent and the drag handlers, which together decide whether the
// window counts as maximized and where it returns to. Full screen and workspace maximizing only
// set a check mark here and leave the work to setControlsEnabled. Titles are written as rich text
// and reduced to plain text for the system's window title.
QString plainText(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// The platform mark of the title ("32bit" on the original platform).
const char *const PLATFORM_MARK = "64bit";

} // namespace

void mainWindow::buildFrame()
{
    initWidgetResources();
    setWindowIcon(QIcon(":/resources/icon32.png"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setProperty("windowFrame", true);
    // The docks and the central area start below the title strip.
    setContentsMargins(0, TITLE_HEIGHT, 0, 0);
    setMinimumSize(int(900 * uiScale), int(570 * uiScale));

    // At any ratio other than 1.0 the double-size images are used. The 32 pixel icon is then
    // marked with ratio 2.0, so it takes up 16 logical pixels like the small one.
    const bool normalRatio = !optionsInstance || optionsInstance->devicePixelRatio == 1.0;
    titleStrip = new QWidget(this);
    titleStrip->setProperty("windowTitle", true);
    titleStrip->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(titleStrip);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->setSpacing(4);

    titleIcon = new QLabel(titleStrip);
    QPixmap icon(normalRatio ? ":/resources/icon16.png" : ":/resources/icon32.png");
    if (!normalRatio)
        icon.setDevicePixelRatio(2.0);
    titleIcon->setPixmap(icon);
    titleIcon->setProperty("windowTitle", true);
    titleMain = new QLabel(titleStrip);
    titleMain->setObjectName("windowTitleMain");
    titleMain->setProperty("windowTitle", true);
    titleMain->setProperty("windowTitleMain", true);
    titleMain->setTextFormat(Qt::RichText);
    titleFn = new QLabel(titleStrip);
    titleFn->setTextFormat(Qt::RichText);
    titleFn->setObjectName("windowTitleFn");
    titleFn->setProperty("windowTitle", true);
    titleFn->setProperty("windowTitleFn", true);
    layout->addWidget(titleIcon);
    layout->addWidget(titleMain);
    layout->addWidget(titleFn);
    // The stretch takes the free width, so the labels stay at the left and the buttons added after
    // it end up at the right edge.
    layout->addStretch(1);

    // Each call appends its button to the layout, so the order of the calls is the order on
    // screen. The buttons refuse focus, so a click on one does not take the keyboard from the
    // control being used. With a uiScale of 1.5 a button is 48 pixels wide.
    auto makeButton = [&](const char *image, const char *image2x, const char *property) {
        auto *b = new QPushButton(titleStrip);
        b->setIcon(QIcon(normalRatio ? image : image2x));
        b->setProperty(property, true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(int(32 * uiScale), TITLE_HEIGHT - 2);
        layout->addWidget(b);
        return b;
    };
    minimizeButton = makeButton(":/resources/window_minimize.png", ":/resources/window_minimize@2x.png",
                                "windowTitleButton");
    sizeButton = makeButton(":/resources/window_resize.png", ":/resources/window_resize@2x.png",
                            "windowTitleButton");
    sizeButton->setObjectName("sizeButton");
    closeButton = makeButton(":/resources/window_close.png", ":/resources/window_close@2x.png",
                             "windowTitleButtonX");
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(minimizeButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(sizeButton, &QPushButton::clicked, this, &mainWindow::toggleSize);
}


// ---------------------------------------------------------------------------
// title and frame

void mainWindow::updateWindowTitle(QString fileName)
{
    const QString pluginMark =
        startParams.plugin ? QString(" &nbsp; <font color='#c080c0'>PLUG-IN</font>") : QString();
    const QString mainPart = QString("<html><b><font color='#c8c8c8'>Lumidra %1 &nbsp;%2</font>%3</b></html>")
                                 .arg(PROGRAM_VERSION, PLATFORM_MARK, pluginMark);
    // The title labels are rich text: the path goes in escaped, and after
    // the skin's adaptation, which must not touch it.
    const QString filePart =
        fileName.isEmpty() ? QString() : buildStyleSheet(QString("  [%1]")).arg(htmlText(nativeAbsolutePath(fileName)));
    // Only the main part passes through buildStyleSheet here; the file part had its template
    // adapted before the path was put in.
    setTitle(buildStyleSheet(mainPart), filePart);
    // Replaces the window title that setTitle has just made from both parts: the path shows in the
    // strip, while the system's title keeps the program name, version and marks.
    setWindowTitle(plainText(QString("Lumidra %1 %2%3").arg(PROGRAM_VERSION, PLATFORM_MARK, pluginMark)));
    // Also read by currentWindowState, where an empty name means that no result name is set.
    resultFileName = fileName;
}

void mainWindow::setTitle(QString mainPart, QString filePart)
{
    titleMain->setText(mainPart);
    titleFn->setText(filePart);
    setWindowTitle(plainText(mainPart + filePart));
}

// Fallback size for a window without a usable normal geometry: 70 percent of the area, 5 pixels in
// from its corner. An area of 2000 by 1000 gives 1400 by 700.
QRect mainWindow::restoredRect(const QRect &available)
{
    return QRect(available.left() + 5, available.top() + 5, int(0.7 * available.width()),
                 int(0.7 * available.height()));
}

QRect mainWindow::availableArea() const
{
    // Before the native window exists there is no window handle, so the primary screen stands in;
    // with no screen at all a fixed 800 by 600 area is returned.
    const QScreen *s = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 800, 600);
}

void mainWindow::toggleSize()
{
    const QRect available = availableArea();
    if (windowMaximized) {
        // A null geometry, or one that fills the available area, would make restoring useless, so
        // the fallback rectangle takes its place.
        if (windowNormalGeometry == available || windowNormalGeometry.isNull())
            windowNormalGeometry = restoredRect(available);
        setUpdatesEnabled(false);
        setGeometry(windowNormalGeometry);
        setUpdatesEnabled(true);
        windowMaximized = false;
        return;
    }
    const QScreen *s = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    QRect target = available;
    // When nothing reserves height on the screen the target loses its bottom row, so the window
    // does not cover the full screen: 1080 rows become 1079.
    if (s && available.height() == s->geometry().height())
        target.setBottom(target.bottom() - 1);
    // The geometry is saved before it is overwritten, and both flags are set before setGeometry,
    // because the resize event it causes reads them.
    windowNormalGeometry = geometry();
    windowMaximized = true;
    windowMaximizing = true;
    setUpdatesEnabled(false);
    setGeometry(target);
    setUpdatesEnabled(true);
}

void mainWindow::resizeEvent(QResizeEvent *event)
{
    // The corners of a QRect made from two points are inclusive, hence the minus one in both
    // directions.
    titleStrip->setGeometry(QRect(QPoint(0, 0), QPoint(width() - 1, TITLE_HEIGHT - 1)));
    // A resize that toggleSize did not announce means the window no longer has its maximized size.
    // The announcement is used up by one event, so the next resize counts as an ordinary one.
    if (!windowMaximizing)
        windowMaximized = false;
    windowMaximizing = false;
    // With a uiScale of 1 the zoom widget is 300 pixels wide in a window narrower than 1200, and
    // 400 otherwise.
    if (zoom)
        zoom->setFixedWidth(1200 * uiScale > width() ? int(300 * uiScale) : int(400 * uiScale));
    QMainWindow::resizeEvent(event);
}

void mainWindow::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance when the user brings the
    // window back. Minimizing on those as well would hide it again at once.
    if (!event->spontaneous() && startParams.hide)
        setWindowState(windowState() | Qt::WindowMinimized);
    QMainWindow::showEvent(event);
}

bool mainWindow::inTitleDragArea(const QPoint &pos) const
{
    // The strip counts as a handle up to the left edge of the minimize button, so the three
    // buttons are left out.
    return pos.y() < TITLE_HEIGHT && pos.x() < minimizeButton->geometry().left();
}

void mainWindow::mousePressEvent(QMouseEvent *event)
{
    // Every press decides anew: a drag whose release a box took (a key
    // under the held button opened it) ends at the next press.
    dragging = event->button() == Qt::LeftButton && inTitleDragArea(event->pos());
    // The offset is the pressed point within the window; mouseMoveEvent subtracts it from the
    // cursor position to keep that point under the cursor.
    if (dragging)
        dragOffset = event->pos();
    QMainWindow::mousePressEvent(event);
}

void mainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

void mainWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base handler called below passes a double click on to mousePressEvent, so a button still
    // held after the toggle can begin a drag.
    if (event->button() == Qt::LeftButton && inTitleDragArea(event->pos()))
        toggleSize();
    QMainWindow::mouseDoubleClickEvent(event);
}

void mainWindow::mouseMoveEvent(QMouseEvent *event)
{
    // A move without the button after a release a box took ends the drag.
    if (dragging && !(event->buttons() & Qt::LeftButton))
        dragging = false;
    if (!dragging) {
        QMainWindow::mouseMoveEvent(event);
        return;
    }
    const QPoint global = event->globalPos();
    if (!windowMaximized) {
        move(global - dragOffset);
        return;
    }
    // Dragging a maximized window restores it under the cursor.
    const QRect available = availableArea();
    if (windowNormalGeometry == available || windowNormalGeometry.isNull())
        windowNormalGeometry = restoredRect(available);
    const int RESCALE_MARGIN = 150;
    // A press far to the right would lie outside the smaller window, so the offset is scaled by
    // the two widths. With 2000 maximized and 1400 normal, a press at 1600 exceeds 1250 and
    // becomes 1120, while one at 1000 stays.
    if (dragOffset.x() > windowNormalGeometry.width() - RESCALE_MARGIN && width() > 0)
        dragOffset.setX(dragOffset.x() * windowNormalGeometry.width() / width());
    // From here on, further moves of the same drag take the short path above and only move the
    // window.
    windowMaximized = false;
    setUpdatesEnabled(false);
    setGeometry(QRect(global - dragOffset, windowNormalGeometry.size()));
    setUpdatesEnabled(true);
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// docks, full screen, layout reset

void mainWindow::leftTabOption(int)
{
    // Switches the dock between its narrowest and widest size. Up to 10 percent above the minimum
    // still counts as narrow: with a minimum of 300, a width of 320 grows to the maximum and 400
    // shrinks to 300.
    if (1.1 * leftDock->minimumWidth() > leftDock->width())
        resizeDocks({leftDock}, {leftDock->maximumWidth()}, Qt::Horizontal);
    else
        resizeDocks({leftDock}, {leftDock->minimumWidth()}, Qt::Horizontal);
}

void mainWindow::leftTabResized()
{
    // The preset grid is laid out by the presets tab; its rows follow the
    // tab's width through the tab's own layout.
    if (!leftTab || leftTab->isHidden())
        return;
}

void mainWindow::toggleFullScreen(bool fullScreen)
{
    QAction *action = fullScreen ? fullScreenAct : maximizeWorkspaceAct;
    // The visible file tool bar stands for a frame that is showing, so the action is ticked then
    // and unticked when the bar is hidden. It has to be read before setControlsEnabled, which may
    // change that visibility.
    action->setChecked(fileToolBar->isVisible());
    setControlsEnabled(true);
}

// Without an argument the workspace is maximized; toggleFullScreen2 is the full-screen
// counterpart.
void mainWindow::toggleFullScreen()
{
    toggleFullScreen(false);
}

void mainWindow::toggleFullScreen2()
{
    toggleFullScreen(true);
}

void mainWindow::resetWindowLayout()
{
    // With the workspace maximized the tool bars are meant to stay hidden, so they are not brought
    // back here.
    if (!maximizeWorkspaceAct->isChecked()) {
        for (QToolBar *bar : {fileToolBar, viewToolBar, settingsToolBar, miscToolBar})
            bar->show();
    }
    // The closed marks go before setControlsEnabled, whose snapshot asks leftDock whether it is
    // closed.
    leftDock->clearClosed();
    rightDock->clearClosed();
    rightDock->show();
    setControlsEnabled(true);
    leftDock->setFloating(false);
    rightDock->setFloating(false);
    // Clearing the flag makes toggleSize take its maximizing branch whatever the window was
    // before, so a reset ends with a maximized window.
    windowMaximized = false;
    toggleSize();

    // Overwrites the stored geometry of these groups with a null rectangle and their maximized
    // mark with 0, so the earlier sizes and positions are dropped.
    changeStoredSettings([](QSettings &settings) {
        for (const char *group :
             {"GenerateHDR/LensCorrection", "GenerateHDR/GhostRemoval", "Alignment", "LoadRAW", "Batch"}) {
            settings.setValue(QString(group) + "/WindowGeometry", QRect());
            settings.setValue(QString(group) + "/WindowMaximized", 0);
        }
    });
}
