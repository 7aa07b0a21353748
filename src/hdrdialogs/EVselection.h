#ifndef EVSELECTION_H
#define EVSELECTION_H

// One line that chooses where the photos' exposure values come from: a
// manual step between consecutive photos, the EXIF exposure data, the EXIF
// bracketing value or automatic estimation. Exactly one source stays
// selected; the widget only reports the choice, the project computes.

#include <QWidget>

class QLabel;
class QPushButton;
class myQComboBox;

// The selected source: a source button pressed, or none (a manual entry or
// nothing chosen yet).
enum evSource_t { evSourceNone = 0, evSourceExif = 1, evSourceExifAEB = 2, evSourceAuto = 3 };

// What the line shows: the pressed source button and the manual entry (0 is
// "-").
struct evChoice_t {
    int source = evSourceNone;
    int manualIndex = 0;
};

class EVselection : public QWidget
{
    Q_OBJECT

public:
    explicit EVselection(QWidget *parent = nullptr);

    // The step of manual entry idx ("0.00" is entry 1); 0 for entry 0 ("-").
    static double manualStep(int idx);
    static QStringList manualEntries();

    // Back to "-" with no source button pressed, signals blocked.
    void reset();

    evChoice_t choice() const;
    // Shows c (the manual entry brought into the list), signals blocked: a
    // stored choice, not a person's.
    void showChoice(const evChoice_t &c);
    // Chooses manual entry idx as a person does (entry 0 falls back to the
    // first enabled source button); the choice's signal follows.
    void selectManual(int idx);
    // The EXIF and AEB sources are offered only when the photos carry them.
    void setSourceAvailable(int source, bool on);

signals:
    void EVmanualSelect(int idx);
    void EVsetFromExif();
    void EVsetFromExifAEB();
    void EVauto();

public slots:
    void setFromExifSlot(bool checked);
    void setFromExifAEBslot(bool checked);
    void manualSelectSlot(int index);
    void setAutoSlot(bool checked);

private:
    QPushButton *sourceButton(int source) const;
    // Presses one source button (releasing the others and the manual
    // entry); false when it was already the only one and stays pressed.
    bool selectButton(QPushButton *button, bool checked);

    // The controls; tests find them by their object names.
    myQComboBox *manualCombo = nullptr;
    QPushButton *exifButton = nullptr;
    QPushButton *exifAEBbutton = nullptr;
    QPushButton *autoButton = nullptr;
};

#endif // EVSELECTION_H
