#ifndef BATCHDIALOGFIXTURE_H
#define BATCHDIALOGFIXTURE_H

// The batch tests in the real main window (offscreen): the set-up they share
// and the clicks of the dialog's tests (opening it through the Batch command,
// "Add task", reaching a control behind its tab).

#include "../mainwindow/windowFixture.h"
#include "documents/settingsFile.h"

#include "batch/batch.h"
#include "batch/batchTaskItem.h"
#include "batch/listContainer.h"

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>

// A batch task falls back to the default settings file when its preset is
// missing (the test program has no built-in presets beside it): the base
// fixture's "<settings/>" is refused by the reader, and every such task
// logged a second settings failure.
class batchTaskFixture : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        ASSERT_TRUE(testSupport::writeFile(options->misc.defaultToneMappingSettings,
                                           settingsToBytes(processingParams_t())));
    }
};

class batchDialogFixture : public batchTaskFixture
{
protected:
    void SetUp() override
    {
        batchTaskFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Thumbnails are their own subject (taskListWidgets); here they only cost time.
        options->batch.generateThumbnails = false;
        options->installer.userFolder = testSupport::scratchDir() + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
    }

    // Opens the dialog through the window's Batch command.
    batch *openDialog(mainWindow &w)
    {
        QAction *batchCommand = probe::action(w, "batchAct");
        if (!batchCommand)
            return nullptr;
        batchCommand->trigger();
        auto *dlg = w.findChild<batch *>();
        if (dlg)
            QCoreApplication::processEvents();
        return dlg;
    }

    // The window shown, then its dialog opened as above.
    batch *showAndOpen(mainWindow &w)
    {
        w.show();
        return openDialog(w);
    }

    // "Add task" with the file dialog answering files; the new row.
    batchTaskItem *addTask(batch *dlg, const QStringList &files)
    {
        dialogAnswer = files;
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "addTaskButton"), Qt::LeftButton);
        dialogAnswer.clear();
        // The new row is shown and laid out by the events it posted, as it
        // is before a person's next click.
        QCoreApplication::processEvents();
        const QList<batchTaskItem *> rows = dlg->taskList()->items();
        return rows.isEmpty() ? nullptr : rows.last();
    }

    // Brings the tab pages holding w to the front, clicking their tabs as a
    // user would (hidden widgets take no clicks).
    static void reveal(QWidget *w)
    {
        QList<QPair<QTabWidget *, QWidget *>> path;
        for (QWidget *page = w; page && page->parentWidget(); page = page->parentWidget())
            if (auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget()))
                if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget()))
                    path.prepend({tabs, page});
        for (const auto &p : path) {
            QTabBar *bar = p.first->tabBar();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(p.first->indexOf(p.second)).center());
        }
    }
    static void click(QWidget *w)
    {
        reveal(w);
        QTest::mouseClick(w, Qt::LeftButton);
    }
};

#endif
