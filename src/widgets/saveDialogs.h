#ifndef SAVEDIALOGS_H
#define SAVEDIALOGS_H

// The options shown before a result is written: saveResult with one panel per
// format (saveOptsJpeg, saveOptsTiff, none for PNG) and the resize group of
// the JPEG panel. Initial values come from the settings record; confirming
// writes the chosen values back into it.

#include "widgets/styledDialog.h"

#include <QGroupBox>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class slider;

// What a format panel shows. The JPEG panel has the quality and the resize
// group, the TIFF panel the compression and bit depth; both have the
// metadata choices and the resolution.
struct saveFormatChoices_t {
    int jpegQuality = 100;
    int tiffCompression = 0; // 0 none, 1 LZW, 2 Deflate
    int tiffBitDepth = 1;    // 1: 8 bits, 2: 16 bits
    bool transferExif = false;
    bool transferExifGps = false;
    bool convertToSrgb = false;
    int dpi = 300;
    bool resize = false;
    int resizeWidth = 0;
    int resizeHeight = 0;
};

class resizeResult : public QGroupBox
{
    Q_OBJECT

public:
    explicit resizeResult(QWidget *parent = nullptr);
    // Loads the result's size as values and maxima and takes its aspect ratio.
    void setResultSize(int width, int height);
    int resizeWidth() const;
    int resizeHeight() const;
    // Sets the size without keeping the aspect ratio (program code).
    void setSize(int width, int height);

public slots:
    void keepAspectRatio(int);

private:
    QSpinBox *widthBox = nullptr;
    QSpinBox *heightBox = nullptr;
    double aspectRatio = 1.0;
};

class saveOptsJpeg : public QWidget
{
    Q_OBJECT

public:
    explicit saveOptsJpeg(QWidget *parent = nullptr);

    // The panel's values (the TIFF fields stay at their defaults).
    saveFormatChoices_t choices() const;
    // Shows c's JPEG values, metadata choices and resolution; the resize
    // group keeps its state (setResize()).
    void setChoices(const saveFormatChoices_t &c);
    // The result's size into the resize group (values and maxima).
    void setResultSize(int width, int height);
    // The resize group checked or not, with its size (program code).
    void setResize(bool on, int width, int height);
    // Where the result is never resized (the preprocessed photos, the batch
    // dialog's own resize choice).
    void hideResize();
    // Where the metadata is always carried over in the photo's own colours.
    void hideMetadataChoices();
    // "Convert to sRGB" only while colour management is on.
    void setSrgbAvailable(bool on);

public slots:
    void transferExifToggle(int);

private:
    slider *quality = nullptr;
    QCheckBox *transferExif = nullptr;
    QCheckBox *gps = nullptr;
    QCheckBox *srgb = nullptr;
    QSpinBox *dpi = nullptr;
    resizeResult *resize = nullptr;
};

class saveOptsTiff : public QWidget
{
    Q_OBJECT

public:
    explicit saveOptsTiff(QWidget *parent = nullptr);

    // The panel's values (the JPEG fields stay at their defaults).
    saveFormatChoices_t choices() const;
    // Shows c's TIFF values, metadata choices and resolution.
    void setChoices(const saveFormatChoices_t &c);
    // Where the metadata is always carried over in the photo's own colours.
    void hideMetadataChoices();
    // "Convert to sRGB" only while colour management is on.
    void setSrgbAvailable(bool on);

public slots:
    void transferExifToggle(int);

private:
    QComboBox *compression = nullptr;
    QComboBox *bitDepth = nullptr;
    QCheckBox *transferExif = nullptr;
    QCheckBox *gps = nullptr;
    QCheckBox *srgb = nullptr;
    QSpinBox *dpi = nullptr;
};

class saveResult : public styledDialog
{
    Q_OBJECT

public:
    // The format follows the suffix of fileName: tif/tiff TIFF, jpg/jpeg
    // JPEG, anything else PNG (no panel).
    saveResult(QWidget *parent, const QString &fileName);

    int format = 0;

    // The values of the format's panel; PNG has none (false).
    bool hasChoices() const { return jpegPanel || tiffPanel; }
    saveFormatChoices_t choices() const;
    // Into the format's panel (nothing for PNG); the JPEG panel's resize
    // group keeps its state.
    void setChoices(const saveFormatChoices_t &c);
    // The result's size into the JPEG panel's resize group (nothing for the
    // other formats); setResize() checks the group or not and sets its size.
    void setResultSize(int width, int height);
    void setResize(bool on, int width, int height);

    // Writes the panel's values into the settings record (nothing for PNG).
    void storeOptions();

public slots:
    void extEditorSlot();
    void saveSlot();

protected:
    void showEvent(QShowEvent *event) override;

private:
    saveOptsJpeg *jpegPanel = nullptr;
    saveOptsTiff *tiffPanel = nullptr;
    QPushButton *extEditorButton = nullptr;
};

#endif // SAVEDIALOGS_H
