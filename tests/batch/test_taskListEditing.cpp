// Editing the batch task list by hand: add, remove, clear, split, combine
// (with the checks a combined task must pass), the arrow keys and the
// thumbnail size; the thumbnail walk is stopped around removals and picks up
// the new rows after.

#include "batch/batchTaskItem.h"
#include "batch/getThumbsWorker.h"
#include "batch/listContainer.h"
#include "batch/taskPhotoCheck.h"
#include "testSupport.h"
#include "widgets/myScrollArea.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <map>

namespace {

QStringList photos(const QString &stem, int n, const QString &suffix = "JPG")
{
    QStringList f;
    for (int i = 0; i < n; ++i)
        f << QString("/shoot/%1_%2.%3").arg(stem).arg(i, 3, 10, QChar('0')).arg(suffix);
    return f;
}

// Tasks of the given sizes, stems a, b, c, ...
struct editFixture {
    listContainer list;
    explicit editFixture(const std::vector<int> &counts)
    {
        char stem = 'a';
        for (int n : counts) {
            const QString s(QChar(stem++));
            list.addTask(photos(s, n), "task " + s);
        }
        list.resize(500, 700);
        list.show();
        for (batchTaskItem *r : list.items())
            r->setSelected(false);
    }
    QString names()
    {
        QStringList n;
        for (batchTaskItem *r : list.items())
            n << r->name();
        return n.join(" | ");
    }
    QString selection()
    {
        QString s;
        for (batchTaskItem *r : list.items())
            s += r->isSelected() ? 'x' : '.';
        return s;
    }
    void select(const QString &pattern)
    {
        for (int i = 0; i < pattern.size(); ++i)
            list.items()[i]->setSelected(pattern[i] == 'x');
    }
};

bool waitForEdits(const std::function<bool()> &done, int msecs = 10000)
{
    for (int waited = 0; !done() && waited < msecs; waited += 10)
        QTest::qWait(10);
    return done();
}

} // namespace

TEST(taskListEditing, addRemoveAndClear)
{
    editFixture f({2, 1});
    // A new task takes a new id, goes where asked and is the only one selected.
    f.list.items()[0]->setSelected(true);
    const int nextId = f.list.peekNextTaskId();
    batchTaskItem *added = f.list.addTask(photos("z", 3), "added", 1);
    EXPECT_EQ(added->id(), nextId);
    EXPECT_EQ(f.names(), "task a | added | task b");
    EXPECT_EQ(f.selection(), ".x.");

    // Ids are never reused, also after a removal.
    ASSERT_TRUE(f.list.removeTask(nextId));
    EXPECT_FALSE(f.list.removeTask(nextId)); // gone: nothing changes
    EXPECT_EQ(f.names(), "task a | task b");
    batchTaskItem *again =
        f.list.addTask(photos("y", 1), "again", -1, [](batchTaskItem *row) { row->settings.SaveHDR = true; });
    EXPECT_GT(again->id(), nextId);
    EXPECT_TRUE(again->settings.SaveHDR);
    EXPECT_EQ(f.list.items().last(), again);

    f.select("x.x");
    EXPECT_EQ(f.list.removeSelectedTasks(), 2);
    EXPECT_EQ(f.names(), "task b");
    EXPECT_EQ(f.list.removeSelectedTasks(), 0);
    f.list.clearTasks();
    EXPECT_EQ(f.list.count(), 0);
    EXPECT_TRUE(f.list.thumbTable()->tasks.isEmpty());
}

TEST(taskListEditing, splitGivesOneSelectedTaskPerPhotoWhereTheTaskStood)
{
    editFixture f({2, 3, 1});
    f.select("x..");
    const int id = f.list.items()[1]->id();
    QList<int> settingsGiven;
    auto apply = [&](batchTaskItem *row) {
        row->settings.HdrMethod = 2;
        row->settings.PresetName = "Natural *";
        settingsGiven << row->id();
    };
    const QList<batchTaskItem *> made = f.list.splitTask(id, "%F", apply);
    ASSERT_EQ(made.size(), 3);
    EXPECT_EQ(f.names(), "task a | b_000 | b_001 | b_002 | task c");
    EXPECT_EQ(f.selection(), "xxxx.");
    EXPECT_EQ(f.list.itemById(id), nullptr);
    for (batchTaskItem *row : made) {
        EXPECT_EQ(row->files().size(), 1);
        EXPECT_EQ(row->settings.HdrMethod, 2);
        EXPECT_EQ(row->settings.PresetName, "Natural *");
        EXPECT_GT(row->id(), id);
    }
    EXPECT_EQ(settingsGiven.size(), 3);
    EXPECT_EQ(made[1]->files(), QStringList{"/shoot/b_001.JPG"});

    // A task of one photo, and an unknown id, change nothing.
    EXPECT_TRUE(f.list.splitTask(f.list.items()[4]->id(), "%F", apply).isEmpty());
    EXPECT_TRUE(f.list.splitTask(9999, "%F", apply).isEmpty());
    EXPECT_EQ(f.list.count(), 5);

    // The new rows' menus reach the list like the old ones.
    QSignalSpy removeAsked(&f.list, &listContainer::removeRequested);
    made[0]->removeItemSlot();
    ASSERT_EQ(removeAsked.size(), 1);
    EXPECT_EQ(removeAsked[0][0].toInt(), made[0]->id());
}

TEST(taskListEditing, combineSelectedUpToAHundredPhotos)
{
    struct case_t {
        const char *what;
        std::vector<int> counts;
        const char *selected;
        const char *message;  // empty: combined
        int position;         // of the combined task
    };
    const case_t cases[] = {
        {"60 and 40", {5, 60, 2, 40}, ".x.x", "", 1},
        {"60 and 41", {5, 60, 2, 41}, ".x.x", "Too many images!", -1},
        {"three small ones", {2, 3, 1, 4}, "x.xx", "", 0},
    };
    for (const case_t &c : cases) {
        editFixture f(c.counts);
        f.select(c.selected);
        QStringList expectedFiles;
        for (batchTaskItem *r : f.list.items())
            if (r->isSelected())
                expectedFiles += r->files();
        const QString before = f.names();
        QString message;
        batchTaskItem *combined = f.list.combineSelectedTasks(
            "%C%L", {}, &message, [](batchTaskItem *row) { row->settings.DeghostStrength = 7; });
        EXPECT_EQ(message, c.message) << c.what;
        if (c.position < 0) {
            EXPECT_EQ(combined, nullptr) << c.what;
            EXPECT_EQ(f.names(), before) << c.what;
            EXPECT_EQ(f.selection(), c.selected) << c.what;
            continue;
        }
        ASSERT_NE(combined, nullptr) << c.what;
        EXPECT_EQ(combined->files(), expectedFiles) << c.what;
        EXPECT_EQ(f.list.items().indexOf(combined), c.position) << c.what;
        EXPECT_EQ(f.list.count(), int(c.counts.size()) - int(QString(c.selected).count('x')) + 1) << c.what;
        EXPECT_TRUE(combined->isSelected()) << c.what;
        // The dialog's current settings, and a name from the pattern.
        EXPECT_EQ(combined->settings.DeghostStrength, 7) << c.what;
        EXPECT_FALSE(combined->name().isEmpty()) << c.what;
        EXPECT_FALSE(combined->name().contains('%')) << c.what;
    }
    // One selected task: nothing happens, nothing is said.
    editFixture one({2, 2});
    one.select("x.");
    QString message;
    EXPECT_EQ(one.list.combineSelectedTasks("%F", {}, &message), nullptr);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(one.list.count(), 2);
}

TEST(taskListEditing, photoSetChecks)
{
    // Sizes the EXIF reader reports per file; files not listed have no summary.
    std::map<QString, QSize> sizes{{"/s/a.jpg", {640, 427}}, {"/s/b.jpg", {640, 427}},
                                   {"/s/c.jpg", {427, 640}}, {"/s/d.tif", {640, 427}}};
    auto reader = [&](const QString &path, PartialExif_t *e) {
        auto it = sizes.find(path);
        if (it == sizes.end())
            return false;
        e->imageWidth = it->second.width();
        e->imageHeight = it->second.height();
        return true;
    };
    struct case_t {
        QStringList files;
        const char *problem;
    };
    const case_t cases[] = {
        {{"/s/a.jpg", "/s/b.jpg", "/s/d.tif"}, ""},
        {{"/s/a.jpg", "/s/c.jpg", "/s/b.jpg"}, "Wrong image dimensions. All photos must be the same size."},
        // A photo without summary (PNG) is not compared; the next one is
        // compared with the last known size.
        {{"/s/a.jpg", "/s/p.png", "/s/b.jpg"}, ""},
        {{"/s/a.jpg", "/s/p.png", "/s/c.jpg"}, "Wrong image dimensions. All photos must be the same size."},
        {{"/s/a.jpg", "/s/notes.txt"}, "Unsupported file format: /s/notes.txt."},
        {{"/s/x.exr"}, ""},
        {{"/s/x.hdr"}, ""},
        {{"/s/a.jpg", "/s/x.exr"}, "One task cannot contain more than one HDR image."},
        {{"/s/x.hdr", "/s/y.hdr"}, "One task cannot contain more than one HDR image."},
        // The first failure is the one reported.
        {{"/s/readme", "/s/x.exr"}, "Unsupported file format: /s/readme."},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(taskPhotosProblem(c.files, reader), c.problem) << c.files.join(", ").toStdString();

    // Combining a task of an OpenEXR image with another task is refused.
    listContainer list;
    list.addTask({"/s/x.exr"}, "hdr");
    list.addTask({"/s/a.jpg", "/s/b.jpg"}, "jpeg");
    list.selectAll();
    QString message;
    EXPECT_EQ(list.combineSelectedTasks("%F", reader, &message), nullptr);
    EXPECT_EQ(message, "One task cannot contain more than one HDR image.");
    EXPECT_EQ(list.count(), 2);
}

TEST(taskListEditing, arrowKeysMoveTheSelectionWithinTheList)
{
    myScrollArea area;
    listContainer *list = new listContainer;
    for (int i = 0; i < 12; ++i)
        list->addTask(photos(QString("t%1").arg(i), 2), QString("task %1").arg(i));
    list->attachScrollArea(&area);
    area.resize(400, 250);
    area.show();
    QApplication::processEvents();
    auto selected = [&] {
        QString s;
        for (batchTaskItem *r : list->items())
            s += r->isSelected() ? 'x' : '.';
        return s;
    };
    list->selectAll(list->items()[0]->id());
    list->selectItem(list->items()[0]->id());
    ASSERT_EQ(selected(), "x...........");
    // Up at the first task keeps it; Down and Right move on, Left back.
    struct step_t {
        int key;
        const char *selection;
    };
    const step_t steps[] = {
        {Qt::Key_Up, "x..........."},   {Qt::Key_Down, ".x.........."}, {Qt::Key_Right, "..x........."},
        {Qt::Key_Left, ".x.........."},
    };
    for (const step_t &s : steps) {
        QTest::keyClick(&area, Qt::Key(s.key));
        EXPECT_EQ(selected(), s.selection) << s.key;
    }
    // Down at the last task keeps it, and the last task is scrolled into view.
    for (int i = 0; i < 15; ++i)
        QTest::keyClick(&area, Qt::Key_Down);
    EXPECT_EQ(selected(), "...........x");
    QApplication::processEvents();
    auto inView = [&](batchTaskItem *row) {
        const QRect r(row->mapTo(area.viewport(), QPoint(0, 0)), row->size());
        return area.viewport()->rect().contains(r);
    };
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(inView(list->items().last()));
    EXPECT_FALSE(inView(list->items().first()));
    // A range selection moves from its ends.
    list->items()[5]->setSelected(true);
    list->items()[6]->setSelected(true);
    list->items()[11]->setSelected(false);
    QTest::keyClick(&area, Qt::Key_Up);
    EXPECT_EQ(selected(), "....x.......");
    QApplication::processEvents();
    EXPECT_TRUE(inView(list->items()[4]));
}

TEST(taskListEditing, thumbnailSizeReachesEveryRow)
{
    editFixture f({2, 3});
    for (int h : {40, 120, 70}) {
        f.list.setThumbSize(h);
        for (batchTaskItem *r : f.list.items()) {
            EXPECT_EQ(r->thumbSize(), h);
            EXPECT_EQ(r->thumbnailLabel(0)->height(), h);
        }
    }
    // New rows take the current size.
    EXPECT_EQ(f.list.addTask(photos("n", 1), "new")->thumbSize(), 70);
}

// Splitting stops the walk and starts it again: the new rows get thumbnails.
TEST(taskListEditing, thumbnailsFollowTheEditing)
{
    editFixture f({3, 1});
    getThumbsWorker worker(&f.list, nullptr);
    worker.setExifReader({});
    worker.setThumbLoader([](const QString &, QImage &image) {
        image = QImage(30, 20, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        return true;
    });
    f.list.setThumbnailWorker(&worker);
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(waitForEdits([&] { return finished.size() >= 1 && !worker.isRunning(); }));

    const QList<batchTaskItem *> made = f.list.splitTask(f.list.items()[0]->id(), "%F", {});
    ASSERT_EQ(made.size(), 3);
    ASSERT_TRUE(waitForEdits([&] {
        for (batchTaskItem *r : f.list.items())
            if (r->thumbnail(0).isNull())
                return false;
        return true;
    })) << "rows left without thumbnail after a split";
    f.select("x..x");
    ASSERT_NE(f.list.combineSelectedTasks("%F", {}, nullptr), nullptr);
    ASSERT_TRUE(waitForEdits([&] {
        batchTaskItem *first = f.list.items()[0];
        return !first->thumbnail(0).isNull() && !first->thumbnail(1).isNull();
    })) << "the combined task got no thumbnails";
}
