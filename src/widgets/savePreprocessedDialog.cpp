/*
 * Builds the dialog in code, fills it from the settings record and writes the choices back when
 * the user saves. One format index ties the parts together: the combo box holds it, typeChanged()
 * shows the panel that belongs to it, and choices() and doAccept() read that same panel. Callers
 * start the dialog with run() and get 1 after a successful save or 0 after Cancel, then read the
 * answers through the getters. The settings record may be absent; the dialog then works without
 * loading or storing anything.
 */
#include "widgets/savePreprocessedDialog.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "widgets/pathEdit.h"
#include "widgets/saveDialogs.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The hook lives in a function-local static, so it is constructed on first use. It starts out
// empty, and returning a reference lets setExecHook() replace what run() reads.
savePreprocessedDialog::execHook_t &hookInstance()
{
    static savePreprocessedDialog::execHook_t hook;
    return hook;
}

} // namespace

void savePreprocessedDialog::setExecHook(execHook_t hook)
{
    hookInstance() = std::move(hook);
}

int savePreprocessedDialog::run()
{
    // An empty std::function tests false, so setting an empty hook brings back the normal exec().
    if (const execHook_t &hook = hookInstance())
        return hook(this);
    return exec();
}

savePreprocessedDialog::savePreprocessedDialog(QWidget *parent, processingProject *project_, const QString &folder)
    : styledDialog(parent), project(project_)
{
    setModal(true);
    const QString title = tr("Save preprocessed input photos");
    setWindowTitle(title);
    if (titleLabel())
        titleLabel()->setText(title);

    auto *column = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setStyleSheet("QLabel { font: bold; }");
    column->addWidget(heading);
    column->addSpacing(10);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Save to") + ":", this), 0, 0);
    folderEdit = new pathEdit(true, true, pathEdit::AnyFile);
    folderEdit->setParent(this);
    folderEdit->setObjectName("folderEdit");
    folderEdit->validatePath(folder, true);   // shown as given; checked again on "Save"
    folderEdit->setStartFolder(folder);
    grid->addWidget(folderEdit, 0, 1);

    grid->addWidget(new QLabel(tr("Save as") + ":", this), 1, 0);
    auto *row = new QHBoxLayout;
    // Both radio buttons have the dialog as parent, which makes them exclude each other;
    // textIsPrefix() therefore needs to ask only one of them.
    suffixButton = new QRadioButton(tr("Suffix"), this);
    prefixButton = new QRadioButton(tr("Prefix"), this);
    text = new QLineEdit(this);
    text->setMaxLength(32);
    suffixButton->setObjectName("suffixButton");
    prefixButton->setObjectName("prefixButton");
    text->setObjectName("nameText");
    formatBox = new QComboBox(this);
    formatBox->setObjectName("formatCombo");
    // The order matters: these positions are the 0, 1 and 2 that choices(), typeChanged() and
    // doAccept() compare with and that the settings store.
    formatBox->addItems({QStringLiteral("JPEG"), QStringLiteral("TIFF"), QStringLiteral("PNG")});
    row->addWidget(suffixButton);
    row->addWidget(prefixButton);
    row->addWidget(text, 1);
    row->addWidget(formatBox);
    grid->addLayout(row, 1, 1);
    column->addLayout(grid);
    column->addSpacing(10);

    jpegPanel = new saveOptsJpeg(this);
    tiffPanel = new saveOptsTiff(this);
    jpegPanel->setObjectName("jpegPanel");
    tiffPanel->setObjectName("tiffPanel");
    // The metadata is always carried over here, in the photo's own colours,
    // and the photos keep their size.
    jpegPanel->hideMetadataChoices();
    jpegPanel->hideResize();
    tiffPanel->hideMetadataChoices();
    column->addWidget(jpegPanel);
    column->addWidget(tiffPanel);
    column->addStretch();

    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(tr("Save"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    save->setObjectName("saveButton");
    cancel->setObjectName("cancelButton");
    save->setStyleSheet("QPushButton { font: bold; }");
    save->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &savePreprocessedDialog::doAccept);
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });

    if (optionsInstance) {
        const auto &s = optionsInstance->savePreprocessed;
        text->setText(s.prefixSuffix);
        (s.prefix ? prefixButton : suffixButton)->setChecked(true);
        // A stored number outside the list is pulled to its nearest end: 7 selects PNG (2), -1
        // selects JPEG (0).
        formatBox->setCurrentIndex(std::clamp(s.format, 0, 2));
    } else {
        suffixButton->setChecked(true);
    }
    // Connected only after the stored format is selected, then called once by hand: selecting
    // index 0 again would emit no change, and both panels would stay visible.
    connect(formatBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &savePreprocessedDialog::typeChanged);
    typeChanged(formatBox->currentIndex());
    save->setFocus();
}

QString savePreprocessedDialog::folder() const
{
    return folderEdit->path();
}

int savePreprocessedDialog::format() const
{
    return formatBox->currentIndex();
}

QString savePreprocessedDialog::nameText() const
{
    return text->text();
}

bool savePreprocessedDialog::textIsPrefix() const
{
    return prefixButton->isChecked();
}

saveFormatChoices_t savePreprocessedDialog::choices() const
{
    const int f = format();
    return f == 0 ? jpegPanel->choices() : f == 1 ? tiffPanel->choices() : saveFormatChoices_t();
}

// Hides both panels before showing one, so PNG (2) ends with neither. Repainting is held back
// meanwhile to avoid flicker. The window is refitted only while visible; before that, showEvent()
// does it.
void savePreprocessedDialog::typeChanged(int t)
{
    setUpdatesEnabled(false);
    jpegPanel->hide();
    tiffPanel->hide();
    if (t == 0)
        jpegPanel->show();
    else if (t == 1)
        tiffPanel->show();
    setUpdatesEnabled(true);
    if (isVisible())
        adjustSize();
}

// Each failed check returns before anything is stored and leaves the dialog open, so the settings
// change only together with done(1).
void savePreprocessedDialog::doAccept()
{
    const QString dir = folder();
    if (dir.isEmpty() || !dirExists(dir)) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Error! The specified directory does not exist!"));
        return;
    }
    if (text->text().isEmpty()) {
        // Proposed once; the user confirms it with a second click.
        text->setText(QStringLiteral("_aligned"));
        // The proposed text is meant to follow the name, so Suffix is selected even if Prefix was
        // chosen before.
        suffixButton->setChecked(true);
        return;
    }
    if (optionsInstance) {
        auto &p = optionsInstance->savePreprocessed;
        p.prefixSuffix = text->text();
        p.prefix = prefixButton->isChecked();
        p.format = formatBox->currentIndex();
        // Quality, bit depth and compression go into the result's own saving options, not into
        // savePreprocessed. Only the chosen format's fields are written: saving as TIFF leaves the
        // stored JPEG quality alone, and PNG changes neither.
        auto &s = optionsInstance->savingResult;
        const saveFormatChoices_t c = choices();
        if (p.format == 0) {
            s.jpegQuality = c.jpegQuality;
        } else if (p.format == 1) {
            s.tiffBitDepth = c.tiffBitDepth;
            s.tiffCompression = c.tiffCompression;
        }
    }
    done(1);
}

void savePreprocessedDialog::showEvent(QShowEvent *event)
{
    styledDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; size and position are then left as they are. Otherwise the window is fitted to the
    // visible panel each time, but centred only on the first showing, so a dialog shown again is
    // not moved back to the centre.
    if (!event->spontaneous()) {
        adjustSize();
        if (!shownOnce)
            centerOnScreen();
        shownOnce = true;
    }
}
