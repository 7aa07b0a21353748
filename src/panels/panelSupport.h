#ifndef PANELSUPPORT_H
#define PANELSUPPORT_H

// What the tool panels share: sliders built from a description of range,
// default and decimals; the drawing area that marks the sampled colour; the controls of the layer panels bound to their
// settings in the parameter table (paramControl_t), through which a panel
// shows a record and writes it back; the history text forms; and the one way
// the panels rebuild a layer's derived tables (panelTables), which tests can
// observe.

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QObject;
class processingProject;
class slider;
struct processingParamField_t;
struct processingParams_t;
struct rgbDouble_t;

// Range, default, step and decimals of a panel slider.
struct sliderSpec_t
{
    double minimum = 0.0;
    double maximum = 1.0;
    double defaultValue = 0.0;
    double step = 0.01;
    int decimals = 2;
};

namespace panelSupport {

// The description of a layer setting, from the one parameter table of the
// layer record (key "Element/Attribute"); the step is one unit of the last
// decimal. A key that is not in the table is a programming error: it gives a
// 0..1 slider and a log line.
sliderSpec_t specFor(const QString &key);
// The table field of a key, or nullptr (logged).
const processingParamField_t *fieldFor(const QString &key);

// A panel slider: flags 6 (value field and default button), no fixed label
// width, no object name. property: the dynamic property on the slider bar
// (colour ramps), empty for none.
slider *makeSlider(const sliderSpec_t &spec, const QString &label = QString(),
                   const QString &property = QString());

// The record of the project's current layer (the layer index limited to the
// layers the project has).
processingParams_t *currentRecord(processingProject *project);

// A control of a layer panel bound to its setting in the parameter table: a
// slider shows a value, a check box a flag. A panel keeps the list of its
// bound controls and shows and writes records only through it.
struct paramControl_t {
    const processingParamField_t *field = nullptr;
    slider *valueControl = nullptr; // exactly one of the two is set
    QCheckBox *flagControl = nullptr;
    // The panel's table groups (a bit mask) the value feeds. Such a value is
    // written only together with a rebuild of one of them, so that the record
    // never holds a value its tables were not built from; 0: written on
    // every write.
    unsigned groups = 0;

    QObject *control() const;
    // The control's value as the table stores it (a flag as 0 or 1).
    double value() const;
    // Shows the record's value in the control, signals blocked.
    void show(const processingParams_t &params) const;
};
using paramControls_t = QList<paramControl_t>;

// A new slider for the value setting key (range, default and decimals from the
// table; label and property as in makeSlider), bound to it.
paramControl_t valueControl(const QString &key, const QString &label = QString(),
                            const QString &property = QString(), unsigned groups = 0);
// Binds an existing check box to the flag setting key.
paramControl_t flagControl(const QString &key, QCheckBox *box);

// Shows every bound value of the record, signals blocked.
void showRecord(const paramControls_t &controls, const processingParams_t &params);
// Writes the controls into the record: those with no groups always, the
// others when they share a bit with groups.
void writeRecord(const paramControls_t &controls, processingParams_t &params, unsigned groups);
// The bound control whose widget is control, or nullptr.
const paramControl_t *controlOf(const paramControls_t &controls, const QObject *control);

// "%1: %2" with the label and the value in fixed notation with two decimals.
QString valueText(const QString &label, double value);
// "%1: %2" with the label and "on" or "off" (translated by the caller's context).
QString switchText(const QString &label, const QString &onOff);
// The prefix of a control inside a named group: "<font size='2'>" + group + "</font>, ".
QString groupPrefix(const QString &group);

} // namespace panelSupport

// The drawing area of a curve or histogram tool, which marks the colour under
// the pointer in the main view. The tone curve, histogram and selective curve
// tools all build on it, so that their markers always agree.
class sampleMarkingArea : public QWidget
{
public:
    using QWidget::QWidget;

    // Stores red, green, blue and luminance of v, or all -1 when the pointer
    // is not over the image (inImg false), and repaints.
    void setSampleValue(bool inImg, const rgbDouble_t &v);
    // Red, green, blue and luminance of the last sample; -1 when none.
    const double *sampleValue() const { return sample; }

protected:
    double sample[4] = {-1.0, -1.0, -1.0, -1.0};
};

// Every table rebuild a panel makes goes through here, so that tests can see
// exactly which tables a change rebuilt.
namespace panelTables {

enum tableKind_t {
    CURVE_LUT,            // index = curve 0..3
    LOOKUP,               // index = channel 0..2 (buildLookupTableParallel)
    MASK_TONE,            // generateTMtable
    MASK_WEIGHT,          // toneCurveTable
    COLOR_MATRIX,         // updateColorMatrix
    VIGNETTE_PROFILE,     // vignetteProfile
    HUE_SELECTIVE,        // the hue-selective saturation table
    BRIGHTNESS_SELECTIVE, // the brightness-selective saturation table
};

// Called after every rebuild with the kind, the index and the record.
using observer_t = std::function<void(tableKind_t kind, int index, const processingParams_t *record)>;
// Installs (or, with an empty function, removes) the observer.
void setObserver(observer_t observer);

void curveLut(processingParams_t *record, int curve, const QList<QPointF> &points, int type);
void lookupTable(processingProject *project, processingParams_t *record, int channel);
// The three channel tables at once (channels with equal curves computed once).
void lookupTables(processingProject *project, processingParams_t *record);
void maskToneTable(processingProject *project, processingParams_t *record);
void maskWeightTable(processingProject *project, processingParams_t *record);
void colorMatrix(processingParams_t *record);
void vignetteProfile(processingProject *project, processingParams_t *record);
// Reports a selective table the caller has just filled.
void selectiveTableBuilt(tableKind_t kind, processingParams_t *record);

} // namespace panelTables

#endif // PANELSUPPORT_H
