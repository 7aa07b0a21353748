/*
 * Edits the program's settings in a modal dialog with six tab pages. The constructor only builds
 * and connects the controls; when the program shows the dialog, loadFromSettings() fills them from
 * the shared record optionsInstance. OK runs writeSettingsAndClose(), which checks the entries,
 * copies them back into the record and stores it, while Cancel leaves the record alone. In
 * between, small slots keep dependent controls in step with the box or list they depend on. A
 * reset is only noted in the record and reported through a separate dialog result.
 */
#include "widgets/programOptions.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "imageio/exiftoolDaemon.h"
#include "widgets/pathEdit.h"
#include "widgets/styledMessageBox.h"
#include "platform/platformSettings.h"
#include "platform/processorCount.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Adds the colon outside the text, so translations are written without it.
QLabel *colonLabel(const QString &text, QWidget *parent)
{
    return new QLabel(text + ":", parent);
}

} // namespace

// The daemon may be null: the tool tip is then left out and clearing reports a failure.
programOptions::programOptions(QWidget *parent, exiftoolDaemon *daemon)
    : styledDialog(parent), exiftool(daemon)
{
    setModal(true);
    setWindowTitle(tr("Program options"));
    titleLabel()->setText(tr("Program options"));
    if (QCoreApplication::testAttribute(Qt::AA_DisableHighDpiScaling))
        debugLog("Qt::AA_DisableHighDpiScaling\n");
    if (QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling))
        debugLog("Qt::AA_EnableHighDpiScaling\n");
    // Without a settings record the widths and indents below are used unscaled.
    const double s = optionsInstance ? optionsInstance->uiScaleFactor : 1.0;
    auto *column = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->setUsesScrollButtons(false); // every tab title in view
    column->addWidget(tabs);

    // 0 Appearance
    {
        auto *page = new QWidget;
        auto *grid = new QGridLayout(page);
        skin = new QComboBox(page);
        // The record keeps the index of the chosen entry, here as well as for the scale, so
        // changing the order of the entries would change the meaning of stored settings.
        skin->addItems({tr("Dark"), tr("Bright")});
        scale = new QComboBox(page);
        scale->addItems({tr("System defined"), "90%", "100%", "110%", "120%"});
        highDpi = new QCheckBox(tr("High DPI"), page);
        // The choice is open only on a screen with more than one physical pixel per logical one.
        highDpi->setEnabled(programOptionsSettings::screenInfo().devicePixelRatio > 1.0);
        grid->addWidget(colonLabel(tr("Skin"), page), 0, 0);
        grid->addWidget(skin, 0, 1);
        grid->addWidget(colonLabel(tr("Scale"), page), 1, 0);
        grid->addWidget(scale, 1, 1);
        grid->addWidget(highDpi, 2, 0, 1, 2);
        grid->setRowStretch(3, 1);
        grid->setColumnStretch(2, 1);
        tabs->addTab(page, tr("Appearance"));
    }
    // 1 Scratch pad
    {
        auto *page = new QWidget;
        auto *col = new QVBoxLayout(page);
        systemTemp = new QRadioButton(tr("System TEMP directory"), page);
        tempPathLabel = new QLabel(QDir::toNativeSeparators(QDir::tempPath()), page);
        tempPathLabel->setTextFormat(Qt::PlainText);
        userDir = new QRadioButton(tr("User defined directory"), page);
        // Names a folder and is not in open mode, so for a missing folder the user is asked
        // whether to create it.
        scratchPath = new pathEdit(true, false, pathEdit::AnyFile);
        freeSpaceLabel = new QLabel(page);
        // Puts a widget in a row of its own, moved in by 20 scaled pixels, to show that it belongs
        // to the radio button above.
        auto indented = [&](QWidget *w) {
            auto *row = new QHBoxLayout;
            row->addSpacing(int(20 * s));
            row->addWidget(w);
            col->addLayout(row);
        };
        col->addWidget(systemTemp);
        indented(tempPathLabel);
        col->addWidget(userDir);
        indented(scratchPath);
        col->addWidget(freeSpaceLabel);
        col->addStretch();
        tabs->addTab(page, tr("Scratch pad memory"));
        // Switching changes both buttons, so the slot runs once for each of them. It therefore
        // reads the buttons themselves and takes no argument.
        connect(systemTemp, &QRadioButton::toggled, this, &programOptions::scratchpadToggle);
        connect(userDir, &QRadioButton::toggled, this, &programOptions::scratchpadToggle);
        // Comes only for accepted paths; a refused one is covered by the update at the end of
        // scratchpadToggle().
        connect(scratchPath, &pathEdit::changed, this, &programOptions::updateFreeSpace);
    }
    // 2 Performance
    {
        auto *page = new QWidget;
        auto *grid = new QGridLayout(page);
        coreCount = new QComboBox(page);
        coreCountBatch = new QComboBox(page);
        // Offers at most 64 cores, and at least one even if the count comes back as 0. Entry i
        // stands for i + 1 cores: with 8 processors the last index is 7 and means 8.
        const int cores = std::min(processorCount(), 64);
        for (int i = 1; i <= std::max(1, cores); ++i) {
            coreCount->addItem(QString::number(i));
            coreCountBatch->addItem(QString::number(i));
        }
        coreCount->setMaximumWidth(int(100 * s));
        coreCountBatch->setMaximumWidth(int(100 * s));
        liveAntiAliasing = new QCheckBox(tr("Live anti-aliasing"), page);
        liveToneMapping = new QCheckBox(tr("Live tone mapping"), page);
        liveWhileZooming = new QCheckBox(tr("Live tone mapping while zooming and panning"), page);
        resample = new QComboBox(page);
        // The second argument is the divisor that goes into the record. Loading looks for this
        // number and not for the position, so these entries may be reordered.
        resample->addItem(tr("Disabled (full resolution)"), 1);
        resample->addItem("1/2", 2);
        resample->addItem("1/4", 4);
        resample->setMaximumWidth(int(230 * s));
        resampleLabel = colonLabel(tr("Temporarily resample during live tone mapping"), page);
        grid->addWidget(colonLabel(tr("Maximum number of cores to use in normal mode"), page), 0, 0);
        grid->addWidget(coreCount, 0, 1);
        grid->addWidget(colonLabel(tr("Maximum number of cores to use in batch mode"), page), 1, 0);
        grid->addWidget(coreCountBatch, 1, 1);
        grid->addWidget(liveAntiAliasing, 2, 0, 1, 2);
        grid->addWidget(liveToneMapping, 3, 0, 1, 2);
        grid->addWidget(liveWhileZooming, 4, 0, 1, 2);
        grid->addWidget(resampleLabel, 5, 0);
        grid->addWidget(resample, 5, 1);
        grid->setRowStretch(6, 1);
        tabs->addTab(page, tr("Performance"));
        connect(liveToneMapping, &QCheckBox::stateChanged, this, &programOptions::liveToneMappingChanged);
    }
    // 3 External editor
    {
        auto *page = new QWidget;
        auto *grid = new QGridLayout(page);
        editorEnabled = new QCheckBox(tr("Enabled"), page);
        editorPathLabel = colonLabel(tr("Path to executable"), page);
        // Names a file in open mode: a full check wants an existing file and never offers to
        // create a folder.
        editorPath = new pathEdit(false, true, pathEdit::AnyFile);
        editorArgs = new QLineEdit(page);
        editorArgs->setToolTip(tr("<html>Command line parameters to be passed to the external editor program. They "
                                  "must be separated with spaces. The string must contain '%R', it is replaced "
                                  "with the result's file name.</html>"));
        editorCompression = new QComboBox(page);
        // Stored by position, and loading limits the value to 0 to 2; a further entry needs that
        // limit raised as well.
        editorCompression->addItems({tr("Uncompressed"), tr("LZW"), tr("Deflate (ZIP)")});
        editorCompression->setMaximumWidth(int(150 * s));
        editorBitDepth = new QComboBox(page);
        // Stored as position plus one: 1 for 8 bit, 2 for 16 bit.
        editorBitDepth->addItems({tr("8 bit"), tr("16 bit")});
        compressionLabel = colonLabel(tr("Compression"), page);
        bitDepthLabel = colonLabel(tr("Bit depth"), page);
        editorExif = new QCheckBox(tr("Transfer EXIF"), page);
        editorGps = new QCheckBox(tr("GPS"), page);
        editorSrgb = new QCheckBox(tr("Convert to sRGB"), page);
        dpiLabel = new QLabel("Dpi:", page);
        editorDpi = new QSpinBox(page);
        // The range also limits loaded values: a stored 0 shows as 10, and OK then writes 10 back.
        editorDpi->setRange(10, 9999);
        grid->addWidget(editorEnabled, 0, 0, 1, 4);
        grid->addWidget(editorPathLabel, 1, 0);
        grid->addWidget(editorPath, 1, 1, 1, 3);
        grid->addWidget(colonLabel(tr("Parameters"), page), 2, 0);
        grid->addWidget(editorArgs, 2, 1, 1, 3);
        grid->addWidget(compressionLabel, 3, 0);
        grid->addWidget(editorCompression, 3, 1);
        grid->addWidget(bitDepthLabel, 3, 2);
        grid->addWidget(editorBitDepth, 3, 3);
        auto *row = new QHBoxLayout;
        row->addWidget(dpiLabel);
        row->addWidget(editorDpi);
        row->addSpacing(10);
        row->addWidget(editorExif);
        row->addWidget(editorGps);
        row->addSpacing(10);
        row->addWidget(editorSrgb);
        row->addStretch();
        grid->addLayout(row, 4, 0, 1, 4);
        grid->setRowStretch(5, 1);
        tabs->addTab(page, tr("External editor"));
        connect(editorEnabled, &QCheckBox::stateChanged, this, &programOptions::externalEditorToggle);
        connect(editorExif, &QCheckBox::stateChanged, this, &programOptions::transferExifToggle);
        // stateChanged comes only on a change, so the state the box starts with has to be applied
        // by hand.
        externalEditorToggle(editorEnabled->checkState());
        editorGps->setEnabled(editorExif->isEnabled() && editorExif->isChecked());
    }
    // 4 Saving result
    {
        auto *page = new QWidget;
        auto *grid = new QGridLayout(page);
        outputName = new QLineEdit(page);
        outputName->setToolTip(tr(
            "<html>The following special fields can be used in the default output file name format string:<ul>"
            "<li>%F - list of file names, separated with '_'</li><li>%C - common part of the input file names</li>"
            "<li>%L - list of uncommon parts of input file names, separated with '_'</li><li>%0 - middle exposed "
            "photo file name</li><li>%N - number of input photos</li><li>%E - input file extension</li><li>%P - "
            "current preset name, preceded by '-'</li></ul>%C in combination with %L or just %F must be used. %P is "
            "optional. Default is: '%C%L_Lumidra%P'.</html>"));
        hdrFormat = new QComboBox(page);
        // The position is stored, and toggleHdrFormat() relies on the TIFF entry being number 2.
        hdrFormat->addItems({"OpenEXR (*.exr)", "Radiance RGBE (*.hdr)", tr("32-bit TIFF with EXIF") + " (*.tif)"});
        hdrNormalize = new QCheckBox(tr("Normalize"), page);
        hdrDeflate = new QCheckBox(tr("Deflate (ZIP)"), page);
        saveToSourceDir = new QCheckBox(tr("Default destination directory is the source directory"), page);
        removeExpTime = new QCheckBox(tr("Remove exposure time value from EXIF (HDR only)"), page);
        grid->addWidget(colonLabel(tr("Default output file name"), page), 0, 0);
        grid->addWidget(outputName, 0, 1, 1, 3);
        grid->addWidget(colonLabel(tr("Default HDR image format"), page), 1, 0);
        grid->addWidget(hdrFormat, 1, 1);
        grid->addWidget(hdrNormalize, 1, 2);
        grid->addWidget(hdrDeflate, 1, 3);
        grid->addWidget(saveToSourceDir, 2, 0, 1, 4);
        grid->addWidget(removeExpTime, 3, 0, 1, 4);
        grid->setRowStretch(4, 1);
        tabs->addTab(page, tr("Saving result"));
        // The signal is overloaded in Qt 5; QOverload picks the variant with the index.
        connect(hdrFormat, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &programOptions::toggleHdrFormat);
    }
    // 5 Miscellaneous
    {
        auto *page = new QWidget;
        auto *col = new QVBoxLayout(page);
        auto *row = new QHBoxLayout;
        rawDecoder = new QComboBox(page);
        // Only whether entry 1 is chosen is stored, so LIBRAW has to stay in second place.
        rawDecoder->addItems({"DCRAW", "LIBRAW"});
        rawDecoder->setMaximumWidth(int(120 * s));
        row->addWidget(colonLabel(tr("RAW decoder"), page));
        row->addWidget(rawDecoder);
        row->addStretch();
        col->addLayout(row);
        resetColorAdjustment = new QCheckBox(tr("Reset color adjustment settings for new project"), page);
        showFileOpen = new QCheckBox(tr("Automatically show file open dialog when starting new project"), page);
        autoLdr = new QCheckBox(tr("Apply LDR enhancement automatically when only one photo is loaded"), page);
        zoomWithCtrl = new QCheckBox(tr("Require Ctrl key pressed to zoom with mouse wheel"), page);
        nativeDialogs = new QCheckBox(tr("Use system native open/save file dialogs"), page);
        for (QCheckBox *c : {resetColorAdjustment, showFileOpen, autoLdr, zoomWithCtrl, nativeDialogs})
            col->addWidget(c);
        clearExiftoolButton = new QPushButton(tr("Clear Exiftool's temp files"), page);
        // exiftool unpacks nothing on this system as a rule: without a
        // folder the button has no tool tip.
        const QStringList temps = exiftool ? exiftool->listTempDirs() : QStringList();
        // Read once while the dialog is built, and only the first folder is named.
        if (!temps.isEmpty())
            clearExiftoolButton->setToolTip(QDir::toNativeSeparators(QFileInfo(temps.first()).absoluteFilePath()));
        auto *buttonRow = new QHBoxLayout;
        buttonRow->addWidget(clearExiftoolButton);
        buttonRow->addStretch();
        col->addLayout(buttonRow);
        col->addStretch();
        tabs->addTab(page, tr("Miscellaneous"));
        connect(clearExiftoolButton, &QPushButton::clicked, this, &programOptions::clearExiftoolTempSlot);
    }

    auto *buttons = new QHBoxLayout;
    resetButton = new QPushButton(tr("Reset all settings"), this);
    okButton = new QPushButton(tr("Ok"), this);
    okButton->setStyleSheet("QWidget { font: bold; }");
    cancelButton = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(resetButton);
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    column->addLayout(buttons);
    connect(resetButton, &QPushButton::clicked, this, &programOptions::scheduleReset);
    connect(okButton, &QPushButton::clicked, this, &programOptions::writeSettingsAndClose);
    connect(cancelButton, &QPushButton::clicked, this, &programOptions::close);
    // Has to come after all pages and buttons are made, since it uses the pointer of each control.
    nameControls();
    updateFreeSpace();
}

void programOptions::nameControls()
{
    // Object names let findChild() and style sheet selectors reach a control. The table copies the
    // pointers as they are at this moment; a new control needs its own pair here.
    const std::pair<QObject *, const char *> controls[] = {
        {tabs, "tabs"}, {skin, "skin"}, {scale, "scale"}, {highDpi, "highDpi"}, {systemTemp, "systemTemp"},
        {userDir, "userDir"}, {tempPathLabel, "tempPathLabel"}, {freeSpaceLabel, "freeSpaceLabel"},
        {scratchPath, "scratchPath"}, {coreCount, "coreCount"}, {coreCountBatch, "coreCountBatch"},
        {resample, "resample"}, {resampleLabel, "resampleLabel"}, {liveAntiAliasing, "liveAntiAliasing"},
        {liveToneMapping, "liveToneMapping"}, {liveWhileZooming, "liveWhileZooming"},
        {editorEnabled, "editorEnabled"}, {editorExif, "editorExif"}, {editorGps, "editorGps"},
        {editorSrgb, "editorSrgb"}, {editorPath, "editorPath"}, {editorPathLabel, "editorPathLabel"},
        {compressionLabel, "compressionLabel"}, {bitDepthLabel, "bitDepthLabel"}, {dpiLabel, "dpiLabel"},
        {editorArgs, "editorArgs"}, {editorCompression, "editorCompression"}, {editorBitDepth, "editorBitDepth"},
        {editorDpi, "editorDpi"}, {outputName, "outputName"}, {hdrFormat, "hdrFormat"},
        {hdrNormalize, "hdrNormalize"}, {hdrDeflate, "hdrDeflate"}, {saveToSourceDir, "saveToSourceDir"},
        {removeExpTime, "removeExpTime"}, {rawDecoder, "rawDecoder"},
        {resetColorAdjustment, "resetColorAdjustment"}, {showFileOpen, "showFileOpen"}, {autoLdr, "autoLdr"},
        {zoomWithCtrl, "zoomWithCtrl"}, {nativeDialogs, "nativeDialogs"},
        {clearExiftoolButton, "clearExiftoolButton"}, {resetButton, "resetButton"}, {okButton, "okButton"},
        {cancelButton, "cancelButton"}};
    for (const auto &c : controls)
        c.first->setObjectName(QLatin1String(c.second));
}

int programOptions::currentPage() const
{
    return tabs->currentIndex();
}

void programOptions::setCurrentPage(int index)
{
    tabs->setCurrentIndex(index);
}

// Takes megabytes, with a negative number for unknown. From 1024 on it shows gigabytes with one
// decimal, so 1536 reads 1.5 GB; below that the fraction is cut off, so 1023.9 reads 1023 MB.
QString programOptions::freeSpaceText(double x)
{
    if (x < 0)
        return tr("Free space") + ": ?";
    if (x >= 1024)
        return tr("Free space") + ": " + QString::number(x / 1024.0, 'f', 1) + " GB";
    return tr("Free space") + ": " + QString::number(qint64(x)) + " MB";
}

QString programOptions::settingsNotSavedText()
{
    return tr("The settings could not be saved to '%1'. The choices made apply only until Lumidra is closed.")
        .arg(htmlText(QDir::toNativeSeparators(platformSettingsPath())));
}

// Gives the folder whose disk is measured, or an empty string when the user's folder is not set or
// does not exist.
QString programOptions::measuredPath() const
{
    if (systemTemp->isChecked())
        return QDir::tempPath();
    // path() and not validPath(): measuring must not open message boxes or emit changed(), the
    // signal that leads to updateFreeSpace() and so back here.
    const QString p = scratchPath->path();
    return !p.isEmpty() && dirExists(p) ? p : QString();
}

void programOptions::updateFreeSpace()
{
    const QString p = measuredPath();
    // Without a folder to measure, -1 makes the label show a question mark.
    freeSpaceLabel->setText(freeSpaceText(p.isEmpty() ? -1.0 : freeDiskSpaceMB(p)));
}

void programOptions::scratchpadToggle()
{
    tempPathLabel->setEnabled(systemTemp->isChecked());
    scratchPath->setEnabled(userDir->isChecked());
    // Checks the user's folder as soon as it is selected, which may bring up the question whether
    // to create it.
    if (!systemTemp->isChecked())
        scratchPath->validatePath(false);
    // Needed although an accepted path already updates the label: the system folder and a refused
    // path emit no changed().
    updateFreeSpace();
}

void programOptions::liveToneMappingChanged(int state)
{
    const bool on = liveToneMapping->isChecked();
    liveWhileZooming->setEnabled(on);
    resampleLabel->setEnabled(on);
    resample->setEnabled(on);
    // Switching live tone mapping off also resets what depends on it, to no zooming and full
    // resolution. Switching it on again does not bring the earlier choices back.
    if (state == 0) {
        liveWhileZooming->setChecked(false);
        resample->setCurrentIndex(0);
    }
}

void programOptions::externalEditorToggle(int state)
{
    const bool on = state != 0;
    // The list type is spelled out because the controls are of different classes and share only
    // QWidget. They are only enabled or disabled; their values stay and are still stored by OK.
    for (QWidget *w : std::initializer_list<QWidget *>{editorPathLabel, editorPath, compressionLabel,
                                                       editorCompression, bitDepthLabel, editorBitDepth, editorExif,
                                                       editorSrgb, dpiLabel, editorDpi})
        w->setEnabled(on);
    // GPS data is part of the EXIF transfer, so its box needs both the editor and the transfer
    // switched on.
    editorGps->setEnabled(on && editorExif->isChecked());
}

void programOptions::transferExifToggle(int)
{
    // The EXIF box is disabled along with the editor, so its enabled state stands for the editor's
    // switch here.
    editorGps->setEnabled(editorExif->isEnabled() && editorExif->isChecked());
}

void programOptions::toggleHdrFormat()
{
    // Only TIFF, entry 2, has this option. For the other formats the box is hidden but keeps its
    // tick, which OK still stores.
    hdrDeflate->setVisible(hdrFormat->currentIndex() == 2);
}

void programOptions::clearExiftoolTempSlot()
{
    // A missing daemon is reported like a failed restart; success gives no message.
    if (!exiftool || !exiftool->restart())
        styledMessageBox::show(this, styledMessageBox::Error, tr("Failed"));
}

void programOptions::scheduleReset()
{
    if (styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Do you really want to reset all settings to defaults? <b>LUMIDRA MUST BE "
                                  "RESTARTED!</b>"),
                               styledMessageBox::Yes | styledMessageBox::No)
        != styledMessageBox::Yes)
        return;
    // Nothing is reset here: the record only carries the request until the program ends.
    if (optionsInstance)
        optionsInstance->resetOnExit = true;
    // A result of its own lets the caller tell a reset from OK and Cancel.
    done(resetDialogResult);
}

// Setting a control already runs the slots connected to it, while later controls still hold their
// old values. For that reason the slots for dependent controls are called once more after their
// group is filled.
void programOptions::loadFromSettings()
{
    programOptionsSettings *o = optionsInstance;
    if (!o)
        return;
    // A stored number outside the list falls back to the nearest entry: with two skins, 5 selects
    // index 1.
    skin->setCurrentIndex(std::clamp(o->activeSkin, 0, skin->count() - 1));
    scale->setCurrentIndex(std::clamp(o->activeScale, 0, scale->count() - 1));
    highDpi->setChecked(o->activeHighDpi);
    systemTemp->setChecked(o->scratchpad.standard);
    userDir->setChecked(!o->scratchpad.standard);
    // Put in unchecked, so that loading the path asks nothing yet. An empty stored path shows the
    // system's temporary folder as a starting point.
    scratchPath->validatePath(o->scratchpad.path.isEmpty() ? QDir::tempPath() : o->scratchpad.path, true);
    // Turns a count into a position: 4 cores are entry 3. A count of 0 selects the first entry,
    // and 16 on a machine with 8 entries selects the last; OK then stores what is shown.
    coreCount->setCurrentIndex(std::clamp(o->performance.coreCount - 1, 0, coreCount->count() - 1));
    coreCountBatch->setCurrentIndex(std::clamp(o->performance.coreCountBatch - 1, 0, coreCountBatch->count() - 1));
    liveAntiAliasing->setChecked(o->performance.liveAntiAliasing);
    liveToneMapping->setChecked(o->performance.liveToneMapping);
    liveWhileZooming->setChecked(o->performance.liveToneMappingWhileZoomingAndPanning);
    // findData() returns -1 for a divisor that is not in the list, and the maximum turns this into
    // entry 0, full resolution. A stored 4 finds entry 2.
    resample->setCurrentIndex(std::max(0, resample->findData(o->performance.resample)));
    // Called by hand because setChecked() sends no signal when the box already has that state. If
    // live tone mapping is off, this resets the two values just loaded.
    liveToneMappingChanged(liveToneMapping->checkState());

    editorEnabled->setChecked(o->externalEditor.enabled);
    // An empty path is normal here when no editor was set up; it only leaves the field marked.
    editorPath->validatePath(o->externalEditor.path, true);
    editorArgs->setText(o->externalEditor.args);
    editorCompression->setCurrentIndex(std::clamp(o->externalEditor.compression, 0, 2));
    // Undoes the plus one of storing: 1 is entry 0 (8 bit), 2 is entry 1 (16 bit).
    editorBitDepth->setCurrentIndex(std::clamp(o->externalEditor.bitDepth - 1, 0, 1));
    editorExif->setChecked(o->externalEditor.transferExif);
    editorGps->setChecked(o->externalEditor.transferExifGPS);
    editorSrgb->setChecked(o->externalEditor.convertToSrgb);
    editorDpi->setValue(o->externalEditor.dpi);
    // The box may already have had this state, so the enabled states are set without waiting for a
    // signal.
    externalEditorToggle(editorEnabled->checkState());

    outputName->setText(o->savingResult.defaultOutputFileName);
    hdrFormat->setCurrentIndex(std::clamp(o->savingResult.hdrFormat, 0, 2));
    hdrNormalize->setChecked(o->savingResult.hdrNormalize);
    hdrDeflate->setChecked(o->savingResult.hdrFormatTiffCompression);
    saveToSourceDir->setChecked(o->savingResult.saveToSourceDirByDefault);
    removeExpTime->setChecked(o->savingResult.hdrRemoveExpTime);
    // Loading the same format again sends no signal, so the deflate box is shown or hidden here.
    toggleHdrFormat();

    rawDecoder->setCurrentIndex(o->loadRAW.useLibraw ? 1 : 0);
    resetColorAdjustment->setChecked(o->newProject.resetColorAdjustment);
    showFileOpen->setChecked(o->newProject.showFileOpen);
    autoLdr->setChecked(o->newProject.autoLDR);
    zoomWithCtrl->setChecked(o->misc.zoomWithCtrl);
    nativeDialogs->setChecked(o->openSaveDialogs.native);
    // Comes last, when both the buttons and the path are loaded. With a user folder chosen it runs
    // the full check, so a missing folder brings up the question about creating it while the
    // dialog opens.
    scratchpadToggle();
}

void programOptions::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Loading again then would throw away what the user has entered.
    if (!event->spontaneous()) {
        // The record, not the store, holds this session's settings: what
        // other windows changed since the start (the default look, the save
        // formats) is stored only at OK or when the program closes. Reading
        // the store here would take those choices back, even on Cancel.
        loadFromSettings();
        // Only after loading, since the loaded HDR format decides whether the deflate box takes up
        // space.
        adjustSize();
    }
    styledDialog::showEvent(event);
}

// All tests that can refuse come before the first write to the record, so a refused OK leaves the
// record unchanged and the dialog open for correction.
void programOptions::writeSettingsAndClose()
{
    programOptionsSettings *o = optionsInstance;
    if (!o)
        return;
    const QString measured = measuredPath();
    // -1 stands for no folder to measure and suppresses the warning about low space below.
    const double freeMb = measured.isEmpty() ? -1.0 : freeDiskSpaceMB(measured);
    // Runs the full check, which may ask to create the folder; an empty result means that it was
    // refused.
    const QString scratch = userDir->isChecked() ? scratchPath->validPath() : QString();
    if (userDir->isChecked() && (scratch.isEmpty() || !dirExists(scratch) || !isDirWritable(scratch))) {
        // A folder the program cannot write into would be dropped for the
        // system one when the settings are stored, while the user was told it
        // takes effect at the next start: it is refused here instead.
        styledMessageBox::show(this, styledMessageBox::Error,
                               !scratch.isEmpty() && dirExists(scratch)
                                   ? tr("The directory cannot be written to. Switched to standard temp directory.")
                                   : tr("Directory does not exist. Switched to standard temp directory."));
        systemTemp->setChecked(true);
        tabs->setCurrentIndex(0);
        return;
    }
    // Below 1024 MB there is only a warning; the settings are stored all the same.
    if (!measured.isEmpty() && freeMb >= 0 && freeMb < 1024)
        styledMessageBox::show(this, styledMessageBox::Warning,
                               tr("There is little free disk space for temporary data ('%1': %2 MB). Please "
                                  "consider selecting a different location.")
                                   .arg(htmlText(QDir::toNativeSeparators(measured)))
                                   .arg(freeMb, 0, 'f', 1));
    // Taken without a check, because the file matters only while the editor is enabled. A disabled
    // editor may thus keep a path that no longer exists.
    const QString editor = editorPath->validPath(true);
    if (editorEnabled->isChecked() && (editor.isEmpty() || !QFileInfo(editor).isFile())) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("File does not exist. External editor is disabled."));
        // With the box cleared the test above no longer applies, so the next OK goes through
        // unless the user enables the editor again.
        editorEnabled->setChecked(false);
        tabs->setCurrentIndex(3);
        return;
    }
    // True when the button changed or, with a user folder, when the path did. Going from the
    // system folder to a user folder counts even if that same path was already stored.
    const bool scratchChanged = (systemTemp->isChecked() && !o->scratchpad.standard)
                                || (userDir->isChecked() && (scratch != o->scratchpad.path || o->scratchpad.standard));
    if (scratchChanged)
        styledMessageBox::show(this, styledMessageBox::Information,
                               tr("The temporary directory change will be applied after the program is restarted. "
                                  "Please close the application and run it again."));
    // Compared with the active values, which this method leaves as they are: the new choice goes
    // into userInterface below.
    if (skin->currentIndex() != o->activeSkin || scale->currentIndex() != o->activeScale
        || highDpi->isChecked() != o->activeHighDpi) {
        styledMessageBox::show(this, styledMessageBox::Information,
                               tr("User Interface style will be changed after the program is restarted. Please "
                                  "close the application and run it again."));
        // A new skin also replaces the stored background color, whatever it was: 2 for entry 0,
        // otherwise 0.
        if (skin->currentIndex() != o->activeSkin)
            o->misc.backgroundColor = skin->currentIndex() == 0 ? 2 : 0;
    }

    o->userInterface.skin = skin->currentIndex();
    o->userInterface.scale = scale->currentIndex();
    o->userInterface.highDPI = highDpi->isChecked();
    o->scratchpad.standard = systemTemp->isChecked();
    // With the system folder selected the old user path stays in the record, so it is offered
    // again when the dialog is next opened.
    if (userDir->isChecked())
        o->scratchpad.path = scratch;
    // Entry 0 stands for one core; loading subtracts the one again.
    o->performance.coreCount = coreCount->currentIndex() + 1;
    o->performance.coreCountBatch = coreCountBatch->currentIndex() + 1;
    o->performance.liveAntiAliasing = liveAntiAliasing->isChecked();
    o->performance.liveToneMapping = liveToneMapping->isChecked();
    o->performance.liveToneMappingWhileZoomingAndPanning = liveWhileZooming->isChecked();
    // Stores the divisor kept with the entry, 1, 2 or 4, and not its position.
    o->performance.resample = resample->currentData().toInt();
    o->externalEditor.enabled = editorEnabled->isChecked();
    o->externalEditor.path = editor;
    o->externalEditor.args = editorArgs->text();
    o->externalEditor.compression = editorCompression->currentIndex();
    o->externalEditor.bitDepth = editorBitDepth->currentIndex() + 1;
    o->externalEditor.transferExif = editorExif->isChecked();
    // Reads the tick and not the enabled state, so the GPS choice survives while the EXIF transfer
    // is off.
    o->externalEditor.transferExifGPS = editorGps->isChecked();
    o->externalEditor.convertToSrgb = editorSrgb->isChecked();
    o->externalEditor.dpi = editorDpi->value();
    o->savingResult.defaultOutputFileName = outputName->text();
    o->savingResult.hdrFormat = hdrFormat->currentIndex();
    o->savingResult.hdrNormalize = hdrNormalize->isChecked();
    o->savingResult.hdrFormatTiffCompression = hdrDeflate->isChecked();
    o->savingResult.saveToSourceDirByDefault = saveToSourceDir->isChecked();
    o->savingResult.hdrRemoveExpTime = removeExpTime->isChecked();
    o->loadRAW.useLibraw = rawDecoder->currentIndex() == 1;
    o->newProject.resetColorAdjustment = resetColorAdjustment->isChecked();
    o->newProject.showFileOpen = showFileOpen->isChecked();
    o->newProject.autoLDR = autoLdr->isChecked();
    o->misc.zoomWithCtrl = zoomWithCtrl->isChecked();
    o->openSaveDialogs.native = nativeDialogs->isChecked();
    // Derived from the setting above and to be kept in step with it: 0 leaves Qt free to use the
    // system's dialogs, the flag rules them out.
    o->fileDialogOptions = o->openSaveDialogs.native ? 0 : int(QFileDialog::DontUseNativeDialog);
    // The choices hold for this session all the same; the person is told
    // that they will not be there at the next start.
    if (!programOptionsSettings::writeSettings())
        styledMessageBox::show(this, styledMessageBox::Warning, settingsNotSavedText());
    // Reached even when storing failed, since the record already holds the new choices.
    accept();
}
