#ifndef LOADOPTIONDIALOGS_H
#define LOADOPTIONDIALOGS_H

// The load-option dialogs behind the project's loadOptionsPrompt: the RAW and
// HDR load-option dialogs, made as children of the given window (which
// deletes them) when first needed (on the GUI thread: building them took a
// fifth of the window's start-up, before the first photo could load), and
// the rules for taking the automatic run's or a batch
// task's choices instead of asking.

#include "project/loadOptionsPrompt.h"

class QWidget;
class hdrLoadOptions;
class rawLoadOptions;

class loadOptionDialogs : public loadOptionsPrompt
{
public:
    explicit loadOptionDialogs(QWidget *parent);

    bool hdrLoadChoices(processingProject *project, int fileType) override;
    int rawColorSpaceCode() const override;

    rawLoadOptions *rawDialog() const;
    // The RAW dialog when it was made already, else null (nothing is made).
    rawLoadOptions *rawDialogIfMade() const { return rawOptions; }
    hdrLoadOptions *hdrDialog() const;

private:
    QWidget *parent = nullptr;
    mutable rawLoadOptions *rawOptions = nullptr; // child of the parent window, once made
    mutable hdrLoadOptions *hdrOptions = nullptr; // child of the parent window, once made
};

#endif // LOADOPTIONDIALOGS_H
