/*
 * Checks the save dialog, its JPEG and TIFF panels and the resize group. The file name decides
 * which panel a dialog gets; the panel fills itself from the published settings, and saving or
 * going on to the external editor writes the values back. Batch-style values go in and out through
 * setChoices and choices instead. Each test first publishes a settings record with optionsScope,
 * which has to outlive the dialogs built after it.
 */
#include "app/programOptionsSettings.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "windowProbe.h"
#include "widgets/saveDialogs.h"
#include "widgets/slider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

// A settings record published for the dialogs while the test runs.
struct optionsScope {
    programOptionsSettings options;
    optionsScope() { optionsInstance = &options; }
    // The body of the destructor runs before the members are destroyed, so the global never points
    // to a dead record.
    ~optionsScope() { optionsInstance = nullptr; }
};

} // namespace

TEST(saveDialogs, formatFollowsTheNameAndPngHasNoPanel)
{
    optionsScope scope;
    // The extension decides, whatever its case; a name without one is treated as PNG. The format
    // numbers are 0 for JPEG, 1 for TIFF and 2 for PNG.
    const struct { const char *name; int format; bool jpeg; bool tiff; const char *title; } cases[] = {
        {"/x/a.JPG", 0, true, false, "Save as JPEG"},
        {"/x/a.tiff", 1, false, true, "Save as TIFF"},
        {"/x/a.png", 2, false, false, "Save as PNG"},
        {"/x/a", 2, false, false, "Save as PNG"},
    };
    for (const auto &c : cases) {
        saveResult dialog(nullptr, c.name);
        EXPECT_EQ(dialog.format, c.format) << c.name;
        EXPECT_EQ(probe::findAll<saveOptsJpeg>(dialog).size() == 1, c.jpeg) << c.name;
        EXPECT_EQ(probe::findAll<saveOptsTiff>(dialog).size() == 1, c.tiff) << c.name;
        // There are choices exactly when there is a panel to hold them.
        EXPECT_EQ(dialog.hasChoices(), c.jpeg || c.tiff) << c.name;
        EXPECT_EQ(dialog.windowTitle(), QString(c.title));
    }
}

TEST(saveDialogs, panelsStartFromTheSettingsAndWriteThemBack)
{
    optionsScope scope;
    // A reference into the published record, so the values the dialogs write back can be read here
    // directly.
    auto &s = scope.options.savingResult;
    s.jpegQuality = 85;
    // Bit depth counts from one, so 2 is shown at index 1; compression is the index itself.
    s.tiffBitDepth = 2;
    s.tiffCompression = 1;
    s.transferExif = true;
    s.transferExifGPS = true;
    s.convertToSrgb = true;
    s.dpi = 240;
    // Set before the dialog is built, because the sRGB box is expected to be disabled from the
    // start.
    scope.options.colorManagement.enabled = false;

    {
        saveResult dialog(nullptr, "a.jpg");
        saveOptsJpeg *p = probe::find<saveOptsJpeg>(dialog, "jpegPanel");
        slider *quality = probe::find<slider>(*p, "quality");
        QSpinBox *dpi = probe::find<QSpinBox>(*p, "dpiBox");
        QCheckBox *transferExif = probe::find<QCheckBox>(*p, "transferExifCheck");
        QCheckBox *gps = probe::find<QCheckBox>(*p, "gpsCheck");
        QCheckBox *srgb = probe::find<QCheckBox>(*p, "srgbCheck");
        EXPECT_EQ(int(quality->value()), 85);
        EXPECT_EQ(dpi->value(), 240);
        EXPECT_TRUE(transferExif->isChecked());
        EXPECT_TRUE(gps->isEnabled());
        // Without colour management the sRGB box is disabled but keeps its state.
        EXPECT_FALSE(srgb->isEnabled());
        EXPECT_TRUE(srgb->isChecked());
        // Unchecking transfer EXIF disables GPS, which keeps its check state.
        transferExif->setChecked(false);
        EXPECT_FALSE(gps->isEnabled());
        EXPECT_TRUE(gps->isChecked());
        quality->setValue(92);
        dpi->setValue(72);
        // Saving writes the panel back to the settings and ends the dialog with result 1.
        dialog.saveSlot();
        EXPECT_EQ(dialog.result(), 1);
    }
    EXPECT_EQ(s.jpegQuality, 92);
    EXPECT_EQ(s.dpi, 72);
    EXPECT_FALSE(s.transferExif);
    // The GPS box was disabled but still checked, and its check state is what gets stored. Turning
    // EXIF back on later thus brings the earlier GPS choice back.
    EXPECT_TRUE(s.transferExifGPS);
    EXPECT_TRUE(s.convertToSrgb);

    {
        saveResult dialog(nullptr, "a.tif");
        saveOptsTiff *p = probe::find<saveOptsTiff>(dialog, "tiffPanel");
        QComboBox *bitDepth = probe::find<QComboBox>(*p, "bitDepthCombo");
        QComboBox *compression = probe::find<QComboBox>(*p, "compressionCombo");
        EXPECT_EQ(bitDepth->currentIndex(), 1);
        EXPECT_EQ(compression->currentIndex(), 1);
        // The JPEG dialog stored transfer EXIF as off, and the TIFF panel starts from that same
        // setting.
        EXPECT_FALSE(probe::find<QCheckBox>(*p, "gpsCheck")->isEnabled());
        bitDepth->setCurrentIndex(0);
        compression->setCurrentIndex(2);
        // Going on to the external editor stores the panel too, but ends with result 2 so that the
        // caller can tell the two apart.
        dialog.extEditorSlot();
        EXPECT_EQ(dialog.result(), 2);
    }
    EXPECT_EQ(s.tiffBitDepth, 1);
    EXPECT_EQ(s.tiffCompression, 2);

    // PNG stores nothing.
    {
        saveResult dialog(nullptr, "a.png");
        // Changed after the dialog was built: a save that wrote back values taken at the start
        // would overwrite the 111.
        s.dpi = 111;
        dialog.saveSlot();
    }
    EXPECT_EQ(s.dpi, 111);
}

TEST(saveDialogs, resizeKeepsTheAspectRatioAndNeverEnlarges)
{
    optionsScope scope;
    resizeResult group;
    EXPECT_FALSE(group.isChecked());
    // Sets both the upper limits and the 4:3 ratio that the two boxes keep between them.
    group.setResultSize(4000, 3000);
    QSpinBox *widthBox = probe::find<QSpinBox>(group, "resizeWidth");
    QSpinBox *heightBox = probe::find<QSpinBox>(group, "resizeHeight");
    EXPECT_EQ(widthBox->value(), 4000);
    EXPECT_EQ(heightBox->value(), 3000);
    widthBox->setValue(1000);
    // 1000 * 3000 / 4000 = 750.
    EXPECT_EQ(heightBox->value(), 750);
    heightBox->setValue(600);
    // The ratio works from either box: 600 * 4000 / 3000 = 800.
    EXPECT_EQ(widthBox->value(), 800);
    widthBox->setValue(5000);   // beyond the result's width
    // 5000 is cut to the limit of 4000, and the height follows the cut value, not the typed one.
    EXPECT_EQ(widthBox->value(), 4000);
    EXPECT_EQ(heightBox->value(), 3000);
}

// The values the window sets for a batch task, the external editor or the
// automatic run are what the panel then shows and hands back; the TIFF
// indexes stay in their lists, and the JPEG resize group keeps its state.
TEST(saveDialogs, choicesGoToThePanelAndBack)
{
    optionsScope scope;
    saveFormatChoices_t c;
    c.jpegQuality = 77;
    c.tiffCompression = 2;
    c.tiffBitDepth = 2;
    c.transferExif = true;
    c.transferExifGps = true;
    c.convertToSrgb = true;
    c.dpi = 150;
    {
        saveResult dialog(nullptr, "a.jpg");
        dialog.setResultSize(4000, 3000);
        // The size has to be known first, since it sets the limits for the 1000x750 given here.
        dialog.setResize(true, 1000, 750);
        // The resize fields of c were not filled in above, so the resize values read back can only
        // come from setResize.
        dialog.setChoices(c);
        const saveFormatChoices_t got = dialog.choices();
        EXPECT_EQ(got.jpegQuality, 77);
        EXPECT_TRUE(got.transferExif && got.transferExifGps && got.convertToSrgb);
        EXPECT_EQ(got.dpi, 150);
        EXPECT_TRUE(got.resize);
        EXPECT_EQ(got.resizeWidth, 1000);
        EXPECT_EQ(got.resizeHeight, 750);
        EXPECT_EQ(int(probe::find<slider>(dialog, "quality")->value()), 77);
        EXPECT_TRUE(probe::find<QGroupBox>(dialog, "resizeGroup")->isChecked());
    }
    // Values outside the lists are pulled to the nearest entry: compression 7 becomes 2 and -1
    // becomes 0, while bit depth 5 becomes 2 and 0 becomes 1.
    const struct { int compression, bits, shownCompression, shownBits; } tiffRows[] = {
        {2, 2, 2, 2}, {0, 1, 0, 1}, {7, 5, 2, 2}, {-1, 0, 0, 1}};
    for (const auto &r : tiffRows) {
        saveResult dialog(nullptr, "a.tif");
        c.tiffCompression = r.compression;
        c.tiffBitDepth = r.bits;
        c.transferExif = false;
        dialog.setChoices(c);
        const saveFormatChoices_t got = dialog.choices();
        EXPECT_EQ(got.tiffCompression, r.shownCompression) << r.compression;
        EXPECT_EQ(got.tiffBitDepth, r.shownBits) << r.bits;
        EXPECT_FALSE(got.transferExif);
        EXPECT_FALSE(probe::find<QCheckBox>(dialog, "gpsCheck")->isEnabled()) << "GPS follows the EXIF box";
    }
    saveResult png(nullptr, "a.png");
    png.setChoices(c); // no panel: nothing to show
    EXPECT_FALSE(png.hasChoices());
}

TEST(saveDialogs, externalEditorButtonFollowsTheSetting)
{
    optionsScope scope;
    for (bool enabled : {false, true}) {
        // Set before the dialog is built, and a new dialog is made for each state.
        scope.options.externalEditor.enabled = enabled;
        saveResult dialog(nullptr, "a.jpg");
        // isVisible() is false for any child of a window that isn't shown, so the dialog has to be
        // on screen.
        dialog.show();
        EXPECT_EQ(probe::find<QPushButton>(dialog, "extEditorButton")->isVisible(), enabled);
        dialog.done(0);
    }
}

// The quality is set with keys and saved with Return: the bar that was
// clicked keeps the arrow keys and hands Return to the dialog, whose Save
// button takes it. Twice, the second time from the stored quality and
// against the end of the range.
TEST(saveDialogs, returnOnTheQualityBarSavesTheQualityTheKeysSet)
{
    optionsScope scope;
    scope.options.savingResult.jpegQuality = 85;
    // Each row starts from the quality the one before it saved: 85 less two steps is 83, Home goes
    // to 70, Down at 70 has nowhere to go, and End gives 100.
    const struct { Qt::Key key; int presses; int saved; } rows[] = {
        {Qt::Key_Left, 2, 83}, {Qt::Key_Home, 2, 70}, {Qt::Key_Down, 3, 70}, {Qt::Key_End, 1, 100}};
    int stored = 85;
    for (const auto &r : rows) {
        SCOPED_TRACE(int(r.key));
        saveResult dialog(nullptr, "a.jpg");
        bool barKeptTheKeys = false;
        // Set up before exec(), which doesn't return until the dialog is closed; the steps inside
        // run while it is open.
        onModal([&](QWidget *w) {
            slider *quality = probe::find<slider>(*w, "quality");
            myQSlider *bar = quality->sliderWidget();
            // Keyboard focus needs an active window, and focusWidget() below depends on it.
            QApplication::setActiveWindow(w);
            // A press on the handle itself: it does not move the value.
            const int x = bar->handleLength() / 2 +
                          (bar->width() - bar->handleLength()) * (bar->value() - bar->minimum()) /
                              (bar->maximum() - bar->minimum());
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, bar->height() / 2));
            ASSERT_EQ(int(quality->value()), stored);
            // Keys go to whichever widget has the focus, not to the bar by name, so a focus that
            // moved away would be noticed.
            for (int i = 0; i < r.presses; ++i)
                QTest::keyClick(QApplication::focusWidget(), r.key);
            // Noted before Return, because closing the dialog takes the focus away.
            barKeptTheKeys = bar->hasFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCoreApplication::processEvents();
            // If Return didn't close the dialog, Cancel does, so the test fails on the result and
            // doesn't hang in exec().
            if (w->isVisible())
                probe::find<QPushButton>(*w, "cancelButton")->click();
        });
        EXPECT_EQ(dialog.exec(), 1);
        EXPECT_TRUE(barKeptTheKeys);
        EXPECT_EQ(scope.options.savingResult.jpegQuality, r.saved);
        stored = scope.options.savingResult.jpegQuality;
    }
}
