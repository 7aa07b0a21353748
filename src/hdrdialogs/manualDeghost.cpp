#include "hdrdialogs/manualDeghost.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "documents/ghostMaskFile.h"
#include "hdr/deghostWorker.h"
#include "hdr/generateHDRworker.h"
#include "hdr/ghostMaths.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "views/ghostRemovalWorkspace.h"
#include "widgets/colorSample.h"
#include "widgets/fileDialogs.h"
#include "widgets/imageItem.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
double scaleUi()
{
    return optionsInstance ? optionsInstance->uiScale() : 1.0;
}

// Busy cursor for the life of the object.
struct deghostWaitCursor_t {
    deghostWaitCursor_t() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~deghostWaitCursor_t() { QApplication::restoreOverrideCursor(); }
};

// Every key the platform gives a standard action, plus extra keys (a
// shortcut made from the standard key takes only the first binding).
QList<QKeySequence> allBindings(QKeySequence::StandardKey key, const QList<QKeySequence> &extra)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    for (const QKeySequence &k : extra)
        if (!keys.contains(k))
            keys.append(k);
    return keys;
}

QIcon swatchIcon(const QColor &colour)
{
    QPixmap pm(17, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.fillRect(5, 0, 12, 12, colour);
    p.end();
    return QIcon(pm);
}

int maskValueOf(int id)
{
    return ghostLabelOf(id);
}

manualDeghost::toneMatchingHook_t &toneMatchingHookInstance()
{
    static manualDeghost::toneMatchingHook_t hook;
    return hook;
}
} // namespace

void manualDeghost::setToneMatchingHook(toneMatchingHook_t hook)
{
    toneMatchingHookInstance() = std::move(hook);
}

manualDeghost::manualDeghost(QWidget *parent) : toolDialog(parent, true, true)
{
    setWindowTitle(tr("Manual ghost removal"));
    if (titleLabel())
        titleLabel()->setText(windowTitle());
    setGeometrySettingsGroup("GenerateHDR/GhostRemoval");
    setModal(true);
    const int groupWidth = int(330 * scaleUi());

    auto *left = new QVBoxLayout;
    left->addWidget(buildAutomaticGroup(groupWidth));
    left->addWidget(buildDrawingGroup(groupWidth), 1);
    left->addWidget(buildOptionsGroup(groupWidth));
    left->addWidget(buildMaskGroup(groupWidth));
    controlsArea = new QWidget;
    auto *columns = new QHBoxLayout(controlsArea);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->addLayout(left);
    columns->addLayout(buildViewColumn(), 1);
    auto *main = new QVBoxLayout(this);
    main->addWidget(controlsArea, 1);
    main->addSpacing(20);
    main->addLayout(buildBottomRow());
    main->addWidget(workBar());

    addShortcuts();
    brushButton->setChecked(true);
    takeStoredOptions();
    updateAutoStrength();
    connectControls();
    setWorkStopHook([this] {
        breakRequested = true;
        hdrBreakFlag = true;
    });
}

// "Automatic": the base photo and the strength of the automatic mask.
QWidget *manualDeghost::buildAutomaticGroup(int width)
{
    const double ui = scaleUi();
    strengthSlider = named(new slider(QString(), slider::NoValueLabel, 0, 0, QString(), 0, 9, 4, 1), "strengthSlider");
    baseCombo = named(new QComboBox, "baseCombo");
    baseCombo->setProperty("withIcon", "true");
    baseCombo->setIconSize(QSize(17, 12));
    auto *autoGroup = new QGroupBox(tr("Automatic"));
    autoGroup->setMaximumWidth(width);
    auto *autoLayout = new QVBoxLayout(autoGroup);
    auto *baseRow = new QHBoxLayout;
    baseRow->setSpacing(2);
    baseRow->addWidget(new QLabel(tr("Base photo") + ": "));
    baseRow->addWidget(baseCombo, 1);
    autoLayout->addLayout(baseRow);
    auto *strengthRow = new QHBoxLayout;
    strengthRow->addWidget(new QLabel(tr("Strength") + ": "));
    strengthRow->addWidget(strengthSlider, 1);
    strengthText = named(new QLabel, "strengthText");
    strengthText->setFixedWidth(int(75 * ui));
    strengthRow->addWidget(strengthText);
    autoLayout->addLayout(strengthRow);
    return autoGroup;
}

// "Mask drawing options": the tools, the brush size and the target rows.
QWidget *manualDeghost::buildDrawingGroup(int width)
{
    auto *drawGroup = new QGroupBox(tr("Mask drawing options"));
    drawGroup->setMaximumWidth(width);
    auto *drawLayout = new QVBoxLayout(drawGroup);
    hideCheck = named(new QCheckBox(tr("Hide automatically")), "hideCheck");
    drawLayout->addWidget(hideCheck);
    auto *toolRow = new QHBoxLayout;
    toolRow->setSpacing(5);
    const QString eraseHint = tr("hold %1 to erase").arg("Ctrl") + ", " + tr("applies only to already painted areas");
    bucketButton = named(new QPushButton(QIcon(":/resources/bucket.png"), QString()), "bucketButton");
    bucketButton->setToolTip(tr("Fill") + " [G]  (" + eraseHint + ")");
    brushButton = named(new QPushButton(QIcon(":/resources/brush.png"), QString()), "brushButton");
    brushButton->setToolTip(tr("Brush") + " [B]  (" + tr("hold %1 to erase").arg("Ctrl") + ")");
    toolGroup = new QButtonGroup(this);
    for (QPushButton *b : {bucketButton, brushButton}) {
        b->setCheckable(true);
        b->setFixedWidth(b->sizeHint().height());
        toolGroup->addButton(b);
        toolRow->addWidget(b);
    }
    toolGroup->setExclusive(true);
    toolRow->addSpacing(10);
    brushSizeSlider =
        named(new slider(QString(), slider::NoValueLabel, 0, 0, QString(), 1, 10, 5, 1), "brushSizeSlider");
    toolRow->addWidget(brushSizeSlider, 1);
    drawLayout->addLayout(toolRow);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    auto *rowsWidget = new QWidget;
    rowsLayout = new QVBoxLayout(rowsWidget);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(3);
    scroll->setWidget(rowsWidget);
    drawLayout->addWidget(scroll, 1);
    drawLayout->addSpacing(3);
    return drawGroup;
}

QWidget *manualDeghost::buildOptionsGroup(int width)
{
    smoothnessSlider =
        named(new slider(tr("Smoothness") + ": ", 0, 0, 0, QString(), 1, 10, 5, 1), "smoothnessSlider");
    repairCheck = named(new QCheckBox(tr("Repair over and underexposed")), "repairCheck");
    auto *optionsGroup = new QGroupBox(tr("Options"));
    optionsGroup->setMaximumWidth(width);
    auto *optionsLayout = new QVBoxLayout(optionsGroup);
    optionsLayout->addWidget(smoothnessSlider);
    optionsLayout->addWidget(repairCheck);
    return optionsGroup;
}

// "Mask": Undo, Redo, Load, Save and Reset.
QWidget *manualDeghost::buildMaskGroup(int width)
{
    auto *maskGroup = new QGroupBox(tr("Mask"));
    maskGroup->setMaximumWidth(width);
    auto *maskLayout = new QHBoxLayout(maskGroup);
    loadButton = named(new QPushButton(tr("Load")), "loadButton");
    saveButton = named(new QPushButton(tr("Save")), "saveButton");
    resetButton = named(new QPushButton(tr("Reset")), "resetButton");
    undoButton = named(new QPushButton(QIcon(":/resources/undo.png"), QString()), "undoButton");
    undoButton->setToolTip(tr("Undo"));
    redoButton = named(new QPushButton(QIcon(":/resources/redo.png"), QString()), "redoButton");
    redoButton->setToolTip(tr("Redo"));
    for (QPushButton *b : {undoButton, redoButton}) {
        b->setFixedWidth(24);
        b->setFixedHeight(loadButton->sizeHint().height());
        b->setEnabled(false);
        maskLayout->addWidget(b);
    }
    maskLayout->addStretch();
    maskLayout->addWidget(loadButton);
    maskLayout->addWidget(saveButton);
    maskLayout->addStretch();
    maskLayout->addWidget(resetButton);
    return maskGroup;
}

// The view with what it shows (before, after, an input photo) above it and
// the exposure and zoom below.
QLayout *manualDeghost::buildViewColumn()
{
    auto *right = new QVBoxLayout;
    auto *modeRow = new QHBoxLayout;
    beforeButton = named(new QPushButton(tr("HDR before deghosting")), "beforeButton");
    afterButton = named(new QPushButton(tr("HDR after deghosting")), "afterButton");
    inputButton = named(new QPushButton(tr("Input photo")), "inputButton");
    viewGroup = new QButtonGroup(this);
    for (QPushButton *b : {beforeButton, afterButton, inputButton}) {
        b->setCheckable(true);
        viewGroup->addButton(b);
        modeRow->addWidget(b);
    }
    viewGroup->setExclusive(true);
    photoCombo = named(new QComboBox, "photoCombo");
    photoCombo->setProperty("withIcon", "true");
    photoCombo->setIconSize(QSize(17, 12));
    photoCombo->setFixedHeight(inputButton->sizeHint().height());
    baseCombo->setFixedHeight(inputButton->sizeHint().height());
    modeRow->addWidget(photoCombo, 1);
    right->addLayout(modeRow);
    view = named(new ghostRemovalWorkspace, "view");
    right->addWidget(view, 1);
    auto *exposureRow = new QHBoxLayout;
    exposureSlider = named(new slider(tr("Exposure") + " (" + tr("only for preview") + "):", 0, 0, 2, QString(), -5,
                                      5, 0, 0.01),
                           "exposureSlider");
    exposureRow->addWidget(exposureSlider, 1);
    exposureRow->addSpacing(20);
    exposureRow->addStretch();
    zoom = named(new zoomWidget(tr("Zoom") + ":", false), "zoom");
    view->setZoomWidget(zoom);
    exposureRow->addWidget(zoom);
    right->addLayout(exposureRow);
    return right;
}

// The photo under the pointer, Apply and Cancel.
QLayout *manualDeghost::buildBottomRow()
{
    const double ui = scaleUi();
    applyButton = named(new QPushButton(tr("Apply")), "applyButton");
    applyButton->setStyleSheet("QWidget { font: bold; }");
    cancelButton = named(new QPushButton(tr("Cancel")), "cancelButton");
    nameSwatch = named(new colorSample(false, false), "nameSwatch");
    nameSwatch->setFixedSize(int(16 * ui), int(16 * ui));
    nameLabel = named(new QLabel("-"), "nameLabel");
    nameLabel->setTextFormat(Qt::PlainText); // a file name
    nameLabel->setEnabled(false);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(nameSwatch);
    bottom->addWidget(nameLabel);
    bottom->addStretch();
    bottom->addWidget(applyButton);
    bottom->addWidget(cancelButton);
    return bottom;
}

void manualDeghost::addShortcuts()
{
    const auto bind = [this](const QKeySequence &key, Qt::ShortcutContext context, void (manualDeghost::*slot)()) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    // Undo and Redo take every key of the platform, and Ctrl+Y for Redo as
    // in the main window (Ctrl+Shift+Z alone on a Linux desktop).
    for (const QKeySequence &k : allBindings(QKeySequence::Undo, {}))
        bind(k, Qt::WindowShortcut, &manualDeghost::undoSlot);
    for (const QKeySequence &k : allBindings(QKeySequence::Redo, {QKeySequence("Ctrl+Y")}))
        bind(k, Qt::WindowShortcut, &manualDeghost::redoSlot);
    for (const char *k : {"]", "=", "+", "Shift+]"})
        bind(QKeySequence(k), Qt::WidgetWithChildrenShortcut, &manualDeghost::incBrushSize);
    for (const char *k : {"[", "-", "Shift+["})
        bind(QKeySequence(k), Qt::WidgetWithChildrenShortcut, &manualDeghost::decBrushSize);
    bind(QKeySequence("G"), Qt::WidgetWithChildrenShortcut, &manualDeghost::setBucket);
    bind(QKeySequence("B"), Qt::WidgetWithChildrenShortcut, &manualDeghost::setBrush);
}

// The smoothness, strength and repair the settings remember.
void manualDeghost::takeStoredOptions()
{
    if (optionsInstance) {
        smoothnessSlider->setValue(std::clamp(optionsInstance->generateHDR.ghostRemovalSmoothness, 1, 10));
        strengthSlider->setValue(std::clamp(optionsInstance->generateHDR.ghostRemovalStrength, 0, 9));
        repairCheck->setChecked(optionsInstance->generateHDR.ghostRemovalRepair);
    } else {
        repairCheck->setChecked(true);
    }
}

void manualDeghost::connectControls()
{
    for (QPushButton *b : {beforeButton, afterButton, inputButton})
        connect(b, &QPushButton::clicked, this, &manualDeghost::modeChanged);
    connect(photoCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &manualDeghost::regeneratePreview);
    connect(hideCheck, &QCheckBox::stateChanged, this, &manualDeghost::hideMaskToggle);
    connect(brushButton, &QPushButton::clicked, this, &manualDeghost::toolChanged);
    connect(bucketButton, &QPushButton::clicked, this, &manualDeghost::toolChanged);
    connect(brushSizeSlider, &slider::valueChanged, this, &manualDeghost::toolChanged);
    connect(resetButton, &QPushButton::clicked, this, &manualDeghost::resetMask);
    connect(undoButton, &QPushButton::clicked, this, &manualDeghost::undoSlot);
    connect(redoButton, &QPushButton::clicked, this, &manualDeghost::redoSlot);
    connect(saveButton, &QPushButton::clicked, this, &manualDeghost::saveMask);
    connect(loadButton, &QPushButton::clicked, this, &manualDeghost::loadMask);
    connect(strengthSlider, &slider::valueChangedLive, this, &manualDeghost::updateAutoStrength);
    connect(strengthSlider, &slider::valueChanged, this, &manualDeghost::updateAutoStrength);
    connect(strengthSlider, &slider::valueChanged, this, &manualDeghost::autoMask);
    connect(baseCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &manualDeghost::baseChanged);
    connect(exposureSlider, &slider::valueChanged, this, &manualDeghost::regeneratePreview);
    connect(view, &ghostRemovalWorkspace::painted, this, &manualDeghost::updateMask);
    connect(view, &ghostRemovalWorkspace::paintingFinished, this, &manualDeghost::regeneratePreviewMaybe);
    connect(view, &ghostRemovalWorkspace::mouseMoved, this, &manualDeghost::mouseMovedSlot);
    connect(view, &ghostRemovalWorkspace::maskChanged, this, &manualDeghost::changeMask);
    connect(repairCheck, &QCheckBox::stateChanged, this, &manualDeghost::regeneratePreviewMaybe);
    connect(smoothnessSlider, &slider::valueChanged, this, &manualDeghost::regeneratePreviewMaybe);
    connect(applyButton, &QPushButton::clicked, this, &manualDeghost::acceptSlot);
    connect(cancelButton, &QPushButton::clicked, this, &manualDeghost::reject);
    connect(view, &ghostRemovalWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(zoom, &zoomWidget::zoomChanged, view, &ghostRemovalWorkspace::setScale);
}

manualDeghost::~manualDeghost()
{
    // Going while shown hides the view once this dialog's part is gone: a
    // stroke it ends then must not reach these slots.
    disconnect(view, nullptr, this, nullptr);
    // The tone matching writes into the project: it ends first.
    stopWork(-1);
    endBreak();
    // The job counts as running until its end is delivered, and the base
    // stops it once more: that stop must not raise the break flag again
    // through this part, which is gone by then.
    setWorkStopHook(nullptr);
    // The view reads the images until it goes.
    view->area->setImages(nullptr, nullptr);
}

void manualDeghost::setProject(processingProject *p)
{
    project = p;
    view->setProject(p);
}

bool manualDeghost::maskWorkAllowed() const
{
    // Not while the tones are matched: the matching reads the mask.
    return project && !project->quiet && !startParams.autoProcess && project->ghostLabelMask.levels[0].data &&
           !working();
}

generateHDRoptions_t manualDeghost::previewOptions(bool ghostMasks) const
{
    generateHDRoptions_t o;
    o.project = project;
    o.method = 0;
    o.selectivity = selectivity;
    o.preview = true;
    o.ghostRemoval = ghostMasks;
    o.ghostRemovalRepair = repairCheck->isChecked();
    o.ghostRemovalSmoothness = int(smoothnessSlider->value());
    o.exposureReference = exposureSlider->value() * M_LN2;
    o.notBatch = true;
    if (optionsInstance)
        takeStoredSettings(o, *optionsInstance);
    return o;
}

void manualDeghost::buildColors(QList<int> &order)
{
    order.clear();
    for (int i = 0; i < project->photos.size(); i++)
        order.append(i);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return project->photos[a].ev < project->photos[b].ev; });
    const int n = order.size();
    for (int j = 0; j < n; j++)
        project->photos[order[j]].itemColour = QColor::fromHsvF(double(j) / n, 1.0, 1.0, 1.0);
    std::memset(colorTable, 0, sizeof colorTable);
    for (const photoInfo_t &p : project->photos) {
        if (!p.included)
            continue;
        uint8_t *e = colorTable + 4 * maskValueOf(p.id);
        e[0] = uint8_t(p.itemColour.red());
        e[1] = uint8_t(p.itemColour.green());
        e[2] = uint8_t(p.itemColour.blue());
        e[3] = 255;
    }
    uint8_t *automatic = colorTable + 4 * 255;
    automatic[0] = automatic[1] = automatic[2] = automatic[3] = 255;
}

void manualDeghost::clearRows()
{
    for (imageItem *row : rows) {
        rowsLayout->removeWidget(row);
        delete row;
    }
    rows.clear();
    if (rowsStretch) {
        rowsLayout->removeItem(rowsStretch);
        delete rowsStretch;
        rowsStretch = nullptr;
    }
}

void manualDeghost::initialize()
{
    if (!project || working())
        return;
    initialized = false;
    tonesAreMatched = false;
    const double threshold = ghostThresholdForStrength(int(strengthSlider->value()), project->photos.size());
    const generateHDRoptions_t options = previewOptions(false);
    const int smoothness = int(smoothnessSlider->value());
    processingProject *p = project;
    auto matched = std::make_shared<bool>(false);
    matchResult = matched;
    breakRequested = false;
    // Until the tones are matched the mask and the preview wait: only
    // Break and Cancel answer.
    controlsArea->setEnabled(false);
    applyButton->setEnabled(false);
    const toneMatchingHook_t hook = toneMatchingHookInstance();
    startWork(
        [p, options, smoothness, threshold, matched, hook](const std::atomic<bool> &stop) {
            if (hook)
                hook(stop);
            // The merge without masks, and the photos' tones matched to it
            // where nothing moved (the tables the masked merge reads).
            const quint64 shortages = resourceShortageCount();
            deghostWorker tones(p, smoothness);
            *matched = tones.matchTonesToMerge(options, threshold);
            if (stop.load() || hdrBreakFlag.load())
                return jobResult_t::stopped();
            // Refused memory is said, not taken for tones that cannot be
            // matched: the preview would show a merge the run does not make.
            if (!*matched && resourceShortageCount() != shortages)
                return jobResult_t::notEnoughMemory();
            return jobResult_t();
        },
        0, progressFrom_t::steps, true);
}

void manualDeghost::workFinished(jobResult_t result)
{
    endBreak();
    // Stopped, the merge runs with the photos' own tones, as when they
    // cannot be matched.
    tonesAreMatched = result.done() && matchResult && *matchResult;
    matchResult.reset();
    controlsArea->setEnabled(true);
    applyButton->setEnabled(true);
    // Closed meanwhile: the next showing starts again.
    if (!project || !isVisible())
        return;
    // Short of memory (or of the thread) the photos' tones were not matched
    // to the merge: the preview and the merge after it would mix tones, and
    // nobody would know why. Said, and the dialog goes as Cancel closes it;
    // the next showing matches them again. The mask is as it was.
    if (result.failed()) {
        styledMessageBox::show(this, styledMessageBox::Error,
                               result.message.isEmpty() ? tr("Not enough memory!") : result.message);
        reject();
        return;
    }
    if (!finishInitialize()) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
        reject();
        return;
    }
    modeChanged();
    toolChanged();
    // The whole picture in view; one smaller than the view is not enlarged
    // to fill it, it shows at 100 %.
    const double fit = view->fitScale();
    zoom->setScaleValueAfresh(fit);
    if (fit > 100.0)
        zoom->set100();
    else
        zoom->setFit();
    applyButton->setFocus();
}

void manualDeghost::endBreak()
{
    // The merge's break flag is this dialog's while its work runs.
    if (breakRequested)
        hdrBreakFlag = false;
    breakRequested = false;
}

void manualDeghost::reject()
{
    if (working()) {
        // The work writes the photos' tables: it ends before the dialog
        // goes (it watches the break flag, so this is short).
        stopWork(-1);
        endBreak();
    }
    toolDialog::reject();
}

bool manualDeghost::finishInitialize()
{
    const int n = project->photos.size();
    const bool unattended = project->quiet || startParams.autoProcess;
    // A mask kept from an earlier run may give regions to a photo left out
    // of this merge since: the merge would take those regions from the
    // others, ghosts and all, while the mask still shows them covered.
    // Without the memory to relabel them nothing is set up: the mask stays
    // as it was.
    if (!openOnTheCurrentStep())
        return false;
    if (!unattended) {
        const QSignalBlocker b1(exposureSlider), b2(photoCombo), b3(beforeButton), b4(baseCombo);
        view->clearImage();
        display.freeAll();
        overlay.freeAll();
        const int levels = std::max(1, project->previewLevels);
        if (!display.makePyramid(project->previewWidth, project->previewHeight, levels, 1, 3, true) ||
            !overlay.makePyramid(project->previewWidth, project->previewHeight, levels, 1, 4, true))
            styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));

        QList<int> order;
        buildColors(order);
        baseCombo->clear();
        photoCombo->clear();
        baseCombo->addItem(tr("Undefined"), -1);
        clearRows();
        photoInfo_t eraser;
        eraser.id = GHOST_TARGET_ERASER;
        eraser.filePath = tr("Eraser");
        eraser.included = 1;
        photoInfo_t automatic;
        automatic.id = GHOST_TARGET_AUTOMATIC;
        automatic.filePath = tr("Automatic");
        automatic.included = 1;
        imageItemMarks_t eraserMarks;
        eraserMarks.eraserMarker = true;
        imageItemMarks_t autoMarks;
        autoMarks.fantasyMarker = true;
        rows.append(new imageItem(1, &eraser, nullptr, eraserMarks));
        rows.append(new imageItem(1, &automatic, nullptr, autoMarks));
        // The two special targets have no exposure to show.
        for (int r = 0; r < 2; r++)
            for (QLabel *label : rows[r]->exifLabels)
                label->hide();
        const QString autoTip =
            "<html>" + tr("When mouse button is released the mask's target image is selected automatically.") + "</html>";
        rows.last()->setToolTip(autoTip);
        for (QWidget *w : rows.last()->findChildren<QWidget *>())
            w->setToolTip(autoTip);
        for (int idx : order) {
            const photoInfo_t &p = project->photos[idx];
            auto *row = new imageItem(1, &p);
            rows.append(row);
            const QString text =
                QFileInfo(p.filePath).fileName() + QString(" [EV %1]").arg(p.ev, 0, 'f', 2);
            if (p.included) {
                photoCombo->addItem(swatchIcon(p.itemColour), text, idx);
                baseCombo->addItem(swatchIcon(p.itemColour), text, idx);
                if (row->colorMark)
                    row->colorMark->setColor(false, p.itemColour, p.itemColour);
            } else {
                row->hide();
            }
        }
        for (imageItem *row : rows) {
            rowsLayout->addWidget(row);
            connect(row, &imageItem::itemSelected, this, &manualDeghost::itemChanged);
        }
        rowsStretch = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        rowsLayout->addItem(rowsStretch);
        itemChanged(GHOST_TARGET_AUTOMATIC);

        beforeButton->setChecked(true);
        double lo = 0.0, hi = 0.0;
        for (int i = 0; i < n; i++) {
            lo = i == 0 ? project->photos[i].ev : std::min(lo, project->photos[i].ev);
            hi = i == 0 ? project->photos[i].ev : std::max(hi, project->photos[i].ev);
        }
        if (exposureSlider->sliderWidget())
            exposureSlider->sliderWidget()->setRange(int(std::floor(lo * 100)), int(std::ceil(hi * 100)));
        if (exposureSlider->spinBox())
            exposureSlider->spinBox()->setRange(lo, hi);
        exposureSlider->setValue(lo + (hi - lo) / 3.0);

        display.buildLevelsFrom(0);
        overlay.buildLevelsFrom(0);
        view->area->setImages(&display, &overlay);
        view->area->centerX = project->previewWidth / 2;
        view->area->centerY = project->previewHeight / 2;
        view->updateScrollRanges();
        if (!display.levels[0].data) {
            view->area->hasImage = false;
            view->area->redraw(false);
        }
    }
    if (isEmpty())
        autoMask();
    // A mask the dialog opens on without undo steps (read from a project
    // file, or kept while the photos changed) is the first step, as the
    // automatic mask made above is: the first stroke on it can be undone.
    if (!unattended && project->ghostUndoIndex == 0)
        pushUndo();
    initialized = true;
    return true;
}

bool manualDeghost::openOnTheCurrentStep()
{
    // A showing that gave regions of photos left out to the merge's photos
    // left that mask in the project, while the current step's file keeps
    // the regions for their photos. Opened on that mask again, the step is
    // read back and relabelled for the merge as it is now: a photo ticked
    // again has its regions back, and Undo after the first stroke gives
    // back the mask on show. A mask changed since by anything else, or a
    // step that cannot be read, is taken as it is.
    const int w = project->previewWidth, h = project->previewHeight;
    quint8 *mask = static_cast<quint8 *>(project->ghostLabelMask.levels[0].data);
    const int noted = mask ? stepLeftRelabelledAsTheMask() : 0;
    const uint fingerprint = maskFingerprint();
    if (noted > 0) {
        pyramid step;
        if (readStepAside(noted, step)) {
            const qint64 moved = giveLeftOutRegionsToTheMerge(static_cast<quint8 *>(step.levels[0].data));
            if (moved < 0)
                return false;
            std::memcpy(mask, step.levels[0].data, size_t(w) * size_t(h));
            maskRelabelledFromStep = moved > 0;
            // A note kept aside is used up once its mask is back.
            if (noted == relabelledStepAside && relabelledMaskAside == fingerprint)
                relabelledStepAside = 0;
            relabelledStepLeft = 0;
            return true;
        }
    }
    // Another mask than the one the last showing left: a lens correction
    // or an alignment may have set that one aside with its steps, and their
    // undo gives them back as they were. Its note is kept for then.
    if (relabelledStepLeft > 0 && noted == 0) {
        relabelledStepAside = relabelledStepLeft;
        relabelledMaskAside = relabelledMaskLeft;
    }
    // A mask with no step yet (read from a project file, or kept while the
    // steps were dropped) is the first step as it is, before the regions of
    // photos left out go to the merge's: the step keeps them for their
    // photos, as any later step does, and an opening with a photo ticked
    // again gives them back.
    const bool unattended = project->quiet || startParams.autoProcess;
    const bool firstStepKept = mask && !unattended && project->ghostUndoIndex == 0 &&
                               givesRegionsToPhotosLeftOut() && writeFirstStep();
    const qint64 moved = deghostWorker(project, int(smoothnessSlider->value())).relabelForIncludedPhotos();
    if (moved < 0) {
        if (firstStepKept)
            QFile::remove(undoFile(1));
        return false;
    }
    maskRelabelledFromStep = moved > 0;
    relabelledStepLeft = 0;
    if (firstStepKept) {
        // An empty mask is made automatically next, and that is the first
        // step then.
        if (moved > 0 && !isEmpty()) {
            project->ghostUndoIndex = 1;
            undoButton->setEnabled(false);
            redoButton->setEnabled(false);
        } else {
            QFile::remove(undoFile(1));
            maskRelabelledFromStep = false;
        }
    }
    return true;
}

int manualDeghost::stepLeftRelabelledAsTheMask() const
{
    if (!project || project->ghostUndoIndex <= 0)
        return 0;
    const uint fingerprint = maskFingerprint();
    if (relabelledStepLeft == project->ghostUndoIndex && relabelledMaskLeft == fingerprint)
        return relabelledStepLeft;
    if (relabelledStepAside == project->ghostUndoIndex && relabelledMaskAside == fingerprint)
        return relabelledStepAside;
    return 0;
}

bool manualDeghost::readStepAside(int index, pyramid &step) const
{
    return step.makePyramid(project->previewWidth, project->previewHeight, 1, 1, 1, true) &&
           step.readMaskFile(undoFile(index));
}

bool manualDeghost::maskToStore(pyramid &step) const
{
    // On show the dialog keeps its own mark of the relabelling (until the
    // next edit). Not on show, only for the photos the steps were made for:
    // steps of other photos would store regions no photo of the file has.
    if (!project || !project->ghostLabelMask.levels[0].data)
        return false;
    int index = 0;
    if (initialized)
        index = maskRelabelledFromStep ? project->ghostUndoIndex : 0;
    else if (dialogPhotoSet(project).samePhotosAs(setUpFor))
        index = stepLeftRelabelledAsTheMask();
    if (index <= 0 || !snapshotExists(index))
        return false;
    if (readStepAside(index, step))
        return true;
    debugLog("%s: step %d not read, the mask is stored as it is\n", "manualDeghost::maskToStore", index);
    step.freeAll();
    return false;
}

bool manualDeghost::givesRegionsToPhotosLeftOut() const
{
    // As the relabelling takes them: a value no photo of the merge answers to.
    bool inMerge[256] = {};
    for (const photoInfo_t &photo : project->photos)
        if (photo.included && photo.preview)
            inMerge[maskValueOf(photo.id) & 0xFF] = true;
    const quint8 *m = static_cast<const quint8 *>(project->ghostLabelMask.levels[0].data);
    const qint64 n = qint64(project->previewWidth) * project->previewHeight;
    return m && std::any_of(m, m + n, [&inMerge](quint8 v) { return v && !inMerge[v]; });
}

bool manualDeghost::writeFirstStep()
{
    for (int k = 1; QFileInfo::exists(undoFile(k)); k++)
        QFile::remove(undoFile(k));
    if (project->ghostLabelMask.writeMaskFile(undoFile(1)))
        return true;
    // The step is written after the relabelling then, as for any mask.
    QFile::remove(undoFile(1));
    return false;
}

uint manualDeghost::maskFingerprint() const
{
    const void *mask = project ? project->ghostLabelMask.levels[0].data : nullptr;
    if (!mask)
        return 0;
    return qHashBits(mask, size_t(project->previewWidth) * size_t(project->previewHeight));
}

void manualDeghost::release()
{
    if (!initialized)
        return;
    // The mask stays in the project as it is on show; a relabelled step is
    // noted so that the next showing can read the step again.
    relabelledStepLeft = 0;
    if (maskRelabelledFromStep && project && snapshotExists(project->ghostUndoIndex)) {
        relabelledStepLeft = project->ghostUndoIndex;
        relabelledMaskLeft = maskFingerprint();
    }
    maskRelabelledFromStep = false;
    {
        const QSignalBlocker b1(baseCombo), b2(photoCombo);
        baseCombo->clear();
        photoCombo->clear();
    }
    clearRows();
    if (optionsInstance) {
        optionsInstance->generateHDR.ghostRemovalRepair = repairCheck->isChecked();
        optionsInstance->generateHDR.ghostRemovalSmoothness = int(smoothnessSlider->value());
        optionsInstance->generateHDR.ghostRemovalStrength = int(strengthSlider->value());
    }
    view->clearImage();
    display.freeAll();
    overlay.freeAll();
    initialized = false;
}

void manualDeghost::startAfresh()
{
    edited = false;
    maskRelabelledFromStep = false;
    relabelledStepLeft = 0;
    relabelledMaskLeft = 0;
    relabelledStepAside = 0;
    relabelledMaskAside = 0;
    relabelledMaskBeforeTransform = false;
    undoSnapshotFailed = false;
    {
        const QSignalBlocker block(hideCheck);
        hideCheck->setChecked(false);
    }
    view->area->alwaysShowOverlay = true;
    if (project) {
        QDir session(project->sessionPath);
        for (const QString &name : session.entryList({"ghostMaskUndo_*"}, QDir::Files))
            session.remove(name);
        project->ghostUndoIndex = 0;
    }
    undoButton->setEnabled(false);
    redoButton->setEnabled(false);
    setUpFor = dialogPhotoSet_t();
}

void manualDeghost::photosAboutToTransform()
{
    // A mask an undo gave back, whose note was kept aside, is the one the
    // transform turns.
    const uint fingerprint = maskFingerprint();
    if (!(relabelledStepLeft > 0 && relabelledMaskLeft == fingerprint) && relabelledStepAside > 0 &&
        relabelledMaskAside == fingerprint) {
        relabelledStepLeft = relabelledStepAside;
        relabelledMaskLeft = relabelledMaskAside;
        relabelledStepAside = 0;
        relabelledMaskAside = 0;
    }
    relabelledMaskBeforeTransform = relabelledStepLeft > 0 && relabelledMaskLeft == fingerprint;
}

void manualDeghost::photosTransformed()
{
    const dialogPhotoSet_t now = dialogPhotoSet(project);
    if (project && setUpFor.samePhotosAs(now))
        setUpFor = now;
    // The mask and the step files went through the same turn or mirror: a
    // mask that was the step relabelled still is, under a new fingerprint
    // (taken for a mask changed since, the regions that photos left out
    // gave to the merge's photos would stay with those for good). A crop
    // dropped the steps, and a transform not announced leaves nothing to
    // vouch for the mask.
    const bool stillRelabelled = relabelledMaskBeforeTransform && project && snapshotExists(relabelledStepLeft) &&
                                 relabelledStepLeft == project->ghostUndoIndex;
    relabelledMaskBeforeTransform = false;
    // The masks a lens correction or an alignment held aside went with the
    // transform (their undos are gone).
    relabelledStepAside = 0;
    relabelledMaskAside = 0;
    if (stillRelabelled) {
        relabelledMaskLeft = maskFingerprint();
    } else {
        relabelledStepLeft = 0;
        relabelledMaskLeft = 0;
    }
}

void manualDeghost::showEvent(QShowEvent *event)
{
    if (!event->spontaneous() && project) {
        // Undo steps of other photos must not come back into this mask. A
        // change of size alone (a crop, a lens correction or an alignment,
        // or one undone) has already dealt with the steps: they were turned
        // with the photos, ended, or given back with the photos they were
        // painted on.
        const dialogPhotoSet_t photoSet = dialogPhotoSet(project);
        if (!photoSet.samePhotosAs(setUpFor))
            startAfresh();
        setUpFor = photoSet;
        if (!snapshotExists(1)) {
            project->ghostUndoIndex = 0;
            undoButton->setEnabled(false);
            redoButton->setEnabled(false);
        } else {
            undoButton->setEnabled(project->ghostUndoIndex > 1);
            redoButton->setEnabled(snapshotExists(project->ghostUndoIndex + 1));
        }
        // The rest of the showing follows when the tones are matched
        // (workFinished).
        initialize();
        const double ui = scaleUi();
        QScreen *screen = parentWidget() && parentWidget()->screen() ? parentWidget()->screen() : QApplication::primaryScreen();
        const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
        const bool large = avail.width() >= 1024 * ui && avail.height() >= 800 * ui;
        setMinimumSize(int(avail.width() * 0.85), int(avail.height() * (large ? 0.85 : 0.95)));
        view->setMinimumSize(large ? QSize(680, 450) : QSize(580, 400));
        nameLabel->hide();
        nameSwatch->hide();
    }
    toolDialog::showEvent(event);
}

void manualDeghost::hideEvent(QHideEvent *event)
{
    toolDialog::hideEvent(event);
    if (!event->spontaneous())
        release();
}

// ------------------------------------------------------------------ mask edits

bool manualDeghost::isEmpty() const
{
    if (!project || !project->ghostLabelMask.levels[0].data)
        return true;
    const uint8_t *m = static_cast<const uint8_t *>(project->ghostLabelMask.levels[0].data);
    const qint64 n = qint64(project->previewWidth) * project->previewHeight;
    return std::all_of(m, m + n, [](uint8_t v) { return v == 0; });
}

void manualDeghost::resetMask()
{
    if (!maskWorkAllowed())
        return;
    if (sender() == resetButton &&
        styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Are you sure you want to clear the ghost removal mask?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    std::memset(project->ghostLabelMask.levels[0].data, 0, size_t(project->previewWidth) * project->previewHeight);
    updateMask();
    hideCheck->setChecked(false);
    regeneratePreviewMaybe();
}

void manualDeghost::autoMask()
{
    if (!project || !project->ghostLabelMask.levels[0].data)
        return;
    const bool unattended = project->quiet || startParams.autoProcess;
    if (sender() == strengthSlider && edited &&
        styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Are you sure you want to clear the current ghost removal mask and generate new "
                                  "automatically?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    {
        deghostWaitCursor_t busy;
        int base = baseCombo->currentData().isValid() ? baseCombo->currentData().toInt() : -1;
        if (unattended)
            base = -1;
        const double threshold = ghostThresholdForStrength(int(strengthSlider->value()), project->photos.size());
        debugLog("%s: threshold: %lf\n", "manualDeghost::autoMask", threshold);
        const quint64 shortages = resourceShortageCount();
        if (!deghostWorker(project, int(smoothnessSlider->value())).autoAntiGhostMask(threshold, base) &&
            resourceShortageCount() != shortages) {
            // The mask is as it was; the person can try again.
            QApplication::restoreOverrideCursor();
            if (!unattended)
                styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
            QApplication::setOverrideCursor(Qt::WaitCursor);
            return;
        }
        if (!unattended) {
            updateMask();
            regeneratePreviewMaybe();
            const int idx = baseCombo->currentIndex();
            const int photo = idx > 0 ? baseCombo->itemData(idx).toInt() : -1;
            itemChanged(photo >= 0 && photo < project->photos.size() ? project->photos[photo].id
                                                                       : GHOST_TARGET_AUTOMATIC);
        }
    }
    edited = false;
}

void manualDeghost::baseChanged(int idx)
{
    if (!maskWorkAllowed())
        return;
    const int photo = idx > 0 ? baseCombo->itemData(idx).toInt() : -1;
    if (photo < 0 || photo >= project->photos.size()) {
        itemChanged(GHOST_TARGET_AUTOMATIC);
        autoMask();
        return;
    }
    itemChanged(project->photos[photo].id);
    const uint8_t value = uint8_t(maskValueOf(project->photos[photo].id));
    uint8_t *m = static_cast<uint8_t *>(project->ghostLabelMask.levels[0].data);
    const qint64 n = qint64(project->previewWidth) * project->previewHeight;
    for (qint64 k = 0; k < n; k++)
        if (m[k])
            m[k] = value;
    updateMask();
    regeneratePreviewMaybe();
}

void manualDeghost::updateAutoStrength()
{
    static const char *const names[] = {QT_TR_NOOP("Very mild"), QT_TR_NOOP("Mild"), QT_TR_NOOP("Medium"),
                                        QT_TR_NOOP("Strong"), QT_TR_NOOP("Very strong")};
    const int i = std::min(int(std::floor(strengthSlider->value() * 0.5)), 4);
    strengthText->setText("<center><i>" + tr(names[std::max(i, 0)]) + "</i></center>");
}

void manualDeghost::regeneratePreviewMaybe()
{
    if (!maskWorkAllowed())
        return;
    if (sender() == view) {
        edited = true;
        const QSignalBlocker b(baseCombo);
        baseCombo->setCurrentIndex(0);
    }
    if (view->area->paintValue == 255) {
        deghostWorker(project, int(smoothnessSlider->value())).maskStatistics(0);
        updateMask();
    }
    if (afterButton->isChecked())
        regeneratePreview();
    // Smoothness and repair change the merge, not the mask: an undo step
    // of the same mask would make the next Undo seem to do nothing.
    const QObject *from = sender();
    if (from != smoothnessSlider && from != repairCheck)
        pushUndo();
}

// ------------------------------------------------------------------ undo

QString manualDeghost::undoFile(int index) const
{
    return project ? project->sessionPath + QString("/ghostMaskUndo_%1").arg(index) : QString();
}

void manualDeghost::pushUndo(const pyramid *step)
{
    if (!maskWorkAllowed())
        return;
    // Snapshot n holds the mask after step n, and Undo reads the one below
    // the current. A snapshot that could not be written leaves its number
    // free: the next step takes it, so the chain has no hole and every Undo
    // goes back to a mask that was really there.
    int i = project->ghostUndoIndex + 1;
    if (project->ghostUndoIndex > 0 && !snapshotExists(project->ghostUndoIndex))
        i = project->ghostUndoIndex;
    for (int k = i; QFileInfo::exists(undoFile(k)); k++)
        QFile::remove(undoFile(k));
    if (i > GHOST_UNDO_STEPS)
        i = dropOldestUndoSteps(i - GHOST_UNDO_STEPS);
    project->ghostUndoIndex = i;
    maskRelabelledFromStep = false;
    int error = 0;
    const bool stored = (step ? *step : project->ghostLabelMask).writeMaskFile(undoFile(i), &error);
    undoButton->setEnabled(i > 1);
    redoButton->setEnabled(false);
    if (stored) {
        undoSnapshotFailed = false;
        return;
    }
    debugLog("%s: could not write %s\n", "manualDeghost::pushUndo", undoFile(i).toLocal8Bit().constData());
    // Said once: a full scratch disk would otherwise ask after every stroke.
    if (undoSnapshotFailed)
        return;
    undoSnapshotFailed = true;
    // The cause named: memory for the snapshot, else the scratch disk's
    // (a full disk, a file-size limit, permissions).
    QString cause;
    if (error == ENOMEM) {
        cause = tr("Not enough memory!");
    } else {
        cause = tr("%1 cannot be written.").arg(htmlText(QDir::toNativeSeparators(undoFile(i))));
        if (error)
            cause += QLatin1Char(' ') + writeFailureText(error);
    }
    styledMessageBox::show(this, styledMessageBox::Warning,
                           tr("This change of the ghost removal mask could not be saved for Undo: %1").arg(cause) +
                               "\n\n" +
                               tr("Undo still returns to the mask before the change, but once undone the change "
                                  "cannot be redone."));
}

int manualDeghost::dropOldestUndoSteps(int count)
{
    // Snapshot n holds step n of an unbroken chain from 1 (the showing, the
    // window's transforms and the dialogs' undo walk it from there): the
    // oldest go and the rest move down. Returns the number the new step
    // takes. A snapshot that cannot be moved ends the chain below it.
    int kept = 0;
    for (int k = 1; snapshotExists(k); k++) {
        if (k <= count) {
            QFile::remove(undoFile(k));
            continue;
        }
        if (!QFile::rename(undoFile(k), undoFile(kept + 1))) {
            debugLog("%s: could not move %s\n", "manualDeghost::dropOldestUndoSteps",
                     undoFile(k).toLocal8Bit().constData());
            for (int rest = k; snapshotExists(rest); rest++)
                QFile::remove(undoFile(rest));
            break;
        }
        ++kept;
    }
    return kept + 1;
}

bool manualDeghost::readUndo(int index)
{
    // The step is read, and its regions of photos now left out given to the
    // merge's, aside from the mask: a damaged or missing snapshot, or memory
    // refused on the way, leaves the mask, the undo index and the snapshots
    // as they were, and the same command can be given again.
    const int w = project->previewWidth, h = project->previewHeight;
    const quint64 shortages = resourceShortageCount();
    pyramid step;
    const bool read = readStepAside(index, step);
    const qint64 moved = read ? giveLeftOutRegionsToTheMerge(static_cast<quint8 *>(step.levels[0].data)) : -1;
    if (moved >= 0) {
        std::memcpy(project->ghostLabelMask.levels[0].data, step.levels[0].data, size_t(w) * size_t(h));
        maskRelabelledFromStep = moved > 0;
        return true;
    }
    if (resourceShortageCount() != shortages)
        styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
    else
        styledMessageBox::show(this, styledMessageBox::Error,
                               tr("Failed to read file: %1.").arg(htmlText(undoFile(index))) + "\n\n" +
                                   tr("The ghost removal mask was left as it is."));
    return false;
}

qint64 manualDeghost::giveLeftOutRegionsToTheMerge(quint8 *labels)
{
    // A snapshot or a mask file made while a photo now left out of the merge
    // was in it gives regions to that photo: no photo of the merge answers
    // to them, and they would be merged with their ghosts while the picker
    // chose the hidden row of a photo the merge does not take. They go to a
    // photo of the merge, as when the dialog opens on such a mask.
    return deghostWorker(project, int(smoothnessSlider->value())).relabelForIncludedPhotos(labels);
}

bool manualDeghost::snapshotExists(int index) const
{
    return QFileInfo(undoFile(index)).isFile();
}

void manualDeghost::undoSlot()
{
    if (!maskWorkAllowed() || project->ghostUndoIndex < 2)
        return;
    if (!readUndo(project->ghostUndoIndex - 1))
        return;
    --project->ghostUndoIndex;
    if (afterButton->isChecked())
        regeneratePreview();
    else
        updateMask();
    undoButton->setEnabled(project->ghostUndoIndex > 1);
    // Not when the step undone was never stored (its snapshot failed).
    redoButton->setEnabled(snapshotExists(project->ghostUndoIndex + 1));
}

void manualDeghost::redoSlot()
{
    if (!maskWorkAllowed() || !snapshotExists(project->ghostUndoIndex + 1))
        return;
    if (!readUndo(project->ghostUndoIndex + 1))
        return;
    ++project->ghostUndoIndex;
    if (afterButton->isChecked())
        regeneratePreview();
    else
        updateMask();
    redoButton->setEnabled(snapshotExists(project->ghostUndoIndex + 1));
    undoButton->setEnabled(project->ghostUndoIndex > 1);
}

// ------------------------------------------------------------------ preview

void manualDeghost::modeChanged()
{
    const bool input = inputButton->isChecked();
    photoCombo->setEnabled(input);
    exposureSlider->setEnabled(!input);
    if (afterButton->isChecked())
        hideCheck->setChecked(true);
    if (input && project) {
        for (imageItem *row : rows) {
            if (!row->property("imageItemSelected").toBool() || row->id() >= GHOST_TARGET_AUTOMATIC)
                continue;
            const int idx = project->getImageInfoIdx(row->id());
            const int entry = photoCombo->findData(idx);
            if (entry >= 0) {
                const QSignalBlocker b(photoCombo);
                photoCombo->setCurrentIndex(entry);
            }
        }
    }
    regeneratePreview();
}

void manualDeghost::regeneratePreview()
{
    if (!project || !display.levels[0].data)
        return;
    uint8_t *out = static_cast<uint8_t *>(display.levels[0].data);
    const qint64 n = qint64(project->previewWidth) * project->previewHeight;
    if (inputButton->isChecked()) {
        const int idx = photoCombo->currentData().isValid() ? photoCombo->currentData().toInt() : -1;
        if (idx < 0 || idx >= project->photos.size() || !project->photos[idx].preview)
            return;
        const quint16 *in = project->photos[idx].preview;
        for (qint64 k = 0; k < n * 3; k++)
            out[k] = uint8_t(in[k] >> 8);
    } else {
        deghostWaitCursor_t busy;
        const QSignalBlocker b(view);
        const bool after = afterButton->isChecked();
        debugLog("---0\n");
        // A preview that could not be made for want of memory says so and
        // stays as it was: masks that could not be made are the earlier
        // ones, and a merge with them is not the one asked for.
        const quint64 shortages = resourceShortageCount();
        const auto failed = [this, shortages] {
            if (resourceShortageCount() == shortages)
                return;
            QApplication::restoreOverrideCursor();
            styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
            QApplication::setOverrideCursor(Qt::WaitCursor);
        };
        if (after && !deghostWorker(project, int(smoothnessSlider->value())).makeAntiGhostMasks(false)) {
            failed();
            return;
        }
        debugLog("---1\n");
        generateHDRworker merge(previewOptions(after));
        merge.confidenceTablesValid = tonesAreMatched;
        debugLog("---2 ghw=%p\n", static_cast<void *>(&merge));
        const bool ok = merge.generateHDR_core();
        debugLog("---3\n");
        const float *hdr = static_cast<const float *>(project->hdrImage.levels[0].data);
        if (!ok || !hdr) {
            failed();
            return;
        }
        for (qint64 k = 0; k < n * 3; k++) {
            const float x = hdr[k];
            out[k] = x > 0.0f ? uint8_t(std::min(255.0, std::floor(255.0 * std::sqrt(double(x))))) : 0;
        }
    }
    display.buildLevelsFrom(0);
    updateMask();
}

void manualDeghost::updateMask()
{
    if (!project || !overlay.levels[0].data || !project->ghostLabelMask.levels[0].data)
        return;
    const uint8_t *m = static_cast<const uint8_t *>(project->ghostLabelMask.levels[0].data);
    uint32_t *o = static_cast<uint32_t *>(overlay.levels[0].data);
    const uint32_t *table = reinterpret_cast<const uint32_t *>(colorTable);
    const qint64 n = qint64(project->previewWidth) * project->previewHeight;
    for (qint64 k = 0; k < n; k++)
        o[k] = table[m[k]];
    overlay.buildLevelsFrom(0);
    view->area->hasImage = true;
    view->area->redraw(false);
    view->area->update();
}

void manualDeghost::hideMaskToggle()
{
    view->area->alwaysShowOverlay = !hideCheck->isChecked();
    view->area->redraw(false);
    view->area->update();
}

// ------------------------------------------------------------------ targets and tools

int manualDeghost::photoIndexOfValue(int value) const
{
    // Only photos of the merge: the Shift+click picker must not choose the
    // hidden row of a photo left out (the strokes after it would paint
    // regions no photo of the merge supplies), nor the name under the
    // pointer show one.
    if (!project || value < 1 || value > 100)
        return -1;
    for (int i = 0; i < project->photos.size(); i++)
        if (project->photos[i].included && maskValueOf(project->photos[i].id) == value)
            return i;
    return -1;
}

void manualDeghost::itemChanged(int id)
{
    for (imageItem *row : rows)
        if (row->id() == id && row->property("imageItemSelected").toBool())
            return;
    for (imageItem *row : rows) {
        const bool selected = row->id() == id;
        row->setProperty("imageItemSelected", selected);
        if (row->beforeAction)
            row->beforeAction->setChecked(selected);
        row->style()->unpolish(row);
        row->style()->polish(row);
        row->update();
        if (!selected)
            continue;
        if (id == GHOST_TARGET_AUTOMATIC) {
            view->area->paintValue = 255;
        } else if (id == GHOST_TARGET_ERASER) {
            view->area->paintValue = 0;
        } else {
            view->area->paintValue = uint8_t(maskValueOf(id));
            if (inputButton->isChecked() && project) {
                const int entry = photoCombo->findData(project->getImageInfoIdx(id));
                if (entry >= 0)
                    photoCombo->setCurrentIndex(entry);
            }
        }
    }
}

void manualDeghost::changeMask(int x, int y, bool inImg)
{
    if (!maskWorkAllowed() || !inImg)
        return;
    const uint8_t v = static_cast<const uint8_t *>(project->ghostLabelMask.levels[0].data)[qint64(y) * project->previewWidth + x];
    const int idx = photoIndexOfValue(v);
    itemChanged(idx >= 0 ? project->photos[idx].id : GHOST_TARGET_ERASER);
}

void manualDeghost::mouseMovedSlot(int x, int y, bool inImg)
{
    QString text;
    if (inImg && project && project->ghostLabelMask.levels[0].data) {
        const uint8_t v =
            static_cast<const uint8_t *>(project->ghostLabelMask.levels[0].data)[qint64(y) * project->previewWidth + x];
        const int idx = photoIndexOfValue(v);
        if (idx >= 0) {
            const photoInfo_t &p = project->photos[idx];
            text = QFileInfo(p.filePath).fileName() + QString(" [EV %1]").arg(p.ev, 0, 'f', 2);
            nameSwatch->setColor(false, p.itemColour, p.itemColour);
        }
    }
    nameLabel->setText(text.isEmpty() ? "-" : text);
    nameLabel->setVisible(!text.isEmpty());
    nameSwatch->setVisible(!text.isEmpty());
}

void manualDeghost::toolChanged()
{
    const int longSide = project ? std::max(project->previewWidth, project->previewHeight) : 1400;
    view->area->brushRadius = ghostBrushRadius(int(brushSizeSlider->value()), longSide);
    view->area->updateBrushCursor();
    brushSizeSlider->setEnabled(brushButton->isChecked());
    view->area->tool = bucketButton->isChecked() ? ghostRemovalArea::toolBucket : ghostRemovalArea::toolBrush;
}

// The keys choose a tool only when its button could be pressed: not while
// the tones are matched (the tool the view paints with must stay the one
// its checked button shows).
void manualDeghost::setBrush()
{
    if (!brushButton->isEnabled())
        return;
    brushButton->setChecked(true);
    toolChanged();
    view->area->setCursor(view->area->brushCursor);
}

void manualDeghost::setBucket()
{
    if (!bucketButton->isEnabled())
        return;
    bucketButton->setChecked(true);
    toolChanged();
    view->area->setCursor(view->area->bucketCursor);
}

void manualDeghost::incBrushSize()
{
    if (brushSizeSlider->isEnabled())
        brushSizeSlider->setValue(std::min(brushSizeSlider->value() + 1, 10.0));
}

void manualDeghost::decBrushSize()
{
    if (brushSizeSlider->isEnabled())
        brushSizeSlider->setValue(std::max(brushSizeSlider->value() - 1, 1.0));
}

void manualDeghost::acceptSlot()
{
    if (!isEmpty() ||
        styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("The deghosting mask is empty! Generate HDR without ghost removal?"),
                               styledMessageBox::Yes | styledMessageBox::No) == styledMessageBox::Yes)
        accept();
}

// ------------------------------------------------------------------ mask file

void manualDeghost::saveMask()
{
    if (!maskWorkAllowed())
        return;
    const QString start = optionsInstance ? optionsInstance->openSaveDialogs.openSavePhoto_LastDir : QString();
    const QString filter = tr("Lumidra anti-ghosting mask") + " (*.lmmx)";
    const QString chosen = fileDialogs::saveFileName(nullptr, tr("Save mask to file"), start, filter);
    if (chosen.isEmpty())
        return;
    if (optionsInstance)
        optionsInstance->openSaveDialogs.openSavePhoto_LastDir = QFileInfo(chosen).absolutePath();
    const QString path = ghostMaskFileName(chosen);
    if (!fileDialogs::replaceAllowed(this, path))
        return;
    QString error;
    bool ok = false;
    {
        deghostWaitCursor_t busy;
        // Regions of photos left out of the merge are kept for their photos
        // as the project file keeps them.
        pyramid step;
        ok = saveGhostMaskFile(*project, path, error, maskToStore(step) ? &step : nullptr);
    }
    // The reason is plain text (a path, the system's words).
    if (!ok)
        styledMessageBox::show(this, styledMessageBox::Error, error.toHtmlEscaped());
}

void manualDeghost::loadMask()
{
    if (!maskWorkAllowed())
        return;
    const QString start = optionsInstance ? optionsInstance->openSaveDialogs.openSavePhoto_LastDir : QString();
    const QString filter = tr("Lumidra anti-ghosting mask") + " (*.lmmx)";
    const QString path = fileDialogs::openFileName(nullptr, tr("Load mask from file"), start, filter);
    if (path.isEmpty())
        return;
    if (optionsInstance)
        optionsInstance->openSaveDialogs.openSavePhoto_LastDir = QFileInfo(path).absolutePath();
    QString error;
    bool ok = false;
    qint64 moved = -1;
    // The file's mask as it came: the undo step keeps it when regions of
    // photos left out of the merge go to the merge's photos on show.
    pyramid asLoaded;
    {
        deghostWaitCursor_t busy;
        // Read and relabelled aside: a refusal leaves the mask as it was.
        QByteArray labels;
        ok = readGhostMaskFile(*project, path, labels, error);
        if (ok) {
            QByteArray given(labels);
            moved = giveLeftOutRegionsToTheMerge(reinterpret_cast<quint8 *>(given.data()));
            if (moved > 0 && asLoaded.makePyramid(project->previewWidth, project->previewHeight, 1, 1, 1, true))
                std::memcpy(asLoaded.levels[0].data, labels.constData(), size_t(labels.size()));
            if (moved >= 0) {
                std::memcpy(project->ghostLabelMask.levels[0].data, given.constData(), size_t(given.size()));
                updateMask();
            }
        }
    }
    if (!ok) {
        styledMessageBox::show(this, styledMessageBox::Error, error.toHtmlEscaped());
        return;
    }
    if (moved < 0) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
        return;
    }
    hideCheck->setChecked(false);
    if (!asLoaded.levels[0].data) {
        regeneratePreviewMaybe();
        edited = false;
        return;
    }
    // As an opening on such a mask: the step is the file's mask, the mask
    // on show that step relabelled, and a photo ticked again (or a mask
    // file or a project saved now) has its regions back.
    if (afterButton->isChecked())
        regeneratePreview();
    pushUndo(&asLoaded);
    maskRelabelledFromStep = snapshotExists(project->ghostUndoIndex);
    edited = false;
}

// Return and Enter end the editing of the control that has the keyboard (a
// slider's typed value) and do nothing more: no button of the dialog belongs
// to them. QDialog would press the first button it finds, the Fill tool. A focused push
// button takes its own Return before it comes here.
void manualDeghost::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    toolDialog::keyPressEvent(event);
}
