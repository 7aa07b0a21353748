/*
 * Gives a frameless dialog its own window frame: a title bar, dragging, grip resizing, a toggle
 * between normal and screen-filling size, and geometry kept in the settings. A press sets the drag
 * or resize flag, moves act on it and the release clears both. A non-spontaneous show fits the
 * size, centres the dialog if asked and then lets a stored geometry override that; the matching
 * hide writes the geometry back. The maximized flag links these paths: resizeEvent clears it, so
 * toggleSize sets it after resizing.
 */
#include "widgets/styledDialog.h"

#include "app/debugLog.h"
#include "app/settingsStore.h"
#include "platform/platformSettings.h"
#include "widgets/widgetSupport.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

namespace {

// Height of the drawn title bar before scaling; presses within this many
// (unscaled) pixels of the top edge start a drag.
constexpr int titleBarHeight = 22;

QScreen *screenOf(const QWidget *reference)
{
    QScreen *screen = reference ? reference->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

// The title bar and grip are children outside any layout, so resizeEvent places them; the top
// contents margin keeps the dialog's own layout clear of the bar. The grip pointer stays null when
// no grip is asked for, which the event handlers test.
styledDialog::styledDialog(QWidget *parent, bool withToggleButton, bool withSizeGrip, bool withIcon)
    : QDialog(parent), hasToggleButton(withToggleButton), hasSizeGrip(withSizeGrip), screenReference(parent)
{
    initWidgetResources();
    const double s = widgetSupport::uiScale();
    const bool highRes = widgetSupport::useHighResolutionImages();

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setContentsMargins(2, widgetSupport::scaled(titleBarHeight), 2, 2);
    setProperty("windowFrame", true);

    titleBar = new QWidget(this);
    titleBar->setProperty("windowTitle", true);
    titleBar->setFixedHeight(widgetSupport::scaled(titleBarHeight));
    auto *barLayout = new QHBoxLayout(titleBar);
    barLayout->setContentsMargins(3, 3, 3, 3);
    barLayout->setSpacing(1);

    titleText = new QLabel(QStringLiteral("Lumidra " LUMIDRA_VERSION), titleBar);
    titleText->setProperty("windowTitle", true);
    titleText->setFocusPolicy(Qt::NoFocus);

    if (withToggleButton) {
        toggleButton = new QPushButton(QString(), titleBar);
        toggleButton->setIcon(QIcon(highRes ? ":/resources/window_resize@2x.png" : ":/resources/window_resize.png"));
        toggleButton->setProperty("windowTitleButton", true);
        toggleButton->setFocusPolicy(Qt::NoFocus);
    }
    closeButton = new QPushButton(QString(), titleBar);
    closeButton->setIcon(QIcon(highRes ? ":/resources/window_close@2x.png" : ":/resources/window_close.png"));
    closeButton->setProperty("windowTitleButtonX", true);
    closeButton->setFocusPolicy(Qt::NoFocus);

    barLayout->addSpacing(2);
    if (withIcon) {
        QPixmap icon(highRes ? ":/resources/icon32.png" : ":/resources/icon16.png");
        // Below scale 1.0 the icon shrinks more than the bar does: at 0.75 the height is 16 * 0.75
        // - 3 = 9. From 1.0 up it stays 16.
        const int h = s < 1.0 ? static_cast<int>(16 * s - 3) : 16;
        auto *iconLabel = new QLabel(titleBar);
        if (!icon.isNull())
            iconLabel->setPixmap(icon.scaledToHeight(h, Qt::SmoothTransformation));
        iconLabel->setFocusPolicy(Qt::NoFocus);
        barLayout->addWidget(iconLabel);
        barLayout->addSpacing(5);
    }
    barLayout->addWidget(titleText);
    barLayout->addStretch();
    if (toggleButton)
        barLayout->addWidget(toggleButton);
    barLayout->addWidget(closeButton);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    if (toggleButton)
        connect(toggleButton, &QPushButton::clicked, this, &styledDialog::toggleSize);

    if (withSizeGrip) {
        sizeGrip = new QLabel(this);
        const QPixmap grip(":/resources/size_grip.png");
        sizeGrip->setPixmap(grip);
        sizeGrip->resize(grip.isNull() ? QSize(12, 12) : grip.size());
        sizeGrip->setCursor(Qt::SizeFDiagCursor);
    }
}

QRect styledDialog::availableArea() const
{
    QScreen *screen = screenOf(screenReference);
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void styledDialog::centerOnScreen()
{
    const QRect a = availableArea();
    move(a.left() + (a.width() - width()) / 2, a.top() + (a.height() - height()) / 2);
}

void styledDialog::toggleSize()
{
    const QRect a = availableArea();
    if (maximized) {
        // The saved rectangle equals the whole area when the dialog already filled it on being
        // maximized, as after setMaximized(true) twice on a screen with a task bar below. Going
        // back to it would change nothing, so 70 % of the area is used: 700x560 at (5,5) for a
        // 1000x800 area at (0,0).
        if (normalGeometry == a)
            normalGeometry = QRect(a.topLeft() + QPoint(5, 5),
                                   QSize(static_cast<int>(0.7 * a.width()), static_cast<int>(0.7 * a.height())));
        setGeometry(normalGeometry);
        maximized = false;
        return;
    }
    QRect target = a;
    QScreen *screen = screenOf(screenReference);
    const QRect full = screen ? screen->geometry() : a;
    // Without a task bar above or below, a window exactly as high as the
    // screen would be taken for a full-screen one.
    if (target.height() == full.height())
        target.setBottom(target.bottom() - 1);
    normalGeometry = geometry();
    setGeometry(target);
    // Has to follow setGeometry: the resizeEvent that this triggers on a visible dialog clears the
    // flag.
    maximized = true;
}

void styledDialog::setMaximized(bool state)
{
    // Presets the flag to the opposite so that toggleSize takes the branch leading to the wanted
    // state. A repeated setMaximized(true) fills the area again and saves the current geometry
    // anew.
    maximized = !state;
    toggleSize();
}

void styledDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->pos();
        if (p.y() < titleBarHeight) {
            dragging = true;
            dragOffsetX = p.x();
            dragOffsetY = p.y();
        }
        if (sizeGrip && p.x() >= sizeGrip->x() && p.y() >= sizeGrip->y())
            resizing = true;
    }
    QDialog::mousePressEvent(event);
}

void styledDialog::mouseReleaseEvent(QMouseEvent *event)
{
    dragging = false;
    resizing = false;
    QDialog::mouseReleaseEvent(event);
}

void styledDialog::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (hasToggleButton && event->button() == Qt::LeftButton && event->pos().y() < titleBarHeight)
        toggleSize();
    QDialog::mouseDoubleClickEvent(event);
}

// Works in global coordinates because the dialog itself moves under the pointer. Grabbed at
// (40,10) with the pointer now at (500,300), it moves to (460,290); resizing with x() = 100 and
// the pointer at 700 gives a width of 600.
void styledDialog::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint g = event->globalPos();
    if (resizing)
        resize(g.x() - x(), g.y() - y());
    if (dragging)
        move(g.x() - dragOffsetX, g.y() - dragOffsetY);
    QDialog::mouseMoveEvent(event);
}

void styledDialog::resizeEvent(QResizeEvent *event)
{
    titleBar->setGeometry(0, 0, width(), titleBar->height());
    if (sizeGrip)
        sizeGrip->move(width() - sizeGrip->width() - 2, height() - sizeGrip->height() - 2);
    maximized = false;
    QDialog::resizeEvent(event);
}

// Spontaneous shows come from the window system, such as restoring a minimized window, and leave
// the user's size and position alone.
void styledDialog::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        adjustSize();
        if (centerOnShow)
            centerOnScreen();
    }
    QDialog::showEvent(event);
    // Runs last so that a stored rectangle wins over the centring.
    if (!event->spontaneous() && !geometryGroup.isEmpty())
        restoreStoredGeometry();
}

void styledDialog::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous() && !geometryGroup.isEmpty())
        storeGeometry();
    QDialog::hideEvent(event);
}

void styledDialog::restoreStoredGeometry()
{
    const auto store = platformSettings();
    const QRect r = store->value(geometryGroup + "/WindowGeometry", QRect()).toRect();
    if (!r.isNull() && chooseScreenForGeometry(r))
        setGeometry(r);
    // Comes after setGeometry so that toggleSize saves the restored rectangle as the one to go
    // back to.
    if (store->value(geometryGroup + "/WindowMaximized", false).toBool())
        setMaximized(true);
}

void styledDialog::storeGeometry()
{
    // Through a copy of the file: a full disk never cuts the file short.
    changeStoredSettings([this](QSettings &store) {
        // For a maximized dialog this is the screen-filling rectangle. With the same screen on the
        // next show, chooseScreenForGeometry refuses it for touching the border, and the second
        // entry maximizes the dialog instead.
        store.setValue(geometryGroup + "/WindowGeometry", geometry());
        store.setValue(geometryGroup + "/WindowMaximized", maximized);
    });
}

// The loop just logs; the answer depends on the primary screen alone, so a rectangle saved on
// another screen is refused. With an available area of 1920x1040 at (0,0), the largest rectangle
// accepted is 1918x1038 at (1,1).
bool chooseScreenForGeometry(const QRect &r)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    debugLog("^^^ PRIMARY SCREEN = %d\n", static_cast<int>(screens.indexOf(primary)));
    debugLog("^^^ number of screens = %d\n", static_cast<int>(screens.size()));
    for (QScreen *screen : screens) {
        const QRect g = screen->availableGeometry();
        debugLog("^^^ available: %d,%d %dx%d\n", g.x(), g.y(), g.width(), g.height());
    }
    // Strict containment: a rectangle touching the border is refused too.
    const bool c = primary && primary->availableGeometry().contains(r, true);
    debugLog("^^^ c=%d\n", c ? 1 : 0);
    return c;
}
