#ifndef SAVEPROJECTOPTS_H
#define SAVEPROJECTOPTS_H

// The small dialog shown before a project is saved: which heavy data goes
// into the file ("Input images", "Generated HDR image"). The caller may fix
// either box (nothing to embed, or photos that were never embedded) before
// running it; only boxes left free store their state on "Save".

#include "widgets/styledDialog.h"

class QCheckBox;
class QPushButton;
class QShowEvent;

class saveProjectOpts : public styledDialog
{
    Q_OBJECT

public:
    explicit saveProjectOpts(QWidget *parent = nullptr);

    // Leaves the person no choice about the HDR image (resp. the photos):
    // the box shows `embed`, disabled, and keeps its stored setting.
    void fixHdrChoice(bool embed);
    void fixInputsChoice(bool embed);
    // What the boxes say.
    bool embedHdr() const;
    bool embedInputs() const;

public slots:
    void checkValid();
    void acceptSlot();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Named like the members, by which tests find them.
    QCheckBox *hdrBox = nullptr;    // "Generated HDR image"
    QCheckBox *inputsBox = nullptr; // "Input images"
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
};

#endif // SAVEPROJECTOPTS_H
