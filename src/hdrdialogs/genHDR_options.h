#ifndef GENHDR_OPTIONS_H
#define GENHDR_OPTIONS_H

// The merge options of HDR generation: the method, True HDR's selectivity,
// Smart Merge's strength, the noise filter and, per variant, ghost removal
// and HDR file saving. The dialog variant lives in the Generate HDR dialog;
// the batch variant edits a batch task (its own ghost-removal group, the EV
// source and the panorama box). Both emit changed() on every change.

#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/genHDR_denoise.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QList>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class pathEdit;
class slider;

// Merge methods, in the order of the method combo box.
enum hdrMethod_t { hdrMethodTrueHdr = 0, hdrMethodSmartMerge = 1, hdrMethodStack = 2 };
constexpr int HDR_METHOD_COUNT = 3;
constexpr int SELECTIVITY_BALANCED = 2;

// Which controls of the panel a method shows (moreOptions: "More options" is
// checked).
struct hdrOptionsVisibility_t {
    bool moreOptionsEnabled = false;
    bool selectivity = false;
    bool smartMerge = false;
    bool ghostAndSave = false;
};
hdrOptionsVisibility_t hdrOptionsVisibility(int method, bool moreOptions);

// A stored selectivity brought into 0..3 ("Balanced" for anything else).
int validSelectivity(int stored);

// What the panel edits, as one value. The dialog variant has the fields up
// to saveHdr; the batch variant has them all (the dialog variant leaves the
// rest at their defaults and ignores them).
struct hdrMergeChoices_t {
    int method = hdrMethodTrueHdr;
    int selectivity = SELECTIVITY_BALANCED; // True HDR's, 0..3
    int smartMergeStrength = 1;             // 0..5
    denoiseSettings_t noiseFilter;
    bool ghostRemoval = false;
    bool saveHdr = false; // "Save output HDR to file"
    // the batch variant's own
    int ghostStrength = 4;   // 0..9
    int ghostSmoothness = 5; // 1..10
    int ghostBase = 0;       // 0 "Undefined", 1 "0EV"
    bool ghostRepair = false;
    bool panorama = false;
    evChoice_t ev;
};

class genHDR_trueHDRselectivity : public QGroupBox
{
    Q_OBJECT
public:
    explicit genHDR_trueHDRselectivity(QWidget *parent = nullptr);
    // Index of the first checked button; "Balanced" when none is checked.
    int getSelectivity() const;
    void setSelectivity(int index);
    // Ghost removal takes "None" away: it is disabled, and "Balanced" is
    // checked in its place when it was the choice.
    void allowNone(bool allowed);
signals:
    void changed();
public slots:
    void selectivityChanged();

private:
    // "None", "Cut off ...", "Balanced", "Get best exposed"; tests find
    // them as "selectivity0" .. "selectivity3".
    QList<QRadioButton *> buttons;
};

class genHDR_smartMergeOptions : public QGroupBox
{
    Q_OBJECT
public:
    explicit genHDR_smartMergeOptions(QWidget *parent = nullptr);
    int strengthValue() const;
    void setStrength(int value);
signals:
    void changed();

private:
    slider *strength = nullptr; // "smartMergeStrength"
};

// The ghost-removal switch of the dialog variant. It owns the manual
// ghost-removal dialog, which the Generate HDR dialog runs before an
// interactive merge with ghost removal.
class manualDeghost;
class genHDR_deghost : public QCheckBox
{
    Q_OBJECT
public:
    explicit genHDR_deghost(QWidget *parent = nullptr);
    // Made on first use, as a child of the check box.
    manualDeghost *removalDialog();
    // The dialog when it was made already, else null (nothing is made).
    manualDeghost *removalDialogIfMade() const { return dialog; }

private:
    manualDeghost *dialog = nullptr;
};

class genHDR_options : public QGroupBox
{
    Q_OBJECT
public:
    enum variant_t { DialogVariant = 0, BatchVariant = 1 };
    explicit genHDR_options(int variant, QWidget *parent = nullptr);
    ~genHDR_options() override;

    int variant() const { return panelVariant; }

    // The panel's values as one record.
    hdrMergeChoices_t choices() const;
    // Shows c as a stored choice (program code: changed() is not emitted).
    // The ghost-removal rule on the selectivity applies as when a person
    // switches ghost removal.
    void setChoices(const hdrMergeChoices_t &c);

    // Single values the Generate HDR dialog sets from the automatic run, a
    // batch task or a project (program code).
    int method() const;
    // Anything outside the combo's list picks True HDR.
    void setMethod(int method);
    bool ghostRemoval() const;
    void setGhostRemoval(bool on);
    // Through validSelectivity().
    void setSelectivity(int index);
    void setSmartMergeStrength(int strength);
    // "Save output HDR to file", without changed().
    void setSaveHdr(bool on);
    void setNoiseFilter(const denoiseSettings_t &settings);
    // "More options" pressed (the sub-panels shown).
    bool moreOptions() const;
    // The merge's noise-filter choice written into its stored settings.
    void storeNoiseFilterSettings();

    // Dialog variant: the HDR output path (decided: taken without the
    // questions of a typed path).
    void proposeHdrPath(const QString &path, bool decided = false);
    // The path as typed (empty in the batch variant).
    QString hdrPath() const;
    // The path to write: validated, with its extension.
    QString validHdrPath();
    // Dialog variant: whether the path, an existing file, may be written
    // over. A replacement refused when the path was proposed or typed is
    // asked for again (false when refused again); otherwise true at once.
    bool confirmHdrReplacement();
    // Dialog variant: the manual ghost-removal dialog (null in the batch
    // variant), made on first use; ...IfMade() makes nothing.
    manualDeghost *ghostRemovalDialog();
    manualDeghost *ghostRemovalDialogIfMade() const;

    static QString methodDescription(int method);

signals:
    void methodChanged();
    void changed();

private slots:
    void deghostToggled();
    void saveHDRtoggled();
    void methodChanged(int v);
    void moreOptionsToggle();

private:
    void buildBatchControls(class QHBoxLayout *columns);
    void nameControls();
    void loadLastSettings();

    int panelVariant = DialogVariant;

    // The controls; tests find them by their object names.
    QLabel *methodLabel = nullptr;
    QComboBox *methodCombo = nullptr;
    QPushButton *moreOptionsButton = nullptr;
    genHDR_trueHDRselectivity *selectivity = nullptr;
    genHDR_smartMergeOptions *smartMerge = nullptr;
    genHDR_denoise *denoise = nullptr;
    QCheckBox *saveHdrCheck = nullptr;
    // dialog variant
    genHDR_deghost *deghost = nullptr;
    pathEdit *hdrPathEdit = nullptr;
    QLabel *description = nullptr;
    // batch variant
    QGroupBox *ghostGroup = nullptr;
    slider *ghostStrength = nullptr;
    slider *ghostSmoothness = nullptr;
    QComboBox *ghostBaseCombo = nullptr;
    QCheckBox *ghostRepair = nullptr;
    QCheckBox *panoramaCheck = nullptr;
    EVselection *evSelection = nullptr;
};

#endif // GENHDR_OPTIONS_H
