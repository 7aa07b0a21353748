#ifndef WIDGETSUPPORT_H
#define WIDGETSUPPORT_H

// Small helpers shared by the widget kit: the user-interface values of the
// settings record (with their defaults when no record exists, as in tests)
// and the re-polish after a style property changed.

#include <QString>

class QWidget;

// Registers the program's built-in resources (":/resources/..."). The
// resources live in a static library, so they must be registered by hand;
// safe to call any number of times from the GUI thread.
void initWidgetResources();

namespace widgetSupport {

// UI scale s of the settings record, 1.0 without a record.
double uiScale();
// trunc(px * s): every size the widget kit scales.
int scaled(double px);
// Skin in effect (0 Dark, 1 Bright), 0 without a record.
int activeSkin();
// Device pixel ratio held by the settings record, 1.0 without a record.
double devicePixelRatio();
// Whether the "@2x" image variants are to be used.
bool useHighResolutionImages();
// Re-applies the style sheet to a widget after one of the dynamic properties
// it selects on has changed.
void repolish(QWidget *widget);

// Ends the widget's hover look (a ":hover" rule of the style sheet) once the
// pointer is found in another widget, also when the widget never hears of
// the pointer's leave. Qt loses that leave when a dialog opens over the
// window from a menu entry lying over the widget: the widget is entered as
// the menu closes, and after the dialog it kept its hover frame wherever
// the pointer went, which in the Presets tab looks like the mark of an
// applied preset. While the widget is hovered, an application event filter
// watches the enters into other widgets.
void endHoverWhenPointerLeaves(QWidget *widget);

// A choice box in a scrolling panel takes the wheel only while it has the
// keyboard focus (given by a click or Tab, not by the wheel), as the panel's
// sliders do: otherwise the wheel scrolls the panel, and scrolling past the
// box does not change a setting unseen.
void wheelOnlyWithFocus(QWidget *widget);

// An error box saying text over widget once the event loop is back (a paint
// may be drawing now), unless *shown says one is out already; *shown is set
// until the caller clears it (when the trouble has passed).
void showErrorOnceFromEventLoop(QWidget *widget, bool *shown, const QString &text);

} // namespace widgetSupport

#endif // WIDGETSUPPORT_H
