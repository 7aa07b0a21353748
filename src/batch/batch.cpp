/*
 * Drives a modal dialog in which photo tasks are collected, given settings and processed. The
 * constructor builds the widgets and then connects them; a show fills them from the program's
 * options and a hide writes those back. Each row of the container holds its own settings: a
 * selection copies the first selected row's settings into the controls, and an edit copies the
 * controls into the selected rows. Task creation on a worker thread, list loading in slices of the
 * event loop and the run itself start only when idle() holds, and the controls are off until they
 * end.
 */
#include "batch/batch.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/userFolders.h"
#include "app/utils.h"
#include "batch/addTasksWorker.h"
#include "batch/batchTaskItem.h"
#include "batch/getThumbsWorker.h"
#include "batch/listContainer.h"
#include "batch/taskCreator.h"
#include "batch/taskListFile.h"
#include "batch/taskNames.h"
#include "batch/taskPhotoCheck.h"
#include "documents/presetLibrary.h"
#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/genHDR_options.h"
#include "project/processingProject.h"
#include "widgets/fileDialogs.h"
#include "widgets/myQComboBox.h"
#include "widgets/myScrollArea.h"
#include "widgets/pathEdit.h"
#include "widgets/saveDialogs.h"
#include "widgets/slider.h"
#include "widgets/styleSheet.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMutexLocker>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// QT_TRANSLATE_NOOP leaves the English text in place and marks it for the translation files; tr()
// looks it up where it is shown, in the language active then. The context must stay "batch", the
// class name under which tr() searches.
const char *const LENS_NOTE =
    QT_TRANSLATE_NOOP("batch", "Before using the automatic option please make sure that your camera and lens are "
                               "properly detected. To do so, please use the manual Lens Correction. You need to check "
                               "this just once for given camera and lens combination, not for all processed photos.");
const char *const LENS_NOTE2 = QT_TRANSLATE_NOOP("batch", "When applying lens correction please make sure that it "
                                                          "hasn't been applied before (i.e. by the camera itself or "
                                                          "by other software).");
// Added to built-in preset names by fillPresets(). The mark is part of the text a task stores as
// its preset name, so with a different mark the names stored before would no longer be found in
// the lists.
const char *const BUILT_IN_MARK = " *";
const char *const TASK_LIST_FILTER = QT_TRANSLATE_NOOP("batch", "Lumidra task list");

// A log line with the skin's colours in its markup: only the tags are
// converted. The text between them is what the user named (files, folders,
// tasks, presets), escaped by whoever wrote the line, and shows as written:
// a folder called "#c0c0c0" is no colour to brighten, nor a file called
// "TOOLBUTTON_SIZE.jpg" a size to scale.
QString skinnedLogMarkup(const QString &html)
{
    QString out;
    out.reserve(html.size() + html.size() / 8);
    // Start of the text not copied yet. Plain text is not copied character by character but in one
    // stretch, when the next tag or the end of the line is reached.
    int textStart = 0;
    int i = 0;
    const int n = html.size();
    while (i < n) {
        // A tag starts with "<" and a letter, "/" or "!"; escaped text has no "<".
        const bool tag = html[i] == QLatin1Char('<') && i + 1 < n &&
                         (html[i + 1].isLetter() || html[i + 1] == QLatin1Char('/') || html[i + 1] == QLatin1Char('!'));
        // A "<" with no ">" after it gives -1 and stays text. In "x <b>y" the space and "x" are
        // passed over, then i stands on "<" and end on the ">" of "<b>".
        const int end = tag ? html.indexOf(QLatin1Char('>'), i + 1) : -1;
        if (end < 0) {
            ++i;
            continue;
        }
        out += html.midRef(textStart, i - textStart);
        out += buildStyleSheet(html.mid(i, end + 1 - i));
        // Both go behind the tag, so a converted tag is not looked at again and the next stretch
        // of text begins right after it.
        i = textStart = end + 1;
    }
    out += html.midRef(textStart);
    return out;
}

// The preset names of a folder, without ".lmsx", without "default" and
// without the file the window keeps the last-used settings in (not a preset).
QStringList presetNames(const QString &folder)
{
    // The entries are file names or "sub/name" for a preset in a sub-folder, and that prefix stays
    // in the result: "Wide/Soft.lmsx" becomes "Wide/Soft".
    QStringList files;
    listPresetFiles(files, false, folder);
    QStringList names;
    for (const QString &f : files) {
        // QFileInfo looks at the last component, so "Wide/Default.lmsx" is left out just like
        // "default.lmsx" in the folder itself.
        if (QFileInfo(f).completeBaseName().toLower() == "default"
            || QFileInfo(f).fileName().compare(PRESET_LAST_USED_FILE, Qt::CaseInsensitive) == 0)
            continue;
        names << (f.endsWith(".lmsx", Qt::CaseInsensitive) ? f.left(f.size() - 5) : f);
    }
    return names;
}

// Brings an index or size from the settings or a list file into the range a control takes:
// clampTo(9, 0, 3) gives 3 and clampTo(-1, 0, 3) gives 0. Both bounds belong to the range.
template <typename T> T clampTo(T v, T lo, T hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

// --- construction ---

batch::batch(QWidget *parent, processingProject *project, batchRunHost &host)
    : toolDialog(parent, true, true, true), project(project), runHost(host)
{
    scale = widgetSupport::uiScale();
    const QString title = tr("Batch processing");
    setWindowTitle(title);
    titleLabel()->setText(title);
    setModal(true);
    setGeometrySettingsGroup("Batch");
    setObjectName("batchDialog");

    // The picture shown in place of a thumbnail; restartThumbnails() hands it to the worker when
    // that is made.
    placeholder = QImage(120, 120, QImage::Format_ARGB32);
    placeholder.fill(QColor(0x30, 0x30, 0x30));
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is used elsewhere. The 26 pixel icon is centred in 120 pixels: (120 - 26) / 2 =
        // 47.
        QPainter p(&placeholder);
        p.drawPixmap(47, 47, QPixmap(":/resources/picture.png").scaled(26, 26));
    }

    // The order matters: the connections need the widgets, and nameControls() also names
    // creatorDialog, which connectControls() makes.
    buildLayout();
    connectControls();
    nameControls();
    // The combo box took its first row before its signal was connected, so the rows that depend on
    // the format are shown or hidden by hand once.
    formatChange(formatCombo->currentIndex());
    setControlsEnabled(true);
    adjustSize();
}

batch::~batch()
{
    // A creation still running reports no more tasks to rows about to go;
    // its worker goes once its thread has ended (kept, should the thread
    // outlive the wait, as the job's own state is).
    if (!stopWork())
        (void)creator.release();
    // The walk may still post results to rows about to go.
    if (thumbs)
        thumbs->stop(getThumbsWorker::STOP_WAIT_MS);
    // The worker is a child of the dialog and would be deleted with it anyway. Deleting it here
    // takes it away before the container and its rows, which it was given to work on.
    delete thumbs;
}

// The screen of the owner counts, since the dialog's own place is not settled before it is shown.
// The result can be null when there is no screen, so the callers test it.
QScreen *batch::hostScreen() const
{
    if (QWidget *owner = parentWidget())
        return owner->screen();
    return QGuiApplication::primaryScreen();
}

// Gives each control listed its member's name as object name, by which style sheets and
// findChild() can reach it. The list copies the pointers at this moment and calls through them
// without a test, so a control added here must exist before the constructor gets to this call.
void batch::nameControls()
{
    const std::initializer_list<std::pair<QObject *, const char *>> controls = {
        {tabs, "tabs"}, {alignmentBox, "alignmentBox"}, {lensCorrectionBox, "lensCorrectionBox"},
        {hdrOptions, "hdrOptions"}, {preprocessingGroup, "preprocessingGroup"},
        {toneMappingGroup, "toneMappingGroup"}, {taskListGroup, "taskListGroup"}, {mixedLabel, "mixedLabel"},
        {importGroup, "importGroup"}, {rawGroup, "rawGroup"}, {hdrGroup, "hdrGroup"},
        {saveToGroup, "saveToGroup"}, {saveAsGroup, "saveAsGroup"}, {applyAllButton, "applyAllButton"},
        {seriesModel, "seriesModel"}, {presetRadio, "presetRadio"}, {seriesRadio, "seriesRadio"},
        {customRadio, "customRadio"}, {seriesView, "seriesView"}, {seriesSelectAll, "seriesSelectAll"},
        {seriesClearAll, "seriesClearAll"}, {presetCombo, "presetCombo"}, {settingsPath, "settingsPath"},
        {noClippingBox, "noClippingBox"}, {inputFolderRadio, "inputFolderRadio"},
        {customFolderRadio, "customFolderRadio"}, {outputPath, "outputPath"}, {formatCombo, "formatCombo"},
        {overwriteRadio, "overwriteRadio"}, {renameRadio, "renameRadio"}, {skipExistingBox, "skipExistingBox"},
        {thumbnailsBox, "thumbnailsBox"}, {jpegOptions, "jpegOptions"}, {tiffOptions, "tiffOptions"},
        {resizeSize, "resizeSize"}, {resizeBox, "resizeBox"}, {resizeRow, "resizeRow"},
        {autoRotateBox, "autoRotateBox"}, {rawColorSpace, "rawColorSpace"}, {rawWhiteBalance, "rawWhiteBalance"},
        {recoverHighlightsBox, "recoverHighlightsBox"}, {autoBrightenBox, "autoBrightenBox"},
        {rawBrightness, "rawBrightness"}, {rawContrast, "rawContrast"}, {rawOtherGroup, "rawOtherGroup"},
        {rawNoiseGroup, "rawNoiseGroup"}, {rawWavelet, "rawWavelet"}, {rawMedian, "rawMedian"},
        {hdrColorSpace, "hdrColorSpace"}, {rawColorSpaceLabel, "rawColorSpaceLabel"},
        {hdrColorSpaceLabel, "hdrColorSpaceLabel"}, {creatorDialog, "creatorDialog"},
        {runAllButton, "runAllButton"}, {runSelectedButton, "runSelectedButton"}, {closeButton, "closeButton"},
        {saveButton, "saveButton"}, {loadButton, "loadButton"}, {clearAllButton, "clearAllButton"},
        {removeSelectedButton, "removeSelectedButton"}, {selectAllButton, "selectAllButton"},
        {autoCreateButton, "autoCreateButton"}, {thumbSizeSlider, "thumbSizeSlider"},
        {addTaskButton, "addTaskButton"}, {log, "log"}, {scrollArea, "scrollArea"}, {container, "container"},
        {runProgress, "runProgress"}, {elapsedLabel, "elapsedLabel"}, {runBreakButton, "runBreakButton"},
        {summaryLabel, "summaryLabel"}, {shutdownBox, "shutdownBox"}, {elapsedTimer, "elapsedTimer"},
        {listRowTimer, "listRowTimer"}};
    for (const auto &c : controls)
        c.first->setObjectName(QLatin1String(c.second));
}

void batch::buildLayout()
{
    // The tab order is used by number elsewhere: 0 is the task list, 1 the options and 2 the log
    // (see showEvent() and runTasks()). A tab put in between would send those calls to the wrong
    // page.
    tabs = new QTabWidget;
    tabs->setTabPosition(QTabWidget::West);
    tabs->addTab(buildTasksTab(), tr("Tasks"));
    tabs->addTab(buildOptionsTab(), tr("Options"));
    tabs->addTab(buildLogTab(), tr("Log"));

    QLayout *bottom = buildRunRow();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addLayout(bottom);
}

// "Preprocessing": lens correction and alignment of the task's photos.
void batch::buildPreprocessingGroup()
{
    preprocessingGroup = new QGroupBox(tr("Preprocessing"));
    lensCorrectionBox = new QCheckBox(tr("Lens correction"));
    // The tags make Qt treat the tooltip as rich text, which wraps the long sentences and honours
    // the line breaks.
    const QString lensTip = "<html>" + tr(LENS_NOTE) + "<br><br>" + tr(LENS_NOTE2) + "</html>";
    lensCorrectionBox->setToolTip(lensTip);
    alignmentBox = new QCheckBox(tr("Alignment"));
    auto *pre = new QHBoxLayout(preprocessingGroup);
    pre->addWidget(lensCorrectionBox);
    pre->addWidget(alignmentBox);
    pre->addStretch(1);
}

// "Tone mapping": a preset, a series of presets or a settings file of the
// user's, for the task's result.
void batch::buildToneMappingGroup()
{
    toneMappingGroup = new QGroupBox(tr("Tone mapping"));
    presetRadio = new QRadioButton(tr("Preset") + ":");
    // The three choices share one parent widget, and Qt lets one radio button per parent be
    // checked; setting this one is enough to start with. Nothing is connected yet, so no task is
    // touched.
    presetRadio->setChecked(true);
    presetCombo = new QComboBox;
    seriesRadio = new QRadioButton(tr("Preset series") + ":");
    seriesModel = new QStandardItemModel(this);
    seriesView = new QListView;
    seriesView->setModel(seriesModel);
    // The text of a row is the preset's name, which applySettings() stores in the task. Editing it
    // in place would store a name that belongs to no file.
    seriesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    seriesView->setStyleSheet("QListView:disabled { background-color: transparent; }");
    // For the Space key, which eventFilter() turns into a toggle of the current row.
    seriesView->installEventFilter(this);
    seriesSelectAll = new QPushButton(tr("Select all"));
    seriesClearAll = new QPushButton(tr("Clear all"));
    const QString small = QString("QPushButton { font-size: %1px; }").arg(10 * scale, 0, 'g');
    for (QPushButton *b : {seriesSelectAll, seriesClearAll}) {
        b->setMaximumHeight(19);
        b->setStyleSheet(small);
    }
    customRadio = new QRadioButton(tr("Custom") + ":");
    settingsPath = new pathEdit(false, true, pathEdit::SettingsFile, userPresetFolder());
    noClippingBox = new QCheckBox(tr("Force disable histogram clipping"));
    auto *tm = new QGridLayout(toneMappingGroup);
    tm->addWidget(presetRadio, 0, 0);
    tm->addWidget(presetCombo, 0, 1);
    tm->addWidget(seriesRadio, 1, 0, Qt::AlignTop);
    auto *seriesColumn = new QVBoxLayout;
    seriesColumn->addWidget(seriesView);
    auto *seriesButtons = new QHBoxLayout;
    seriesButtons->addWidget(seriesSelectAll);
    seriesButtons->addWidget(seriesClearAll);
    seriesButtons->addStretch(1);
    seriesColumn->addLayout(seriesButtons);
    tm->addLayout(seriesColumn, 1, 1);
    tm->addWidget(customRadio, 2, 0);
    tm->addWidget(settingsPath, 2, 1);
    tm->addWidget(noClippingBox, 3, 0, 1, 2);
}

// "Task list" with its buttons, and under it the work bar: the task
// creation's progress and Break, the progress of a list being loaded.
QLayout *batch::buildTaskListColumn()
{
    taskListGroup = new QGroupBox(tr("Task list"));
    saveButton = new QPushButton(tr("Save"));
    loadButton = new QPushButton(tr("Load"));
    thumbSizeSlider = new QSlider(Qt::Horizontal);
    // loadRunWideOptions() clamps the stored size to the same 40 to 120; a change of the range has
    // to be made in both places.
    thumbSizeSlider->setRange(40, 120);
    thumbSizeSlider->setSingleStep(10);
    thumbSizeSlider->setPageStep(10);
    thumbSizeSlider->setValue(80);
    autoCreateButton = new QPushButton(tr("Auto create tasks"));
    addTaskButton = new QPushButton(tr("Add task"));
    scrollArea = new myScrollArea;
    container = new listContainer;
    container->attachScrollArea(scrollArea);
    selectAllButton = new QPushButton(tr("Select all"));
    clearAllButton = new QPushButton(tr("Clear all"));
    removeSelectedButton = new QPushButton(tr("Remove selected"));
    auto *listTop = new QHBoxLayout;
    listTop->addWidget(saveButton);
    listTop->addWidget(loadButton);
    listTop->addWidget(thumbSizeSlider, 1);
    listTop->addWidget(autoCreateButton);
    listTop->addWidget(addTaskButton);
    auto *listBottom = new QHBoxLayout;
    listBottom->addWidget(selectAllButton);
    listBottom->addWidget(clearAllButton);
    listBottom->addWidget(removeSelectedButton);
    listBottom->addStretch(1);
    auto *listLayout = new QVBoxLayout(taskListGroup);
    listLayout->addLayout(listTop);
    listLayout->addWidget(scrollArea, 1);
    listLayout->addLayout(listBottom);
    // The work bar sits under the group: the group is disabled while tasks
    // are created, and the creation's Break must stay live then.
    auto *column = new QVBoxLayout;
    column->addWidget(taskListGroup, 1);
    column->addWidget(workBar());
    return column;
}

QWidget *batch::buildTasksTab()
{
    // The normal width of the left column: 480 at a scale of 1, 720 at 1.5. fitPanelWidths()
    // starts from it and goes wider when a panel's contents ask for more.
    panelWidth = int(480 * scale);
    buildPreprocessingGroup();
    hdrOptions = new genHDR_options(genHDR_options::BatchVariant);
    buildToneMappingGroup();
    // The notice on differing settings of the selected tasks.
    mixedLabel = new QLabel;
    mixedLabel->setWordWrap(true);
    mixedLabel->hide();
    applyAllButton = new QPushButton(tr("Apply settings to all selected tasks"));
    applyAllButton->hide();

    auto *left = new QVBoxLayout;
    preprocessingGroup->setMaximumWidth(panelWidth);
    hdrOptions->setMaximumWidth(panelWidth);
    toneMappingGroup->setMaximumWidth(panelWidth);
    left->addWidget(preprocessingGroup);
    QScreen *screen = hostScreen();
    // The limit grows with the scale: 800 pixels at 1, 1200 at 1.5. A null screen counts as high
    // enough.
    const bool lowScreen = screen && screen->availableGeometry().height() <= 800 * scale;
    if (lowScreen) {
        // Little height: the two large groups share a tab widget.
        auto *inner = new QTabWidget;
        inner->setMaximumWidth(panelWidth);
        panelTabs = inner;
        // The titles become the tab labels here and are cleared in the loop below, so they must be
        // read first.
        inner->addTab(hdrOptions, hdrOptions->title().isEmpty() ? tr("HDR") : hdrOptions->title());
        inner->addTab(toneMappingGroup, toneMappingGroup->title());
        for (QGroupBox *g : {static_cast<QGroupBox *>(hdrOptions), toneMappingGroup}) {
            g->setTitle(QString());
            g->setFlat(true);
        }
        left->addWidget(inner);
    } else {
        left->addWidget(hdrOptions);
        left->addWidget(toneMappingGroup);
    }
    left->addWidget(mixedLabel);
    left->addWidget(applyAllButton);
    left->addStretch(1);
    // The filter watches for the panels' layout requests, which is when fitPanelWidths() has to
    // measure again.
    for (QWidget *panel : optionPanels())
        panel->installEventFilter(this);

    QLayout *right = buildTaskListColumn();

    auto *page = new QWidget;
    auto *columns = new QHBoxLayout(page);
    columns->addLayout(left);
    columns->addLayout(right, 1);
    return page;
}

// One list for those who treat the panels alike: the filter's installation, the filter itself and
// the width fitting. A panel added here is covered by them without further changes.
std::array<QWidget *, 3> batch::optionPanels() const
{
    return {preprocessingGroup, hdrOptions, toneMappingGroup};
}

// Gives the panels one common width, that of the widest one's minimum but no less than panelWidth.
// With panelWidth 480 and minimum widths of 430, 512 and 470, each panel gets 512. It is called
// again from eventFilter() whenever a panel asks for a new layout.
void batch::fitPanelWidths()
{
    int width = panelWidth;
    for (QWidget *panel : optionPanels())
        width = std::max(width, panel->minimumSizeHint().width());
    for (QWidget *panel : optionPanels())
        if (panel->maximumWidth() != width)
            panel->setMaximumWidth(width);
    // Set when the screen is low, where two of the panels sit in a tab widget. The tab widget is
    // measured after the panels have their new width, since its own minimum depends on them. The
    // width is set on a change only, because setting it asks for yet another layout.
    if (panelTabs) {
        // The tab frame comes on top of the pages' width.
        const int tabsWidth = std::max(panelWidth, panelTabs->minimumSizeHint().width());
        if (panelTabs->maximumWidth() != tabsWidth)
            panelTabs->setMaximumWidth(tabsWidth);
    }
}

bool batch::eventFilter(QObject *watched, QEvent *event)
{
    // Space toggles the series row under the keyboard's cursor, as a click
    // does (the rows are no check boxes of the view's own, see fillPresets);
    // held down, it toggles once.
    if (watched == seriesView && event->type() == QEvent::KeyPress) {
        // The event type was tested in the line before, which makes the cast valid.
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) && key->modifiers() == Qt::NoModifier) {
            if (!key->isAutoRepeat() && seriesView->currentIndex().isValid())
                TMpresetSeriesClick(seriesView->currentIndex());
            // The key is used up here even when it repeats or no row is current, so the view does
            // not react to it as well.
            return true;
        }
    }
    // A panel's layout is redone when a row is shown or hidden and when its
    // controls are polished with the dialog's style (their texts' widths
    // change then).
    const std::array<QWidget *, 3> panels = optionPanels();
    if (event->type() == QEvent::LayoutRequest && std::find(panels.begin(), panels.end(), watched) != panels.end())
        fitPanelWidths();
    return toolDialog::eventFilter(watched, event);
}

// "Import options".
void batch::buildImportGroup()
{
    importGroup = new QGroupBox(tr("Import options"));
    autoRotateBox = new QCheckBox(tr("Rotate automatically"));
    // Without an options record the box starts unchecked.
    autoRotateBox->setChecked(optionsInstance && optionsInstance->optionsOnLoad.autoRotation);
    (new QVBoxLayout(importGroup))->addWidget(autoRotateBox);
}

// "Load RAW image": colour space, white balance, the other options and the
// noise filtering of RAW photos.
void batch::buildRawGroup()
{
    rawGroup = new QGroupBox(tr("Load RAW image"));
    rawColorSpace = new QComboBox;
    // The row order has a meaning: the settings and the run's options hold the row number plus 1,
    // so AdobeRGB in row 1 is 2 there. A new entry in the middle would shift what stored numbers
    // stand for.
    rawColorSpace->addItems({"sRGB", "AdobeRGB", "WideGamut", "ProPhoto"});
    rawWhiteBalance = new QComboBox;
    // The row number itself is what is stored and passed to the run.
    rawWhiteBalance->addItems({tr("As shot"), tr("DCRAW automatic (whole image)")});
    rawColorSpaceLabel = new QLabel(tr("Color space") + ":");
    rawOtherGroup = new QGroupBox(tr("Other options"));
    // A checkable group disables its contents while it is unchecked, so the controls inside need
    // no code of their own for that.
    rawOtherGroup->setCheckable(true);
    rawOtherGroup->setChecked(false);
    recoverHighlightsBox = new QCheckBox(tr("Recover highlights"));
    autoBrightenBox = new QCheckBox(tr("Auto adjust brightness"));
    rawBrightness = new slider(tr("Brightness"), 0, 0, 2, QString(), 0.1, 10, 1, 0.01);
    rawContrast = new slider(tr("Contrast"), 0, 0, 2, QString(), 0.8, 2, 1, 0.01);
    auto *note = new QLabel(tr("Recommended only for single RAW photo enhancement"));
    note->setStyleSheet(buildStyleSheet("QLabel { color: #686868; }"));
    auto *other = new QVBoxLayout(rawOtherGroup);
    other->addWidget(note);
    other->addWidget(recoverHighlightsBox);
    other->addWidget(autoBrightenBox);
    other->addWidget(rawBrightness);
    other->addWidget(rawContrast);
    rawNoiseGroup = new QGroupBox(tr("Noise filtering"));
    rawNoiseGroup->setCheckable(true);
    rawNoiseGroup->setChecked(false);
    rawWavelet = new slider(tr("Wavelet denoising"), 0, 0, 0, QString(), 1, 20, 2, 1);
    rawMedian = new slider(tr("Median filter"), 0, 0, 0, QString(), 1, 5, 1, 1);
    auto *noise = new QVBoxLayout(rawNoiseGroup);
    noise->addWidget(rawWavelet);
    noise->addWidget(rawMedian);
    auto *raw = new QGridLayout(rawGroup);
    raw->addWidget(rawColorSpaceLabel, 0, 0);
    raw->addWidget(rawColorSpace, 0, 1);
    raw->addWidget(new QLabel(tr("White balance") + ":"), 1, 0);
    raw->addWidget(rawWhiteBalance, 1, 1);
    raw->addWidget(rawOtherGroup, 2, 0, 1, 2);
    raw->addWidget(rawNoiseGroup, 3, 0, 1, 2);
}

// "Load HDR image": the colour space of HDR files.
void batch::buildHdrGroup()
{
    hdrGroup = new QGroupBox(tr("Load HDR image"));
    hdrColorSpace = new QComboBox;
    // Here the row number is stored unchanged, unlike the RAW list, and row 0 leaves the choice to
    // the file.
    hdrColorSpace->addItems({tr("As embedded"), "sRGB", "AdobeRGB", "WideGamut", "ProPhoto"});
    hdrColorSpaceLabel = new QLabel(tr("Color space") + ":");
    auto *hdr = new QHBoxLayout(hdrGroup);
    hdr->addWidget(hdrColorSpaceLabel);
    hdr->addWidget(hdrColorSpace, 1);
}

// "Save to": next to the photos or in a folder of the user's.
void batch::buildSaveToGroup()
{
    saveToGroup = new QGroupBox(tr("Save to"));
    inputFolderRadio = new QRadioButton(tr("Directory of the input photos"));
    inputFolderRadio->setChecked(true);
    customFolderRadio = new QRadioButton(tr("Custom") + ":");
    outputPath = new pathEdit(true, false, pathEdit::AnyFile);
    // Matches the radio button checked above; saveToOptToggled() keeps the two in step from then
    // on.
    outputPath->setEnabled(false);
    auto *saveTo = new QGridLayout(saveToGroup);
    saveTo->addWidget(inputFolderRadio, 0, 0, 1, 2);
    saveTo->addWidget(customFolderRadio, 1, 0);
    saveTo->addWidget(outputPath, 1, 1);
}

// "Save as": the format, the file policy and the format's options.
void batch::buildSaveAsGroup()
{
    saveAsGroup = new QGroupBox(tr("Save as"));
    formatCombo = new QComboBox;
    // The format code travels as the row's data, and formatCode(), formatChange() and
    // loadRunWideOptions() go by that data. The rows can therefore be put in another order without
    // changing a stored format.
    formatCombo->addItem("JPEG", FORMAT_JPEG);
    formatCombo->addItem("TIFF", FORMAT_TIFF);
    formatCombo->addItem(tr("JPEG + LMPX project"), FORMAT_JPEG_PROJECT);
    formatCombo->addItem(tr("TIFF + LMPX project"), FORMAT_TIFF_PROJECT);
    formatCombo->addItem(tr("LMPX project only"), FORMAT_PROJECT);
    formatCombo->addItem(tr("LMPX project only") + " " + tr("(with HDR)"), FORMAT_PROJECT_HDR);
    formatCombo->addItem(tr("No tone mapping"), FORMAT_NO_TONE_MAPPING);
    formatCombo->setToolTip(
        tr("When JPEG or TIFF is selected, the generated HDR is tone mapped and stored in the selected format.<br><br>"
           "The LMPX project format is only known to Lumidra. It allows HDR re-generation, while the input photos "
           "are already decoded and may have already been lens-corrected and aligned.<br><br>The LMPX project "
           "file that includes the HDR is larger, but the HDR image is already generated, so even less time is "
           "needed to start re-processing it later manually.<br><br>When the last option is selected, the HDR is "
           "not tone mapped. It makes sense only if the HDR storage to HDR/EXR format is chosen in the HDR "
           "generation options.<br>"));
    overwriteRadio = new QRadioButton(tr("Overwrite existing files"));
    renameRadio = new QRadioButton(tr("Rename if file already exists"));
    // Renaming is the starting choice, so a dialog whose options were not loaded does not replace
    // files.
    renameRadio->setChecked(true);
    tiffOptions = new saveOptsTiff;
    jpegOptions = new saveOptsJpeg;
    // The dialog has its own resize row below, whose values runOptions() reads; the one in the
    // JPEG options would be a second control for the same thing.
    jpegOptions->hideResize();
    resizeRow = new QWidget;
    resizeRow->setProperty("transparent", true);
    resizeBox = new QCheckBox(tr("Resize") + " (" + tr("long edge") + ")" + ":");
    resizeSize = new QSpinBox;
    resizeSize->setRange(64, 1000000);
    resizeSize->setSuffix(" px");
    resizeSize->setFixedWidth(int(80 * scale));
    // Enabled by resizeEnableToggled() once the box beside it is checked.
    resizeSize->setEnabled(false);
    auto *resize = new QHBoxLayout(resizeRow);
    resize->setContentsMargins(0, 0, 0, 0);
    resize->addWidget(resizeBox);
    resize->addWidget(resizeSize);
    resize->addStretch(1);
    auto *frame = new QFrame;
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(tiffOptions);
    frameLayout->addWidget(jpegOptions);
    frameLayout->addWidget(resizeRow);
    auto *saveAs = new QVBoxLayout(saveAsGroup);
    saveAs->addWidget(formatCombo);
    saveAs->addWidget(overwriteRadio);
    saveAs->addWidget(renameRadio);
    saveAs->addWidget(frame);
}

QWidget *batch::buildOptionsTab()
{
    buildImportGroup();
    buildRawGroup();
    buildHdrGroup();
    buildSaveToGroup();
    buildSaveAsGroup();
    skipExistingBox = new QCheckBox(tr("Skip task if target file already exists"));
    thumbnailsBox = new QCheckBox(tr("Generate thumbnails"));
    // Set before connectControls(), so it starts no walk through a list that has no rows yet.
    thumbnailsBox->setChecked(true);

    auto *page = new QWidget;
    auto *columns = new QHBoxLayout(page);
    auto *left = new QVBoxLayout;
    left->addWidget(importGroup);
    left->addWidget(rawGroup);
    left->addWidget(hdrGroup);
    left->addStretch(1);
    auto *right = new QVBoxLayout;
    right->addWidget(saveToGroup);
    right->addWidget(saveAsGroup);
    right->addWidget(skipExistingBox);
    right->addWidget(thumbnailsBox);
    right->addStretch(1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    return page;
}

// The row under the tabs: the run's summary, the shutdown choice and the
// run and close buttons.
QLayout *batch::buildRunRow()
{
    summaryLabel = new QLabel;
    shutdownBox = new QCheckBox(tr("Shutdown system when finished"));
    // Without keyboard focus the box does not react to Space or turn up in the Tab order; it takes
    // a click to ask for a shutdown. runTasks() asks once more before it starts.
    shutdownBox->setFocusPolicy(Qt::NoFocus);
    runAllButton = new QPushButton(tr("Run all"));
    runSelectedButton = new QPushButton(tr("Run selected"));
    for (QPushButton *b : {runAllButton, runSelectedButton})
        b->setStyleSheet(buildStyleSheet("QWidget { font: bold; }"));
    closeButton = new QPushButton(tr("Close"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(summaryLabel);
    bottom->addStretch(1);
    bottom->addWidget(shutdownBox);
    bottom->addSpacing(20);
    bottom->addWidget(runAllButton);
    bottom->addWidget(runSelectedButton);
    bottom->addWidget(closeButton);
    return bottom;
}

QWidget *batch::buildLogTab()
{
    log = new QTextEdit;
    log->setReadOnly(true);
    runProgress = new QProgressBar;
    // The progress bar, the time and Break belong to a run: runTasks() shows them at its start and
    // hides them at its end.
    runProgress->hide();
    elapsedLabel = new QLabel;
    elapsedLabel->hide();
    runBreakButton = new QPushButton(tr("Break"));
    runBreakButton->hide();
    elapsedTimer = new QTimer(this);
    // The elapsed time is redrawn twice a second while a run is going on.
    elapsedTimer->setInterval(500);
    listRowTimer = new QTimer(this);
    // A timer with interval 0 fires each time the event loop has worked off its waiting events.
    // Loading a list in its ticks leaves room for painting between two slices.
    listRowTimer->setInterval(0);
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(log, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(runProgress, 1);
    row->addWidget(elapsedLabel);
    row->addWidget(runBreakButton);
    layout->addLayout(row);
    return page;
}

// Wires the controls once. Qt calls the slots of one signal in the order they were connected, so a
// radio button first enables its fields and then stores its choice. Where clicked is used, a
// change made by the program stays silent; toggled and currentIndexChanged report such changes
// too, and code that sets those controls has to block their signals.
void batch::connectControls()
{
    creatorDialog = new taskCreator(this);

    connect(runAllButton, &QPushButton::clicked, this, &batch::runAll);
    connect(runSelectedButton, &QPushButton::clicked, this, &batch::runSelected);
    // Goes through closeEvent(), where a close is refused while work is going on.
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // toggled shows the note on the lens correction, and it fires for setChecked() as well. This
    // is why taskSelectionChanged() and resetTaskControlsFromDefaults() block this box when they
    // set it.
    connect(lensCorrectionBox, &QCheckBox::toggled, this, &batch::autoLensCorrectionToggled);
    connect(lensCorrectionBox, &QCheckBox::clicked, this, qOverload<>(&batch::applySettings));
    connect(alignmentBox, &QCheckBox::clicked, this, qOverload<>(&batch::applySettings));
    connect(hdrOptions, &genHDR_options::changed, this, qOverload<>(&batch::applySettings));
    for (QRadioButton *r : {presetRadio, seriesRadio, customRadio}) {
        connect(r, &QRadioButton::clicked, this, &batch::tmOptToggled);
        connect(r, &QRadioButton::clicked, this, qOverload<>(&batch::applySettings));
    }
    // Fires on program changes too; without blocked signals, refilling the combo box would write
    // its passing contents into the selected tasks.
    connect(presetCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, qOverload<>(&batch::applySettings));
    // Picking the preset already shown (the first one, shown for a preset
    // that is gone) changes no index: it is the photographer's pick all the same.
    connect(presetCombo, qOverload<int>(&QComboBox::activated), this, qOverload<>(&batch::applySettings));
    connect(settingsPath, &pathEdit::changed, this, qOverload<>(&batch::applySettings));
    connect(noClippingBox, &QCheckBox::clicked, this, qOverload<>(&batch::applySettings));
    // Both buttons lead to the common slot, which recognises them by sender(). A lambda or a
    // direct call in between must keep the sender, or the check marks would not change.
    connect(seriesSelectAll, &QPushButton::clicked, this, qOverload<>(&batch::applySettings));
    connect(seriesClearAll, &QPushButton::clicked, this, qOverload<>(&batch::applySettings));
    connect(seriesView, &QListView::clicked, this, &batch::TMpresetSeriesClick);
    connect(applyAllButton, &QPushButton::clicked, this, &batch::applyMulti);
    connect(saveButton, &QPushButton::clicked, this, &batch::saveList);
    connect(loadButton, &QPushButton::clicked, this, &batch::loadList);
    // The lambda drops the button's checked argument and calls createList() with its defaults,
    // that is without a folder or files given.
    connect(autoCreateButton, &QPushButton::clicked, this, [this] { createList(); });
    connect(addTaskButton, &QPushButton::clicked, this, [this] { addCustomTask(); });
    connect(thumbSizeSlider, &QSlider::valueChanged, this, &batch::thumbSizeChange);
    connect(container, &listContainer::selectionChanged, this, &batch::taskSelectionChanged);
    connect(selectAllButton, &QPushButton::clicked, container, qOverload<>(&listContainer::selectAll));
    connect(clearAllButton, &QPushButton::clicked, this, qOverload<>(&batch::clearList));
    connect(removeSelectedButton, &QPushButton::clicked, this, &batch::removeSelected);
    connect(listRowTimer, &QTimer::timeout, this, &batch::loadListSlice);
    for (QRadioButton *r : {inputFolderRadio, customFolderRadio})
        connect(r, &QRadioButton::clicked, this, &batch::saveToOptToggled);
    connect(resizeBox, &QCheckBox::stateChanged, this, &batch::resizeEnableToggled);
    connect(formatCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &batch::formatChange);
    connect(thumbnailsBox, &QCheckBox::clicked, this, &batch::generateThumbnailsSlot);
    connect(elapsedTimer, &QTimer::timeout, this, [this] { updateElapsedTime(false); });
    connect(runBreakButton, &QPushButton::clicked, this, &batch::breakBatchJob);
    connect(this, &batch::taskListUpdated, this, &batch::scrollToTask);
    auto *selectAllKey = new QShortcut(QKeySequence("Ctrl+A"), scrollArea);
    // Limits Ctrl+A to the task list, so that in a path field or the log it still selects the text
    // there.
    selectAllKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAllKey, &QShortcut::activated, container, qOverload<>(&listContainer::selectAll));
    connect(container, &listContainer::dropped, this, &batch::dropped);
    connect(container, &listContainer::removeRequested, this, &batch::removeThis);
    connect(container, &listContainer::splitRequested, this, &batch::splitThis);
    connect(container, &listContainer::removeSelectedRequested, this, &batch::removeSelected);
    connect(container, &listContainer::combineSelectedRequested, this, &batch::combineSelected);
}

// --- small slots ---

// Return ends the editing of the field that has the keyboard (a path, a
// number) and does nothing more: no button of the dialog belongs to a
// field. QDialog would press its default button, "Add task" or "Auto
// create tasks" beside the path just typed. A focused push button takes its
// own Return before it comes here.
void batch::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    toolDialog::keyPressEvent(event);
}

// With init the clock starts again from zero, as runTasks() does at the start of a run. A clock
// that was never started is started here too, since its elapsed time would have no meaning.
void batch::updateElapsedTime(bool init)
{
    if (init || !elapsedClock.isValid())
        elapsedClock.start();
    elapsedLabel->setText(" " + batchRun::formatTime(elapsedClock.elapsed()) + " ");
}

// Wraps one line in the colour of its kind and sends it to the log. The text is taken as markup:
// file names, presets and other outside text must have gone through htmlText() first, as the
// callers here do. An unknown kind gets the colour of plain information.
void batch::appendLog(int kind, const QString &text)
{
    QString open;
    switch (kind) {
    case LOG_HEADING:
        open = "<b><font color=#9090d0>";
        break;
    case LOG_SUCCESS:
        open = "<font color=#60a060>";
        break;
    case LOG_WARNING:
        open = "<font color=#b0b060>";
        break;
    case LOG_ERROR:
        open = "<font color=#b06060>";
        break;
    default:
        open = "<font color=#c0c0c0>";
        break;
    }
    const QString close = kind == LOG_HEADING ? "</font></b>" : "</font>";
    appendHtml(open + text + close);
}

// The one way into the log, for the dialog's own lines as well as for those of the run and its
// host, so that the skin's colours reach them alike.
void batch::appendHtml(const QString &html)
{
    log->append(skinnedLogMarkup(html));
}

void batch::generateThumbnailsSlot()
{
    const bool on = thumbnailsBox->isChecked();
    // Stored at once and not at the next hide, so that code reading the option meanwhile sees the
    // new choice.
    if (optionsInstance)
        optionsInstance->batch.generateThumbnails = on;
    thumbSizeSlider->setVisible(on);
    if (on) {
        restartThumbnails();
    } else {
        // Stopped before the container lets go of the worker, so that no walk is still under way
        // when the rows lose it.
        stopThumbnails();
        // Nor does an edit of the list start the walk again.
        container->setThumbnailWorker(nullptr);
    }
}

// The code kept with the chosen row, not the row's number.
int batch::formatCode() const
{
    return formatCombo->currentData().toInt();
}

// Shows the options that belong to the format of row opt. JPEG and TIFF each have their own panel,
// shown with or without a project beside the image; for a project alone neither is shown. What is
// hidden keeps its values, and storeRunWideOptions() still reads them.
void batch::formatChange(int opt)
{
    const int code = formatCombo->itemData(opt).toInt();
    tiffOptions->setVisible(code == FORMAT_TIFF || code == FORMAT_TIFF_PROJECT);
    const bool jpeg = code == FORMAT_JPEG || code == FORMAT_JPEG_PROJECT;
    jpegOptions->setVisible(jpeg);
    resizeRow->setVisible(jpeg);
    overwriteRadio->setVisible(code != FORMAT_NO_TONE_MAPPING);
    renameRadio->setVisible(code != FORMAT_NO_TONE_MAPPING);
}

// Enables the field of the chosen tone mapping source and disables the others. The radio buttons
// call it on a click; code that checks them itself must call it afterwards, as
// taskSelectionChanged() does.
void batch::tmOptToggled()
{
    presetCombo->setEnabled(presetRadio->isChecked());
    const bool series = seriesRadio->isChecked();
    seriesView->setEnabled(series);
    seriesSelectAll->setEnabled(series);
    seriesClearAll->setEnabled(series);
    settingsPath->setEnabled(customRadio->isChecked());
}

void batch::saveToOptToggled()
{
    outputPath->setEnabled(customFolderRadio->isChecked());
}

void batch::resizeEnableToggled(int)
{
    resizeSize->setEnabled(resizeBox->isChecked());
}

void batch::autoLensCorrectionToggled(bool state)
{
    // Switching the correction off needs no note.
    if (!state)
        return;
    styledMessageBox::show(this, styledMessageBox::Information,
                           "<html>" + tr(LENS_NOTE) + "<br><br>" + tr(LENS_NOTE2) + "</html>");
}

// Flips one preset of the series and writes the whole series into the selected tasks. Changing the
// check mark in the model does not call applySettings() by itself, so it is called here; the Space
// key takes the same way through eventFilter().
void batch::TMpresetSeriesClick(const QModelIndex &index)
{
    // Null for an index that belongs to no row, for instance an invalid one.
    QStandardItem *item = seriesModel->itemFromIndex(index);
    if (!item)
        return;
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    applySettings(nullptr);
}

void batch::scrollToTask(batchTaskItem *item)
{
    // Keeps up to 100 pixels above or below the row in view where there is room, so its neighbours
    // show as well.
    if (item)
        scrollArea->ensureWidgetVisible(item, 0, 100);
}

void batch::scrollToTaskLater(batchTaskItem *item)
{
    // Rows just added or selected have their place in the list only after
    // the layout requests they posted: the scroll is queued behind them.
    QPointer<batchTaskItem> row = item;
    // The row can be removed before the timer fires. The QPointer is null then and nothing is
    // scrolled, where a plain pointer would point to a deleted widget. With the dialog as context
    // the call is dropped if the dialog goes first.
    QTimer::singleShot(0, this, [this, row] {
        if (row)
            emit taskListUpdated(row);
    });
}

void batch::thumbSizeChange()
{
    container->setThumbSize(thumbSizeSlider->value());
}

// --- the per-task controls and the selection ---

namespace {

// A task's EV source: a manual entry, else automatic, EXIF (AEB EV) or EXIF.
evChoice_t evChoiceOf(const batchTaskItemSettings_t &s)
{
    evChoice_t c;
    // The index may come from a list file and is brought inside the table of manual entries. Entry
    // 0 stands for no manual choice.
    c.manualIndex = clampTo(s.ManualEVoption, 0, int(EVselection::manualEntries().size()) - 1);
    // The order settles conflicts. A manual index of 3 wins even if EVauto is set; with index 0,
    // EVauto wins over EVAEB. When none of them is set, EXIF is the source, which is also what
    // default settings give.
    c.source = c.manualIndex != 0 ? evSourceNone
               : s.EVauto         ? evSourceAuto
               : s.EVAEB          ? evSourceExifAEB
                                  : evSourceExif;
    return c;
}

// The merge options of a task, as the HDR panel shows them.
hdrMergeChoices_t mergeChoicesOf(const batchTaskItemSettings_t &s)
{
    hdrMergeChoices_t c;
    // A method number outside the known ones, as a damaged list could hold, shows as method 0 and
    // is stored as such at the next edit.
    c.method = s.HdrMethod >= 0 && s.HdrMethod < HDR_METHOD_COUNT ? s.HdrMethod : 0;
    c.selectivity = s.TrueHDRselectivity;
    c.smartMergeStrength = s.SmartMergeStrength;
    // Filled by position: switch, strength, softness. applySettings() reads the same three back by
    // name.
    c.noiseFilter = {s.Denoise, s.DenoiseStrength, s.DenoiseSoftness};
    c.ghostRemoval = s.Deghost;
    c.saveHdr = s.SaveHDR;
    c.ghostStrength = s.DeghostStrength;
    c.ghostSmoothness = s.DeghostSmoothness;
    c.ghostBase = s.DeghostBase;
    c.ghostRepair = s.DeghostRepairOverUnder;
    c.panorama = s.PanoramaMode;
    c.ev = evChoiceOf(s);
    return c;
}

} // namespace

// Shows the first selected task in the controls and notes what they cannot show: a settings file
// that is gone or a preset that is in no list. applySettings() puts those values back, so that an
// edit of something else does not lose them. With nothing selected the controls keep what they
// show, which is what a new task gets.
void batch::taskSelectionChanged()
{
    const QList<batchTaskItem *> selected = container->selectedItems();
    {
        // Setting these controls would otherwise call applySettings() halfway through, and
        // controls filled in part would be written into the selected tasks.
        const QSignalBlocker b1(presetCombo), b2(settingsPath), b3(hdrOptions), b4(presetRadio), b5(seriesRadio),
            b6(customRadio), b7(lensCorrectionBox), b8(alignmentBox), b9(noClippingBox);
        if (selected.isEmpty()) {
            alignmentBox->show();
        } else {
            const batchTaskItemSettings_t &s = selected.first()->settings;
            alignmentBox->setChecked(s.AutoAlign);
            lensCorrectionBox->setChecked(s.AutoLensCorrection);
            hdrOptions->setChoices(mergeChoicesOf(s));
            // A value that is neither a file nor a series counts as a single preset, so one of the
            // three buttons ends up checked whatever a list file holds.
            presetRadio->setChecked(s.UsePreset != BATCH_TM_SETTINGS_FILE && s.UsePreset != BATCH_TM_PRESET_SERIES);
            seriesRadio->setChecked(s.UsePreset == BATCH_TM_PRESET_SERIES);
            customRadio->setChecked(s.UsePreset == BATCH_TM_SETTINGS_FILE);
            noClippingBox->setChecked(s.ForceDisableAutoClip);
            // Emptied before the new task's missing values are noted, or the previous task's would
            // be written into this one.
            unshown = unshown_t();
            if (!s.SettingsFn.isEmpty() && fileExists(s.SettingsFn)) {
                settingsPath->validatePath(s.SettingsFn, true);
            } else {
                settingsPath->lineEdit()->clear();
                // An empty name means no file was chosen, which is not the same as a file that has
                // vanished.
                unshown.settingsFile = !s.SettingsFn.isEmpty();
                unshown.settingsFn = s.SettingsFn;
            }
            QStringList listed;
            for (int r = 0; r < seriesModel->rowCount(); ++r) {
                QStandardItem *row = seriesModel->item(r);
                listed << row->text();
                row->setCheckState(s.PresetSeries.contains(row->text()) ? Qt::Checked : Qt::Unchecked);
            }
            // The position is kept with the name. For the series A, X, B with X missing, the pair
            // (1, X) is noted, so that X can go back between the other two.
            for (int k = 0; k < s.PresetSeries.size(); ++k)
                if (!listed.contains(s.PresetSeries.at(k)))
                    unshown.series << qMakePair(k, s.PresetSeries.at(k));
            const int preset = presetCombo->findText(s.PresetName);
            // A preset that is gone shows as row 0, though the task keeps its own name through
            // unshown until another one is picked.
            presetCombo->setCurrentIndex(preset < 0 ? 0 : preset);
            unshown.preset = preset < 0 && !s.PresetName.isEmpty();
            unshown.presetName = s.PresetName;
            showUnshown();

            // Alignment only means something with several photos, lens
            // correction only with photos (not with one HDR image).
            bool several = false, photos = false;
            // One task with several photos settles both questions, so the search ends there.
            // Otherwise each task's single file is looked at, and one that is no HDR or EXR image
            // is enough to offer the lens correction.
            for (batchTaskItem *t : selected) {
                if (t->files().size() > 1) {
                    several = photos = true;
                    break;
                }
                if (!t->files().isEmpty()) {
                    const quint8 type = fileTypeOf(t->files().first());
                    if (type != FILETYPE_HDR && type != FILETYPE_EXR)
                        photos = true;
                }
            }
            alignmentBox->setVisible(several);
            lensCorrectionBox->setVisible(photos);
        }
    }
    // The radio buttons were set with their signals blocked, so the fields beside them are brought
    // in line here.
    tmOptToggled();
    // Tasks made or loaded one by one change the selection meanwhile.
    setControlsEnabled(idle());
}

// The form without arguments that signals connect to; it applies the controls to the selected
// tasks.
void batch::applySettings()
{
    applySettings(nullptr);
}

// Writes the controls into one given row, or into the selected rows when item is null. It stores
// the complete set of values and not just the one that changed: after an edit, the selected tasks
// have the same settings. This is why setControlsEnabled() switches the panels off while the
// selected tasks differ. The sender tells what was picked, and with it which missing values have
// been replaced.
void batch::applySettings(batchTaskItem *item)
{
    if (sender() == seriesSelectAll || sender() == seriesClearAll) {
        // The check marks are changed first, since the loop over the tasks below reads the series
        // from the model.
        const Qt::CheckState state = sender() == seriesSelectAll ? Qt::Checked : Qt::Unchecked;
        for (int r = 0; r < seriesModel->rowCount(); ++r)
            seriesModel->item(r)->setCheckState(state);
    }
    // What the photographer picks replaces what could not be shown; any
    // other edit keeps it.
    if (sender() == settingsPath || sender() == presetCombo || sender() == seriesClearAll) {
        if (sender() == settingsPath)
            unshown.settingsFile = false;
        else if (sender() == presetCombo)
            unshown.preset = false;
        else
            unshown.series.clear();
        showUnshown();
    }
    // A new row is not selected yet when it gets its settings, so it has to be named. An empty
    // selection gives no targets, and the edit then stays in the controls alone.
    const QList<batchTaskItem *> targets = item ? QList<batchTaskItem *>{item} : container->selectedItems();
    const hdrMergeChoices_t merge = hdrOptions->choices();
    for (batchTaskItem *t : targets) {
        batchTaskItemSettings_t &s = t->settings;
        s.AutoAlign = alignmentBox->isChecked();
        s.AutoLensCorrection = lensCorrectionBox->isChecked();
        s.PanoramaMode = merge.panorama;
        s.HdrMethod = merge.method;
        s.TrueHDRselectivity = merge.selectivity;
        s.SmartMergeStrength = merge.smartMergeStrength;
        s.Deghost = merge.ghostRemoval;
        s.DeghostStrength = merge.ghostStrength;
        s.DeghostSmoothness = merge.ghostSmoothness;
        s.DeghostRepairOverUnder = merge.ghostRepair;
        s.DeghostBase = merge.ghostBase;
        // evChoiceOf() reads these three values back. With both flags false and index 0 the source
        // is EXIF; a manual choice shows in its index.
        s.EVAEB = merge.ev.source == evSourceExifAEB;
        s.EVauto = merge.ev.source == evSourceAuto;
        s.ManualEVoption = merge.ev.manualIndex;
        s.UsePreset = presetRadio->isChecked() ? BATCH_TM_PRESET
                      : seriesRadio->isChecked() ? BATCH_TM_PRESET_SERIES
                                                 : BATCH_TM_SETTINGS_FILE;
        // While the missing file is noted, the field is empty; storing its contents would wipe the
        // task's path.
        s.SettingsFn = unshown.settingsFile ? unshown.settingsFn : settingsPath->path();
        s.PresetName = unshown.preset ? unshown.presetName : presetCombo->currentText();
        s.ForceDisableAutoClip = noClippingBox->isChecked();
        s.SaveHDR = merge.saveHdr;
        s.Denoise = merge.noiseFilter.enabled;
        s.DenoiseStrength = merge.noiseFilter.strength;
        s.DenoiseSoftness = merge.noiseFilter.softness;
        // Rebuilt in the order of the rows in the list, which is therefore the order in which the
        // series is stored.
        s.PresetSeries.clear();
        for (int r = 0; r < seriesModel->rowCount(); ++r)
            if (seriesModel->item(r)->checkState() == Qt::Checked)
                s.PresetSeries << seriesModel->item(r)->text();
        // The missing names were noted with rising positions, so each one goes in where it stood:
        // A, B with (1, X) gives A, X, B. If fewer presets are checked by now, the position is cut
        // to the end of the list.
        for (const auto &gone : unshown.series)
            s.PresetSeries.insert(std::min(gone.first, int(s.PresetSeries.size())), gone.second);
    }
}

void batch::showUnshown()
{
    // The mark comes first: a long path is cut at its end.
    settingsPath->lineEdit()->setPlaceholderText(
        unshown.settingsFile ? tr("Not found: %1").arg(QDir::toNativeSeparators(unshown.settingsFn)) : QString());
    // A tooltip is plain text unless it looks like rich text: the names go
    // in as they are, and plainToolTip keeps a name that looks like a tag
    // plain.
    presetCombo->setToolTip(
        unshown.preset ? plainToolTip(tr("The preset \"%1\" was not found.").arg(unshown.presetName)) : QString());
    // The names alone go into the tooltip; their positions matter only for storing.
    QStringList gone;
    for (const auto &g : unshown.series)
        gone << g.second;
    seriesView->setToolTip(gone.isEmpty() ? QString() : plainToolTip(tr("Presets not found: %1").arg(gone.join(", "))));
}

// Takes the settings on display, those of the first selected task, into the other selected ones.
// They are the same afterwards, so the refresh hides the notice and enables the panels.
void batch::applyMulti()
{
    applySettings(nullptr);
    setControlsEnabled(true);
}

// Compares what has an effect and passes over values of choices not in use. Two tasks with the
// same preset are the same even if an old settings file differs, because UsePreset says that the
// file is not read.
bool batch::sameTaskSettings(const batchTaskItemSettings_t &a, const batchTaskItemSettings_t &b)
{
    if (a.AutoAlign != b.AutoAlign || a.AutoLensCorrection != b.AutoLensCorrection ||
        a.PanoramaMode != b.PanoramaMode || a.HdrMethod != b.HdrMethod || a.UsePreset != b.UsePreset ||
        a.Denoise != b.Denoise || a.DenoiseStrength != b.DenoiseStrength || a.DenoiseSoftness != b.DenoiseSoftness ||
        a.ForceDisableAutoClip != b.ForceDisableAutoClip)
        return false;
    // UsePreset is equal in both by now, so looking at one of them is enough.
    switch (a.UsePreset) {
    case BATCH_TM_PRESET:
        if (a.PresetName != b.PresetName)
            return false;
        break;
    case BATCH_TM_PRESET_SERIES:
        if (a.PresetSeries != b.PresetSeries)
            return false;
        break;
    case BATCH_TM_SETTINGS_FILE:
        if (a.SettingsFn != b.SettingsFn)
            return false;
        break;
    default:
        break;
    }
    // The merge method is equal in both as well, and the strength of the smart merge counts only
    // when that method is chosen.
    if (a.HdrMethod == hdrMethodSmartMerge)
        return a.SmartMergeStrength == b.SmartMergeStrength;
    if (a.HdrMethod == hdrMethodTrueHdr)
        return a.Deghost == b.Deghost && a.DeghostStrength == b.DeghostStrength &&
               a.DeghostSmoothness == b.DeghostSmoothness && a.DeghostRepairOverUnder == b.DeghostRepairOverUnder &&
               a.DeghostBase == b.DeghostBase && a.SaveHDR == b.SaveHDR &&
               a.TrueHDRselectivity == b.TrueHDRselectivity && a.EVAEB == b.EVAEB && a.EVauto == b.EVauto &&
               a.ManualEVoption == b.ManualEVoption;
    return true;
}

// Brings the controls in line with the list, the selection and en, which says whether the dialog
// is free for input. It also renews the notice on differing settings and the counts, so it is
// called after each change of the list, with true, and not just at the start and end of some work.
void batch::setControlsEnabled(bool en)
{
    const QList<batchTaskItem *> selected = container->selectedItems();
    const int n = container->count();
    const int s = int(selected.size());
    bool same = true;
    // Comparing with the first task is enough to know whether they are equal throughout. The loop
    // ends at the first difference.
    if (en && s > 1)
        for (int i = 1; i < s && same; ++i)
            same = sameTaskSettings(selected.first()->settings, selected[i]->settings);
    // From here on, same is of use with more than one task only; for one or none it keeps its
    // starting value of true.
    const bool notice = en && s > 1 && !same;
    if (notice)
        mixedLabel->setText(tr("The settings of the <b>%1</b> selected tasks are not the same. The above settings "
                               "are displayed for \"<b>%2</b>\".")
                                .arg(s)
                                .arg(htmlText(selected.first()->name())));
    mixedLabel->setVisible(notice);
    applyAllButton->setVisible(notice);

    for (QWidget *w : std::initializer_list<QWidget *>{rawGroup, hdrGroup, saveToGroup, saveAsGroup, importGroup,
                                                       skipExistingBox, thumbnailsBox, taskListGroup, loadButton,
                                                       autoCreateButton, addTaskButton, scrollArea, container})
        w->setEnabled(en);
    for (QWidget *w : std::initializer_list<QWidget *>{saveButton, clearAllButton, selectAllButton, shutdownBox,
                                                       runAllButton})
        w->setEnabled(en && n > 0);
    removeSelectedButton->setEnabled(en && s > 0);
    runSelectedButton->setEnabled(en && s > 0);
    // The controls act on tasks that agree. One selected task will do, three equal ones will do,
    // and three of which one differs will not, until their settings have been applied to each
    // other.
    const bool perTask = en && s > 0 && (s == 1 || same);
    for (QWidget *w : std::initializer_list<QWidget *>{hdrOptions, preprocessingGroup, toneMappingGroup})
        w->setEnabled(perTask);
    // The button follows idle() too, because some callers pass true without having asked for it.
    closeButton->setEnabled(en && idle());

    int photos = 0;
    for (batchTaskItem *t : container->items())
        photos += int(t->files().size());
    // An empty list has no counts to show.
    summaryLabel->setVisible(n > 0);
    summaryLabel->setText(tr("Number of tasks: <b>%1</b>, number of photos: <b>%2</b>").arg(n).arg(photos));
}

// --- showing and closing ---

void batch::fillPresets()
{
    // The model keeps its signals: the series view lives on them. The
    // choices shown stay (with no task chosen they are what a new task
    // gets), as far as their presets are still there.
    const QString current = presetCombo->currentText();
    QStringList checked;
    for (int r = 0; r < seriesModel->rowCount(); ++r)
        if (seriesModel->item(r)->checkState() == Qt::Checked)
            checked << seriesModel->item(r)->text();
    // Clearing and filling changes the current index several times, and each change would be
    // written into the selected tasks.
    const QSignalBlocker b1(presetCombo);
    presetCombo->clear();
    seriesModel->clear();
    // The fallback preset comes first and without the mark. Row 0 is what the other methods fall
    // back to, so it must be a preset that can be counted on.
    QStringList names{BATCH_FALLBACK_PRESET};
    for (const QString &n : presetNames(builtInPresetFolder()))
        names << n + BUILT_IN_MARK;
    names << presetNames(userPresetFolder());
    const int rowHeight = int(18 * scale);
    for (const QString &n : names) {
        presetCombo->addItem(n);
        // The box is drawn and toggled by a click anywhere on the row
        // (TMpresetSeriesClick); a row the view could toggle as well would
        // flip back when its box itself is clicked.
        auto *row = new QStandardItem(n);
        // Without the flag for user checking, the view draws the box but does not toggle it
        // itself.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        row->setCheckState(checked.contains(n) ? Qt::Checked : Qt::Unchecked);
        row->setSizeHint(QSize(-1, rowHeight));
        seriesModel->appendRow(row);
    }
    // Looked up by name, since a new preset may have moved the rows. A name no longer there gives
    // -1, which becomes row 0.
    presetCombo->setCurrentIndex(std::max(0, presetCombo->findText(current)));
}

// Sets the controls for a list without tasks, from the last used options. The next task created
// takes its settings from here. No row is selected at this point, so nothing is overwritten in the
// list.
void batch::resetTaskControlsFromDefaults()
{
    setControlsEnabled(true);
    if (!optionsInstance)
        return;
    const auto &g = optionsInstance->generateHDR;
    // This box is connected by clicked, which setChecked() does not emit; unlike the lens
    // correction it needs no blocker.
    alignmentBox->setChecked(g.autoAlign);
    {
        const QSignalBlocker b(lensCorrectionBox);
        lensCorrectionBox->setChecked(g.autoLensCorrection);
    }
    const QSignalBlocker b(hdrOptions);
    {
        // A new task's merge options: the Generate HDR dialog's last ones,
        // the batch's own ghost-removal base, the EV from EXIF.
        hdrMergeChoices_t c;
        // Checked like a method from a list, because the stored number may lie outside the known
        // ones too.
        c.method = g.method >= 0 && g.method < HDR_METHOD_COUNT ? g.method : 0;
        c.selectivity = g.trueHDR_selectivity;
        c.smartMergeStrength = g.smartMerge_strength;
        c.noiseFilter = {g.noiseFilter, g.noiseFilterStrength, g.noiseFilterSoftness};
        c.ghostRemoval = g.ghostRemoval;
        c.saveHdr = g.saveHDRtoFile;
        c.ghostStrength = g.ghostRemovalStrength;
        c.ghostSmoothness = g.ghostRemovalSmoothness;
        c.ghostBase = optionsInstance->batch.ghostRemovalBase;
        c.ghostRepair = g.ghostRemovalRepair;
        c.panorama = optionsInstance->processing.panoramaMode;
        // Default settings have no manual entry and go through the same rule as those of a real
        // task.
        c.ev = evChoiceOf(batchTaskItemSettings_t());
        hdrOptions->setChoices(c);
    }
    {
        const QSignalBlocker b1(presetRadio), b2(seriesRadio), b3(customRadio), b4(presetCombo);
        presetRadio->setChecked(true);
        presetCombo->setCurrentIndex(0);
        settingsPath->lineEdit()->clear();
    }
    // A missing preset or file of an earlier task must not reach the new ones.
    unshown = unshown_t();
    showUnshown();
    tmOptToggled();
    const auto &bt = optionsInstance->batch;
    // A folder that has been removed or unplugged is not put into the field.
    if (!bt.saveTo_LastDir.isEmpty() && dirExists(bt.saveTo_LastDir))
        outputPath->validatePath(bt.saveTo_LastDir, true);
    (bt.saveTo_Custom ? customFolderRadio : inputFolderRadio)->setChecked(true);
    // setChecked() emits no clicked, so the path field is enabled or disabled by hand.
    saveToOptToggled();
    if (!bt.createTask_LastDir.isEmpty() && dirExists(bt.createTask_LastDir))
        creatorDialog->setFolder(bt.createTask_LastDir);
}

// Copies the options that hold for the whole run, not for one task, from the settings into the
// controls; storeRunWideOptions() is the way back. Without a settings record the controls stay as
// built.
void batch::loadRunWideOptions()
{
    if (!optionsInstance)
        return;
    const auto &o = *optionsInstance;
    const bool cm = o.colorManagement.enabled;
    // A stored format that is not in the list gives -1 and is shown as the first one.
    const int format = formatCombo->findData(o.savingResult.batchFormat);
    formatCombo->setCurrentIndex(format < 0 ? 0 : format);
    {
        saveFormatChoices_t c;
        c.tiffBitDepth = o.savingResult.tiffBitDepth;
        c.tiffCompression = o.savingResult.tiffCompression;
        c.jpegQuality = o.savingResult.jpegQuality;
        c.convertToSrgb = o.savingResult.convertToSrgb;
        c.transferExif = o.savingResult.transferExif;
        c.transferExifGps = o.savingResult.transferExifGPS;
        c.dpi = o.savingResult.dpi;
        // Both panels get the same record. They show shared values such as the resolution alike,
        // and when storing, the panel of the chosen format decides.
        tiffOptions->setChoices(c);
        jpegOptions->setChoices(c);
    }
    resizeSize->setValue(o.savingResult.resizeLongEdge);
    resizeBox->setChecked(o.savingResult.resizeEnabled);
    // The state signal comes only when the box really changes, so the field is set once in any
    // case.
    resizeEnableToggled(0);
    // The setting counts from 1 and the rows from 0: a stored 2 selects AdobeRGB in row 1. Without
    // colour management the first row is shown, whatever is stored.
    rawColorSpace->setCurrentIndex(cm ? clampTo(o.loadRAW.colorSpace - 1, 0, rawColorSpace->count() - 1) : 0);
    hdrColorSpace->setCurrentIndex(cm ? clampTo(o.loadHDR.colorSpace, 0, hdrColorSpace->count() - 1) : 0);
    // A number other than 0 or 1 falls back to the camera's white balance.
    rawWhiteBalance->setCurrentIndex(o.loadRAW.whiteBalance >= 0 && o.loadRAW.whiteBalance < 2 ? o.loadRAW.whiteBalance
                                                                                                : 0);
    rawNoiseGroup->setChecked(o.loadRAW.noiseFilter);
    rawWavelet->setValue(o.loadRAW.noiseFilterWavelet);
    rawMedian->setValue(o.loadRAW.noiseFilterMedian);
    rawOtherGroup->setChecked(o.loadRAW.other);
    recoverHighlightsBox->setChecked(o.loadRAW.recoverHighlights);
    autoBrightenBox->setChecked(o.loadRAW.autoBrighten);
    rawBrightness->setValue(o.loadRAW.brightness);
    rawContrast->setValue(o.loadRAW.contrast);
    settingsPath->setStartFolder(o.openSaveDialogs.openSaveSettings_LastDir);
    skipExistingBox->setChecked(o.batch.skipExisting);
    thumbnailsBox->setChecked(o.batch.generateThumbnails);
    {
        // The blocked signal would resize the thumbnails of the rows through the container while
        // the dialog is just being shown.
        const QSignalBlocker b(thumbSizeSlider);
        thumbSizeSlider->setValue(clampTo(o.batch.thumbnailSize, 40, 120));
    }
    // Since the slider was silent, the container is told the height directly; rows added later are
    // given it.
    container->thumbHeight = thumbSizeSlider->value();
    thumbSizeSlider->setVisible(o.batch.generateThumbnails);
    (o.batch.savePolicy != 0 ? renameRadio : overwriteRadio)->setChecked(true);
    autoCreateButton->setFocus();
}

// Writes the run-wide controls into the settings. What a control cannot show properly at the
// moment is left alone there: the colour spaces without colour management and the resize values
// with a TIFF format.
void batch::storeRunWideOptions()
{
    if (!optionsInstance)
        return;
    auto &o = *optionsInstance;
    creatorDialog->storeSettings();
    o.batch.saveTo_Custom = customFolderRadio->isChecked();
    o.batch.saveTo_LastDir = outputPath->path();
    o.batch.ghostRemovalBase = hdrOptions->choices().ghostBase;
    // Without colour management the lists show row 0 and not the stored choice. Storing that would
    // lose the choice for the time when colour management is on again.
    if (o.colorManagement.enabled) {
        o.loadRAW.colorSpace = rawColorSpace->currentIndex() + 1;
        o.loadHDR.colorSpace = hdrColorSpace->currentIndex();
    }
    o.loadRAW.whiteBalance = rawWhiteBalance->currentIndex();
    o.loadRAW.noiseFilter = rawNoiseGroup->isChecked();
    o.loadRAW.noiseFilterWavelet = int(rawWavelet->value());
    o.loadRAW.noiseFilterMedian = int(rawMedian->value());
    o.loadRAW.other = rawOtherGroup->isChecked();
    o.loadRAW.recoverHighlights = recoverHighlightsBox->isChecked();
    o.loadRAW.autoBrighten = autoBrightenBox->isChecked();
    o.loadRAW.brightness = rawBrightness->value();
    o.loadRAW.contrast = rawContrast->value();
    const int code = formatCode();
    o.savingResult.batchFormat = code;
    // Values that belong to one format come from that format's panel, whichever is chosen.
    const saveFormatChoices_t jpeg = jpegOptions->choices(), tiffChoices = tiffOptions->choices();
    o.savingResult.jpegQuality = jpeg.jpegQuality;
    o.savingResult.tiffBitDepth = tiffChoices.tiffBitDepth;
    o.savingResult.tiffCompression = tiffChoices.tiffCompression;
    const bool tiff = code == FORMAT_TIFF || code == FORMAT_TIFF_PROJECT;
    o.savingResult.format = tiff ? 1 : 0;
    // EXIF, colour conversion and resolution exist in both panels but once in the settings; the
    // panel of the chosen format supplies them, and for a format without TIFF that is the JPEG
    // one.
    const saveFormatChoices_t &shown = tiff ? tiffChoices : jpeg;
    o.savingResult.transferExif = shown.transferExif;
    o.savingResult.transferExifGPS = shown.transferExifGps;
    o.savingResult.convertToSrgb = shown.convertToSrgb;
    o.savingResult.dpi = shown.dpi;
    if (!tiff) {
        o.savingResult.resizeLongEdge = resizeSize->value();
        o.savingResult.resizeEnabled = resizeBox->isChecked();
    }
    o.batch.skipExisting = skipExistingBox->isChecked();
    o.batch.generateThumbnails = thumbnailsBox->isChecked();
    o.batch.thumbnailSize = thumbSizeSlider->value();
    // 0 overwrites and 1 renames; loading takes each value other than 0 as renaming.
    o.batch.savePolicy = overwriteRadio->isChecked() ? 0 : 1;
}

// Prepares the dialog in an order that matters: the presets are listed before a task's preset is
// looked up among them, and the task's controls are set before the run-wide ones.
void batch::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, as when a minimized window is restored; the
    // other kind comes from the program opening the dialog. Presets, minimum size and a fresh
    // start belong to the opening only.
    const bool spontaneous = event->spontaneous();
    const bool cm = optionsInstance && optionsInstance->colorManagement.enabled;
    if (!spontaneous) {
        for (QWidget *w : std::initializer_list<QWidget *>{rawColorSpaceLabel, hdrColorSpaceLabel, rawColorSpace,
                                                           hdrColorSpace})
            w->setEnabled(cm);
        // taskSelectionChanged() searches the lists for the task's presets. The other way round,
        // it would report presets as missing that are about to be listed.
        fillPresets();
        taskSelectionChanged();
    }
    // Brought back during a run (from minimized, with the main window), the
    // dialog keeps showing the run: its log, progress and Break; the
    // thumbnails the run stopped wait for its end.
    if (!running) {
        tabs->setCurrentIndex(0);
        // A list kept from the last time goes on with its thumbnails. An empty list starts from
        // the last used options.
        if (spontaneous || container->count() > 0)
            restartThumbnails();
        else
            resetTaskControlsFromDefaults();
    }
    loadRunWideOptions();
    if (!spontaneous) {
        QScreen *screen = hostScreen();
        if (screen) {
            const QRect a = screen->availableGeometry();
            // A screen of 1920 by 1080 at scale 1 gives about 1632 by 918. One of 1366 by 768 is
            // too low and gives about 1161 by 729: the height then takes 95 percent of the screen
            // where it would take 85.
            const bool roomy = a.width() >= 1024 * scale && a.height() >= 800 * scale;
            setMinimumSize(int(a.width() * 0.85), int(a.height() * (roomy ? 0.85 : 0.95)));
        }
        // Conversion to sRGB is offered while colour management is on.
        jpegOptions->setSrgbAvailable(cm);
        tiffOptions->setSrgbAvailable(cm);
        adjustSize();
    }
    toolDialog::showEvent(event);
    // The steps above may have enabled the controls with a plain true; during a run they have to
    // be off again.
    setControlsEnabled(idle());
}

void batch::closeEvent(QCloseEvent *event)
{
    // A run, a task creation or a list being loaded keeps the dialog open.
    if (!idle()) {
        event->ignore();
        return;
    }
    toolDialog::closeEvent(event);
}

void batch::reject()
{
    // Escape goes the same way as the close button.
    if (!idle())
        return;
    toolDialog::reject();
}

void batch::hideEvent(QHideEvent *event)
{
    // Every show reloads the run-wide options from the settings, also the
    // one that brings a minimized dialog back: they are stored at every hide,
    // so that it brings back the person's choices as they were left (a
    // "Rename" never comes back as "Overwrite existing files").
    storeRunWideOptions();
    if (!event->spontaneous()) {
        // Minimizing is a spontaneous hide and skips this block: the dialog is still open then, so
        // the thumbnails go on and the project keeps its flag.
        stopThumbnails();
        if (project)
            project->batchRunning = false;
    }
    toolDialog::hideEvent(event);
}

// --- the task list ---

void batch::stopThumbnails()
{
    if (thumbs)
        thumbs->stop(getThumbsWorker::STOP_WAIT_MS);
}

// Starts the walk over the rows, or takes the worker from the container when thumbnails are off.
// It follows each stopThumbnails() once the list is in its new shape.
void batch::restartThumbnails()
{
    if (!thumbnailsBox->isChecked()) {
        container->setThumbnailWorker(nullptr);
        return;
    }
    if (!thumbs) {
        // Made on first use and kept for later walks. Without a project it has no exiftool to ask.
        thumbs = new getThumbsWorker(container, project ? project->exiftool : nullptr, this);
        thumbs->setPlaceholder(placeholder);
    }
    // The container gets the worker before the walk starts, because its own edits of the list
    // start the walk again through it.
    container->setThumbnailWorker(thumbs);
    thumbs->start();
}

// Builds a task's name from its photos and the pattern for output names. The middle photo is the
// one at half the count: index 1 of three photos, index 2 of four. No photos give an empty name,
// which also keeps at() from reading an empty list.
QString batch::taskName(const QStringList &files) const
{
    const QString pattern = optionsInstance ? optionsInstance->savingResult.defaultOutputFileName : QString();
    return files.isEmpty() ? QString() : joinFileNamesShortDefault(files, files.at(files.size() / 2), pattern);
}

// Adds one row and sees to its settings: those given, or the controls' present state when settings
// is null. The container calls the function back with the finished row, since the row does not
// exist before.
void batch::addTaskRow(const QStringList &files, const QString &name, int position,
                       const batchTaskItemSettings_t *settings)
{
    if (!thumbnailsBox->isChecked())
        container->setThumbnailWorker(nullptr);
    // Copied into the lambda, so the caller's record need not outlive the call. useGiven keeps
    // "none given" apart from settings that happen to be the default ones.
    batchTaskItemSettings_t given = settings ? *settings : batchTaskItemSettings_t();
    const bool useGiven = settings != nullptr;
    container->addTask(files, name, position, [this, given, useGiven](batchTaskItem *row) {
        if (useGiven)
            row->settings = given;
        else
            applySettings(row);
    });
}

// Makes one task of photos chosen in a file dialog. Photos passed in are put through the same
// checks, and the result says whether they would do, but no row is added for them. False also
// means that the person chose nothing.
bool batch::addCustomTask(const QStringList &forcedFnList)
{
    QStringList files = forcedFnList;
    if (files.isEmpty()) {
        QString start;
        if (optionsInstance && dirExists(optionsInstance->batch.createTask_LastDir))
            start = optionsInstance->batch.createTask_LastDir;
        else if (dirExists(userExamplesFolder()))
            start = userExamplesFolder();
        const QString filter =
            tr("All supported formats") +
            " (*.jpg *.jpeg *.tif *.tiff *.exr *.hdr *.bmp *.png *.fit *.fits *.fts *.3fr *.raw *.rw2 *.crw *.cr2 "
            "*.mrw *.nef *.orf *.dng *.pef *.arw *.dcr *.kdc *.srf *.sr2 *.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw "
            "*.srw);;JPEG (*.jpg *.jpeg);;TIFF 8/16/32-bit (*.tif *.tiff);;PNG (*.png);;BMP (*.bmp);;OpenEXR "
            "(*.exr);;Radiance RGBE (*.hdr);;FITS (*.fts *.fit *.fits);;Canon RAW (*.crw *.cr2);;Nikon RAW (*.nef "
            "*.nrw);;Fuji RAW (*.raf);;Olympus RAW (*.orf);;Sony RAW (*.srf *.sr2 *.arw);;Samsung RAW "
            "(*.srw);;Pentax RAW (*.pef);;Minolta RAW (*.mrw *.mdc);;Kodak RAW (*.dcr *.dcs *.kdc);;Leica RAW "
            "(*.raw *.dng);;Sigma RAW (*.x3f);;Hasselblad RAW (*.3fr);;Epson RAW (*.erf);;Panasonic RAW (*.raw "
            "*.rw2 *.rwl);;Adobe Digital Negative (*.dng);;" +
            tr("All files") + " (*.*)";
        QString chosenFilter = optionsInstance ? optionsInstance->batch.createTask_LastFilter : QString();
        // The filter goes in as the one used last and comes back as the one chosen, which is then
        // kept for the next time.
        files = fileDialogs::openFileNames(this, tr("Add task"), start, filter, &chosenFilter);
        if (files.isEmpty())
            return false;
        if (optionsInstance) {
            optionsInstance->batch.createTask_LastFilter = chosenFilter;
            optionsInstance->batch.createTask_LastDir = completeDirPath(files.first());
        }
    }
    exiftoolDaemon *exiftool = project ? project->exiftool : nullptr;
    // An empty text means that the photos fit together. The EXIF data comes from the daemon, whose
    // pointer is null when there is no project.
    const QString problem = taskPhotosProblem(files, [exiftool](const QString &path, PartialExif_t *record) {
        return exifFromExiftoolOutput(exiftool, path, record);
    });
    if (!problem.isEmpty()) {
        styledMessageBox::show(parentWidget(), styledMessageBox::Error, problem);
        return false;
    }
    if (files.size() > BATCH_MAX_FILES_PER_TASK) {
        styledMessageBox::show(parentWidget(), styledMessageBox::Error, tr("Too many images!"));
        return false;
    }
    if (forcedFnList.isEmpty()) {
        // Stop, change, start: the walk must not go over the rows while one is being added.
        stopThumbnails();
        addTaskRow(files, taskName(files), -1, nullptr);
        restartThumbnails();
        const QList<batchTaskItem *> rows = container->items();
        // The new row went to the end of the list, so the last one is shown.
        if (!rows.isEmpty())
            scrollToTaskLater(rows.last());
        setControlsEnabled(true);
    }
    return true;
}

// Called for one row by its id. The refresh renews the counts and switches off buttons that have
// no task left to act on.
void batch::removeThis(int id)
{
    container->removeTask(id);
    setControlsEnabled(true);
}

void batch::removeSelected()
{
    // The request also comes from the container, where no button's state guards it, so the
    // question is not asked about nothing.
    if (container->selectedItems().isEmpty())
        return;
    if (styledMessageBox::show(parentWidget(), styledMessageBox::Confirmation,
                               tr("Do you really want to remove the selected tasks?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    container->removeSelectedTasks();
    setControlsEnabled(true);
}

// For the button, where a person asks and must confirm.
void batch::clearList()
{
    clearList(false);
}

// The parameter hides the member of the same name. True means that loadList() is replacing the
// list, and no question is asked then, since the person has just chosen the new one.
void batch::clearList(bool loadingList)
{
    if (!loadingList &&
        styledMessageBox::show(parentWidget(), styledMessageBox::Confirmation, tr("Do you really want to delete all tasks?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    container->clearTasks();
    setControlsEnabled(true);
}

// Turns a task of several photos into tasks of its photos. The id may belong to a row that is gone
// by now, and nothing happens then.
void batch::splitThis(int id)
{
    const batchTaskItem *item = container->itemById(id);
    if (!item)
        return;
    // Each photo's task keeps the split task's choices: the controls may
    // show another task (the row's menu does not select its row).
    const batchTaskItemSettings_t own = item->settings;
    const QString pattern = optionsInstance ? optionsInstance->savingResult.defaultOutputFileName : QString();
    // The settings go in by value: item points to a row of the list that this very call
    // rearranges.
    container->splitTask(id, pattern, [own](batchTaskItem *row) { row->settings = own; });
    setControlsEnabled(true);
}

void batch::combineSelected()
{
    const QString pattern = optionsInstance ? optionsInstance->savingResult.defaultOutputFileName : QString();
    exiftoolDaemon *exiftool = project ? project->exiftool : nullptr;
    QString message;
    // The container checks whether the photos go together and says in message why not. The new
    // task takes its settings from the controls, that is from the first selected task.
    container->combineSelectedTasks(
        pattern,
        [exiftool](const QString &path, PartialExif_t *record) {
            return exifFromExiftoolOutput(exiftool, path, record);
        },
        &message, [this](batchTaskItem *row) { applySettings(row); });
    // An empty message means that the tasks were combined.
    if (!message.isEmpty())
        styledMessageBox::show(parentWidget(), styledMessageBox::Error, message);
    setControlsEnabled(true);
}

// Something dropped is either a folder, which is searched like one chosen in the dialog, or a set
// of files, which is taken as it is. The argument left empty tells createList() which of the two
// it has.
void batch::dropped(const QStringList &list)
{
    const QString folder = listContainer::droppedFolder(list);
    if (!folder.isEmpty())
        createList(folder, QStringList());
    else
        createList(QString(), list);
}

// --- task creation ---

void batch::createList(const QString &dir, const QStringList &fileList)
{
    if (!idle())
        return;
    if (!dir.isEmpty()) {
        // A dropped folder is the choice already made and cannot be changed in the dialog.
        creatorDialog->setFolderEditable(false);
        creatorDialog->setFolder(dir);
    } else {
        creatorDialog->setFolderEditable(fileList.isEmpty());
        const QString last = optionsInstance ? optionsInstance->batch.createTask_LastDir : QString();
        // A folder entered earlier stays; the last used one fills an empty field if it still
        // exists.
        if (creatorDialog->folder().isEmpty() && !last.isEmpty() && dirExists(last))
            creatorDialog->setFolder(last);
    }
    if (!fileList.isEmpty())
        creatorDialog->searchAllFiles();
    const int answer = creatorDialog->exec();
    // Dropped files are grouped as they are; the filter chosen for folders stays.
    if (!fileList.isEmpty())
        creatorDialog->searchAllFiles(false);
    if (answer != QDialog::Accepted)
        return;
    creatorDialog->storeSettings();

    QString folder;
    if (fileList.isEmpty()) {
        folder = creatorDialog->folder();
        // The folder was typed or may have been removed while the dialog was open, so it is tested
        // again after the answer.
        if (folder.isEmpty() || !dirExists(folder)) {
            styledMessageBox::show(this, styledMessageBox::Error, tr("The directory doesn't exist!"));
            return;
        }
        folder = QDir::fromNativeSeparators(folder);
        if (optionsInstance)
            optionsInstance->batch.createTask_LastDir = folder;
    }
    const taskCreationOptions_t options = creatorDialog->options();
    debugLog("Creating task list, ldr=%d, fixed=%d, auto=%d, %s...\n", options.rule == taskRule_t::single,
             options.rule == taskRule_t::fixed, options.rule == taskRule_t::automatic, folder.toUtf8().constData());
    const int filter = creatorDialog->filterCode();
    debugLog("filterFormat = %d\n", filter);
    // -1 turns the filter by format off: it was chosen for folders and has no say in files picked
    // by hand.
    const QStringList files = taskCreationFiles(folder, fileList, fileList.isEmpty() ? filter : -1);
    if (files.isEmpty()) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("No valid files found."));
        return;
    }

    // The id the next row will get. If it is 12, the rows from 12 on are the new ones, and
    // addTasksFinished() selects just those.
    creationStartId = container->peekNextTaskId();
    ordinalPrefix = creatorDialog->ordinalPrefix();
    // The walk starts again in addTasksFinished(), when the new rows are complete.
    stopThumbnails();
    startTaskCreation(files, options);
}

// The creation runs on the dialog's job, the dialog stays live meanwhile
// with only the work bar's Break on: the tasks come back queued, in order,
// and all of them before the job's end.
void batch::startTaskCreation(const QStringList &files, const taskCreationOptions_t &options)
{
    creator = std::make_unique<addTasksWorker>(project ? project->exiftool : nullptr, files, options);
    // The signal is emitted on the job's thread, while the slot makes widgets and must run on the
    // GUI thread. The queued connection carries the call over.
    connect(creator.get(), &addTasksWorker::finishedSingle, this, &batch::addTasksFinishedSingle,
            Qt::QueuedConnection);
    // An earlier run's results lie among the photos when they were saved next
    // to them: the log says which files no task takes.
    connect(
        creator.get(), &addTasksWorker::leftOut, this,
        [this](const QString &path) {
            appendLog(LOG_INFO, htmlText(tr("Left out of the tasks: %1 is a result written by Lumidra, not a photo.")
                                             .arg(QDir::toNativeSeparators(path))));
        },
        Qt::QueuedConnection);
    // The job gets a plain pointer and creator keeps the ownership. The worker must live until the
    // job has ended, which is why workFinished() is the place that deletes it.
    addTasksWorker *worker = creator.get();
    startWork(
        [worker](const std::atomic<bool> &stop) {
            // "Break" is the job's stop flag.
            worker->createTasks(&stop);
            return jobResult_t();
        },
        uint64_t(files.size()), progressFrom_t::steps, true);
    // The work bar is not among the controls switched off here, so its Break can still be pressed.
    setControlsEnabled(false);
}

void batch::workFinished(jobResult_t result)
{
    // The job is over and no longer uses the worker.
    creator.reset();
    if (result.failed())
        styledMessageBox::show(this, styledMessageBox::Error, result.message);
    else
        addTasksFinished();
    setControlsEnabled(true);
}

void batch::addTasksFinishedSingle(const QStringList &fnList)
{
    if (fnList.isEmpty())
        return;
    // The number is the id this row is about to get, filled up to four digits: 7 gives "0007_". It
    // must be read before the row is added, as the next id moves on then.
    const QString prefix =
        ordinalPrefix ? QString("%1_").arg(container->peekNextTaskId(), 4, 10, QChar('0')) : QString();
    addTaskRow(fnList, prefix + taskName(fnList), -1, nullptr);
    // The progress counts photos, as the total given to startWork() does, so a task of three moves
    // it by three.
    advanceProgress(int(fnList.size()));
}

void batch::addTasksFinished()
{
    container->selectAll(creationStartId);
    const QList<batchTaskItem *> selected = container->selectedItems();
    // The first of the new tasks is brought into view, so that the list can be looked through from
    // there.
    if (!selected.isEmpty())
        scrollToTaskLater(selected.first());
    restartThumbnails();
}

// --- task list files ---

batchListOptions_t batch::listOptions() const
{
    batchListOptions_t o;
    // An empty folder stands for saving next to the photos.
    o.saveToDirectory = customFolderRadio->isChecked() ? outputPath->path() : QString();
    o.savePolicy = overwriteRadio->isChecked() ? 0 : 1;
    o.skipExisting = skipExistingBox->isChecked();
    // The list file holds the plain row number, without the 1 that the settings and the run add to
    // it.
    o.rawColorSpace = rawColorSpace->currentIndex();
    o.rawWhiteBalance = rawWhiteBalance->currentIndex();
    o.rawNoiseFiltering = rawNoiseGroup->isChecked();
    o.rawNoiseFilteringWavelet = rawWavelet->value();
    o.rawNoiseFilteringMedian = rawMedian->value();
    o.rawOther = rawOtherGroup->isChecked();
    o.rawRecoverHighlights = recoverHighlightsBox->isChecked();
    o.rawAutoBrighten = autoBrightenBox->isChecked();
    o.rawBrightness = rawBrightness->value();
    o.rawContrast = rawContrast->value();
    o.hdrColorSpace = hdrColorSpace->currentIndex();
    return o;
}

// Sets the controls from a loaded list. The numbers come from a file, so those that choose a row
// are brought into the range of their list.
void batch::applyListOptions(const batchListOptions_t &o)
{
    // A list made on another computer may name a folder that does not exist here; the results then
    // go next to the photos.
    if (!o.saveToDirectory.isEmpty() && dirExists(o.saveToDirectory)) {
        customFolderRadio->setChecked(true);
        outputPath->validatePath(o.saveToDirectory, true);
    } else {
        inputFolderRadio->setChecked(true);
    }
    // Setting a radio button emits no clicked, so the path field is brought in line by hand.
    saveToOptToggled();
    (o.savePolicy == 0 ? overwriteRadio : renameRadio)->setChecked(true);
    skipExistingBox->setChecked(o.skipExisting);
    rawColorSpace->setCurrentIndex(clampTo(o.rawColorSpace, 0, rawColorSpace->count() - 1));
    rawWhiteBalance->setCurrentIndex(clampTo(o.rawWhiteBalance, 0, rawWhiteBalance->count() - 1));
    hdrColorSpace->setCurrentIndex(clampTo(o.hdrColorSpace, 0, hdrColorSpace->count() - 1));
    rawNoiseGroup->setChecked(o.rawNoiseFiltering);
    rawOtherGroup->setChecked(o.rawOther);
    recoverHighlightsBox->setChecked(o.rawRecoverHighlights);
    autoBrightenBox->setChecked(o.rawAutoBrighten);
    rawWavelet->setValue(int(o.rawNoiseFilteringWavelet));
    rawMedian->setValue(int(o.rawNoiseFilteringMedian));
    rawBrightness->setValue(o.rawBrightness);
    rawContrast->setValue(o.rawContrast);
}

void batch::saveList()
{
    QString start;
    if (optionsInstance && dirExists(optionsInstance->batch.createTask_LastDir))
        start = optionsInstance->batch.createTask_LastDir;
    const QString chosen = fileDialogs::saveFileName(this, tr("Save task list"), start,
                                                     tr(TASK_LIST_FILTER) + " (*.lmtx)");
    if (chosen.isEmpty())
        return;
    // The name gets its final form first. Both the question about replacing and the saving must be
    // about the file that is really written.
    const QString path = taskListFileName(chosen);
    if (optionsInstance)
        optionsInstance->batch.createTask_LastDir = completeDirPath(path);
    // The file dialog asks nothing, and a name typed without ".lmtx" may be
    // that of another list: a list already there is replaced only when the
    // person says so.
    if (!fileDialogs::replaceAllowed(this, path))
        return;
    batchTaskList_t list;
    list.options = listOptions();
    // Rows go into the file in the order of the list, each with its own settings, so the controls'
    // present state plays no part in it.
    for (batchTaskItem *row : container->items())
        list.tasks << batchListTask_t{row->name(), row->files(), row->settings};
    QString message, reason;
    if (!saveTaskList(path, list, &message, &reason)) {
        // The reason is for the log, the message for the person.
        debugLog("saveList: %s\n", reason.toUtf8().constData());
        styledMessageBox::show(this, styledMessageBox::Error, message);
    }
}

void batch::loadList()
{
    // One list at a time, and none beside a run or a creation.
    if (!idle())
        return;
    QString start;
    if (optionsInstance && dirExists(optionsInstance->batch.createTask_LastDir))
        start = optionsInstance->batch.createTask_LastDir;
    else if (dirExists(userExamplesFolder()))
        start = userExamplesFolder();
    const QString path =
        fileDialogs::openFileName(this, tr("Load task list"), start, tr(TASK_LIST_FILTER) + " (*.lmtx)");
    if (path.isEmpty())
        return;
    if (optionsInstance)
        optionsInstance->batch.createTask_LastDir = completeDirPath(path);

    // The whole file is read and checked before the first row goes, so a file that cannot be read
    // costs nothing of the present list.
    const taskListLoad_t load = loadTaskList(path, taskListLookupFor(userPresetFolder(), builtInPresetFolder()));
    if (load.status != TASK_LIST_LOADED) {
        // Nothing of the old list is touched.
        debugLog("loadList: %s: %s\n", qPrintable(path), qPrintable(load.reason));
        QString text = load.error;
        // The reason may quote names from the file and is escaped, as the box shows rich text; the
        // line breaks around it are meant as markup.
        if (!load.reason.isEmpty())
            text += QStringLiteral("<br><br>(") + htmlText(load.reason) + QStringLiteral(")");
        styledMessageBox::show(this, styledMessageBox::Error, text);
        return;
    }

    // The walk ends before its rows are deleted. loadingList goes up before the controls go off,
    // so that the dialog does not count as idle between the two.
    stopThumbnails();
    clearList(true);
    loadingList = true;
    setControlsEnabled(false);
    // A list without options leaves the controls as they are.
    if (load.hasOptions)
        applyListOptions(load.list.options);
    // The rows are widgets and are made on the GUI thread, a few at a time
    // from the event loop, which paints the progress between the slices.
    // The dialog's controls are off and loadingList keeps it open meanwhile.
    beginSlicedWork(uint64_t(qMax(1, load.taskElements)));
    // The rows are laid out once, when the list is whole: a shown list is
    // laid out anew after every slice, and each layout reaches every row
    // made so far (a long list took minutes that way).
    container->hide();
    // Each slice is a separate call from the event loop, so the loaded list and the place reached
    // in it are kept in members.
    pendingList = std::make_unique<taskListLoad_t>(load);
    pendingTask = 0;
    // The first rows are made after this method has returned.
    listRowTimer->start();
}

void batch::loadListSlice()
{
    // Few enough for the dialog to stay live between the slices.
    constexpr int ROWS_PER_SLICE = 4;
    // A late tick after the end finds no list and just stops the timer.
    if (!pendingList) {
        listRowTimer->stop();
        return;
    }
    const auto &tasks = pendingList->list.tasks;
    // The controls show the selected task once the list is whole
    // (finishListLoad), not each row on its way.
    const QSignalBlocker quiet(container);
    // Ten tasks are added as 4, 4 and 2. pendingTask goes on across the calls, while n counts
    // within one slice.
    for (int n = 0; n < ROWS_PER_SLICE && pendingTask < int(tasks.size()); ++n, ++pendingTask) {
        const batchListTask_t &task = tasks[pendingTask];
        addTaskRow(task.files, task.name, -1, &task.settings);
        advanceProgress(1);
    }
    // Tested after the rows, so the last slice also finishes the list, and a list without tasks is
    // finished at the first tick.
    if (pendingTask >= int(tasks.size()))
        finishListLoad();
}

void batch::finishListLoad()
{
    // Stopped first: the message boxes below run an event loop of their own, in which the timer
    // would go on ticking.
    listRowTimer->stop();
    // Taking the list out of the member tells a late tick that there is nothing left to add; the
    // copy here lives until the reports are made.
    const std::unique_ptr<taskListLoad_t> load = std::move(pendingList);
    for (const QString &line : load->log)
        appendLog(LOG_WARNING, htmlText(line));
    container->show();
    // The list ends on its last task once the rows have their places.
    const QList<batchTaskItem *> rows = container->items();
    if (!rows.isEmpty())
        scrollToTaskLater(rows.last());
    // The sliced work ends before loadingList goes down and the controls are refreshed, because
    // the close button asks idle() in that refresh.
    endSlicedWork();
    loadingList = false;
    setControlsEnabled(true);
    restartThumbnails();

    // The boxes come last, when the list is shown and can be used. Each one waits for its answer,
    // and the list should not stand half finished behind it.
    const QString presets = missingPresetsReport(*load);
    if (!presets.isEmpty())
        styledMessageBox::show(this, styledMessageBox::Warning, presets);
    const QString notLoaded = notLoadedReport(*load);
    if (!notLoaded.isEmpty())
        styledMessageBox::show(this, styledMessageBox::Error, notLoaded);
    // The container's signals were blocked in the slices, so the controls have not heard of the
    // selection yet.
    taskSelectionChanged();
}

// --- the run ---

batchRunOptions_t batch::runOptions() const
{
    batchRunOptions_t o;
    const int code = formatCode();
    o.formatCode = code;
    const saveFormatChoices_t jpeg = jpegOptions->choices(), tiff = tiffOptions->choices();
    o.tiffCompression = tiff.tiffCompression;
    o.tiffBitDepth = tiff.tiffBitDepth;
    o.jpegQuality = jpeg.jpegQuality;
    o.resizeLongEdge = resizeSize->value();
    o.resize = resizeBox->isChecked();
    const bool fromJpeg = code == FORMAT_JPEG || code == FORMAT_JPEG_PROJECT;
    // Values present in both panels come from the JPEG one for the two JPEG formats and from the
    // TIFF one for the others.
    const saveFormatChoices_t &shown = fromJpeg ? jpeg : tiff;
    o.convertToSrgb = shown.convertToSrgb;
    o.transferExif = shown.transferExif;
    o.transferExifGps = shown.transferExifGps;
    o.dpi = shown.dpi;
    // Counted from 1, as in the settings: row 0, sRGB, is passed on as 1. The HDR colour space
    // below is passed as its row number.
    o.rawColorSpace = rawColorSpace->currentIndex() + 1;
    o.rawWhiteBalance = rawWhiteBalance->currentIndex();
    o.rawNoiseFiltering = rawNoiseGroup->isChecked();
    o.rawWaveletDenoise = int(rawWavelet->value());
    o.rawMedianFilter = int(rawMedian->value());
    o.rawOtherOptions = rawOtherGroup->isChecked();
    o.rawRecoverHighlights = recoverHighlightsBox->isChecked();
    o.rawAutoBrightness = autoBrightenBox->isChecked();
    o.rawBrightness = rawBrightness->value();
    o.rawContrast = rawContrast->value();
    o.hdrColorSpace = hdrColorSpace->currentIndex();
    o.outputToInputFolder = inputFolderRadio->isChecked();
    // Filled in even when the results go next to the photos; outputToInputFolder decides which of
    // the two counts.
    o.outputFolder = outputPath->path();
    o.skipExisting = skipExistingBox->isChecked();
    o.overwriteExisting = overwriteRadio->isChecked();
    o.shutdownWhenDone = shutdownBox->isChecked();
    o.rotateAutomatically = autoRotateBox->isChecked();
    return o;
}

// Copies what the run needs out of the rows, so that it holds no pointer to a widget. The id leads
// back to the row, and the name is put into a form fit for a file name.
QVector<batchRunTask_t> batch::runTasksOf(const QList<batchTaskItem *> &items) const
{
    QVector<batchRunTask_t> tasks;
    for (batchTaskItem *row : items) {
        batchRunTask_t t;
        t.id = row->id();
        t.name = sanitizeTaskName(row->name());
        t.files = row->files();
        t.settings = row->settings;
        tasks << t;
    }
    return tasks;
}

// Passes the rows in list order, whether selected or not.
void batch::runAll()
{
    runTasks(container->items());
}

void batch::runSelected()
{
    runTasks(container->selectedItems());
}

// Checks the output folder, asks about a shutdown and then carries the run out. The method returns
// only after the run has ended; clicks and timers are served meanwhile, so Break and the elapsed
// time work. What is switched on before the run is switched off after it in the lower half, and a
// new step needs its counterpart there.
void batch::runTasks(const QList<batchTaskItem *> &items)
{
    if (!idle() || items.isEmpty())
        return;
    tabs->setCurrentIndex(0);
    if (customFolderRadio->isChecked() && !dirExists(outputPath->path())) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("The user-defined output folder does not exist!"));
        // Shows the page with the folder field and puts the cursor there, since that is what has
        // to be changed.
        tabs->setCurrentIndex(1);
        outputPath->setFocus();
        return;
    }
    // Found before any merge, not at the first task's save.
    if (customFolderRadio->isChecked() && !isDirWritable(outputPath->path())) {
        styledMessageBox::show(this, styledMessageBox::Error,
                               tr("Cannot write to the output folder: %1")
                                   .arg(QDir::toNativeSeparators(outputPath->path())));
        tabs->setCurrentIndex(1);
        outputPath->setFocus();
        return;
    }
    // Asked before anything is changed, so that a No leaves the dialog as it was.
    if (shutdownBox->isChecked() &&
        styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Do you really want to shutdown the computer when batch processing is finished? "
                                  "Please make sure that Lumidra is the only user application running."),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;

    // Copies: editing the list cannot reach a running task.
    const QVector<batchRunTask_t> tasks = runTasksOf(items);
    const batchRunOptions_t options = runOptions();
    stopThumbnails();

    // Set before the controls are renewed and the run begins: showEvent() looks at it to leave the
    // log page in place when the window comes back.
    running = true;
    log->clear();
    tabs->setCurrentIndex(2);
    scrollArea->setMinimumHeight(150);
    runProgress->setMaximum(int(tasks.size()));
    runProgress->setValue(0);
    runProgress->show();
    // True starts the clock again, or the time of an earlier run would go on counting.
    updateElapsedTime(true);
    elapsedLabel->show();
    elapsedTimer->start();
    runBreakButton->show();
    runBreakButton->setEnabled(true);
    setControlsEnabled(false);
    setBusyCursor(true);

    // The run object lives on this method's stack. currentRun points to it, so that pointer must
    // be cleared before the method ends.
    batchRun run(runHost);
    connect(&run, &batchRun::logLine, this, &batch::appendHtml);
    // The host's own lines go to the same log.
    runHost.setLogSink([this](const QString &html) { appendHtml(html); });
    connect(&run, &batchRun::progressChanged, this, [this](int n, int count) {
        runProgress->setMaximum(count);
        runProgress->setValue(n);
    });
    // The run answers the window's boxes itself; the person's own Break
    // question goes to whoever answered boxes before the run.
    personHook = styledMessageBox::messageHook();
    // From here on Break has something to stop; before this, breakBatchJob() returns at once.
    currentRun = &run;
    run.run(tasks, options);
    personHook = nullptr;
    // The sink captures the dialog and belongs to this run; the host keeps running without it.
    runHost.setLogSink(nullptr);
    {
        // A Break confirmation still open ends first.
        QMutexLocker locker(&batchMutex);
        currentRun = nullptr;
    }
    updateElapsedTime(false);

    // Before the controls are enabled, as the close button asks idle() and would otherwise stay
    // off after the run.
    running = false;
    elapsedTimer->stop();
    runProgress->hide();
    elapsedLabel->hide();
    runBreakButton->hide();
    setControlsEnabled(true);
    setBusyCursor(false);
    debugLog("Batch completed\n");
    if (!endingProgram)
        restartThumbnails();
}

// Called when the program is to end during a run. It asks the run to end, where Break lets the
// current task finish, and marks the program as ending, so that runTasks() starts no thumbnails
// afterwards.
void batch::endRunNow()
{
    endingProgram = true;
    // Without the batch mutex: a Break question still open holds it on this
    // very thread, and its answer no longer matters.
    if (currentRun)
        currentRun->requestEnd();
}

// Asks whether to stop and passes the wish to the run. The question is put while the run is going
// on, so currentRun is looked at before it and once more after it.
void batch::breakBatchJob()
{
    if (!currentRun)
        return;
    // Held while the question is open, so that runTasks() does not clear currentRun under it.
    QMutexLocker locker(&batchMutex);
    // During a run the installed hook answers message boxes without a person. It is put aside for
    // this one question and set again right after it, before the run shows its next box.
    const styledMessageBox::messageHook_t runHook = styledMessageBox::messageHook();
    styledMessageBox::setMessageHook(personHook);
    const int answer =
        styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Batch job is running. Do you really want to terminate it? If you say yes, the "
                                  "currently running task will be completed, but next won't be started."),
                               styledMessageBox::Yes | styledMessageBox::No);
    styledMessageBox::setMessageHook(runHook);
    // The run may have ended while the box was waiting, and there is nothing to stop then.
    if (answer != styledMessageBox::Yes || !currentRun)
        return;
    currentRun->requestStop();
    appendLog(LOG_WARNING, "***" + tr("Batch break requested") + "***");
    // One request is enough. The button is enabled again at the start of the next run.
    runBreakButton->setEnabled(false);
}
