// The photo-list row: exposure text, EXIF tooltip, the include box crossing
// the thumbnail out, the selection bar, and the row's own thumbnail copy.

#include "project/photoInfo.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "widgets/imageItem.h"
#include "widgets/slider.h"

#include <QAction>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QApplication>
#include <cstring>

namespace {

// Builds one consistent record: 10/2500 equals the 0.004 s exposure time. The thumbnail pointer is
// stored as given, so the caller keeps ownership of the image, and null is allowed for a record
// without one.
photoInfo_t samplePhoto(int id, QImage *thumb)
{
    photoInfo_t p;
    p.id = id;
    p.filePath = "/photos/bracket/IMG_0001.JPG";
    std::strcpy(p.exif.make, "Canon");
    std::strcpy(p.exif.model, "EOS 550D");
    std::strcpy(p.exif.dateTime, "2015:08:21 09:11:58");
    p.exif.exposureTime = 0.004f;
    p.exif.exposureNumerator = 10;
    p.exif.exposureDenominator = 2500;
    p.exif.iso = 200;
    p.exif.fNumber = 4.5f;
    p.exif.exposureBias = -2.0f;
    p.exif.focalLength = 18;
    p.exif.focalLength35 = 29;
    p.ev = 1.25;
    p.thumbnail = thumb;
    return p;
}

// Equal red, green and blue make any colour drawn on top easy to detect, which the crossing-out
// test relies on.
QImage greyImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(128, 128, 128));
    return image;
}

} // namespace

TEST(imageItemExposureText, fractionsAndDecimals)
{
    // Each row gives the time, the numerator, the denominator and the expected text. A 0/0
    // fraction leaves just the time to go by, so the decimal form is expected: two significant
    // digits below one second, as 0.05 gives 0.050, and one decimal from one second up, as 30
    // gives 30.0.
    struct row_t {
        double t;
        int n, d;
        const char *text;
    } rows[] = {
        {0.004, 10, 2500, "1/250 s"},
        {0.6667, 2, 3, "0.67 s"},   // 1/1 lies outside t +- 5 %
        {0.99, 99, 100, "1/1 s"},   // 1/1 within 5 % of 0.99
        {1.0, 1, 1, "1.0 s"},       // n = d: decimal
        {30.0, 30, 1, "30.0 s"},
        {0.0005, 0, 0, "0.00050 s"},
        {0.005, 0, 0, "0.0050 s"},
        {0.05, 0, 0, "0.050 s"},
        {0.5, 0, 0, "0.50 s"},
        {0.004, 1, 300, "0.0040 s"}, // 1/300 more than 5 % from 0.004
    };
    for (const row_t &r : rows)
        EXPECT_EQ(formatExposureTime(r.t, r.n, r.d), QString(r.text)) << r.t << " " << r.n << "/" << r.d;
}

TEST(imageItemRow, ordinaryPhotoShowsFactsSliderAndTooltip)
{
    QImage thumb = greyImage(160, 100);
    const photoInfo_t p = samplePhoto(7, &thumb);
    // The first constructor argument picks the kind of row: 0 is used for the photo list and 1,
    // further down, for the deghosting list.
    imageItem row(0, &p);
    EXPECT_TRUE(row.property("imageItem").toBool());
    ASSERT_NE(row.includeBox, nullptr);
    EXPECT_TRUE(row.includeBox->isChecked());
    EXPECT_EQ(row.includeBox->text(), "IMG_0001.JPG");
    EXPECT_EQ(row.includeBox->toolTip(), p.filePath);
    ASSERT_NE(row.evSlider, nullptr);
    EXPECT_EQ(row.evSlider->decimals(), 2);
    // The include box already carries the file name in this kind of row, so no separate name label
    // is expected.
    EXPECT_EQ(row.nameLabel, nullptr);
    QStringList facts;
    for (QLabel *l : row.exifLabels) {
        EXPECT_TRUE(l->property("exifLabel").toBool());
        facts << l->text();
    }
    // Comparing the whole list checks the order as well as the texts. The last entry is the
    // exposure bias of -2.0, not the ev of 1.25 that samplePhoto also sets.
    EXPECT_EQ(facts, (QStringList{"1/250 s", "ISO 200", "F 4.5", "-2.00"}));
    const QString tip = row.thumbnail->toolTip();
    EXPECT_TRUE(tip.startsWith("<b><font size='4'><i>IMG_0001.JPG</i></font></b><br>")) << tip.toStdString();
    for (const char *part : {"<b>Camera: </b>Canon EOS 550D<br>", "<b>Exposure time: </b>1/250 s<br>",
                             "<b>ISO: </b>200<br>", "<b>F-number: </b>4.5<br>", "<b>AEB EV: </b>-2.00<br>",
                             "<b>Timestamp: </b>2015:08:21 09:11:58<br>",
                             "<b>Focal length: </b>18 mm (35mm equivalent: 29 mm)<br>"})
        EXPECT_TRUE(tip.contains(part)) << part;
    // Only the label is checked, because samplePhoto sets no light source. As the last line of the
    // tooltip it must not end with a break, unlike the lines above.
    EXPECT_TRUE(tip.contains("<b>Light source: </b>")) << "last line";
    EXPECT_FALSE(tip.endsWith("<br>"));
    // 80 logical pixels wide, height in proportion.
    EXPECT_EQ(row.thumbnail->width(), 80);
    // The 160 by 100 source is halved to reach a width of 80, which gives 100 * 80 / 160 = 50.
    EXPECT_EQ(row.thumbnail->height(), 50);
    EXPECT_EQ(row.beforeAction->property("id").toInt(), 7);
    EXPECT_TRUE(row.beforeAction->isCheckable());
}

TEST(imageItemRow, keepsItsOwnThumbnailAndNoProjectBuffers)
{
    // Allocated on the heap so that the test can delete it while the row is still alive.
    auto *thumb = new QImage(greyImage(160, 100));
    photoInfo_t p = samplePhoto(3, thumb);
    uint16_t fakePreview[3] = {};
    p.preview = fakePreview;
    imageItem row(0, &p);
    // The project frees its buffers; the row must not depend on them.
    delete thumb;
    p.thumbnail = nullptr;
    // The row's record must hold null for both buffers. A pointer kept here would dangle as soon
    // as the project released its data.
    EXPECT_EQ(row.record().thumbnail, nullptr);
    EXPECT_EQ(row.record().preview, nullptr);
    // Changing the box forces a redraw after the source image is gone, so a row that still used
    // the old pointer would read freed memory here.
    row.includeBox->setChecked(false); // redraws from the row's own copy
    EXPECT_FALSE(row.shownThumbnail().isNull());
}

TEST(imageItemRow, uncheckingCrossesOutAndReportsTheState)
{
    QImage thumb = greyImage(160, 100);
    const photoInfo_t p = samplePhoto(5, &thumb);
    imageItem row(0, &p);
    // The signal carries the photo id and then the box state as a Qt::CheckState number: 0 for
    // unchecked and 2 for checked.
    QSignalSpy spy(&row, &imageItem::itemStateChanged);
    const QImage before = row.shownThumbnail().toImage();
    row.includeBox->setChecked(false);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 5);
    EXPECT_EQ(spy[0][1].toInt(), 0);
    const QImage crossed = row.shownThumbnail().toImage();
    // The diagonal is red now, a corner far from both lines is unchanged.
    const QColor centre = crossed.pixelColor(crossed.width() / 2, crossed.height() / 2);
    // The thumbnail is plain grey, so red can exceed green by this much only where something red
    // was drawn. Both diagonals pass through the centre, which makes it the surest place to look.
    EXPECT_GT(centre.red(), centre.green() + 40);
    EXPECT_EQ(crossed.pixelColor(crossed.width() / 2, 1), before.pixelColor(before.width() / 2, 1));
    row.includeBox->setChecked(true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][1].toInt(), 2);
    // Checking the box again must bring the original pixel back, so the cross may not be painted
    // permanently into the row's own copy.
    EXPECT_EQ(row.shownThumbnail().toImage().pixelColor(crossed.width() / 2, crossed.height() / 2),
              before.pixelColor(before.width() / 2, before.height() / 2));
}

TEST(imageItemRow, selectionBarOnlyForTheSelectedRow)
{
    QImage thumb = greyImage(160, 100);
    const photoInfo_t p = samplePhoto(1, &thumb);
    imageItem row(0, &p);
    row.resize(700, 60);
    // The row is never shown, and Qt delays resize events for hidden widgets. Sending the event
    // directly runs the handler at once, and it is repeated after each change so that the style is
    // worked out from the new values.
    QResizeEvent resize(QSize(700, 60), QSize(600, 60));
    QApplication::sendEvent(&row, &resize);
    EXPECT_TRUE(row.styleSheet().isEmpty()) << "unselected rows keep their style";
    row.setProperty("imageItemSelected", true);
    QApplication::sendEvent(&row, &resize);
    EXPECT_TRUE(row.styleSheet().contains("x1: 0, y1: 0, x2: 1, y2: 0")) << row.styleSheet().toStdString();
    // The two stops lie almost together, which makes a hard edge instead of a blend. On a row 700
    // wide the coloured bar takes about 1 %, or 7 pixels.
    EXPECT_TRUE(row.styleSheet().contains("stop: 0.01 #189243, stop: 0.011 #505050"));
    row.mirrored = true;
    QApplication::sendEvent(&row, &resize);
    // Mirroring swaps the start and end of the gradient, so the bar moves to the right edge while
    // the stops stay the same.
    EXPECT_TRUE(row.styleSheet().contains("x1: 1, y1: 0, x2: 0, y2: 0"));
}

TEST(imageItemRow, hdrEntryAndDeghostingRows)
{
    photoInfo_t p;
    p.id = imageItem::HDR_ITEM_ID;
    p.filePath = "/out/merged.hdr";
    // An HDR entry is requested through the marks, not through the row kind, which stays 0. It
    // offers nothing to include and no EV to adjust.
    imageItemMarks_t hdr;
    hdr.hdrEntry = true;
    imageItem hdrRow(0, &p, nullptr, hdr);
    EXPECT_EQ(hdrRow.includeBox, nullptr);
    EXPECT_EQ(hdrRow.evSlider, nullptr);
    EXPECT_EQ(hdrRow.thumbnail->toolTip(), "HDR");
    hdr.hdrUpToDate = false;
    imageItem stale(0, &p, nullptr, hdr);
    ASSERT_NE(stale.nameLabel, nullptr);
    EXPECT_EQ(stale.nameLabel->text(), "Parameters were changed, HDR image is not up-to-date");
    // The row itself is never shown, so isVisible would be false in any case. isVisibleTo tells
    // whether the label would appear along with its row, and it must start hidden.
    EXPECT_FALSE(stale.nameLabel->isVisibleTo(&stale));
    QSignalSpy notice(&stale, &imageItem::hdrParamsChangedClicked);
    // The label's signal is emitted directly, so this checks that the row forwards it without
    // needing the label on screen.
    emit stale.nameLabel->clicked();
    EXPECT_EQ(notice.count(), 1);

    // Deghosting list: a name label, an EV caption and a colour mark; a
    // release anywhere on the row selects it.
    p.id = 4;
    p.filePath = "/photos/a.jpg-lmpx";
    p.ev = -1.5;
    imageItem ghostRow(1, &p);
    ASSERT_NE(ghostRow.nameLabel, nullptr);
    // The "-lmpx" ending is dropped from the displayed name, so "a.jpg-lmpx" reads "a.jpg".
    EXPECT_EQ(ghostRow.nameLabel->text(), "a.jpg");
    EXPECT_NE(ghostRow.colorMark, nullptr);
    ASSERT_EQ(ghostRow.exifLabels.size(), 1);
    EXPECT_EQ(ghostRow.exifLabels.first()->text(), "EV -1.50");
    QSignalSpy selected(&ghostRow, &imageItem::itemSelected);
    // No press comes before the release, so selection has to depend on the release alone. The
    // signal then carries the photo id, 4.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&ghostRow, &release);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toInt(), 4);
    imageItemMarks_t eraser;
    eraser.eraserMarker = true;
    imageItem marked(1, &p, nullptr, eraser);
    // The eraser marker takes the place of the colour mark, and its thumbnail has no tooltip,
    // although the same record is used as for the row above.
    EXPECT_EQ(marked.colorMark, nullptr);
    EXPECT_TRUE(marked.thumbnail->toolTip().isEmpty()) << "no EXIF tooltip with an icon marker";
}

// What the camera did not record reads "unknown" in the row and the tooltip,
// never a made-up value: a RAW file without exposure data comes from the
// decoder as 1 s at f/1.0 with ISO 0, a missing aperture as f/1.0.
TEST(imageItemRow, unrecordedExposureFactsReadUnknown)
{
    // The first and last cases share 1 s at f/1.0 and differ only in ISO, so the ISO value decides
    // whether these numbers count as recorded. A missing ISO alone does not discard the others:
    // "noIso" keeps 1/250 s and F 4.5.
    struct {
        const char *name;
        float time;
        int iso;
        float fNumber;
        QStringList facts;
        QStringList tipParts;
    } const cases[] = {
        {"rawWithoutExif", 1.0f, 0, 1.0f, {"unknown", "ISO unknown", "F unknown"},
         {"<b>Exposure time: </b>unknown<br>", "<b>ISO: </b>unknown<br>", "<b>F-number: </b>unknown<br>"}},
        {"nothingAtAll", 0.0f, 0, 0.0f, {"unknown", "ISO unknown", "F unknown"},
         {"<b>Exposure time: </b>unknown<br>", "<b>ISO: </b>unknown<br>", "<b>F-number: </b>unknown<br>"}},
        {"noIso", 0.004f, 0, 4.5f, {"1/250 s", "ISO unknown", "F 4.5"},
         {"<b>Exposure time: </b>1/250 s<br>", "<b>ISO: </b>unknown<br>", "<b>F-number: </b>4.5<br>"}},
        {"noTime", 0.0f, 200, 5.6f, {"unknown", "ISO 200", "F 5.6"},
         {"<b>Exposure time: </b>unknown<br>", "<b>ISO: </b>200<br>"}},
        // A real second at f/1.0 with its ISO stays as recorded.
        {"oneSecondAtF1", 1.0f, 100, 1.0f, {"1.0 s", "ISO 100", "F 1.0"},
         {"<b>Exposure time: </b>1.0 s<br>", "<b>ISO: </b>100<br>", "<b>F-number: </b>1.0<br>"}},
    };
    QImage thumb = greyImage(160, 100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        photoInfo_t p = samplePhoto(3, &thumb);
        p.exif.exposureTime = c.time;
        // The f suffix matters: the stored float equals 0.004f exactly but would not equal the
        // double 0.004. The other cases get 0/0, so no fraction left over from samplePhoto can
        // affect their text.
        p.exif.exposureNumerator = c.time == 0.004f ? 1 : 0;
        p.exif.exposureDenominator = c.time == 0.004f ? 250 : 0;
        p.exif.iso = c.iso;
        p.exif.fNumber = c.fNumber;
        imageItem row(0, &p);
        QStringList facts;
        for (QLabel *l : row.exifLabels)
            facts << l->text();
        // The fourth fact, the exposure bias, is the same in every case and is left out. Joining
        // the texts makes a failure print all three together.
        EXPECT_EQ(facts.mid(0, 3).join(" | ").toStdString(), c.facts.join(" | ").toStdString());
        const QString tip = row.thumbnail->toolTip();
        for (const QString &part : c.tipParts)
            EXPECT_TRUE(tip.contains(part)) << part.toStdString() << " in " << tip.toStdString();
    }
}

// A file name, a folder or an EXIF text that looks like markup shows as it
// is in the row's name, its tooltips and its EXIF tooltip.
TEST(imageItemRow, namesAndExifTextsShowAsGiven)
{
    for (const QString &name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        photoInfo_t p = samplePhoto(3, nullptr);
        // The name serves as both folder and file name, so the full path in the tooltip is tested
        // with markup in either place.
        p.filePath = "/photos/" + name + "/" + name + ".jpg";
        const QByteArray make = name.toLatin1();
        // The copy stops one byte short of the field, so a long name cannot overrun it. The camera
        // check below expects the complete name, so names from hostileNames must fit the field and
        // be representable in Latin-1.
        std::strncpy(p.exif.make, make.constData(), sizeof p.exif.make - 1);
        imageItem row(0, &p);
        ASSERT_NE(row.includeBox, nullptr);
        EXPECT_EQ(row.includeBox->text(), name + ".jpg");
        // Tooltips are compared in the form shownToolTip returns, where lines are separated by \n,
        // because the raw string may contain escaping.
        EXPECT_EQ(shownToolTip(row.includeBox->toolTip()), p.filePath);
        const QString tip = shownToolTip(row.thumbnail->toolTip());
        EXPECT_TRUE(tip.startsWith(name + ".jpg\n")) << tip.toStdString();
        EXPECT_TRUE(tip.contains("Camera: " + name + " EOS 550D\n")) << tip.toStdString();

        // The deghosting row shows the name in a label instead of a check box, so the same record
        // has to pass through that path too.
        imageItem ghostRow(1, &p);
        ASSERT_NE(ghostRow.nameLabel, nullptr);
        EXPECT_EQ(shownLabelText(ghostRow.nameLabel), name + ".jpg");
        EXPECT_EQ(shownToolTip(ghostRow.nameLabel->toolTip()), p.filePath);
    }
}
