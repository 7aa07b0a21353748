// The layer panels build their rows from the parameter table: every control
// is bound to exactly the setting it is meant to show, shows that setting of a
// record and, when the user changes it, writes that setting back and no
// other.

#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "panelTestSupport.h"
#include "project/processingParamsTable.h"

#include <QCheckBox>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The four panels side by side, shown, so that controls take real input.
struct layerPanels_t {
    explicit layerPanels_t(processingProject *project)
        : tonemapping(new tonemappingGroup(project, "Tone mapping")),
          adjust(new colorAdjustGroup(project, "Color adjustment")),
          saturation(new colorSaturationGroup(project, "Color saturation")),
          vignette(new vignetteGroup(project, "Vignette"))
    {
        auto *layout = new QVBoxLayout(&frame);
        for (toolBox *panel : panels())
            layout->addWidget(panel);
        frame.resize(420, frame.sizeHint().height());
        frame.show();
        QApplication::processEvents();
    }
    QList<toolBox *> panels() const { return {tonemapping, adjust, saturation, vignette}; }
    void showRecord(const processingParams_t &params)
    {
        tonemapping->showRecord(params);
        adjust->showRecord(params);
        saturation->showRecord(params);
        vignette->showRecord(params);
    }

    QWidget frame;
    tonemappingGroup *tonemapping;
    colorAdjustGroup *adjust;
    colorSaturationGroup *saturation;
    vignetteGroup *vignette;
};

// Which control of which panel shows which setting, written out here rather
// than taken from the panels.
struct binding_t {
    const char *key;
    processingPanel_e panel;
    QWidget *(*control)(const layerPanels_t &);
};

#define CONTROL(member) [](const layerPanels_t &p) -> QWidget * { return p.member; }

const binding_t bindings[] = {
    {"GlobalOp/Compression", processingPanel_e::toneMapping, CONTROL(tonemapping->compression)},
    {"GlobalOp/Gamma", processingPanel_e::toneMapping, CONTROL(tonemapping->gamma)},
    {"LocalContrastOp/Enabled", processingPanel_e::toneMapping, CONTROL(tonemapping->localContrast)},
    {"LocalContrastOp/Strength", processingPanel_e::toneMapping, CONTROL(tonemapping->strength)},
    {"LocalContrastOp/Highlights", processingPanel_e::toneMapping, CONTROL(tonemapping->highlights)},
    {"LocalContrastOp/Shadows", processingPanel_e::toneMapping, CONTROL(tonemapping->shadows)},
    {"LocalContrastOp/Blackness", processingPanel_e::toneMapping, CONTROL(tonemapping->blackness)},
    {"LocalContrastOp/Range", processingPanel_e::toneMapping, CONTROL(tonemapping->range)},
    {"LocalContrastOp/Micro", processingPanel_e::toneMapping, CONTROL(tonemapping->micro)},
    {"MaskOp/Enabled", processingPanel_e::toneMapping, CONTROL(tonemapping->mask)},
    {"MaskOp/Highlights", processingPanel_e::toneMapping, CONTROL(tonemapping->maskHighlights)},
    {"MaskOp/Shadows", processingPanel_e::toneMapping, CONTROL(tonemapping->maskShadows)},
    {"Other/Sharpness", processingPanel_e::toneMapping, CONTROL(tonemapping->sharpness)},
    {"ColorAdjust/Temperature", processingPanel_e::colorAdjustment, CONTROL(adjust->temperature)},
    {"ColorAdjust/Tint", processingPanel_e::colorAdjustment, CONTROL(adjust->tint)},
    {"ColorAdjust/Hue", processingPanel_e::colorAdjustment, CONTROL(adjust->hue)},
    {"Saturation/Saturation", processingPanel_e::colorSaturation, CONTROL(saturation->saturation)},
    {"Vignette/Amount", processingPanel_e::vignette, CONTROL(vignette->amount)},
    {"Vignette/Smoothness", processingPanel_e::vignette, CONTROL(vignette->smoothness)},
    {"Vignette/Size", processingPanel_e::vignette, CONTROL(vignette->size)},
    {"Vignette/Roundness", processingPanel_e::vignette, CONTROL(vignette->roundness)},
};

#undef CONTROL

const panelSupport::paramControls_t &boundControlsOf(const layerPanels_t &p, processingPanel_e panel)
{
    switch (panel) {
    case processingPanel_e::colorAdjustment: return p.adjust->boundControls();
    case processingPanel_e::colorSaturation: return p.saturation->boundControls();
    case processingPanel_e::vignette: return p.vignette->boundControls();
    default: return p.tonemapping->boundControls();
    }
}

// A value inside the field's range on its decimals: share (0..1) of the way
// from the minimum to the maximum. Flags: on above one half.
double valueAt(const processingParamField_t &f, double share)
{
    if (f.isFlag())
        return share > 0.5 ? 1.0 : 0.0;
    const double m = std::pow(10.0, f.decimals);
    return std::round((f.minimum + (f.maximum - f.minimum) * share) * m) / m;
}

// What a control shows, as the table stores it.
double shownValue(QWidget *control)
{
    if (auto *s = qobject_cast<slider *>(control))
        return s->value();
    auto *box = qobject_cast<QCheckBox *>(control);
    return box && box->isChecked() ? 1.0 : 0.0;
}

class paramControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = panelProject::get();
        optionsInstance->performance.liveToneMapping = false;
        savedLayer = project->currentLayer;
        savedEnabled = project->layerEnabled[LAYER];
        project->currentLayer = LAYER;
        project->layerEnabled[LAYER] = 1;
        panels.reset(new layerPanels_t(project));
    }
    void TearDown() override
    {
        panels.reset();
        project->currentLayer = savedLayer;
        project->layerEnabled[LAYER] = savedEnabled;
    }
    processingParams_t &record() { return project->layerSettings[LAYER]; }

    static constexpr int LAYER = 3;
    processingProject *project = nullptr;
    std::unique_ptr<layerPanels_t> panels;
    int savedLayer = 0;
    uint8_t savedEnabled = 0;
};

} // namespace

TEST_F(paramControlsTest, eachPanelBindsEveryLabelledSettingOfItsPanelToItsOwnControl)
{
    for (const binding_t &b : bindings) {
        SCOPED_TRACE(b.key);
        const panelSupport::paramControls_t &bound = boundControlsOf(*panels, b.panel);
        const panelSupport::paramControl_t *c = panelSupport::controlOf(bound, b.control(*panels));
        ASSERT_NE(c, nullptr) << "the control is one of its panel's rows";
        ASSERT_NE(c->field, nullptr);
        EXPECT_EQ(c->field->key(), QString::fromLatin1(b.key));
        EXPECT_EQ(c->field->panel, b.panel);
    }
    // Every setting a panel shows (the table gives it a label) has a row,
    // and no row is there twice.
    const processingPanel_e rowPanels[] = {processingPanel_e::toneMapping, processingPanel_e::colorAdjustment,
                                           processingPanel_e::colorSaturation, processingPanel_e::vignette};
    for (processingPanel_e panel : rowPanels) {
        QSet<QString> expected, bound;
        for (const processingParamField_t &f : processingParamFields())
            if (f.panel == panel && *f.label)
                expected << f.key();
        int rows = 0;
        for (const panelSupport::paramControl_t &c : boundControlsOf(*panels, panel)) {
            ++rows;
            if (c.field)
                bound << c.field->key();
        }
        EXPECT_EQ(bound, expected) << "panel " << int(panel);
        EXPECT_EQ(rows, expected.size()) << "panel " << int(panel);
    }
}

TEST_F(paramControlsTest, eachControlShowsItsSettingAndWritesBackThatSettingAlone)
{
    const std::vector<processingParamField_t> &fields = processingParamFields();
    for (const binding_t &b : bindings) {
        SCOPED_TRACE(b.key);
        const processingParamField_t *field = processingParamField(b.key);
        ASSERT_NE(field, nullptr);
        QWidget *control = b.control(*panels);

        // A record with a different value in every setting, shown in all
        // panels: the control shows the value of its own setting.
        int salt = 0;
        for (const processingParamField_t &f : fields)
            f.set(record(), valueAt(f, 0.11 + 0.037 * (salt++ % 19)));
        // The flag under test starts on, so that a click turns it off.
        if (field->isFlag())
            field->set(record(), 1.0);
        panels->showRecord(record());
        EXPECT_DOUBLE_EQ(shownValue(control), field->get(record()));

        // The user changes the control: its setting takes the new value, every
        // other setting of the record keeps its own.
        processingParams_t before;
        copyProcessingParams(&before, &record());
        double expected = 0.0;
        if (auto *s = qobject_cast<slider *>(control)) {
            expected = valueAt(*field, 0.93);
            ASSERT_NE(expected, field->get(before));
            typeValue(s, expected);
        } else {
            clickCheckBox(control);
        }
        EXPECT_DOUBLE_EQ(field->get(record()), expected);
        for (const processingParamField_t &f : fields) {
            if (&f != field) {
                EXPECT_DOUBLE_EQ(f.get(record()), f.get(before)) << "changed along: " << f.key().toStdString();
            }
        }
    }
}

TEST_F(paramControlsTest, aValueFeedingATableIsWrittenOnlyTogetherWithItsRebuild)
{
    // Values the controls do not show: a change of any other control leaves
    // them in the record, as the tables were built from them.
    const char *const tableFed[] = {"GlobalOp/Gamma", "LocalContrastOp/Range", "MaskOp/Highlights", "MaskOp/Shadows",
                                    "Saturation/Saturation"};
    for (const char *key : tableFed)
        processingParamField(key)->set(record(), processingParamField(key)->minimum);
    tableSpy spy;
    typeValue(panels->tonemapping->compression, 2.5);
    typeValue(panels->tonemapping->sharpness, 0.7);
    clickCheckBox(panels->tonemapping->mask);
    typeValue(panels->adjust->tint, 1.3);
    for (const char *key : tableFed) {
        const processingParamField_t *f = processingParamField(key);
        EXPECT_DOUBLE_EQ(f->get(record()), f->minimum) << key;
    }
    EXPECT_TRUE(spy.builds.empty());
    EXPECT_DOUBLE_EQ(record().compression, 2.5);
    EXPECT_TRUE(record().maskEnabled);
    // Its own control writes it, with the rebuild.
    typeValue(panels->tonemapping->range, 0.8);
    EXPECT_DOUBLE_EQ(record().lcRange, 0.8);
    typeValue(panels->tonemapping->maskShadows, 0.6);
    EXPECT_DOUBLE_EQ(record().maskShadows, 0.6);
    EXPECT_DOUBLE_EQ(record().maskHighlights, 0.3) << "the mask pair is written together";
    EXPECT_FALSE(spy.builds.empty());
}
