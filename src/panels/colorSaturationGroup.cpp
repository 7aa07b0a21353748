/*
 * Carries a saturation slider and two selective-curve editors into the project's current record.
 * An edit reaches update(), which turns sender() into group bits; writeRecord() then stores the
 * value or rebuilds the curve table, and paramsChanged goes out last. History runs beside this:
 * the controls' signals also lead to storeHistoryFor(), which words the entry. Loading goes the
 * other way, with showRecord() filling the controls silently and update(true) writing every group
 * back.
 */
#include "panels/colorSaturationGroup.h"

#include "panels/panelSupport.h"
#include "panels/selectiveCurveTool.h"
#include "project/processingParamsTable.h"
#include "project/processingProject.h"
#include "widgets/myQPushButton.h"
#include "widgets/slider.h"

#include <QVBoxLayout>

colorSaturationGroup::colorSaturationGroup(processingProject *project, const QString &title)
    : toolBox(title, true, true), project(project)
{
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    const QString key = "Saturation/Saturation";
    const processingParamField_t *f = panelSupport::fieldFor(key);
    controls << panelSupport::valueControl(key, tr(f ? f->label : "") + ":", QString(), SATURATION_GROUP);
    saturation = controls.last().valueControl;
    hueSelective = new selectiveCurveTool(0);
    brightnessSelective = new selectiveCurveTool(1);
    layout->addWidget(saturation);
    layout->addWidget(hueSelective);
    layout->addWidget(brightnessSelective);
    padlock()->setToolTip("<html>" + tr("When locked, the color saturation settings are not loaded from presets.")
                          + "</html>");
    connectSignals(true);
}

// Pass false before passing true again: Qt keeps duplicate connections, so a second round would
// run update() and the history slots twice per edit.
void colorSaturationGroup::connectSignals(bool connect)
{
    if (!connect) {
        saturation->disconnect();
        // Only the panel's own connections: the window's stay.
        hueSelective->disconnect(this);
        brightnessSelective->disconnect(this);
        return;
    }
    // Qt calls slots in the order they were connected. For the slider that means lock, then
    // record, then history, so the record already holds the new value when the history entry is
    // announced.
    QObject::connect(saturation, &slider::valueChanged, this, &toolBox::conditionalLockEnabled);
    for (selectiveCurveTool *e : {hueSelective, brightnessSelective}) {
        QObject::connect(e, &selectiveCurveTool::curveChanged, this, &toolBox::conditionalLockEnabled);
        QObject::connect(e, &selectiveCurveTool::changed, this, &colorSaturationGroup::conditionalLockEnabledMaybe);
    }
    QObject::connect(saturation, &slider::valueChanged, this, qOverload<>(&colorSaturationGroup::update));
    for (selectiveCurveTool *e : {hueSelective, brightnessSelective})
        QObject::connect(e, &selectiveCurveTool::curveChanged, this, qOverload<>(&colorSaturationGroup::update));
    QObject::connect(saturation, &slider::valueChanged, this, qOverload<bool>(&colorSaturationGroup::storeHistory2));
    for (selectiveCurveTool *e : {hueSelective, brightnessSelective})
        QObject::connect(e, &selectiveCurveTool::changed, this, qOverload<int>(&colorSaturationGroup::storeHistory1));
    // Live steps only write the record and emit paramsChanged; the lock and the history stay tied
    // to the other signals, so a drag does not flood the history.
    if (liveToneMapping()) {
        QObject::connect(saturation, &slider::valueChangedLive, this, qOverload<>(&colorSaturationGroup::update));
        for (selectiveCurveTool *e : {hueSelective, brightnessSelective})
            QObject::connect(e, &selectiveCurveTool::curveChangedLive, this,
                             qOverload<>(&colorSaturationGroup::update));
    }
}

void colorSaturationGroup::showRecord(const processingParams_t &params)
{
    panelSupport::showRecord(controls, params);
    // Unblocked, a signal from setKneePoints() would reach update() and the lock as if the user
    // had edited the curve. The lookup tables are not rebuilt here; that takes update(true).
    const QSignalBlocker blockHue(hueSelective), blockBrightness(brightnessSelective);
    hueSelective->setKneePoints(params.hueSelectivePoints);
    brightnessSelective->setKneePoints(params.brightnessSelectivePoints);
}

// Reason 1 is the code that storeHistoryFor() words as "deleted"; for other reasons the lock is
// left to curveChanged().
void colorSaturationGroup::conditionalLockEnabledMaybe(int reason)
{
    // A deleted knee comes without curveChanged().
    if (reason == 1)
        conditionalLockEnabled();
}

void colorSaturationGroup::update(bool init)
{
    // sender() is null when no signal led here; then no control matches and only init selects
    // groups.
    QObject *s = sender();
    unsigned groups = 0;
    if (init || s == saturation)
        groups |= SATURATION_GROUP;
    if (init || s == hueSelective)
        groups |= HUE_GROUP;
    if (init || s == brightnessSelective)
        groups |= BRIGHTNESS_GROUP;
    writeRecord(groups);
    // With init the record changes without a signal, so the caller has to start any refresh
    // itself.
    if (!init)
        emit paramsChanged(s);
}

void colorSaturationGroup::writeRecord(unsigned groups)
{
    processingParams_t *p = panelSupport::currentRecord(project);
    panelSupport::writeRecord(controls, *p, groups);
    // A record without an allocated table is skipped, and its Set flag stays as it was.
    if ((groups & HUE_GROUP) && p->hueSelectiveTable) {
        p->hueSelectiveSet = true;
        hueSelective->canvas()->selectiveCurveToTable(p->hueSelectiveTable, SAMPLE_TABLE_SIZE, true);
        panelTables::selectiveTableBuilt(panelTables::HUE_SELECTIVE, p);
    }
    if ((groups & BRIGHTNESS_GROUP) && p->brightnessSelectiveTable) {
        p->brightnessSelectiveSet = true;
        brightnessSelective->canvas()->selectiveCurveToTable(p->brightnessSelectiveTable, SAMPLE_TABLE_SIZE,
                                                             true);
        panelTables::selectiveTableBuilt(panelTables::BRIGHTNESS_SELECTIVE, p);
    }
    // The matrix is built from the record alone, so the slider's value must have been stored above
    // first.
    if (groups & SATURATION_GROUP)
        panelTables::colorMatrix(p);
    // Any edit switches the effect on again.
    if (!effectEnabled())
        setEffectEnabledSilently(true);
}

void colorSaturationGroup::storeHistory1(int reason)
{
    storeHistoryFor(sender(), false, reason);
}

void colorSaturationGroup::storeHistory2(bool def)
{
    // The slider has no reason code; -1 lies outside 0..4, so no reason word is added.
    storeHistoryFor(sender(), def, -1);
}

void colorSaturationGroup::storeHistoryFor(QObject *s, bool def, int reason)
{
    // Taking the last entry back before adding the new one makes a run of steps end as a single
    // entry.
    if (def)
        emit removeLastFromHistory();
    QString text;
    if (const panelSupport::paramControl_t *c = panelSupport::controlOf(controls, s)) {
        text = panelSupport::valueText(tr(c->field ? c->field->label : ""), c->valueControl->value());
    } else if (s == hueSelective || s == brightnessSelective) {
        text = QString("%1").arg("<font size='2'>"
                                 + (s == hueSelective ? tr("Hue selective saturation")
                                                      : tr("Brightness selective saturation")));
        // The position in this array is the reason code, so the order must not change: reason 2 on
        // the hue curve gives "Hue selective saturation, moved".
        static const char *const words[] = {QT_TR_NOOP("added"), QT_TR_NOOP("deleted"), QT_TR_NOOP("moved"),
                                            QT_TR_NOOP("sigma"), QT_TR_NOOP("reset")};
        if (reason >= 0 && reason <= 4)
            text += ",</font> " + tr(words[reason]);
    }
    emit newToHistory(text);
}
