/*
 * Binds panel controls to settings by key and runs the rebuilding of derived tables. A control
 * looks its field up once when it is made; showRecord() then copies a record into the controls and
 * writeRecord() copies them back. The panelTables functions build a table or matrix and afterwards
 * tell one shared observer which kind, index and record it was.
 */
#include "panels/panelSupport.h"

#include "app/debugLog.h"
#include "project/colorMaths.h"
#include "project/curveMaths.h"
#include "project/processingParams.h"
#include "project/processingParamsTable.h"
#include "project/processingProject.h"
#include "project/rgbDouble.h"
#include "project/toneMappingTables.h"
#include "widgets/slider.h"

#include <QCheckBox>

#include <algorithm>
#include <cmath>

namespace panelSupport {

// Returns null for an unknown key after logging it. Controls made with such a key keep the null
// field and are passed over when records are shown or written.
const processingParamField_t *fieldFor(const QString &key)
{
    const processingParamField_t *f = processingParamField(key);
    if (!f)
        debugLog("panelSupport::fieldFor: no setting %s\n", qPrintable(key));
    return f;
}

// An unknown key leaves the defaults of sliderSpec_t in place, so a slider can still be made from
// the result.
sliderSpec_t specFor(const QString &key)
{
    sliderSpec_t spec;
    if (const processingParamField_t *f = fieldFor(key)) {
        spec.minimum = f->minimum;
        spec.maximum = f->maximum;
        spec.defaultValue = f->defaultValue;
        spec.decimals = f->decimals;
        // One step is one unit of the last shown decimal: two decimals give 0.01.
        spec.step = std::pow(10.0, -f->decimals);
    }
    return spec;
}

slider *makeSlider(const sliderSpec_t &spec, const QString &label, const QString &property)
{
    return new slider(label, slider::DefaultButton | slider::EditMode, 0, spec.decimals, property,
                      spec.minimum, spec.maximum, spec.defaultValue, spec.step);
}

// A layer number outside the range is held to the nearest valid layer. The pointer leads into the
// project itself, so it goes stale with the project and doesn't follow a later change of layer.
processingParams_t *currentRecord(processingProject *project)
{
    const int layer = qBound(0, int(project->currentLayer), LAYER_COUNT - 1);
    return &project->layerSettings[layer];
}

QObject *paramControl_t::control() const
{
    if (valueControl)
        return valueControl;
    return flagControl;
}

// A switch counts as 1.0 when checked and 0.0 otherwise, and an entry without any control also
// reads 0.0.
double paramControl_t::value() const
{
    if (valueControl)
        return valueControl->value();
    return flagControl && flagControl->isChecked() ? 1.0 : 0.0;
}

void paramControl_t::show(const processingParams_t &params) const
{
    if (!field)
        return;
    const double v = field->get(params);
    if (valueControl) {
        // Blocked so that showing a record isn't reported as an edit by the user.
        const QSignalBlocker block(valueControl);
        valueControl->setValue(v);
    } else if (flagControl) {
        const QSignalBlocker block(flagControl);
        flagControl->setChecked(v != 0.0);
    }
}

paramControl_t valueControl(const QString &key, const QString &label, const QString &property, unsigned groups)
{
    paramControl_t c;
    c.field = fieldFor(key);
    c.valueControl = makeSlider(specFor(key), label, property);
    c.groups = groups;
    return c;
}

paramControl_t flagControl(const QString &key, QCheckBox *box)
{
    paramControl_t c;
    c.field = fieldFor(key);
    c.flagControl = box;
    return c;
}

void showRecord(const paramControls_t &controls, const processingParams_t &params)
{
    for (const paramControl_t &c : controls)
        c.show(params);
}

void writeRecord(const paramControls_t &controls, processingParams_t &params, unsigned groups)
{
    // An entry with groups 0 is written whatever is asked for; others need a bit in common. Groups
    // 6 is written for 4 but not for 1.
    for (const paramControl_t &c : controls)
        if (c.field && (c.groups == 0 || (c.groups & groups)))
            c.field->set(params, c.value());
}

const paramControl_t *controlOf(const paramControls_t &controls, const QObject *control)
{
    // A null control is refused, as it would otherwise match an entry that has no control. The
    // result points into the list and holds only while the list is unchanged.
    for (const paramControl_t &c : controls)
        if (control && c.control() == control)
            return &c;
    return nullptr;
}

QString valueText(const QString &label, double value)
{
    return QString("%1: %2").arg(label).arg(value, 0, 'f', 2);
}

QString switchText(const QString &label, const QString &onOff)
{
    return QString("%1: %2").arg(label, onOff);
}

QString groupPrefix(const QString &group)
{
    return "<font size='2'>" + group + "</font>, ";
}

} // namespace panelSupport

void sampleMarkingArea::setSampleValue(bool inImg, const rgbDouble_t &v)
{
    if (inImg) {
        sample[0] = v.r;
        sample[1] = v.g;
        sample[2] = v.b;
        sample[3] = LUMINANCE_R * v.r + LUMINANCE_G * v.g + LUMINANCE_B * v.b;
    } else {
        // Every component becomes -1 to mark that there is no sample; drawing code tests for a
        // value of at least 0.
        std::fill(sample, sample + 4, -1.0);
    }
    update();
}

namespace panelTables {

namespace {
// A local static is created on first use, so the order in which source files are initialised
// doesn't matter.
observer_t &currentObserver()
{
    static observer_t observer;
    return observer;
}

void report(tableKind_t kind, int index, const processingParams_t *record)
{
    if (currentObserver())
        currentObserver()(kind, index, record);
}
} // namespace

// Replaces the previous observer; an empty one turns reporting off.
void setObserver(observer_t observer)
{
    currentObserver() = std::move(observer);
}

void curveLut(processingParams_t *record, int curve, const QList<QPointF> &points, int type)
{
    // A bad index or a missing table is logged and nothing is reported, so the observer hears only
    // of curves that were written.
    if (curve < 0 || curve >= PP_CURVE_COUNT || !record->curveLut[curve]) {
        debugLog("panelTables::curveLut: no table for curve %d\n", curve);
        return;
    }
    curveToLut16(record->curveLut[curve], points, type);
    report(CURVE_LUT, curve, record);
}

void lookupTable(processingProject *project, processingParams_t *record, int channel)
{
    buildLookupTableParallel(project, record, channel);
    report(LOOKUP, channel, record);
}

void lookupTables(processingProject *project, processingParams_t *record)
{
    buildLookupTablesParallel(project, record);
    // One call builds the tables, but each channel is reported separately, as lookupTable() would
    // do.
    for (int c = 0; c < 3; ++c)
        report(LOOKUP, c, record);
}

void maskToneTable(processingProject *project, processingParams_t *record)
{
    project->generateTMtable(record);
    report(MASK_TONE, 0, record);
}

void maskWeightTable(processingProject *project, processingParams_t *record)
{
    project->toneCurveTable(record);
    report(MASK_WEIGHT, 0, record);
}

void colorMatrix(processingParams_t *record)
{
    updateColorMatrix(record);
    report(COLOR_MATRIX, 0, record);
}

void vignetteProfile(processingProject *project, processingParams_t *record)
{
    project->vignetteProfile(record);
    report(VIGNETTE_PROFILE, 0, record);
}

// Only reports: the caller has already built the table.
void selectiveTableBuilt(tableKind_t kind, processingParams_t *record)
{
    report(kind, 0, record);
}

} // namespace panelTables
