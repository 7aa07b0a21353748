// Photos into the window and out: adding through the command line, a drop
// and the file dialog; the rows, their order, EV labels and "before" entries;
// the four EV sources on real brackets; removing; a new project; closing or
// starting anew while photos load; and the automatic run's exits.

#include "app/startParams.h"
#include "app/utils.h"
#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/generateHDR.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/radianceRGBE.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "project/processingProject.h"
#include "testSupport.h"
#include "widgets/imageItem.h"
#include "widgets/myQComboBox.h"
#include "widgets/myQTabWidget.h"
#include "widgets/myScrollArea.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "exiftoolChildren.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include "hdrdialogs/rawLoadOptions.h"
#include "mainwindow/loadOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProcess>
#include <QStandardPaths>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QActionGroup>
#include <QFile>
#include <QEventLoop>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Rows from top to bottom as the list shows them.
QList<imageItem *> rowsTopDown(mainWindow &w)
{
    QList<imageItem *> rows;
    QWidget *list = w.findChild<QWidget *>("photoList");
    auto *layout = qobject_cast<QVBoxLayout *>(list->layout());
    for (int i = 0; i < layout->count(); ++i)
        if (auto *row = qobject_cast<imageItem *>(layout->itemAt(i)->widget()))
            if (row->id() != windowPhotos::HDR_ITEM_ID)
                rows << row;
    return rows;
}

// The entries of the "before" menu, top to bottom.
QList<QAction *> beforeEntries(mainWindow &w)
{
    QMenu *menu = probe::menu(w, "beforeMenu");
    return menu ? menu->actions() : QList<QAction *>();
}

// Chooses a command as a person does from its menu: only an enabled one.
void choose(mainWindow &w, const char *actionName)
{
    QAction *command = probe::action(w, actionName);
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(command->isEnabled()) << actionName;
    command->trigger();
}

// File > Close, its question answered Yes: the project ends without a save.
void closeProject(mainWindow &w, int &messageAnswer)
{
    const int answer = messageAnswer;
    messageAnswer = styledMessageBox::Yes;
    choose(w, "closeAct");
    messageAnswer = answer;
    EXPECT_TRUE(w.project->photos.isEmpty()) << "the project was closed";
}

double evOfFile(mainWindow &w, const QString &name)
{
    for (const photoInfo_t &p : w.project->photos)
        if (QFileInfo(p.filePath).fileName() == name)
            return p.ev;
    ADD_FAILURE() << "no photo " << name.toStdString();
    return NAN;
}

// Grey PNGs of one size, each brighter than the one before.
QStringList greySeries(int count, int side = 128)
{
    const QString dir = testSupport::freshDir("grey");
    QStringList files;
    for (int i = 0; i < count; ++i) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(QColor(20 + 20 * i, 20 + 20 * i, 20 + 20 * i));
        const QString path = dir + QString("/grey_%1.png").arg(i);
        image.save(path);
        files << path;
    }
    return files;
}

// Accepts the load-option dialog an HDR image opens (a modal dialog of its
// own, not a message box) as soon as it runs.
class dialogAcceptor
{
public:
    dialogAcceptor()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                ++accepted;
                d->accept();
            }
        });
        timer.start(20);
    }
    QTimer timer;
    int accepted = 0;
};

// A run ended by an earlier test may leave a pending exit that makes the
// next nested event loop (a dialog's exec) return at once: a throwaway loop
// takes it.
void drainPendingExit()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(photoLoadPlan, threadCountByImageSizeCoresAndFileSize)
{
    const QList<qint64> small5{1000, 1000, 1000, 1000, 1000};
    QList<qint64> twelve;
    for (int i = 0; i < 12; ++i)
        twelve << 8000000;
    struct row_t {
        int w, h, cores, ideal;
        QList<qint64> sizes;
        int expected;
    } rows[] = {
        {6000, 4000, 0, 16, {30000000, 30000000}, 2},      // 24 MP: 2
        {3464, 2309, 0, 16, twelve, 5},                     // 8 MP: 5
        {3464, 2309, 3, 16, twelve, 3},                     // core limit 3
        {3300, 3300, 0, 16, small5, 5},                     // 10.89 MP counts as 10
        {4000, 4000, 0, 16, small5, 3},                     // 16 MP: 3
        {3464, 2309, 0, 16, {1000, 40000000, 1000}, 2},     // a 40 MB file forces 2
        {3464, 2309, 1, 16, twelve, 1},                     // one core
        {3464, 2309, 0, 2, twelve, 2},                      // two ideal threads
        {640, 427, 0, 16, {1000}, 1},                       // one photo
    };
    for (const row_t &r : rows)
        EXPECT_EQ(loadThreadCount(r.w, r.h, r.cores, r.ideal, r.sizes), r.expected) << r.w << "x" << r.h;

    // Free memory lets large photos load on more threads (each further
    // loader needs 2 x 6 bytes a pixel, 1 GiB stays free); the core limit
    // and a file of more than 30 MB still hold them back.
    const qint64 GiB = qint64(1) << 30;
    const qint64 perLoader24 = qint64(6000) * 4000 * 12; // 288 MB
    const QList<qint64> small7 = small5 + QList<qint64>{1000, 1000};
    struct memoryRow_t {
        int w, h, cores;
        QList<qint64> sizes;
        qint64 memory;
        int expected;
    } memoryRows[] = {
        {6000, 4000, 0, small5, GiB, 2},                       // nothing to spare
        {6000, 4000, 0, small5, GiB + perLoader24, 3},
        {6000, 4000, 0, small5, GiB + 3 * perLoader24, 5},
        {6000, 4000, 0, small5, 64 * GiB, 5},
        {6000, 4000, 4, small5, 64 * GiB, 4},                  // core limit
        {6000, 4000, 0, {1000, 40000000, 1000}, 64 * GiB, 2},  // a 40 MB file
        {4000, 4000, 0, small5, GiB + 2 * qint64(4000) * 4000 * 12, 4},
        // Small photos load one per core (a bracket of seven at once), as
        // far as the cores, the memory and the queue go.
        {640, 427, 0, small7, 64 * GiB, 7},
        {1600, 1200, 0, twelve, 64 * GiB, 12},                 // 1.9 MP
        {2000, 1000, 0, twelve, 64 * GiB, 5},                  // 2 MP: five
        {640, 427, 6, small7, 64 * GiB, 6},                    // core limit
        {640, 427, 0, small7, GiB, 5},                         // nothing to spare
        {640, 427, 0, {1000, 40000000, 1000, 1000}, 64 * GiB, 2}, // a 40 MB file
        // Under a capped address space (what is left of it): only the
        // loaders whose two buffers fit, down to one.
        {6000, 4000, 0, small5, 2 * perLoader24 - 1, 1},
        {6000, 4000, 0, small5, perLoader24 / 2, 1},
        {4000, 4000, 0, small5, 2 * qint64(4000) * 4000 * 12, 2},
        {640, 427, 0, small7, 3 * qint64(640) * 427 * 12, 3},
    };
    for (const memoryRow_t &r : memoryRows)
        EXPECT_EQ(loadThreadCount(r.w, r.h, r.cores, 16, r.sizes, r.memory), r.expected)
            << r.w << "x" << r.h << " memory " << r.memory;
}

TEST(photoLoadPlan, exiftoolReplyFillsMissingValues)
{
    const partialExifReply_t r =
        parsePartialExifReply({"ISO                             : 400", "Exposure Time                   : 1/250",
                               "Aperture Value                  : 5.6"});
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.iso, 400);
    EXPECT_DOUBLE_EQ(r.exposureTime, 0.004);
    EXPECT_FLOAT_EQ(float(r.fNumber), 5.6f);
    const partialExifReply_t partial = parsePartialExifReply({"Exposure Time : 0.5"});
    EXPECT_EQ(partial.iso, 100) << "a value the reply lacks counts as ISO 100";
    EXPECT_DOUBLE_EQ(partial.fNumber, 1.0);
    EXPECT_DOUBLE_EQ(partial.exposureTime, 0.5);
    EXPECT_FALSE(parsePartialExifReply({}).answered);
}

TEST_F(mainWindowTest, commandLineBracketIsListedByExifEv)
{
    const QStringList room = testSupport::bracketFiles("room_7exp");
    if (room.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    startParams.inputPhoto = room;
    int hdrDialogs = 0;
    generateHDR::setExecHook([&hdrDialogs](generateHDR *) {
        ++hdrDialogs;
        return 0;
    });
    mainWindow w;
    w.show();
    QCoreApplication::processEvents(); // the queued start-up opening
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 7);
    ASSERT_EQ(w.photos->imageItems().size(), 7);
    EXPECT_EQ(w.photos->includedCount(), 7);
    EXPECT_TRUE(w.project->evFromExif);
    EXPECT_TRUE(probe::find<QPushButton>(*w.photos->evSelection(), "evExifButton")->isChecked());

    // exiftool: 2 s, 0.5, 1/8, 1/30, 1/125, 1/1000, 1/4000 at f/4.5, ISO 200;
    // EVs relative to the middle photo (1/30 s).
    const double expected[7] = {std::log2(60.0), std::log2(15.0), std::log2(30.0 / 8), 0.0,
                                std::log2(30.0 / 125), std::log2(30.0 / 1000), std::log2(30.0 / 4000)};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(evOfFile(w, QString("stack_room_exp_%1.jpg").arg(i)), expected[i], 0.02) << i;

    // Highest EV on top; the "before" menu lists it first with Ctrl+1.
    const QList<imageItem *> rows = rowsTopDown(w);
    ASSERT_EQ(rows.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rows[i]->displayName(), QString("stack_room_exp_%1.jpg").arg(i));
        EXPECT_NEAR(rows[i]->evSlider->value(), expected[i], 0.02);
    }
    EXPECT_EQ(rows[0]->exposureText(), "2.0 s");
    EXPECT_EQ(rows[6]->exposureText(), "1/4000 s");
    EXPECT_TRUE(rows[0]->thumbnail->toolTip().contains("<b>ISO: </b>200"));
    EXPECT_FALSE(rows[0]->shownThumbnail().isNull()) << "every row shows its thumbnail";
    const QList<QAction *> entries = beforeEntries(w);
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries[0]->text(), "5.91 EV: stack_room_exp_0.jpg");
    EXPECT_EQ(entries[0]->shortcut().toString(QKeySequence::PortableText), "Ctrl+1");
    EXPECT_EQ(entries[6]->text(), "-7.06 EV: stack_room_exp_6.jpg");
    EXPECT_EQ(entries[6]->shortcut().toString(QKeySequence::PortableText), "Ctrl+7");
    EXPECT_FALSE(w.photos->hdrItem()->isVisible());
    // The photo started first is selected and shown.
    EXPECT_TRUE(w.photos->findImageItem(w.photos->photoToDisplay())->property("imageItemSelected").toBool());
    EXPECT_FALSE(w.photos->shownImageCaption().isEmpty());
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    EXPECT_EQ(hdrDialogs, 1) << "the bracket goes on to HDR generation";
}

TEST_F(mainWindowTest, evSourcesOnAnAebBracket)
{
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    if (airport.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    mainWindow w;
    w.addDroppedImages(airport);
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 3);
    // 1/25, 1/100, 1/6 s at f/5.6, ISO 100: 0, -2, +2.58 (EXIF);
    // ExposureCompensation 0, -2, +2 (AEB).
    EXPECT_TRUE(probe::find<QPushButton>(*w.photos->evSelection(), "evExifButton")->isChecked());
    EXPECT_NEAR(evOfFile(w, "IMG_0959.JPG"), 0.0, 0.02);
    EXPECT_NEAR(evOfFile(w, "IMG_0960.JPG"), -2.0, 0.02);
    EXPECT_NEAR(evOfFile(w, "IMG_0961.JPG"), std::log2(25.0 / 6), 0.02);

    probe::find<QPushButton>(*w.photos->evSelection(), "evExifAEBbutton")->click();
    EXPECT_NEAR(evOfFile(w, "IMG_0959.JPG"), 0.0, 0.01);
    EXPECT_NEAR(evOfFile(w, "IMG_0960.JPG"), -2.0, 0.01);
    EXPECT_NEAR(evOfFile(w, "IMG_0961.JPG"), 2.0, 0.01);
    EXPECT_EQ(beforeEntries(w).first()->text(), "2.00 EV: IMG_0961.JPG");

    // Automatic estimation keeps the order of the exposures.
    probe::find<QPushButton>(*w.photos->evSelection(), "evAutoButton")->click();
    EXPECT_LT(evOfFile(w, "IMG_0960.JPG"), evOfFile(w, "IMG_0959.JPG"));
    EXPECT_LT(evOfFile(w, "IMG_0959.JPG"), evOfFile(w, "IMG_0961.JPG"));
    EXPECT_NEAR(evOfFile(w, "IMG_0959.JPG") - evOfFile(w, "IMG_0960.JPG"), 2.0, 0.75);

    // Manual step 2.00 (entry 9): brightest +2, middle 0, darkest -2.
    probe::find<QComboBox>(*w.photos->evSelection(), "evManualCombo")->setCurrentIndex(9);
    EXPECT_DOUBLE_EQ(evOfFile(w, "IMG_0961.JPG"), 2.0);
    EXPECT_DOUBLE_EQ(evOfFile(w, "IMG_0959.JPG"), 0.0);
    EXPECT_DOUBLE_EQ(evOfFile(w, "IMG_0960.JPG"), -2.0);
    for (imageItem *row : w.photos->imageItems())
        EXPECT_DOUBLE_EQ(row->evSlider->value(), row->record().id >= 0 ? evOfFile(w, row->displayName()) : 0);

    // A slider moved by hand: the sources are released and the order follows.
    imageItem *dark = nullptr;
    for (imageItem *row : w.photos->imageItems())
        if (row->displayName() == "IMG_0960.JPG")
            dark = row;
    ASSERT_NE(dark, nullptr);
    dark->evSlider->setValue(3.0);
    EXPECT_EQ(probe::find<QComboBox>(*w.photos->evSelection(), "evManualCombo")->currentIndex(), 0);
    const EVselection *ev = w.photos->evSelection();
    EXPECT_EQ(ev->choice().source, evSourceNone) << "no source button stays pressed";
    EXPECT_EQ(rowsTopDown(w).first(), dark);
    EXPECT_TRUE(beforeEntries(w).first()->text().endsWith("EV: IMG_0960.JPG"));
}

// The AEB bracket in a folder nested close to the system's path limit
// (4,095 bytes) loads with its EXIF exposure values, and again after the
// project was closed in the same window.
TEST_F(mainWindowTest, aBracketUnderAVeryLongPathLoadsWithItsExifTwice)
{
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    if (airport.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    QString deep = QDir(testSupport::freshDir()).absolutePath();
    while (deep.size() < 3950)
        deep += "/" + QString(std::clamp(3950 - int(deep.size()), 1, 200), QLatin1Char('e'));
    ASSERT_TRUE(QDir().mkpath(deep));
    QStringList photos;
    for (const QString &original : airport) {
        photos << deep + "/" + QFileInfo(original).fileName();
        ASSERT_TRUE(QFile::copy(original, photos.last()));
    }
    mainWindow w;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first load" : "second load after closing");
        if (pass == 1)
            closeProject(w, messageAnswer);
        messages.clear();
        w.addDroppedImages(photos);
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), 3);
        EXPECT_TRUE(w.project->evFromExif);
        EXPECT_TRUE(probe::find<QPushButton>(*w.photos->evSelection(), "evExifButton")->isChecked());
        for (const photoInfo_t &p : w.project->photos)
            EXPECT_GT(p.exif.exposureTime, 0.0f) << p.filePath.toStdString();
        EXPECT_NEAR(evOfFile(w, "IMG_0959.JPG"), 0.0, 0.02);
        EXPECT_NEAR(evOfFile(w, "IMG_0960.JPG"), -2.0, 0.02);
        EXPECT_NEAR(evOfFile(w, "IMG_0961.JPG"), std::log2(25.0 / 6), 0.02);
        EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    }
}

// A photo whose ISO is kept outside its EXIF block (here in its XMP data),
// which only exiftool reads. Loaded again after exiftool ended during the
// session (a crash, the system's memory killer), the photo still gets it:
// exiftool is started again for the load, without a notice.
TEST_F(mainWindowTest, aPhotoLoadedAfterExiftoolEndedGetsTheValuesOnlyExiftoolReads)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    const QString dir = testSupport::freshDir("isoInXmp");
    QStringList photos;
    for (int i = 0; i < 2; ++i) {
        photos << dir + QString("/xmp_iso_%1.jpg").arg(i);
        QImage image(160, 128, QImage::Format_RGB32);
        image.fill(QColor(90 + 40 * i, 90, 90));
        ASSERT_TRUE(image.save(photos.last()));
        ASSERT_EQ(QProcess::execute("exiftool", {"-q", "-overwrite_original", "-EXIF:Make=Testmaker",
                                                 QString("-EXIF:ExposureTime=%1").arg(i ? 0.04 : 0.01), "-EXIF:FNumber=8", "-XMP-exif:ISO=400",
                                                 photos.last()}),
                  0);
    }
    options->optionsOnLoad.enabled = false;     // no load-option dialog
    options->colorManagement.enabled = false; // the photos carry no profile
    mainWindow w;
    messageAnswer = styledMessageBox::Yes; // "Close current project?"
    for (const bool exiftoolEnded : {false, true}) {
        SCOPED_TRACE(exiftoolEnded ? "after exiftool ended" : "first load");
        if (exiftoolEnded) {
            ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
            const QList<pid_t> children = testSupport::exiftoolChildren();
            ASSERT_EQ(children.size(), 1);
            ASSERT_TRUE(testSupport::killAndWait(children.first()));
            choose(w, "newAct");
            ASSERT_TRUE(w.project->photos.isEmpty());
        }
        messages.clear();
        ASSERT_TRUE(w.photos->addImages(photos));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), 2);
        for (const photoInfo_t &photo : w.project->photos)
            EXPECT_EQ(photo.exif.iso, 400) << qPrintable(photo.filePath);
        EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    }
}

TEST_F(mainWindowTest, fileDialogAddsPhotosWithoutExifInAutoMode)
{
    QStringList asked;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        asked << r.title << r.filter;
        return greySeries(3);
    });
    // New does not open the file dialog itself: Add is the command.
    options->newProject.showFileOpen = false;
    mainWindow w;
    choose(w, "addAct");
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0], "Add images");
    EXPECT_TRUE(asked[1].startsWith("All supported formats (*.jpg *.jpeg *.tif *.tiff *.exr *.hdr"));
    EXPECT_TRUE(asked[1].endsWith(";;Adobe Digital Negative (*.dng);;All files (*.*)"));
    ASSERT_EQ(w.project->photos.size(), 3);
    EXPECT_TRUE(probe::find<QPushButton>(*w.photos->evSelection(), "evAutoButton")->isChecked());
    EXPECT_FALSE(probe::find<QPushButton>(*w.photos->evSelection(), "evExifButton")->isEnabled());
    EXPECT_TRUE(hasMessage(messages, "No complete EXIF data found in input photos."));
    EXPECT_EQ(options->openSaveDialogs.openSavePhoto_LastDir, QFileInfo(w.project->photos[0].filePath).absolutePath());
}

TEST_F(mainWindowTest, shortcutsUpToNinePhotosAndHdrEntry)
{
    for (int count : {9, 10}) {
        SCOPED_TRACE(count);
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(greySeries(count)));
        ASSERT_TRUE(waitForLoading(w));
        const QList<QAction *> entries = beforeEntries(w);
        ASSERT_EQ(entries.size(), count);
        if (count == 9) {
            EXPECT_EQ(entries.first()->shortcut().toString(QKeySequence::PortableText), "Ctrl+1");
            EXPECT_EQ(entries.last()->shortcut().toString(QKeySequence::PortableText), "Ctrl+9");
        } else {
            for (QAction *a : entries)
                EXPECT_TRUE(a->shortcut().isEmpty());
        }
        // Once an HDR image exists its entry follows a separator with Ctrl+0.
        w.project->hdrState.hdrPresent = true;
        w.photos->setEvLabels(false);
        const QList<QAction *> withHdr = beforeEntries(w);
        ASSERT_EQ(withHdr.size(), count + 2);
        EXPECT_TRUE(withHdr[count]->isSeparator());
        EXPECT_EQ(withHdr.last()->text(), "HDR");
        EXPECT_EQ(withHdr.last()->shortcut().toString(QKeySequence::PortableText), "Ctrl+0");
        EXPECT_TRUE(w.photos->hdrItem()->isVisibleTo(&w));
        w.project->hdrState.hdrPresent = false;
        w.photos->setEvLabels(false);
    }
}

// The arrow keys in the photo list move the selection to the row above or
// below on the "Generate HDR" tab, one row per press however quickly they
// come; nothing moves past either end, onto the hidden HDR row or on
// another tab.
TEST_F(mainWindowTest, arrowKeysMoveThroughThePhotoList)
{
    mainWindow w;
    w.resize(1200, 800);
    w.show();
    ASSERT_TRUE(w.photos->addImages(greySeries(3)));
    ASSERT_TRUE(waitForLoading(w));
    const QList<imageItem *> rows = rowsTopDown(w);
    ASSERT_EQ(rows.size(), 3);
    auto *area = w.findChild<myScrollArea *>("photoListArea");
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(probe::showProcessingTab(w, 0));
    auto selected = [&] {
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i]->property("imageItemSelected").toBool())
                return i;
        return w.photos->hdrItem()->property("imageItemSelected").toBool() ? 3 : -1;
    };
    w.photos->imageItemChanged(rows[0]->id());
    ASSERT_EQ(selected(), 0);

    const struct {
        Qt::Key key;
        int expected;
    } steps[] = {
        {Qt::Key_Up, 0},    // nothing above the top row
        {Qt::Key_Left, 0},
        {Qt::Key_Down, 1},
        {Qt::Key_Right, 2},
        {Qt::Key_Down, 2},  // the last photo: the HDR row below it is hidden
        {Qt::Key_Left, 1},
        {Qt::Key_Up, 0},
        {Qt::Key_5, 0},     // not a navigation key
    };
    for (const auto &s : steps) {
        QTest::keyClick(area, s.key);
        EXPECT_EQ(selected(), s.expected) << "key " << s.key;
    }
    // Two presses before anything else happens still move two rows.
    QTest::keyClick(area, Qt::Key_Down);
    QTest::keyClick(area, Qt::Key_Down);
    EXPECT_EQ(selected(), 2);

    // On the "Tone mapping" tab the photo list leaves the keys alone.
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    QTest::keyClick(area, Qt::Key_Up);
    EXPECT_EQ(selected(), 2);
}

TEST_F(mainWindowTest, refusedAdditionsSayWhy)
{
    const QStringList room = testSupport::bracketFiles("room_7exp");
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    const QString hdr = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    if (room.isEmpty() || airport.isEmpty() || hdr.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    dialogAcceptor acceptor;
    mainWindow w;
    // Photos of different sizes.
    EXPECT_FALSE(w.photos->addImages({room[0], airport[0]}));
    EXPECT_TRUE(hasMessage(messages, "Wrong image dimensions. All photos must be the same size."));
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    EXPECT_FALSE(w.photos->loadingInProgress());

    // A file that is not a photo.
    messages.clear();
    const QString bogus = testSupport::freshDir("bogus") + "/broken.jpg";
    testSupport::writeFile(bogus, "not a JPEG at all");
    EXPECT_FALSE(w.photos->addImages({bogus}));
    EXPECT_TRUE(hasMessage(messages, "Failed to load: " + bogus + "."));

    // The reader's reason reaches the person, not only the debug log.
    const QString tiled = testSupport::testDataFile("tiff/quad-tile.tif");
    if (!tiled.isEmpty()) {
        messages.clear();
        EXPECT_FALSE(w.photos->addImages({tiled}));
        EXPECT_TRUE(hasMessage(messages, "Failed to load: " + tiled + "."));
        EXPECT_TRUE(hasMessage(messages, "unsupported TIFF format (tiled"));
    }

    // Nor can a photo come with an HDR image of its size in one addition
    // (the photo was taken, and the result ignored it).
    const QString pair = testSupport::freshDir("hdrWithPhoto");
    const std::vector<float> light(size_t(640) * 427 * 3, 0.5f);
    ASSERT_TRUE(imageSaver::saveRadianceRGBE(pair + "/scene.hdr", 640, 427, light.data(), false, 0, 0));
    QImage photo(640, 427, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    ASSERT_TRUE(photo.save(pair + "/photo.jpg"));
    messages.clear();
    EXPECT_FALSE(w.photos->addImages({pair + "/scene.hdr", pair + "/photo.jpg"}));
    EXPECT_TRUE(hasMessage(messages, "You can load only one HDR image."));
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    EXPECT_TRUE(w.project->photos.isEmpty());

    // An HDR image cannot join photos.
    messages.clear();
    ASSERT_TRUE(w.photos->addImages({room[0], room[1]}));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_FALSE(w.photos->addImages({hdr}));
    EXPECT_TRUE(hasMessage(messages, "Cannot load the HDR image right now."));
    EXPECT_EQ(w.photos->imageItems().size(), 2);
}

// Photos of one colour space join a project whatever their profiles are
// called: a frame without a profile (taken as sRGB) beside frames with the
// sRGB profile, and a frame added after the photo colour space was changed
// in the menu (every photo is read in the chosen space then).
TEST_F(mainWindowTest, framesOfOneColourSpaceJoinTheProject)
{
    const QStringList room = testSupport::bracketFiles("room_7exp");
    if (room.size() < 4)
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    options->colorManagement.enabled = true;
    options->colorManagement.inputProfile = 0; // as embedded
    const QString plain = testSupport::freshDir("frameWithoutProfile") + "/plain.jpg";
    QImage picture(640, 427, QImage::Format_RGB32);
    picture.fill(qRgb(120, 90, 60));
    ASSERT_TRUE(picture.save(plain, "JPEG"));
    dialogAcceptor acceptor;
    mainWindow w;
    auto refused = [this] { return hasMessage(messages, "Color profiles of all photos in the sequence must be the same"); };

    ASSERT_TRUE(w.photos->addImages({room[0], plain, room[1]}));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(w.project->photos.size(), 3);
    EXPECT_FALSE(refused());

    for (int space : {2, 0}) { // Adobe RGB, then as embedded again
        SCOPED_TRACE(space);
        messages.clear();
        probe::action(w, QString("inputProfile%1Act").arg(space))->trigger();
        ASSERT_EQ(options->colorManagement.inputProfile, space);
        const int before = int(w.project->photos.size());
        ASSERT_TRUE(w.photos->addImages({room[space == 2 ? 2 : 3]}));
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_EQ(int(w.project->photos.size()), before + 1);
        EXPECT_FALSE(refused());
    }
}

TEST_F(mainWindowTest, hdrImageGoesStraightToToneMapping)
{
    const QString hdr = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    if (hdr.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    dialogAcceptor acceptor;
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages({hdr}));
    EXPECT_EQ(acceptor.accepted, 1) << "the HDR load options were asked";
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 1);
    EXPECT_TRUE(w.project->photos[0].isFloat);
    // The "before" entry shows the file name alone; no EXIF warning.
    ASSERT_EQ(beforeEntries(w).size(), 1);
    EXPECT_EQ(beforeEntries(w)[0]->text(), "mpi_atrium_3.hdr");
    EXPECT_FALSE(hasMessage(messages, "No complete EXIF"));
}

TEST_F(mainWindowTest, removingPhotosAndNewProject)
{
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(greySeries(4)));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.photos->imageItems().size(), 4);
    // What a person does: a click on a row's thumbnail, then Remove.
    auto select = [](imageItem *row) { QTest::mouseClick(row->thumbnail, Qt::LeftButton); };
    auto remove = [&w] { choose(w, "removeAct"); };

    // Nothing selected: an error, nothing removed.
    for (imageItem *row : w.photos->imageItems())
        row->setProperty("imageItemSelected", false);
    messages.clear();
    remove();
    EXPECT_TRUE(hasMessage(messages, "Choose an image to be removed."));
    EXPECT_EQ(w.photos->imageItems().size(), 4);

    // An excluded photo removed: the included count stays.
    imageItem *excluded = w.photos->imageItems()[1];
    excluded->includeBox->setChecked(false);
    EXPECT_EQ(w.photos->includedCount(), 3);
    EXPECT_EQ(w.project->photos[w.project->getImageInfoIdx(excluded->id())].included, 0);
    select(excluded);
    ASSERT_TRUE(excluded->property("imageItemSelected").toBool());
    const int removedId = excluded->id();
    messageAnswer = styledMessageBox::No;
    remove();
    EXPECT_EQ(w.photos->imageItems().size(), 4) << "answered No";
    messageAnswer = styledMessageBox::Yes;
    remove();
    EXPECT_EQ(w.photos->imageItems().size(), 3);
    EXPECT_EQ(w.project->photos.size(), 3);
    EXPECT_EQ(w.project->getImageInfoIdx(removedId), -1);
    EXPECT_EQ(w.photos->includedCount(), 3);
    EXPECT_EQ(beforeEntries(w).size(), 3);

    // A new project, confirmed: everything goes, also a note on the old
    // photos that the merge left in the status bar for a minute.
    w.statusBar()->showMessage("1 of 3 photos could not be aligned and are merged unaligned: grey1.png", 60000);
    choose(w, "newAct");
    EXPECT_EQ(w.statusBar()->currentMessage(), QString());
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    EXPECT_TRUE(w.project->photos.isEmpty());
    EXPECT_TRUE(beforeEntries(w).isEmpty());
    EXPECT_EQ(w.photos->includedCount(), 0);
    EXPECT_EQ(probe::find<QComboBox>(*w.photos->evSelection(), "evManualCombo")->currentIndex(), 0);
    EXPECT_FALSE(probe::find<QPushButton>(*w.photos->evSelection(), "evExifButton")->isChecked() ||
                 probe::find<QPushButton>(*w.photos->evSelection(), "evAutoButton")->isChecked());

    // The last photo removed ends in a new project without a question.
    ASSERT_TRUE(w.photos->addImages(greySeries(1)));
    ASSERT_TRUE(waitForLoading(w));
    select(w.photos->imageItems()[0]);
    remove();
    EXPECT_TRUE(w.project->photos.isEmpty());
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
}

// A new project keeps nothing of the old picture: the photos' tab comes to
// the front, both editors' histograms are empty, and the project is no longer
// prepared for tone mapping. With that flag left over, the Tone mapping tab
// of the next photos (their merge cancelled) asked for nothing and showed a
// black view and the old histograms.
TEST_F(mainWindowTest, aNewProjectKeepsNothingOfTheOldPicture)
{
    mainWindow w;
    w.show();
    ASSERT_TRUE(plantHdrScene(w, 160, 100, [](int x, int, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.002f + 0.5f * float(x) / 160;
    }));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && !w.preview->toneMappingPreparing() && !w.preview->isRunning(); }));
    QTabWidget *tabs = probe::processingTabs(w);
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->currentIndex(), 1);
    histogramGroup *levels = probe::find<histogramGroup>(w);
    toneCurveGroup *curve = probe::find<toneCurveGroup>(w);
    ASSERT_TRUE(levels && curve);
    auto levelsShowAHistogram = [levels] {
        const histogramToolArea *area = levels->editor()->canvas();
        for (int c = 0; c < 4; ++c)
            for (double v : area->displayArray(c))
                if (v > 0)
                    return true;
        return false;
    };
    auto curveShowsAHistogram = [curve] {
        const std::vector<int> &bins = curve->editor()->canvas(0)->histogramBins();
        return std::any_of(bins.begin(), bins.end(), [](int v) { return v > 0; });
    };
    ASSERT_TRUE(levelsShowAHistogram());
    ASSERT_TRUE(curveShowsAHistogram());

    messageAnswer = styledMessageBox::Yes;
    choose(w, "newAct");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_FALSE(levelsShowAHistogram());
    EXPECT_FALSE(curveShowsAHistogram());
    EXPECT_FALSE(w.project->prepared);

    // New photos, their merge cancelled after loading: the Tone mapping tab
    // asks for the merge again.
    int asked = 0;
    generateHDR::setExecHook([&asked](generateHDR *) {
        ++asked;
        return 0;
    });
    ASSERT_TRUE(w.photos->addImages(greySeries(2)));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(asked, 1) << "the dialog after loading";
    probe::showProcessingTab(w, 1);
    EXPECT_EQ(asked, 2) << "the tab asks for the merge";
    EXPECT_FALSE(w.project->prepared);
}

// The plug-in run names its result after the photo on display ("%0"). That
// photo is known by its id, which stops matching its place in the list once
// photos were removed and others added.
TEST_F(mainWindowTest, pluginResultNameFollowsThePhotoOnDisplayAfterARemoval)
{
    const QString out = testSupport::freshDir("pluginName");
    options->savingResult.defaultOutputFileName = "%0";
    mainWindow w;
    auto remove = [&w](int id) {
        imageItem *row = w.photos->findImageItem(id);
        ASSERT_NE(row, nullptr);
        for (imageItem *other : w.photos->imageItems())
            other->setProperty("imageItemSelected", false);
        QTest::mouseClick(row->thumbnail, Qt::LeftButton);
        ASSERT_TRUE(row->property("imageItemSelected").toBool());
        choose(w, "removeAct");
    };
    auto resultName = [&w, &out] {
        startParams.plugin = true;
        startParams.outputFn = out + "/x.jpg";
        const QString name = w.automatic->automaticResultName();
        startParams.plugin = false;
        return name.toStdString();
    };
    auto baseNameOf = [&w](int idx) { return QFileInfo(w.project->photos[idx].filePath).completeBaseName(); };

    ASSERT_TRUE(w.photos->addImages(greySeries(3)));
    ASSERT_TRUE(waitForLoading(w));
    messageAnswer = styledMessageBox::Yes;

    // The photo on display removed: the middle one of the rest names it.
    const int shown = w.photos->photoToDisplay();
    ASSERT_GE(w.project->getImageInfoIdx(shown), 0);
    remove(shown);
    ASSERT_EQ(w.project->photos.size(), 2);
    EXPECT_EQ(resultName(), (out + "/" + baseNameOf(1) + ".jpg").toStdString());

    // A photo added later is the one on display; its id is beyond the list.
    const QString later = testSupport::freshDir("later") + "/later.png";
    QImage bright(128, 128, QImage::Format_RGB32);
    bright.fill(QColor(250, 250, 250));
    ASSERT_TRUE(bright.save(later));
    ASSERT_TRUE(w.photos->addImages({later}));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 3);
    const int laterIdx = w.project->getImageInfoIdx(w.photos->photoToDisplay());
    ASSERT_GE(laterIdx, 0);
    ASSERT_EQ(w.project->photos[laterIdx].filePath, later);
    ASSERT_NE(laterIdx, 1) << "the middle photo would hide a wrong look-up";
    EXPECT_EQ(resultName(), (out + "/later.jpg").toStdString());

    // A name taken already gets a counter.
    ASSERT_TRUE(testSupport::writeFile(out + "/later.jpg", "taken"));
    EXPECT_EQ(resultName(), (out + "/later_0.jpg").toStdString());
}

// The name pattern of the options may hold a folder part (validation now
// refuses one, but the record is used between validations). The save
// dialog's proposal keeps only the file name; the
// automatic plug-in run put its result into a folder below the host's (one
// that is not there: the run failed and the host got nothing) or above it.
TEST_F(mainWindowTest, pluginResultStaysInTheHostsFolderWhateverThePattern)
{
    const QString out = testSupport::freshDir("pluginPattern");
    mainWindow w;
    ASSERT_TRUE(plantHdrScene(w, 32, 24, [](int, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.2f; }, false));
    startParams.plugin = true;
    startParams.outputFn = out + "/x.jpg";
    const struct {
        const char *pattern;
        const char *name;
    } cases[] = {
        {"%C%L_Lumidra%P", "scene_Lumidra.jpg"},
        {"HDR/%C%L_Lumidra", "scene_Lumidra.jpg"},
        {"../%C%L", "scene.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        options->savingResult.defaultOutputFileName = c.pattern;
        EXPECT_EQ(w.automatic->automaticResultName().toStdString(), (out + "/" + c.name).toStdString());
    }
}

TEST_F(mainWindowTest, pluginModeRefusesListEditing)
{
    startParams.plugin = true;
    mainWindow w;
    // Remove is off without photos: the refusal is the commands' own, so
    // each is switched on to be chosen.
    for (const char *name : {"addAct", "removeAct"}) {
        QAction *command = probe::action(w, name);
        ASSERT_NE(command, nullptr);
        messages.clear();
        command->setEnabled(true);
        command->trigger();
        EXPECT_TRUE(hasMessage(messages, "This function is unavailable when working in plug-in mode."));
    }
    w.addDroppedImages(greySeries(2));
    EXPECT_FALSE(w.photos->loadingInProgress()) << "drops are ignored in plug-in mode";
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
}

TEST_F(mainWindowTest, closingOrStartingAnewDuringALoadStopsCleanly)
{
    const QStringList room = testSupport::bracketFiles("room_7exp");
    if (room.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    {
        mainWindow w;
        w.show();
        ASSERT_TRUE(w.photos->addImages(room));
        EXPECT_TRUE(w.photos->anyLoadRunning());
        ASSERT_TRUE(w.close()) << "nothing loaded yet: no question";
        EXPECT_FALSE(w.photos->anyLoadRunning());
        EXPECT_FALSE(w.photos->loadingInProgress());
    }
    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(room));
    w.newProject(true);
    EXPECT_FALSE(w.photos->anyLoadRunning());
    EXPECT_TRUE(w.project->photos.isEmpty());
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    EXPECT_FALSE(hasMessage(messages, "Failed to load")) << "stopped photos are not failures";
    // The window loads again afterwards.
    ASSERT_TRUE(w.photos->addImages(room.mid(0, 2)));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(w.photos->imageItems().size(), 2);
}

TEST_F(mainWindowTest, loadsGivenUpByANewProjectLeaveNothingBehind)
{
    mainWindow w;
    const QStringList grey = greySeries(8, 256);
    ASSERT_TRUE(w.photos->addImages(grey));
    w.newProject(true);
    EXPECT_FALSE(w.photos->anyLoadRunning());
    EXPECT_FALSE(w.photos->loadingInProgress());
    // A result still on its way when the loads were given up is not filed
    // into the new project.
    QTest::qWait(100);
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    EXPECT_TRUE(w.project->photos.isEmpty());
    EXPECT_FALSE(hasMessage(messages, "Failed to load"));
    // The same load slots take the next photos, each filed once.
    ASSERT_TRUE(w.photos->addImages(grey.mid(0, 3)));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(w.photos->imageItems().size(), 3);
    EXPECT_EQ(w.project->photos.size(), 3);
    EXPECT_EQ(w.photos->includedCount(), 3);
}

TEST_F(mainWindowTest, exitQuestionOnlyWithPhotosAndNotInTheAutomaticRun)
{
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.photos->addImages(greySeries(2)));
    ASSERT_TRUE(waitForLoading(w));
    messages.clear();
    messageAnswer = styledMessageBox::No;
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Do you really want to exit?");
    // The result saved (as the Postprocessing tab leaves it): the window
    // closes without a question.
    ASSERT_NE(w.project->outputImage.levels[0].data, nullptr);
    {
        QTabWidget *tabs = probe::processingTabs(w);
        ASSERT_NE(tabs, nullptr);
        const QSignalBlocker block(tabs);
        tabs->setCurrentIndex(2);
    }
    QSignalSpy saved(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultSlot(false, nullptr, false, testSupport::freshDir("exitSaved") + "/result.png", false);
    ASSERT_TRUE(waitFor([&] { return !saved.isEmpty(); }));
    ASSERT_TRUE(saved.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
    messages.clear();
    EXPECT_TRUE(w.close()) << "a saved result asks nothing";
    EXPECT_TRUE(messages.empty());

    startParams.autoProcess = true;
    mainWindow automatic;
    automatic.show();
    ASSERT_TRUE(automatic.photos->addImages(greySeries(2)));
    ASSERT_TRUE(waitForLoading(automatic));
    messages.clear();
    EXPECT_TRUE(automatic.close());
    EXPECT_FALSE(hasMessage(messages, "Do you really want to exit?"));
}

TEST_F(mainWindowTest, lastUsedSettingsAreKeptExceptInTheAutomaticRun)
{
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        const QString user = testSupport::freshDir(automatic ? "userAuto" : "user");
        options->installer.userFolder = user;
        startParams = startParams_t();
        startParams.autoProcess = automatic;
        mainWindow w;
        w.show();
        ASSERT_TRUE(w.close());
        EXPECT_EQ(QFileInfo::exists(user + "/presets/___last.lmsx"), !automatic);
    }
}

TEST_F(mainWindowTest, unattendedRunsEndWithAnExitCode)
{
    const QString dir = testSupport::freshDir("unattended");
    const QString unknown = dir + "/notes.txt";
    testSupport::writeFile(unknown, "hello");
    const QString broken = dir + "/broken.jpg";
    testSupport::writeFile(broken, "not a JPEG");
    struct row_t {
        bool automatic, plugin;
        QString input;
        int code;
    } rows[] = {
        {true, false, unknown, 2},  // unknown first input
        {true, false, broken, 2},   // a photo that does not load
        {false, true, broken, 2},   // plug-in mode: the host gets an answer
        {false, false, unknown, 0}, // a person is there: the window stays
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.input.toStdString());
        startParams = startParams_t();
        startParams.autoProcess = r.automatic;
        startParams.plugin = r.plugin;
        startParams.pluginSrcDir = dir;
        startParams.inputPhoto = QStringList{r.input};
        messages.clear();
        mainWindow w;
        w.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(w.automatic->requestedExitCode(), r.code);
        EXPECT_EQ(w.isVisible(), r.code == 0);
        if (r.plugin) {
            EXPECT_EQ(testSupport::readFile(dir + "/Lumidra3_pluginCallback"), QByteArray("\"\""));
        }
    }
}

// The import options: asked before photos are added when the person wants
// them, per the first file's type; Cancel adds nothing, Ok stores the choice.
TEST_F(mainWindowTest, importOptionsAskedByTheFirstFileType)
{
    drainPendingExit();
    const QString tiff = testSupport::testDataFile("tiff/kodim02-lzw.tif");
    const QString exr = testSupport::testDataFile("openexr/comp_zip.exr");
    options->optionsOnLoad.enabled = true;
    options->optionsOnLoad.resize = 2;
    options->optionsOnLoad.autoRotation = true;

    struct seen_t {
        int shown = 0;
        QStringList items;
        bool comboEnabled = true;
        int code = 0;
    } seen;
    // answer: 0 cancel, else pick that code, untick rotation and accept.
    int answer = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Found among the visible windows: another test's window may still
        // be the active modal one.
        loadOptions *d = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *o = qobject_cast<loadOptions *>(top); o && o->isVisible())
                d = o;
        if (auto *other = qobject_cast<QDialog *>(QApplication::activeModalWidget()); other && !d) {
            other->accept(); // the HDR load options
            return;
        }
        if (!d)
            return;
        ++seen.shown;
        seen.items.clear();
        QComboBox *resizeCombo = probe::find<QComboBox>(*d, "resizeBox");
        for (int i = 0; i < resizeCombo->count(); ++i)
            seen.items << resizeCombo->itemText(i);
        seen.comboEnabled = resizeCombo->isEnabled();
        seen.code = d->resizeCode();
        if (answer == 0) {
            probe::find<QPushButton>(*d, "cancelButton")->click();
            return;
        }
        resizeCombo->setCurrentIndex(resizeCombo->findData(answer));
        probe::find<QCheckBox>(*d, "rotateBox")->setChecked(false);
        probe::find<QPushButton>(*d, "okButton")->click();
    });
    timer.start(20);

    mainWindow w;
    const QStringList grey = greySeries(2, 256);
    answer = 0;
    EXPECT_FALSE(w.photos->addImages(grey));
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.items, QStringList({"Disabled (full resolution)", "50%", "33%", "25%", "20%"}));
    EXPECT_EQ(seen.code, 2) << "the stored choice is preselected";
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    EXPECT_FALSE(w.photos->loadingInProgress());

    // Ok with 50%: the photos are decoded at half size.
    answer = 2;
    ASSERT_TRUE(w.photos->addImages(grey));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(seen.shown, 2);
    EXPECT_EQ(options->optionsOnLoad.resize, 2);
    EXPECT_FALSE(options->optionsOnLoad.autoRotation);
    EXPECT_EQ(w.project->width, 128);
    EXPECT_EQ(w.photos->imageItems().size(), 2);
    closeProject(w, messageAnswer);

    if (!tiff.isEmpty()) {
        // TIFF: full resolution only; the stored resize stays as it was.
        answer = 3;
        options->optionsOnLoad.resize = 4;
        ASSERT_TRUE(w.photos->addImages({tiff}));
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_EQ(seen.shown, 3);
        EXPECT_FALSE(seen.comboEnabled);
        EXPECT_EQ(seen.code, 1);
        EXPECT_EQ(options->optionsOnLoad.resize, 4);
        closeProject(w, messageAnswer);
    }
    if (!exr.isEmpty()) {
        // OpenEXR: no import options at all.
        const int before = seen.shown;
        ASSERT_TRUE(w.photos->addImages({exr}));
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_EQ(seen.shown, before);
        closeProject(w, messageAnswer);
    }
    // Switched off, or in the automatic run: never asked.
    const int before = seen.shown;
    startParams.autoProcess = true;
    ASSERT_TRUE(w.photos->addImages(grey));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(seen.shown, before);
}

// A bracket loaded at 50 %, then a new project whose first photo is a TIFF
// and whose second is not: the import options show full resolution only,
// and every photo loads so. The second photo used to take the 50 % the
// first project left stored and was refused as a photo of another size.
TEST_F(mainWindowTest, aTiffFirstLoadsTheWholeAdditionAtFullResolution)
{
    drainPendingExit();
    const QString tiff = testSupport::testDataFile("tiff/kodim02-lzw.tif");
    if (tiff.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    options->optionsOnLoad.enabled = true;
    options->optionsOnLoad.resize = 1;
    options->colorManagement.enabled = false;
    const QString dir = testSupport::freshDir("tiffFirst");
    QImage same(768, 512, QImage::Format_RGB32);
    same.fill(QColor(60, 60, 60));
    const QString png = dir + "/same_size.png";
    ASSERT_TRUE(same.save(png));

    int shown = 0;
    int answer = 2; // the code picked where the combo is enabled
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        loadOptions *d = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *o = qobject_cast<loadOptions *>(top); o && o->isVisible())
                d = o;
        if (!d)
            return;
        ++shown;
        QComboBox *resizeCombo = probe::find<QComboBox>(*d, "resizeBox");
        if (resizeCombo->isEnabled())
            resizeCombo->setCurrentIndex(resizeCombo->findData(answer));
        probe::find<QPushButton>(*d, "okButton")->click();
    });
    timer.start(20);

    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(greySeries(2, 256)));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->width, 128) << "the first project at 50 %";
    ASSERT_EQ(options->optionsOnLoad.resize, 2);
    closeProject(w, messageAnswer);

    messages.clear();
    ASSERT_TRUE(w.photos->addImages({tiff, png})) << (messages.empty() ? "" : qPrintable(messages.back().text));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(w.project->photos.size(), 2);
    EXPECT_EQ(w.project->width, 768);
    EXPECT_EQ(w.project->height, 512);
    // The photos carry no exposure data: that warning is all there is.
    for (const shownMessage_t &m : messages)
        if (!m.text.startsWith("No complete EXIF data found"))
            ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
    EXPECT_EQ(options->optionsOnLoad.resize, 2) << "a TIFF's load leaves the stored choice alone";
}

TEST(photoEvMode, interactiveAndBatchChoices)
{
    using M = evModeDecision_t;
    struct evCase {
        bool exif, aeb, batch;
        batchEvChoice_t choice;
        int photos;
        bool automatic;
        M::mode_t mode;
        int manualIndex;
        const char *log; // part of the batch log line; "" for none
        bool warning;
    };
    const evCase cases[] = {
        // Interactive: EXIF, else AEB, else Auto with the warning (not in the automatic run).
        {true, true, false, {}, 3, false, M::exif, 0, "", false},
        {false, true, false, {}, 3, false, M::exifAEB, 0, "", false},
        {false, false, false, {}, 3, false, M::automatic, 0, "", true},
        {false, false, false, {}, 3, true, M::automatic, 0, "", false},
        // Batch task with its own choice.
        {true, true, true, {5, false, false, 0}, 3, false, M::manual, 5, "EV: Manual", false},
        {true, true, true, {0, true, false, 0}, 3, false, M::automatic, 0, "EV: Auto", false},
        {true, true, true, {0, false, false, 0}, 3, false, M::exif, 0, "EV: EXIF", false},
        {false, true, true, {0, false, false, 0}, 3, false, M::manual, 0, "EV from EXIF is not available. Using defaults...", false},
        {false, true, true, {0, false, true, 0}, 3, false, M::exifAEB, 0, "EV: EXIF AEB", false},
        {true, false, true, {0, false, true, 0}, 3, false, M::exif, 0, "EV from EXIF-AEB is not available. Calculating from EXIF...", false},
        {false, false, true, {0, false, true, 0}, 3, false, M::manual, 0, "EV from EXIF-AEB is not available. Using defaults...", false},
        // A batch task of one photo follows the interactive rule; the
        // warning goes to the log only for the True HDR method.
        {false, false, true, {4, false, false, 0}, 1, false, M::automatic, 0, "No complete EXIF data", true},
        {false, false, true, {0, false, false, 1}, 1, false, M::automatic, 0, "", false},
    };
    int i = 0;
    for (const evCase &c : cases) {
        SCOPED_TRACE(i++);
        const evModeDecision_t d = chooseEvMode(c.exif, c.aeb, c.batch, c.choice, c.photos, c.automatic);
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.manualIndex, c.manualIndex);
        EXPECT_EQ(d.noExifWarning, c.warning);
        if (*c.log) {
            EXPECT_TRUE(d.logLine.contains(c.log)) << d.logLine.toStdString();
        } else {
            EXPECT_TRUE(d.logLine.isEmpty()) << d.logLine.toStdString();
        }
        if (d.logLine.contains("not available")) {
            EXPECT_TRUE(d.logLine.startsWith("<font color=#b0b060>"));
        } else if (d.logLine.startsWith("<font color=#c0c0c0>")) {
            EXPECT_TRUE(d.logLine.contains("EV: "));
        }
    }
}

// A batch run sets the task's EV source and logs it instead of asking.
TEST_F(mainWindowTest, batchTaskEvSourceGoesToTheBatchLog)
{
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    if (airport.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    mainWindow w;
    QStringList log;
    QObject::connect(w.photos.get(), &windowPhotos::batchLogMessage, [&](const QString &html) { log << html; });
    w.project->batchRunning = true;
    batchEvChoice_t choice;
    choice.manualEVoption = 9; // step 2.00
    w.photos->setBatchEvChoice(choice);
    ASSERT_TRUE(w.photos->addImages(airport));
    ASSERT_TRUE(waitForLoading(w));
    w.project->batchRunning = false;
    EXPECT_TRUE(log.contains("<font color=#c0c0c0>EV: Manual</font>")) << log.join("|").toStdString();
    EXPECT_EQ(probe::find<QComboBox>(*w.photos->evSelection(), "evManualCombo")->currentIndex(), 9);
    EXPECT_DOUBLE_EQ(evOfFile(w, "IMG_0961.JPG"), 2.0);
    EXPECT_DOUBLE_EQ(evOfFile(w, "IMG_0960.JPG"), -2.0);
    EXPECT_FALSE(hasMessage(messages, "EXIF"));
}

// A bracket frame whose EXIF offset was left at 0 takes the maker notes'
// bracket value (exiftool's "AEB Bracket Value"), so EXIF AEB stays usable.
TEST_F(mainWindowTest, aebSummaryFillsAMissingBracketOffset)
{
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    if (airport.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString dir = testSupport::freshDir("aeb");
    QStringList copies;
    for (const QString &f : airport) {
        const QString copy = dir + "/" + QFileInfo(f).fileName();
        ASSERT_TRUE(QFile::copy(f, copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        copies << copy;
    }
    // The -2 frame loses its EXIF exposure compensation; the maker notes keep -2.
    QProcess exiftool;
    exiftool.start("exiftool", {"-q", "-overwrite_original", "-ExifIFD:ExposureCompensation=0",
                                "-XMP-exif:ExposureCompensation=0", copies[1]});
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();

    mainWindow w;
    ASSERT_TRUE(w.photos->addImages(copies));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 3);
    for (const photoInfo_t &p : w.project->photos) {
        if (QFileInfo(p.filePath).fileName() == "IMG_0960.JPG") {
            EXPECT_DOUBLE_EQ(p.exifBias, -2.0);
        }
    }
    EXPECT_TRUE(probe::find<QPushButton>(*w.photos->evSelection(), "evExifAEBbutton")->isEnabled());
    probe::find<QPushButton>(*w.photos->evSelection(), "evExifAEBbutton")->click();
    EXPECT_NEAR(evOfFile(w, "IMG_0960.JPG"), -2.0, 0.01);
    EXPECT_NEAR(evOfFile(w, "IMG_0961.JPG"), 2.0, 0.01);
}

// A RAW photo opens the RAW options before it loads (not in the automatic
// run); Cancel adds nothing, Ok loads it with the dialog's switches.
TEST_F(mainWindowTest, rawPhotoAsksForItsOptions)
{
    drainPendingExit();
    const QString dng = testSupport::testDataFile("raw/colorchart.dng");
    if (dng.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    int shown = 0;
    bool cancel = true;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        rawLoadOptions *d = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *o = qobject_cast<rawLoadOptions *>(top); o && o->isVisible())
                d = o;
        // While its preview decodes the dialog takes no input.
        if (!d || !d->isEnabled())
            return;
        ++shown;
        EXPECT_EQ(d->currentFilePath(), dng);
        if (cancel)
            d->reject();
        else
            probe::find<QPushButton>(*d, "okButton")->click();
    });
    timer.start(20);
    mainWindow w;
    EXPECT_FALSE(w.photos->addImages({dng}));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    EXPECT_FALSE(w.photos->loadingInProgress());

    cancel = false;
    ASSERT_TRUE(w.photos->addImages({dng}));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(w.project->photos.size(), 1);
    EXPECT_EQ(w.project->photos[0].rawArguments.last(), dng);
    closeProject(w, messageAnswer);

    startParams.autoProcess = true;
    ASSERT_TRUE(w.photos->addImages({dng}));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(w.photos->imageItems().size(), 1);
}

// A RAW photo the camera marks as turned (a portrait shot) loads through the
// RAW dialog with either engine, whether photos are turned automatically or
// not: the decode gives the photo the size its probe reported. Turned
// automatically it stands upright, as a JPEG so marked does.
TEST_F(mainWindowTest, aTurnedRawPhotoLoadsThroughTheRawDialog)
{
    drainPendingExit();
    const QString dng = testSupport::testDataFile("raw/colorchart.dng");
    if (dng.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString turned = testSupport::freshDir("turnedRaw") + "/portrait.dng";
    ASSERT_TRUE(QFile::copy(dng, turned));
    QFile::setPermissions(turned, QFile::ReadOwner | QFile::WriteOwner);
    QProcess exiftool;
    exiftool.start("exiftool", {"-q", "-overwrite_original", "-IFD0:Orientation#=6", turned});
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();

    int shown = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<rawLoadOptions *>(top); d && d->isVisible() && d->isEnabled()) {
                ++shown;
                probe::find<QPushButton>(*d, "okButton")->click();
            }
    });
    timer.start(20);
    mainWindow w;
    for (const bool libraw : {true, false})
        for (const bool autoRotation : {true, false}) {
            SCOPED_TRACE(testing::Message() << "LibRaw " << libraw << ", auto rotation " << autoRotation);
            options->loadRAW.useLibraw = libraw;
            options->optionsOnLoad.autoRotation = autoRotation;
            shown = 0;
            ASSERT_TRUE(w.photos->addImages({turned}));
            ASSERT_TRUE(waitForLoading(w));
            EXPECT_EQ(shown, 1);
            ASSERT_EQ(w.project->photos.size(), 1) << (messages.empty() ? "" : qPrintable(messages.back().text));
            EXPECT_EQ(w.photos->imageItems().size(), 1);
            // The colour chart as the sensor holds it is 1734 x 1156.
            EXPECT_EQ(w.project->width, autoRotation ? 1156 : 1734);
            EXPECT_EQ(w.project->height, autoRotation ? 1734 : 1156);
            closeProject(w, messageAnswer);
            messages.clear();
        }
}

// Colour profiles are written for the RAW photos of an addition as their
// options are chosen; cancelling the RAW dialog on a later photo ends the
// addition, and the profiles of the photos before it go with it.
TEST_F(mainWindowTest, cancellingTheRawDialogOnALaterPhotoLeavesNoProfiles)
{
    drainPendingExit();
    const QString dng = testSupport::testDataFile("raw/colorchart.dng");
    if (dng.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    const QString dir = testSupport::freshDir("rawSequence");
    QStringList raws;
    for (const char *name : {"first.dng", "second.dng", "third.dng"}) {
        ASSERT_TRUE(QFile::copy(dng, dir + "/" + name));
        raws << dir + "/" + name;
    }
    options->colorManagement.enabled = true;
    options->loadRAW.autoPreview = false;
    options->loadRAW.loadAllWithTheSameSettings = false;
    int shown = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<rawLoadOptions *>(top); d && d->isVisible() && d->isEnabled()) {
                // Each photo on its own; the second one is cancelled.
                if (++shown == 2) {
                    probe::find<QPushButton>(*d, "cancelButton")->click();
                } else {
                    probe::find<QCheckBox>(*d, "sameSettingsCheck")->setChecked(false);
                    probe::find<QPushButton>(*d, "okButton")->click();
                }
            }
    });
    timer.start(20);
    mainWindow w;
    const QDir session(w.project->sessionDirPath());
    EXPECT_FALSE(w.photos->addImages(raws));
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(w.project->photos.isEmpty());
    EXPECT_EQ(session.entryList({"~profile*"}, QDir::Files), QStringList());

    // The same photos, every dialog accepted: each has its profile.
    shown = 10;
    ASSERT_TRUE(w.photos->addImages(raws));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 3);
    for (const photoInfo_t &p : w.project->photos)
        EXPECT_TRUE(QFileInfo::exists(p.profilePath)) << p.profilePath.toStdString();
    EXPECT_EQ(session.entryList({"~profile*"}, QDir::Files).size(), 3);
}

// What the person is told when photos from the "Add images" dialog cannot be
// taken: the real cause (cut short, not readable), never "Unknown error" or
// "File not found"; a photo cut in its pixel data is refused, not merged with
// made-up grey rows; a photo chosen twice is loaded once, with a word.
TEST_F(mainWindowTest, addedPhotosThatCannotBeTakenSayWhy)
{
    const QString dir = testSupport::freshDir("refused");
    QStringList photos;
    for (int i = 0; i < 3; ++i) {
        QImage image(192, 128, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb((x * 3 + i * 40) % 256, (y * 2) % 256, (x + y) % 256));
        const QString path = dir + QString("/photo_%1.jpg").arg(i);
        ASSERT_TRUE(image.save(path, "JPEG", 95));
        photos << path;
    }
    const QByteArray whole = testSupport::readFile(photos[1]);
    const QString cutEarly = dir + "/cut_early.jpg", cutLate = dir + "/cut_late.jpg";
    testSupport::writeFile(cutEarly, whole.left(150));
    testSupport::writeFile(cutLate, whole.left(whole.size() * 7 / 10));
    const QString locked = dir + "/locked.jpg";
    QFile::copy(photos[1], locked);
    QFile::setPermissions(locked, QFileDevice::Permissions());
    const bool readsAnything = QFileInfo(locked).isReadable();
    // A camera photo stored turned (EXIF orientation 6) and the same pixels
    // saved without EXIF: each loads, but not both into one project.
    const QString turned = testSupport::testDataFile("exif_jpeg/canon_hdr_YES.jpg");
    const QString unturned = dir + "/unturned.jpg";
    if (!turned.isEmpty()) {
        ASSERT_TRUE(QImage(turned).save(unturned, "JPEG", 90));
    }

    struct row_t {
        const char *what;
        QStringList chosen;
        QString reason;
        int loaded;
        // A failure that is not the file's own is said in a box of its own,
        // not as the reason after the file's name.
        QString notAfterTheName = QString();
    } rows[] = {
        {"a photo cut in its header", {photos[0], cutEarly}, "damaged or cut short", 0},
        // The others of the choice load; the cut one is left out.
        {"a photo cut in its pixel data", {photos[0], cutLate, photos[2]}, "cut short: part of the photo's data is missing", 2},
        {"a photo without read permission", {photos[0], locked}, "Permission denied", 0},
        {"the same photo twice", {photos[0], photos[1], dir + "/./photo_1.jpg", photos[2]}, "given more than once", 3},
        {"photos turned two ways", {turned, unturned}, "All photos must have the same orientation.", 1,
         "(All photos"},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        if (QString(r.what).contains("permission") && readsAnything) {
            std::printf("running with the right to read any file (root): the permission row is skipped\n");
            continue;
        }
        if (r.chosen.contains(QString())) {
            std::printf("shared test data folder not found: the row \"%s\" is skipped\n", r.what);
            continue;
        }
        messages.clear();
        fileDialogs::setHook([&r](const fileDialogs::request_t &) { return r.chosen; });
        // New does not open the file dialog itself: Add is the command.
        options->newProject.showFileOpen = false;
        mainWindow w;
        choose(w, "addAct");
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_EQ(w.project->photos.size(), r.loaded);
        EXPECT_TRUE(hasMessage(messages, r.reason)) << (messages.empty() ? std::string("no message")
                                                                        : messages.front().text.toStdString());
        EXPECT_FALSE(hasMessage(messages, "Unknown error"));
        EXPECT_FALSE(hasMessage(messages, "File not found"));
        if (!r.notAfterTheName.isEmpty()) {
            EXPECT_TRUE(hasMessage(messages, "Failed to load")) << "the file is named";
            EXPECT_FALSE(hasMessage(messages, r.notAfterTheName));
        }
    }
}

// A file of a type the program does not open, named on the command line:
// the window says why nothing opened.
TEST_F(mainWindowTest, commandLineFileOfUnknownTypeIsNamed)
{
    const QString notes = testSupport::freshDir("unknownType") + "/notes.txt";
    testSupport::writeFile(notes, "shopping list\n");
    startParams.inputPhoto = QStringList{notes};
    mainWindow w;
    w.show();
    QCoreApplication::processEvents(); // the queued start-up opening
    QCoreApplication::processEvents();
    EXPECT_TRUE(hasMessage(messages, "Unknown file type: " + notes));
    EXPECT_TRUE(w.project->photos.isEmpty());
}
