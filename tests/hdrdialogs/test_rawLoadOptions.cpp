/*
 * Drives the RAW and HDR loading dialogs through their widgets, looked up by name, and compares
 * what comes out: dcraw switch lists, dialog results, stored options, zoom and preview pixels. The
 * decoding tests share one path: getRAWinfo supplies the half-size dimensions, prepareImage hands
 * them to the dialog with the file list, show() starts the automatic preview, and previewShown
 * tells that it has arrived. Where a dialog runs through exec(), the clicks are queued beforehand
 * with a zero timer, because exec() does not return until the dialog ends. Program options are set
 * through an optionsScope declared before the dialog, so it outlives the dialog.
 */
#include "app/programOptionsSettings.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/hdrLoadOptions.h"
#include "imageio/rawDecoder.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "heapInUse.h"
#include "optionsScope.h"
#include "testSupport.h"
#include "views/rawLoadWorkspace.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"
#include "windowProbe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

// Builds the expected switch list from literals. QStringList comparison is by position, so a
// switch that is present but moved fails the test too.
QStringList list(std::initializer_list<const char *> items)
{
    QStringList l;
    for (const char *i : items)
        l << i;
    return l;
}

} // namespace

// Runs one dialog through a chain of widget changes and compares the complete dcraw switch list
// after each, then checks colour space and orientation on the same dialog.
TEST(rawLoadOptions, switchListTable)
{
    optionsScope scope;
    // With colour management off the lists carry no "-o", so the table below depends on the other
    // widgets alone.
    scope.options.colorManagement.enabled = false;
    rawLoadOptions dlg;
    auto *noiseGroup = probe::find<QGroupBox>(dlg, "noiseGroup");
    auto *wavelet = probe::find<slider>(dlg, "waveletSlider");
    auto *median = probe::find<slider>(dlg, "medianSlider");
    auto *whiteBalance = probe::find<QComboBox>(dlg, "whiteBalanceCombo");
    auto *otherGroup = probe::find<QGroupBox>(dlg, "otherGroup");
    auto *brightness = probe::find<slider>(dlg, "brightnessSlider");
    auto *contrast = probe::find<slider>(dlg, "contrastSlider");
    ASSERT_TRUE(noiseGroup && wavelet && median && whiteBalance && otherGroup && brightness && contrast);
    // Defaults: "As shot", noise filter off, other options off, sRGB, full decode, orientation not kept.
    EXPECT_EQ(dlg.getDcrawArguments(false), list({"-w", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"}));
    // A preview differs from the full decode in three places: "-h" is added, "-q" drops from 2 to
    // 0 and "-6" is left out.
    EXPECT_EQ(dlg.getDcrawArguments(true), list({"-w", "-h", "-t", "0", "-W", "-c", "-q", "0", "-s", "0"}));
    EXPECT_DOUBLE_EQ(dlg.scaleFactor(), 1.0);

    // One row of the table: change moves the widgets, preview is passed to getDcrawArguments, and
    // name identifies the row in a failure message.
    struct step_t {
        const char *name;
        std::function<void()> change;
        bool preview;
        QStringList expect;
    };
    // The rows build on each other and must keep their order. "median 2", for example, sets no
    // wavelet value, yet expects "-n 105" because wavelet 3 is still in force from the row before.
    const step_t steps[] = {
        {"wavelet 3, median 0", [&] { noiseGroup->setChecked(true); wavelet->setValue(3); median->setValue(0); },
         false, list({"-w", "-n", "105", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"})},
        {"median 2", [&] { median->setValue(2); }, false,
         list({"-w", "-n", "105", "-m", "2", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"})},
        {"whole-image automatic", [&] { noiseGroup->setChecked(false); whiteBalance->setCurrentIndex(1); },
         false, list({"-a", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"})},
        {"selection without a sample point", [&] { whiteBalance->setCurrentIndex(2); }, false,
         list({"-a", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"})},
        {"manual multipliers", [&] {
             // Manual mode replaces "-w" or "-a" by "-r" with four numbers. Red 2.0, green 1.0 and
             // blue 1.5 come out as "2 1 1.5 1", without trailing zeros.
             whiteBalance->setCurrentIndex(3);
             probe::find<QDoubleSpinBox>(dlg, "multiplierR")->setValue(2.0);
             probe::find<QDoubleSpinBox>(dlg, "multiplierG")->setValue(1.0);
             probe::find<QDoubleSpinBox>(dlg, "multiplierB")->setValue(1.5); },
         false, list({"-r", "2", "1", "1.5", "1", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"})},
        {"other options, brightness 1", [&] { whiteBalance->setCurrentIndex(0); otherGroup->setChecked(true); },
         false, list({"-w", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"})},
        {"brightness 1.5, auto brightness, highlights", [&] {
             // Three changes are checked together: "-b 1.5" appears, "-W" goes away because dcraw
             // uses it to switch automatic brightening off, and "-H 2 -g 5 7" comes in.
             brightness->setValue(1.5);
             probe::find<QCheckBox>(dlg, "autoBrightenCheck")->setChecked(true);
             probe::find<QCheckBox>(dlg, "recoverHighlightsCheck")->setChecked(true); },
         false, list({"-w", "-t", "0", "-H", "2", "-g", "5", "7", "-b", "1.5", "-c", "-q", "2", "-6", "-s", "0"})},
    };
    for (const step_t &s : steps) {
        // The change has to run before the list is read, since the list reflects the widgets at
        // the moment of the call.
        s.change();
        EXPECT_EQ(dlg.getDcrawArguments(s.preview), s.expect) << s.name << ": " << dlg.getDcrawArguments(s.preview).join(' ').toStdString();
    }
    // Brightness still stands at 1.5 here, so a factor of 1.4 shows that contrast sets it, while
    // brightness travels in "-b".
    contrast->setValue(1.4);
    EXPECT_DOUBLE_EQ(dlg.scaleFactor(), 1.4);

    // Colour space with colour management on: "-o" index + 1 for a full
    // decode, only "-h" for a preview.
    scope.options.colorManagement.enabled = true;
    // Unchecking the group is enough to drop "-b", "-H" and "-g" and bring "-W" back, although the
    // widgets inside were not reset.
    otherGroup->setChecked(false);
    probe::find<QComboBox>(dlg, "colorSpaceCombo")->setCurrentIndex(1); // AdobeRGB
    // Index 1 gives "-o 2". The dialog was built while colour management was off, so the list must
    // follow the option as it stands now.
    EXPECT_EQ(dlg.getDcrawArguments(false), list({"-w", "-o", "2", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0"}));
    EXPECT_EQ(dlg.getDcrawArguments(true), list({"-w", "-h", "-t", "0", "-W", "-c", "-q", "0", "-s", "0"}));
    // Keeping the orientation drops "-t 0".
    dlg.setOptions(4, false, false, false, false, 1.0, 1.0, false, 2, 1, true);
    // The first argument of setOptions is already the number after "-o", not a combo index: 4 goes
    // in, "-o 4" comes out and colorSpace() returns 4.
    EXPECT_EQ(dlg.getDcrawArguments(false), list({"-w", "-o", "4", "-W", "-c", "-q", "2", "-6", "-s", "0"}));
    EXPECT_EQ(dlg.colorSpace(), 4);
}

// The program options' live anti-aliasing switch reaches the preview's
// canvas, both ways.
TEST(rawLoadOptions, liveAntiAliasingReachesThePreview)
{
    optionsScope scope;
    rawLoadOptions dlg;
    rawLoadArea *canvas = probe::find<rawLoadWorkspace>(dlg, "view")->canvas();
    // On comes before off, so the second check sees a real change whatever state the canvas
    // started in.
    dlg.setLiveAntiAliasing(true);
    EXPECT_TRUE(canvas->liveAntiAliasingOn());
    dlg.setLiveAntiAliasing(false);
    EXPECT_FALSE(canvas->liveAntiAliasingOn());
}

// The version is accepted from the place where the usage text has it, not from just anywhere in
// the output; otherwise the result is "?".
TEST(rawLoadOptions, dcrawVersionText)
{
    // The leading newline matters: it makes the version line the second one. The "\r" checks that
    // a Windows line end does not stick to the number.
    const QByteArray usage = "\nRaw photo decoder \"dcraw\" v9.28\r\nby Dave Coffin\n\nUsage: x\n-v\n-c\n";
    EXPECT_EQ(rawLoadOptions::dcrawVersionFromOutput(usage), "9.28");
    EXPECT_EQ(rawLoadOptions::dcrawVersionFromOutput(QByteArray(usage).replace("\r", "")), "9.28");
    // The same version text gives "?" when it is the first line of a one-line output, and below
    // also when it is the sixth of seven lines.
    EXPECT_EQ(rawLoadOptions::dcrawVersionFromOutput("Raw photo decoder \"dcraw\" v9.28\n"), "?");
    EXPECT_EQ(rawLoadOptions::dcrawVersionFromOutput("a\nb\nc\nd\ne\nRaw photo decoder \"dcraw\" v9.28\ng\n"), "?");
    // The installed program is asked only where one is found, so the test also passes on a machine
    // without dcraw.
    if (!imageLoader::dcrawProgram().isEmpty()) {
        EXPECT_EQ(rawLoadOptions::getDcrawVersion(), "9.28");
    }
    // The two checks belong together, as an empty string would satisfy the first one by itself.
    EXPECT_FALSE(rawLoadOptions::getLibrawVersion().contains("Release"));
    EXPECT_FALSE(rawLoadOptions::getLibrawVersion().isEmpty());
}

// Picking another file in the chooser closes the dialog with a result that encodes the file, and
// stores the current settings on the way.
TEST(rawLoadOptions, choosingAnotherFileSavesAndEnds)
{
    optionsScope scope;
    rawLoadOptions dlg;
    dlg.prepareImage({"/x/a.nef", "/x/b.nef", "/x/c.nef"}, "/x/a.nef", 100, 80, false, false);
    EXPECT_EQ(dlg.currentFileIndex(), 0);
    auto *files = probe::find<QComboBox>(dlg, "fileChooser");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->count(), 3);
    EXPECT_EQ(files->itemText(2), "c.nef");
    // Fires once exec() runs its event loop. The slider is moved first because changing the file
    // ends the dialog, and the value has to be there to be saved.
    QTimer::singleShot(0, [&] {
        probe::find<slider>(dlg, "waveletSlider")->setValue(7);
        files->setCurrentIndex(2);
    });
    // The result is 100 plus the index of the chosen file: index 2 gives 102, which keeps it apart
    // from Accepted (1) and Rejected (0).
    EXPECT_EQ(dlg.exec(), 102);
    EXPECT_EQ(scope.options.loadRAW.noiseFilterWavelet, 7);
}

TEST(rawLoadOptions, previewAndEyedropperOnTheDng)
{
    LUMIDRA_REQUIRE_TESTDATA();
    optionsScope scope;
    const QString path = testSupport::testDataFile("raw/colorchart.dng");
    // Both decoders go through the same steps with a fresh dialog, so they must agree on preview
    // layout and eyedropper behaviour.
    for (bool libraw : {true, false}) {
        SCOPED_TRACE(libraw ? "LibRaw" : "dcraw");
        scope.options.loadRAW.useLibraw = libraw;
        scope.options.loadRAW.autoPreview = true;
        int w = 0, h = 0, hw = 0, hh = 0;
        // hw and hh receive the half-size dimensions. They become the preview size below and the
        // bounds of the pixel loop.
        ASSERT_TRUE(imageLoader::getRAWinfo(path, w, h, &hw, &hh, nullptr, nullptr, nullptr, false, false));
        rawLoadOptions dlg;
        dlg.prepareImage({path}, path, hw, hh, false, false);
        EXPECT_TRUE(probe::find<QLabel>(dlg, "decoderNote")->text().contains(libraw ? "LIBRAW" : "DCRAW"));
        rawLoadArea *canvas = probe::find<rawLoadWorkspace>(dlg, "view")->canvas();
        // The spy must be connected before show(), or a preview that arrives early would go
        // unnoticed and the wait would time out.
        QSignalSpy shown(&dlg, &rawLoadOptions::previewShown);
        dlg.show(); // auto preview starts on show
        ASSERT_TRUE(shown.wait(60000));
        EXPECT_TRUE(dlg.isEnabled());
        EXPECT_TRUE(canvas->hasImage());
        // Level 0 is read as packed 8-bit pixels with three channels, which makes hw * hh * 3
        // bytes without row padding.
        const uint8_t *px = static_cast<const uint8_t *>(dlg.previewPyramid().levels[0].data);
        double sum = 0;
        for (size_t i = 0; i < size_t(hw) * hh * 3; ++i)
            sum += px[i];
        // A mean above 5 out of 255 tells a decoded picture from a buffer that stayed black.
        EXPECT_GT(sum / (double(hw) * hh * 3), 5.0);

        // The eyedropper: choosing "selection" previews again; a click in the
        // image sets the sample point and previews with "-A".
        probe::find<QComboBox>(dlg, "whiteBalanceCombo")->setCurrentIndex(rawLoadOptions::AutoSelection);
        // Changing the combo is enough to start this preview; no button is pressed.
        ASSERT_TRUE(shown.wait(60000));
        EXPECT_TRUE(canvas->eyedropperEnabled());
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
        ASSERT_TRUE(shown.wait(60000));
        // The sample point is in preview pixels, which are half the size of the full image.
        const QPoint p = canvas->samplePoint();
        EXPECT_GE(p.x(), 0);
        EXPECT_GE(p.y(), 0);
        const QStringList args = dlg.getDcrawArguments(true);
        ASSERT_EQ(args.first(), "-A");
        // The "-A" box is in full-size pixels and centred on the point: x = 300 in the preview is
        // 600 in the image, so the box starts at 580 and is 40 wide.
        EXPECT_EQ(args[1], QString::number(2 * p.x() - 20));
        EXPECT_EQ(args[3], "40");
        dlg.reject();
    }
}

// The sequence moves on to the next file while a preview still decodes into
// the buffer that is about to be replaced: that preview is waited for and
// taken first, at once, and the dialog is ready for the next file.
TEST(rawLoadOptions, theNextFileTakesAPreviewStillDecodingFirst)
{
    LUMIDRA_REQUIRE_TESTDATA();
    optionsScope scope;
    const QString path = testSupport::testDataFile("raw/colorchart.dng");
    scope.options.loadRAW.autoPreview = true;
    int w = 0, h = 0, hw = 0, hh = 0;
    ASSERT_TRUE(imageLoader::getRAWinfo(path, w, h, &hw, &hh, nullptr, nullptr, nullptr, false, false));
    rawLoadOptions dlg;
    dlg.prepareImage({path, path}, path, hw, hh, false, false);
    QSignalSpy shown(&dlg, &rawLoadOptions::previewShown);
    dlg.show(); // the preview starts decoding
    // The dialog disables itself while a preview decodes. This also makes sure the next call
    // really meets a running decode.
    ASSERT_FALSE(dlg.isEnabled()) << "a preview decodes";
    // Half the earlier size is passed so that the width of level 0 tells the new buffer from the
    // old one.
    dlg.prepareImage({path, path}, path, hw / 2, hh / 2, false, false);
    // There is no wait between the call and this check, so the signal must have been emitted
    // inside prepareImage, before it returned.
    EXPECT_EQ(shown.count(), 1) << "the running preview was taken first";
    EXPECT_TRUE(dlg.isEnabled());
    EXPECT_EQ(dlg.previewPyramid().levels[0].width, hw / 2);
    // The next preview runs as the first did.
    probe::find<QComboBox>(dlg, "whiteBalanceCombo")->setCurrentIndex(rawLoadOptions::AutoWhole);
    // A further signal shows that taking the first preview early left the dialog able to start
    // another.
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_TRUE(dlg.isEnabled());
    dlg.reject();
}

// A zoom chosen with the wheel stays through the previews that follow: a
// click on the preview decodes it again (and every release is a click), and
// each preview used to put the zoom back to the fit. Another file starts at
// the fit again.
TEST(rawLoadOptions, theWheelZoomOutlastsTheNextPreviews)
{
    LUMIDRA_REQUIRE_TESTDATA();
    optionsScope scope;
    scope.options.loadRAW.autoPreview = true;
    // The wheel event below carries no modifier, so zooming must not require Ctrl.
    scope.options.misc.zoomWithCtrl = false;
    const QString path = testSupport::testDataFile("raw/colorchart.dng");
    int w = 0, h = 0, hw = 0, hh = 0;
    ASSERT_TRUE(imageLoader::getRAWinfo(path, w, h, &hw, &hh, nullptr, nullptr, nullptr, false, false));
    rawLoadOptions dlg;
    dlg.prepareImage({path, path}, path, hw, hh, false, false);
    rawLoadArea *canvas = probe::find<rawLoadWorkspace>(dlg, "view")->canvas();
    zoomWidget *zoom = probe::find<zoomWidget>(dlg, "zoom");
    ASSERT_NE(zoom, nullptr);
    QSignalSpy shown(&dlg, &rawLoadOptions::previewShown);
    dlg.show();
    ASSERT_TRUE(shown.wait(60000));
    ASSERT_TRUE(zoom->isFit());
    // The slider position of the fit is the baseline that the wheel has to exceed.
    const int fit = zoom->zoomSlider()->value();
    // Sends one wheel notch (120 units) at the canvas centre. sendEvent delivers it before
    // returning, so the slider can be read straight away.
    auto wheelIn = [canvas] {
        const QPointF at(canvas->rect().center());
        QWheelEvent e(at, QPointF(canvas->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &e);
    };
    // The second round starts from the zoom the first one left, so a zoom that survives just one
    // preview is caught as well.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        wheelIn();
        const int zoomed = zoom->zoomSlider()->value();
        ASSERT_GT(zoomed, fit);
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
        ASSERT_TRUE(shown.wait(60000)) << "a click previews again";
        EXPECT_EQ(zoom->zoomSlider()->value(), zoomed) << "the preview reset the zoom";
    }
    // The fit chosen again is followed again.
    zoom->setFit();
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_TRUE(zoom->isFit());
    // The next file starts fitted.
    wheelIn();
    // Without this check the final isFit() could pass simply because the wheel had done nothing.
    ASSERT_FALSE(zoom->isFit());
    // The automatic preview starts on show, so the dialog is hidden, given its file and shown
    // again. File and size are unchanged, so the return to the fit does not depend on a different
    // picture.
    dlg.hide();
    dlg.prepareImage({path, path}, path, hw, hh, false, false);
    dlg.show();
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_TRUE(zoom->isFit());
    dlg.reject();
}

// Follows the colour space and the noise settings between the stored options and the dialog, for
// OK, Cancel and an explicit save.
TEST(hdrLoadOptions, colourSpaceAndNoiseFilter)
{
    optionsScope scope;
    // Neither the 1 shown for sRGB nor the 4 set below, so whichever value ended up stored could
    // be told apart.
    scope.options.loadHDR.colorSpace = 3;
    {
        // Colour management off: the group is greyed and shows sRGB; OK
        // leaves the stored colour space alone.
        scope.options.colorManagement.enabled = false;
        hdrLoadOptions dlg;
        // Queued before exec() and run inside it; the click on OK is what lets exec() return.
        QTimer::singleShot(0, [&] {
            EXPECT_FALSE(probe::find<QGroupBox>(dlg, "colorSpaceGroup")->isEnabled());
            EXPECT_EQ(dlg.colorSpace(), 1);
            dlg.setColorSpace(4);
            probe::find<QPushButton>(dlg, "okButton")->click();
        });
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
        EXPECT_EQ(scope.options.loadHDR.colorSpace, 3);
    }
    {
        // On: opens on the stored choice ("As embedded" for 0); OK stores it.
        scope.options.colorManagement.enabled = true;
        // The stored value is set before the dialog is built, because the dialog opens on it.
        scope.options.loadHDR.colorSpace = 0;
        hdrLoadOptions dlg;
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(probe::find<QGroupBox>(dlg, "colorSpaceGroup")->isEnabled());
            EXPECT_EQ(probe::find<QComboBox>(dlg, "colorSpaceCombo")->currentText(), "As embedded");
            dlg.setColorSpace(2);
            probe::find<QPushButton>(dlg, "okButton")->click();
        });
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
        EXPECT_EQ(scope.options.loadHDR.colorSpace, 2);
    }
    {
        // Cancel changes nothing and tells the loader to stop.
        hdrLoadOptions dlg;
        QTimer::singleShot(0, [&] {
            dlg.setColorSpace(4);
            probe::find<QPushButton>(dlg, "cancelButton")->click();
        });
        // The 2 stored by the previous block must survive, although 4 was selected before Cancel.
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        EXPECT_EQ(scope.options.loadHDR.colorSpace, 2);
    }
    // The embedded noise group reads and writes its own kind's settings.
    scope.options.loadHDR.noiseFilter = false;
    // Loading and generating get different strengths, 5 and 2, so a mix-up of the two settings
    // would show.
    scope.options.loadHDR.noiseFilterStrength = 5;
    scope.options.generateHDR.noiseFilterStrength = 2;
    hdrLoadOptions dlg;
    auto *noise = probe::find<genHDR_denoise>(dlg, "hdrLoadDenoise");
    ASSERT_NE(noise, nullptr);
    EXPECT_FALSE(noise->isChecked());
    EXPECT_EQ(probe::find<slider>(*noise, "noiseStrength")->value(), 5);
    probe::find<slider>(*noise, "noiseStrength")->setValue(7);
    dlg.setPanorama(true);
    // The choice is read from the widgets: 7 is returned while the option still holds 5, until
    // saveNoiseFilter() writes it.
    EXPECT_EQ(dlg.noiseFilter().strength, 7);
    EXPECT_EQ(scope.options.loadHDR.noiseFilterStrength, 5) << "reading the choice stores nothing";
    dlg.saveNoiseFilter();
    EXPECT_EQ(scope.options.loadHDR.noiseFilterStrength, 7);
    EXPECT_EQ(scope.options.generateHDR.noiseFilterStrength, 2);
    EXPECT_TRUE(dlg.panorama());
}

// The preview is the dialog's while it is open: closed by any of its ways
// out, the dialog gives the buffer back (it was kept until the next RAW
// file, for the rest of the session), and the next opening decodes and
// shows a preview again. A sample point taken with
// the eyedropper still reaches the switch list once the dialog is closed.
TEST(rawLoadOptions, aClosedDialogGivesThePreviewBack)
{
    LUMIDRA_REQUIRE_TESTDATA();
    optionsScope scope;
    scope.options.loadRAW.autoPreview = true;
    const QString path = testSupport::testDataFile("raw/colorchart.dng");
    int w = 0, h = 0, hw = 0, hh = 0;
    ASSERT_TRUE(imageLoader::getRAWinfo(path, w, h, &hw, &hh, nullptr, nullptr, nullptr, false, false));
    rawLoadOptions dlg;
    rawLoadArea *canvas = probe::find<rawLoadWorkspace>(dlg, "view")->canvas();
    QSignalSpy shown(&dlg, &rawLoadOptions::previewShown);
    // Opens the dialog at the given size and waits for a decoded preview. A failed ASSERT in here
    // leaves just the lambda, so callers check HasFatalFailure() before going on.
    const auto open = [&](int width, int height) {
        dlg.prepareImage({path, path}, path, width, height, false, false);
        dlg.show();
        ASSERT_TRUE(shown.wait(60000));
        ASSERT_TRUE(canvas->hasImage());
        const pyramid &p = dlg.previewPyramid();
        ASSERT_EQ(p.levels[0].width, width);
        const uint8_t *px = static_cast<const uint8_t *>(p.levels[0].data);
        double sum = 0;
        for (size_t i = 0; i < size_t(width) * height * 3; ++i)
            sum += px[i];
        EXPECT_GT(sum / (double(width) * height * 3), 5.0) << "a decoded preview is shown";
    };
    // The first openings make what the dialog keeps for good (its window's
    // and its view's buffers; the second one still adds some).
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        open(hw, hh);
        ASSERT_FALSE(HasFatalFailure());
        dlg.reject();
    }
    // Size of level 0 in bytes, the yardstick for both heap checks: 1000 x 800 pixels would make
    // 2,400,000.
    const size_t previewBytes = size_t(hw) * hh * 3;
    // The ways out with the result each must give; "another file" picks index 1, hence 101. The
    // sample point row comes last because it leaves white balance on selection.
    const struct {
        const char *way;
        int result;
    } closings[] = {{"Cancel", QDialog::Rejected}, {"OK", QDialog::Accepted}, {"Escape", QDialog::Rejected},
                    {"another file", 101}, {"OK with a sample point", QDialog::Accepted}};
    for (const auto &c : closings) {
        SCOPED_TRACE(c.way);
        const std::string way = c.way;
        // Measured with the dialog closed, to compare with the state after the next closing.
        const size_t before = settledHeapInUse();
        open(hw, hh);
        ASSERT_FALSE(HasFatalFailure());
        const size_t whileOpen = settledHeapInUse();
        if (way == "Cancel") {
            QTest::mouseClick(probe::find<QPushButton>(dlg, "cancelButton"), Qt::LeftButton);
        } else if (way == "OK") {
            QTest::mouseClick(probe::find<QPushButton>(dlg, "okButton"), Qt::LeftButton);
        } else if (way == "Escape") {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        } else if (way == "another file") {
            probe::find<QComboBox>(dlg, "fileChooser")->setCurrentIndex(1);
        } else {
            probe::find<QComboBox>(dlg, "whiteBalanceCombo")->setCurrentIndex(rawLoadOptions::AutoSelection);
            // Two previews follow in this branch, one for the changed combo and one for the click,
            // and each is awaited before the next input.
            ASSERT_TRUE(shown.wait(60000));
            QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
            ASSERT_TRUE(shown.wait(60000));
            QTest::mouseClick(probe::find<QPushButton>(dlg, "okButton"), Qt::LeftButton);
            // Read after OK has closed the dialog: the sample point must outlive the preview
            // buffer it was picked from.
            const QStringList args = dlg.getDcrawArguments(false);
            ASSERT_FALSE(args.isEmpty());
            EXPECT_EQ(args.first(), "-A") << qPrintable(args.join(' '));
            EXPECT_EQ(args.value(1), QString::number(2 * canvas->samplePoint().x() - 20));
        }
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), c.result);
        EXPECT_FALSE(canvas->hasImage()) << "the view still shows the given-back buffer";
        const size_t after = settledHeapInUse();
        // Closing must free at least the whole of level 0. With 2,400,000 bytes of preview, the
        // heap has to shrink by that much or more.
        EXPECT_GE(whileOpen, after + previewBytes)
            << "closing gave back " << (whileOpen - std::min(after, whileOpen)) / 1024 << " KiB";
        // Compared with the state before opening, less than a quarter of a preview may remain,
        // 600,000 bytes in the same example. The std::min in the message keeps the unsigned
        // subtraction from wrapping when less is held than before.
        EXPECT_LT(after, before + previewBytes / 4)
            << "more held after closing: " << (after - std::min(after, before)) / 1024 << " KiB";
    }
}
