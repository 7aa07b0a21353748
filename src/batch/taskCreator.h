#ifndef TASKCREATOR_H
#define TASKCREATOR_H

// The "Auto create tasks" dialog: the source folder, the grouping rule (one
// photo per task, a fixed number per task, or automatic grouping of brackets)
// and the file filter. The batch dialog runs it, then groups the files. Its
// controls carry their member's name as object name, by which tests find them.

#include "batch/taskCreation.h"
#include "widgets/styledDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class pathEdit;

class taskCreator : public styledDialog
{
    Q_OBJECT

public:
    explicit taskCreator(QWidget *parent = nullptr);

    // The rule as the controls say.
    taskCreationOptions_t options() const;
    // The file type the filter asks for (-1 = all files).
    int filterCode() const;
    // Controls from and back into the settings record ("Batch/AutoCreate/...").
    void loadSettings();
    void storeSettings() const;

    // The source folder as typed (absolute, native separators, unchecked).
    QString folder() const;
    // Puts a folder into the source field, taken as it is.
    void setFolder(const QString &path);
    // The source field is fixed while the files come from elsewhere (a
    // dropped folder or a list of files).
    void setFolderEditable(bool editable);
    // Files given as they are (a drop) are all taken: the filter shows "All
    // files" for them, and false brings back the filter chosen before, which
    // the next folder and the settings keep.
    void searchAllFiles(bool all = true);
    // Whether each task's name starts with its ordinal number.
    bool ordinalPrefix() const;

public slots:
    void taskCreateOptionToggled(bool checked);

private:
    pathEdit *folderEdit = nullptr;
    QRadioButton *singleRadio = nullptr;
    QRadioButton *fixedRadio = nullptr;
    QSpinBox *fixedCount = nullptr;
    QRadioButton *automaticRadio = nullptr;
    QCheckBox *aebOnly = nullptr;
    QLabel *maxCountLabel = nullptr;
    QSpinBox *maxCount = nullptr;
    QCheckBox *ordinalPrefixBox = nullptr;
    QComboBox *filterCombo = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
    int chosenFilter = -1; // the filter's index while "All files" stands in for it
};

#endif // TASKCREATOR_H
