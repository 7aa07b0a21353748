/*
 * Builds the vignette sliders from a small table and writes their values into the layers of the
 * project instead of only the current one. A released change passes through
 * conditionalLockEnabled, update and storeHistory in that order. update rewrites all values and
 * rebuilds the profile of each layer it writes, whichever slider moved, so no table groups are
 * tracked here.
 */
#include "panels/vignetteGroup.h"

#include "panels/panelSupport.h"
#include "project/processingParamsTable.h"
#include "project/processingProject.h"
#include "widgets/myQPushButton.h"
#include "widgets/slider.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <iterator>

namespace {
// Rows top to bottom: the member holding the slider, its setting and the
// slider bar's style property.
struct vignetteRow_t {
    slider *vignetteGroup::*member;
    const char *key;
    const char *property;
};
// The array index is the grid row, and the order is also that of the controls list.
const vignetteRow_t vignetteRows[] = {{&vignetteGroup::amount, "Vignette/Amount", "Amount"},
                      {&vignetteGroup::smoothness, "Vignette/Smoothness", "Smoothness"},
                      {&vignetteGroup::size, "Vignette/Size", "Size"},
                      {&vignetteGroup::roundness, "Vignette/Roundness", "Roundness"}};
} // namespace

// The base class is asked for both the switch and the padlock, which is why padlock() can be used
// below without a null check.
vignetteGroup::vignetteGroup(processingProject *project, const QString &title)
    : toolBox(title, true, true), project(project)
{
    auto *layout = new QVBoxLayout(body());
    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    for (int r = 0; r < int(std::size(vignetteRows)); ++r) {
        const panelSupport::paramControl_t c =
            panelSupport::valueControl(QString::fromLatin1(vignetteRows[r].key), QString(), vignetteRows[r].property);
        controls << c;
        this->*vignetteRows[r].member = c.valueControl;
        grid->addWidget(new QLabel(tr(c.field ? c.field->label : "") + ":"), r, 0);
        grid->addWidget(c.valueControl, r, 1);
    }
    padlock()->setToolTip("<html>" + tr("When locked, the vignette settings are not loaded from presets.")
                          + "</html>");
    // roundness is set by the loop above, so this has to stay behind it.
    roundness->sliderWidget()->setToolTip(
        "<html>"
        + tr("Shape of the vignette. Value 1.00 means circular, 0.00 is elliptical with aspect ratio of the image.")
        + "</html>");
    connectSignals(true);
}

void vignetteGroup::connectSignals(bool connect)
{
    const bool live = liveToneMapping();
    for (const panelSupport::paramControl_t &c : controls) {
        slider *s = c.valueControl;
        if (!connect) {
            // Removes connections made by others as well, not just those of this panel.
            s->disconnect();
            continue;
        }
        QObject::connect(s, &slider::valueChanged, this, &toolBox::conditionalLockEnabled);
        QObject::connect(s, &slider::valueChanged, this, qOverload<>(&vignetteGroup::update));
        QObject::connect(s, &slider::valueChanged, this, qOverload<bool>(&vignetteGroup::storeHistory));
        // Dragging updates the records but triggers neither lockEnabled nor a history entry.
        if (live)
            QObject::connect(s, &slider::valueChangedLive, this, qOverload<>(&vignetteGroup::update));
    }
}

void vignetteGroup::showRecord(const processingParams_t &params)
{
    panelSupport::showRecord(controls, params);
}

// init only suppresses paramsChanged; the same values and profiles are written either way.
void vignetteGroup::update(bool init)
{
    QObject *s = sender();
    writeRecords();
    if (!init)
        emit paramsChanged(s);
}

// Also runs for update(true), so loading values through it turns a disabled effect back on. That
// happens silently: visibilityToggled is not emitted.
void vignetteGroup::writeRecords()
{
    // The vignette is one for the whole picture: a layer switched off for
    // now takes it as well, or it would bring back an old vignette in its
    // part of the picture when switched on again.
    for (int layer = 0; layer < LAYER_COUNT; ++layer) {
        // Skips a layer only if both flags are false; one that exists but is disabled is written.
        if (!project->layerEnabled[layer] && !project->layerExists[layer])
            continue;
        processingParams_t *p = &project->layerSettings[layer];
        // ~0u sets all group bits, so no value is left out because of its group.
        panelSupport::writeRecord(controls, *p, ~0u);
        // Has to follow the write, as the profile is derived from the record passed in.
        panelTables::vignetteProfile(project, p);
    }
    // Any edit switches the effect on again.
    if (!effectEnabled())
        setEffectEnabledSilently(true);
}

// def asks to drop the last history entry before the new one is announced. If the sender is not
// one of the sliders, the text stays empty but is still emitted.
void vignetteGroup::storeHistory(bool def)
{
    if (def)
        emit removeLastFromHistory();
    QObject *s = sender();
    QString text;
    if (const panelSupport::paramControl_t *c = panelSupport::controlOf(controls, s)) {
        const QString label = tr(c->field ? c->field->label : "");
        text = panelSupport::valueText(panelSupport::groupPrefix(tr("Vignette")) + label, c->valueControl->value());
    }
    emit newToHistory(text);
}
