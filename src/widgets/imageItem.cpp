/*
 * Builds a row from a photo record and passes the user's actions on as signals. The constructor
 * copies the record, chooses the widgets by mode and marks, and fills in the line of facts;
 * setInfo later replaces the copy and redraws the thumbnail, while name, facts and id stay as
 * built. The include box redraws the thumbnail first and then reports its new state. Labels and
 * tooltip share the same exposure helpers, so both treat missing EXIF data alike.
 */
#include "widgets/imageItem.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "widgets/colorSample.h"
#include "widgets/slider.h"
#include "widgets/styleSheet.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace {

// A missing record or a ratio of zero or less gives 1.0, so callers can divide by the result.
double pixelRatio()
{
    return optionsInstance && optionsInstance->devicePixelRatio > 0 ? optionsInstance->devicePixelRatio : 1.0;
}

double uiScale()
{
    return optionsInstance ? optionsInstance->uiScale() : 1.0;
}

// The shown file name: a photo taken from a project file carries "-lmpx"
// after its own suffix, which is not part of its name.
QString displayPathOf(const QString &filePath)
{
    QString path = filePath;
    // The five characters are the length of "-lmpx": "a.tif-lmpx" has the suffix "tif-lmpx" and
    // becomes "a.tif".
    if (QFileInfo(path).suffix().contains("-lmpx"))
        path.chop(5);
    return path;
}

QPixmap scaledThumbnail(const QImage &image)
{
    const double r = pixelRatio();
    if (image.isNull())
        return QPixmap();
    // The thumbnail is 80 logical pixels wide and its height follows the image. At a ratio of 1.5
    // it gets 120 device pixels, and setting the ratio on the pixmap brings it back to 80 on
    // screen without losing sharpness.
    QPixmap pixmap = QPixmap::fromImage(
        image.scaledToWidth(std::max(1, int(std::lround(80.0 * r))), Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(r);
    return pixmap;
}

// Which exposure facts a photo recorded. The readers put f/1.0 in for a
// missing aperture, and a RAW file without exposure data is reported as
// 1 s at f/1.0 with ISO 0: without an ISO, that aperture (with no exposure
// time or that one second) means nothing was recorded.
struct knownFacts_t {
    bool time, iso, aperture;
};

knownFacts_t knownFacts(const exifInfo_t &e)
{
    // With ISO 0 and f/1.0, an exposure of 1 s makes both time and aperture unknown. With 1/60 s
    // instead, the test fails and both are shown, though the ISO stays unknown. The small
    // tolerances are there because the values are floats.
    const bool placeholders = e.iso <= 0 && std::fabs(e.fNumber - 1.0f) < 1e-6f
                              && (e.exposureTime <= 0 || std::fabs(e.exposureTime - 1.0f) < 1e-6f);
    return {e.exposureTime > 0 && !placeholders, e.iso > 0, e.fNumber > 0 && !placeholders};
}

QString unknownText()
{
    return QObject::tr("unknown");
}

} // namespace

QString formatExposureTime(double t, int n, int d)
{
    // The checks keep both divisions valid: n is above zero, and n < d makes k at least 1. With
    // 10/2500 and t = 0.004, k is 250 and the text is "1/250 s". With 3/10 and t = 0.3, k is 3,
    // but 1/3 is more than 5 % away from 0.3, so the decimal form is used and gives "0.30 s".
    if (d > 0 && n > 0 && n < d) {
        const int k = d / n;
        const double v = 1.0 / k;
        if (v >= t * 0.95 && v <= t * 1.05)
            return QString("%1/%2 s").arg(1).arg(k);
    }
    // Shorter times get more decimals so that they do not round to zero: 0.00025 is shown with
    // five, 2.5 with one.
    int decimals = 1;
    if (t < 0.001)
        decimals = 5;
    else if (t < 0.01)
        decimals = 4;
    else if (t < 0.1)
        decimals = 3;
    else if (t < 1.0)
        decimals = 2;
    return QString("%1 s").arg(t, 0, 'f', decimals);
}

QString exifTooltipText(const photoInfo_t &p, const QString &name)
{
    const exifInfo_t &e = p.exif;
    // Rich text: the name and the EXIF texts (the camera's own) are escaped.
    auto item = [](const QString &caption, const QString &value) {
        return "<b>" + caption + ": </b>" + htmlText(value);
    };
    QStringList lines;
    // The length is limited to the size of the field, because an EXIF text may fill its field
    // without a closing zero.
    lines << item(QObject::tr("Camera"), QString::fromLatin1(e.make, int(qstrnlen(e.make, sizeof e.make))) + " " +
                                              QString::fromLatin1(e.model, int(qstrnlen(e.model, sizeof e.model))));
    const knownFacts_t known = knownFacts(e);
    lines << item(QObject::tr("Exposure time"),
                  known.time ? formatExposureTime(e.exposureTime, e.exposureNumerator, e.exposureDenominator)
                             : unknownText());
    lines << item("ISO", known.iso ? QString::number(e.iso) : unknownText());
    lines << item(QObject::tr("F-number"), known.aperture ? QString::number(double(e.fNumber), 'f', 1) : unknownText());
    lines << item("AEB EV", QString::number(double(e.exposureBias), 'f', 2));
    lines << item(QObject::tr("Timestamp"), QString::fromLatin1(e.dateTime, int(qstrnlen(e.dateTime, sizeof e.dateTime))));
    lines << item(QObject::tr("Focal length"), QObject::tr("%1 mm (35mm equivalent: %2 mm)")
                                                   .arg(double(e.focalLength), 0, 'f', 0)
                                                   .arg(double(e.focalLength35), 0, 'f', 0));
    lines << item(QObject::tr("White balance"), e.whiteBalance ? QObject::tr("Manual") : QObject::tr("Auto"));
    lines << item(QObject::tr("Light source"), QString::fromLatin1(exifLightSourceName(e.lightSource)));
    return "<b><font size='4'><i>" + htmlText(name) + "</i></font></b><br>" + lines.join("<br>");
}

void thumbnailItem::mouseReleaseEvent(QMouseEvent *event)
{
    emit itemSelected(photoId);
    QLabel::mouseReleaseEvent(event);
}

void clickableLabel2::mouseReleaseEvent(QMouseEvent *event)
{
    // Returning here leaves the event accepted, so other buttons stop at the label. After a left
    // click the base handler of a plain label ignores the event, and Qt passes it on to the row;
    // that is how a click on the name selects a row in mode 1.
    if (event->button() != Qt::LeftButton)
        return;
    emit clicked();
    QLabel::mouseReleaseEvent(event);
}

// The row starts without a parent, so it belongs to nobody until a layout or widget takes it. A
// null source is allowed: the record then keeps its defaults and the thumbnail stays an empty 32
// by 32 square.
imageItem::imageItem(int mode, const photoInfo_t *source, QWidget *, const imageItemMarks_t &marks)
    : QFrame(nullptr), rowMode(mode)
{
    setProperty("imageItem", true);
    auto *layout = new QHBoxLayout(this);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    if (source)
        keepRecord(*source);
    // Must follow keepRecord and come before the thumbnail and beforeAction are made, since both
    // store their own copy of the id. Later records given to setInfo should therefore be of the
    // same photo.
    photoId = photo.id;

    thumbnail = new thumbnailItem(photoId);
    thumbnail->setCursor(Qt::PointingHandCursor);
    thumbnail->setFixedSize(32, 32);
    const QPixmap pixmap = scaledThumbnail(thumbImage);
    if (!pixmap.isNull()) {
        thumbnail->setPixmap(pixmap);
        // The label takes the logical size: 120 by 90 device pixels at a ratio of 1.5 give 80 by
        // 60.
        thumbnail->setFixedSize(pixmap.size() / pixmap.devicePixelRatio());
    }
    connect(thumbnail, &thumbnailItem::itemSelected, this, &imageItem::itemSelected);
    layout->addWidget(thumbnail);

    const QString path = displayPathOf(photo.filePath);
    shownName = QFileInfo(path).fileName();

    auto *column = new QVBoxLayout();
    layout->addLayout(column);
    const bool iconMarker = marks.eraserMarker || marks.fantasyMarker;
    if (mode == 1) {
        // If both markers are set, the eraser wins. Either one replaces the photo's picture and
        // leaves colorMark null.
        if (marks.eraserMarker) {
            thumbnail->setPixmap(QPixmap(":/resources/eraser.png"));
        } else if (marks.fantasyMarker) {
            thumbnail->setPixmap(QPixmap(":/resources/fantasy.png"));
        } else {
            colorMark = new colorSample(false, false);
            colorMark->setProperty("myFrame", true);
            // Index 1 puts the color mark between the thumbnail and the text column, which was
            // added before it.
            layout->insertWidget(1, colorMark);
        }
        nameLabel = new clickableLabel2(shownName);
        // Without this, QLabel would guess the format and could read a file name with angle
        // brackets as rich text.
        nameLabel->setTextFormat(Qt::PlainText);
        nameLabel->setToolTip(plainToolTip(path));
        column->addWidget(nameLabel);
        setCursor(Qt::PointingHandCursor);
    } else if (marks.hdrEntry) {
        if (!marks.hdrUpToDate) {
            nameLabel = new clickableLabel2(tr("Parameters were changed, HDR image is not up-to-date"));
            nameLabel->setWordWrap(true);
            nameLabel->setFixedWidth(int(135 * uiScale()));
            nameLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
            nameLabel->setAlignment(Qt::AlignHCenter);
            nameLabel->setCursor(Qt::PointingHandCursor);
            // An explicit hide lasts when the row itself is shown, so the notice appears only once
            // show is called on nameLabel.
            nameLabel->hide();
            connect(nameLabel, &clickableLabel2::clicked, this, &imageItem::hdrParamsChangedClicked);
            column->addWidget(nameLabel);
            layout->addStretch();
            auto *icon = new QLabel();
            icon->setPixmap(QPixmap(":/resources/generateHDR.png"));
            layout->addWidget(icon);
        } else {
            nameLabel = new clickableLabel2(shownName);
            nameLabel->setTextFormat(Qt::PlainText);
            column->addWidget(nameLabel);
        }
        thumbnail->setToolTip("HDR");
    } else {
        includeBox = new QCheckBox(shownName);
        includeBox->setToolTip(plainToolTip(path));
        // Checked before the signal is connected, so building a row reports no state change.
        includeBox->setChecked(true);
        includeBox->setFocusPolicy(Qt::NoFocus);
        connect(includeBox, &QCheckBox::stateChanged, this, &imageItem::itemStateChangedSlot);
        column->addWidget(includeBox);
    }

    const bool tiffHdr = QFileInfo(photo.filePath).suffix().toLower() == "tif";
    // Ordinary photos get the EXIF tooltip. An HDR entry gets it only when it is up to date and
    // its file has the suffix "tif" in upper or lower case; otherwise it keeps the "HDR" text set
    // above. Rows with an icon marker are left out.
    if (!(marks.hdrEntry && !tiffHdr) && !(marks.hdrEntry && !marks.hdrUpToDate) && !iconMarker)
        thumbnail->setToolTip(exifTooltipText(photo, QFileInfo(photo.filePath).fileName()));

    auto *facts = new QHBoxLayout();
    column->addLayout(facts);
    // Collects the labels in display order and returns the new one, so that a caller can add to
    // it, as the AEB EV fact does with its tooltip.
    auto addFact = [&](const QString &text) {
        auto *label = new QLabel(text);
        label->setProperty("exifLabel", true);
        facts->addWidget(label);
        exifLabels.append(label);
        return label;
    };
    if (mode == 1) {
        addFact(QString("EV %1").arg(photo.ev, 0, 'f', 2));
        facts->addStretch();
    } else {
        facts->setSpacing(3);
        addFact(exposureText());
        const knownFacts_t known = knownFacts(photo.exif);
        addFact(QString("ISO %1").arg(known.iso ? QString::number(photo.exif.iso) : unknownText()));
        addFact(QString("F %1").arg(known.aperture ? QString::number(double(photo.exif.fNumber), 'f', 1)
                                                   : unknownText()));
        addFact(QString("%1").arg(double(photo.exif.exposureBias), 0, 'f', 2))->setToolTip("AEB EV");
        facts->addStretch();
        if (!marks.hdrEntry) {
            evSlider = new slider("EV:", slider::EditMode, 0, 2, QString(), -99, 99, 0, 0.01);
            evSlider->setFocusPolicy(Qt::NoFocus);
            if (evSlider->sliderWidget())
                evSlider->sliderWidget()->setRange(-600, 600);
            column->addWidget(evSlider);
        }
    }

    beforeAction = new QAction(this);
    beforeAction->setCheckable(true);
    beforeAction->setProperty("id", photoId);
    // The triggered signal comes from activating the action, not from setChecked, so code can
    // change the check mark without selecting the row.
    connect(beforeAction, &QAction::triggered, this, &imageItem::beforeTriggered);
}

imageItem::~imageItem() = default;

// Call it with a project record, not with the row's own record(): the thumbnail pointer there is
// already null, so thumbImage would become empty.
void imageItem::keepRecord(const photoInfo_t &source)
{
    photo = source;
    // copy() duplicates the pixels; plain assignment of a QImage would share them with the
    // project's image.
    thumbImage = source.thumbnail ? source.thumbnail->copy() : QImage();
    // The copy shares the project's buffers; the row uses none of them, so
    // it forgets them and cannot reach freed memory later.
    photo.thumbnail = nullptr;
    photo.preview = nullptr;
    photo.mask = nullptr;
    photo.mergeBuffer = nullptr;
    // The loop variable is a reference to the pointer, so the array entries themselves are
    // cleared. The buffers are not freed, as they belong to the project.
    for (double *&t : photo.workTables)
        t = nullptr;
    for (QTemporaryFile *&f : photo.tempFiles)
        f = nullptr;
    photo.exif.stripOffsets = nullptr;
    photo.exif.stripByteCounts = nullptr;
    // The counts go to zero with their pointers, so a loop over the strips finds nothing to read.
    photo.exif.stripCount = 0;
    photo.exif.stripByteCountCount = 0;
}

QString imageItem::exposureText() const
{
    if (!knownFacts(photo.exif).time)
        return unknownText();
    return formatExposureTime(photo.exif.exposureTime, photo.exif.exposureNumerator, photo.exif.exposureDenominator);
}

QPixmap imageItem::shownThumbnail() const
{
    return thumbnail->pixmap(Qt::ReturnByValue);
}

void imageItem::setInfo(const photoInfo_t &source)
{
    keepRecord(source);
    drawThumbnail();
}

void imageItem::drawThumbnail()
{
    const bool isIncluded = included();
    // Starts from the unmarked image each time, so crosses do not pile up and including the photo
    // again removes the cross.
    QPixmap pixmap = scaledThumbnail(thumbImage);
    // With no thumbnail in the record, the label keeps what it showed before.
    if (pixmap.isNull())
        return;
    const double r = pixmap.devicePixelRatio();
    // Painting uses logical coordinates because the pixmap carries its ratio. With 120 device
    // pixels at 1.5, w is 80 and the first stroke runs from x = 3 to x = 77.
    const int w = int(pixmap.width() / r), h = int(pixmap.height() / r);
    if (!isIncluded) {
        // The painter lives only in this block: it must have finished before the pixmap is handed
        // to the label.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(0.6);
        QPen pen(Qt::red, 3);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(3, 3, w - 3, h - 3);
        painter.drawLine(w - 3, 3, 3, h - 3);
    }
    thumbnail->setFixedSize(w, h);
    thumbnail->setPixmap(pixmap);
}

void imageItem::itemStateChangedSlot(int state)
{
    // The box has already changed, so included() gives the new state, and receivers of the signal
    // find the thumbnail up to date.
    drawThumbnail();
    emit itemStateChanged(photoId, state);
}

void imageItem::beforeTriggered()
{
    emit itemSelected(photoId);
}

void imageItem::mouseReleaseEvent(QMouseEvent *event)
{
    // In mode 0 a click on the row's free area selects nothing; the thumbnail and beforeAction do
    // that.
    if (rowMode == 1)
        emit itemSelected(photoId);
    QFrame::mouseReleaseEvent(event);
}

void imageItem::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (!property("imageItemSelected").toBool())
        return;
    const double w = std::max(1, width());
    // Gradient stops are fractions of the width, so a bar of 7 pixels has to be recomputed when
    // the width changes: at 350 pixels p1 is 0.02. The second stop lies just 0.001 further on,
    // which gives the bar a sharp edge.
    const double p1 = 7.0 / w;
    const double p2 = p1 + 0.001;
    // Swapping the ends of the gradient puts stop 0, and with it the green bar, at the right.
    const QString direction = mirrored ? "x1: 1, y1: 0, x2: 0, y2: 0" : "x1: 0, y1: 0, x2: 1, y2: 0";
    const QString sheet = buildStyleSheet(
        QString("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( %1, stop: 0 #28b253, "
                "stop: %2 #189243, stop: %3 #505050);border: 1px solid #222222;padding: 1px;border-radius: 3px;}")
            .arg(direction)
            .arg(p1)
            .arg(p2));
    // A new sheet restyles the item and every child: only when it differs
    // (a layout pass resizes the items several times, mostly to one width).
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}
