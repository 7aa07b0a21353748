/*
 * Builds the dialog and carries its choices between the controls, the batch settings and
 * taskCreationOptions_t. The constructor creates and connects the controls, then loads the
 * settings into them; from there the getters read the controls directly, so the widgets hold the
 * state. The one exception is chosenFilter, which remembers a filter while "All files" replaces
 * it. Ok only accepts the dialog: storing the choices is left to the caller through
 * storeSettings().
 */
#include "batch/taskCreator.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "batch/batchTaskSettings.h"
#include "widgets/pathEdit.h"
#include "widgets/widgetSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

taskCreator::taskCreator(QWidget *parent) : styledDialog(parent)
{
    setModal(true);
    const QString title = tr("Auto create tasks");
    titleLabel()->setText(title);
    setWindowTitle(title);

    // The controls are created without a parent; the layouts hand them to the dialog or its group
    // boxes, which then delete them.
    folderEdit = new pathEdit(true, true, pathEdit::AnyFile);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(tr("Source folder") + ": "));
    folderRow->addWidget(folderEdit, 1);

    auto *optionsGroup = new QGroupBox(tr("Options"));
    singleRadio = new QRadioButton(tr("Each task is a single image file (LDR enhancement)"));
    fixedRadio = new QRadioButton(tr("Each task consists of fixed number of photos"));
    fixedCount = new QSpinBox;
    fixedCount->setRange(2, BATCH_MAX_FILES_PER_TASK);
    automaticRadio = new QRadioButton(tr("Automatic"));
    aebOnly = new QCheckBox(tr("AEB sequences only"));
    maxCountLabel = new QLabel(tr("Maximum number of photos"));
    maxCount = new QSpinBox;
    maxCount->setRange(2, BATCH_MAX_FILES_PER_TASK);
    ordinalPrefixBox = new QCheckBox(tr("Add ordinal number as prefix"));
    auto *optionsLayout = new QVBoxLayout(optionsGroup);
    optionsLayout->addWidget(singleRadio);
    auto *fixedRow = new QHBoxLayout;
    fixedRow->addWidget(fixedRadio);
    fixedRow->addWidget(fixedCount);
    fixedRow->addStretch(1);
    optionsLayout->addLayout(fixedRow);
    optionsLayout->addWidget(automaticRadio);
    auto *autoRow = new QHBoxLayout;
    autoRow->addSpacing(widgetSupport::scaled(20));
    autoRow->addWidget(aebOnly);
    autoRow->addSpacing(widgetSupport::scaled(10));
    autoRow->addWidget(maxCountLabel);
    autoRow->addWidget(maxCount);
    autoRow->addStretch(1);
    optionsLayout->addLayout(autoRow);
    optionsLayout->addWidget(ordinalPrefixBox);

    auto *filterGroup = new QGroupBox(tr("File filter"));
    filterCombo = new QComboBox;
    // The position in this table matters as well as the code: the settings store the index, and
    // searchAllFiles() expects "All files" at 0. Inserting or reordering entries changes what a
    // stored filter means.
    const struct {
        const char *text;
        int code;
    } filters[] = {{QT_TR_NOOP("All files"), -1}, {"RAW", FILETYPE_RAW},  {"JPEG", FILETYPE_JPEG},
                   {"TIFF", FILETYPE_TIFF},         {"PNG", FILETYPE_PNG}, {"FITS", FILETYPE_FITS},
                   {"HDR", FILETYPE_HDR},           {"EXR", FILETYPE_EXR}};
    for (const auto &f : filters)
        filterCombo->addItem(tr(f.text), f.code);
    auto *filterLayout = new QHBoxLayout(filterGroup);
    filterLayout->addWidget(new QLabel(tr("Search for")));
    filterLayout->addWidget(filterCombo, 1);

    okButton = new QPushButton(tr("Ok"));
    cancelButton = new QPushButton(tr("Cancel"));
    okButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(folderRow);
    layout->addWidget(optionsGroup);
    layout->addWidget(filterGroup);
    layout->addLayout(buttons);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // A change of rule fires this twice, once for the button going off and once for the one going
    // on, so the slot reads the buttons and ignores its argument.
    for (QRadioButton *r : {singleRadio, fixedRadio, automaticRadio})
        connect(r, &QRadioButton::toggled, this, &taskCreator::taskCreateOptionToggled);
    // Tests find the controls by these names, as a person finds them by sight.
    const std::pair<QObject *, const char *> controls[] = {
        {folderEdit, "folderEdit"}, {singleRadio, "singleRadio"}, {fixedRadio, "fixedRadio"},
        {fixedCount, "fixedCount"}, {automaticRadio, "automaticRadio"}, {aebOnly, "aebOnly"},
        {maxCountLabel, "maxCountLabel"}, {maxCount, "maxCount"}, {ordinalPrefixBox, "ordinalPrefixBox"},
        {filterCombo, "filterCombo"}, {okButton, "okButton"}, {cancelButton, "cancelButton"}};
    for (const auto &c : controls)
        c.first->setObjectName(QLatin1String(c.second));
    // Comes last: it needs the spin box ranges, the filled filter list and the connections made
    // above.
    loadSettings();
}

QString taskCreator::folder() const
{
    return folderEdit->path();
}

void taskCreator::setFolder(const QString &path)
{
    folderEdit->validatePath(path, true);
}

void taskCreator::setFolderEditable(bool editable)
{
    folderEdit->setEnabled(editable);
}

void taskCreator::searchAllFiles(bool all)
{
    if (all) {
        // Remembers the filter only on the first call, or a second one would save the 0 set below.
        // With JPEG (index 2) chosen, true twice keeps 2, and false then restores it and clears
        // the memory.
        if (chosenFilter < 0)
            chosenFilter = filterCombo->currentIndex();
        filterCombo->setCurrentIndex(0);
    } else if (chosenFilter >= 0) {
        filterCombo->setCurrentIndex(chosenFilter);
        chosenFilter = -1;
    }
}

bool taskCreator::ordinalPrefix() const
{
    return ordinalPrefixBox->isChecked();
}

void taskCreator::taskCreateOptionToggled(bool)
{
    fixedCount->setEnabled(fixedRadio->isChecked());
    const bool automatic = automaticRadio->isChecked();
    aebOnly->setEnabled(automatic);
    maxCountLabel->setEnabled(automatic);
    maxCount->setEnabled(automatic);
}

taskCreationOptions_t taskCreator::options() const
{
    taskCreationOptions_t o;
    // Automatic is also the answer when neither of the other two buttons is checked.
    o.rule = singleRadio->isChecked() ? taskRule_t::single
             : fixedRadio->isChecked() ? taskRule_t::fixed
                                       : taskRule_t::automatic;
    // All values are filled in whatever the rule, even from disabled controls; the grouping uses
    // those its rule needs.
    o.fixedCount = fixedCount->value();
    o.maxCount = maxCount->value();
    o.aebOnly = aebOnly->isChecked();
    return o;
}

int taskCreator::filterCode() const
{
    // The type code attached to the entry, not its index, which is what the settings keep.
    return filterCombo->currentData().toInt();
}

void taskCreator::loadSettings()
{
    bool single = false, fixed = false;
    // Used when there is no settings record; the counts match the defaults of
    // taskCreationOptions_t.
    int fixedN = 3, maxN = 9, filter = 0;
    bool aeb = false;
    if (optionsInstance) {
        const auto &b = optionsInstance->batch;
        single = b.autoCreateLDR;
        fixed = b.autoCreateFixed;
        fixedN = b.autoCreateFixedCount;
        maxN = b.autoCreateAutomaticMaxCount;
        aeb = b.autoCreateAutomaticAEB;
        filter = b.autoCreateFilter;
    }
    (single ? singleRadio : fixed ? fixedRadio : automaticRadio)->setChecked(true);
    // The spin boxes clamp to their range, so a stored count of 1 shows as 2.
    fixedCount->setValue(fixedN);
    maxCount->setValue(maxN);
    aebOnly->setChecked(aeb);
    // A stored index outside the list falls back to "All files".
    filterCombo->setCurrentIndex(filter >= 0 && filter < filterCombo->count() ? filter : 0);
    // setChecked() signals only a real change, so when the right button was already checked the
    // enabled states are brought up to date here.
    taskCreateOptionToggled(true);
}

// Writes to the shared settings record although the method is const. The source folder and the
// ordinal prefix are not among the values kept.
void taskCreator::storeSettings() const
{
    if (!optionsInstance)
        return;
    auto &b = optionsInstance->batch;
    b.autoCreateLDR = singleRadio->isChecked();
    b.autoCreateFixed = fixedRadio->isChecked();
    b.autoCreateFixedCount = fixedCount->value();
    b.autoCreateAutomatic = automaticRadio->isChecked();
    b.autoCreateAutomaticMaxCount = maxCount->value();
    b.autoCreateAutomaticAEB = aebOnly->isChecked();
    // Takes the index on show: while searchAllFiles(true) is in effect that is 0, so call
    // searchAllFiles(false) first to keep the user's own filter.
    b.autoCreateFilter = filterCombo->currentIndex();
}
