// The batch task list: selection by click, Ctrl-click and Shift-click, what a
// drop may carry, a row's rename, menu, look and thumbnails, and the
// thumbnail walk that runs beside the window changing the list.

#include "batch/batchTaskItem.h"
#include "batch/getThumbsWorker.h"
#include "batch/listContainer.h"
#include "imageio/exiftoolDaemon.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "widgets/imageItem.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList photoNames(int first, int n)
{
    QStringList f;
    for (int i = 0; i < n; ++i)
        f << QString("/photos/IMG_%1.JPG").arg(first + i, 4, 10, QChar('0'));
    return f;
}

// A list of rows with ids 10, 11, ... holding the given photo counts.
struct listFixture {
    listContainer list;
    explicit listFixture(const std::vector<int> &counts)
    {
        int id = 10;
        int first = 0;
        for (int n : counts) {
            list.add(new batchTaskItem(id, photoNames(first, n), QString("task %1").arg(id + 1), 60));
            ++id;
            first += n;
        }
        list.resize(400, 600);
        list.show();
    }
    batchTaskItem *row(int i) { return list.items().at(i); }
    QString selection()
    {
        QString s;
        for (batchTaskItem *r : list.items())
            s += r->isSelected() ? 'x' : '.';
        return s;
    }
    void click(int i, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(row(i), Qt::LeftButton, mods, QPoint(row(i)->width() - 5, row(i)->height() - 3));
    }
};

bool widgetsWaitFor(const std::function<bool()> &done, int msecs = 10000)
{
    for (int waited = 0; !done() && waited < msecs; waited += 10)
        QTest::qWait(10);
    return done();
}

QString writeImage(const QString &dir, const QString &name, int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir + "/" + name;
    image.save(path);
    return path;
}

} // namespace

TEST(listContainer, clickCtrlClickAndShiftClickSelect)
{
    // Each step: the row clicked, the modifier held, the selection after it.
    struct step_t {
        int row;
        Qt::KeyboardModifiers mods;
        const char *selection;
    };
    const std::vector<std::vector<step_t>> journeys = {
        // A plain click selects only that row.
        {{2, Qt::NoModifier, "..x.."}, {4, Qt::NoModifier, "....x"}},
        // Shift extends from the last clicked row, either way.
        {{1, Qt::NoModifier, ".x..."}, {3, Qt::ShiftModifier, ".xxx."}, {0, Qt::ShiftModifier, "xxxx."}},
        // Ctrl toggles one row and keeps the others.
        {{1, Qt::NoModifier, ".x..."}, {3, Qt::ControlModifier, ".x.x."}, {1, Qt::ControlModifier, "...x."}},
        // After a Ctrl-deselection the range starts at the first row.
        {{2, Qt::NoModifier, "..x.."}, {2, Qt::ControlModifier, "....."}, {3, Qt::ShiftModifier, "xxxx."}},
    };
    for (size_t j = 0; j < journeys.size(); ++j) {
        listFixture f({1, 2, 3, 1, 2});
        QSignalSpy changed(&f.list, &listContainer::selectionChanged);
        for (const step_t &s : journeys[j]) {
            f.click(s.row, s.mods);
            EXPECT_EQ(f.selection(), s.selection) << "journey " << j << " row " << s.row;
        }
        EXPECT_EQ(changed.size(), int(journeys[j].size())) << "journey " << j;
    }
}

TEST(listContainer, selectionWithoutMultiSelectionAndByStartId)
{
    listFixture f({1, 1, 1, 1});
    f.list.multiSelection = false;
    f.click(1);
    f.click(3, Qt::ShiftModifier);
    EXPECT_EQ(f.selection(), "...x");
    f.click(0, Qt::ControlModifier);
    EXPECT_EQ(f.selection(), "x...");

    // The rows of a task creation that started at id 12 (ids 10..13).
    f.list.selectAll(12);
    EXPECT_EQ(f.selection(), "..xx");
    f.list.selectAll();
    EXPECT_EQ(f.selection(), "xxxx");
    EXPECT_EQ(f.list.selectedItems().size(), 4);
}

TEST(listContainer, addInsertAndRemoveKeepListAndLayoutInStep)
{
    listFixture f({1, 1});
    f.list.insert(1, new batchTaskItem(50, photoNames(0, 2), "inserted", 60));
    f.list.insert(-1, new batchTaskItem(51, photoNames(0, 1), "appended", 60));
    f.list.insert(99, new batchTaskItem(52, photoNames(0, 1), "past the end", 60));
    QStringList names;
    for (batchTaskItem *r : f.list.items())
        names << r->name();
    EXPECT_EQ(names, (QStringList{"task 11", "inserted", "task 12", "appended", "past the end"}));
    EXPECT_EQ(f.list.indexOfId(50), 1);
    EXPECT_EQ(f.list.indexOfId(77), -1);
    // The rows stand in the layout in the list's order.
    QApplication::processEvents();
    for (int i = 1; i < f.list.count(); ++i)
        EXPECT_GT(f.row(i)->y(), f.row(i - 1)->y()) << i;

    QPointer<batchTaskItem> gone = f.list.itemById(50);
    EXPECT_TRUE(f.list.remove(gone));
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(f.list.itemById(50), nullptr);
    EXPECT_EQ(f.list.count(), 4);
    batchTaskItem stranger(60, photoNames(0, 1), "not in the list", 60);
    EXPECT_FALSE(f.list.remove(&stranger));
    // The thumbnail table follows the rows.
    auto table = f.list.thumbTable();
    QStringList ids;
    for (const thumbTask_t &t : table->tasks)
        ids << QString::number(t.id);
    EXPECT_EQ(ids.join(" "), "10 11 51 52");
}

TEST(listContainer, dropsOneFolderOrFilesOnly)
{
    const QString dir = testSupport::freshDir();
    QDir(dir).mkdir("a");
    QDir(dir).mkdir("b");
    const QString f1 = writeImage(dir, "one.png", 4, 4, Qt::red);
    const QString f2 = writeImage(dir, "two.png", 4, 4, Qt::red);
    auto url = [&](const QString &p) { return QUrl::fromLocalFile(p); };
    struct case_t {
        const char *what;
        QList<QUrl> urls;
        bool accepted;
    };
    const case_t cases[] = {
        {"one folder", {url(dir + "/a")}, true},
        {"one file", {url(f1)}, true},
        {"several files", {url(f1), url(f2)}, true},
        {"two folders", {url(dir + "/a"), url(dir + "/b")}, false},
        {"a folder and a file", {url(dir + "/a"), url(f1)}, false},
        {"a missing file", {url(f1), url(dir + "/missing.png")}, false},
        {"a web address", {QUrl("https://example.org/x.jpg")}, false},
        {"nothing", {}, false},
    };
    for (const case_t &c : cases) {
        listContainer list;
        list.show();
        QSignalSpy dropped(&list, &listContainer::dropped);
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&list, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.what;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&list, &drop);
        ASSERT_EQ(dropped.size(), c.accepted ? 1 : 0) << c.what;
        if (c.accepted) {
            QStringList expected;
            for (const QUrl &u : c.urls)
                expected << u.toLocalFile();
            EXPECT_EQ(dropped[0][0].toStringList(), expected) << c.what;
            // One folder starts a task creation in it; anything else is a file list.
            const QString folder = listContainer::droppedFolder(expected);
            EXPECT_EQ(folder, QString(c.what) == "one folder" ? dir + "/a" : QString()) << c.what;
        }
    }
}

TEST(batchTaskItem, renameByClickingTheName)
{
    // What is typed, and the name the row keeps.
    struct case_t {
        QString typed;
        QString kept;
    };
    const case_t cases[] = {
        {"Sunset over the canal", "Sunset over the canal"},
        {"", "old name"}, // an empty text keeps the old name
        {QString(200, 'n'), QString(128, 'n')}, // the editor's limit
    };
    for (const case_t &c : cases) {
        batchTaskItem row(1, photoNames(0, 3), "old name", 60);
        row.show();
        QTest::mouseClick(row.nameLabel, Qt::LeftButton);
        ASSERT_TRUE(row.nameEdit->isVisible());
        EXPECT_FALSE(row.nameLabel->isVisible());
        EXPECT_EQ(row.nameEdit->selectedText(), "old name");
        row.nameEdit->selectAll();
        QTest::keyClick(row.nameEdit, Qt::Key_Backspace);
        QTest::keyClicks(row.nameEdit, c.typed);
        QTest::keyClick(row.nameEdit, Qt::Key_Return);
        EXPECT_FALSE(row.nameEdit->isVisible());
        EXPECT_TRUE(row.nameLabel->isVisible());
        EXPECT_EQ(row.name(), c.kept);
        EXPECT_EQ(row.nameLabel->text(), c.kept);
    }
}

TEST(batchTaskItem, contextMenuActionsReportTheRow)
{
    for (int photos : {1, 3}) {
        batchTaskItem row(7, photoNames(0, photos), "task", 60);
        row.show();
        QSignalSpy selected(&row, &batchTaskItem::itemSelected);
        QSignalSpy removed(&row, &batchTaskItem::removeItem);
        QSignalSpy split(&row, &batchTaskItem::splitItem);
        QSignalSpy removeSelected(&row, &batchTaskItem::removeSelectedRequested);
        QSignalSpy combine(&row, &batchTaskItem::combineSelectedRequested);

        QTest::mouseClick(&row, Qt::LeftButton, Qt::NoModifier, QPoint(row.width() - 3, 3));
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected[0][0].toInt(), 7);

        // Split is offered only for a task of several photos.
        QTest::mouseClick(&row, Qt::RightButton, Qt::NoModifier, QPoint(row.width() - 3, 3));
        ASSERT_TRUE(widgetsWaitFor([&] { return row.menu->isVisible(); }));
        EXPECT_EQ(row.splitAction->isEnabled(), photos > 1) << photos;
        EXPECT_EQ(row.menu->property("popup").toString(), "true");
        QStringList texts;
        for (QAction *a : row.menu->actions())
            texts << a->text();
        EXPECT_EQ(texts, (QStringList{"Rename", "Remove", "Remove selected", "Split", "Combine selected"}));

        auto choose = [&](QAction *action) {
            if (!row.menu->isVisible())
                row.menu->popup(row.mapToGlobal(QPoint(3, 3)));
            QTest::mouseClick(row.menu, Qt::LeftButton, Qt::NoModifier,
                              row.menu->actionGeometry(action).center());
            QApplication::processEvents();
        };
        choose(row.removeAction);
        choose(row.removeSelectedAction);
        choose(row.combineSelectedAction);
        choose(row.splitAction);
        ASSERT_EQ(removed.size(), 1);
        EXPECT_EQ(removed[0][0].toInt(), 7);
        EXPECT_EQ(removeSelected.size(), 1);
        EXPECT_EQ(combine.size(), 1);
        ASSERT_EQ(split.size(), photos > 1 ? 1 : 0) << photos;
        if (photos > 1) {
            EXPECT_EQ(split[0][0].toInt(), 7);
        }
        choose(row.renameAction);
        EXPECT_TRUE(row.nameEdit->isVisible());
    }
}

TEST(batchTaskItem, selectedRowShowsAGreenBarAtItsEdge)
{
    for (int direction : {0, 1}) {
        batchTaskItem row(1, photoNames(0, 2), "task", 60);
        row.direction = direction;
        row.resize(699, 120);
        row.show();
        QApplication::processEvents();
        const QString sheet = row.styleSheet();
        // s = 7 / (699 + 1) in the shortest form.
        EXPECT_TRUE(sheet.contains("stop: 0.01 #189243, stop: 0.011 #505050")) << sheet.toStdString();
        EXPECT_TRUE(sheet.contains(direction ? "x1: 1, y1: 0, x2: 0" : "x1: 0, y1: 0, x2: 1"))
            << sheet.toStdString();

        row.setSelected(true);
        const QImage shot = row.grab().toImage();
        const int y = shot.height() / 2;
        const QColor edge = shot.pixelColor(direction ? shot.width() - 4 : 3, y);
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() - 3);
        EXPECT_GT(edge.green(), edge.red() + 60) << "direction " << direction;
        EXPECT_LT(std::abs(middle.green() - middle.red()), 10) << "direction " << direction;

        row.setSelected(false);
        const QColor plain = row.grab().toImage().pixelColor(direction ? shot.width() - 4 : 3, y);
        EXPECT_LT(plain.green(), plain.red() + 30) << "direction " << direction;
    }
}

TEST(batchTaskItem, thumbnailsTakeTheSliderHeightAndTheirAspect)
{
    batchTaskItem row(1, photoNames(0, 3), "task", 60);
    PartialExif_t exif{};
    QImage wide(150, 100, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    QImage tall(80, 120, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    row.updateInfoText(exif, 60, 0, wide);
    row.updateInfoText(exif, 60, 1, tall);
    row.updateInfoText(exif, 60, 7, wide); // no such photo: ignored
    struct case_t {
        int height;
        QSize wide, tall, none;
    };
    const case_t cases[] = {
        {60, {90, 60}, {40, 60}, {60, 60}},
        {120, {180, 120}, {80, 120}, {120, 120}},
        {40, {60, 40}, {26, 40}, {40, 40}},
    };
    for (const case_t &c : cases) {
        row.setThumbSize(c.height);
        EXPECT_EQ(row.thumbnailLabel(0)->size(), c.wide) << c.height;
        EXPECT_EQ(row.thumbnailLabel(1)->size(), c.tall) << c.height;
        EXPECT_EQ(row.thumbnailLabel(2)->size(), c.none) << c.height;
    }
}

TEST(batchTaskItem, exifToolTipListsTheSummary)
{
    PartialExif_t e{};
    std::strcpy(e.fileName, "IMG_0959.JPG");
    std::strcpy(e.dateTimeOriginal, "2011:12:13 03:09:10");
    std::strcpy(e.exposureTimeText, "1/25");
    e.imageWidth = 900;
    e.imageHeight = 600;
    e.iso = 100;
    e.aperture = 5.6;
    e.aebBracketValue = -2;
    EXPECT_EQ(batchExifTooltip(e),
              "<b><font size='4'><i>IMG_0959.JPG</i></font></b><br><b>Size: </b>900 x 600<br>"
              "<b>Exposure time: </b>1/25<br><b>ISO: </b>100<br><b>F-number: </b>5.6<br>"
              "<b>AEB EV: </b>-2.00<br><b>Timestamp: </b>2011:12:13 03:09:10<br>");
    // Without a name in the record the heading is the file's; markup in it is text.
    PartialExif_t empty{};
    empty.aperture = 1.0;
    empty.iso = 100.0;
    EXPECT_TRUE(batchExifTooltip(empty, "a<b>.jpg").startsWith("<b><font size='4'><i>a&lt;b&gt;.jpg</i>"));
}

// A photo's name (the row's thumbnail tooltip, the heading of its EXIF
// tooltip) and the EXIF texts show as they are, markup-like or not.
TEST(batchTaskItem, photoNamesAndExifTextsShowAsGiven)
{
    for (const QString &name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        batchTaskItem row(1, {"/p/" + name + ".jpg", "/p/b.jpg"}, name, 60);
        EXPECT_EQ(shownToolTip(row.thumbnailLabel(0)->toolTip()), name + ".jpg");
        EXPECT_EQ(shownToolTip(row.thumbnailLabel(1)->toolTip()), "b.jpg");
        PartialExif_t e{};
        const QByteArray text = name.toUtf8();
        std::strncpy(e.dateTimeOriginal, text.constData(), sizeof e.dateTimeOriginal - 1);
        const QString tip = shownToolTip(batchExifTooltip(e, name + ".jpg"));
        EXPECT_TRUE(tip.startsWith(name + ".jpg\n")) << tip.toStdString();
        EXPECT_TRUE(tip.contains("Timestamp: " + name)) << tip.toStdString();
    }
}

// The walk gives every photo of every row its thumbnail; a photo that cannot
// be read shows the placeholder and still gets its summary.
TEST(getThumbsWorker, fillsEveryRowAndUsesThePlaceholderForBrokenFiles)
{
    const QString dir = testSupport::freshDir();
    const QString a = writeImage(dir, "a.png", 300, 200, Qt::red);
    const QString b = writeImage(dir, "b.png", 300, 200, Qt::green);
    const QString broken = dir + "/broken.jpg";
    ASSERT_TRUE(testSupport::writeFile(broken, "not a JPEG"));
    listContainer list;
    list.add(new batchTaskItem(1, {a, b}, "two", 60));
    list.add(new batchTaskItem(2, {broken}, "broken", 60));

    getThumbsWorker worker(&list, nullptr);
    QImage placeholder(30, 20, QImage::Format_RGB32);
    placeholder.fill(Qt::magenta);
    worker.setPlaceholder(placeholder);
    QSignalSpy shown(&worker, &getThumbsWorker::thumbnailShown);
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    ASSERT_TRUE(worker.start());
    EXPECT_FALSE(worker.start()); // one walk at a time
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].value<jobResult_t>().done());
    EXPECT_EQ(shown.size(), 3);

    batchTaskItem *two = list.itemById(1);
    EXPECT_EQ(two->thumbnail(0).height(), getThumbsWorker::THUMB_SIZE);
    EXPECT_EQ(two->thumbnail(0).pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(two->thumbnail(1).pixelColor(5, 5), QColor(Qt::green));
    EXPECT_TRUE(two->thumbnailToolTip(1).contains("<i>b.png</i>")) << two->thumbnailToolTip(1).toStdString();
    batchTaskItem *bad = list.itemById(2);
    EXPECT_EQ(bad->thumbnail(0), placeholder);
    EXPECT_TRUE(bad->thumbnailToolTip(0).contains("<i>broken.jpg</i>"));
    EXPECT_TRUE(bad->thumbnailToolTip(0).contains("<b>Size: </b>"));
    // Nothing is left to do: a new walk ends at once without results.
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 2; }));
    EXPECT_EQ(shown.size(), 3);
}

// A named pipe dropped on the list under a photo's name is never opened: the
// walk would wait for a writer for ever, and every later change of the list
// would wait for the walk. It shows the placeholder like a broken file and
// the rows after it get their thumbnails. (Should the pipe be opened after
// all, the test's end opens it for writing, which sets the walk free.)
TEST(getThumbsWorker, aNamedPipeIsNoPhotoAndHoldsNothingUp)
{
    const QString dir = testSupport::freshDir();
    const QString pipe = dir + "/pipe.jpg";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString a = writeImage(dir, "a.png", 300, 200, Qt::red);
    listContainer list;
    list.add(new batchTaskItem(1, {pipe}, "pipe", 60));
    list.add(new batchTaskItem(2, {a}, "after", 60));
    getThumbsWorker worker(&list, nullptr);
    QImage placeholder(30, 20, QImage::Format_RGB32);
    placeholder.fill(Qt::magenta);
    worker.setPlaceholder(placeholder);
    struct release_t {
        QByteArray name;
        ~release_t()
        {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    } release{QFile::encodeName(pipe)};
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 1; }, 60000));
    EXPECT_EQ(list.itemById(1)->thumbnail(0), placeholder);
    EXPECT_EQ(list.itemById(2)->thumbnail(0).pixelColor(5, 5), QColor(Qt::red));
}

// While the window holds the table (a row being added), the walk waits: it
// reads nothing of a list in the middle of a change. Rows added while it
// runs are taken up too.
TEST(getThumbsWorker, walkWaitsForTheListAndTakesUpRowsAddedMeanwhile)
{
    listContainer list;
    list.add(new batchTaskItem(1, photoNames(0, 2), "first", 60));
    std::atomic<int> loads{0};
    QSemaphore gate;
    getThumbsWorker worker(&list, nullptr);
    worker.setExifReader({});
    worker.setThumbLoader([&](const QString &, QImage &image) {
        ++loads;
        gate.acquire();
        image = QImage(12, 8, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        return true;
    });
    QSignalSpy shown(&worker, &getThumbsWorker::thumbnailShown);
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    {
        auto table = list.thumbTable();
        QMutexLocker held(&table->lock);
        ASSERT_TRUE(worker.start());
        QTest::qWait(200);
        EXPECT_EQ(loads.load(), 0) << "the walk read the list while it was being changed";
    }
    // The walk is inside the first photo now; add rows meanwhile.
    ASSERT_TRUE(widgetsWaitFor([&] { return loads.load() == 1; }));
    for (int id = 2; id <= 30; ++id)
        list.add(new batchTaskItem(id, photoNames(id * 10, 2), "added", 60));
    gate.release(1000);
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 1; }));
    EXPECT_EQ(shown.size(), 60);
    for (batchTaskItem *row : list.items())
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(row->thumbnail(i).pixelColor(0, 0), QColor(Qt::yellow)) << row->id() << " " << i;
}

// Removing tasks stops the walk with a bounded wait; when the walk is stuck
// in a photo the rows go anyway, and the result that comes later for a
// removed row is dropped. A stopped walk leaves the rest of its task for the
// next start.
TEST(getThumbsWorker, resultsOfRemovedRowsAreDroppedAfterAStopThatGaveUp)
{
    listContainer list;
    list.add(new batchTaskItem(1, photoNames(0, 3), "stuck", 60));
    list.add(new batchTaskItem(2, photoNames(10, 2), "kept", 60));
    QSemaphore entered, gate;
    getThumbsWorker worker(&list, nullptr);
    worker.setExifReader({});
    worker.setThumbLoader([&](const QString &path, QImage &image) {
        if (path.endsWith("IMG_0000.JPG")) {
            entered.release();
            gate.acquire();
        }
        image = QImage(12, 8, QImage::Format_RGB32);
        image.fill(Qt::cyan);
        return true;
    });
    QSignalSpy shown(&worker, &getThumbsWorker::thumbnailShown);
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(entered.tryAcquire(1, 10000));
    EXPECT_FALSE(worker.stop(50)); // stuck in the first photo
    QPointer<batchTaskItem> stuck = list.itemById(1);
    ASSERT_TRUE(list.remove(stuck));
    gate.release();
    ASSERT_TRUE(worker.wait(10000));
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].value<jobResult_t>().cancelled());
    EXPECT_EQ(shown.size(), 0);

    // The kept row was not reached; the next walk does it.
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 2; }));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0][0].toInt(), 2);
    EXPECT_EQ(list.itemById(2)->thumbnail(1).pixelColor(0, 0), QColor(Qt::cyan));
}

// The list restarts the walk right after a stop that gave up (a row removed,
// the dialog closed and opened again while a slow photo was being read): that
// start comes while the stopped walk still runs. It must not be lost: once
// the stuck photo is done, the rows left without thumbnails get theirs. Twice
// in a row, as a second removal or a second opening does it.
TEST(getThumbsWorker, aStartDuringAStopThatGaveUpIsNotLost)
{
    listContainer list;
    list.add(new batchTaskItem(1, photoNames(0, 3), "stuck", 60));
    list.add(new batchTaskItem(2, photoNames(10, 2), "kept", 60));
    list.add(new batchTaskItem(3, photoNames(20, 2), "kept too", 60));
    QSemaphore entered, gate;
    getThumbsWorker worker(&list, nullptr);
    worker.setExifReader({});
    worker.setThumbLoader([&](const QString &path, QImage &image) {
        if (path.endsWith("IMG_0000.JPG") || path.endsWith("IMG_0010.JPG")) {
            entered.release();
            gate.acquire();
        }
        image = QImage(12, 8, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        return true;
    });
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    ASSERT_TRUE(worker.start());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The restarted walk begins from the event loop.
        bool in = false;
        ASSERT_TRUE(widgetsWaitFor([&] { return in = in || entered.tryAcquire(); }));
        EXPECT_FALSE(worker.stop(50)); // stuck in a slow photo
        ASSERT_TRUE(list.remove(list.items().first()));
        // As listContainer::restartThumbnails does, at once.
        worker.start();
        gate.release();
    }
    ASSERT_TRUE(widgetsWaitFor([&] {
        return !worker.isRunning() && list.itemById(3)->thumbnail(1).pixelColor(0, 0) == QColor(Qt::magenta);
    })) << "finished " << finished.size() << " times";
    ASSERT_TRUE(worker.wait(10000));
    QApplication::processEvents();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(list.itemById(3)->thumbnail(i).pixelColor(0, 0), QColor(Qt::magenta)) << i;
}

// Results that are already on their way when a row goes find no row.
TEST(getThumbsWorker, queuedResultsForARowRemovedBeforeDeliveryAreDropped)
{
    listContainer list;
    list.add(new batchTaskItem(1, photoNames(0, 4), "removed", 60));
    list.add(new batchTaskItem(2, photoNames(10, 1), "kept", 60));
    getThumbsWorker worker(&list, nullptr);
    worker.setExifReader({});
    worker.setThumbLoader([](const QString &, QImage &image) {
        image = QImage(12, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        return true;
    });
    QSignalSpy shown(&worker, &getThumbsWorker::thumbnailShown);
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    ASSERT_TRUE(worker.start());
    // No event is processed meanwhile: every result waits in the queue.
    ASSERT_TRUE(worker.wait(10000));
    ASSERT_TRUE(list.remove(list.itemById(1)));
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 1; }));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][0].toInt(), 2);
}

// A worker destroyed while its walk is stuck posts nothing afterwards.
TEST(getThumbsWorker, destroyedWhileTheWalkRunsLeavesNothingBehind)
{
    listContainer list;
    list.add(new batchTaskItem(1, photoNames(0, 2), "task", 60));
    QSemaphore entered, gate;
    {
        getThumbsWorker worker(&list, nullptr);
        worker.setExifReader({});
        worker.setThumbLoader([&](const QString &, QImage &image) {
            entered.release();
            gate.acquire();
            image = QImage(4, 4, QImage::Format_RGB32);
            return true;
        });
        ASSERT_TRUE(worker.start());
        ASSERT_TRUE(entered.tryAcquire(1, 10000));
        gate.release(10);
    }
    QApplication::processEvents();
    EXPECT_TRUE(list.itemById(1)->thumbnail(0).isNull());
    EXPECT_TRUE(list.itemById(1)->thumbnail(1).isNull());
}

// The real brackets: thumbnails 120 pixels high and the summaries exiftool reads.
TEST(getThumbsWorker, realBracketThumbnailsAndSummaries)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList files = testSupport::bracketFiles("room_7exp");
    if (files.size() != 7)
        GTEST_SKIP() << "room bracket not found";
    const bool haveExiftool = !exiftoolDaemon::findExecutable().isEmpty();
    std::unique_ptr<exiftoolDaemon> daemon;
    if (haveExiftool)
        daemon = std::make_unique<exiftoolDaemon>();
    listContainer list;
    list.add(new batchTaskItem(1, files, "room", 80));
    getThumbsWorker worker(&list, daemon.get());
    QSignalSpy finished(&worker, &getThumbsWorker::finished);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(widgetsWaitFor([&] { return finished.size() == 1; }, 60000));
    batchTaskItem *row = list.itemById(1);
    for (int i = 0; i < 7; ++i) {
        // Scaled to 120 pixels high, keeping the 640 x 427 shape (rounded down).
        EXPECT_NEAR(row->thumbnail(i).height(), 120, 1) << i;
        EXPECT_NEAR(row->thumbnail(i).width(), 180, 2) << i;
        EXPECT_TRUE(row->thumbnailToolTip(i).contains(QFileInfo(files[i]).fileName())) << i;
    }
    if (!haveExiftool)
        GTEST_SKIP() << "exiftool not installed: summaries not checked";
    const QString first = row->thumbnailToolTip(0);
    EXPECT_TRUE(first.contains("<b>Size: </b>640 x 427<br>")) << first.toStdString();
    EXPECT_TRUE(first.contains("<b>Exposure time: </b>2<br>")) << first.toStdString();
    // The summary takes the aperture from "Aperture Value" (4.8 in this file;
    // its F Number says 4.5).
    EXPECT_TRUE(first.contains("<b>F-number: </b>4.8<br>")) << first.toStdString();
    EXPECT_TRUE(first.contains("<b>Timestamp: </b>2015:08:21 09:11:58<br>")) << first.toStdString();
    EXPECT_TRUE(row->thumbnailToolTip(6).contains("<b>Exposure time: </b>1/4000<br>"));
}
