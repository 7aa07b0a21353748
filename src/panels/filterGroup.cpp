/*
 * Builds the filter panels from tables of sliders and collects their values into a parameter
 * record. Each table row ties a label and a range to a pointer to the record member it fills;
 * addSliders() creates the widgets and parameters() later walks the same pairs. The concrete
 * panels choose a filter kind and a table, and the median panel adds a shape box. The buttons only
 * emit apply() and undo(); no filter runs here.
 */
#include "panels/filterGroup.h"

#include "app/utils.h"
#include "widgets/slider.h"
#include "widgets/widgetSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace filterControls {

using P = postProcessParams_t;

// The labels are only marked for translation here and looked up in addSliders(), so the context
// "filterGroup" must be the same in both places.
QList<filterGroup::control_t> gaussianBlur()
{
    return {{QT_TRANSLATE_NOOP("filterGroup", "Opacity"), {0.01, 1.0, 0.5, 0.01, 2}, &P::opacity},
            {QT_TRANSLATE_NOOP("filterGroup", "Sigma"), {0.5, 20.0, 5.0, 0.1, 1}, &P::sigma}};
}

// Several filters share a member such as sigma, each with its own range; the filter field of the
// record tells whose value it is.
QList<filterGroup::control_t> sharpen()
{
    return {{QT_TRANSLATE_NOOP("filterGroup", "Amount"), {0.1, 2.0, 1.0, 0.01, 2}, &P::amount},
            {QT_TRANSLATE_NOOP("filterGroup", "Sigma"), {0.5, 6.0, 2.0, 0.1, 1}, &P::sigma},
            {QT_TRANSLATE_NOOP("filterGroup", "Threshold"), {0.0, 0.2, 0.02, 0.01, 2}, &P::threshold}};
}

QList<filterGroup::control_t> median()
{
    return {{QT_TRANSLATE_NOOP("filterGroup", "Opacity"), {0.01, 1.0, 1.0, 0.01, 2}, &P::opacity},
            {QT_TRANSLATE_NOOP("filterGroup", "Threshold"), {0.0, 1.0, 0.1, 0.01, 2}, &P::threshold}};
}

QList<filterGroup::control_t> bilateral()
{
    return {{QT_TRANSLATE_NOOP("filterGroup", "Opacity"), {0.01, 1.0, 1.0, 0.01, 2}, &P::opacity},
            {QT_TRANSLATE_NOOP("filterGroup", "Sigma"), {0.1, 8.0, 1.0, 0.1, 1}, &P::sigma},
            {QT_TRANSLATE_NOOP("filterGroup", "Threshold"), {0.1, 2.0, 0.5, 0.1, 1}, &P::threshold}};
}

} // namespace filterControls

// Creates no controls: until the subclass constructor has built the body, both button pointers are
// null and the slider list is empty.
filterGroup::filterGroup(const QString &title, int filter) : toolBox(title, false, false), filterKind(filter) {}

void filterGroup::addSliders(QGridLayout *grid, const QList<control_t> &table, int firstRow)
{
    int row = firstRow;
    for (const control_t &c : table) {
        slider *s = panelSupport::makeSlider(c.spec);
        // Both lists grow together, because parameters() matches slider and member by index.
        sliders << s;
        members << c.member;
        grid->addWidget(new QLabel(QCoreApplication::translate("filterGroup", c.label) + ": "), row, 0);
        grid->addWidget(s, row, 1);
        ++row;
    }
}

QHBoxLayout *filterGroup::makeButtonRow()
{
    // Sizes follow the interface scale and are cut to whole pixels: at 1.5 the undo button is 36
    // by 34.
    const double s = uiScale();
    applyButton = new QPushButton(tr("Apply"));
    undoButton = new QPushButton;
    undoButton->setIcon(makeColoredIcon(":/resources/undo.png"));
    undoButton->setToolTip(tr("Undo"));
    undoButton->setFixedSize(int(24 * s), int(23 * s));
    // Nothing in this class enables it again; that is left to the user of the public pointer.
    undoButton->setEnabled(false);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(applyButton);
    row->addWidget(undoButton);
    connect(applyButton, &QPushButton::clicked, this, &filterGroup::apply);
    connect(undoButton, &QPushButton::clicked, this, &filterGroup::undo);
    return row;
}

postProcessParams_t filterGroup::parameters() const
{
    postProcessParams_t p;
    p.filter = filterKind;
    // Members that no table row names keep the value the record was created with.
    for (int i = 0; i < sliders.size() && i < members.size(); ++i)
        p.*members[i] = sliders[i]->value();
    return p;
}

void filterGroup::buildSliderPanel(const QList<control_t> &table, const QString &extraLabel, QWidget *extra)
{
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    addSliders(grid, table);
    if (extra) {
        // The sliders fill the rows from 0 on, so the table size is the first free row: the median
        // panel's two sliders take rows 0 and 1 and "Shape" goes to row 2.
        grid->addWidget(new QLabel(extraLabel + ": "), int(table.size()), 0);
        grid->addWidget(extra, int(table.size()), 1);
    }
    layout->addLayout(makeButtonRow());
    setClosedQuietly();
}

gaussianBlurGroup::gaussianBlurGroup(const QString &title) : filterGroup(title, POSTPROCESS_GAUSSIAN_BLUR)
{
    buildSliderPanel(filterControls::gaussianBlur());
}

sharpenGroup::sharpenGroup(const QString &title) : filterGroup(title, POSTPROCESS_SHARPEN)
{
    buildSliderPanel(filterControls::sharpen());
}

medianFilterGroup::medianFilterGroup(const QString &title) : filterGroup(title, POSTPROCESS_MEDIAN)
{
    shape = new QComboBox;
    const QString box = tr("Box"), vertical = tr("Vertical bar"), horizontal = tr("Horizontal bar"),
                  cross = tr("Cross");
    // The index of an item is what parameters() stores as the shape, so the order is part of the
    // meaning: "Vertical bar 1x5" is 4. New shapes belong at the end.
    shape->addItems({box + " 3x3", box + " 5x5", box + " 7x7", vertical + " 1x3", vertical + " 1x5",
                     vertical + " 1x7", horizontal + " 3x1", horizontal + " 5x1", horizontal + " 7x1",
                     cross + " 3x3", cross + " 5x5", cross + " 7x7"});
    shape->setCurrentIndex(0);
    widgetSupport::wheelOnlyWithFocus(shape);
    buildSliderPanel(filterControls::median(), tr("Shape"), shape);
}

postProcessParams_t medianFilterGroup::parameters() const
{
    postProcessParams_t p = filterGroup::parameters();
    p.shape = shape->currentIndex();
    return p;
}

bilateralFilterGroup::bilateralFilterGroup(const QString &title) : filterGroup(title, POSTPROCESS_BILATERAL)
{
    buildSliderPanel(filterControls::bilateral());
}
