/*
 * Turns processing parameters into XML text and back, and reads or writes that text as a file.
 * Scalar values go through the table of processingParamFields() in both directions, so element,
 * attribute, range and decimals come from there, while knee points and curves have code of their
 * own. Reading checks size, shape, XML and version in that order, then fills a copy of the
 * caller's parameters, which replaces them once nothing was refused. The element readers share one
 * readState_t: a refusal is recorded there, substitute values are returned, and failed() decides
 * whether the result is used.
 */
#include "documents/settingsFile.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/utils.h"
#include "app/xmlShape.h"
#include "platform/inputFile.h"
#include "project/curveMaths.h"
#include "project/processingParamsTable.h"

#include <QDomDocument>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
const char *const ROOT_NAME = "Lumidrasettings";
// The position here is also the index into the curves of processingParams_t, for reading and for
// writing. A changed order would swap the curves of files already written.
const char *const CURVE_NAMES[PP_CURVE_COUNT] = {"Curve", "Curve_R", "Curve_G", "Curve_B"};

// Why a file was refused; the first reason found wins.
struct readState_t
{
    // Empty means not refused, so a reason given to refuse() must not be empty.
    QString error;
    bool failed() const { return !error.isEmpty(); }
    void refuse(const QString &reason)
    {
        if (error.isEmpty())
            error = reason;
    }
};

// A decimal attribute, parsed as the single-precision value that was written.
// Text that is not a number reads as 0; infinities, NaN and numbers beyond
// the single-precision range refuse the file.
double readDecimal(const QDomElement &e, const char *attribute, readState_t &state)
{
    // A missing attribute gives an empty text and so reads as 0, like other text that is no
    // number; clampLogged then moves that 0 into the field's range.
    const QString text = e.attribute(QLatin1String(attribute));
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok) {
        // toDouble reports an overflowing number as not ok; tell it apart
        // from text that is no number at all.
        if (text.contains(QRegularExpression(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)[eE][-+]?\\d+\\s*$"))))
            state.refuse(QStringLiteral("the value %1 of \"%2\" \"%3\" is too large").arg(text, e.tagName(), QLatin1String(attribute)));
        return 0.0;
    }
    if (!std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) {
        state.refuse(QStringLiteral("the value %1 of \"%2\" \"%3\" is not a finite number").arg(text, e.tagName(), QLatin1String(attribute)));
        return 0.0;
    }
    // Rounded through float: "0.1" comes back as about 0.1000000015.
    return double(float(v));
}

// An integer attribute; text that is not an integer reads as 0.
int readInteger(const QDomElement &e, const char *attribute)
{
    bool ok = false;
    // toInt takes whole numbers only: "1.0" or "true" gives 0, so a flag written that way reads as
    // off.
    const int v = e.attribute(QLatin1String(attribute)).trimmed().toInt(&ok);
    return ok ? v : 0;
}

// A value out of range is corrected and logged, not refused: 1.7 for the range 0..1 becomes 1.
// Both ends belong to the range. NaN does not get here, since readDecimal has turned it into a
// refusal and 0.
double clampLogged(double v, double lo, double hi, const QString &what)
{
    if (v >= lo && v <= hi)
        return v;
    const double c = v < lo ? lo : hi;
    debugLog("%s: %s = %g outside %g..%g, using %g\n", "settingsFile::read", qPrintable(what), v, lo, hi, c);
    return c;
}

// The first `count` child elements of e, or an empty list (and a refusal)
// when the count is negative, above the limit or above the children present.
QList<QDomElement> countedChildren(const QDomElement &e, int first, int count, int limit, const QString &what,
                                   readState_t &state)
{
    QList<QDomElement> out;
    // The limit is checked before the walk, so the announced count cannot make the list longer
    // than limit. Callers must test state.failed() before they use the list.
    if (count < 0 || count > limit) {
        state.refuse(QStringLiteral("%1 has %2 points; at most %3 are allowed").arg(what).arg(count).arg(limit));
        return out;
    }
    int index = 0;
    // Children are picked by position and their tag names are not looked at. With first = 2 and
    // count = 3, children 0 and 1 are passed over and 2, 3 and 4 returned; further ones are
    // ignored.
    for (QDomElement c = e.firstChildElement(); !c.isNull() && out.size() < count; c = c.nextSiblingElement()) {
        if (index++ >= first)
            out.append(c);
    }
    if (out.size() < count)
        state.refuse(QStringLiteral("%1 announces %2 points but holds %3").arg(what).arg(count).arg(out.size()));
    return out;
}

// Sets the table fields that belong to element e. An element the table does not know matches no
// field and is ignored without a refusal. A field whose attribute is missing does not keep its old
// value: it is set from 0, clamped to its range.
void readScalars(const QDomElement &e, int version, processingParams_t &p, readState_t &state)
{
    const QString element = e.tagName();
    const bool autoClip = element == QLatin1String("HistogramClip") && readInteger(e, "AutoClipping") != 0;
    for (const processingParamField_t &f : processingParamFields()) {
        if (element != QLatin1String(f.element))
            continue;
        const QString attribute = QLatin1String(f.attribute);
        if (element == QLatin1String("MaskOp") && version == 40 && !f.isFlag()) {
            // The oldest files have one mask strength for both ends.
            f.set(p, clampLogged(readDecimal(e, "Strength", state), f.minimum, f.maximum, f.key()));
            continue;
        }
        // For versions below 4.2 the centre keeps the 0.5 that settingsFromBytes put there;
        // reading an absent attribute would make it 0 instead.
        if (element == QLatin1String("Vignette") && version < 42 && attribute.startsWith(QLatin1String("Center")))
            continue;
        if (autoClip && attribute.endsWith(QLatin1String("PointValue"))) {
            // Automatic clipping: the output levels are the full range.
            f.set(p, attribute == QLatin1String("WhitePointValue") ? 1.0 : 0.0);
            continue;
        }
        if (f.isFlag()) {
            f.set(p, readInteger(e, f.attribute) != 0 ? 1.0 : 0.0);
            continue;
        }
        f.set(p, clampLogged(readDecimal(e, f.attribute, state), f.minimum, f.maximum, f.key()));
    }
    if (element == QLatin1String("HistogramClip")) {
        // The loaded clip points are also the clip points in effect.
        p.clippedBelow = p.blackPoint;
        p.clippedAbove = p.whitePoint;
    }
}

selKneePoints_t readKnee(const QDomElement &e, const QString &what, readState_t &state)
{
    selKneePoints_t k;
    k.x = clampLogged(readDecimal(e, "X", state), 0.0, 1.0, what + " X");
    k.y = clampLogged(readDecimal(e, "Y", state), 0.0, 1.0, what + " Y");
    k.sigma = clampLogged(readDecimal(e, "Sigma", state), KNEE_SIGMA_MIN, KNEE_SIGMA_MAX, what + " Sigma");
    return k;
}

void readSaturation(const QDomElement &e, processingParams_t &p, readState_t &state)
{
    // The version rules in readScalars concern MaskOp and Vignette, so the fixed 42 makes no
    // difference for this element.
    readScalars(e, 42, p, state);
    const int b = readInteger(e, "BrightnessSelectivePointCount");
    const int h = readInteger(e, "HueSelectivePointCount");
    const QList<QDomElement> bright =
        countedChildren(e, 0, b, CURVE_MAX_KNEES, QStringLiteral("the brightness selective curve"), state);
    // Both knee lists are children of the same element, brightness first. With counts 2 and 3 the
    // hue knees are children 2 to 4. qMax keeps the start at 0 or above when b is negative, a case
    // the call before has already refused.
    const QList<QDomElement> hue =
        countedChildren(e, qMax(b, 0), h, CURVE_MAX_KNEES, QStringLiteral("the hue selective curve"), state);
    if (state.failed())
        return;
    p.brightnessSelectivePoints.clear();
    for (const QDomElement &c : bright)
        p.brightnessSelectivePoints.append(readKnee(c, QStringLiteral("brightness knee"), state));
    p.hueSelectivePoints.clear();
    for (const QDomElement &c : hue)
        p.hueSelectivePoints.append(readKnee(c, QStringLiteral("hue knee"), state));
}

void readCurve(const QDomElement &e, processingParams_t &p, readState_t &state)
{
    const QString name = e.tagName();
    int index = 0;
    // Starts at 1 because index 0 is the fallback: "Curve" itself, and other names that begin with
    // it but match no entry, land in curves[0].
    for (int i = 1; i < PP_CURVE_COUNT; ++i)
        if (name == QLatin1String(CURVE_NAMES[i]))
            index = i;
    curveEntry_t &curve = p.curves[index];
    const int type = readInteger(e, "Type");
    if (type != CURVE_SPLINE && type != CURVE_LINEAR) {
        state.refuse(QStringLiteral("curve \"%1\" has the unknown type %2").arg(name).arg(type));
        return;
    }
    curve.type = type;
    const int count = readInteger(e, "Count");
    // This also catches a missing, unreadable or negative count. The points become the straight
    // line from (0,0) to (1,1), and the set flag makes settingsToBytes write the curve with Count
    // 0 again.
    if (count < 2) {
        // Fewer than two points: an untouched curve.
        curve.points = {QPointF(0, 0), QPointF(1, 1)};
        curve.flag = true;
        return;
    }
    const QList<QDomElement> children =
        countedChildren(e, 0, count, CURVE_MAX_POINTS, QStringLiteral("curve \"%1\"").arg(name), state);
    if (state.failed())
        return;
    curve.points.clear();
    for (const QDomElement &c : children) {
        const double x = clampLogged(readDecimal(c, "X", state), 0.0, 1.0, name + " X");
        const double y = clampLogged(readDecimal(c, "Y", state), 0.0, 1.0, name + " Y");
        curve.points.append(QPointF(x, y));
    }
    curve.flag = false;
}

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

} // namespace

// Makes versions comparable as integers: the whole part times ten plus the first decimal. "4.2"
// gives 42, "4" and "4." give 40, and "4.25" gives 42, since later decimals are dropped. Six
// digits at most keep the result within int. Text of another form gives 0.
int settingsVersionCode(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^\\s*(\\d{1,6})(?:\\.(\\d*))?\\s*$"));
    const QRegularExpressionMatch m = plain.match(text);
    if (!m.hasMatch())
        return 0;
    const QString decimals = m.captured(2);
    return m.captured(1).toInt() * 10 + (decimals.isEmpty() ? 0 : decimals.at(0).digitValue());
}

// Parameters the text does not mention keep the values the caller had in *params, apart from the
// vignette, which is reset first. On failure *params stays as it was and errorText, when given,
// holds the reason.
int settingsFromBytes(const QByteArray &bytes, processingParams_t *params, QString *errorText)
{
    auto fail = [&](int code, const QString &reason) {
        debugLog("%s: %s\n", "settingsFile::read", qPrintable(reason));
        if (errorText)
            *errorText = reason;
        return code;
    };
    if (bytes.size() > SETTINGS_FILE_MAX_BYTES)
        return fail(SETTINGS_UNREADABLE, QStringLiteral("the file is larger than %1 bytes").arg(SETTINGS_FILE_MAX_BYTES));
    QString content = QString::fromUtf8(bytes);
    if (content.startsWith(QLatin1String("<!--*["))) {
        // A comment line some tools put in front of the document.
        const int end = content.indexOf(QLatin1Char('\n'));
        // Without a line end the whole text is that comment; the content becomes empty and is
        // refused further on.
        content = end < 0 ? QString() : content.mid(end + 1);
    }
    // Measured before the parse: the DOM reader would recurse into every
    // level, keep every element and compare every attribute with the others.
    xmlShapeLimits_t limits;
    limits.maxDepth = SETTINGS_MAX_NESTING;
    limits.maxElements = SETTINGS_MAX_ELEMENTS;
    limits.maxAttributes = SETTINGS_MAX_ATTRIBUTES;
    const QString shape = xmlShapeProblem(content, limits);
    if (!shape.isEmpty())
        return fail(SETTINGS_UNREADABLE, shape);
    QDomDocument doc;
    QString parseError;
    int line = 0;
    if (!doc.setContent(content, &parseError, &line))
        return fail(SETTINGS_UNREADABLE, QStringLiteral("Error! Failed to parse XML (line %1: %2)").arg(line).arg(parseError));

    // The first element of this name is taken, at whatever depth it stands. When there is none,
    // root is a null element, its version attribute is empty and the version code becomes 0.
    const QDomElement root = doc.elementsByTagName(QLatin1String(ROOT_NAME)).item(0).toElement();
    const int version = settingsVersionCode(root.attribute(QStringLiteral("SettingsFileVersion")));
    if (version < SETTINGS_VERSION_MIN)
        return fail(SETTINGS_OLD_VERSION, QStringLiteral("Unsupported version of settings file"));
    // A newer format may mean something else by the same names: reading it
    // as this one would give a look nobody asked for.
    if (version > settingsVersionCode(QLatin1String(SETTINGS_FILE_VERSION)))
        return fail(SETTINGS_OLD_VERSION,
                    QStringLiteral("the file is from a newer version of the program (settings version %1; this "
                                   "version reads up to %2)")
                        .arg(root.attribute(QStringLiteral("SettingsFileVersion")).trimmed(),
                             QLatin1String(SETTINGS_FILE_VERSION)));

    // The readers work on this copy, because a refusal may come after several elements have been
    // applied.
    processingParams_t p = *params;
    p.vignetteAmount = 0.0;
    p.vignetteRoundness = 0.0;
    p.vignetteSmoothness = 1.0;
    p.vignetteSize = 1.0;
    p.vignetteCenterX = 0.5;
    p.vignetteCenterY = 0.5;

    readState_t state;
    // The loop ends at the first refused element. When an element occurs twice, the later one
    // overwrites the earlier.
    for (QDomElement e = root.firstChildElement(); !e.isNull() && !state.failed(); e = e.nextSiblingElement()) {
        const QString name = e.tagName();
        if (name == QLatin1String("Saturation"))
            readSaturation(e, p, state);
        else if (name.startsWith(QLatin1String("Curve")))
            readCurve(e, p, state);
        else
            readScalars(e, version, p, state);
    }
    if (state.failed())
        return fail(SETTINGS_UNREADABLE, state.error);
    *params = p;
    return SETTINGS_LOADED;
}

int loadSettingsFile(const QString &fileName, processingParams_t *params, QString *errorText)
{
    debugLog("Loading settings: %s\n", qPrintable(fileName));
    // A named pipe or a device is never opened (the open could wait for ever),
    // and nothing longer than a settings file can be is read.
    QByteArray bytes;
    QString problem;
    // Logged here because a failed read returns before settingsFromBytes, which logs its own
    // refusals.
    if (!readInputFile(fileName, SETTINGS_FILE_MAX_BYTES, bytes, &problem)) {
        debugLog("%s: %s: %s\n", "settingsFile::read", qPrintable(fileName), qPrintable(problem));
        if (errorText)
            *errorText = problem;
        return SETTINGS_UNREADABLE;
    }
    return settingsFromBytes(bytes, params, errorText);
}

QByteArray settingsToBytes(const processingParams_t &params)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String(ROOT_NAME));
    root.setAttribute(QStringLiteral("SettingsFileVersion"), QLatin1String(SETTINGS_FILE_VERSION));
    root.setAttribute(QStringLiteral("ProgramVersion"), QStringLiteral(LUMIDRA_VERSION));
    doc.appendChild(root);

    QDomElement current;
    for (const processingParamField_t &f : processingParamFields()) {
        // A new element starts when the table's element name changes, so the table must keep the
        // fields of an element together. Split up, they would give two elements of one name, and
        // readScalars would set the fields missing from the second one from 0.
        if (current.isNull() || current.tagName() != QLatin1String(f.element)) {
            current = doc.createElement(QLatin1String(f.element));
            root.appendChild(current);
        }
        const QString attribute = QLatin1String(f.attribute);
        if (params.autoClipping && attribute.endsWith(QLatin1String("PointValue")))
            continue; // derived from the clip points when automatic clipping is on
        if (f.isFlag())
            current.setAttribute(attribute, f.get(params) != 0.0 ? 1 : 0);
        else
            current.setAttribute(attribute, fixed(f.get(params), f.decimals));
    }

    // Saturation was made by the table loop above, so the knees can be added only after it.
    QDomElement saturation = root.firstChildElement(QStringLiteral("Saturation"));
    const QList<selKneePoints_t> *lists[2] = {&params.brightnessSelectivePoints, &params.hueSelectivePoints};
    const char *prefixes[2] = {"BrightnessSelectivePoint", "HueSelectivePoint"};
    saturation.setAttribute(QStringLiteral("BrightnessSelectivePointCount"), lists[0]->size());
    saturation.setAttribute(QStringLiteral("HueSelectivePointCount"), lists[1]->size());
    // Brightness knees must come before hue knees: readSaturation separates them by the two
    // counts, not by the numbered names.
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < lists[l]->size(); ++i) {
            const selKneePoints_t &k = lists[l]->at(i);
            QDomElement e = doc.createElement(QLatin1String(prefixes[l]) + QString::number(i + 1));
            e.setAttribute(QStringLiteral("X"), fixed(k.x, 3));
            e.setAttribute(QStringLiteral("Y"), fixed(k.y, 3));
            e.setAttribute(QStringLiteral("Sigma"), fixed(k.sigma, 2));
            saturation.appendChild(e);
        }
    }

    for (int c = 0; c < PP_CURVE_COUNT; ++c) {
        const curveEntry_t &curve = params.curves[c];
        QDomElement e = doc.createElement(QLatin1String(CURVE_NAMES[c]));
        e.setAttribute(QStringLiteral("Type"), curve.type);
        // Type is written for an untouched curve too, because readCurve checks it before it looks
        // at Count.
        const bool untouched = curve.flag || curve.points.size() < 2;
        e.setAttribute(QStringLiteral("Count"), untouched ? 0 : curve.points.size());
        if (!untouched) {
            for (int i = 0; i < curve.points.size(); ++i) {
                QDomElement k = doc.createElement(QStringLiteral("KneePoint%1").arg(i + 1));
                // Three decimals are kept, so a point at 0.12345 is read back as 0.123.
                k.setAttribute(QStringLiteral("X"), fixed(curve.points.at(i).x(), 3));
                k.setAttribute(QStringLiteral("Y"), fixed(curve.points.at(i).y(), 3));
                e.appendChild(k);
            }
        }
        root.appendChild(e);
    }
    return doc.toByteArray(4);
}

bool saveSettingsFile(const QString &fileName, const processingParams_t &params, QString *errorText,
                      int *errorNumber)
{
    if (errorNumber)
        *errorNumber = 0;
    const QByteArray bytes = settingsToBytes(params);
    checkedSaveFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    // A short write counts as a failure, so commit() is not reached with part of the text.
    if (ok)
        ok = file.write(bytes) == bytes.size();
    if (ok)
        ok = file.commit();
    if (!ok) {
        debugLog("Error! Cannot open file for writing: %s (%s)\n", qPrintable(fileName), qPrintable(file.errorText()));
        if (errorText)
            *errorText = file.errorText();
        if (errorNumber)
            *errorNumber = file.errorNumber();
        file.discard();
    }
    return ok;
}

QString settingsLoadErrorText(int result, const QString &fileName)
{
    if (result == SETTINGS_LOADED)
        return QString();
    // Files that are too new get this message as well, since settingsFromBytes returns the same
    // code for both cases.
    if (result == SETTINGS_OLD_VERSION)
        return QCoreApplication::translate("mainWindow", "Error! Wrong version of the settings file.");
    // The message contains markup, so the file name goes through htmlText before it is joined on.
    return QCoreApplication::translate("mainWindow", "Error while loading the settings file.") + "<br><br>" +
           htmlText(fileName);
}

QString settingsSaveFileName(const QString &chosen)
{
    // The comparison ignores the case of the chosen suffix. suffix() is the part after the last
    // dot, so a name such as "look.v2" gets the settings suffix added behind it and keeps its own
    // ending.
    if (QFileInfo(chosen).suffix().toLower() == QLatin1String(SETTINGS_FILE_SUFFIX))
        return chosen;
    return chosen + "." + SETTINGS_FILE_SUFFIX;
}
