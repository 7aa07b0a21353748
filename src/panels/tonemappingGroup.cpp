/*
 * Builds the tone-mapping controls from one static table and carries user changes into the current
 * layer's record and the history. The constructor walks the table, creates the control of each
 * setting and collects them in the list that writing, showing and history lookup share. A change
 * signal then runs two slots in turn: update writes the record, rebuilds the tables the sender
 * feeds and emits paramsChanged, and storeHistory emits a text about the same sender. Both
 * identify the control through sender(), so they can tell controls apart only when a signal
 * started them.
 */
#include "panels/tonemappingGroup.h"

#include "panels/panelSupport.h"
#include "project/processingParamsTable.h"
#include "project/processingProject.h"
#include "widgets/slider.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

namespace {

// The rows of the panel, top to bottom: a value row is a slider, a switch row
// the check box of an operator. Each names its setting, the member that holds
// its control and its tooltip; a value row also the switch of the operator it
// belongs to (its history text names the switch, and the window enables the
// row with it) and the table groups its value feeds.
enum rowKind_t { VALUE_ROW, SWITCH_ROW, GAP_ROW };

using G = tonemappingGroup;

struct row_t {
    rowKind_t kind;
    const char *key;             // setting of a value or switch row
    // Pointers to members instead of widgets let this one constant table serve any instance of the
    // panel; they are resolved with this->*.
    slider *G::*valueMember;     // value rows
    QCheckBox *G::*switchMember; // switch rows: the switch; value rows: their operator's switch or nullptr
    unsigned groups;             // value rows: table groups (G::group_t) the value feeds
    const char *tooltip;         // without the <html> wrapper; nullptr for none
};

// The index in this array is also the grid row, so moving an entry moves its control on screen and
// in the controls list. The tooltips are only marked for translation here; tr() looks them up
// later, which works as long as the context string equals the class name.
const row_t rows[] = {
    {VALUE_ROW, "GlobalOp/Compression", &G::compression, nullptr, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup", "Global tone compression operator. Lightens the shadows while keeping "
                                           "brightest areas. It preserves color saturation.")},
    {VALUE_ROW, "GlobalOp/Gamma", &G::gamma, nullptr, G::GAMMA_GROUP,
     QT_TRANSLATE_NOOP("tonemappingGroup",
                       "Global operator. Applies gamma curve compression. Use it in combination with \"Compression\" "
                       "parameter to have full control over the global operator. If you need even more control you "
                       "can also use the \"tone curve\" tool.")},
    {SWITCH_ROW, "LocalContrastOp/Enabled", nullptr, &G::localContrast, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup",
                       "Enable/disable the \"Local Contrast\" tone mapping operator. The operator enhances contrast "
                       "at local level while compressing the dynamic range of the entire photo. It prevents "
                       "flattening of image details, which is typical for compression with just global operators.")},
    {VALUE_ROW, "LocalContrastOp/Strength", &G::strength, &G::localContrast, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup",
                       "Strength of the \"Local Contrast\" operator. Higher values mean stronger detail enhancement "
                       "as well as stronger compression of the dynamic range of the entire photo.")},
    {VALUE_ROW, "LocalContrastOp/Highlights", &G::highlights, &G::localContrast, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup", "Control over the local contrast in the brightest areas of the photo. "
                                           "Higher values mean stronger contrast enhancement.")},
    {VALUE_ROW, "LocalContrastOp/Shadows", &G::shadows, &G::localContrast, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup",
                       "Control over the local contrast in the darker areas of the photo. Higher values mean better "
                       "preservation of the shadows, while lower mean stronger local contrast effect.")},
    {VALUE_ROW, "LocalContrastOp/Blackness", &G::blackness, &G::localContrast, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup", "Sets threshold for shadow deepness. Lower values mean brighter shadows. "
                                           "When the value is higher, the shadows become darker.")},
    {VALUE_ROW, "LocalContrastOp/Range", &G::range, &G::localContrast, G::RANGE_GROUP,
     QT_TRANSLATE_NOOP("tonemappingGroup",
                       "This parameter controls the range of the algorithm and thus the size of enhanced details. "
                       "Higher values mean that larger areas of the photo are treated as 'local'.")},
    {VALUE_ROW, "LocalContrastOp/Micro", &G::micro, &G::localContrast, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup",
                       "Strength of the \"Micro details enhancer\" operator. Higher values mean stronger enhancement.")},
    {SWITCH_ROW, "MaskOp/Enabled", nullptr, &G::mask, 0,
     QT_TRANSLATE_NOOP("tonemappingGroup",
                       "Turn on/off the local tone mapping operator. The operator compresses tones taking into "
                       "account each pixel's neighborhood. Preserves local contrasts, while compressing more the "
                       "global tone variations.")},
    {VALUE_ROW, "MaskOp/Highlights", &G::maskHighlights, &G::mask, G::MASK_GROUP,
     QT_TRANSLATE_NOOP("tonemappingGroup", "Strength of the local operator for the highlights. Higher values mean "
                                           "stronger contrast reduction - highlights become darker.")},
    {VALUE_ROW, "MaskOp/Shadows", &G::maskShadows, &G::mask, G::MASK_GROUP,
     QT_TRANSLATE_NOOP("tonemappingGroup", "Strength of the local operator for the shadows. Higher values mean "
                                           "stronger contrast reduction - shadows become brighter.")},
    {GAP_ROW, nullptr, nullptr, nullptr, 0, nullptr},
    {VALUE_ROW, "Other/Sharpness", &G::sharpness, nullptr, 0, nullptr},
};

// The wrapper makes Qt treat the text as rich text, which a tooltip wraps; plain text would stay
// on one long line.
QString html(const QString &text)
{
    return "<html>" + text + "</html>";
}

// The row of a setting, or nullptr.
const row_t *rowOf(const processingParamField_t *field)
{
    // A null field matches nothing, and the gap row is passed over because it has no key to
    // compare.
    for (const row_t &row : rows)
        if (field && row.key && field->key() == QLatin1String(row.key))
            return &row;
    return nullptr;
}

} // namespace

// Connects the controls last, when the list that connectSignals walks is complete. The base class
// is asked for neither a visibility switch nor a padlock, so visibilitySwitch() and padlock()
// return nullptr for this panel.
tonemappingGroup::tonemappingGroup(processingProject *project, const QString &title)
    : toolBox(title, false, false), project(project)
{
    auto *grid = new QGridLayout(body());
    grid->setContentsMargins(0, 0, 0, 0);
    for (int r = 0; r < int(std::size(rows)); ++r) {
        const row_t &row = rows[r];
        // The gap row has a null key, which fromLatin1 turns into a null QString; its case does
        // not use it.
        const QString key = QString::fromLatin1(row.key);
        switch (row.kind) {
        case VALUE_ROW: {
            const panelSupport::paramControl_t c = panelSupport::valueControl(key, QString(), QString(), row.groups);
            controls << c;
            slider *s = c.valueControl;
            this->*row.valueMember = s;
            if (row.tooltip)
                s->sliderWidget()->setToolTip(html(tr(row.tooltip)));
            auto *label = new QLabel(tr(c.field ? c.field->label : "") + ":");
            // The grid is the layout of body(), so an added widget becomes a child of the body and
            // is deleted with it.
            grid->addWidget(label, r, 0);
            grid->addWidget(s, r, 1);
            // Compares table entries, not widgets, so the result does not depend on the check box
            // having been created. The label of strength goes to the first list, that of
            // maskShadows to the second, and that of gamma, which has no operator switch, to
            // neither.
            if (row.switchMember == &G::localContrast)
                localContrastLabels << label;
            else if (row.switchMember == &G::mask)
                maskLabels << label;
            break;
        }
        case SWITCH_ROW: {
            const processingParamField_t *f = panelSupport::fieldFor(key);
            auto *box = new QCheckBox(tr(f ? f->label : ""));
            box->setFocusPolicy(Qt::NoFocus);
            box->setToolTip(html(tr(row.tooltip)));
            this->*row.switchMember = box;
            controls << panelSupport::flagControl(key, box);
            grid->addWidget(box, r, 1);
            break;
        }
        case GAP_ROW: {
            auto *gap = new QLabel;
            gap->setFixedHeight(10);
            grid->addWidget(gap, r, 0);
            break;
        }
        }
    }
    connectSignals(true);
}

// Calls with true and false have to alternate: Qt keeps duplicate connections, so a second true
// would run each slot twice per change. The live option is read once per call, so a changed option
// takes effect at the next connect.
void tonemappingGroup::connectSignals(bool connect)
{
    const bool live = liveToneMapping();
    for (const panelSupport::paramControl_t &c : controls) {
        if (slider *s = c.valueControl) {
            if (connect) {
                // Slots run in the order they were connected, so the record already holds the new
                // value when the history text goes out. The overload without a parameter is chosen
                // because the signal's argument would otherwise arrive as init.
                QObject::connect(s, &slider::valueChanged, this, qOverload<>(&tonemappingGroup::update));
                // Here the signal's argument is wanted: it decides whether the last history entry
                // is removed before the new one is added.
                QObject::connect(s, &slider::valueChanged, this, qOverload<bool>(&tonemappingGroup::storeHistory));
                // During a drag only update runs, so the record follows the slider without filling
                // the history.
                if (live)
                    QObject::connect(s, &slider::valueChangedLive, this, qOverload<>(&tonemappingGroup::update));
            } else {
                // Drops all connections from the slider's signals, whoever made them, so other
                // listeners to the slider have to connect again.
                s->disconnect();
            }
        } else if (QCheckBox *box = c.flagControl) {
            if (connect) {
                QObject::connect(box, &QCheckBox::stateChanged, this, qOverload<>(&tonemappingGroup::update));
                // stateChanged carries an int, 2 for a checked box. Passed to storeHistory(bool)
                // it would read as true and remove the last history entry, hence the overload
                // without a parameter.
                QObject::connect(box, &QCheckBox::stateChanged, this, qOverload<>(&tonemappingGroup::storeHistory));
            } else {
                // Only the panel's own connections: the window's stay.
                QObject::disconnect(box, &QCheckBox::stateChanged, this, nullptr);
            }
        }
    }
}

void tonemappingGroup::showRecord(const processingParams_t &params)
{
    panelSupport::showRecord(controls, params);
}

void tonemappingGroup::update(bool init)
{
    // Null when update is called directly and not by a signal; no control matches then, and with
    // init false groups stays 0.
    QObject *s = sender();
    // One bit per table group: a change of gamma gives 1, of maskShadows 4, of compression 0, and
    // init gives 1 + 2 + 4 = 7.
    unsigned groups = 0;
    if (init || s == gamma)
        groups |= GAMMA_GROUP;
    if (init || s == range)
        groups |= RANGE_GROUP;
    if (init || s == maskHighlights || s == maskShadows)
        groups |= MASK_GROUP;
    writeRecord(groups);
    if (!init)
        emit paramsChanged(s);
}

// Writes the controls into the record first, because the table functions get only the project and
// the record and have to find the new values there. The project must have a current record, as the
// pointer is dereferenced unchecked. RANGE_GROUP has no branch here; it only reaches
// panelSupport::writeRecord inside groups.
void tonemappingGroup::writeRecord(unsigned groups)
{
    processingParams_t *p = panelSupport::currentRecord(project);
    panelSupport::writeRecord(controls, *p, groups);
    if (groups & GAMMA_GROUP)
        panelTables::lookupTables(project, p);
    if (groups & MASK_GROUP) {
        panelTables::maskToneTable(project, p);
        panelTables::maskWeightTable(project, p);
    }
}

// The removal is announced before the new text, so a listener can replace the last entry with it.
// A sender that is not in controls still leads to newToHistory, with an empty text.
void tonemappingGroup::storeHistory(bool remLastFromHistory)
{
    if (remLastFromHistory)
        emit removeLastFromHistory();
    QString text;
    if (const panelSupport::paramControl_t *c = panelSupport::controlOf(controls, sender())) {
        if (QCheckBox *box = c->flagControl) {
            text = panelSupport::switchText(box->text(), box->isChecked() ? tr("on") : tr("off"));
        } else {
            QString label = tr(c->field ? c->field->label : "");
            const row_t *row = rowOf(c->field);
            // Values of an operator carry the text of its check box as prefix, so highlights and
            // maskHighlights stay distinguishable in the history; gamma and sharpness keep the
            // bare label.
            if (row && row->switchMember)
                label = panelSupport::groupPrefix((this->*row->switchMember)->text()) + label;
            text = panelSupport::valueText(label, c->valueControl->value());
        }
    }
    emit newToHistory(text);
}
