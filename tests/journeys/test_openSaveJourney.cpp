// Opening and saving as a new user does it, through the real window: one
// photo enhanced and tone mapped like a merge, a project reopened in the
// layout the user had, the names and folders of the save dialog, and the
// messages of a load (one notice for the photos without a colour profile,
// "unknown" for exposure facts a file does not record).

#include "journeyFixture.h"

#include "documents/presetLibrary.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSettings.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "project/processingProject.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/imageItem.h"
#include "widgets/myDockWidget.h"
#include "widgets/myQTabWidget.h"
#include "widgets/pathEdit.h"
#include "widgets/presetItem.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <string>

namespace {

bool waitForRun(generateHDR &d)
{
    return waitFor([&] { return !d.running(); });
}

bool waitForToneMapping(mainWindow &w)
{
    return waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending()
               && !w.preview->toneMappingPreparing();
    });
}

// Accepts the result-saving options dialog (JPEG and TIFF) as it opens.
class saveOptionsAccepter
{
public:
    saveOptionsAccepter()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal->inherits("saveResult")) {
                ++shown;
                qobject_cast<QDialog *>(modal)->done(1);
            }
        });
        timer.start(20);
    }
    QTimer timer;
    int shown = 0;
};

// Fraction of sampled pixels of an image that are (nearly) black.
double blackShare(const QImage &image)
{
    int black = 0, all = 0;
    for (int y = 0; y < image.height(); y += 5)
        for (int x = 0; x < image.width(); x += 5) {
            const QRgb c = image.pixel(x, y);
            ++all;
            black += qRed(c) + qGreen(c) + qBlue(c) < 24 ? 1 : 0;
        }
    return all ? double(black) / all : 1.0;
}

// The image format of a file by its first bytes.
std::string formatOf(const QString &path)
{
    const QByteArray head = testSupport::readFile(path).left(4);
    if (head.startsWith("\xff\xd8"))
        return "jpeg";
    if (head == QByteArray("\x89PNG"))
        return "png";
    if (head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4))
        return "tiff";
    return "unknown";
}

} // namespace

// One camera JPEG, "LDR enhancement" in the dialog that follows loading: the
// window reaches the same state as after a merge (tone-mapping page, the
// "Tools" dock with the presets, "Save as") and the result can be saved.
TEST_F(journeys, aSinglePhotoIsEnhancedToneMappedAndSaved)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString photo = testSupport::testDataFile("brackets/canal_aeb_misaligned_3exp/IMG_4209.jpg");
    if (photo.isEmpty())
        GTEST_SKIP() << "canal bracket not found in the sample folder";
    int offered = 0;
    QString buttonText;
    generateHDR::setExecHook([&](generateHDR *d) {
        ++offered;
        d->show();
        QPushButton *ldrButton = probe::find<QPushButton>(*d, "ldrButton");
        buttonText = ldrButton->isVisible() ? ldrButton->text() : QString();
        ldrButton->click();
        waitForRun(*d);
        return d->result();
    });
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages({photo}));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(waitForToneMapping(w));
    ASSERT_EQ(offered, 1);
    EXPECT_EQ(buttonText, "LDR enhancement");

    QTabWidget *processing = probe::processingTabs(w);
    ASSERT_NE(processing, nullptr);
    EXPECT_EQ(processing->currentIndex(), 1);
    EXPECT_TRUE(processing->widget(1)->isEnabled()) << "the tone-mapping panels take input";
    EXPECT_TRUE(probe::find<myDockWidget>(w, "leftTabDock")->isVisible()) << "the Tools dock with the presets";
    EXPECT_TRUE(probe::toolsTabs(w)->isEnabled());
    EXPECT_TRUE(probe::action(w, "saveAsAct")->isEnabled());
    EXPECT_TRUE(probe::action(w, "layersAct")->isEnabled());
    EXPECT_TRUE(w.view->workspace()->canvas()->viewState().toneMappedView);

    // Saved through "Save as": the full-size picture lands in the file.
    const QString target = testSupport::freshDir("single") + "/canal.jpg";
    dialogAnswer = QStringList{target};
    saveOptionsAccepter accepter;
    probe::action(w, "saveAsAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return !w.saving->isRunning(); }));
    ASSERT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(accepter.shown, 1);
    const QImage saved(target);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QImageReader(photo).size());
    EXPECT_LT(blackShare(saved), 0.5);
}

// The room bracket merged and saved as a project (photos embedded, no HDR
// image), then opened twice through "Load project" in a fresh window whose
// offered merge is cancelled: the window keeps its normal layout (title
// strip, tool bars, docks, status bar; "Full screen" not ticked) and shows
// the loaded photos.
TEST_F(journeys, aReopenedProjectKeepsTheWindowLayoutAndItsPhotos)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList room = testSupport::bracketFiles("room_7exp");
    if (room.size() != 7)
        GTEST_SKIP() << "room bracket not found in the sample folder";
    // Every second frame (2 s, 1/8 s, 1/125 s, 1/4000 s) keeps the merge short.
    const QStringList files = {room[0], room[2], room[4], room[6]};
    const QString project = testSupport::freshDir("reopen") + "/room_project.lmpx";
    QTimer optionsAccepter;
    acceptProjectOptionsOnTick(optionsAccepter);
    optionsAccepter.start(20);
    {
        generateHDR::setExecHook([](generateHDR *d) {
            d->show();
            probe::find<QPushButton>(*d, "generateButton")->click();
            waitForRun(*d);
            return d->result();
        });
        mainWindow w;
        w.resize(1100, 750);
        w.show();
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(waitForToneMapping(w));
        ASSERT_TRUE(w.project->hdrState.hdrPresent);
        QString saveStart;
        fileDialogs::setHook([&](const fileDialogs::request_t &r) {
            saveStart = r.start;
            return QStringList{project};
        });
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(w, "saveProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
        fileDialogs::setHook([this](const fileDialogs::request_t &) { return dialogAnswer; });
        // No last save folder yet: the dialog opens at the photos.
        EXPECT_EQ(QFileInfo(saveStart).absolutePath().toStdString(), QFileInfo(files.first()).absolutePath().toStdString())
            << saveStart.toStdString();
        // Saving leaves the layout alone too.
        EXPECT_FALSE(probe::action(w, "fullScreenAct")->isChecked());
        EXPECT_TRUE(w.statusBar()->isVisible());
        EXPECT_FALSE(w.isFullScreen());
    }

    int offered = 0;
    QString proposedHdr;
    generateHDR::setExecHook([&](generateHDR *d) {
        ++offered;
        proposedHdr = probe::find<pathEdit>(*d, "hdrPath")->path();
        return 0;
    });
    messageAnswer = styledMessageBox::Yes; // "Close current project?" on the second opening
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        dialogAnswer = QStringList{project};
        QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
        probe::action(w, "loadProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
        ASSERT_TRUE(loaded.first().first().toBool());
        waitForLoading(w);
        QCoreApplication::processEvents();
        EXPECT_EQ(offered, round) << "the merge is offered once per opening";
        EXPECT_EQ(QFileInfo(proposedHdr).absolutePath().toStdString(), QFileInfo(project).absolutePath().toStdString())
            << "the merged image is proposed beside the project: " << proposedHdr.toStdString();
        EXPECT_FALSE(probe::action(w, "fullScreenAct")->isChecked());
        EXPECT_FALSE(probe::action(w, "maximizeWorkspaceAct")->isChecked());
        EXPECT_FALSE(w.isFullScreen());
        const QLabel *title = w.findChild<QLabel *>("windowTitleMain");
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->isVisible()) << "the title strip";
        EXPECT_TRUE(probe::toolBar(w, "fileToolBar")->isVisible());
        EXPECT_TRUE(w.statusBar()->isVisible());
        EXPECT_TRUE(probe::find<myDockWidget>(w, "rightTabDock")->isVisible());

        // The cancelled merge leaves the photos, listed and shown.
        ASSERT_EQ(w.project->photos.size(), 4);
        EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 0);
        EXPECT_TRUE(probe::action(w, "generateHdrAct")->isEnabled());
        const QImage shown = w.view->workspace()->grab().toImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_LT(blackShare(shown), 0.9) << "the view shows a photo, not an empty black area";
    }
}

// The photographer merges, saves the result and the project, then opens that
// project again in the same window while the tone-mapped result is still on
// display, and cancels the offered merge: the window goes back to the photo
// list of the "Generate HDR" tab and shows the project's photos, as after
// adding photos, not a black view on a disabled "Tone mapping" tab. The
// photo shown is the project's base photo (the middle exposure, 1/30 s), not
// the first photo of the file, the darkest (1/4000 s). No preset is marked
// as applied at any step: none was. Then File > New: the "Generate HDR" tab
// in front, and the levels and the tone curve show no histogram of the old
// image.
TEST_F(journeys, aProjectOpenedOverAShownResultShowsItsPhotos)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList room = testSupport::bracketFiles("room_7exp");
    if (room.size() != 7)
        GTEST_SKIP() << "room bracket not found in the sample folder";
    useBuiltInDefaultLook();
    const QStringList files = {room[0], room[3], room[6]};
    const QString folder = testSupport::freshDir("overResult");
    const QString result = folder + "/room.jpg";
    const QString project = folder + "/room.lmpx";
    saveOptionsAccepter resultOptions;
    QTimer projectOptions;
    acceptProjectOptionsOnTick(projectOptions);
    projectOptions.start(20);
    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitForRun(*d);
        return d->result();
    });
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    // The presets marked as applied in the Presets tab.
    auto markedPresets = [&] {
        QStringList marked;
        for (presetItem *row : w.settings->presets()->findChildren<presetItem *>())
            if (row->property("imageItemSelected").toBool())
                marked << row->displayedName();
        return marked.join(", ").toStdString();
    };
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(waitForToneMapping(w));
    ASSERT_EQ(probe::processingTabs(w)->currentIndex(), 1);
    ASSERT_FALSE(w.settings->presets()->findChildren<presetItem *>().isEmpty());
    EXPECT_EQ(markedPresets(), "") << "after the merge";

    // Save (no name yet: asked as "Save as"), then Save project.
    dialogAnswer = QStringList{result};
    QSignalSpy resultSaved(w.saving.get(), &windowSaving::resultSaveEnded);
    probe::action(w, "saveAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return resultSaved.count() > 0; }));
    ASSERT_TRUE(resultSaved.first().first().toBool()) << qPrintable(w.saving->lastSaveFailure());
    QCoreApplication::processEvents();
    EXPECT_EQ(markedPresets(), "") << "after the result's save";
    dialogAnswer = QStringList{project};
    QSignalSpy projectSaved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    probe::action(w, "saveProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return projectSaved.count() > 0; }));
    ASSERT_TRUE(projectSaved.first().first().toBool());
    QCoreApplication::processEvents();
    EXPECT_EQ(markedPresets(), "") << "after the project's save";

    // Load project, "Close current project?" Yes, the offered merge cancelled.
    int offered = 0;
    generateHDR::setExecHook([&](generateHDR *) {
        ++offered;
        return 0;
    });
    messages.clear();
    messageAnswer = styledMessageBox::Yes;
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    probe::action(w, "loadProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(loaded.first().first().toBool());
    waitForLoading(w);
    QCoreApplication::processEvents();
    EXPECT_EQ(offered, 1);
    ASSERT_EQ(w.project->photos.size(), 3);
    EXPECT_EQ(w.projectFiles->currentProjectPath(), project);
    EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 0) << "the photo list of the opened project";
    EXPECT_TRUE(probe::action(w, "generateHdrAct")->isEnabled());
    const QImage shown = w.view->workspace()->grab().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_LT(blackShare(shown), 0.9) << "the view shows a photo, not an empty black area";
    const int shownIndex = w.project->getImageInfoIdx(w.view->shownImageId());
    ASSERT_GE(shownIndex, 0);
    // (A photo stored in the project file carries "-lmpx" after its name.)
    EXPECT_EQ(QFileInfo(w.project->photos[shownIndex].filePath).fileName().remove("-lmpx").toStdString(),
              "stack_room_exp_3.jpg")
        << "the base photo, the middle exposure";
    EXPECT_TRUE(w.photos->shownImageCaption().startsWith("stack_room_exp_3.jpg"))
        << w.photos->shownImageCaption().toStdString();
    EXPECT_EQ(markedPresets(), "") << "after the reopening";

    // New: the photos' tab in front, no histogram of the old image left.
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    messageAnswer = styledMessageBox::Yes;
    dialogAnswer.clear(); // the file dialog that follows is cancelled
    probe::action(w, "newAct")->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.project->photos.isEmpty());
    EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 0);
    histogramToolArea *levels = probe::find<histogramGroup>(w)->editor()->canvas();
    for (int c = 0; c < 4; ++c)
        for (double v : levels->displayArray(c))
            ASSERT_EQ(v, 0.0) << "the levels keep a histogram of the old image (channel " << c << ")";
    for (int c = 0; c < 4; ++c)
        for (int v : probe::find<toneCurveGroup>(w)->editor()->canvas(c)->histogramBins())
            ASSERT_EQ(v, 0) << "the tone curve keeps a histogram of the old image (channel " << c << ")";
}

// The save dialog: the first save opens in the photo's folder (the last save
// folder of the settings does not exist yet); a name typed with a known
// suffix is saved in that format whatever filter was left selected, a name
// without one gets the filter's suffix.
TEST_F(journeys, theSaveDialogStartsAtThePhotosAndATypedSuffixChoosesTheFormat)
{
    const QString photos = testSupport::freshDir("photos");
    const QString out = testSupport::freshDir("out");
    const QString photo = photos + "/street.png";
    QImage picture(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(20 + x / 2, 40 + y, 90));
    ASSERT_TRUE(picture.save(photo));
    options->openSaveDialogs.savePhoto_LastDir = out + "/not-there";
    options->savingResult.saveToSourceDirByDefault = false;
    options->savingResult.format = 1; // the TIFF filter comes preselected
    generateHDR::setExecHook([](generateHDR *d) {
        probe::find<QPushButton>(*d, "ldrButton")->click();
        waitForRun(*d);
        return d->result();
    });
    mainWindow w;
    w.resize(1000, 700);
    w.show();
    ASSERT_TRUE(w.photos->addImages({photo}));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(waitForToneMapping(w));
    ASSERT_TRUE(probe::action(w, "saveAsAct")->isEnabled());

    struct {
        const char *typed;
        const char *written;
        const char *format; // by the file's first bytes
    } const cases[] = {
        {"after_crop.jpg", "after_crop.jpg", "jpeg"},
        {"after_crop.JPEG", "after_crop.JPEG", "jpeg"},
        {"after_crop.png", "after_crop.png", "png"},
        {"after_crop.tiff", "after_crop.tiff", "tiff"},
        {"after_crop", "after_crop.tif", "tiff"},
        {"after.crop", "after.crop.tif", "tiff"},
    };
    QStringList starts;
    QString typed;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        starts << r.start;
        return QStringList{out + "/" + typed};
    });
    saveOptionsAccepter accepter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        typed = c.typed;
        options->savingResult.format = 1;
        const QString expected = out + "/" + c.written;
        probe::action(w, "saveAsAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return !w.saving->isRunning(); }));
        EXPECT_TRUE(QFileInfo::exists(expected));
        EXPECT_FALSE(QFileInfo::exists(expected + ".tif"));
        EXPECT_EQ(formatOf(expected), c.format);
    }
    ASSERT_FALSE(starts.isEmpty());
    EXPECT_EQ(QFileInfo(starts.first()).absolutePath().toStdString(), QFileInfo(photos).absoluteFilePath().toStdString())
        << "the first proposal: " << starts.first().toStdString();
}

// Colour management on. The airport bracket's camera JPEGs carry no
// profile but say sRGB in their EXIF data (as nearly every camera JPEG
// does): they load without a word, sRGB is what they declare. Photos that
// declare nothing (written without EXIF) or another space (EXIF colour space
// "uncalibrated") are named in one notice for the load (sRGB assumed), not
// one box each.
TEST_F(journeys, onlyPhotosWithoutADeclaredColourSpaceAreNamedInANotice)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList files = testSupport::bracketFiles("airport_moving_people_3exp");
    if (files.size() != 3)
        GTEST_SKIP() << "airport bracket not found in the sample folder";
    options->colorManagement.enabled = true;
    mainWindow w;
    w.show();
    auto profileNotices = [&] {
        std::vector<QString> notices;
        for (const shownMessage_t &m : messages)
            if (m.text.contains("color profile"))
                notices.push_back(m.text);
        return notices;
    };
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 3);
    EXPECT_TRUE(profileNotices().empty()) << profileNotices().front().toStdString();

    // Three photos that declare nothing, then three that declare another
    // space: each load names its photos in one notice.
    const QString dir = testSupport::freshDir("undeclared");
    QStringList plain;
    for (int i = 0; i < 3; ++i) {
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(qRgb(40 + 60 * i, 90, 60));
        plain << dir + QString("/plain_%1.jpg").arg(i);
        ASSERT_TRUE(picture.save(plain.last(), "JPEG"));
    }
    struct row_t {
        const char *what;
        QStringList files;
    } rows[] = {{"no EXIF", plain}, {"uncalibrated", {}}};
    if (!QStandardPaths::findExecutable("exiftool").isEmpty()) {
        for (const QString &f : files) {
            const QString copy = dir + "/" + QFileInfo(f).fileName();
            ASSERT_TRUE(QFile::copy(f, copy));
            ASSERT_EQ(QProcess::execute("exiftool", {"-q", "-overwrite_original", "-ColorSpace=Uncalibrated", copy}), 0);
            rows[1].files << copy;
        }
    }
    messageAnswer = styledMessageBox::Yes; // "start a new project?"
    for (const row_t &row : rows) {
        if (row.files.isEmpty())
            continue;
        SCOPED_TRACE(row.what);
        messages.clear();
        probe::action(w, "newAct")->trigger();
        ASSERT_TRUE(w.project->photos.isEmpty());
        messages.clear();
        ASSERT_TRUE(w.photos->addImages(row.files));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), 3);
        QStringList names;
        for (const QString &f : row.files)
            names << QFileInfo(f).fileName();
        const std::vector<QString> notices = profileNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices.front(),
                  "Failed to get color profile embedded in: " + names.join(", ") + ". Assuming sRGB.");
    }
}

// A DNG without exposure data, opened through the RAW dialog: its photo row
// says "unknown" for what the file does not record.
TEST_F(journeys, aRawPhotoWithoutExposureDataShowsUnknownValues)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString dng = testSupport::testDataFile("raw/colorchart.dng");
    if (dng.isEmpty())
        GTEST_SKIP() << "DNG not found in the sample folder";
    int rawDialogs = 0;
    QTimer accepter;
    QObject::connect(&accepter, &QTimer::timeout, [&rawDialogs] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->inherits("rawLoadOptions")) {
            ++rawDialogs;
            qobject_cast<QDialog *>(modal)->accept();
        }
    });
    accepter.start(20);
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.photos->addImages({dng}));
    ASSERT_TRUE(waitForLoading(w));
    EXPECT_EQ(rawDialogs, 1);
    ASSERT_EQ(w.photos->imageItems().size(), 1);
    QStringList facts;
    for (QLabel *l : w.photos->imageItems().first()->exifLabels)
        facts << l->text();
    ASSERT_GE(facts.size(), 3);
    EXPECT_EQ(facts.mid(0, 3).join(" | ").toStdString(), "unknown | ISO unknown | F unknown");
}

// Opening the filters tone maps the photo at full size first; when that pass
// is stopped (here the background work is being called off) no message
// claims that a filter failed, and the window goes back to tone mapping.
TEST_F(journeys, aStoppedFullSizePassDoesNotReportAFailedFilter)
{
    mainWindow w;
    w.resize(1000, 700);
    w.show();
    ASSERT_TRUE(plantHdrScene(w, 320, 200, [](int x, int y, float *rgb) {
        rgb[0] = 0.02f + x / 320.0f;
        rgb[1] = 0.05f + y / 200.0f;
        rgb[2] = 0.3f;
    }));
    ASSERT_TRUE(waitForToneMapping(w));
    messageAnswer = styledMessageBox::Yes; // "... tone mapped at full resolution. Do you want to do it now?"
    abortBackgroundFlag = true;
    QTabBar *bar = probe::processingTabs(w)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    ASSERT_TRUE(waitFor([&] { return !w.preview->postProcessingPreparing(); }));
    abortBackgroundFlag = false;
    EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 1);
    for (const shownMessage_t &m : messages)
        EXPECT_EQ(m.kind, int(styledMessageBox::Confirmation)) << m.text.toStdString();
}

// A one-photo project reopened and enhanced: with no last save folder the
// result's "Save as" opens beside the project (the photo read from it carries
// only its name, which once meant the working folder).
TEST_F(journeys, aReopenedProjectsResultIsProposedBesideTheProject)
{
    const QString photos = testSupport::freshDir("photos");
    const QString projects = testSupport::freshDir("projects");
    QImage picture(200, 140, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(30 + x, 60 + y, 120));
    ASSERT_TRUE(picture.save(photos + "/lane.png"));
    const QString project = projects + "/lane.lmpx";
    QTimer optionsAccepter;
    acceptProjectOptionsOnTick(optionsAccepter);
    optionsAccepter.start(20);
    {
        mainWindow w;
        w.show();
        ASSERT_TRUE(w.photos->addImages({photos + "/lane.png"}));
        ASSERT_TRUE(waitForLoading(w));
        dialogAnswer = QStringList{project};
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        probe::action(w, "saveProjectAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
    }
    options->openSaveDialogs.savePhoto_LastDir = projects + "/not-there";
    generateHDR::setExecHook([](generateHDR *d) {
        probe::find<QPushButton>(*d, "ldrButton")->click();
        waitForRun(*d);
        return d->result();
    });
    mainWindow w;
    w.resize(1000, 700);
    w.show();
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    probe::action(w, "loadProjectAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(waitForToneMapping(w));
    QString saveStart;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        saveStart = r.start;
        return QStringList(); // cancelled
    });
    ASSERT_TRUE(probe::action(w, "saveAsAct")->isEnabled());
    probe::action(w, "saveAsAct")->trigger();
    EXPECT_EQ(QFileInfo(saveStart).absolutePath().toStdString(), QFileInfo(project).absolutePath().toStdString())
        << saveStart.toStdString();
}

// A result saved, then a new project in the same window: its "Save as"
// proposes a name made from its own photo, in its photo's folder, not the
// name the first project's result was saved under (answered with Enter, that
// asked to replace the first result).
TEST_F(journeys, aNewProjectsResultIsNotProposedUnderTheLastProjectsName)
{
    const QString out = testSupport::freshDir("out");
    options->savingResult.saveToSourceDirByDefault = true;
    options->savingResult.format = 0;
    generateHDR::setExecHook([](generateHDR *d) {
        probe::find<QPushButton>(*d, "ldrButton")->click();
        waitForRun(*d);
        return d->result();
    });
    mainWindow w;
    w.resize(1000, 700);
    w.show();
    QStringList starts;
    QString typed;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        starts << r.start;
        return typed.isEmpty() ? QStringList() : QStringList{typed};
    });
    saveOptionsAccepter accepter;
    messageAnswer = styledMessageBox::Yes;
    const char *const names[] = {"street", "harbour"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const QString folder = testSupport::freshDir(names[i]);
        const QString photo = folder + "/" + names[i] + ".png";
        QImage picture(240, 160, QImage::Format_RGB32);
        picture.fill(QColor(40 + 60 * i, 90, 120));
        ASSERT_TRUE(picture.save(photo));
        if (i > 0) {
            typed.clear(); // the file dialog a new project may open is cancelled
            probe::action(w, "newAct")->trigger();
        }
        ASSERT_TRUE(w.photos->addImages({photo}));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(waitForToneMapping(w));
        EXPECT_FALSE(probe::action(w, "saveAct")->isEnabled()) << "no name for this result yet";
        starts.clear();
        typed = out + "/" + names[i] + "_result.jpg";
        probe::action(w, "saveAsAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return !w.saving->isRunning(); }));
        ASSERT_EQ(starts.size(), 1);
        EXPECT_TRUE(QFileInfo(starts.first()).fileName().startsWith(names[i])) << starts.first().toStdString();
        EXPECT_EQ(QFileInfo(starts.first()).absolutePath(), QFileInfo(folder).absoluteFilePath());
        EXPECT_TRUE(QFileInfo::exists(typed));
    }
}
