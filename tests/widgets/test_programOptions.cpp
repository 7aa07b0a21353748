// The program options dialog: every control shows its setting, OK writes
// every one back into the record and the store, the path checks stop OK, the
// free-space text, and the live tone-mapping rule.

#include "app/programOptionsSettings.h"
#include "platform/platformSettings.h"
#include "widgetTestSupport.h"
#include "windowProbe.h"
#include "widgets/pathEdit.h"
#include "widgets/programOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The dialog's controls as a person finds them: by what each is called.
struct controls_t {
    explicit controls_t(const programOptions &d) : dialog(d) {}
    // Has to stay ahead of the pointers: their initialisers read it, and members are initialised
    // in the order of declaration.
    const programOptions &dialog;
    // The widgets belong to the dialog, so these pointers are good only while it lives. The tests
    // therefore declare the dialog first and the controls after it.
    QTabWidget *tabs = probe::find<QTabWidget>(dialog, "tabs");
    QRadioButton *systemTemp = probe::find<QRadioButton>(dialog, "systemTemp");
    QRadioButton *userDir = probe::find<QRadioButton>(dialog, "userDir");
    pathEdit *scratchPath = probe::find<pathEdit>(dialog, "scratchPath");
    QLabel *freeSpaceLabel = probe::find<QLabel>(dialog, "freeSpaceLabel");
    QComboBox *coreCount = probe::find<QComboBox>(dialog, "coreCount");
    QComboBox *resample = probe::find<QComboBox>(dialog, "resample");
    QCheckBox *liveAntiAliasing = probe::find<QCheckBox>(dialog, "liveAntiAliasing");
    QCheckBox *liveToneMapping = probe::find<QCheckBox>(dialog, "liveToneMapping");
    QCheckBox *liveWhileZooming = probe::find<QCheckBox>(dialog, "liveWhileZooming");
    QCheckBox *editorEnabled = probe::find<QCheckBox>(dialog, "editorEnabled");
    pathEdit *editorPath = probe::find<pathEdit>(dialog, "editorPath");
    QLineEdit *editorArgs = probe::find<QLineEdit>(dialog, "editorArgs");
    QComboBox *editorCompression = probe::find<QComboBox>(dialog, "editorCompression");
    QComboBox *editorBitDepth = probe::find<QComboBox>(dialog, "editorBitDepth");
    QCheckBox *editorGps = probe::find<QCheckBox>(dialog, "editorGps");
    QCheckBox *editorSrgb = probe::find<QCheckBox>(dialog, "editorSrgb");
    QSpinBox *editorDpi = probe::find<QSpinBox>(dialog, "editorDpi");
    QLineEdit *outputName = probe::find<QLineEdit>(dialog, "outputName");
    QComboBox *hdrFormat = probe::find<QComboBox>(dialog, "hdrFormat");
    QCheckBox *hdrNormalize = probe::find<QCheckBox>(dialog, "hdrNormalize");
    QCheckBox *hdrDeflate = probe::find<QCheckBox>(dialog, "hdrDeflate");
    QCheckBox *saveToSourceDir = probe::find<QCheckBox>(dialog, "saveToSourceDir");
    QCheckBox *removeExpTime = probe::find<QCheckBox>(dialog, "removeExpTime");
    QComboBox *rawDecoder = probe::find<QComboBox>(dialog, "rawDecoder");
    QCheckBox *resetColorAdjustment = probe::find<QCheckBox>(dialog, "resetColorAdjustment");
    QCheckBox *showFileOpen = probe::find<QCheckBox>(dialog, "showFileOpen");
    QCheckBox *autoLdr = probe::find<QCheckBox>(dialog, "autoLdr");
    QCheckBox *zoomWithCtrl = probe::find<QCheckBox>(dialog, "zoomWithCtrl");
    QCheckBox *nativeDialogs = probe::find<QCheckBox>(dialog, "nativeDialogs");
};

// Gives each test an empty store and a new settings record, published through the global
// optionsInstance. The fixture owns the record; the global only points to it.
class programOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Emptied before the record is built, so that nothing an earlier test stored can show up
        // in this one.
        platformSettings()->clear();
        options = std::make_unique<programOptionsSettings>();
        optionsInstance = options.get();
    }
    void TearDown() override
    {
        // The record is freed with the fixture, after TearDown, so the global has to let go of it
        // first.
        optionsInstance = nullptr;
        platformSettings()->clear();
    }
    std::unique_ptr<programOptionsSettings> options;
};

} // namespace

// Follows the settings the whole way round: record to controls, changed controls through OK back
// to the record, then on to the store. The values set first differ from the ones set later, so a
// control that isn't written back shows up as a stale value.
TEST_F(programOptionsTest, everySettingRoundTrips)
{
    // Points to the same record as optionsInstance, so what OK writes can be read here without
    // asking the dialog.
    programOptionsSettings *o = options.get();
    const QString scratch = testSupport::freshDir("scratch");
    o->scratchpad.standard = false;
    o->scratchpad.path = QDir::toNativeSeparators(scratch);
    o->performance.coreCount = 1;
    o->performance.coreCountBatch = 1;
    o->performance.liveAntiAliasing = true;
    o->performance.liveToneMapping = true;
    o->performance.liveToneMappingWhileZoomingAndPanning = true;
    // The record holds the divisor and not the list index: 4 is shown as "1/4", and index 1 is
    // later written back as 2.
    o->performance.resample = 4;
    o->externalEditor.enabled = true;
    // The path has to name a file that exists, because OK refuses an enabled editor whose file is
    // missing.
    o->externalEditor.path = "/bin/sh";
    o->externalEditor.args = "\"%R\" -x";
    o->externalEditor.compression = 2;
    // Bit depth counts from one while its list counts from zero, so 2 appears at index 1. The
    // compression above is the list index itself.
    o->externalEditor.bitDepth = 2;
    o->externalEditor.transferExif = true;
    o->externalEditor.transferExifGPS = false;
    o->externalEditor.convertToSrgb = true;
    o->externalEditor.dpi = 600;
    o->savingResult.defaultOutputFileName = "%F_test";
    o->savingResult.hdrFormat = 2;
    o->savingResult.hdrNormalize = true;
    o->savingResult.hdrFormatTiffCompression = true;
    o->savingResult.saveToSourceDirByDefault = true;
    o->savingResult.hdrRemoveExpTime = false;
    o->loadRAW.useLibraw = true;
    o->newProject.resetColorAdjustment = true;
    o->newProject.showFileOpen = true;
    o->newProject.autoLDR = true;
    o->misc.zoomWithCtrl = true;
    o->openSaveDialogs.native = true;
    programOptionsSettings::writeSettings();

    // Created before the dialog so that it is in place for any message the dialog brings up.
    messageRecorder boxes;
    programOptions d(nullptr, nullptr);
    d.show();
    const controls_t ui(d);
    EXPECT_TRUE(ui.userDir->isChecked());
    // Both sides are brought to forward slashes and a clean form, since the edit may show native
    // separators.
    EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(ui.scratchPath->path())), QDir::cleanPath(scratch));
    EXPECT_EQ(ui.coreCount->currentIndex(), 0);
    EXPECT_TRUE(ui.liveAntiAliasing->isChecked());
    EXPECT_TRUE(ui.liveWhileZooming->isChecked());
    EXPECT_EQ(ui.resample->currentText(), "1/4");
    EXPECT_TRUE(ui.editorEnabled->isChecked());
    EXPECT_EQ(ui.editorArgs->text(), "\"%R\" -x");
    EXPECT_EQ(ui.editorCompression->currentIndex(), 2);
    EXPECT_EQ(ui.editorBitDepth->currentIndex(), 1);
    EXPECT_FALSE(ui.editorGps->isChecked());
    EXPECT_EQ(ui.editorDpi->value(), 600);
    EXPECT_EQ(ui.outputName->text(), "%F_test");
    EXPECT_EQ(ui.hdrFormat->currentIndex(), 2);
    // isHidden() asks about the box's own state. isVisible() would also be false whenever the box
    // sits on a tab that isn't the current one.
    EXPECT_FALSE(ui.hdrDeflate->isHidden());
    EXPECT_TRUE(ui.saveToSourceDir->isChecked());
    EXPECT_FALSE(ui.removeExpTime->isChecked());
    // A flag shown as a list: index 1 stands for useLibraw being true, and index 0 set below turns
    // it off.
    EXPECT_EQ(ui.rawDecoder->currentIndex(), 1);
    for (QCheckBox *c : {ui.resetColorAdjustment, ui.showFileOpen, ui.autoLdr, ui.zoomWithCtrl, ui.nativeDialogs})
        EXPECT_TRUE(c->isChecked()) << c->text().toStdString();

    // Every control changed, then OK.
    ui.systemTemp->setChecked(true);
    ui.liveAntiAliasing->setChecked(false);
    ui.resample->setCurrentIndex(1);
    ui.editorArgs->setText("%R");
    ui.editorCompression->setCurrentIndex(1);
    ui.editorBitDepth->setCurrentIndex(0);
    ui.editorGps->setChecked(true);
    ui.editorSrgb->setChecked(false);
    ui.editorDpi->setValue(72);
    ui.outputName->setText("%C%L_x%P");
    ui.hdrFormat->setCurrentIndex(0);
    // The box follows the format at once, before OK: shown for index 2, hidden for index 0.
    EXPECT_TRUE(ui.hdrDeflate->isHidden());
    ui.hdrNormalize->setChecked(false);
    ui.saveToSourceDir->setChecked(false);
    ui.removeExpTime->setChecked(true);
    ui.rawDecoder->setCurrentIndex(0);
    for (QCheckBox *c : {ui.resetColorAdjustment, ui.showFileOpen, ui.autoLdr, ui.zoomWithCtrl, ui.nativeDialogs})
        c->setChecked(false);
    d.writeSettingsAndClose();
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
    // All recorded texts are joined, so the check holds whatever other messages came and in
    // whichever order.
    EXPECT_TRUE(boxes.texts().join("|").contains("temporary directory change")) << boxes.texts().join("|").toStdString();

    EXPECT_TRUE(o->scratchpad.standard);
    EXPECT_FALSE(o->performance.liveAntiAliasing);
    // Index 1 comes back as the divisor 2.
    EXPECT_EQ(o->performance.resample, 2);
    EXPECT_EQ(o->externalEditor.args, "%R");
    EXPECT_EQ(o->externalEditor.compression, 1);
    // Index 0 comes back as 1, the reverse of the shift seen when the dialog was filled.
    EXPECT_EQ(o->externalEditor.bitDepth, 1);
    EXPECT_TRUE(o->externalEditor.transferExifGPS);
    EXPECT_FALSE(o->externalEditor.convertToSrgb);
    EXPECT_EQ(o->externalEditor.dpi, 72);
    EXPECT_EQ(o->savingResult.defaultOutputFileName, "%C%L_x%P");
    EXPECT_EQ(o->savingResult.hdrFormat, 0);
    EXPECT_FALSE(o->savingResult.hdrNormalize);
    EXPECT_FALSE(o->savingResult.saveToSourceDirByDefault);
    EXPECT_TRUE(o->savingResult.hdrRemoveExpTime);
    EXPECT_FALSE(o->loadRAW.useLibraw);
    EXPECT_FALSE(o->newProject.resetColorAdjustment || o->newProject.showFileOpen || o->newProject.autoLDR
                 || o->misc.zoomWithCtrl || o->openSaveDialogs.native);
    // ... and they reached the store.
    auto store = platformSettings();
    // Read by key straight from the store, so a value that reached only the record would fail
    // here.
    EXPECT_EQ(store->value("ExternalEditor/Dpi").toInt(), 72);
    EXPECT_EQ(store->value("SavingResult/DefaultOutputFileName").toString(), "%C%L_x%P");
    EXPECT_EQ(store->value("Performance/Resample").toInt(), 2);
    EXPECT_FALSE(store->value("OpenSaveDialogs/Native").toBool());

    // Cancel after a new show leaves the record as OK left it.
    programOptions again(nullptr, nullptr);
    again.show();
    const controls_t againUi(again);
    // A new dialog starts from the values that the first one's OK left behind, not from the ones
    // set at the top of the test.
    EXPECT_EQ(againUi.editorDpi->value(), 72);
    againUi.editorDpi->setValue(300);
    // Closing without OK drops the 300 typed into the spin box.
    again.close();
    EXPECT_EQ(o->externalEditor.dpi, 72);
}

// Runs two refusals one after the other on the same dialog. Each has to name the problem, put the
// control back to a setting that works, and turn to the tab concerned, while the dialog stays
// unaccepted.
TEST_F(programOptionsTest, missingPathsStopOk)
{
    messageRecorder boxes;
    // With the editor off, the first OK can be stopped only by the folder.
    options->externalEditor.enabled = false;
    programOptionsSettings::writeSettings();
    programOptions d(nullptr, nullptr);
    d.show();
    const controls_t ui(d);
    // A user folder that has gone: error, back to the system folder, first tab.
    const QString gone = testSupport::freshDir("gone");
    // The folder is entered while it still exists and removed afterwards, so its absence has to be
    // found by the check made on OK.
    ui.userDir->setChecked(true);
    ui.scratchPath->lineEdit()->setText(gone);
    QDir(gone).removeRecursively();
    // Starting from another tab makes the jump to the first one visible.
    ui.tabs->setCurrentIndex(2);
    d.writeSettingsAndClose();
    // Stops the test here if no message came, because last() needs a list that isn't empty.
    ASSERT_FALSE(boxes.texts().isEmpty());
    EXPECT_EQ(boxes.texts().last(), "Directory does not exist. Switched to standard temp directory.");
    EXPECT_TRUE(ui.systemTemp->isChecked());
    EXPECT_EQ(ui.tabs->currentIndex(), 0);
    EXPECT_NE(d.result(), int(QDialog::Accepted));
    EXPECT_TRUE(options->scratchpad.standard);

    // An editor that does not exist: error, editor disabled, tab 3.
    ui.editorEnabled->setChecked(true);
    ui.editorPath->lineEdit()->setText(testSupport::scratchDir() + "/no-such-editor");
    d.writeSettingsAndClose();
    EXPECT_EQ(boxes.texts().last(), "File does not exist. External editor is disabled.");
    EXPECT_FALSE(ui.editorEnabled->isChecked());
    EXPECT_EQ(ui.tabs->currentIndex(), 3);
    // The record has to agree with the box: a refused editor must not end up enabled in the
    // settings.
    EXPECT_FALSE(options->externalEditor.enabled);
}

TEST_F(programOptionsTest, freeSpaceTextAndLiveToneMappingRule)
{
    // The unit changes at 1024 MB: 1536 / 1024 gives 1.5 GB, and 1024 itself is already 1.0 GB.
    // Below that the number is cut and not rounded, so 1023.9 reads 1023 MB. A negative size
    // stands for an unknown one and gives a question mark.
    const struct {
        double mb;
        const char *text;
    } cases[] = {{1536, "Free space: 1.5 GB"}, {1023.9, "Free space: 1023 MB"}, {-1, "Free space: ?"},
                 {1024, "Free space: 1.0 GB"}};
    for (const auto &c : cases)
        EXPECT_EQ(programOptions::freeSpaceText(c.mb), c.text);

    options->performance.liveToneMapping = true;
    // The dialog still has to open with such a value; the index is set by hand below.
    options->performance.resample = 3; // matches no item
    programOptionsSettings::writeSettings();
    messageRecorder boxes;
    programOptions d(nullptr, nullptr);
    d.show();
    const controls_t ui(d);
    // Only the start of the text is compared, since the amount depends on the machine.
    EXPECT_TRUE(ui.freeSpaceLabel->text().startsWith("Free space: "));
    // Both dependent controls are first moved off their resting state, so that the reset caused by
    // the next step can be seen.
    ui.resample->setCurrentIndex(2);
    ui.liveWhileZooming->setChecked(true);
    // Turning live tone mapping off puts the resample list back to its first entry, clears the
    // zooming box and disables the list.
    ui.liveToneMapping->setChecked(false);
    EXPECT_EQ(ui.resample->currentIndex(), 0);
    EXPECT_FALSE(ui.liveWhileZooming->isChecked());
    EXPECT_FALSE(ui.resample->isEnabled());
}
