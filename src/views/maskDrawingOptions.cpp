// The "Mask drawing options" group box of the layers tool: paint tool,
// intelligent painting and its threshold, brush grid and opacity, mask
// overlay colour, and the tool shortcuts. The controls keep no painting
// state of their own; everything is written into the image area's
// maskPainter.

#include "app/programOptionsSettings.h"
#include "project/processingProject.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/maskPainter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The brush table mirrors the preset list: a row is a style, a column a size, and preset k sits at
// row k / 4, column k % 4. The 8 * 4 cells hold exactly the 32 presets that brushPresets() builds,
// so the two have to change together.
constexpr int BRUSH_COLUMNS = 4;
constexpr int BRUSH_ROWS = 8;
constexpr int DEFAULT_BRUSH_ROW = 2;

} // namespace

double brushOpacityFromSlider(int v)
{
    return 1.0 / (std::pow(double(10 - v), 1.3) + 1.0);
}

// The result is the exponent of intelligentWeight(), so it runs against the slider: 1 gives 13
// (close colours only), 4 gives 7 and 9 gives 1 (most tolerant).
int intelligentThresholdFromSlider(int t)
{
    return int(19.0 - 6.0 * std::sqrt(double(t)));
}

// Starting values are set before the connections at the end are made, so they reach no slot here
// and the painter keeps its own values until a later paintModeToggle().
void layersTool::buildMaskOptions()
{
    auto *box = new QVBoxLayout(groupBox);
    auto *toolsRow = new QHBoxLayout;
    toolsRow->setSpacing(2);
    static const char *icons[4] = {":/resources/bucket.png", ":/resources/brush.png", ":/resources/eraser.png",
                                   ":/resources/gradient.png"};
    const QString hold = tr("hold %1 to erase").arg(tr("Ctrl"));
    const QString tips[4] = {tr("Fill") + QStringLiteral(" [H]  (") + hold + QStringLiteral(")"),
                             tr("Brush") + QStringLiteral(" [B]  (") + hold + QStringLiteral(")"),
                             tr("Eraser") + QStringLiteral(" [E]"),
                             tr("Gradient") + QStringLiteral(" [G] (")
                                 + tr("Enter to accept, Esc to cancel, Space to invert") + QStringLiteral(")")};
    toolGroup = new QButtonGroup(this);
    toolGroup->setExclusive(true);
    for (int i = 0; i < 4; ++i) {
        // The index i doubles as the painter's mode: toolButtons is indexed with
        // maskPainter::MODE_* elsewhere, so icons, tips and modes have to stay in the same order.
        auto *button = new QPushButton(QIcon(QString::fromLatin1(icons[i])), QString());
        button->setCheckable(true);
        button->setMaximumWidth(int(24 * scale));
        button->setToolTip(tips[i]);
        toolGroup->addButton(button, i);
        toolsRow->addWidget(button);
        toolButtons[i] = button;
    }
    toolsRow->addStretch();
    toolButtons[maskPainter::MODE_BRUSH]->setChecked(true);

    intelligentCheck = new QCheckBox(tr("Intelligent"));
    intelligentCheck->setToolTip(tr("Hold Alt key to temporarily disable while painting."));
    threshold = new QSlider(Qt::Horizontal);
    threshold->setRange(1, 9);
    threshold->setFixedWidth(int(55 * scale));
    threshold->setToolTip(tr("Threshold"));
    // Without an options object the controls start as intelligent with slider value 4, which is
    // exponent 7.
    const bool intelligentStart = optionsInstance ? optionsInstance->misc.maskPaintingIntelligent : true;
    const int thresholdStart = optionsInstance ? optionsInstance->misc.maskPaintingIntelligentThreshold : 4;
    intelligentCheck->setChecked(intelligentStart);
    threshold->setValue(thresholdStart);
    toolsRow->addSpacing(int(10 * scale));
    toolsRow->addWidget(intelligentCheck);
    toolsRow->addSpacing(int(10 * scale));
    toolsRow->addWidget(threshold);
    box->addLayout(toolsRow);

    brushes = new QComboBox;
    brushes->setIconSize(QSize(32, 32));
    brushes->setToolTip(tr("Increase and decrease brush size: ] and [. Change brush style: Shift+] and Shift+[."));
    // A provisional size; updateToolIcons() clears the model and sets it to 8 rows of 4 before it
    // puts the icons in.
    brushModel = new QStandardItemModel(4, 4, this);
    brushTable = new QTableView;
    brushTable->setShowGrid(false);
    brushTable->horizontalHeader()->hide();
    brushTable->verticalHeader()->hide();
    brushTable->setIconSize(QSize(32, 32));
    brushTable->setSelectionMode(QAbstractItemView::SingleSelection);
    brushTable->setSelectionBehavior(QAbstractItemView::SelectItems);
    brushes->setModel(brushModel);
    brushes->setView(brushTable);
    for (int r = 0; r < 4; ++r)
        brushTable->setRowHeight(r, 34);

    brushOpacity = new QSlider(Qt::Horizontal);
    brushOpacity->setRange(1, 10);
    brushOpacity->setValue(10);
    brushOpacity->setFixedWidth(int(55 * scale));
    brushOpacity->setToolTip(tr("Opacity"));

    maskColors = new QComboBox;
    // The order matters: maskColorToggle() hands the index plus 1 to the painter, so Red is 1 and
    // Only mask is 4, while 0 stands for a hidden mask.
    maskColors->addItems({tr("Red"), tr("Green"), tr("Blue"), tr("Only mask")});
    maskColors->setCurrentIndex(1);
    visibleIcon = QIcon(QStringLiteral(":/resources/visible.png"));
    invisibleIcon = QIcon(QStringLiteral(":/resources/invisible2.png"));
    maskVisible = new QPushButton(visibleIcon, QString());
    maskVisible->setFocusPolicy(Qt::NoFocus);
    maskVisible->setCheckable(true);
    maskVisible->setChecked(true);
    maskVisible->setFixedWidth(int(24 * scale));
    maskVisible->setFixedHeight(maskColors->sizeHint().height());

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Brush style") + QStringLiteral(":")), 0, 0);
    auto *brushRow = new QHBoxLayout;
    brushRow->addSpacing(int(3 * scale));
    brushRow->addWidget(brushes);
    brushRow->addSpacing(int(3 * scale));
    brushRow->addWidget(brushOpacity);
    grid->addLayout(brushRow, 0, 1);
    grid->addWidget(new QLabel(tr("Mask visibility") + QStringLiteral(":")), 1, 0);
    auto *colorRow = new QHBoxLayout;
    colorRow->addSpacing(int(3 * scale));
    colorRow->addWidget(maskColors);
    colorRow->addWidget(maskVisible);
    grid->addLayout(colorRow, 1, 1);
    box->addLayout(grid);
    box->addStretch();

    // The view gets its selection model together with its item model, so this connection has to
    // follow setModel() and setView() above.
    connect(brushTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            qOverload<>(&layersTool::paintModeToggle));
    // The wheel and the keys step the box itself (its rows, the styles) and
    // leave the grid's cell behind: the cell follows, so the brush painted
    // with is the one shown and the size keys go on from it.
    connect(brushes, qOverload<int>(&QComboBox::activated), this, [this](int r) {
        if (r < 0 || r >= brushModel->rowCount())
            return;
        const QModelIndex cell = brushModel->index(r, column);
        if (!brushTable->selectionModel()->isSelected(cell))
            brushTable->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
    });
    connect(brushOpacity, &QSlider::valueChanged, this, qOverload<>(&layersTool::paintModeToggle));
    connect(maskColors, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { maskColorToggle(); });
    connect(maskVisible, &QPushButton::clicked, this, [this] { maskColorToggle(); });
    connect(intelligentCheck, &QCheckBox::stateChanged, this, qOverload<>(&layersTool::paintModeToggle));
    connect(threshold, &QSlider::valueChanged, this, qOverload<>(&layersTool::paintModeToggle));
    // clicked is not emitted by setChecked(), so code that switches the tool itself has to call
    // paintModeToggle() afterwards, as setToolFromShortcut() does.
    for (QPushButton *button : toolButtons)
        connect(button, &QPushButton::clicked, this, qOverload<>(&layersTool::paintModeToggle));
}

int layersTool::brushRow() const
{
    return brushes->currentIndex();
}

// Rebuilds the brush grid from the painter's presets. The icons are drawn with the painter's
// current opacity, so this runs again when the opacity slider moves. Clearing the model also loses
// the box's current row and the selected cell, which the caller has to restore.
void layersTool::updateToolIcons()
{
    if (!canvas())
        return;
    // Selection changes during the rebuild must not reach paintModeToggle(), which would read an
    // empty selection and fall back to the default row.
    const QSignalBlocker blocker(brushTable->selectionModel());
    brushModel->clear();
    brushModel->setRowCount(BRUSH_ROWS);
    brushModel->setColumnCount(BRUSH_COLUMNS);
    const maskPainter &painter = canvas()->painter();
    const int count = int(painter.presets().size());
    for (int k = 0; k < count && k < BRUSH_ROWS * BRUSH_COLUMNS; ++k)
        brushModel->setItem(k / BRUSH_COLUMNS, k % BRUSH_COLUMNS, new QStandardItem(painter.brushIcon(k), QString()));
    brushTable->resizeColumnsToContents();
    brushTable->resizeRowsToContents();
    brushTable->setFixedWidth(BRUSH_COLUMNS * brushTable->columnWidth(0) + 6);
}

// Pushes the state of all controls into the painter, then brings the brush box and its table to
// cell (r, c). It does nothing without an image area. The order counts: the brush and opacity are
// set first, the icons are redrawn from them, and the cell is selected last.
void layersTool::paintModeToggle(int r, int c, bool intelligentParamsChanged)
{
    mainImageArea *area = canvas();
    if (!area)
        return;
    maskPainter &painter = area->painter();
    const double brushAlpha = brushOpacityFromSlider(brushOpacity->value());
    int tool = maskPainter::MODE_FILL;
    if (toolButtons[maskPainter::MODE_ERASER]->isChecked())
        tool = maskPainter::MODE_ERASER;
    else if (toolButtons[maskPainter::MODE_BRUSH]->isChecked())
        tool = maskPainter::MODE_BRUSH;
    else if (toolButtons[maskPainter::MODE_GRADIENT]->isChecked())
        tool = maskPainter::MODE_GRADIENT;
    // A stroke held under the button when another tool is chosen (its key
    // pressed in the middle of the drag) ends where it is, with its undo
    // step: the rest of the drag went on with the new tool, half the stroke
    // painted and half erased. A fill waiting for its release is dropped.
    if (tool != painter.mode)
        area->finishStroke();
    painter.intelligent = intelligentCheck->isChecked();
    painter.threshold = intelligentThresholdFromSlider(threshold->value());
    painter.mode = tool;
    area->updateOverlayVisibility();
    const bool brushTool = tool == maskPainter::MODE_BRUSH || tool == maskPainter::MODE_ERASER;
    brushes->setEnabled(brushTool);
    brushOpacity->setEnabled(brushTool);
    // The inverse of the layout in updateToolIcons(): row 2, column 3 is preset 11. An index
    // outside the list leaves the painter's brush and opacity as they were.
    const int preset = r * BRUSH_COLUMNS + c;
    if (preset >= 0 && preset < int(painter.presets().size()))
        painter.selectBrush(preset, brushAlpha);
    // sender() still names the slider here, because the slot without arguments calls this method
    // directly. The rebuild must come before the block below, which restores the row and cell it
    // clears.
    if (sender() == brushOpacity)
        updateToolIcons();
    {
        // With both blocked, selecting the cell does not call this method again through
        // selectionChanged. The model column is set before the row, so the box shows the icon of
        // cell (r, c) and not that of the old column.
        const QSignalBlocker blocker(brushes);
        const QSignalBlocker selection(brushTable->selectionModel());
        column = c;
        brushes->setModelColumn(c);
        brushes->setCurrentIndex(r);
        brushTable->selectionModel()->select(brushModel->index(r, c), QItemSelectionModel::ClearAndSelect);
    }
    threshold->setEnabled(intelligentCheck->isChecked());
    area->refreshMasks(!intelligentParamsChanged);
}

// The slot behind the controls: it takes the cell from the table's selection, or row 2, column 0
// when nothing is selected, and uses the sender to tell whether the intelligent settings were what
// changed.
void layersTool::paintModeToggle()
{
    int r = DEFAULT_BRUSH_ROW, c = 0;
    const QModelIndexList selected = brushTable->selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        r = selected.first().row();
        c = selected.first().column();
    }
    const QObject *from = sender();
    paintModeToggle(r, c, from == intelligentCheck || from == threshold);
}

// paintModeToggle() moves the box with its signals blocked, so the change is announced by hand,
// also when the column alone moved and the row is the same.
void layersTool::moveBrushCell(int r, int c)
{
    paintModeToggle(r, c, false);
    emit brushes->currentIndexChanged(r);
}

// Sizes fall from left to right (56, 40, 22, 8), so a larger brush is one column to the left. At
// column 0 nothing happens; there is no wrap to another row.
void layersTool::incBrushSize()
{
    if (isVisible() && column - 1 >= 0)
        moveBrushCell(brushRow(), column - 1);
}

void layersTool::decBrushSize()
{
    if (isVisible() && column + 1 <= BRUSH_COLUMNS - 1)
        moveBrushCell(brushRow(), column + 1);
}

// Moves one row up. Rows 0 to 3 are round and 4 to 7 square, each group going from hard to soft,
// so a step up from row 4 goes from the hardest square brush to the softest round one.
void layersTool::incBrushStyle()
{
    if (isVisible() && brushRow() - 1 >= 0)
        moveBrushCell(brushRow() - 1, column);
}

void layersTool::decBrushStyle()
{
    if (isVisible() && brushRow() + 1 <= BRUSH_ROWS - 1)
        moveBrushCell(brushRow() + 1, column);
}

// Does by code what a click on a tool button does, then sets the cursor at once. tool indexes
// toolButtons unchecked, so it has to be one of the four modes.
void layersTool::setToolFromShortcut(int tool)
{
    mainImageArea *area = canvas();
    if (!area || !area->hasImage() || !toneMappingTab)
        return;
    {
        const QSignalBlocker blocker(toolButtons[tool]);
        toolButtons[tool]->setChecked(true);
    }
    paintModeToggle();
    const maskPainter &painter = area->painter();
    // Read after paintModeToggle(), because selecting the brush there makes new brush and eraser
    // cursors.
    switch (tool) {
    case maskPainter::MODE_FILL: area->setCursor(painter.fillCursor); break;
    case maskPainter::MODE_BRUSH: area->setCursor(painter.brushCursor); break;
    case maskPainter::MODE_ERASER: area->setCursor(painter.eraserCursor); break;
    default: area->setCursor(painter.gradientCursor); break;
    }
}

void layersTool::setBrush()
{
    setToolFromShortcut(maskPainter::MODE_BRUSH);
}

void layersTool::setBucket()
{
    setToolFromShortcut(maskPainter::MODE_FILL);
}

void layersTool::setEraser()
{
    setToolFromShortcut(maskPainter::MODE_ERASER);
}

void layersTool::setGradient()
{
    setToolFromShortcut(maskPainter::MODE_GRADIENT);
}

// Turns the colour box and the visibility button into one number for the painter, 0 when hidden.
// Without redraw the painter gets the new colour, but nothing is rendered or updated here.
void layersTool::maskColorToggle(bool redraw)
{
    mainImageArea *area = canvas();
    int color = maskColors->currentIndex() + 1;
    if (sender() == maskVisible || redraw) {
        maskVisible->setIcon(maskVisible->isChecked() ? visibleIcon : invisibleIcon);
        maskColors->setEnabled(maskVisible->isChecked());
        if (!maskVisible->isChecked())
            color = 0;
    }
    // The button's icon and the colour box have already been updated by now, so they stay right
    // even without an image area.
    if (!area)
        return;
    area->painter().overlayColor = color;
    if (redraw) {
        area->renderView(false, false, true);
        area->layWaitingGradientAgain();
        // The resampling frame shows the source picture; the layers' results
        // are unchanged, so the picture is composed from them again.
        area->renderView();
        area->update();
    }
}
