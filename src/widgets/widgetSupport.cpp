/*
 * Gives the widgets common helpers: registering the compiled-in resources, reading scale, skin and
 * pixel ratio from the options record with defaults when there is none, and handling restyling,
 * hover, wheel and one-time error display. The hover and wheel helpers attach an event filter
 * object as a child of the widget, so it goes away with the widget and callers keep nothing.
 */
#include "widgets/widgetSupport.h"

#include "app/programOptionsSettings.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

// Q_INIT_RESOURCE declares the registration function in the enclosing
// namespace, so it must be used outside any namespace.
void initWidgetResources()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Q_INIT_RESOURCE(lumidra);
}

namespace {
// Registers the resources when the widget kit is linked in, before main().
struct resourceRegistration {
    resourceRegistration() { initWidgetResources(); }
} registerAtStart;
} // namespace

namespace {

// The watcher of one widget's hover (endHoverWhenPointerLeaves).
class hoverWatcher : public QObject
{
public:
    explicit hoverWatcher(QWidget *widget) : QObject(widget), watched(widget) { widget->installEventFilter(this); }
    ~hoverWatcher() override { stopWatching(); }

protected:
    // Sees the widget's own events and, between startWatching and stopWatching, those of the whole
    // application. It returns false on every path, so no event is held back.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (object == watched) {
            if (event->type() == QEvent::Enter)
                startWatching();
            else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
                stopWatching();
            return false;
        }
        // Another widget entered: the pointer is there, not here.
        if (event->type() == QEvent::Enter && object->isWidgetType() && watched) {
            auto *entered = static_cast<QWidget *>(object);
            if (entered != watched && !watched->isAncestorOf(entered)) {
                const QPoint global = static_cast<QEnterEvent *>(event)->globalPos();
                // An Enter elsewhere with the pointer still inside the rectangle changes nothing.
                // Otherwise the hover is over even if no Leave has come, so the flag that styles
                // read is cleared here and the widget repainted.
                if (!watched->rect().contains(watched->mapFromGlobal(global))) {
                    if (watched->testAttribute(Qt::WA_UnderMouse)) {
                        watched->setAttribute(Qt::WA_UnderMouse, false);
                        watched->update();
                    }
                    stopWatching();
                }
            }
        }
        return false;
    }

private:
    void startWatching()
    {
        if (!watching && qApp) {
            qApp->installEventFilter(this);
            watching = true;
        }
    }
    void stopWatching()
    {
        if (watching && qApp)
            qApp->removeEventFilter(this);
        watching = false;
    }

    QPointer<QWidget> watched;
    bool watching = false;
};

} // namespace

namespace widgetSupport {

double uiScale()
{
    if (!optionsInstance)
        return 1.0;
    const double s = optionsInstance->uiScale();
    return s > 0.0 ? s : 1.0;
}

int scaled(double px)
{
    // The cast drops the fraction: 22 at scale 1.25 is 27.5 and gives 27.
    return static_cast<int>(px * uiScale());
}

int activeSkin()
{
    return optionsInstance ? optionsInstance->activeSkin : 0;
}

double devicePixelRatio()
{
    // The negated comparison makes NaN fall back to 1.0 as well as zero and negative ratios.
    if (!optionsInstance || !(optionsInstance->devicePixelRatio > 0.0))
        return 1.0;
    return optionsInstance->devicePixelRatio;
}

bool useHighResolutionImages()
{
    return devicePixelRatio() != 1.0;
}

void repolish(QWidget *widget)
{
    if (!widget)
        return;
    // Style sheet rules that select on a dynamic property are matched when the widget is polished,
    // so a property changed later needs this to show.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void endHoverWhenPointerLeaves(QWidget *widget)
{
    if (widget)
        new hoverWatcher(widget);
}

namespace {

// Left unaccepted, a filtered wheel event goes on to the parents, up to the
// scroll area.
class wheelFocusFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel && object->isWidgetType() &&
            !static_cast<QWidget *>(object)->hasFocus()) {
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void wheelOnlyWithFocus(QWidget *widget)
{
    if (!widget)
        return;
    // StrongFocus leaves out focus by wheel; with it, a turn over the widget would focus it and
    // pass the filter.
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new wheelFocusFilter(widget));
}

void showErrorOnceFromEventLoop(QWidget *widget, bool *shown, const QString &text)
{
    if (*shown)
        return;
    *shown = true;
    // Runs later from the event loop, with the flag already set so that further calls queue no
    // second box. The text is copied into the call, which is dropped if the widget is destroyed
    // first.
    QMetaObject::invokeMethod(
        widget, [widget, text] { styledMessageBox::show(widget, styledMessageBox::Error, text); },
        Qt::QueuedConnection);
}

} // namespace widgetSupport
