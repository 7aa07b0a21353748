/*
 * Aligns photos by four pins per photo pair: the person drags them or a background search finds
 * them, and a second background job warps the photos. A pair is a row of the "Photo to align" box;
 * the row number is also the index into pins, while the row's item data holds the photo's index.
 * Changes of pins, method or crop pass through updateTransformsAndCrop, which gives the preview
 * its transforms and crop, then redrawView and calculateScore. The three views read display tables
 * owned by the dialog, which buildDisplayLut rewrites in place. Both jobs start in
 * startAlignmentWork and end in workFinished, which picks the handler by runningWork.
 */
#include "hdrdialogs/manualAlignment.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "hdr/alignmentWorker.h"
#include "hdr/projectGeometry.h"
#include "project/processingProject.h"
#include "views/manualAlignmentView.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The hook is a function-local static, so it is constructed on first use, whether setExecHook or
// execHook comes first.
manualAlignment::execHook_t &manualAlignmentExecHook()
{
    static manualAlignment::execHook_t hook;
    return hook;
}

const QColor PIN_COLOURS[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};

QLabel *boldLabel(const QString &text)
{
    auto *l = new QLabel(text + ":  ");
    l->setStyleSheet("QLabel { font: bold; }");
    return l;
}

// The height is the combo box height less 12 and may reach zero or below with a small style. At
// least one row is kept, because a pixmap of height 0 is a null pixmap.
QIcon pinIcon(const QColor &colour, int h)
{
    QPixmap pm(13, std::max(1, h));
    pm.fill(colour);
    return QIcon(pm);
}

// Draws a small plus sign in the skin's contrasting colour. The pixmap is 13 wide, so column 6 is
// its middle, and each arm reaches two pixels out from there.
QIcon freeViewIcon(int h, bool darkSkin)
{
    QPixmap pm(13, std::max(1, h));
    pm.fill(darkSkin ? Qt::black : Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(darkSkin ? Qt::white : Qt::black);
    const int cx = 6, cy = pm.height() / 2;
    p.drawLine(cx - 2, cy, cx + 2, cy);
    p.drawLine(cx, cy - 2, cx, cy + 2);
    return QIcon(pm);
}

} // namespace

void manualAlignment::setExecHook(execHook_t hook)
{
    manualAlignmentExecHook() = std::move(hook);
}

manualAlignment::execHook_t manualAlignment::execHook()
{
    return manualAlignmentExecHook();
}

manualAlignment::manualAlignment(QWidget *parent, processingProject *project_)
    : toolDialog(parent, true, true), project(project_)
{
    setModal(true);
    setWindowTitle(tr("Manual alignment"));
    if (titleLabel())
        titleLabel()->setText(tr("Manual alignment"));
    setGeometrySettingsGroup("Alignment");
    okIcon = makeColoredIcon(":/resources/ok.png");
    deleteIcon = makeColoredIcon(":/resources/delete.png");
    // Six tables of 65536 entries: 0 to 2 are the colour channels of the base photo, 3 to 5 those
    // of the photo to align. The size is fixed here for good, because the views get raw pointers
    // into this vector and a later resize would leave them dangling.
    displayTables.assign(size_t(6) * 65536, 0);
    // Eight gain tables of 4096 entries, four for the base photo and then four for the photo to
    // align. A gain of 1.0 leaves a value as it is until prepareAutoContrast has filled them.
    gainTables.assign(size_t(8) * 4096, 1.0);
    // The display tables start as the identity: a 16-bit value maps to itself, as it does with
    // gamma 1 and no auto contrast.
    for (int t = 0; t < 6; ++t)
        for (uint32_t i = 0; i < 65536; ++i)
            displayTables[size_t(t) * 65536 + i] = i;

    // Top half: base photo and photo to align; bottom half: the preview
    // and the controls.
    splitter = named(new QSplitter(Qt::Vertical), "splitter");
    bottomHalf = named(new QWidget, "bottomHalf");
    auto *bottom = new QHBoxLayout(bottomHalf);
    bottom->setContentsMargins(2, 2, 2, 2);
    bottom->addLayout(buildPreviewColumn(), 1);
    bottom->addWidget(buildControlPanel());
    // The bottom half is built first, but the splitter places its panes in the order they are
    // added, so the top half must be added before it.
    splitter->addWidget(buildTopHalf());
    splitter->addWidget(bottomHalf);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(splitter, 1);
    column->addWidget(workBar());
    // A widget can have just one layout, so the content joins the vertical layout when the base
    // class has already set one.
    if (auto *outer = qobject_cast<QVBoxLayout *>(layout()))
        outer->addWidget(content, 1);
    else
        (new QVBoxLayout(this))->addWidget(content);

    // Needs all views, boxes and buttons to exist, because it dereferences them; it must stay
    // after the build functions.
    connectControls();
    // The views get pointers to the tables, not copies, so after a gamma change it is enough to
    // rewrite a table and refresh the view.
    for (manualAlignmentWorkspace *v : {baseView, alignView, previewView}) {
        for (int t = 0; t < 6; ++t)
            v->area->tables[t] = displayTables.data() + size_t(t) * 65536;
        for (int i = 0; i < 4; ++i)
            v->area->pinColours[i] = PIN_COLOURS[i];
    }
    // The search watches the HDR break flag: a stop asked for by this dialog
    // (Break, or the window going away) raises it, and the search's end
    // lowers it again.
    setWorkStopHook([this] {
        stoppedByDialog = true;
        hdrBreakFlag = true;
    });
    alignCombo->setFocus();
    adjustSize();
}

QWidget *manualAlignment::buildTopHalf()
{
    const double s = widgetSupport::uiScale();
    topHalf = named(new QWidget, "topHalf");
    auto *top = new QHBoxLayout(topHalf);
    top->setContentsMargins(2, 2, 2, 2);
    auto *leftColumn = new QVBoxLayout;
    auto *baseRow = new QHBoxLayout;
    baseCombo = named(new QComboBox, "baseCombo");
    baseCombo->setMinimumWidth(250);
    baseRow->addWidget(boldLabel(tr("Base photo")));
    baseRow->addWidget(baseCombo);
    baseRow->addStretch(1);
    baseView = named(new manualAlignmentWorkspace(project, 0), "baseView");
    baseView->setMinimumSize(400, 200);
    leftColumn->addLayout(baseRow);
    leftColumn->addWidget(baseView, 1);
    auto *rightColumn = new QVBoxLayout;
    auto *alignRow = new QHBoxLayout;
    alignCombo = named(new QComboBox, "alignCombo");
    alignCombo->setMinimumWidth(250);
    alignCombo->setIconSize(QSize(int(12 * s), int(12 * s)));
    if (auto *list = qobject_cast<QListView *>(alignCombo->view()))
        list->setIconSize(QSize(int(12 * s), int(12 * s)));
    alignCombo->setProperty("withIcon", true);
    alignRow->addWidget(boldLabel(tr("Photo to align")));
    alignRow->addWidget(alignCombo);
    alignRow->addStretch(1);
    alignView = named(new manualAlignmentWorkspace(project, 1), "alignView");
    alignView->setMinimumSize(400, 200);
    rightColumn->addLayout(alignRow);
    rightColumn->addWidget(alignView, 1);
    top->addLayout(leftColumn, 1);
    top->addLayout(rightColumn, 1);
    return topHalf;
}

// The preview's mode buttons ("previewButton0".."previewButton3") above
// the preview.
QLayout *manualAlignment::buildPreviewColumn()
{
    auto *previewColumn = new QVBoxLayout;
    auto *previewRow = new QHBoxLayout;
    previewRow->addWidget(boldLabel(tr("Preview")));
    previewGroup = new QButtonGroup(this);
    previewGroup->setExclusive(true);
    const QString modes[4] = {tr("Average"), tr("Difference"), tr("Result"), tr("Base photo")};
    for (int i = 0; i < 4; ++i) {
        previewButtons[i] = new QPushButton(modes[i]);
        previewButtons[i]->setObjectName(QString("previewButton%1").arg(i));
        previewButtons[i]->setCheckable(true);
        // The button's id is the preview mode: previewModeChange reads it with checkedId and hands
        // it to the view, so the order of the captions above must match the view's mode numbers.
        previewGroup->addButton(previewButtons[i], i);
        previewRow->addWidget(previewButtons[i]);
    }
    previewRow->addStretch(1);
    previewView = named(new manualAlignmentWorkspace(project, 2), "previewView");
    previewView->setMinimumSize(400, 200);
    previewColumn->addLayout(previewRow);
    previewColumn->addWidget(previewView, 1);
    return previewColumn;
}

QWidget *manualAlignment::buildControlPanel()
{
    auto *panel = new QWidget;
    panel->setMaximumWidth(520);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addLayout(buildPinRow());
    panelLayout->addLayout(buildMethodRow());
    panelLayout->addWidget(buildPreviewBox());
    panelLayout->addLayout(buildScoreRow());
    panelLayout->addLayout(buildWorkButtons());
    panelLayout->addStretch(1);
    panelLayout->addLayout(buildEndButtons());
    return panel;
}

// "Center at": the free view ("pinButton0") and the four pins
// ("pinButton1".."pinButton4").
QLayout *manualAlignment::buildPinRow()
{
    auto *pinRow = new QHBoxLayout;
    pinRow->setSpacing(2);
    pinRow->addStretch(1);
    pinRow->addWidget(new QLabel(tr("Center at") + ": "));
    // A throwaway combo box is measured to give the pin buttons the height of a combo box in the
    // current style.
    const int comboHeight = QComboBox().sizeHint().height();
    const bool darkSkin = optionsInstance && optionsInstance->activeSkin != 0;
    for (int i = 0; i < 5; ++i) {
        pinButtons[i] = new QPushButton;
        pinButtons[i]->setObjectName(QString("pinButton%1").arg(i));
        pinButtons[i]->setCheckable(true);
        // Auto-exclusive buttons with the same parent release one another, so one of the five is
        // down at a time. centerToggled depends on that when it looks for the chosen pin.
        pinButtons[i]->setAutoExclusive(true);
        pinButtons[i]->setFixedSize(25, comboHeight);
        pinButtons[i]->setIconSize(QSize(13, std::max(1, comboHeight - 12)));
        pinButtons[i]->setIcon(i == 0 ? freeViewIcon(comboHeight - 12, darkSkin)
                                      : pinIcon(PIN_COLOURS[i - 1], comboHeight - 12));
        pinRow->addWidget(pinButtons[i]);
    }
    pinButtons[0]->setChecked(true);
    return pinRow;
}

QLayout *manualAlignment::buildMethodRow()
{
    auto *methodRow = new QHBoxLayout;
    methodRow->addWidget(new QLabel(tr("Method") + ": "));
    methodCombo = named(new QComboBox, "methodCombo");
    // The row number is the method index used throughout the dialog: alignEngineMethod turns it
    // into the engine's method, and methodChanged compares it with 0 and 2. Items can't be
    // reordered here alone.
    methodCombo->addItems({tr("Shift"), tr("Shift & rotation"), tr("Shift, rotation & perspective")});
    methodRow->addWidget(methodCombo);
    methodRow->addSpacing(15);
    cropCheck = named(new QCheckBox(tr("Crop automatically")), "cropCheck");
    cropCheck->setChecked(true);
    methodRow->addWidget(cropCheck);
    methodRow->addStretch(1);
    return methodRow;
}

QWidget *manualAlignment::buildPreviewBox()
{
    auto *previewBox = new QGroupBox(tr("Preview"));
    auto *boxLayout = new QVBoxLayout(previewBox);
    auto *zoomGrid = new QGridLayout;
    zoomPins = named(new zoomWidget(QString(), false), "zoomPins");
    zoomPreview = named(new zoomWidget(QString(), false), "zoomPreview");
    zoomGrid->addWidget(new QLabel(tr("Zoom (base and photo to align)") + ": "), 0, 0);
    zoomGrid->addWidget(zoomPins, 0, 1);
    zoomGrid->addWidget(new QLabel(tr("Zoom (preview)") + ": "), 1, 0);
    zoomGrid->addWidget(zoomPreview, 1, 1);
    boxLayout->addLayout(zoomGrid);
    auto *gammaRow = new QHBoxLayout;
    gammaBase = named(new slider(QString(), 0, 0, 2, QString(), 0.20, 4.00, 1.00, 0.01), "gammaBase");
    gammaAlign = named(new slider(QString(), 0, 0, 2, QString(), 0.20, 4.00, 1.00, 0.01), "gammaAlign");
    gammaRow->addWidget(new QLabel(tr("Gamma (base)") + ": "));
    gammaRow->addWidget(gammaBase, 1);
    gammaRow->addSpacing(20);
    gammaRow->addWidget(new QLabel(tr("Gamma (photo to align)") + ": "));
    gammaRow->addWidget(gammaAlign, 1);
    boxLayout->addLayout(gammaRow);
    autoContrastCheck = named(new QCheckBox(tr("Auto contrast")), "autoContrastCheck");
    boxLayout->addWidget(autoContrastCheck);
    return previewBox;
}

QLayout *manualAlignment::buildScoreRow()
{
    const double s = widgetSupport::uiScale();
    auto *scoreRow = new QHBoxLayout;
    scoreLabel = named(new QLabel, "scoreLabel");
    scoreLabel->setFixedHeight(int(70 * s));
    hintLabel = named(new QLabel(tr("The perfect case is when the pins are located in the image corners, the worst "
                                    "case is when 3 or 4 pins are in line.")),
                      "hintLabel");
    hintLabel->setEnabled(false);
    hintLabel->setWordWrap(true);
    scoreRow->addWidget(scoreLabel);
    scoreRow->addWidget(hintLabel, 1);
    return scoreRow;
}

QLayout *manualAlignment::buildWorkButtons()
{
    auto *buttonRow = new QHBoxLayout;
    autoButton = named(new QPushButton(tr("Auto")), "autoButton");
    autoAllButton = named(new QPushButton(tr("Auto all")), "autoAllButton");
    resetButton = named(new QPushButton(tr("Reset")), "resetButton");
    resetAllButton = named(new QPushButton(tr("Reset all")), "resetAllButton");
    buttonRow->addStretch(1);
    buttonRow->addWidget(autoButton);
    buttonRow->addWidget(autoAllButton);
    buttonRow->addSpacing(20);
    buttonRow->addWidget(resetButton);
    buttonRow->addWidget(resetAllButton);
    return buttonRow;
}

QLayout *manualAlignment::buildEndButtons()
{
    auto *endRow = new QHBoxLayout;
    applyButton = named(new QPushButton(tr("Apply")), "applyButton");
    applyButton->setStyleSheet("QPushButton { font: bold; }");
    cancelButton = named(new QPushButton(tr("Cancel")), "cancelButton");
    endRow->addStretch(1);
    endRow->addWidget(applyButton);
    endRow->addWidget(cancelButton);
    return endRow;
}

// Links the controls to their slots. Where a signal is also sent for changes made by code (the
// base photo, the method, the sliders), the methods that set such a control silently use a
// QSignalBlocker.
void manualAlignment::connectControls()
{
    // Views and zoom.
    baseView->zoom = zoomPins;
    alignView->zoom = zoomPins;
    previewView->zoom = zoomPreview;
    // Both pin views share one zoom control, so a wheel turn over either of them rescales both;
    // the preview has its own.
    for (manualAlignmentWorkspace *v : {baseView, alignView}) {
        connect(v, &manualAlignmentWorkspace::wheelChanged, zoomPins, &zoomWidget::incDecZoom);
        connect(zoomPins, &zoomWidget::zoomChanged, v, &manualAlignmentWorkspace::setScale);
        connect(v, &manualAlignmentWorkspace::pinMoved, this, &manualAlignment::pinMoved);
    }
    connect(previewView, &manualAlignmentWorkspace::wheelChanged, zoomPreview, &zoomWidget::incDecZoom);
    connect(zoomPreview, &zoomWidget::zoomChanged, previewView, &manualAlignmentWorkspace::setScale);
    // The two pin views scroll together. Each one's signal goes to the other's non-emitting slot,
    // or they would keep answering each other.
    connect(baseView, &manualAlignmentWorkspace::scrollBarsSet, alignView, &manualAlignmentWorkspace::setScrollBarsNoEmit);
    connect(alignView, &manualAlignmentWorkspace::scrollBarsSet, baseView, &manualAlignmentWorkspace::setScrollBarsNoEmit);

    // This signal is also sent when code changes the row, and the slot asks a question, so refills
    // of the box are done with its signals blocked.
    connect(baseCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<>(&manualAlignment::baseSelectionChanged));
    // The activated signal comes only from the person's choice, so code that refills this box has
    // to call toAlignSelectionChanged itself.
    connect(alignCombo, qOverload<int>(&QComboBox::activated), this, &manualAlignment::toAlignSelectionChanged);
    connect(methodCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<int>(&manualAlignment::methodChanged));
    connect(cropCheck, &QCheckBox::clicked, this, &manualAlignment::autoCropChanged);
    connect(cropCheck, &QCheckBox::clicked, this, &manualAlignment::redrawView);
    connect(autoContrastCheck, &QCheckBox::clicked, this, &manualAlignment::redrawView);
    for (slider *g : {gammaBase, gammaAlign}) {
        connect(g, &slider::valueChangedLive, this, &manualAlignment::redrawView);
        connect(g, &slider::valueChanged, this, &manualAlignment::redrawView);
    }
    // The clicked signal is not sent by setChecked. Code that presses a preview or pin button
    // therefore calls previewModeChange or centerToggled afterwards.
    for (QPushButton *b : previewButtons)
        connect(b, &QPushButton::clicked, this, qOverload<>(&manualAlignment::previewModeChange));
    for (QPushButton *b : pinButtons)
        connect(b, &QPushButton::clicked, this, &manualAlignment::centerToggled);
    // Both buttons lead to the same slot, which tells them apart by the sender.
    connect(autoButton, &QPushButton::clicked, this, &manualAlignment::autoPins);
    connect(autoAllButton, &QPushButton::clicked, this, &manualAlignment::autoPins);
    connect(resetButton, &QPushButton::clicked, this, &manualAlignment::reset);
    connect(resetAllButton, &QPushButton::clicked, this, &manualAlignment::resetAll);
    connect(applyButton, &QPushButton::clicked, this, &manualAlignment::doAlignment);
    connect(cancelButton, &QPushButton::clicked, this, &manualAlignment::reject);
}

manualAlignment::~manualAlignment()
{
    if (!busy())
        return;
    // The search's result, which would put the Break flag back, never
    // reaches a dialog that is going: once its thread has ended the flag
    // goes back here, or the next work that watches it would end at once.
    stoppedByDialog = true;
    const bool stopped = toolDialog::stopWork();
    // The base's own stop on its way out reaches none of this dialog's
    // members, and must not raise the flag again once the search ended.
    if (stopped) {
        setWorkStopHook(nullptr);
        hdrBreakFlag = false;
    } else {
        // The thread has not ended yet, so the base's own stop may still have to raise the flag.
        // This hook captures nothing, because the dialog's members are gone by the time the base
        // class is destroyed.
        setWorkStopHook([] { hdrBreakFlag = true; });
    }
}

void manualAlignment::stopWork()
{
    if (!busy())
        return;
    // Marks the stop as the dialog's own, so that workFinished lowers the break flag that the stop
    // hook raises.
    stoppedByDialog = true;
    toolDialog::stopWork();
}

int manualAlignment::engineMethod() const
{
    return alignEngineMethod(methodCombo->currentIndex());
}

// Gives the chosen row, or -1 when nothing is chosen or pins has no entry for it. Callers check
// for -1 before they index pins.
int manualAlignment::currentPair() const
{
    const int i = alignCombo->currentIndex();
    return i >= 0 && i < pins.size() ? i : -1;
}

// Rows and photo indexes differ because the base photo has no row: with photo 1 of four as the
// base, rows 0, 1 and 2 stand for photos 0, 2 and 3. Returns -1 for a row that does not exist.
int manualAlignment::photoOfPair(int pair) const
{
    return pair >= 0 && pair < alignCombo->count() ? alignCombo->itemData(pair).toInt() : -1;
}

void manualAlignment::setPairIcon(int pair, bool set)
{
    if (pair >= 0 && pair < alignCombo->count())
        alignCombo->setItemIcon(pair, set ? okIcon : deleteIcon);
}

// ---------------------------------------------------------------- showing

void manualAlignment::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored. The images are still loaded then, since hideEvent leaves them alone in the same
    // case, so nothing is set up again.
    if (event->spontaneous()) {
        toolDialog::showEvent(event);
        return;
    }
    QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect a = screen->availableGeometry();
        // With enough room the dialog is at least 85 percent of the free screen area: 1920 by 1040
        // gives 1632 by 884. A smaller screen is filled completely.
        if (a.width() >= 1024 && a.height() >= 800)
            setMinimumSize(int(a.width() * 0.85), int(a.height() * 0.85));
        else
            setMinimumSize(a.size());
        adjustSize();
    }
    autoPinsFailed = false;
    applied = false;
    const int W = project->width, H = project->height;
    const int levels = fullPyramidLevels(W, H, optionsInstance ? optionsInstance->devicePixelRatio : 1.0);
    basePyramid.freeAll();
    basePyramid.reset(false);
    alignPyramid.freeAll();
    alignPyramid.reset(false);
    if (W < 1 || H < 1 || project->photos.size() < 2 || !basePyramid.makePyramid(W, H, levels, 2, 3, true) ||
        !alignPyramid.makePyramid(W, H, levels, 2, 3, true)) {
        basePyramid.freeAll();
        alignPyramid.freeAll();
        styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
        toolDialog::showEvent(event);
        // The dialog is still in the middle of being shown, so the reject is queued and runs once
        // control is back in the event loop.
        QMetaObject::invokeMethod(this, "reject", Qt::QueuedConnection);
        return;
    }
    // Pins, base photo and zoom of other photos mean nothing here (and
    // Apply would warp these photos with them).
    const dialogPhotoSet_t photoSet = dialogPhotoSet(project);
    if (photoSet != setUpFor)
        startAfresh();
    setUpFor = photoSet;
    {
        // Clearing and filling the box changes its current row. With signals on,
        // baseSelectionChanged would ask the person to confirm a pin reset while the dialog is
        // opening.
        const QSignalBlocker block(baseCombo);
        // Keeps the chosen row over the refill. An empty box has row -1, which becomes 0 here, and
        // the row is cut to the last photo below.
        previousBaseIndex = std::max(0, baseCombo->currentIndex());
        baseCombo->clear();
        for (int i = 0; i < project->photos.size(); ++i)
            baseCombo->addItem(fileNameOf(project->photos[i].filePath) +
                                   QString(" [EV %1]").arg(project->photos[i].ev, 0, 'f', 2),
                               i);
        baseCombo->setCurrentIndex(std::min(previousBaseIndex, baseCombo->count() - 1));
    }
    // True for the first showing and again after startAfresh. Later showings with the same photos
    // skip both of these blocks, so pins, base photo, method and zoom stay as the person left
    // them.
    if (firstShow) {
        {
            const QSignalBlocker block(baseCombo);
            baseCombo->setCurrentIndex(projectBasePhoto(project));
        }
        previousBaseIndex = baseCombo->currentIndex();
        // There is one entry for each photo but the base: four photos have three pairs.
        if (!pinsInitialised || pins.size() != project->photos.size() - 1) {
            pins.clear();
            for (int i = 0; i + 1 < project->photos.size(); ++i)
                pins.append(defaultAlignmentPins(W, H));
            pinsInitialised = true;
        }
        {
            const QSignalBlocker b1(gammaBase), b2(gammaAlign), b3(autoContrastCheck);
            gammaBase->setValue(1.0);
            gammaAlign->setValue(1.0);
            autoContrastCheck->setChecked(optionsInstance && optionsInstance->alignment.autoContrast);
        }
        {
            const QSignalBlocker b(previewButtons[1]);
            previewButtons[1]->setChecked(true);
        }
        // setChecked sends no clicked signal, so the mode is handed to the preview here. There is
        // no redraw, as the images are loaded only further down.
        previewModeChange(false);
    }
    // Loads the base photo, fills the align box and, through toAlignSelectionChanged, loads the
    // photo to align. Passing true skips the question and keeps the pins.
    baseSelectionChanged(true);
    enablingRule();
    if (firstShow) {
        {
            const QSignalBlocker block(methodCombo);
            // The settings record holds the engine's method, not the row, so it is converted here;
            // hideEvent converts the other way when it stores the choice.
            methodCombo->setCurrentIndex(alignMethodIndex(optionsInstance ? optionsInstance->alignment.method : 3));
        }
        // The signal was blocked, so the pin buttons and the pin count are set by this call,
        // without an immediate repaint.
        methodChanged(methodCombo->currentIndex(), false);
        zoomPins->setScaleValueAfresh(baseView->fitScale());
        zoomPins->setFit();
        zoomPreview->setScaleValueAfresh(previewView->fitScale());
        zoomPreview->setFit();
        firstShow = false;
    }
    toolDialog::showEvent(event);
}

// Only puts the state back and loads nothing. With firstShow set and pinsInitialised cleared, the
// next showEvent chooses the base photo and makes default pins for the photos it finds then.
void manualAlignment::startAfresh()
{
    firstShow = true;
    pinsInitialised = false;
    pins.clear();
    score = 0;
    previousBaseIndex = 0;
    // -1 means that no pair was shown before, so toAlignSelectionChanged has no base pins to carry
    // over.
    previousToAlignIndex = -1;
    {
        const QSignalBlocker b1(baseCombo), b2(alignCombo), b3(cropCheck);
        baseCombo->clear();
        alignCombo->clear();
        cropCheck->setChecked(true);
    }
    pinButtons[0]->setChecked(true);
    setUpFor = dialogPhotoSet_t();
}

void manualAlignment::hideEvent(QHideEvent *event)
{
    // The views are cleared before the pyramids they were given are freed. A spontaneous hide,
    // such as minimising, keeps everything, because the matching show does not load it again.
    if (!event->spontaneous()) {
        baseView->clearImage();
        alignView->clearImage();
        previewView->clearImage();
        basePyramid.freeAll();
        basePyramid.reset(false);
        alignPyramid.freeAll();
        alignPyramid.reset(false);
        if (optionsInstance) {
            // Stored on every real hide, so these two choices outlive Cancel as well as Apply.
            // Without a settings record they are kept only in the dialog's controls.
            optionsInstance->alignment.autoContrast = autoContrastCheck->isChecked();
            optionsInstance->alignment.method = engineMethod();
        }
    }
    toolDialog::hideEvent(event);
}

void manualAlignment::closeEvent(QCloseEvent *event)
{
    // A running job works on the project's photos and reports back to this dialog, so the window
    // can't be closed until the job has ended.
    if (busy()) {
        event->ignore();
        return;
    }
    toolDialog::closeEvent(event);
}

// Escape and the Cancel button end up here; like closeEvent, it does nothing while a job runs.
void manualAlignment::reject()
{
    if (busy())
        return;
    toolDialog::reject();
}

// Lifts the disabling done by startAlignmentWork, so both job handlers call it. Reset, Reset all
// and Apply also need a row chosen in both boxes.
void manualAlignment::enablingRule()
{
    topHalf->setEnabled(true);
    bottomHalf->setEnabled(true);
    autoButton->setEnabled(true);
    autoAllButton->setEnabled(true);
    const bool both = baseCombo->currentIndex() >= 0 && alignCombo->currentIndex() >= 0;
    resetButton->setEnabled(both);
    resetAllButton->setEnabled(both);
    applyButton->setEnabled(both);
}

// A photo's full-size image from its session file into the pyramid, levels
// rebuilt. A photo that can't be read back is said so (never shown black).
bool manualAlignment::loadPhoto(int photo, pyramid &target)
{
    if (photo < 0 || photo >= project->photos.size())
        return false;
    if (!project->readFromTempFile(project->photos[photo], 0, target)) {
        // The callers have put up the busy cursor. It is taken off while the message is open and
        // put back afterwards, because the caller removes it once itself; the two calls must stay
        // balanced.
        QApplication::restoreOverrideCursor();
        styledMessageBox::show(this, styledMessageBox::Error,
                               tr("The photo %1 cannot be read back from the scratch folder.")
                                   .arg(htmlText(fileNameOf(project->photos[photo].filePath))));
        QApplication::setOverrideCursor(Qt::BusyCursor);
        return false;
    }
    // Only level 0 was read from the file. The smaller levels are marked valid and then computed
    // anew from it, or they would still show the photo loaded before.
    for (int i = 1; i < target.levelCount; ++i)
        target.levels[i].valid = true;
    target.buildLevelsFrom(0, project->taskCount());
    return true;
}

void manualAlignment::showPairPins()
{
    const int pair = currentPair();
    if (pair < 0)
        return;
    baseView->area->setPins(pins[pair].basePins);
    alignView->area->setPins(pins[pair].alignPins);
}

// Changes the pins only. The marks in the align box don't follow by themselves: resetAll sets
// them, and baseSelectionChanged refills the box.
void manualAlignment::resetPinsToDefault()
{
    for (alignmentPins_t &p : pins)
        p = defaultAlignmentPins(project->width, project->height);
}

void manualAlignment::baseSelectionChanged()
{
    baseSelectionChanged(false);
}

// Loads the chosen base photo and rebuilds everything that depends on it. When the person changes
// the base photo (onShow false), all pins go back to their defaults after a confirmation, because
// they were placed against the old base and the rows will stand for other photos. When showing,
// neither happens.
void manualAlignment::baseSelectionChanged(bool onShow)
{
    if (!onShow) {
        const int answer = styledMessageBox::show(
            this, styledMessageBox::Confirmation,
            tr("By changing the base photo you'll reset the current alignment pins. Do you wish to proceed?"),
            styledMessageBox::Yes | styledMessageBox::No);
        if (answer != styledMessageBox::Yes) {
            // On No the old row comes back with signals blocked; otherwise this change would bring
            // up the same question again.
            const QSignalBlocker block(baseCombo);
            baseCombo->setCurrentIndex(previousBaseIndex);
            return;
        }
        resetPinsToDefault();
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    {
        // A new base photo starts at neutral gamma. The signals are blocked because the tables are
        // rebuilt at the end of this method anyway.
        const QSignalBlocker b1(gammaBase), b2(gammaAlign);
        gammaBase->setValue(1.0);
        gammaAlign->setValue(1.0);
    }
    const int base = baseCombo->currentData().toInt();
    const bool baseRead = loadPhoto(base, basePyramid);
    if (baseRead)
        baseView->setImage(basePyramid);
    else
        baseView->clearImage();
    {
        const QSignalBlocker block(alignCombo);
        alignCombo->clear();
        int pair = 0;
        // Rows are numbered in photo order with the base left out, and pair counts only the rows
        // added, so it stays in step with pins.
        for (int i = 0; i < project->photos.size(); ++i) {
            if (i == base)
                continue;
            const bool set = pair < pins.size() && pins[pair].pinsSet;
            alignCombo->addItem(set ? okIcon : deleteIcon,
                                fileNameOf(project->photos[i].filePath) +
                                    QString(" [EV %1]").arg(project->photos[i].ev, 0, 'f', 2),
                                i);
            ++pair;
        }
        alignCombo->adjustSize();
    }
    showPairPins();
    // Pins can't be moved on a photo that was not loaded. The align view stays locked until
    // toAlignSelectionChanged has read its photo.
    baseView->area->interactive = baseRead;
    alignView->area->interactive = false;
    baseView->area->redraw(true, true);
    alignView->area->redraw(true, true);
    centerToggled();
    updateTransformsAndCrop();
    redrawView();
    calculateScore();
    QApplication::restoreOverrideCursor();
    enablingRule();
    // Without this, the call below could copy base pins from the row shown before, which may have
    // belonged to another base photo.
    previousToAlignIndex = -1;
    toAlignSelectionChanged();
    previousBaseIndex = baseCombo->currentIndex();
    prepareAutoContrast();
    buildDisplayLut(true);
    buildDisplayLut(false);
    for (manualAlignmentWorkspace *v : {baseView, alignView, previewView})
        v->refreshView();
}

// Loads the photo of the chosen row into the align view and the preview, then shows the pair's
// pins. It also runs as the last stage of a base photo change, which sets previousToAlignIndex to
// -1 first.
void manualAlignment::toAlignSelectionChanged()
{
    const int pair = currentPair();
    if (pair < 0)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    {
        const QSignalBlocker block(gammaAlign);
        gammaAlign->setValue(1.0);
    }
    // The gains depend on both photos, so they are computed for the new pair before the two sets
    // of tables are built from them.
    prepareAutoContrast();
    buildDisplayLut(true);
    buildDisplayLut(false);
    const bool read = loadPhoto(photoOfPair(pair), alignPyramid);
    updateTransformsAndCrop();
    if (read) {
        alignView->setImage(alignPyramid);
        previewView->setImages(basePyramid, alignPyramid);
    } else {
        alignView->clearImage();
        previewView->clearImage();
    }
    // A pair whose pins are not set yet starts with the base pins of the pair shown before, so the
    // same spots of the base photo can be used again. pinsSet stays false, as the pins on the
    // other photo still have to be placed.
    if (!pins[pair].pinsSet && previousToAlignIndex != -1 && previousToAlignIndex < pins.size() &&
        previousToAlignIndex != pair)
        for (int i = 0; i < 4; ++i)
            pins[pair].basePins[i] = pins[previousToAlignIndex].basePins[i];
    showPairPins();
    // An empty image here means that the base photo could not be read. The preview needs both
    // photos, so it is locked when either is missing.
    const bool baseRead = !baseView->area->firstImage.empty();
    baseView->area->interactive = baseRead;
    alignView->area->interactive = read;
    previewView->area->interactive = read && baseRead;
    for (manualAlignmentWorkspace *v : {baseView, alignView, previewView}) {
        v->area->redraw(true, true);
        v->area->update();
    }
    centerToggled();
    updateTransformsAndCrop();
    redrawView();
    calculateScore();
    QApplication::restoreOverrideCursor();
    enablingRule();
    // Must come after the base pins were carried over above, which needs the row shown before this
    // one.
    previousToAlignIndex = pair;
}

// ---------------------------------------------------------------- pins

void manualAlignment::pinMoved(int n, QPointF pos)
{
    const int pair = currentPair();
    if (pair >= 0 && n >= 0 && n < 4) {
        // Both views send the same signal, and the sender decides which photo's pin is stored. A
        // direct call from elsewhere would count as a move on the base photo.
        if (sender() == alignView)
            pins[pair].alignPins[n] = pos;
        else
            pins[pair].basePins[n] = pos;
        // One moved pin is enough to mark the whole pair as set, even while the other three are
        // where they started. From then on its base pins are no longer replaced when another row
        // is chosen.
        if (!pins[pair].pinsSet) {
            pins[pair].pinsSet = true;
            setPairIcon(pair, true);
        }
    }
    updateTransformsAndCrop();
    redrawView();
    calculateScore();
}

void manualAlignment::centerToggled()
{
    int n = -1;
    // Button 0 is the free view and leaves n at -1; buttons 1 to 4 select pins 0 to 3.
    for (int i = 1; i < 5; ++i)
        if (pinButtons[i]->isChecked())
            n = i - 1;
    baseView->selectPin(n);
    alignView->selectPin(n);
}

void manualAlignment::methodChanged(int i)
{
    methodChanged(i, true);
}

void manualAlignment::methodChanged(int i, bool repaint)
{
    // Shift works with the first pin, shift and rotation with the first two, and perspective with
    // all four, so buttons for unused pins are disabled.
    pinButtons[1]->setEnabled(true);
    pinButtons[2]->setEnabled(i != 0);
    pinButtons[3]->setEnabled(i == 2);
    pinButtons[4]->setEnabled(i == 2);
    // The button that was down may just have been disabled, so the view goes back to free.
    // setChecked sends no clicked signal, hence the direct call to centerToggled.
    pinButtons[0]->setChecked(true);
    centerToggled();
    // The views get the number of pins the method uses. The positions of the other pins stay in
    // pins, so going back to a method with more pins finds them unchanged.
    const int count = alignMethodPinCount(alignEngineMethod(i));
    baseView->area->pinCount = count;
    alignView->area->pinCount = count;
    updateTransformsAndCrop();
    if (repaint) {
        for (manualAlignmentWorkspace *v : {baseView, alignView}) {
            v->area->redraw(true, true);
            v->area->repaint();
        }
        updateTransformsAndCrop();
        redrawView();
    }
    calculateScore();
}

void manualAlignment::autoCropChanged()
{
    updateTransformsAndCrop();
    redrawView();
}

// Computes each pair's transform from its pins, then the crop over all photos, and hands the
// results to the preview. It draws nothing, so callers follow it with redrawView. With no row
// chosen in one of the boxes, the preview keeps its former values.
void manualAlignment::updateTransformsAndCrop()
{
    if (baseCombo->currentIndex() < 0 || alignCombo->currentIndex() < 0)
        return;
    const int method = engineMethod();
    const int n = project->photos.size();
    // Indexed by photo, not by row. The base photo has no row, so its entry stays as constructed.
    // At least one entry is made even with no photos.
    std::vector<alignTransform_t> perPhoto(size_t(std::max(n, 1)));
    const int current = currentPair();
    for (int pair = 0; pair < alignCombo->count() && pair < pins.size(); ++pair) {
        const int photo = photoOfPair(pair);
        if (photo < 0 || photo >= n)
            continue;
        perPhoto[size_t(photo)] = pinTransform(method, pins[pair], 0);
        // The preview shows one pair at a time but may draw from any pyramid level, so it gets the
        // current pair's transform for 16 levels, level 0 being full size.
        if (pair == current)
            for (int level = 0; level < 16; ++level)
                previewView->area->transforms[level] = pinTransform(method, pins[pair], level);
    }
    alignCrop_t crop;
    if (cropCheck->isChecked()) {
        // The base box lists all photos in order, so its row is also the photo index. All pairs
        // count towards the crop, including those not shown and those still at their default pins.
        crop = computeAlignedCrop(project->width, project->height, baseCombo->currentIndex(), method, perPhoto.data(),
                                  n);
    } else {
        // The right and bottom edges are inclusive: a width of 6000 gives a right edge of 5999.
        crop.right = project->width - 1;
        crop.bottom = project->height - 1;
    }
    previewView->area->method = method;
    previewView->area->crop = crop;
}

void manualAlignment::calculateScore()
{
    const int pair = currentPair();
    if (pair < 0)
        return;
    const int method = engineMethod();
    // The weaker of the two photos decides: pins that score 80 on the base photo and 35 on the
    // other give 35.
    score = std::min(pinSpreadScore(method, pins[pair].basePins, project->width, project->height),
                     pinSpreadScore(method, pins[pair].alignPins, project->width, project->height));
    scoreLabel->setText(QString("<b>%1 / 100</b>").arg(score));
    QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // The score and its hint are shown only for the perspective method, and only on a screen with
    // more than 700 pixels of free height, to save room on low ones.
    const bool room = screen && screen->availableGeometry().height() > 700;
    const bool visible = method == ALIGN_METHOD_PERSPECTIVE && room;
    scoreLabel->setVisible(visible);
    hintLabel->setVisible(visible);
}

// ---------------------------------------------------------------- display

void manualAlignment::prepareAutoContrast()
{
    const int base = baseCombo->currentData().toInt();
    const int photo = photoOfPair(currentPair());
    if (base < 0 || photo < 0 || base >= project->photos.size() || photo >= project->photos.size())
        return;
    // Splits the gain vector into the tables for the histogram match: 0 to 3 for the base photo, 4
    // to 7 for the photo to align. The second align table, for example, begins at entry 5 * 4096 =
    // 20480.
    double *baseGain[4], *alignGain[4];
    for (int t = 0; t < 4; ++t) {
        baseGain[t] = gainTables.data() + size_t(t) * 4096;
        alignGain[t] = gainTables.data() + size_t(4 + t) * 4096;
    }
    // Fills the tables and reports in baseAdjusted which of the two photos gets the contrast
    // change; buildDisplayLut uses that to choose the view with the caption.
    project->prepareHistogramMatch(project->photos[base], project->photos[photo], baseGain, alignGain, &baseAdjusted);
}

// Fills the three channel tables of one photo: the optional contrast gain comes first, then the
// gamma curve. With no contrast and gamma 2, input 16384 is about 0.25 of the range, its root
// about 0.5, and the entry becomes 32767. The view must be refreshed afterwards.
void manualAlignment::buildDisplayLut(bool base)
{
    // The lower limit keeps the exponent 1 / g finite.
    const double g = std::max(0.01, (base ? gammaBase : gammaAlign)->value());
    const bool contrast = autoContrastCheck->isChecked();
    for (int c = 0; c < 3; ++c) {
        uint32_t *table = displayTables.data() + size_t((base ? 0 : 3) + c) * 65536;
        const double *gain = gainTables.data() + size_t((base ? 0 : 4) + c) * 4096;
        for (int i = 0; i < 65536; ++i) {
            const double x = i / 65535.0;
            // The gain tables have 4096 entries for 65536 values, so 16 neighbouring values share
            // one gain: inputs 32 to 47 all use entry 2.
            const double b = contrast ? gain[i >> 4] * x : x;
            const double v = std::pow(std::max(0.0, b), 1.0 / g) * 65535.0;
            // A gain above 1 can push bright values past the 16-bit range, so they are capped at
            // 65535.
            table[i] = uint32_t(std::min(v, 65535.0));
        }
    }
    baseView->area->autoContrastCaption = contrast && baseAdjusted;
    alignView->area->autoContrastCaption = contrast && !baseAdjusted;
}

void manualAlignment::redrawView()
{
    // The sender is the control whose signal started the call. When another method calls this one,
    // it is usually some other object or null, so no table is rebuilt and just the preview is
    // refreshed.
    QObject *from = sender();
    if (from == gammaBase) {
        buildDisplayLut(true);
        baseView->refreshView();
    } else if (from == gammaAlign) {
        buildDisplayLut(false);
        alignView->refreshView();
    } else if (from == autoContrastCheck) {
        {
            // Switching auto contrast puts both gammas back to neutral. Blocked signals keep the
            // sliders from calling this method again from within itself.
            const QSignalBlocker b1(gammaBase), b2(gammaAlign);
            gammaBase->setValue(1.0);
            gammaAlign->setValue(1.0);
        }
        buildDisplayLut(true);
        buildDisplayLut(false);
        baseView->refreshView();
        alignView->refreshView();
    }
    // The preview combines both photos, so it is refreshed whichever control changed.
    previewView->refreshView();
}

void manualAlignment::previewModeChange()
{
    previewModeChange(true);
}

void manualAlignment::previewModeChange(bool redraw)
{
    // checkedId gives -1 when no button is down, which becomes mode 0, the average.
    const int mode = std::max(0, previewGroup->checkedId());
    previewView->area->previewMode = mode;
    if (redraw)
        previewView->refreshView();
}

// ---------------------------------------------------------------- reset

void manualAlignment::reset()
{
    const int pair = currentPair();
    if (pair < 0 || pair >= pins.size())
        return;
    if (styledMessageBox::show(
            this, styledMessageBox::Confirmation,
            tr("Are you sure you want to reset pin positions for the currently opened photo pair?"),
            styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    // GCC 12 at -O2 takes QVector's shared empty header (24 bytes) for the
    // destination of this store and warns; pair is in range (checked above).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    pins[pair] = defaultAlignmentPins(project->width, project->height);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    showPairPins();
    // The icon is not tied to the pins, so it is changed by hand to match the default positions.
    setPairIcon(pair, false);
    centerToggled();
    updateTransformsAndCrop();
    redrawView();
    calculateScore();
}

void manualAlignment::resetAll()
{
    if (currentPair() < 0)
        return;
    if (styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Are you sure you want to reset pin positions for all photo pairs?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    // Covers the pairs that are not shown as well; the calls below then bring the visible pair,
    // the preview and the score up to date.
    resetPinsToDefault();
    for (int pair = 0; pair < alignCombo->count(); ++pair)
        setPairIcon(pair, false);
    showPairPins();
    centerToggled();
    updateTransformsAndCrop();
    redrawView();
    calculateScore();
}

// ---------------------------------------------------------------- work

void manualAlignment::startAlignmentWork(alignmentWork_t what, uint64_t maximum)
{
    // Pins, method and base photo must not change under a running job. The work bar lies outside
    // both halves, so it stays usable. The buttons disabled one by one here stay disabled even
    // when their half is enabled again, so enablingRule enables each of them.
    for (QWidget *w : std::initializer_list<QWidget *>{topHalf, bottomHalf, resetButton, resetAllButton, autoButton,
                                                       autoAllButton, applyButton})
        w->setEnabled(false);
    // Each job has a new worker, so the connection is made anew each time and disappears with the
    // worker.
    connect(worker.get(), &alignmentWorker::incProgress, this, &manualAlignment::advanceProgress);
    stoppedByDialog = false;
    // Set before the job starts, because workFinished reads it to choose the handler.
    runningWork = what;
    // The jobs use this plain pointer on their own thread, so the worker member must not be reset
    // or moved away before workFinished runs.
    alignmentWorker *w = worker.get();
    // A search over many photos runs long: Break ends it, the pins stay.
    if (what == alignmentWork_t::autoPins)
        startWork(
            [w](const std::atomic<bool> &stop) {
                const bool ok = w->autoAlignEx();
                // The stop is checked before the result, so a search that was broken off counts as
                // stopped and not as failed, whatever it returned.
                if (stop)
                    return jobResult_t::stopped();
                return ok ? jobResult_t() : jobResult_t::failure(w->errorText);
            },
            maximum, progressFrom_t::steps, true);
    else
        startWork(
            [w](const std::atomic<bool> &) {
                // All or nothing: a failed apply leaves every photo as it was.
                return w->applyAlignment() ? jobResult_t() : jobResult_t::failure(w->errorText);
            },
            maximum, progressFrom_t::steps);
}

void manualAlignment::workFinished(jobResult_t result)
{
    // Only a stop asked for by this dialog lowers the flag. It happens before the handlers run, as
    // they may open a message box or close the dialog.
    if (stoppedByDialog) {
        hdrBreakFlag = false;
        stoppedByDialog = false;
    }
    const alignmentWork_t finished = runningWork;
    runningWork = alignmentWork_t::none;
    if (finished == alignmentWork_t::autoPins)
        autoPinsFinished(result);
    else
        doAlignmentFinished(result);
}

void manualAlignment::autoPins()
{
    if (busy() || alignCombo->count() == 0)
        return;
    // Anything but the Auto button, even a direct call, means all pairs.
    const bool all = sender() != autoButton;
    const bool anySet = std::any_of(pins.begin(), pins.end(), [](const alignmentPins_t &p) { return p.pinsSet; });
    if (anySet) {
        const QString text =
            all ? tr("Are you sure you want to automatically set the pins for all the photo pairs? This will reset "
                     "your current settings.")
                : tr("Are you sure you want to automatically set the pins for the current pair of photos? This will "
                     "reset your current settings.");
        if (styledMessageBox::show(this, styledMessageBox::Confirmation, text,
                                   styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
            return;
    }
    const uint64_t h = uint64_t(std::max(0, project->height));
    alignmentParams_t params;
    params.baseIndex = baseCombo->currentData().toInt();
    // The search runs with the perspective method whatever the person has chosen, so that all four
    // pins are found; autoPinsFinished then switches the method box to match.
    params.method = ALIGN_METHOD_PERSPECTIVE;
    params.cropAutomatically = false;
    uint64_t maximum;
    if (all) {
        params.toAlign = -1;
        for (int pair = 0; pair < alignCombo->count(); ++pair)
            params.photoList.append(photoOfPair(pair));
        // The progress total in image rows: four photos 4000 rows high give 3 * 5000 + 8000 =
        // 23000. The single case below is the same formula for one pair: 3 * 4000 + 1000 = 13000.
        maximum = uint64_t(std::max(0, project->photos.size() - 1)) * (h + h / 4) + 2 * h;
    } else {
        params.toAlign = photoOfPair(currentPair());
        maximum = 3 * h + h / 4;
    }
    worker.reset(new alignmentWorker(project));
    worker->setParams(params);
    startAlignmentWork(alignmentWork_t::autoPins, maximum);
}

// Copies the pins found by the search into the matching pairs and redraws. A pair counts only when
// its photo was searched and not listed as unaligned; if none is left and the search was not
// stopped, an error is shown.
void manualAlignment::autoPinsFinished(jobResult_t result)
{
    // Takes over the worker, so that it is freed on leaving this method and the member is empty
    // again.
    std::unique_ptr<alignmentWorker> w = std::move(worker);
    bool found = false;
    if (result.done() && w) {
        const int single = w->photoToAlign();
        const std::vector<int> &failed = w->unaligned;
        for (int pair = 0; pair < alignCombo->count() && pair < pins.size(); ++pair) {
            const int photo = photoOfPair(pair);
            // single is -1 after a search over all pairs, else the one photo searched. The
            // worker's pin arrays are indexed by photo, hence the limit.
            if ((single != -1 && photo != single) || photo < 0 || photo >= ALIGN_MAX_PHOTOS)
                continue;
            // A photo the search could not align keeps its pins.
            if (std::find(failed.begin(), failed.end(), photo) != failed.end())
                continue;
            for (int i = 0; i < 4; ++i) {
                pins[pair].basePins[i] = QPointF(double(w->basePins[photo][i].x), double(w->basePins[photo][i].y));
                pins[pair].alignPins[i] = QPointF(double(w->photoPins[photo][i].x), double(w->photoPins[photo][i].y));
            }
            pins[pair].pinsSet = true;
            setPairIcon(pair, true);
            found = true;
        }
    }
    if (found) {
        showPairPins();
        // Four pins were found, so the method that uses all four is chosen. If the row changes,
        // its signal runs methodChanged; if it was already 2, no signal comes, and the calls below
        // do the update.
        methodCombo->setCurrentIndex(2);
        baseView->area->interactive = !baseView->area->firstImage.empty();
        alignView->area->interactive = !alignView->area->firstImage.empty();
        for (manualAlignmentWorkspace *v : {baseView, alignView}) {
            v->area->redraw(true, true);
            v->area->update();
        }
        centerToggled();
        updateTransformsAndCrop();
        redrawView();
        calculateScore();
    }
    enablingRule();
    autoPinsFailed = !found && !result.cancelled();
    if (autoPinsFailed) {
        // Short of memory the search did not look: the photos are not to blame.
        const bool memory = result.failed() && result.message == jobResult_t::notEnoughMemory().message;
        styledMessageBox::show(this, styledMessageBox::Error,
                               memory ? result.message
                                      : tr("Failed to find good enough set of features. Please try to select them "
                                           "manually."));
    }
}

// Turns the pins of all pairs into transforms inside a new worker and starts the job that warps
// the photos. Pairs with unset pins are included after a confirmation, with the pins they have.
void manualAlignment::doAlignment()
{
    if (busy() || currentPair() < 0)
        return;
    const bool unset = std::any_of(pins.begin(), pins.end(), [](const alignmentPins_t &p) { return !p.pinsSet; });
    if (unset && styledMessageBox::show(this, styledMessageBox::Confirmation,
                                        tr("Are you sure you want to apply manual alignment? There are still photos "
                                           "for which the pins were not set."),
                                        styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    worker.reset(new alignmentWorker(project));
    alignmentParams_t params;
    // The base box lists all photos in order, so its row serves as the photo index here.
    params.baseIndex = baseCombo->currentIndex();
    params.toAlign = -1;
    params.method = engineMethod();
    params.cropAutomatically = cropCheck->isChecked();
    worker->setParams(params);
    const int base = params.baseIndex;
    // The base photo has no pair and so no pins: it gets the identity transform and keeps its
    // place. The limit guards the worker's array of transforms.
    if (base >= 0 && base < ALIGN_MAX_PHOTOS) {
        worker->transforms[base].setIdentity();
        debugLog("AI %d\n", base);
        for (int i = 0; i < 8; ++i)
            debugLog("ai[%d]=%lf\n", i, worker->transforms[base].a[i]);
        debugLog("\n");
    }
    for (int pair = 0; pair < alignCombo->count() && pair < pins.size(); ++pair) {
        alignPin_t b[4], a[4];
        for (int i = 0; i < 4; ++i) {
            b[i] = {float(pins[pair].basePins[i].x()), float(pins[pair].basePins[i].y())};
            a[i] = {float(pins[pair].alignPins[i].x()), float(pins[pair].alignPins[i].y())};
        }
        worker->transformFromPins(photoOfPair(pair), b, a);
    }
    // The progress total is one step per image row of each photo, the base included: three photos
    // 4000 rows high make 12000.
    startAlignmentWork(alignmentWork_t::apply,
                       uint64_t(std::max(0, project->photos.size())) * uint64_t(std::max(0, project->height)));
}

void manualAlignment::doAlignmentFinished(jobResult_t result)
{
    std::unique_ptr<alignmentWorker> w = std::move(worker);
    enablingRule();
    // A job can end without an error message and still not have applied anything, so the worker's
    // own mark is checked too. On this way out pins and photos stay as they are and the dialog
    // remains open.
    if (!result.done() || !w || !w->applied) {
        const QString text = result.message.isEmpty()
                                 ? tr("The aligned photos could not be stored; the photos are unchanged.")
                                 : result.message.toHtmlEscaped();
        styledMessageBox::show(this, styledMessageBox::Error, text);
        return;
    }
    const int left = w->cropRect.left, top = w->cropRect.top;
    // The photos now start at the crop's corner: every pin is moved with
    // them, and the aligned photos' pins lie on their base pins.
    for (alignmentPins_t &p : pins)
        for (int i = 0; i < 4; ++i) {
            // With a crop starting at 40, 25, a base pin at 500, 300 moves to 460, 275. The other
            // photo's pin gets the same position, so a further Apply with these pins would not
            // shift it again.
            p.basePins[i] -= QPointF(left, top);
            p.alignPins[i] = p.basePins[i];
        }
    applied = true;
    appliedWithoutPictures = !w->viewsMade;
    // The pins were moved with the photos: they belong to the aligned
    // photos now.
    setUpFor = dialogPhotoSet(project);
    // Comes last, because accepting hides the dialog, and hideEvent then frees the pyramids and
    // stores the settings.
    accept();
}

// Return and Enter end the editing of the control that has the keyboard (a
// slider's typed value) and do nothing more: no button of the dialog belongs
// to them. QDialog would press the first button it finds, a preview mode or a pin. A focused push
// button takes its own Return before it comes here.
void manualAlignment::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    toolDialog::keyPressEvent(event);
}
