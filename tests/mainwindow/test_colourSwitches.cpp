// The colour settings changed more than once in a session: colour management
// switched off and on again, and the monitor profile changed back and forth
// with a picture on show. The picture must look each time as it does when
// the program starts with those settings.

#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "project/processingProject.h"
#include "views/navigator.h"
#include "widgets/colorPicker.h"
#include "widgets/colorSample.h"
#include "widgets/presetItem.h"
#include "widgets/slider.h"
#include "qtTestHelpers.h"
#include "windowFixture.h"

#include <QAction>
#include <QColor>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

namespace {

// A picture with colour in it: a red ramp across, a green ramp down.
void colourRampPixel(int x, int y, float *rgb)
{
    rgb[0] = 0.01f + x * 0.003f;
    rgb[1] = 0.01f + y * 0.003f;
    rgb[2] = 0.05f;
}

// The window at 1100 x 750, shown, with the colour ramp planted (its
// transforms made, with colour management on, as the first photo loaded
// makes them) and tone mapped; the image window as drawn (empty when it did
// not settle).
QImage plantAndDrawColourRamp(mainWindow &w)
{
    w.resize(1100, 750);
    w.show();
    if (!plantHdrScene(w, 80, 60, colourRampPixel, false))
        return QImage();
    if (optionsInstance->colorManagement.enabled && !w.project->setMonitorProfile(w.project->photos.first()))
        return QImage();
    w.preview->toneMappingPrepare();
    if (!waitFor([&] {
            return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
                   !w.preview->toneMappingPreparing();
        }))
        return QImage();
    return drawnImageWindow(w);
}

class colourSwitchTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("colourSwitches");
        options->scratchpad.pathCurrent = dir + "/scratch";
        QDir().mkpath(options->scratchpad.pathCurrent);
        options->installer.userFolder = dir + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
        options->performance.liveToneMapping = false;
        options->devicePixelRatio = 1.0;
        options->misc.splitViewMode = 0;
        // A monitor profile that shows colours visibly differently from sRGB.
        options->colorManagement.inputProfile = 1;
        options->colorManagement.outputProfile = 3; // Apple RGB
        options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    }
    QString dir;
};

} // namespace

// Colour management switched off during the session shows pictures and
// colours as a start with it off does (no monitor conversion left behind);
// on again, they are converted again; off a second time, not.
TEST_F(colourSwitchTest, colourManagementOffAndOnAgainFollowsEachTime)
{
    QImage plain, managed;
    for (const bool enabled : {false, true}) {
        options->colorManagement.enabled = enabled;
        mainWindow w;
        (enabled ? managed : plain) = plantAndDrawColourRamp(w);
        freeWindowProject(w);
    }
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(managed.isNull());
    ASSERT_GT(differingPixels(plain, managed, 2), 0) << "the monitor profile must show";

    options->colorManagement.enabled = true;
    mainWindow w;
    QAction *colourManagement = probe::action(w, "colorManagementAct");
    ASSERT_NE(colourManagement, nullptr);
    const QColor swatch(90, 160, 60);
    messageAnswer = styledMessageBox::Yes;
    int round = 0;
    for (const bool enabled : {false, true, false}) {
        SCOPED_TRACE(::testing::Message() << "round " << ++round << (enabled ? " on" : " off"));
        // With a picture the switch closes the project first (after a
        // question); without one it changes at once.
        colourManagement->trigger();
        ASSERT_EQ(options->colorManagement.enabled, enabled);
        ASSERT_TRUE(w.project->photos.isEmpty());
        EXPECT_EQ(w.project->transformColor(swatch) == swatch, !enabled);
        const QImage shown = plantAndDrawColourRamp(w);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(differingPixels(shown, enabled ? managed : plain, 2), 0);
    }
    freeWindowProject(w);
}

// The monitor profile changed to sRGB and back, and again, with a picture
// on show: each time the picture and the navigator's overview are drawn as
// a start with that profile draws them.
TEST_F(colourSwitchTest, monitorProfileBackAndForthWithAPictureOnShow)
{
    options->colorManagement.enabled = true;
    const auto overviewOf = [](mainWindow &w) {
        const QImage *overview = w.view->navigatorWidget() ? w.view->navigatorWidget()->overview() : nullptr;
        return overview ? overview->convertToFormat(QImage::Format_RGB32) : QImage();
    };
    QImage drawnWith[6], overviewWith[6];
    for (const int profile : {1, 3}) {
        options->colorManagement.outputProfile = profile;
        mainWindow w;
        drawnWith[profile] = plantAndDrawColourRamp(w);
        ASSERT_FALSE(drawnWith[profile].isNull()) << profile;
        overviewWith[profile] = overviewOf(w);
        ASSERT_FALSE(overviewWith[profile].isNull()) << profile;
        freeWindowProject(w);
    }
    ASSERT_GT(differingPixels(drawnWith[1], drawnWith[3], 2), 0);
    ASSERT_GT(differingPixels(overviewWith[1], overviewWith[3], 2), 0);

    mainWindow w;
    ASSERT_FALSE(plantAndDrawColourRamp(w).isNull());
    const QColor swatch(90, 160, 60);
    const QColor asApple = w.project->transformColor(swatch);
    for (const int profile : {1, 3, 1, 3}) {
        SCOPED_TRACE(profile);
        probe::action(w, QString("monitorProfile%1Act").arg(profile))->trigger();
        ASSERT_EQ(options->colorManagement.outputProfile, profile);
        ASSERT_FALSE(w.project->photos.isEmpty());
        ASSERT_TRUE(waitFor([&] { return !w.preview->isRunning() && !w.preview->toneMappingPending(); }));
        EXPECT_EQ(differingPixels(drawnImageWindow(w), drawnWith[profile], 2), 0);
        EXPECT_EQ(differingPixels(overviewOf(w), overviewWith[profile], 2), 0) << "the navigator";
        EXPECT_EQ(w.project->transformColor(swatch) == asApple, profile == 3);
    }
    freeWindowProject(w);
}

// The preset thumbnails follow the monitor profile too: after a change with
// every thumbnail made they are made again, and each looks as the same
// preset's thumbnail does in a window started with that profile.
TEST_F(colourSwitchTest, presetThumbnailsFollowTheMonitorProfile)
{
    processingParams_t look;
    look.gamma = 1.4;
    const QString preset = options->installer.userFolder + "/presets/bright.lmsx";
    ASSERT_TRUE(saveSettingsFile(preset, look));
    options->colorManagement.enabled = true;
    const auto thumbnailOf = [&](mainWindow &w) {
        QImage image;
        const bool done = waitFor([&] {
            presetLibrary *library = w.settings->presets();
            if (library->thumbnailsRunning() || w.preview->isRunning() || w.preview->toneMappingPending())
                return false;
            for (presetItem *item : library->items())
                if (QFileInfo(item->getFilePath()).absoluteFilePath() == QFileInfo(preset).absoluteFilePath()
                    && item->hasThumbnail() && item->shownImage())
                    image = item->shownImage()->convertToFormat(QImage::Format_RGB32);
            return !image.isNull();
        });
        return done ? image : QImage();
    };
    QImage thumbWith[6];
    for (const int profile : {1, 3}) {
        options->colorManagement.outputProfile = profile;
        mainWindow w;
        ASSERT_FALSE(plantAndDrawColourRamp(w).isNull());
        w.settings->invalidatePresets(true, false);
        thumbWith[profile] = thumbnailOf(w);
        ASSERT_FALSE(thumbWith[profile].isNull()) << profile;
        freeWindowProject(w);
    }
    ASSERT_GT(differingPixels(thumbWith[1], thumbWith[3], 2), 0);

    mainWindow w;
    ASSERT_FALSE(plantAndDrawColourRamp(w).isNull());
    w.settings->invalidatePresets(true, false);
    ASSERT_EQ(differingPixels(thumbnailOf(w), thumbWith[3], 2), 0);
    for (const int profile : {1, 3}) {
        SCOPED_TRACE(profile);
        probe::action(w, QString("monitorProfile%1Act").arg(profile))->trigger();
        EXPECT_EQ(differingPixels(thumbnailOf(w), thumbWith[profile], 2), 0);
    }
    freeWindowProject(w);
}

// The white-balance swatch of the "Color adjustment" panel shows the cast
// through the monitor profile: after each change of the profile it shows
// it as a window started with that profile does.
TEST_F(colourSwitchTest, whiteBalanceSwatchFollowsTheMonitorProfile)
{
    options->colorManagement.enabled = true;
    const auto warmedSwatch = [](mainWindow &w) {
        colorAdjustGroup *panel = probe::find<colorAdjustGroup>(w);
        if (!panel)
            return QColor();
        panel->temperature->setValue(0.6);
        if (!waitFor([&] { return !w.preview->isRunning() && !w.preview->toneMappingPending(); }))
            return QColor();
        return QColor(panel->swatch->primaryDisplayColor().rgb());
    };
    QColor swatchWith[6];
    for (const int profile : {1, 3}) {
        options->colorManagement.outputProfile = profile;
        mainWindow w;
        ASSERT_FALSE(plantAndDrawColourRamp(w).isNull());
        swatchWith[profile] = warmedSwatch(w);
        ASSERT_TRUE(swatchWith[profile].isValid()) << profile;
        freeWindowProject(w);
    }
    ASSERT_NE(swatchWith[1].rgb(), swatchWith[3].rgb());

    mainWindow w;
    ASSERT_FALSE(plantAndDrawColourRamp(w).isNull());
    ASSERT_EQ(warmedSwatch(w).rgb(), swatchWith[3].rgb());
    for (const int profile : {1, 3, 1}) {
        SCOPED_TRACE(profile);
        probe::action(w, QString("monitorProfile%1Act").arg(profile))->trigger();
        EXPECT_EQ(probe::find<colorAdjustGroup>(w)->swatch->primaryDisplayColor().rgb(), swatchWith[profile].rgb());
    }
    freeWindowProject(w);
}

// Colour management switched off on an empty project, then photos opened:
// their thumbnails (and the picture) are not converted to the monitor, as
// after a start with colour management off.
TEST_F(colourSwitchTest, photosOpenedAfterSwitchingColourManagementOffAreNotConverted)
{
    const QString dir = testSupport::freshDir("colourSwitchPhotos");
    const QStringList photo = testSupport::writeExposures(
        {1.0}, 192, 128, [&](int) { return dir + "/colours.png"; },
        [](int x, int y, int, double) { return qRgb(40 + x, 30 + y, 160); });
    ASSERT_EQ(photo.size(), 1);
    const auto openedThumbnail = [&](mainWindow &w) {
        w.show();
        if (!w.photos->addImages(photo) || !waitForLoading(w) || w.project->photos.size() != 1
            || !w.project->photos.first().thumbnail)
            return QImage();
        return w.project->photos.first().thumbnail->convertToFormat(QImage::Format_RGB32);
    };
    QImage plain, managed;
    for (const bool enabled : {false, true}) {
        options->colorManagement.enabled = enabled;
        mainWindow w;
        (enabled ? managed : plain) = openedThumbnail(w);
        ASSERT_FALSE((enabled ? managed : plain).isNull()) << enabled;
        freeWindowProject(w);
    }
    ASSERT_GT(differingPixels(plain, managed, 2), 0);

    options->colorManagement.enabled = true;
    mainWindow w;
    probe::action(w, "colorManagementAct")->trigger();
    ASSERT_FALSE(options->colorManagement.enabled);
    ASSERT_TRUE(messages.empty()) << "no photos: no question";
    const QImage shown = openedThumbnail(w);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(differingPixels(shown, plain, 2), 0);
    EXPECT_FALSE(w.project->transformsAreValid());
    freeWindowProject(w);
}

// A monitor profile chosen from a file that is gone, or spoilt, when it is
// used the second time: the picture is shown through sRGB, as a start with
// sRGB shows it, and the menu says so.
TEST_F(colourSwitchTest, aMonitorProfileFileGoneOrSpoiltOnTheSecondUse)
{
    options->colorManagement.enabled = true;
    QImage drawnWith[6];
    for (const int profile : {1, 3}) {
        options->colorManagement.outputProfile = profile;
        mainWindow w;
        drawnWith[profile] = plantAndDrawColourRamp(w);
        ASSERT_FALSE(drawnWith[profile].isNull()) << profile;
        freeWindowProject(w);
    }
    const QString file = dir + "/screen.icc";
    const auto settled = [](mainWindow &w) {
        return waitFor([&] { return !w.preview->isRunning() && !w.preview->toneMappingPending(); });
    };
    mainWindow w;
    ASSERT_FALSE(plantAndDrawColourRamp(w).isNull());
    QAction *fromFile = probe::action(w, "monitorProfile0Act");
    for (const bool spoilt : {false, true}) {
        SCOPED_TRACE(spoilt ? "spoilt" : "gone");
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(processingProject::stockProfilePath("AppleRGB.icc"), file));
        dialogAnswer = QStringList{file};
        fromFile->trigger();
        ASSERT_EQ(options->colorManagement.outputProfile, 0);
        ASSERT_TRUE(settled(w));
        EXPECT_EQ(differingPixels(drawnImageWindow(w), drawnWith[3], 2), 0) << "Apple RGB from the file";
        messages.clear();
        if (spoilt) {
            ASSERT_TRUE(testSupport::writeFile(file, QByteArray("no longer a profile")));
            probe::action(w, "intent0Act")->trigger();
            probe::action(w, "intent1Act")->trigger();
            EXPECT_TRUE(hasMessage(messages, "Error while loading monitor color profile.")) << messages.size();
        } else {
            probe::action(w, "monitorProfile1Act")->trigger();
            ASSERT_TRUE(QFile::remove(file));
            fromFile->trigger(); // the dialog answers the file that is gone
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        }
        EXPECT_EQ(options->colorManagement.outputProfile, 1);
        EXPECT_TRUE(probe::action(w, "monitorProfile1Act")->isChecked());
        EXPECT_EQ(fromFile->text(), "From file: ...");
        ASSERT_TRUE(settled(w));
        EXPECT_EQ(differingPixels(drawnImageWindow(w), drawnWith[1], 2), 0);
    }
    freeWindowProject(w);
}

// A monitor profile stored as "From file" whose file is gone: sRGB is what
// the pictures go through, and the menu ticks sRGB, not "From file". Gone
// before the start (the settings as read, and as checked at the start), and
// gone after the start but before the first photo makes the transforms.
TEST_F(colourSwitchTest, aStoredMonitorProfileFileThatIsGoneIsShownAsSrgb)
{
    options->colorManagement.enabled = true;
    const QString file = dir + "/screen.icc";
    const QStringList photo = testSupport::writeExposures(
        {1.0}, 192, 128, [&](int) { return dir + "/colours.png"; },
        [](int x, int y, int, double) { return qRgb(40 + x, 30 + y, 160); });
    ASSERT_EQ(photo.size(), 1);
    const auto menuTicks = [](mainWindow &w) {
        QString ticked;
        for (int i = 0; i < 6; ++i)
            if (probe::action(w, QString("monitorProfile%1Act").arg(i))->isChecked())
                ticked += QString::number(i);
        return ticked.toStdString();
    };
    const char *const when[] = {"gone, its path still stored", "gone, checked at the start", "gone after the start"};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(when[c]);
        QFile::remove(file);
        if (c == 2) {
            ASSERT_TRUE(QFile::copy(processingProject::stockProfilePath("AppleRGB.icc"), file));
        }
        options->colorManagement.outputProfile = 0;
        options->colorManagement.customMonitorProfile = file;
        if (c == 1)
            options->validate();
        mainWindow w;
        w.show();
        QAction *fromFile = probe::action(w, "monitorProfile0Act");
        if (c == 2) {
            EXPECT_EQ(menuTicks(w), "0") << "the file is there at the start";
            EXPECT_EQ(fromFile->text(), "From file: screen.icc");
            ASSERT_TRUE(QFile::remove(file));
        } else {
            EXPECT_EQ(menuTicks(w), "1");
            EXPECT_EQ(fromFile->text(), "From file: ...");
        }
        ASSERT_TRUE(w.photos->addImages(photo));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), 1);
        ASSERT_TRUE(w.project->transformsAreValid());
        EXPECT_EQ(options->colorManagement.outputProfile, 1) << "sRGB in use";
        // The menu as the status bar's monitor button opens it.
        auto *menu = probe::find<QMenu>(w, "monitorProfileMenu");
        QTest::mouseClick(probe::find<QPushButton>(w, "monitorProfileButton"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        EXPECT_EQ(menuTicks(w), "1");
        EXPECT_EQ(fromFile->text(), "From file: ...");
        menu->hide();
        freeWindowProject(w);
    }
}

// The sampling panel's target chosen in the colour picker while the monitor
// profile converts to the monitor only: a colour shown cannot be taken back
// into the working space, so the picker works on the working colour. Closed
// unchanged, it leaves the target as it was (taken as a shown colour it
// moved on every close); a colour chosen is the one kept, the second time
// as the first. Back on a profile that converts both ways, the picker starts
// from the colour as painted and takes the chosen one back from the monitor;
// on the one-way profile again, from the working colour.
TEST_F(colourSwitchTest, targetPickedWhileTheMonitorProfileHasNoWayBack)
{
    options->colorManagement.enabled = true;
    const QString toMonitor = dir + "/to monitor.icc";
    const QString apple = processingProject::stockProfilePath("AppleRGB.icc");
    ASSERT_TRUE(testSupport::writeFile(toMonitor, testSupport::oneWayRgbProfile(apple, false, "Monitor")));
    mainWindow w;
    w.show();
    auto *panel = probe::find<sampleTargetBalanceGroup>(w);
    ASSERT_NE(panel, nullptr);
    colorSample *target = panel->target[sampleTargetBalanceGroup::MIDTONES];
    rgbDouble_t sampled;
    sampled.r = 200 / 255.0;
    sampled.g = 60 / 255.0;
    sampled.b = 40 / 255.0;
    panel->takeSample(5, sampled);

    // Opens the picker with a click on the target, chooses the colour (none:
    // leaves it as it opened) and presses OK; the colour it opened with.
    const auto pick = [&](const QColor &chosen) {
        QColor opened;
        onModal([&opened, chosen](QWidget *modal) {
            auto *picker = qobject_cast<colorPicker *>(modal);
            if (!picker) {
                ADD_FAILURE() << "not the colour picker: " << modal->metaObject()->className();
                modal->close();
                return;
            }
            opened = picker->initialColor();
            if (chosen.isValid())
                probe::find<hsvEditor>(*picker, "hsvEditor")->setColor(chosen);
            probe::find<QPushButton>(*picker, "okButton")->click();
        });
        // The swatch's click (without a result on show the panel takes no
        // mouse).
        emit target->clicked();
        return opened;
    };
    const auto nearColour = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
               && std::abs(a.blue() - b.blue()) <= 2;
    };
    const QColor none, sample(200, 60, 40), first(40, 120, 210), second(230, 200, 90);
    const struct {
        const char *step;
        const char *monitorAct; // chosen before the pick; null: none
        QColor chosen;
        bool wayBack;
    } steps[] = {
        {"one way, closed unchanged", "monitorProfile0Act", none, false},
        {"one way, a colour chosen", nullptr, first, false},
        {"one way, closed unchanged again", nullptr, none, false},
        {"both ways, closed unchanged", "monitorProfile3Act", none, true},
        {"both ways, a colour chosen", nullptr, second, true},
        {"one way again", "monitorProfile0Act", first, false},
    };
    QColor working = sample;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        if (s.monitorAct) {
            messages.clear();
            dialogAnswer = QStringList{toMonitor};
            probe::action(w, s.monitorAct)->trigger();
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
            ASSERT_TRUE(w.project->transformsAreValid());
            ASSERT_EQ(w.project->convertsFromMonitor(), s.wayBack);
            ASSERT_EQ(target->convertsFromDisplay(), s.wayBack);
            EXPECT_EQ(target->primaryColor().rgb(), working.rgb()) << "a monitor change keeps the colour";
        }
        const QColor shown = w.project->transformColor(working);
        ASSERT_NE(shown.rgb(), working.rgb()) << "the monitor profile really converts";
        EXPECT_EQ(target->primaryDisplayColor().rgb(), shown.rgb());
        const QColor opened = pick(s.chosen);
        EXPECT_EQ(opened.rgb(), (s.wayBack ? shown : working).rgb());
        const QColor kept = target->primaryColor();
        if (!s.wayBack) {
            EXPECT_EQ(kept.rgb(), (s.chosen.isValid() ? s.chosen : working).rgb());
        } else if (s.chosen.isValid()) {
            EXPECT_TRUE(nearColour(target->primaryDisplayColor(), s.chosen))
                << qPrintable(target->primaryDisplayColor().name()) << " shown for " << qPrintable(s.chosen.name());
        } else {
            EXPECT_TRUE(nearColour(kept, working))
                << qPrintable(kept.name()) << " kept for " << qPrintable(working.name());
        }
        EXPECT_EQ(target->primaryDisplayColor().rgb(), w.project->transformColor(kept).rgb());
        working = kept;
    }
    EXPECT_NEAR(panel->parameters().target[2][1], working.blueF(), 1e-6);
    freeWindowProject(w);
}
