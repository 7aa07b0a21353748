/*
 * Creates, renames and removes the sub-folders that serve as preset groups, working on the disk
 * first and on the list afterwards. Each list item carries two names, the text the user can edit
 * and the stored folder name, and the stored one is what finds the folder. An edit in the list
 * reaches renameGroup through the model's itemChanged signal, so code that changes an item of the
 * model must expect to land there. Renaming and removing also report each moved or deleted preset
 * to the library, once the disk operation has succeeded.
 */
#include "documents/setupUserGroups.h"

#include "app/debugLog.h"
#include "app/utils.h"
#include "documents/presetLibrary.h"
#include "documents/presetNames.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {
// The group's folder name as it is on disk, kept beside the shown text, which
// an edit in the list changes before the folder is renamed.
constexpr int storedNameRole = Qt::UserRole + 1;
} // namespace

setupUserGroups::setupUserGroups(presetLibrary *library, const QString &userPresetFolder)
    : styledDialog(library, false, true, true), library(library), folder(userPresetFolder)
{
    scale = widgetSupport::uiScale();
    setWindowTitle(tr("Setup user preset groups"));
    if (titleLabel())
        titleLabel()->setText(windowTitle());
    setModal(true);
    setMinimumSize(int(300 * scale), int(300 * scale));
    setMaximumSize(int(500 * scale), int(500 * scale));

    auto *layout = new QVBoxLayout(this);
    auto *box = new QGroupBox(this);
    auto *grid = new QGridLayout(box);
    nameEdit = new QLineEdit(box);
    nameEdit->setMaxLength(PRESET_GROUP_NAME_MAX_LENGTH);
    create = new QPushButton(tr("Create"), box);
    list = new QListView(box);
    remove = new QPushButton(tr("Remove"), box);
    grid->addWidget(nameEdit, 0, 0);
    grid->addWidget(create, 0, 1);
    grid->addWidget(list, 1, 0);
    grid->addWidget(remove, 1, 1, Qt::AlignTop);
    layout->addWidget(box);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(tr("Close"), this);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    close->setFocus();

    model = new QStandardItemModel(this);
    const QComboBox *combo = library->groupCombo();
    // Starts at 1 because the combo's first entry is not offered for renaming or removal: a combo
    // with three entries gives two rows, and one with a single entry leaves the list empty and
    // Remove disabled.
    for (int i = 1; i < combo->count(); ++i)
        model->appendRow(newItem(combo->itemText(i)));
    model->sort(0, Qt::AscendingOrder);
    list->setModel(model);
    nameEdit->setObjectName("nameEdit");
    list->setObjectName("groupList");
    create->setObjectName("createButton");
    remove->setObjectName("removeButton");
    model->setObjectName("groupModel");
    remove->setEnabled(model->rowCount() > 0);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(create, &QPushButton::clicked, this, &setupUserGroups::addGroup);
    connect(remove, &QPushButton::clicked, this, &setupUserGroups::removeGroup);
    connect(model, &QStandardItemModel::itemChanged, this, &setupUserGroups::renameGroup);
}

QStandardItem *setupUserGroups::newItem(const QString &name) const
{
    auto *item = new QStandardItem(name);
    // The item belongs to no model yet, so setting its data raises no itemChanged and renameGroup
    // is not called for new rows.
    item->setData(name, storedNameRole);
    // The row height follows the interface scale: at 1.5 a row is 30 pixels high.
    item->setSizeHint(QSize(item->sizeHint().width(), int(20 * scale)));
    return item;
}

void setupUserGroups::addGroup()
{
    const QString name = nameEdit->text();
    // The name becomes a folder name below, so it has to pass the check before any path is built
    // from it. On failure the text stays in the field for correction.
    if (!isValidPresetName(name, PRESET_GROUP_NAME_MAX_LENGTH)) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Bad group name."));
        return;
    }
    // mkdir also returns false when the folder already exists, so a duplicate name ends here and
    // no second row is added.
    if (!QDir(folder).mkdir(name)) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Operation failed."));
        return;
    }
    model->appendRow(newItem(name));
    model->sort(0, Qt::AscendingOrder);
    remove->setEnabled(true);
    nameEdit->clear();
}

// Runs after an item has changed, so the new text is already showing while the folder still has
// its old name. Each failure puts the old text back, which keeps the list in line with the disk.
void setupUserGroups::renameGroup(QStandardItem *item)
{
    const QString oldName = item->data(storedNameRole).toString();
    const QString newName = item->text();
    // Putting the old name back, and storing the new one, come back here
    // with the text and the stored name equal, which ends the call.
    if (newName == oldName)
        return;
    if (!isValidPresetName(newName, PRESET_GROUP_NAME_MAX_LENGTH)) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Bad group name."));
        item->setText(oldName);
        return;
    }
    const QString oldPath = folder + "/" + oldName, newPath = folder + "/" + newName;
    // A name already taken in the preset folder, by a group or by a plain file, is refused before
    // the rename is tried.
    if (QFileInfo::exists(newPath) || !QDir().rename(oldPath, newPath)) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Renaming failed."));
        item->setText(oldName);
        return;
    }
    // The files are listed from the new path because the folder has already moved. Renaming "A" to
    // "B" turns the library's entry for x.lmsx in "A" into one in "B" with the path B/x.lmsx.
    const QStringList files = QDir(newPath).entryList(QDir::Files);
    for (const QString &f : files)
        library->updatePresetEntry(oldName, f, newName, newPath + "/" + f);
    library->renameRowsGroup(oldName, newName);
    // Done last, since the steps above still need the old name; from here on, further renames and
    // removals look in the new folder.
    item->setData(newName, storedNameRole);
}

// Empties the group's folder as the user chooses, then deletes the folder and its row only if
// nothing is left inside. Presets are handled one at a time without rollback, so those already
// deleted or moved stay so when a later one fails.
void setupUserGroups::removeGroup()
{
    const QModelIndexList selected = list->selectionModel() ? list->selectionModel()->selectedIndexes()
                                                            : QModelIndexList();
    if (selected.size() != 1)
        return;
    QStandardItem *item = model->itemFromIndex(selected.first());
    // The stored name is used rather than the shown text, because it is the one that matches the
    // folder.
    const QString name = item->data(storedNameRole).toString();
    const QString groupPath = folder + "/" + name;
    // Only names containing a dot match, hidden ones included: "a.lmsx" is taken, "notes" is not
    // and will keep the folder from being empty.
    const QStringList files = QDir(groupPath).entryList({"*.*"}, QDir::Files | QDir::Hidden);
    // A preset that could not be deleted or moved keeps the group.
    bool presetKept = false;
    // An empty group asks no question and keeps this value, so the messages below claim neither a
    // deletion nor a move.
    int answer = styledMessageBox::Cancel;
    if (!files.isEmpty()) {
        answer = styledMessageBox::show(this, styledMessageBox::Confirmation,
                                        tr("Do you want to delete presets belonging to the group?"),
                                        styledMessageBox::Yes | styledMessageBox::No | styledMessageBox::Cancel);
        // Any answer other than Yes or No leaves before a file has been touched.
        if (answer != styledMessageBox::Yes && answer != styledMessageBox::No)
            return;
        for (const QString &f : files) {
            const QString path = groupPath + "/" + f;
            if (answer == styledMessageBox::Yes) {
                if (QFile::remove(path))
                    library->updatePresetEntry(name, f, QStringLiteral(".."), QString());
                else
                    presetKept = true;
                continue;
            }
            const QString target = folder + "/" + f;
            // With three presets of which the second has a namesake at the top level, the first
            // and third are moved, the second stays and presetKept keeps the group.
            if (!QFileInfo::exists(target) && QFile::rename(path, target)) {
                library->updatePresetEntry(name, f, QString(), target);
            } else {
                // A preset of that name is already at the top level: this one
                // stays in its folder rather than being lost.
                debugLog("%s: cannot move %s to the top level\n", "setupUserGroups::removeGroup", qPrintable(path));
                presetKept = true;
            }
        }
    }
    // The folder is not touched while a preset remains in it, and the row goes only after the
    // folder has really been removed.
    if (!presetKept && removeEmptyDir(groupPath)) {
        model->removeRow(item->row());
        remove->setEnabled(model->rowCount() > 0);
        return;
    }
    // The group stays; the message says what became of its presets and why
    // the folder is still there.
    QString text;
    int kind = styledMessageBox::Error;
    if (presetKept) {
        text = answer == styledMessageBox::Yes ? tr("Some presets could not be deleted; the group was kept.")
                                               : tr("Some presets could not be moved; the group was kept.");
    } else {
        if (answer == styledMessageBox::Yes)
            text = tr("The presets of the group were deleted.") + " ";
        else if (answer == styledMessageBox::No)
            text = tr("The presets of the group were moved to \"%1\".").arg(QCoreApplication::translate("presetLibrary", "Not grouped")) + " ";
        // Hidden and system entries are counted too; otherwise a folder holding only such entries
        // would look empty and the message would give the wrong reason.
        const bool holdsOthers =
            !QDir(groupPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (holdsOthers) {
            // Files without a dot in their name and sub-folders are not the
            // group's presets: they are left as they are.
            kind = styledMessageBox::Warning;
            text += tr("The group was kept: its folder holds other files or folders.");
        } else {
            text += tr("The group's folder could not be removed; the group was kept.");
        }
    }
    styledMessageBox::show(this, kind, text + "<br><br>" + htmlText(QDir::toNativeSeparators(groupPath)));
}
