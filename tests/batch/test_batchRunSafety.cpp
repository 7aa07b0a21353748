// What a batch run may write, through the real batch dialog and the real main
// window offscreen: never over a photo of the run, never over another task's
// result of the same run; the merged HDR file goes where the result goes,
// under the task's name and the run's file policy; a result that lost its
// EXIF data says which file and why and is counted apart; exiftool that
// ended is started again; names fit the file system with every suffix the
// run adds; an output folder that takes no file stops the run before any
// merge.

#include "../imageio/writeFailure.h"
#include "batchDialogFixture.h"
#include "exiftoolChildren.h"

#include "batch/batch.h"
#include "batch/batchRun.h"
#include "batch/batchTaskItem.h"
#include "batch/listContainer.h"
#include "batch/taskNames.h"
#include "hdrdialogs/genHDR_options.h"
#include "imageio/exifReader.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/resultImageWriter.h"
#include "mainwindow/windowBatch.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "platform/endSignals.h"
#include "widgets/imageItem.h"
#include "widgets/pathEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <initializer_list>
#include <map>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// Exposures of one synthetic scene, a stop apart, saved as name_0, name_1...
// with the given suffix (".jpg" or ".tif"); shift changes the scene so that
// two brackets of the same names give different results.
QStringList writeBracket(const QString &folder, const QString &stem, const QString &suffix, int shift = 0,
                         int count = 3)
{
    QDir().mkpath(folder);
    QStringList files;
    for (int k = 0; k < count; ++k) {
        QImage image(320, 240, QImage::Format_RGB32);
        const double gain = std::pow(2.0, k - 1);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const double radiance =
                    0.02 + 0.9 * ((x + shift) % image.width()) / image.width() + ((x / 40 + y / 40) % 2 ? 0.3 : 0.0);
                const int v = std::clamp(int(255.0 * std::pow(std::min(1.0, radiance * gain * 0.5), 1 / 2.2)), 0, 255);
                image.setPixel(x, y, qRgb(v, std::min(255, v + 10), std::max(0, v - 10)));
            }
        const QString path = folder + QStringLiteral("/%1_%2%3").arg(stem).arg(k).arg(suffix);
        if (suffix == ".tif") {
            // The program's own TIFF writer (Qt has no TIFF plug-in here).
            std::vector<uint16_t> rgb;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    for (int v : {qRed(p), qGreen(p), qBlue(p)})
                        rgb.push_back(uint16_t(v * 257));
                }
            resultSaveOptions_t o;
            o.format = resultTiff;
            writeResultImage(path, image.width(), image.height(), rgb.data(), o);
        } else {
            image.save(path, "JPEG", 95);
        }
        files << path;
    }
    return files;
}

// Copies of real photos of the shared sample folder (they carry EXIF data).
QStringList copyPhotos(const QString &set, const QStringList &names, const QString &to)
{
    QDir().mkpath(to);
    QStringList files;
    for (const QString &n : names) {
        const QString from = testSupport::testDataFile("brackets/" + set + "/" + n);
        if (from.isEmpty() || !QFile::copy(from, to + "/" + n))
            return QStringList();
        QFile::setPermissions(to + "/" + n, QFile::ReadOwner | QFile::WriteOwner);
        files << to + "/" + n;
    }
    return files;
}

// Photos of the shared room bracket (stack_room_exp_<n>.jpg), copied to a folder.
QStringList copyRoomPhotos(const QString &to, std::initializer_list<int> exposures = {1, 3, 5})
{
    QStringList names;
    for (int n : exposures)
        names << QStringLiteral("stack_room_exp_%1.jpg").arg(n);
    return copyPhotos("room_7exp", names, to);
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

std::map<QString, QByteArray> digests(const QStringList &files)
{
    std::map<QString, QByteArray> d;
    for (const QString &f : files)
        d[f] = digest(f);
    return d;
}

// The files of a folder (names only), sorted.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

using testSupport::exiftoolChildren;
using testSupport::killAndWait;

class batchRunSafetyTest : public batchDialogFixture
{
protected:
    void SetUp() override
    {
        batchDialogFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The run shows the Generate HDR dialog itself; it merges on its own.
        generateHDR::setExecHook(nullptr);
    }

    // A click on the task's name, the new name typed over it key by key (a
    // keyboard's key events with their text, "é" too), Return.
    static void rename(batchTaskItem *row, const QString &name)
    {
        reveal(row);
        QTest::mouseClick(row->nameLabel, Qt::LeftButton);
        row->nameEdit->selectAll();
        for (const QChar c : name) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(row->nameEdit, &press);
            QApplication::sendEvent(row->nameEdit, &release);
        }
        QTest::keyClick(row->nameEdit, Qt::Key_Return);
    }

    static void chooseFormat(batch *dlg, int code)
    {
        const int index = probe::find<QComboBox>(*dlg, "formatCombo")->findData(code);
        ASSERT_GE(index, 0);
        probe::find<QComboBox>(*dlg, "formatCombo")->setCurrentIndex(index);
    }

    // The Custom output folder, typed into its path editor.
    static void outputTo(batch *dlg, const QString &folder)
    {
        click(probe::find<QRadioButton>(*dlg, "customFolderRadio"));
        probe::find<pathEdit>(*dlg, "outputPath")->lineEdit()->setText(QDir::toNativeSeparators(folder));
    }

    // "Run all"; the run ends before the click returns.
    static QString runAll(batch *dlg)
    {
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
        return probe::find<QTextEdit>(*dlg, "log")->toPlainText();
    }

    static void clearTasks(batch *dlg) { dlg->clearList(true); }
};

} // namespace

// A result is never written over a photo of the run, whatever the task is
// called and whatever the file policy says: a task renamed after one of its
// photos, a task list naming one, a TIFF result over a .tif photo, a task
// named after a photo of a later task in the same folder. The result gets
// another name and the log says why; every photo stays as it was.
TEST_F(batchRunSafetyTest, aResultNeverReplacesAPhotoOfTheRun)
{
    LUMIDRA_REQUIRE_TESTDATA();
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString root = testSupport::freshDir("photos");

    struct case_t {
        const char *what;
        int format;
        std::function<QStringList(const QString &folder)> setUp; // the run's photos
        QString photoOverwritten; // the photo a result would have replaced
    };
    const case_t cases[] = {
        {"renamed after one of its photos", batch::FORMAT_JPEG,
         [&](const QString &folder) {
             const QStringList photos = copyRoomPhotos(folder, {0, 3, 6});
             if (batchTaskItem *row = addTask(dlg, photos))
                 rename(row, "stack_room_exp_3");
             return photos;
         },
         "stack_room_exp_3.jpg"},
        {"a task list names one of its photos", batch::FORMAT_JPEG,
         [&](const QString &folder) {
             const QStringList photos = copyRoomPhotos(folder, {0, 3, 6});
             QString files;
             for (int i = 0; i < photos.size(); ++i)
                 files += QStringLiteral("<File%1 Path=\"%2\"/>").arg(i + 1).arg(photos[i]);
             const QString list = folder + "/list.lmtx";
             testSupport::writeFile(
                 list, QStringLiteral("<?xml version=\"1.0\"?>\n<Lumidrabatch BatchListFileVersion=\"4.3\">"
                                      "<Options SavePolicy=\"0\"/><Tasks><Task1 Name=\"stack_room_exp_0\">"
                                      "<Settings UsePreset=\"1\" PresetName=\"default *\"/><Files>%1</Files>"
                                      "</Task1></Tasks></Lumidrabatch>\n")
                           .arg(files)
                           .toUtf8());
             dialogAnswer = QStringList{list};
             QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
             waitFor([dlg] { return !dlg->isLoadingList(); });
             dialogAnswer.clear();
             return photos;
         },
         "stack_room_exp_0.jpg"},
        {"a TIFF result over a .tif photo", batch::FORMAT_TIFF,
         [&](const QString &folder) {
             const QStringList photos = writeBracket(folder, "p", ".tif");
             if (batchTaskItem *row = addTask(dlg, photos))
                 rename(row, "p_1");
             return photos;
         },
         "p_1.tif"},
        {"named after a photo of a later task", batch::FORMAT_JPEG,
         [&](const QString &folder) {
             const QStringList first = writeBracket(folder, "a", ".jpg");
             const QStringList later = writeBracket(folder, "b", ".jpg", 60);
             if (batchTaskItem *row = addTask(dlg, first))
                 rename(row, "b_0");
             addTask(dlg, later);
             return first + later;
         },
         "b_0.jpg"},
    };
    int n = 0;
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        clearTasks(dlg);
        const QString folder = root + QStringLiteral("/%1").arg(++n);
        const QStringList photos = c.setUp(folder);
        ASSERT_FALSE(photos.isEmpty()) << "sample photos missing";
        ASSERT_FALSE(dlg->taskList()->items().isEmpty());
        // Results next to the photos (the default), over existing files.
        click(probe::find<QRadioButton>(*dlg, "inputFolderRadio"));
        click(probe::find<QRadioButton>(*dlg, "overwriteRadio"));
        chooseFormat(dlg, c.format);
        const std::map<QString, QByteArray> before = digests(photos);
        const QStringList filesBefore = filesIn(folder);
        const QString log = runAll(dlg);

        EXPECT_EQ(digests(photos), before) << qPrintable(log);
        EXPECT_TRUE(log.contains(QDir::toNativeSeparators(folder + "/" + c.photoOverwritten) +
                                 " is one of the photos of this run"))
            << qPrintable(log);
        EXPECT_FALSE(log.contains("Task ended with error")) << qPrintable(log);
        // The result is there, under another name, and reads as an image.
        QStringList added = filesIn(folder);
        for (const QString &f : filesBefore)
            added.removeAll(f);
        EXPECT_EQ(added.size(), dlg->taskList()->count()) << qPrintable(added.join(", "));
        const QString suffix = c.format == batch::FORMAT_TIFF ? ".tif" : ".jpg";
        const QString renamed = QFileInfo(c.photoOverwritten).completeBaseName() + "_1" + suffix;
        EXPECT_TRUE(added.contains(renamed)) << qPrintable(added.join(", "));
        // A whole picture (Qt reads no TIFF here: the uncompressed size).
        if (c.format == batch::FORMAT_TIFF) {
            EXPECT_GE(QFileInfo(folder + "/" + renamed).size(), 320 * 240 * 3);
        } else {
            EXPECT_FALSE(QImage(folder + "/" + renamed).isNull());
        }
    }
    EXPECT_FALSE(w.project->batchRunning);
}

// Two tasks of one run never replace each other's results: two cards of one
// camera hold photos of the same names, each folder becomes a task with the
// same default name, and both results reach the one output folder, under
// "Overwrite existing files" too. "Skip task if target file already exists"
// skips for results of earlier runs only: the second task of the same name
// still runs.
TEST_F(batchRunSafetyTest, tasksOfOneRunNeverReplaceEachOther)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString root = testSupport::freshDir("cards");
    const QStringList card1 = writeBracket(root + "/card1", "IMG", ".jpg", 0);
    const QStringList card2 = writeBracket(root + "/card2", "IMG", ".jpg", 120);
    struct case_t {
        const char *what;
        bool overwrite;
        bool skipExisting;
    };
    const case_t cases[] = {{"overwrite", true, false}, {"rename, skip existing", false, true}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        clearTasks(dlg);
        const QString out = testSupport::freshDir(QStringLiteral("out-%1").arg(c.overwrite));
        batchTaskItem *first = addTask(dlg, card1);
        batchTaskItem *second = addTask(dlg, card2);
        ASSERT_TRUE(first && second && first != second);
        ASSERT_EQ(first->name(), second->name());
        outputTo(dlg, out);
        click(c.overwrite ? probe::find<QRadioButton>(*dlg, "overwriteRadio") : probe::find<QRadioButton>(*dlg, "renameRadio"));
        if (probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked() != c.skipExisting)
            click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
        const QString log = runAll(dlg);

        const QString name = sanitizeTaskName(first->name());
        EXPECT_EQ(filesIn(out), (QStringList{name + ".jpg", name + "_1.jpg"})) << qPrintable(log);
        EXPECT_TRUE(log.contains("2 completed, 0 failed, 0 skipped")) << qPrintable(log);
        EXPECT_TRUE(log.contains(QDir::toNativeSeparators(out + "/" + name + ".jpg") +
                                 " was written by an earlier task of this run"))
            << qPrintable(log);
        // Two different scenes: two different pictures.
        const QImage a(out + "/" + name + ".jpg"), b(out + "/" + name + "_1.jpg");
        ASSERT_FALSE(a.isNull() || b.isNull());
        EXPECT_NE(a, b);
    }
}

// "Save HDR" of a batch task writes the merged image where the task's
// result goes (the custom output folder), under the task's name, and a
// second run with "Rename if file already exists" keeps the first file.
TEST_F(batchRunSafetyTest, theSavedHdrImageFollowsTheTask)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString photosFolder = testSupport::freshDir("photos");
    const QStringList photos = writeBracket(photosFolder, "p", ".jpg");
    const QString out = testSupport::freshDir("out");
    batchTaskItem *row = addTask(dlg, photos);
    ASSERT_NE(row, nullptr);
    rename(row, "evening");
    // The task selected, its "Save output HDR to file" checked.
    reveal(row);
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(row->width() - 5, row->height() - 3));
    click(probe::find<QCheckBox>(*probe::find<genHDR_options>(*dlg, "hdrOptions"), "saveHdrCheck"));
    ASSERT_TRUE(row->settings.SaveHDR);
    outputTo(dlg, out);
    click(probe::find<QRadioButton>(*dlg, "renameRadio"));

    const QString first = runAll(dlg);
    EXPECT_EQ(filesIn(out), (QStringList{"evening.exr", "evening.jpg"})) << qPrintable(first);
    EXPECT_EQ(filesIn(photosFolder), (QStringList{"p_0.jpg", "p_1.jpg", "p_2.jpg"})) << qPrintable(first);
    const QByteArray hdr = digest(out + "/evening.exr");

    const QString second = runAll(dlg);
    EXPECT_EQ(filesIn(out), (QStringList{"evening.exr", "evening.jpg", "evening_1.exr", "evening_1.jpg"}))
        << qPrintable(second);
    EXPECT_EQ(digest(out + "/evening.exr"), hdr) << "the first run's HDR file was replaced";
    EXPECT_TRUE(second.contains("Saved as: " + QDir::toNativeSeparators(out + "/evening_1.exr")))
        << qPrintable(second);
    EXPECT_EQ(filesIn(photosFolder), (QStringList{"p_0.jpg", "p_1.jpg", "p_2.jpg"}));
}

// A result whose EXIF transfer failed is written, but not as asked: the log
// names the file and the cause, the task ends "without the photos' EXIF
// data" and the summary counts it apart. exiftool missing, and exiftool
// unable to write the file (a full disk).
TEST_F(batchRunSafetyTest, aResultWithoutItsExifIsNamedAndCountedApart)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    struct case_t {
        const char *what;
        std::function<exiftoolDaemon *()> daemon;
        QString cause;
    };
    const case_t cases[] = {
        {"exiftool missing", [] { return new exiftoolDaemon("/nonexistent/exiftool"); }, "exiftool (/nonexistent/exiftool) could not be started."},
        {"a full disk",
         [] {
             // exiftool takes the limit with it when it starts: the photos'
             // metadata still fits under it, the rewritten result does not.
             writeFailure::fileSizeLimit limit(200 * 1024);
             auto *d = new exiftoolDaemon;
             waitFor([d] { return !d->getVersion().isEmpty(); });
             return d;
         },
         "exiftool did not write "},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        w.show();
        delete w.project->exiftool;
        w.project->exiftool = c.daemon();
        batch *dlg = openDialog(w);
        ASSERT_NE(dlg, nullptr);
        const QString folder = testSupport::freshDir(c.what);
        const QStringList photos = copyRoomPhotos(folder);
        ASSERT_FALSE(photos.isEmpty());
        batchTaskItem *row = addTask(dlg, photos);
        ASSERT_NE(row, nullptr);
        rename(row, "room");
        // TIFF: exiftool rewrites the whole result (a JPEG's metadata may be
        // made on a small stand-in instead).
        chooseFormat(dlg, batch::FORMAT_TIFF);
        const QString log = runAll(dlg);
        const QString result = folder + "/room.tif";
        EXPECT_TRUE(QFile::exists(result)) << qPrintable(log);
        EXPECT_TRUE(log.contains("EXIF transfer failed. " + QDir::toNativeSeparators(result) +
                                 " is saved without the photos' EXIF data: " + c.cause))
            << qPrintable(log);
        EXPECT_TRUE(log.contains("Task completed without the photos' EXIF data")) << qPrintable(log);
        EXPECT_FALSE(log.contains("Task completed successfully")) << qPrintable(log);
        EXPECT_TRUE(log.contains("0 completed, 1 completed without EXIF, 0 failed, 0 skipped")) << qPrintable(log);
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    }
}

// exiftool ending in the middle of a run (a crash) is started again at the
// next task, once, and the log says so: the later results keep their EXIF
// data, and no notice that exiftool "failed to initialize" appears.
TEST_F(batchRunSafetyTest, exiftoolThatEndedIsStartedAgainAtTheNextTask)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    w.show();
    ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
    batch *dlg = openDialog(w);
    ASSERT_NE(dlg, nullptr);
    const QString root = testSupport::freshDir("photos");
    const QStringList one = copyRoomPhotos(root + "/one");
    const QStringList two = copyRoomPhotos(root + "/two");
    const QStringList three = copyRoomPhotos(root + "/three");
    ASSERT_FALSE(one.isEmpty() || two.isEmpty() || three.isEmpty());
    for (const QStringList &task : {one, two, three})
        ASSERT_NE(addTask(dlg, task), nullptr);

    // exiftool is killed as the second task starts, and again as the third
    // starts: every task starts it again once.
    int killed = 0;
    QObject::connect(probe::find<QTextEdit>(*dlg, "log"), &QTextEdit::textChanged, [&] {
        const QString text = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
        const int wanted = text.contains("New task #3/3") ? 2 : text.contains("New task #2/3") ? 1 : 0;
        while (killed < wanted) {
            ++killed;
            for (pid_t pid : exiftoolChildren())
                EXPECT_TRUE(killAndWait(pid));
        }
    });
    const QString log = runAll(dlg);
    EXPECT_EQ(killed, 2);
    EXPECT_EQ(log.count("Exiftool had stopped; it was started again."), 2) << qPrintable(log);
    EXPECT_FALSE(log.contains("failed to initialize")) << qPrintable(log);
    EXPECT_FALSE(log.contains("EXIF transfer failed")) << qPrintable(log);
    EXPECT_TRUE(log.contains("3 completed, 0 failed, 0 skipped")) << qPrintable(log);
    for (const QString &folder : {root + "/one", root + "/two", root + "/three"}) {
        SCOPED_TRACE(folder.toStdString());
        const QStringList results = QDir(folder).entryList({"*Lumidra*"}, QDir::Files);
        ASSERT_EQ(results.size(), 1);
        exifInfo_t exif{};
        ASSERT_TRUE(exifReadFile(folder + "/" + results.first(), &exif));
        EXPECT_STREQ(exif.make, "Canon");
        exifFreeStripTables(&exif);
    }
}

// exiftool is started again once per task at most: ended again within the
// same task (after it was started again as the task began), it stays down
// until the next task. That task's result is saved without the photos' EXIF
// data and counted apart; the next task starts it again and keeps its EXIF.
TEST_F(batchRunSafetyTest, exiftoolIsStartedAgainOncePerTaskAtMost)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    w.show();
    ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
    batch *dlg = openDialog(w);
    ASSERT_NE(dlg, nullptr);
    const QString root = testSupport::freshDir("photos");
    const QStringList one = copyRoomPhotos(root + "/one");
    const QStringList two = copyRoomPhotos(root + "/two");
    ASSERT_FALSE(one.isEmpty() || two.isEmpty());
    for (const QStringList &task : {one, two})
        ASSERT_NE(addTask(dlg, task), nullptr);

    // Killed as the first task begins (it is started again), then once more
    // as that task's result is about to be saved.
    int killed = 0;
    QObject::connect(probe::find<QTextEdit>(*dlg, "log"), &QTextEdit::textChanged, [&] {
        const QString text = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
        const bool firstTask = !text.contains("New task #2/2");
        const int wanted = !firstTask                         ? killed
                           : text.contains("Saving result")   ? 2
                           : text.contains("New task #1/2") ? 1
                                                              : 0;
        while (killed < wanted) {
            ++killed;
            for (pid_t pid : exiftoolChildren())
                EXPECT_TRUE(killAndWait(pid));
        }
    });
    const QString log = runAll(dlg);
    EXPECT_EQ(killed, 2);
    const int second = int(log.indexOf("New task #2/2"));
    ASSERT_GT(second, 0) << qPrintable(log);
    const QString firstTask = log.left(second), secondTask = log.mid(second);
    EXPECT_EQ(firstTask.count("Exiftool had stopped; it was started again."), 1) << qPrintable(log);
    EXPECT_EQ(secondTask.count("Exiftool had stopped; it was started again."), 1) << qPrintable(log);
    const QStringList lost = QDir(root + "/one").entryList({"*Lumidra*"}, QDir::Files);
    ASSERT_EQ(lost.size(), 1) << qPrintable(log);
    EXPECT_TRUE(firstTask.contains("EXIF transfer failed. " + QDir::toNativeSeparators(root + "/one/" + lost[0]) +
                                   " is saved without the photos' EXIF data: exiftool (") &&
                                   firstTask.contains(") ended unexpectedly."))
        << qPrintable(log);
    EXPECT_TRUE(firstTask.contains("Task completed without the photos' EXIF data")) << qPrintable(log);
    EXPECT_FALSE(secondTask.contains("EXIF transfer failed")) << qPrintable(log);
    EXPECT_TRUE(secondTask.contains("Task completed successfully")) << qPrintable(log);
    EXPECT_TRUE(log.contains("1 completed, 1 completed without EXIF, 0 failed, 0 skipped")) << qPrintable(log);
    const QStringList kept = QDir(root + "/two").entryList({"*Lumidra*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << qPrintable(log);
    exifInfo_t exif{};
    ASSERT_TRUE(exifReadFile(root + "/two/" + kept[0], &exif));
    EXPECT_STREQ(exif.make, "Canon");
    exifFreeStripTables(&exif);
}

// Task names are bound by the bytes of a file name, with room for every
// suffix the run adds: 128 "é" typed into the name editor, or read from a
// task list, leave a name the result can be saved under.
TEST_F(batchRunSafetyTest, longTaskNamesAreBoundByTheBytesOfAFileName)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString root = testSupport::freshDir("photos");

    // The list reader takes names through the bound.
    const QStringList listed = writeBracket(root + "/listed", "q", ".jpg");
    QString files;
    for (int i = 0; i < listed.size(); ++i)
        files += QStringLiteral("<File%1 Path=\"%2\"/>").arg(i + 1).arg(listed[i]);
    const QString list = root + "/long.lmtx";
    testSupport::writeFile(list, QStringLiteral("<?xml version=\"1.0\"?>\n<Lumidrabatch BatchListFileVersion=\"4.3\">"
                                                "<Tasks><Task1 Name=\"%1\"><Settings UsePreset=\"1\" "
                                                "PresetName=\"default *\"/><Files>%2</Files></Task1></Tasks>"
                                                "</Lumidrabatch>\n")
                                     .arg(QString(TASK_NAME_MAX_LENGTH, QChar(0xE8)), files)
                                     .toUtf8());
    dialogAnswer = QStringList{list};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    waitFor([dlg] { return !dlg->isLoadingList(); });
    dialogAnswer.clear();
    ASSERT_EQ(dlg->taskList()->count(), 1);
    const QString listedName = dlg->taskList()->items().first()->name();
    EXPECT_LE(listedName.toUtf8().size(), TASK_NAME_MAX_BYTES);

    // The name editor takes no more than the bound.
    const QString typed(TASK_NAME_MAX_LENGTH, QChar(0xE9));
    batchTaskItem *row = addTask(dlg, writeBracket(root + "/typed", "p", ".jpg"));
    ASSERT_NE(row, nullptr);
    rename(row, typed);
    const QString typedName = row->name();
    EXPECT_TRUE(typed.startsWith(typedName));
    EXPECT_GE(typedName.size(), TASK_NAME_MAX_BYTES / 2);
    EXPECT_LE(typedName.toUtf8().size(), TASK_NAME_MAX_BYTES);

    const QString log = runAll(dlg);
    EXPECT_TRUE(log.contains("2 completed, 0 failed, 0 skipped")) << qPrintable(log);
    EXPECT_FALSE(log.contains("too long")) << qPrintable(log);
    EXPECT_TRUE(QFile::exists(root + "/typed/" + typedName + ".jpg")) << qPrintable(filesIn(root + "/typed").join(", "));
    EXPECT_TRUE(QFile::exists(root + "/listed/" + listedName + ".jpg"))
        << qPrintable(filesIn(root + "/listed").join(", "));
}

// An output folder that takes no file stops the run before its first merge:
// "Run all" says so (the Custom folder), and a task whose photos' folder
// takes none fails before its photos are loaded.
TEST_F(batchRunSafetyTest, anOutputFolderThatTakesNoFileIsFoundBeforeAnyMerge)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QStringList photos = writeBracket(testSupport::freshDir("photos"), "p", ".jpg");
    ASSERT_NE(addTask(dlg, photos), nullptr);
    const QString locked = writeFailure::readOnlyFolder(testSupport::freshDir("locked") + "/out");
    outputTo(dlg, locked);
    probe::find<QTextEdit>(*dlg, "log")->clear();
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
    EXPECT_TRUE(messages[0].text.startsWith("Cannot write to the output folder: " + QDir::toNativeSeparators(locked)))
        << qPrintable(messages[0].text);
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->currentIndex(), 1);
    EXPECT_FALSE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("New task"));
    EXPECT_TRUE(w.project->photos.isEmpty());
    EXPECT_FALSE(w.project->hdrState.hdrPresent);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);

    // Results next to photos that lie where nothing can be written: the
    // task fails at once, the next one runs.
    const QString cardFolder = writeFailure::readOnlyFolder(testSupport::freshDir("card") + "/DCIM");
    if (geteuid() != 0)
        QFile::setPermissions(cardFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList onCard = {cardFolder + "/c_0.jpg", cardFolder + "/c_1.jpg"};
    if (geteuid() != 0) {
        for (int i = 0; i < onCard.size(); ++i)
            QFile::copy(photos[i], onCard[i]);
        QFile::setPermissions(cardFolder, QFile::ReadOwner | QFile::ExeOwner);
    }
    batchRunTask_t card, good;
    card.name = "card";
    card.files = onCard;
    good.name = "good";
    good.files = photos;
    for (batchRunTask_t *t : {&card, &good}) {
        t->settings.UsePreset = BATCH_TM_PRESET;
        t->settings.PresetName = BATCH_FALLBACK_PRESET;
    }
    batchRunOptions_t o;
    o.transferExif = false;
    batchRun run(*w.batchStep);
    QStringList log;
    QObject::connect(&run, &batchRun::logLine, [&](const QString &html) { log << html; });
    w.batchStep->setLogSink([&](const QString &html) { log << html; });
    const batchRun::summary_t s = run.run({card, good}, o);
    w.batchStep->setLogSink(nullptr);
    const QString all = log.join("\n");
    EXPECT_EQ(s.failed, 1) << qPrintable(all);
    EXPECT_EQ(s.completed, 1) << qPrintable(all);
    const int cardEnd = int(all.indexOf("New task #2/2"));
    ASSERT_GT(cardEnd, 0);
    EXPECT_TRUE(all.left(cardEnd).contains("Cannot write to the output folder: " + QDir::toNativeSeparators(cardFolder)))
        << qPrintable(all);
    EXPECT_FALSE(all.left(cardEnd).contains("Saving result")) << qPrintable(all);
    EXPECT_FALSE(all.left(cardEnd).contains("EV")) << "the card's photos were loaded";
    if (geteuid() != 0)
        QFile::setPermissions(cardFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The program asked to end (SIGTERM at a logout, Ctrl+C) while a batch
// runs, as the photos of the first task load, during its merge and during
// its save: the run ends with the step in flight (a save under way is
// finished, a whole picture under its name), the second task never starts,
// nothing of a save (its lock, its temporary file) stays beside the result,
// and the settings stored on the way out are the photographer's, not the
// task's ghost removal. It used to start every later task in the closed
// window and store the task's settings as the photographer's. A fresh run
// over the same tasks afterwards skips a result that is there and writes the
// other under its own name.
TEST_F(batchRunSafetyTest, aSignalDuringARunEndsItWithTheStepInFlight)
{
    const QString root = testSupport::freshDir("ending");
    const QStringList first = writeBracket(root + "/first", "f", ".jpg", 0);
    const QStringList second = writeBracket(root + "/second", "s", ".jpg", 90);
    const struct {
        const char *what;
        const char *logged; // the signal comes once this is in the log
    } points[] = {{"loading", "New task #1/2"}, {"merge", "HDR generation"}, {"save", "Saving result"}};
    for (const auto &point : points) {
        SCOPED_TRACE(point.what);
        const QString out = testSupport::freshDir(QStringLiteral("out-%1").arg(point.what));
        options->generateHDR.ghostRemovalStrength = 4;
        options->generateHDR.ghostRemovalSmoothness = 5;
        QString log;
        {
            mainWindow w;
            batch *dlg = showAndOpen(w);
            ASSERT_NE(dlg, nullptr);
            batchTaskItem *a = addTask(dlg, first);
            batchTaskItem *b = addTask(dlg, second);
            ASSERT_TRUE(a && b && a != b);
            rename(a, "first");
            rename(b, "second");
            // The task's strengths go into the settings record whether or
            // not the task removes ghosts (which would only make it slower).
            for (batchTaskItem *row : {a, b}) {
                row->settings.DeghostStrength = 9;
                row->settings.DeghostSmoothness = 7;
            }
            outputTo(dlg, out);
            click(probe::find<QRadioButton>(*dlg, "renameRadio"));
            auto *logView = probe::find<QTextEdit>(*dlg, "log");
            bool signalled = false;
            QObject::connect(logView, &QTextEdit::textChanged, &w, [&] {
                if (signalled || !logView->toPlainText().contains(point.logged))
                    return;
                signalled = true;
                // As main hands the signal over: from the event loop.
                QTimer::singleShot(0, &w, [&w] { w.endOnSignal(SIGTERM); });
            });
            log = runAll(dlg);
            ASSERT_TRUE(signalled) << qPrintable(log);
            EXPECT_TRUE(waitFor([&] { return !w.isVisible(); })) << "the window closes";
            EXPECT_EQ(w.endedOnSignal(), SIGTERM);
        }
        testSupport::leaveQuittingState();
        EXPECT_FALSE(log.contains("New task #2/2")) << qPrintable(log);
        QStringList written = filesIn(out);
        EXPECT_TRUE(written.isEmpty() || written == QStringList{"first.jpg"}) << qPrintable(written.join(", "));
        if (!written.isEmpty()) {
            EXPECT_EQ(QImage(out + "/first.jpg").size(), QSize(320, 240)) << "a whole picture";
        }
        {
            auto stored = platformSettings();
            EXPECT_EQ(stored->value("GenerateHDR/GhostRemovalStrength").toInt(), 4);
            EXPECT_EQ(stored->value("GenerateHDR/GhostRemovalSmoothness").toInt(), 5);
        }

        // A new start of the program runs the same two tasks, skipping what
        // is there.
        mainWindow again;
        again.show();
        batch *dlg = openDialog(again);
        ASSERT_NE(dlg, nullptr);
        rename(addTask(dlg, first), "first");
        rename(addTask(dlg, second), "second");
        outputTo(dlg, out);
        click(probe::find<QRadioButton>(*dlg, "renameRadio"));
        if (!probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked())
            click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
        const QString againLog = runAll(dlg);
        EXPECT_EQ(filesIn(out), (QStringList{"first.jpg", "second.jpg"})) << qPrintable(againLog);
        EXPECT_EQ(againLog.contains("Skipping task"), !written.isEmpty()) << qPrintable(againLog);
        EXPECT_EQ(QImage(out + "/second.jpg").size(), QSize(320, 240));
    }
}

// The program asked to end while a task is saved as "JPEG + LMPX project":
// the save under way finishes whole, the picture and its project under one
// name, or leaves nothing behind; the window closes either way. The signal
// comes as the program gets it (its handler, the pipe, the window) while
// the project is held under its temporary name, and as the window gets it
// while the project save fails and while the picture follows the project.
// The picture used to be refused once the project was written: the run
// waited for it for ever and the project stayed alone, and a project save
// that failed left the window open after the run. A new run over the folder
// skips the pair or writes both under the first name.
TEST_F(batchRunSafetyTest, aSignalDuringAPictureAndProjectSaveLeavesBothOrNeither)
{
    const auto setUpRun = [this](mainWindow &w, const QStringList &photos, const QString &out) {
        batch *dlg = openDialog(w);
        if (!dlg)
            return dlg;
        rename(addTask(dlg, photos), "first");
        outputTo(dlg, out);
        click(probe::find<QRadioButton>(*dlg, "renameRadio"));
        chooseFormat(dlg, batch::FORMAT_JPEG_PROJECT);
        return dlg;
    };

    // In a child process: the handler's flag stays set for the process.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto childRun = [&] {
        const QString root = testSupport::freshDir("real-signal");
        const QString out = root + "/out";
        QDir().mkpath(out);
        const QStringList photos = writeBracket(root + "/photos", "f", ".jpg");
        const QString marker = root + "/paused";
        qputenv("LUMIDRA_TEST_MODE", "1");
        qputenv("LUMIDRA_TEST_PAUSE", "projectSave:" + QFile::encodeName(marker));
        if (!installEndSignalHandlers()) {
            std::fprintf(stderr, "no signal handler\n");
            std::_Exit(2);
        }
        QString log;
        bool closed = false;
        {
            mainWindow w;
            w.show();
            // As main hands a signal to the window.
            QSocketNotifier watch(endSignalDescriptor(), QSocketNotifier::Read);
            QObject::connect(&watch, &QSocketNotifier::activated, &w, [&w] {
                if (const int sig = takeEndSignal())
                    w.endOnSignal(sig);
            });
            batch *dlg = setUpRun(w, photos, out);
            if (!dlg)
                std::_Exit(2);
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, &w, [&poll, marker] {
                if (!QFileInfo::exists(marker))
                    return;
                poll.stop();
                ::kill(::getpid(), SIGTERM);
            });
            poll.start();
            // Once the project is written the picture is under way, or the
            // step has ended: nothing else would end the run's wait.
            QObject::connect(w.projectFiles.get(), &windowProjectFiles::projectSaved, &w, [&w](bool) {
                QTimer::singleShot(0, &w, [&w] {
                    if (w.saving->resultSaveRunning() || w.batchStep->stepEnded())
                        return;
                    std::fprintf(stderr, "the project is written and the run waits for a picture that never comes\n");
                    std::fflush(nullptr);
                    std::_Exit(3);
                });
            });
            log = runAll(dlg);
            closed = waitFor([&] { return !w.isVisible(); });
        }
        const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        int code = 0;
        if (!QFileInfo::exists(marker))
            code = 4;
        else if (!closed)
            code = 5;
        else if (written != QStringList{"first.jpg", "first.lmpx"})
            code = 6;
        else if (QImage(out + "/first.jpg").size() != QSize(320, 240))
            code = 7;
        if (code)
            std::fprintf(stderr, "code %d, written: %s\n%s\n", code, qPrintable(written.join(", ")), qPrintable(log));
        std::fflush(nullptr);
        std::_Exit(code);
    };
    EXPECT_EXIT(childRun(), ::testing::ExitedWithCode(0), "");

    // The signal as the window gets it.
    const QString root = testSupport::freshDir("pair");
    const QStringList photos = writeBracket(root + "/photos", "f", ".jpg");
    const struct {
        const char *what;
        const char *logged;       // the signal comes once this is in the log
        bool projectFails;        // the project save fails (a file-size limit)
        QStringList written;
    } cases[] = {
        {"the project save fails", "Saving result", true, {}},
        {"the picture follows the project", "first.lmpx", false, {"first.jpg", "first.lmpx"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        QString log;
        {
            mainWindow w;
            w.show();
            batch *dlg = setUpRun(w, photos, out);
            ASSERT_NE(dlg, nullptr);
            std::unique_ptr<writeFailure::fileSizeLimit> limit;
            QObject::connect(w.projectFiles.get(), &windowProjectFiles::projectSaved, &w,
                             [&limit](bool) { limit.reset(); });
            auto *logView = probe::find<QTextEdit>(*dlg, "log");
            bool signalled = false;
            QObject::connect(logView, &QTextEdit::textChanged, &w, [&] {
                if (signalled || !logView->toPlainText().contains(c.logged))
                    return;
                signalled = true;
                if (c.projectFails)
                    limit = std::make_unique<writeFailure::fileSizeLimit>(20000);
                QTimer::singleShot(0, &w, [&w] { w.endOnSignal(SIGTERM); });
            });
            log = runAll(dlg);
            limit.reset();
            ASSERT_TRUE(signalled) << qPrintable(log);
            EXPECT_TRUE(waitFor([&] { return !w.isVisible(); })) << "the window closes\n" << qPrintable(log);
        }
        testSupport::leaveQuittingState();
        EXPECT_EQ(log.contains("Failed to save project."), c.projectFails) << qPrintable(log);
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), c.written) << qPrintable(log);

        // A new start of the program over the same folder.
        mainWindow again;
        again.show();
        batch *dlg = setUpRun(again, photos, out);
        ASSERT_NE(dlg, nullptr);
        if (!probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked())
            click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
        const QString againLog = runAll(dlg);
        EXPECT_EQ(filesIn(out), (QStringList{"first.jpg", "first.lmpx"})) << qPrintable(againLog);
        EXPECT_EQ(againLog.contains("Skipping task"), !c.written.isEmpty()) << qPrintable(againLog);
        EXPECT_EQ(QImage(out + "/first.jpg").size(), QSize(320, 240));
    }
}
