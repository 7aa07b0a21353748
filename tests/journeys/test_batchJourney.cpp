// A photographer's batch, through the real window and its batch dialog: two
// real brackets copied into one folder, "Auto create tasks", "Run all" (the
// results go next to the photos), then the same again over the same folder,
// which now holds the first run's results; the task list saved, the program
// started anew and the list loaded.

#include "journeyFixture.h"

#include "batch/batch.h"
#include "batch/batchTaskItem.h"
#include "batch/listContainer.h"
#include "batch/taskCreator.h"
#include "imageio/exifReader.h"
#include "imageio/exiftoolDaemon.h"
#include "widgets/pathEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <map>

namespace {

class batchJourney : public journeys
{
protected:
    void SetUp() override
    {
        journeys::SetUp();
        options->batch.generateThumbnails = false;
        options->installer.userFolder = testSupport::scratchDir() + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
        // The run shows the Generate HDR dialog itself; it merges on its own.
        generateHDR::setExecHook(nullptr);
    }

    batch *openBatch(mainWindow &w)
    {
        probe::action(w, "batchAct")->trigger();
        QCoreApplication::processEvents();
        return w.findChild<batch *>();
    }

    // "Auto create tasks" over folder with the automatic rule, as typed and clicked.
    bool autoCreate(batch *dlg, const QString &folder)
    {
        bool answered = false;
        QTimer::singleShot(0, dlg, [&] {
            taskCreator *c = probe::find<taskCreator>(*dlg, "creatorDialog");
            if (!c->isVisible())
                return;
            answered = true;
            probe::find<pathEdit>(*c, "folderEdit")->lineEdit()->setText(QDir::toNativeSeparators(folder));
            QTest::mouseClick(probe::find<QRadioButton>(*c, "automaticRadio"), Qt::LeftButton);
            QTest::mouseClick(probe::find<QPushButton>(*c, "okButton"), Qt::LeftButton);
        });
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "autoCreateButton"), Qt::LeftButton);
        // The tasks are made while the dialog stays live.
        waitFor([dlg] { return !dlg->isCreatingTasks(); });
        return answered;
    }

    // The tasks as "name: n photos", in list order.
    static QStringList tasksOf(batch *dlg)
    {
        QStringList t;
        for (batchTaskItem *row : dlg->taskList()->items())
            t << QStringLiteral("%1: %2 photos").arg(row->name()).arg(row->files().size());
        return t;
    }

    static std::map<QString, QByteArray> contents(const QString &folder)
    {
        std::map<QString, QByteArray> c;
        for (const QString &name : QDir(folder).entryList(QDir::Files)) {
            QFile f(folder + "/" + name);
            if (f.open(QIODevice::ReadOnly))
                c[name] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        }
        return c;
    }

    // The files of after that were not in before (names).
    static QStringList added(const std::map<QString, QByteArray> &before, const std::map<QString, QByteArray> &after)
    {
        QStringList a;
        for (const auto &f : after)
            if (!before.count(f.first))
                a << f.first;
        return a;
    }
};

} // namespace

TEST_F(batchJourney, createRunAgainOverTheSameFolderSaveRestartLoad)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed (task creation reads the photos' EXIF data)";
    const QString folder = testSupport::freshDir("photos");
    int photoCount = 0;
    for (const char *set : {"room_7exp", "airport_moving_people_3exp"}) {
        const QString from = testSupport::testDataDir() + "/brackets/" + set;
        const QStringList names = QDir(from).entryList(QDir::Files);
        if (names.isEmpty())
            GTEST_SKIP() << "bracket missing: " << set;
        for (const QString &n : names) {
            ASSERT_TRUE(QFile::copy(from + "/" + n, folder + "/" + n));
            QFile::setPermissions(folder + "/" + n, QFile::ReadOwner | QFile::WriteOwner);
            ++photoCount;
        }
    }
    const std::map<QString, QByteArray> photos = contents(folder);
    const QString listFile = testSupport::freshDir("lists") + "/brackets.lmtx";
    QStringList savedTasks;
    QList<QStringList> savedFiles;
    {
        mainWindow w;
        w.show();
        batch *dlg = openBatch(w);
        ASSERT_NE(dlg, nullptr);

        // The first time: two brackets, two tasks, two results next to the photos.
        ASSERT_TRUE(autoCreate(dlg, folder));
        const QStringList tasks = tasksOf(dlg);
        ASSERT_EQ(tasks.size(), 2) << qPrintable(tasks.join(" | "));
        EXPECT_TRUE(tasks[0].endsWith(": 3 photos") && tasks[1].endsWith(": 7 photos")) << qPrintable(tasks.join(" | "));
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
        QString log = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
        EXPECT_TRUE(log.contains("2 completed, 0 failed, 0 skipped")) << qPrintable(log);
        const std::map<QString, QByteArray> afterFirst = contents(folder);
        const QStringList firstResults = added(photos, afterFirst);
        ASSERT_EQ(firstResults.size(), 2) << qPrintable(log);
        for (const QString &r : firstResults)
            EXPECT_TRUE(r.contains("Lumidra") && r.endsWith(".jpg")) << qPrintable(r);

        // Again over the same folder, which now holds those results: the same
        // two tasks of photos, the results left out (the log says so).
        messageAnswer = styledMessageBox::Yes;
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "clearAllButton"), Qt::LeftButton);
        messageAnswer = styledMessageBox::Ok;
        ASSERT_EQ(dlg->taskList()->count(), 0);
        ASSERT_TRUE(autoCreate(dlg, folder));
        EXPECT_EQ(tasksOf(dlg).join(" | "), tasks.join(" | "));
        for (batchTaskItem *row : dlg->taskList()->items())
            for (const QString &f : row->files())
                EXPECT_TRUE(photos.count(QFileInfo(f).fileName())) << qPrintable(f) << " is no photo";
        log = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
        for (const QString &r : firstResults)
            EXPECT_TRUE(log.contains("Left out of the tasks: " + QDir::toNativeSeparators(folder + "/" + r) +
                                     " is a result written by Lumidra, not a photo."))
                << qPrintable(log);

        // The second run: new results beside the first ones, nothing replaced.
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
        log = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
        EXPECT_TRUE(log.contains("2 completed, 0 failed, 0 skipped")) << qPrintable(log);
        const std::map<QString, QByteArray> afterSecond = contents(folder);
        QStringList secondResults = added(afterFirst, afterSecond);
        secondResults.sort();
        QStringList expected;
        for (const QString &r : firstResults)
            expected << QFileInfo(r).completeBaseName() + "_1.jpg";
        expected.sort();
        EXPECT_EQ(secondResults.join(" | "), expected.join(" | ")) << qPrintable(log);
        for (const auto &f : afterFirst)
            EXPECT_EQ(afterSecond.at(f.first), f.second) << qPrintable(f.first) << " was replaced";
        // Both runs merged the same photos the same way (no earlier result
        // merged in as an exposure): the same picture, with the camera's
        // EXIF data.
        for (const QString &r : firstResults) {
            const QString path = folder + "/" + QFileInfo(r).completeBaseName() + "_1.jpg";
            const QImage again(path), first(folder + "/" + r);
            ASSERT_FALSE(again.isNull()) << qPrintable(path);
            EXPECT_EQ(again, first) << qPrintable(r);
            exifInfo_t exif{};
            ASSERT_TRUE(exifReadFile(path, &exif));
            EXPECT_STREQ(exif.make, "Canon");
            exifFreeStripTables(&exif);
        }

        // The list saved.
        for (batchTaskItem *row : dlg->taskList()->items()) {
            savedTasks << row->name();
            savedFiles << row->files();
        }
        dialogAnswer = QStringList{listFile};
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
        dialogAnswer.clear();
        ASSERT_TRUE(QFile::exists(listFile));
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    }

    // The program anew: the list loads with its tasks and photos.
    mainWindow w;
    w.show();
    batch *dlg = openBatch(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->taskList()->count(), 0);
    dialogAnswer = QStringList{listFile};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    waitFor([dlg] { return !dlg->isLoadingList(); });
    dialogAnswer.clear();
    QStringList loadedTasks;
    QList<QStringList> loadedFiles;
    for (batchTaskItem *row : dlg->taskList()->items()) {
        loadedTasks << row->name();
        loadedFiles << row->files();
    }
    EXPECT_EQ(loadedTasks.join(" | "), savedTasks.join(" | "));
    EXPECT_EQ(loadedFiles, savedFiles);
    EXPECT_EQ(probe::find<QLabel>(*dlg, "summaryLabel")->text(),
              QStringLiteral("Number of tasks: <b>2</b>, number of photos: <b>%1</b>").arg(photoCount));
    EXPECT_EQ(contents(folder).size(), photos.size() + 4) << "loading writes nothing";
}

// A folder of RAW brackets shot as portraits, through the batch dialog with
// automatic lens correction: created, run, created and run again over the
// same folder, which then holds the first result. Both runs merge the three
// photos upright with the lens corrected, and give the same picture.
TEST_F(batchJourney, rawBracketsWithLensCorrectionTwiceOverTheSameFolder)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed (task creation reads the photos' EXIF data)";
    const QString folder = testSupport::freshDir("rawPhotos");
    const char *exposures[] = {"1/30", "1/60", "1/125"};
    for (int i = 0; i < 3; ++i) {
        const QString f = folder + QStringLiteral("/IMG_%1.dng").arg(i);
        ASSERT_TRUE(QFile::copy(testSupport::testDataFile("raw/colorchart.dng"), f));
        QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner);
        // A portrait bracket through a lens the database knows.
        ASSERT_EQ(QProcess::execute("exiftool",
                                    {"-q", "-overwrite_original", "-IFD0:Orientation#=6",
                                     "-LensModel=Canon EF-S 18-55mm f/3.5-5.6 IS", "-FocalLength=18",
                                     "-DateTimeOriginal=2024:05:01 10:00:00", "-ExposureMode=Auto bracket",
                                     QStringLiteral("-ExposureTime=%1").arg(exposures[i]), f}),
                  0);
    }
    const std::map<QString, QByteArray> photos = contents(folder);
    options->loadRAW.useLibraw = false;
    options->batch.generateThumbnails = true;
    options->colorManagement.enabled = true;
    mainWindow w;
    w.show();
    batch *dlg = openBatch(w);
    ASSERT_NE(dlg, nullptr);
    std::map<QString, QByteArray> before = photos;
    QStringList results;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        if (pass == 1) {
            messageAnswer = styledMessageBox::Yes;
            QTest::mouseClick(probe::find<QPushButton>(*dlg, "clearAllButton"), Qt::LeftButton);
            messageAnswer = styledMessageBox::Ok;
        }
        ASSERT_TRUE(autoCreate(dlg, folder));
        const QStringList tasks = tasksOf(dlg);
        ASSERT_EQ(tasks.size(), 1) << qPrintable(tasks.join(" | "));
        EXPECT_TRUE(tasks[0].endsWith(": 3 photos")) << qPrintable(tasks[0]);
        // The new task is selected: the lens box applies to it.
        auto *lens = probe::find<QCheckBox>(*dlg, "lensCorrectionBox");
        if (!lens->isChecked())
            QTest::mouseClick(lens, Qt::LeftButton);
        ASSERT_TRUE(dlg->taskList()->items().first()->settings.AutoLensCorrection);
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
        const QString log = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
        EXPECT_TRUE(log.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(log);
        EXPECT_TRUE(log.contains("Detected camera and lens: Canon EOS Kiss X4")) << qPrintable(log);
        const std::map<QString, QByteArray> after = contents(folder);
        const QStringList made = added(before, after);
        ASSERT_EQ(made.size(), 1) << qPrintable(log);
        results << folder + "/" + made.first();
        for (const auto &f : before)
            EXPECT_EQ(after.at(f.first), f.second) << qPrintable(f.first) << " was replaced";
        before = after;
        const QImage result(results.last());
        ASSERT_FALSE(result.isNull());
        EXPECT_GT(result.height(), result.width()) << "the portrait stands upright";
    }
    EXPECT_EQ(QImage(results[1]), QImage(results[0]));
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
}
