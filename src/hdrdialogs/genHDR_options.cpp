/*
 * Builds the panel that edits how photos are merged into an HDR image, and turns its state into
 * one record and back. The constructor makes the controls of one variant, connects and names them,
 * then loads the stored settings; controls belonging to the other variant stay null, so shared
 * code tests those pointers. A new method or a press of "More options" goes through
 * methodChanged(int), which shows and hides controls by hdrOptionsVisibility(). Ghost removal
 * restricts the selectivity group through deghostToggled(). choices() reads the panel, and
 * setChoices() fills it without emitting changed().
 */
#include "hdrdialogs/genHDR_options.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/manualDeghost.h"
#include "widgets/pathEdit.h"
#include "widgets/slider.h"
#include "widgets/widgetSupport.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <utility>

// Depends on its arguments alone. Smart Merge with moreOptions true gives moreOptionsEnabled and
// smartMerge true, the other two false; Stack gives false for all four, whatever moreOptions says.
hdrOptionsVisibility_t hdrOptionsVisibility(int method, bool moreOptions)
{
    hdrOptionsVisibility_t v;
    v.moreOptionsEnabled = method == hdrMethodTrueHdr || method == hdrMethodSmartMerge;
    v.selectivity = method == hdrMethodTrueHdr && moreOptions;
    v.smartMerge = method == hdrMethodSmartMerge && moreOptions;
    v.ghostAndSave = method == hdrMethodTrueHdr;
    return v;
}

// setSelectivity() uses the result as an index into its button list without another check, so the
// upper limit 3 has to match the number of buttons made there.
int validSelectivity(int stored)
{
    return stored >= 0 && stored <= 3 ? stored : SELECTIVITY_BALANCED;
}

// ---------------------------------------------------------------- selectivity

genHDR_trueHDRselectivity::genHDR_trueHDRselectivity(QWidget *parent) : QGroupBox(tr("Selectivity"), parent)
{
    auto *grid = new QGridLayout(this);
    const QStringList texts = {tr("None"), tr("Cut off over and under exposures"), tr("Balanced"),
                               tr("Get best exposed")};
    // A button's position in this list is the selectivity value that is stored and returned, so
    // reordering the texts would change what saved settings mean. The grid takes two per row:
    // index 3 lands in row 1, column 1.
    for (int i = 0; i < texts.size(); ++i) {
        auto *b = new QRadioButton(texts[i]);
        b->setObjectName(QString("selectivity%1").arg(i));
        b->setAutoExclusive(true);
        buttons.append(b);
        grid->addWidget(b, i / 2, i % 2);
        // clicked() is not sent by setChecked(), so setSelectivity() and allowNone() move the
        // choice without emitting changed().
        connect(b, &QRadioButton::clicked, this, &genHDR_trueHDRselectivity::selectivityChanged);
    }
}

int genHDR_trueHDRselectivity::getSelectivity() const
{
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked())
            return i;
    return SELECTIVITY_BALANCED;
}

void genHDR_trueHDRselectivity::setSelectivity(int index)
{
    buttons[validSelectivity(index)]->setChecked(true);
}

// Disabling a radio button leaves it checked, so the choice is moved away first. The move is not
// undone later: with "None" chosen, switching ghost removal on gives 2, and switching it off again
// leaves 2.
void genHDR_trueHDRselectivity::allowNone(bool allowed)
{
    QRadioButton *none = buttons[0];
    if (!allowed && none->isChecked())
        buttons[SELECTIVITY_BALANCED]->setChecked(true);
    none->setEnabled(allowed);
}

void genHDR_trueHDRselectivity::selectivityChanged()
{
    emit changed();
}

// ---------------------------------------------------------------- Smart Merge

genHDR_smartMergeOptions::genHDR_smartMergeOptions(QWidget *parent) : QGroupBox(tr("Options"), parent)
{
    auto *layout = new QVBoxLayout(this);
    const int stored = optionsInstance ? optionsInstance->generateHDR.smartMerge_strength : 1;
    strength = new slider(tr("Strength") + ":  ", 0, 0, 0, QString(), 0, 5, 1, 1);
    strength->setObjectName("smartMergeStrength");
    // A stored 9 becomes 5 and a stored -1 becomes 0. The value is set before the connection
    // below, so loading it does not emit changed().
    strength->setValue(std::clamp(stored, 0, 5));
    layout->addWidget(strength);
    connect(strength, &slider::valueChanged, this, &genHDR_smartMergeOptions::changed);
}

int genHDR_smartMergeOptions::strengthValue() const
{
    return int(strength->value());
}

void genHDR_smartMergeOptions::setStrength(int value)
{
    strength->setValue(value);
}

genHDR_deghost::genHDR_deghost(QWidget *parent) : QCheckBox(tr("Ghost removal"), parent)
{
    // Without a settings record the switch starts off.
    setChecked(optionsInstance && optionsInstance->generateHDR.ghostRemoval);
}

// Made on first use: an unattended run never shows it.
manualDeghost *genHDR_deghost::removalDialog()
{
    if (!dialog)
        dialog = new manualDeghost(this);
    return dialog;
}

// ---------------------------------------------------------------- options panel

QString genHDR_options::methodDescription(int method)
{
    switch (method) {
    case hdrMethodTrueHdr:
        return tr("Generates a HDR radiance map, that closely reproduces the photographed scene. The result must be "
                  "tone mapped.");
    case hdrMethodSmartMerge:
        return tr("Smoothly merges the best exposed areas of each photo from the sequence. Tone mapping gives "
                  "further enhancement.");
    // Stack comes here, and so does any number that is not a listed method.
    default:
        return tr("Calculates the average of the photos. Great for noise reduction when used on a sequence of photos "
                  "taken with the same exposure parameters.");
    }
}

genHDR_options::genHDR_options(int variant, QWidget *parent)
    : QGroupBox(tr("HDR image generation options"), parent), panelVariant(variant)
{
    const double scale = widgetSupport::uiScale();

    methodLabel = new QLabel(tr("Method") + ":");
    methodCombo = new QComboBox;
    methodCombo->addItems({tr("True HDR"), tr("Smart Merge"), tr("Stack")});
    methodLabel->setProperty("strong", "true");
    methodCombo->setProperty("strong", "true");
    selectivity = new genHDR_trueHDRselectivity;
    smartMerge = new genHDR_smartMergeOptions;
    // Kind 0 ties this group to the noise filter fields of the generateHDR settings.
    denoise = new genHDR_denoise(0);

    moreOptionsButton = new QPushButton;
    moreOptionsButton->setIcon(QIcon(":/resources/options.png"));
    moreOptionsButton->setCheckable(true);
    moreOptionsButton->setFixedSize(int(24 * scale), methodCombo->sizeHint().height());
    moreOptionsButton->setToolTip(tr("More options"));

    auto *methodRow = new QHBoxLayout;
    methodRow->setSpacing(5);
    methodRow->addWidget(methodLabel);
    methodRow->addWidget(methodCombo, 1);
    methodRow->addWidget(moreOptionsButton);

    auto *mainColumn = new QVBoxLayout;
    mainColumn->addLayout(methodRow);
    mainColumn->addWidget(selectivity);
    mainColumn->addWidget(smartMerge);
    mainColumn->addWidget(denoise);

    // Both branches must create saveHdrCheck: the code after them, and several methods, use it
    // without a null test.
    if (variant == DialogVariant) {
        deghost = new genHDR_deghost;
        saveHdrCheck = new QCheckBox(tr("Save output HDR to file"));
        hdrPathEdit = new pathEdit(false, false, pathEdit::HdrImageFile);
        hdrPathEdit->setEnabled(false);
        description = new QLabel;
        description->setWordWrap(true);
        description->setEnabled(false);
        mainColumn->addWidget(deghost);
        mainColumn->addWidget(saveHdrCheck);
        mainColumn->addWidget(hdrPathEdit);
        mainColumn->addWidget(description);
        setLayout(mainColumn);
        // Slots run in the order they were connected, so the selectivity is corrected before
        // changed() goes out. If "None" was chosen, a listener that calls choices() already reads
        // 2 instead of 0.
        connect(deghost, &QCheckBox::clicked, this, &genHDR_options::deghostToggled);
        connect(deghost, &QCheckBox::clicked, this, &genHDR_options::changed);
        connect(saveHdrCheck, &QCheckBox::stateChanged, this, &genHDR_options::changed);
    } else {
        auto *columns = new QHBoxLayout;
        columns->addLayout(mainColumn, 1);
        buildBatchControls(columns);
        setLayout(columns);
    }
    connect(saveHdrCheck, &QCheckBox::stateChanged, this, &genHDR_options::saveHDRtoggled);

    // qOverload is needed because methodChanged names both this slot, which takes an index, and a
    // signal without arguments. The slot is connected before changed(), so listeners find the
    // controls already shown or hidden for the new method.
    connect(methodCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<int>(&genHDR_options::methodChanged));
    connect(methodCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &genHDR_options::changed);
    // The button has already flipped its checked state when clicked() arrives, so the slot reads
    // the new one. This leads to methodChanged() but not to changed().
    connect(moreOptionsButton, &QPushButton::clicked, this, &genHDR_options::moreOptionsToggle);
    connect(smartMerge, &genHDR_smartMergeOptions::changed, this, &genHDR_options::changed);
    connect(selectivity, &genHDR_trueHDRselectivity::changed, this, &genHDR_options::changed);
    connect(denoise, &genHDR_denoise::changed, this, &genHDR_options::changed);

    nameControls();
    // Must come after the layout is set: it calls setVisible(true) on some controls, and a widget
    // without a parent would open as a window of its own.
    loadLastSettings();
}

void genHDR_options::nameControls()
{
    const std::initializer_list<std::pair<QObject *, const char *>> controls = {
        {methodLabel, "methodLabel"}, {methodCombo, "methodCombo"}, {moreOptionsButton, "moreOptionsButton"},
        {selectivity, "selectivityGroup"}, {smartMerge, "smartMergeGroup"}, {denoise, "mergeDenoise"},
        {saveHdrCheck, "saveHdrCheck"}, {deghost, "ghostRemovalCheck"}, {hdrPathEdit, "hdrPath"},
        {description, "methodDescription"}, {ghostGroup, "ghostGroup"}, {ghostStrength, "ghostStrength"},
        {ghostSmoothness, "ghostSmoothness"}, {ghostBaseCombo, "ghostBaseCombo"}, {ghostRepair, "ghostRepair"},
        {panoramaCheck, "hdrPanoramaCheck"}, {evSelection, "evSelection"}};
    // One table serves both variants, because controls that this variant did not create are null
    // and are skipped. A control has to exist before this runs to get its name.
    for (const auto &c : controls)
        if (c.first)
            c.first->setObjectName(c.second);
}

// Deleting a child removes it from its parent's list, so the base class destructor will not delete
// the switch a second time.
genHDR_options::~genHDR_options()
{
    // The ghost-removal switch goes first: it owns the mask dialog.
    delete deghost;
    deghost = nullptr;
}

void genHDR_options::buildBatchControls(QHBoxLayout *columns)
{
    const double scale = widgetSupport::uiScale();
    ghostGroup = new QGroupBox(tr("Ghost removal"));
    ghostGroup->setCheckable(true);
    // A checkable QGroupBox starts checked, so it is switched off here, before its toggled()
    // signal is connected.
    ghostGroup->setChecked(false);
    ghostStrength = new slider(tr("Strength") + ":", 0, 0, 0, QString(), 0, 9, 4, 1);
    ghostSmoothness = new slider(tr("Smoothness") + ":", 0, 0, 0, QString(), 1, 10, 5, 1);
    ghostBaseCombo = new QComboBox;
    ghostBaseCombo->addItems({tr("Undefined"), tr("0EV")});
    ghostBaseCombo->setCurrentIndex(0);
    ghostRepair = new QCheckBox(tr("Repair over and underexposed"));
    auto *ghostLayout = new QVBoxLayout(ghostGroup);
    ghostLayout->addWidget(ghostStrength);
    ghostLayout->addWidget(ghostSmoothness);
    auto *baseRow = new QHBoxLayout;
    baseRow->addWidget(new QLabel(tr("Base photo") + ":"));
    baseRow->addWidget(ghostBaseCombo, 1);
    ghostLayout->addLayout(baseRow);
    ghostLayout->addWidget(ghostRepair);

    saveHdrCheck = new QCheckBox(tr("Save output HDR to file"));
    panoramaCheck = new QCheckBox(tr("360°"));
    panoramaCheck->setToolTip(tr("360 degree panorama mode - assume that the left and right borders of the image are "
                                 "matching together."));
    evSelection = new EVselection;

    auto *side = new QVBoxLayout;
    side->addWidget(ghostGroup);
    side->addWidget(saveHdrCheck);
    side->addWidget(panoramaCheck);
    side->addWidget(evSelection);
    side->addStretch(1);
    columns->addSpacing(int(scale * 20));
    columns->addLayout(side);

    connect(ghostGroup, &QGroupBox::toggled, this, &genHDR_options::deghostToggled);
    connect(ghostGroup, &QGroupBox::toggled, this, &genHDR_options::changed);
    connect(ghostStrength, &slider::valueChanged, this, &genHDR_options::changed);
    connect(ghostSmoothness, &slider::valueChanged, this, &genHDR_options::changed);
    connect(ghostRepair, &QCheckBox::stateChanged, this, &genHDR_options::changed);
    connect(ghostBaseCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &genHDR_options::changed);
    // These two boxes report a person's click only, while the group box, combo box and repair box
    // above also report changes made by code.
    connect(saveHdrCheck, &QCheckBox::clicked, this, &genHDR_options::changed);
    connect(panoramaCheck, &QCheckBox::clicked, this, &genHDR_options::changed);
    connect(evSelection, &EVselection::EVmanualSelect, this, &genHDR_options::changed);
    connect(evSelection, &EVselection::EVsetFromExif, this, &genHDR_options::changed);
    connect(evSelection, &EVselection::EVsetFromExifAEB, this, &genHDR_options::changed);
    connect(evSelection, &EVselection::EVauto, this, &genHDR_options::changed);
}

void genHDR_options::loadLastSettings()
{
    int storedMethod = 0, storedSelectivity = SELECTIVITY_BALANCED;
    bool storedMore = false, storedSave = false;
    if (optionsInstance) {
        storedMethod = optionsInstance->generateHDR.method;
        storedSelectivity = optionsInstance->generateHDR.trueHDR_selectivity;
        storedMore = optionsInstance->generateHDR.moreOptions;
        storedSave = optionsInstance->generateHDR.saveHDRtoFile;
    }
    // A stored 3 or -1 falls back to True HDR, so the combo box is not left without a selection.
    if (storedMethod < 0 || storedMethod >= HDR_METHOD_COUNT)
        storedMethod = hdrMethodTrueHdr;
    {
        // Blocked so that the panel's slots do not run while only some of the stored values are in
        // place; they are called once by hand below.
        const QSignalBlocker b1(methodCombo), b2(saveHdrCheck), b3(moreOptionsButton);
        methodCombo->setCurrentIndex(storedMethod);
        selectivity->setSelectivity(storedSelectivity);
        saveHdrCheck->setChecked(storedSave);
        // A selectivity other than "Balanced" opens the extra options even if they were stored
        // closed, so the unusual choice is not hidden. A stored 3 opens them; a stored 7 counts as
        // 2, and storedMore decides.
        moreOptionsButton->setChecked(validSelectivity(storedSelectivity) != SELECTIVITY_BALANCED || storedMore);
    }
    saveHDRtoggled();
    // Called even if the stored method is 0: the combo box already stands at 0 then and would
    // report no change, leaving the visibility and description unset.
    methodChanged(method());
    if (panelVariant == DialogVariant)
        deghostToggled();
}

int genHDR_options::method() const
{
    return methodCombo->currentIndex();
}

// Signals are not blocked here: a different index updates the visible controls and emits
// changed(), the current index does nothing.
void genHDR_options::setMethod(int m)
{
    methodCombo->setCurrentIndex(m >= 0 && m < HDR_METHOD_COUNT ? m : hdrMethodTrueHdr);
}

// The dialog variant has deghost and the batch variant has ghostGroup, so one null test picks the
// control that exists.
bool genHDR_options::ghostRemoval() const
{
    return deghost ? deghost->isChecked() : ghostGroup->isChecked();
}

void genHDR_options::setGhostRemoval(bool on)
{
    if (deghost)
        deghost->setChecked(on);
    else
        ghostGroup->setChecked(on);
    // setChecked() on the check box sends no clicked(), so the selectivity rule is applied by
    // hand. For the group box toggled() may have applied it already; a second pass changes
    // nothing.
    deghostToggled();
}

void genHDR_options::deghostToggled()
{
    selectivity->allowNone(!ghostRemoval());
}

void genHDR_options::saveHDRtoggled()
{
    if (hdrPathEdit)
        hdrPathEdit->setEnabled(saveHdrCheck->isChecked());
}

// Hidden controls are read too: with Stack selected, ghostRemoval and saveHdr still carry the
// state of their boxes, so a user of the record has to look at the method as well. The noise
// filter is read with values(), which leaves the stored settings alone.
hdrMergeChoices_t genHDR_options::choices() const
{
    hdrMergeChoices_t c;
    c.method = method();
    c.selectivity = selectivity->getSelectivity();
    c.smartMergeStrength = smartMerge->strengthValue();
    c.noiseFilter = denoise->values();
    c.ghostRemoval = ghostRemoval();
    c.saveHdr = saveHdrCheck->isChecked();
    // In the dialog variant these controls are null, so the fields keep the defaults of the
    // struct.
    if (panelVariant == BatchVariant) {
        c.ghostStrength = int(ghostStrength->value());
        c.ghostSmoothness = int(ghostSmoothness->value());
        c.ghostBase = ghostBaseCombo->currentIndex();
        c.ghostRepair = ghostRepair->isChecked();
        c.panorama = panoramaCheck->isChecked();
        c.ev = evSelection->choice();
    }
    return c;
}

void genHDR_options::setChoices(const hdrMergeChoices_t &c)
{
    // Blocks only what the panel itself emits. Its child controls still signal, so the panel's own
    // slots keep visibility and the path editor in step with the new values.
    const QSignalBlocker quiet(this);
    if (panoramaCheck)
        panoramaCheck->setChecked(c.panorama);
    setMethod(c.method);
    // Set before ghost removal, so that the rule has the last word: in the dialog variant a record
    // with selectivity 0 and ghost removal on ends at 2. The "More options" button keeps its
    // state.
    selectivity->setSelectivity(c.selectivity);
    smartMerge->setStrength(c.smartMergeStrength);
    if (deghost) {
        setGhostRemoval(c.ghostRemoval);
    } else {
        // Its toggled() applies the rule on the selectivity when it changes.
        ghostGroup->setChecked(c.ghostRemoval);
        ghostStrength->setValue(c.ghostStrength);
        ghostSmoothness->setValue(c.ghostSmoothness);
        ghostRepair->setChecked(c.ghostRepair);
        // The combo box has two entries, so a ghostBase of 5 becomes 1 and -3 becomes 0.
        ghostBaseCombo->setCurrentIndex(std::clamp(c.ghostBase, 0, ghostBaseCombo->count() - 1));
        evSelection->showChoice(c.ev);
    }
    saveHdrCheck->setChecked(c.saveHdr);
    denoise->setSettings(c.noiseFilter);
}

void genHDR_options::setSelectivity(int index)
{
    selectivity->setSelectivity(index);
}

void genHDR_options::setSmartMergeStrength(int strength)
{
    smartMerge->setStrength(strength);
}

void genHDR_options::setSaveHdr(bool on)
{
    {
        const QSignalBlocker block(saveHdrCheck);
        saveHdrCheck->setChecked(on);
    }
    // The block above also kept the check box from reaching this slot, so the path editor is
    // enabled or disabled by hand.
    saveHDRtoggled();
}

void genHDR_options::setNoiseFilter(const denoiseSettings_t &settings)
{
    denoise->setSettings(settings);
}

bool genHDR_options::moreOptions() const
{
    return moreOptionsButton->isChecked();
}

void genHDR_options::storeNoiseFilterSettings()
{
    // Called for its side effect, the write into the settings record; the returned values are not
    // needed.
    denoise->getSettings();
}

void genHDR_options::proposeHdrPath(const QString &path, bool decided)
{
    if (hdrPathEdit)
        hdrPathEdit->validatePath(path, decided);
}

QString genHDR_options::hdrPath() const
{
    return hdrPathEdit ? hdrPathEdit->path() : QString();
}

QString genHDR_options::validHdrPath()
{
    return hdrPathEdit ? hdrPathEdit->validPath(true) : QString();
}

bool genHDR_options::confirmHdrReplacement()
{
    // The editor keeps its error mark after a refused replacement; any
    // other refusal (no name, a wrong type) is for the save to report.
    if (!hdrPathEdit || !hdrPathEdit->hasError() || !fileExists(hdrPathEdit->path()))
        return true;
    // Reached only when the editor shows an error and its path names an existing file. An existing
    // file without an error mark has already returned true above.
    return hdrPathEdit->validatePath(false);
}

manualDeghost *genHDR_options::ghostRemovalDialog()
{
    return deghost ? deghost->removalDialog() : nullptr;
}

manualDeghost *genHDR_options::ghostRemovalDialogIfMade() const
{
    return deghost ? deghost->removalDialogIfMade() : nullptr;
}

// Changes visibility and not values, so a hidden control keeps its setting until its method is
// chosen again. Controls that only one variant has are tested for null first.
void genHDR_options::methodChanged(int v)
{
    const hdrOptionsVisibility_t vis = hdrOptionsVisibility(v, moreOptionsButton->isChecked());
    if (description)
        description->setText(methodDescription(v));
    moreOptionsButton->setEnabled(vis.moreOptionsEnabled);
    selectivity->setVisible(vis.selectivity);
    smartMerge->setVisible(vis.smartMerge);
    if (deghost)
        deghost->setVisible(vis.ghostAndSave);
    if (ghostGroup)
        ghostGroup->setVisible(vis.ghostAndSave);
    saveHdrCheck->setVisible(vis.ghostAndSave);
    if (hdrPathEdit)
        hdrPathEdit->setVisible(vis.ghostAndSave);
    // Sent last, so a listener that adapts its size finds the final set of controls. It also goes
    // out when only "More options" was pressed and the method stayed the same.
    emit methodChanged();
}

void genHDR_options::moreOptionsToggle()
{
    methodChanged(method());
}
