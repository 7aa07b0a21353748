#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

// What a window test sees of the main window from outside, as a person does:
// its actions, menus, tool bars, tabs, tools and panels, found in the
// window's object tree by object name or by type. The window's frame stays
// its own; tests reach it through these and through the roles' interfaces.
//
//   probe::action(w, "saveAsAct")->trigger();
//   probe::showProcessingTab(w, 1);                  // "Tone mapping"
//   auto *curves = probe::find<toneCurveGroup>(w);
//
// A lookup that finds nothing fails the test with the name it looked for
// and returns nullptr.

#include <QAction>
#include <QMenu>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QWidget>
#include <gtest/gtest.h>

namespace probe {

// The only child of type T (named objectName when one is given).
template <typename T> T *find(const QObject &window, const QString &objectName = QString())
{
    const QList<T *> all = window.findChildren<T *>(objectName);
    if (all.size() == 1)
        return all.front();
    ADD_FAILURE() << "window probe: " << all.size() << " children of type "
                  << T::staticMetaObject.className() << " named \"" << objectName.toStdString() << "\"";
    return nullptr;
}

// Every child of type T, in creation order.
template <typename T> QList<T *> findAll(const QObject &window)
{
    return window.findChildren<T *>();
}

// An action by its object name ("newAct", "splitMode2Act", "inputProfile1Act",
// "monitorProfile0Act", "intent3Act", "language_de" ...).
inline QAction *action(const QObject &window, const QString &objectName)
{
    return find<QAction>(window, objectName);
}

// A menu by its object name ("fileMenu", "layersMenu", "beforeMenu" ...).
inline QMenu *menu(const QObject &window, const QString &objectName)
{
    return find<QMenu>(window, objectName);
}

// A tool bar by its object name ("fileToolBar", "viewToolBar", "settingsToolBar", "miscToolBar").
inline QToolBar *toolBar(const QObject &window, const QString &objectName)
{
    return find<QToolBar>(window, objectName);
}

// The "Tools" tabs (Presets, History, Navigator) and the "Processing" tabs
// (Generate HDR, Tone mapping, Postprocessing).
inline QTabWidget *toolsTabs(const QObject &window)
{
    return find<QTabWidget>(window, "toolsTab");
}
inline QTabWidget *processingTabs(const QObject &window)
{
    return find<QTabWidget>(window, "mainTab");
}

// Shows a tab as a click on its label does: by the click when the tab bar is
// on screen, else by selecting it (a hidden window takes no clicks). False
// when the tab is disabled or does not exist.
inline bool showTab(QTabWidget *tabs, int index)
{
    if (!tabs || index < 0 || index >= tabs->count() || !tabs->isTabEnabled(index))
        return false;
    QTabBar *bar = tabs->tabBar();
    if (bar->isVisible())
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    else
        tabs->setCurrentIndex(index);
    return tabs->currentIndex() == index;
}
inline bool showProcessingTab(const QObject &window, int index)
{
    return showTab(processingTabs(window), index);
}
inline bool showToolsTab(const QObject &window, int index)
{
    return showTab(toolsTabs(window), index);
}

} // namespace probe

namespace probe {

// The one child of each type, in the order given, as Base pointers: the
// panels of a tab as it lists them, say
//   probe::findEach<toolBox, toneCurveGroup, histogramGroup>(w).
template <typename Base, typename... T> QList<Base *> findEach(const QObject &window)
{
    return {static_cast<Base *>(find<T>(window))...};
}

} // namespace probe

#endif // WINDOWPROBE_H
