/*
 * Builds the modal dialog that asks how to save a result, with a settings panel for JPEG or TIFF
 * and none for PNG. The file name decides the format once, in the saveResult constructor, and the
 * later calls are passed on to whichever panel exists. Panels start from the settings record
 * behind optionsInstance when there is one, and setChoices can then replace those values. For
 * JPEG, setResultSize has to come before setResize, because it sets the limits that the requested
 * size must fit. Saving copies the controls back into the record and ends the dialog with 1, or
 * with 2 for the external editor; Cancel ends it with 0 and stores nothing.
 */
#include "widgets/saveDialogs.h"

#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "imageio/resultImageWriter.h"
#include "widgets/slider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Falls back to 1.0 so that the widgets can also be built without a settings record.
double scale()
{
    return optionsInstance ? optionsInstance->uiScale() : 1.0;
}

// Row 2 of both panels: "Dpi:", the spin box and the three check boxes.
QHBoxLayout *dpiRow(QSpinBox *&dpi, QCheckBox *&exif, QCheckBox *&gps, QCheckBox *&srgb, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QObject::tr("Dpi:"), parent);
    label->setFixedSize(label->sizeHint());
    dpi = new QSpinBox(parent);
    dpi->setObjectName("dpiBox");
    dpi->setRange(10, 9999);
    dpi->setMaximumWidth(int(50 * scale()));
    exif = new QCheckBox(QObject::tr("Transfer EXIF"), parent);
    gps = new QCheckBox(QObject::tr("GPS"), parent);
    srgb = new QCheckBox(QObject::tr("Convert to sRGB"), parent);
    exif->setObjectName("transferExifCheck");
    gps->setObjectName("gpsCheck");
    srgb->setObjectName("srgbCheck");
    row->addWidget(label);
    row->addWidget(dpi);
    row->addSpacing(10);
    row->addWidget(exif);
    row->addWidget(gps);
    row->addSpacing(10);
    row->addWidget(srgb);
    row->addStretch();
    // Without a settings record the boxes stay unchecked and the dpi stays at 10, the lower end of
    // its range.
    if (optionsInstance) {
        const auto &s = optionsInstance->savingResult;
        exif->setChecked(s.transferExif);
        gps->setChecked(s.transferExifGPS);
        srgb->setChecked(s.convertToSrgb);
        dpi->setValue(s.dpi);
        // Only the enabled state depends on colour management. The check mark stays as stored, and
        // choices() reports it even while the box is greyed out.
        srgb->setEnabled(optionsInstance->colorManagement.enabled);
    }
    // Both panels connect their toggle slot only after this function returns, so the setChecked
    // calls above do not reach it and the GPS box has to be matched to the EXIF box here.
    gps->setEnabled(exif->isChecked());
    return row;
}

} // namespace

resizeResult::resizeResult(QWidget *parent)
    : QGroupBox(tr("Resize"), parent)
{
    setCheckable(true);
    setChecked(false);
    auto *row = new QHBoxLayout(this);
    widthBox = new QSpinBox(this);
    heightBox = new QSpinBox(this);
    widthBox->setObjectName("resizeWidth");
    heightBox->setObjectName("resizeHeight");
    for (QSpinBox *box : {widthBox, heightBox}) {
        // The range is set before the connection is made: raising the minimum to 10 changes the
        // value from 0, and that change must not run keepAspectRatio while the boxes are still
        // being set up.
        box->setRange(10, 99999);
        box->setFixedWidth(int(65 * scale()));
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &resizeResult::keepAspectRatio);
    }
    row->addWidget(new QLabel(tr("Width") + ":", this));
    row->addWidget(widthBox);
    row->addSpacing(int(20 * scale()));
    row->addWidget(new QLabel(tr("Height") + ":", this));
    row->addWidget(heightBox);
    row->addStretch();
}

// Makes the result's own size both the starting value and the upper limit, so the boxes can only
// shrink it. 4000 x 3000 gives ranges 10..4000 and 10..3000, while a width of 6 gives 6..6. The
// signals are blocked because keepAspectRatio would otherwise adjust one box by the previous ratio
// while the other is being set.
void resizeResult::setResultSize(int width, int height)
{
    const QSignalBlocker bw(widthBox), bh(heightBox);
    // A result narrower or lower than the boxes' usual floor of ten pixels
    // can only keep its size: the floor would enlarge (and squash) it.
    widthBox->setRange(std::clamp(width, 1, 10), std::max(1, width));
    heightBox->setRange(std::clamp(height, 1, 10), std::max(1, height));
    widthBox->setValue(width);
    heightBox->setValue(height);
    // Width over height, which keepAspectRatio uses from now on. A height of zero or less gives
    // 1.0 instead of a division by zero.
    aspectRatio = height > 0 ? double(width) / height : 1.0;
}

int resizeResult::resizeWidth() const
{
    return widthBox->value();
}

int resizeResult::resizeHeight() const
{
    return heightBox->value();
}

// Takes both numbers as given, without fitting them to the aspect ratio, but each box still clamps
// its number to its current range.
void resizeResult::setSize(int width, int height)
{
    const QSignalBlocker bw(widthBox), bh(heightBox);
    widthBox->setValue(width);
    heightBox->setValue(height);
}

// Recomputes the box that was not edited, using sender() to tell which one was, so it relies on
// being called through the signal. With a 3000 x 2000 result the ratio is 1.5, and a width of 1000
// gives 666.67, cut to 666. Unblocked, that change would come back here and turn the typed 1000
// into 999.
void resizeResult::keepAspectRatio(int)
{
    const QSignalBlocker bw(widthBox), bh(heightBox);
    if (sender() == widthBox)
        heightBox->setValue(int(widthBox->value() / aspectRatio));
    else
        widthBox->setValue(int(heightBox->value() * aspectRatio));
}

saveOptsJpeg::saveOptsJpeg(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    quality = new slider(tr("Quality") + ":", 0, this, 0, QString(), 70, 100, 100, 1);
    quality->setObjectName("quality");
    column->addWidget(quality);
    column->addLayout(dpiRow(dpi, transferExif, gps, srgb, this));
    resize = new resizeResult(this);
    resize->setObjectName("resizeGroup");
    column->addWidget(resize);
    if (optionsInstance)
        quality->setValue(optionsInstance->savingResult.jpegQuality);
    connect(transferExif, &QCheckBox::stateChanged, this, &saveOptsJpeg::transferExifToggle);
}

// Greys out the GPS box without clearing it, so its mark is still there when EXIF is switched on
// again. The GPS flag in choices() can therefore be true while the EXIF flag is false.
void saveOptsJpeg::transferExifToggle(int)
{
    gps->setEnabled(transferExif->isChecked());
}

saveFormatChoices_t saveOptsJpeg::choices() const
{
    // The TIFF fields are not touched and keep the defaults of saveFormatChoices_t.
    saveFormatChoices_t c;
    c.jpegQuality = int(quality->value());
    c.transferExif = transferExif->isChecked();
    c.transferExifGps = gps->isChecked();
    c.convertToSrgb = srgb->isChecked();
    c.dpi = dpi->value();
    c.resize = resize->isChecked();
    c.resizeWidth = resize->resizeWidth();
    c.resizeHeight = resize->resizeHeight();
    return c;
}

// Leaves out the resize fields of c, which go through setResize. If the EXIF mark changes,
// transferExifToggle runs and updates the GPS box's enabled state.
void saveOptsJpeg::setChoices(const saveFormatChoices_t &c)
{
    quality->setValue(c.jpegQuality);
    srgb->setChecked(c.convertToSrgb);
    transferExif->setChecked(c.transferExif);
    gps->setChecked(c.transferExifGps);
    dpi->setValue(c.dpi);
}

void saveOptsJpeg::setResultSize(int width, int height)
{
    resize->setResultSize(width, height);
}

void saveOptsJpeg::setResize(bool on, int width, int height)
{
    resize->setSize(width, height);
    resize->setChecked(on);
}

// Changes visibility only: choices() still reports the group's check mark and sizes.
void saveOptsJpeg::hideResize()
{
    resize->hide();
}

// The hidden boxes keep their marks and choices() goes on reporting them. The dpi box stays
// visible.
void saveOptsJpeg::hideMetadataChoices()
{
    for (QWidget *w : {static_cast<QWidget *>(transferExif), static_cast<QWidget *>(gps),
                       static_cast<QWidget *>(srgb)})
        w->hide();
}

void saveOptsJpeg::setSrgbAvailable(bool on)
{
    srgb->setEnabled(on);
}

saveOptsTiff::saveOptsTiff(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    compression = new QComboBox(this);
    // The position in this list is the value stored as tiffCompression: 0 uncompressed, 1 LZW, 2
    // Deflate. Reordering the entries would change the meaning of settings already stored.
    compression->addItems({tr("Uncompressed"), tr("LZW"), tr("Deflate (ZIP)")});
    bitDepth = new QComboBox(this);
    compression->setObjectName("compressionCombo");
    bitDepth->setObjectName("bitDepthCombo");
    bitDepth->addItems({tr("8 bit"), tr("16 bit")});
    row->addWidget(new QLabel(tr("Compression") + ":", this));
    row->addWidget(compression);
    row->addSpacing(10);
    row->addWidget(new QLabel(tr("Bit depth"), this));
    row->addWidget(bitDepth);
    row->addStretch();
    column->addLayout(row);
    column->addLayout(dpiRow(dpi, transferExif, gps, srgb, this));
    if (optionsInstance) {
        // The stored bit depth counts from 1 and the combo from 0, so 1 selects "8 bit" and 2
        // selects "16 bit". choices() adds the 1 back.
        bitDepth->setCurrentIndex(optionsInstance->savingResult.tiffBitDepth - 1);
        compression->setCurrentIndex(optionsInstance->savingResult.tiffCompression);
    }
    connect(transferExif, &QCheckBox::stateChanged, this, &saveOptsTiff::transferExifToggle);
}

void saveOptsTiff::transferExifToggle(int)
{
    gps->setEnabled(transferExif->isChecked());
}

saveFormatChoices_t saveOptsTiff::choices() const
{
    saveFormatChoices_t c;
    c.tiffCompression = compression->currentIndex();
    c.tiffBitDepth = bitDepth->currentIndex() + 1;
    c.transferExif = transferExif->isChecked();
    c.transferExifGps = gps->isChecked();
    c.convertToSrgb = srgb->isChecked();
    c.dpi = dpi->value();
    return c;
}

void saveOptsTiff::setChoices(const saveFormatChoices_t &c)
{
    // Clamping keeps an entry selected when c holds a number outside the lists: a compression of 7
    // becomes index 2, and a bit depth of 0 gives -1, which becomes index 0, "8 bit".
    compression->setCurrentIndex(std::clamp(c.tiffCompression, 0, compression->count() - 1));
    bitDepth->setCurrentIndex(std::clamp(c.tiffBitDepth - 1, 0, bitDepth->count() - 1));
    srgb->setChecked(c.convertToSrgb);
    transferExif->setChecked(c.transferExif);
    gps->setChecked(c.transferExifGps);
    dpi->setValue(c.dpi);
}

void saveOptsTiff::hideMetadataChoices()
{
    for (QWidget *w : {static_cast<QWidget *>(transferExif), static_cast<QWidget *>(gps),
                       static_cast<QWidget *>(srgb)})
        w->hide();
}

void saveOptsTiff::setSrgbAvailable(bool on)
{
    srgb->setEnabled(on);
}

saveResult::saveResult(QWidget *parent, const QString &fileName)
    : styledDialog(parent)
{
    setModal(true);
    // Anything that is neither TIFF nor JPEG is titled as PNG and gets no panel, which is why the
    // methods below test the panel pointers before using them.
    format = resultFormatForName(fileName);
    const QString title = format == resultTiff ? tr("Save as TIFF")
                          : format == resultJpeg ? tr("Save as JPEG") : tr("Save as PNG");
    setWindowTitle(title);
    titleLabel()->setText(title);
    auto *column = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    column->addWidget(heading);
    column->addSpacing(20);
    if (format == resultTiff) {
        tiffPanel = new saveOptsTiff(this);
        tiffPanel->setObjectName("tiffPanel");
        column->addWidget(tiffPanel);
    } else if (format == resultJpeg) {
        jpegPanel = new saveOptsJpeg(this);
        jpegPanel->setObjectName("jpegPanel");
        column->addWidget(jpegPanel);
    }
    auto *buttons = new QHBoxLayout;
    extEditorButton = new QPushButton(tr("Save and open in external editor"), this);
    auto *save = new QPushButton(tr("Save"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    extEditorButton->setObjectName("extEditorButton");
    save->setObjectName("saveButton");
    cancel->setObjectName("cancelButton");
    extEditorButton->setStyleSheet("QPushButton { font: bold; }");
    save->setStyleSheet("QPushButton { font: bold; }");
    buttons->addStretch();
    buttons->addWidget(extEditorButton);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    save->setDefault(true);
    save->setFocus();
    connect(extEditorButton, &QPushButton::clicked, this, &saveResult::extEditorSlot);
    connect(save, &QPushButton::clicked, this, &saveResult::saveSlot);
    // Skips storeOptions, so changes made in the panel do not reach the settings record.
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
}

// With no panel this returns default choices that reflect no control.
saveFormatChoices_t saveResult::choices() const
{
    return jpegPanel ? jpegPanel->choices() : tiffPanel ? tiffPanel->choices() : saveFormatChoices_t();
}

void saveResult::setChoices(const saveFormatChoices_t &c)
{
    if (jpegPanel)
        jpegPanel->setChoices(c);
    else if (tiffPanel)
        tiffPanel->setChoices(c);
}

// Only the JPEG panel has a resize group, so for the other formats this and setResize do nothing.
void saveResult::setResultSize(int width, int height)
{
    if (jpegPanel)
        jpegPanel->setResultSize(width, height);
}

void saveResult::setResize(bool on, int width, int height)
{
    if (jpegPanel)
        jpegPanel->setResize(on, width, height);
}

void saveResult::storeOptions()
{
    if (!optionsInstance)
        return;
    // The else branch below takes a missing JPEG panel to mean TIFF. A dialog without any panel
    // must not get that far, or the defaults from choices() would overwrite the stored settings.
    if (!hasChoices())
        return;
    auto &s = optionsInstance->savingResult;
    const saveFormatChoices_t c = choices();
    if (jpegPanel) {
        s.jpegQuality = c.jpegQuality;
    } else {
        s.tiffBitDepth = c.tiffBitDepth;
        s.tiffCompression = c.tiffCompression;
    }
    // These four settings are shared by both formats, so a dpi chosen for a JPEG is also what the
    // next TIFF panel starts with. The resize choice is not stored.
    s.transferExif = c.transferExif;
    s.transferExifGPS = c.transferExifGps;
    s.convertToSrgb = c.convertToSrgb;
    s.dpi = c.dpi;
}

// Stores before done(), so the record is already up to date when the caller sees the result. The 2
// tells this way out apart from a plain save, which gives 1.
void saveResult::extEditorSlot()
{
    storeOptions();
    done(2);
}

void saveResult::saveSlot()
{
    storeOptions();
    done(1);
}

void saveResult::showEvent(QShowEvent *event)
{
    // Decided at each show the program itself requests, so a changed editor setting is picked up
    // when the dialog is shown again. Spontaneous events, such as restoring a minimised window,
    // leave the button as it is.
    if (!event->spontaneous())
        extEditorButton->setVisible(!startParams.plugin && optionsInstance && optionsInstance->externalEditor.enabled);
    styledDialog::showEvent(event);
}
