// The lens-correction dialog, opened from the Generate HDR dialog's lens
// "Manual" button in the real window: a barrel-distorted grid comes out
// straight (photos and merged image), Cancel and a failed correction leave
// the photos as they were, the lens "Undo" restores them exactly, the focal
// length follows the chosen lens, the menus list the database, and the real
// airport bracket is identified from its EXIF data.

#include "../mainwindow/windowFixture.h"

#include "hdr/geometryPhotoFiles.h"
#include "hdr/lensCorrection.h"
#include "hdr/lensfunDb.h"
#include "hdr/projectGeometry.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "hdrdialogs/lensCorrectionDialog.h"
#include "hdrdialogs/manualAlignment.h"
#include "hdrdialogs/manualDeghost.h"
#include "mainwindow/windowProjectFiles.h"
#include "platform/resourceShortage.h"
#include "views/ghostRemovalWorkspace.h"
#include "views/lensCorrectionView.h"
#include "views/manualAlignmentView.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/clickableLabel.h"
#include "widgets/imageItem.h"
#include "widgets/programOptions.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"
#include "heapInUse.h"
#include "windowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <malloc.h>
#include <thread>
#include <vector>

namespace {


// The lenses the focal-length cases choose, in the user's own database file.
const char *userLensesXml = R"(<lensdatabase version="1">
    <lens>
        <maker>Testmaker</maker>
        <model>Test Zoom 10-20mm f/4</model>
        <mount>Generic</mount>
        <focal min="10" max="20"/>
        <calibration>
            <distortion model="poly3" focal="12" k1="-0.01"/>
            <distortion model="poly3" focal="18" k1="0.01"/>
        </calibration>
    </lens>
    <lens>
        <maker>Testmaker</maker>
        <model>Test Uncalibrated 35-70mm f/4</model>
        <mount>Generic</mount>
        <focal min="35" max="70"/>
    </lens>
    <lens>
        <maker>Testmaker</maker>
        <model>Test Uncalibrated Prime 50mm f/2</model>
        <mount>Generic</mount>
        <focal value="50"/>
    </lens>
    <lens>
        <maker>Testmaker</maker>
        <model>Test Nothing Known</model>
        <mount>Generic</mount>
    </lens>
    <lens>
        <maker>Test &amp; Co</maker>
        <model>Macro &amp; Close-up 60mm</model>
        <mount>Generic</mount>
        <focal value="60"/>
    </lens>
    <lens>
        <maker>Othermaker</maker>
        <model>Other Mount 24mm</model>
        <mount>Nowhere Mount</mount>
        <focal value="24"/>
    </lens>
</lensdatabase>
)";

constexpr int GRID_W = 480, GRID_H = 320;
constexpr double GRID_K1 = -0.03; // 3rd-order coefficient that undoes the barrel

// A grid of dark lines every 32 pixels (two wide, through the centre's
// rows and columns offset by 16) seen through a barrel-distorting lens: the
// photo at q shows the grid at p where q = c + (p - c) * (k1 r^2 + 1 - k1),
// r the normalised radius of p; correcting with k1 straightens it again.
// Three exposures of it, without EXIF.
QStringList barrelGridBracket()
{
    lensCalibData calib;
    calib.lens.aspectRatio = 1.5;
    calib.cropFactorRatio = 1.0;
    const double g = lensRadiusFactor(GRID_W, GRID_H, calib);
    const double cx = GRID_W * 0.5, cy = GRID_H * 0.5;
    std::vector<uint8_t> dark(size_t(GRID_W) * GRID_H);
    for (int y = 0; y < GRID_H; ++y)
        for (int x = 0; x < GRID_W; ++x) {
            const double rq = std::hypot(x - cx, y - cy) * g;
            double rp = rq; // solve rq = rp * (k1 rp^2 + 1 - k1) for rp
            for (int i = 0; i < 30; ++i) {
                const double f = GRID_K1 * rp * rp * rp + (1 - GRID_K1) * rp - rq;
                const double d = 3 * GRID_K1 * rp * rp + (1 - GRID_K1);
                rp -= f / d;
            }
            const double scale = rq > 0 ? rp / rq : 1.0;
            const double px = cx + (x - cx) * scale, py = cy + (y - cy) * scale;
            auto onLine = [](double v) {
                const double m = std::fmod(std::fmod(v + 16.0, 32.0) + 32.0, 32.0);
                return m < 2.0;
            };
            dark[size_t(y) * GRID_W + x] = onLine(px) || onLine(py);
        }
    const QString dir = testSupport::freshDir("grid");
    QStringList files;
    const double gains[3] = {0.35, 0.6, 1.0};
    for (int i = 0; i < 3; ++i) {
        QImage image(GRID_W, GRID_H, QImage::Format_RGB32);
        for (int y = 0; y < GRID_H; ++y)
            for (int x = 0; x < GRID_W; ++x) {
                const int v = dark[size_t(y) * GRID_W + x] ? 20 : int(240 * gains[i]);
                image.setPixel(x, y, qRgb(v, v, v));
            }
        const QString path = dir + QString("/grid_%1.png").arg(i);
        image.save(path);
        files << path;
    }
    return files;
}

// Three exposures (gains 0.35, 0.6, 1.0) of one flat colour with a darker
// frame line one tenth in from the border, w x h, without EXIF.
QStringList flatBracket(const QString &name, int w, int h, QColor colour)
{
    const QString dir = testSupport::freshDir(name);
    QStringList files;
    const double gains[3] = {0.35, 0.6, 1.0};
    for (int i = 0; i < 3; ++i) {
        QImage image(w, h, QImage::Format_RGB32);
        const QColor c(int(colour.red() * gains[i]), int(colour.green() * gains[i]), int(colour.blue() * gains[i]));
        image.fill(c);
        QPainter painter(&image);
        painter.setPen(QPen(c.darker(200), 3));
        painter.drawRect(w / 10, h / 10, w * 8 / 10, h * 8 / 10);
        painter.end();
        const QString path = dir + QString("/flat_%1.png").arg(i);
        image.save(path);
        files << path;
    }
    return files;
}

// The zoom step that shows the whole photo in the lens dialog's preview.
int fitStep(lensCorrection *lc)
{
    return zoomWidget::fitStepIndex(zoomWidget::zoomSteps(), probe::find<lensCorrectionWorkspace>(*lc, "view")->fitScale(), -1);
}

// Waits until the dialog is on the screen and its preview has been painted
// (the canvas is made by the first paint).
void showPreview(lensCorrection *lc)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(lc));
    probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->repaint();
    probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->redraw(false);
}

// The most frequent green sample in the middle quarter of the preview (the
// photo's flat ground; the grid's lines and the centre marker are few).
int middleGreen(lensCorrection *lc)
{
    showPreview(lc);
    const QImage &picture = probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->picture();
    int count[256] = {};
    for (int y = picture.height() * 3 / 8; y < picture.height() * 5 / 8; ++y)
        for (int x = picture.width() * 3 / 8; x < picture.width() * 5 / 8; ++x)
            ++count[qGreen(picture.pixel(x, y))];
    return int(std::max_element(count, count + 256) - count);
}

// How far the topmost horizontal line wanders up and down across the middle
// 80 % of the width (pixels): the line is found in the middle column, then
// followed column by column outwards (its dark run within a few pixels of
// where it was); columns where a vertical line crosses it, and specks the
// resampling leaves beside the crossings, are left out.
double topLineBend(int width, int height, const std::function<double(int x, int y)> &value)
{
    // The dark run [top, bottom] nearest to around within +-radius rows.
    auto darkRun = [&](int x, int from, int to, double &centre) {
        int top = -1, bottom = -1;
        for (int y = std::max(0, from); y <= std::min(height - 1, to); ++y)
            if (value(x, y) < 0.5) {
                if (top < 0)
                    top = y;
                bottom = y;
            } else if (top >= 0) {
                break;
            }
        if (top < 0 || bottom - top > 4)
            return false;
        double sum = 0, weight = 0;
        for (int y = std::max(0, top - 1); y <= std::min(height - 1, bottom + 1); ++y) {
            const double w = 1.0 - std::clamp(value(x, y), 0.0, 1.0);
            sum += w * y;
            weight += w;
        }
        centre = sum / weight;
        return true;
    };
    const int mid = width / 2 + 8; // beside the middle vertical line
    double start = 0;
    if (!darkRun(mid, 1, height / 3, start))
        return 1e9;
    double lo = start, hi = start;
    int columns = 1;
    for (int dir : {-1, 1}) {
        double at = start;
        for (int x = mid + dir; x >= width / 10 && x < width * 9 / 10; x += dir) {
            double centre = 0;
            // A vertical line crossing, or a stray dark speck, is no part of
            // the line: the line itself moves a fraction of a pixel a column.
            if (!darkRun(x, int(at) - 4, int(at) + 4, centre) || std::fabs(centre - at) > 1.5)
                continue;
            at = centre;
            lo = std::min(lo, centre);
            hi = std::max(hi, centre);
            ++columns;
        }
    }
    return columns > width / 3 ? hi - lo : 1e9;
}

// The photo's current full-size image (16-bit RGB), as stored in its session file.
std::vector<uint16_t> photoPixels(const photoInfo_t &photo, int width, int height)
{
    std::vector<uint16_t> pixels(size_t(width) * height * 3);
    if (!readPhotoImage(photo, pixels.data(), int64_t(pixels.size() * sizeof(uint16_t))))
        pixels.clear();
    return pixels;
}

double photoBend(const processingProject &p, int k)
{
    const std::vector<uint16_t> px = photoPixels(p.photos[k], p.width, p.height);
    if (px.empty())
        return 1e9;
    // Normalised by the photo's own white.
    const double white = *std::max_element(px.begin(), px.end());
    return topLineBend(p.width, p.height, [&](int x, int y) {
        return px[(size_t(y) * p.width + x) * 3 + 1] / white;
    });
}

// Clicks button; once the modal dialog it opens shows, inside() acts in it.
// A zero timer is not enough: the click's slot may run the event loop before
// its dialog shows (the lens dialog asks exiftool for the camera and lens,
// and waits for a busy exiftool with the loop running), and inside() would
// then act before the dialog is there and leave it open for good.
void clickAndAct(QAbstractButton *button, const std::function<void()> &inside)
{
    QWidget *const before = QApplication::activeModalWidget();
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (acted || !modal || modal == before || !modal->isVisible())
            return;
        acted = true;
        poll.stop();
        inside();
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton);
    poll.stop();
    EXPECT_TRUE(acted) << "the click opened no dialog";
}

// Types a value into a slider's edit field, as a person does.
void typeValue(slider *s, double v)
{
    ASSERT_TRUE(s->isVisible());
    clickableLabel *label = s->findChild<clickableLabel *>();
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_TRUE(s->spinBox()->isVisible());
    s->spinBox()->selectAll();
    QTest::keyClicks(s->spinBox(), QString::number(v, 'f', s->decimals()));
    QTest::keyClick(s->spinBox(), Qt::Key_Return);
}

// A menu entry's or button's text as it is shown: "&" marks the shortcut
// letter and is not shown, "&&" shows one "&" (Qt's own reading of it).
QString shown(const QString &text)
{
    return QAction(text, nullptr).iconText();
}

// Chooses an entry of one of the dialog's menus (maker submenu, then model)
// the way a person does, by the texts shown: the button opens the menu, the
// entry is triggered.
bool chooseFromMenu(QPushButton *button, QMenu *menu, const QString &maker, const QString &model)
{
    QTest::mouseClick(button, Qt::LeftButton);
    for (QAction *m : menu->actions()) {
        if (!m->menu() || shown(m->text()) != maker)
            continue;
        for (QAction *a : m->menu()->actions())
            if (shown(a->text()) == model) {
                menu->hide();
                a->trigger();
                return true;
            }
    }
    menu->hide();
    return false;
}

QStringList menuEntries(QMenu *menu, const QString &maker)
{
    QStringList entries;
    for (QAction *m : menu->actions())
        if (m->menu() && shown(m->text()) == maker)
            for (QAction *a : m->menu()->actions())
                entries << shown(a->text());
    return entries;
}

class lensDialogTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        const QString user = testSupport::freshDir("userFolder");
        options->installer.userFolder = user;
        QDir().mkpath(user + LENSFUN_USER_SUBFOLDER);
        testSupport::writeFile(user + LENSFUN_USER_SUBFOLDER + "/test-lenses.xml", userLensesXml);
    }
    void TearDown() override
    {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        mainWindowTest::TearDown();
    }
    // Loads the photos into the window; the Generate HDR dialog that opens
    // then runs scenario (shown, as the person sees it) and ends cancelled
    // unless the scenario ended it.
    void runInGenerateHdr(mainWindow &w, const QStringList &files, const std::function<void(generateHDR *)> &scenario)
    {
        bool ran = false;
        generateHDR::setExecHook([&](generateHDR *d) {
            ran = true;
            d->show();
            QApplication::processEvents();
            scenario(d);
            const int result = d->result();
            d->hide();
            return result;
        });
        w.show();
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        EXPECT_TRUE(ran);
    }
    // Opens the lens dialog with the lens "Manual" button and acts in it;
    // the dialog is cancelled afterwards when inside() left it open.
    void inLensDialog(generateHDR *d, const std::function<void(lensCorrection *)> &inside)
    {
        lensCorrection *lc = d->lensCorrectionDialog();
        ASSERT_NE(lc, nullptr);
        ASSERT_TRUE(probe::find<QPushButton>(*d, "lensManualButton")->isEnabled());
        clickAndAct(probe::find<QPushButton>(*d, "lensManualButton"), [&] {
            ASSERT_TRUE(lc->isVisible());
            inside(lc);
            if (lc->isVisible())
                QTest::mouseClick(probe::find<QPushButton>(*lc, "cancelButton"), Qt::LeftButton);
        });
        if (lc->isVisible())
            lc->done(QDialog::Rejected); // a failed assertion inside
    }
    static QByteArray ghostMaskOf(const processingProject &p)
    {
        return QByteArray(static_cast<const char *>(p.ghostLabelMask.levels[0].data),
                          p.previewWidth * p.previewHeight);
    }
    // One stroke across the ghost view, a quarter down the photos.
    static void strokeAcrossTheGhostView(manualDeghost *g, const processingProject &p)
    {
        ghostRemovalArea *a = probe::find<ghostRemovalWorkspace>(*g, "view")->area;
        const auto pointOf = [a](int x, int y) {
            const int ox = int(std::floor(a->width() / 2.0 - a->centerX * a->scale - a->offsetX));
            const int oy = int(std::floor(a->height() / 2.0 - a->centerY * a->scale - a->offsetY));
            return QPoint(int(std::lround(x * a->scale + ox)), int(std::lround(y * a->scale + oy)));
        };
        const int y = p.previewHeight / 4;
        QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, pointOf(4, y));
        for (int i = 1; i <= 8; i++) {
            const QPoint at = pointOf(4 + (p.previewWidth - 8) * i / 8, y);
            QMouseEvent e(QEvent::MouseMove, at, a->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(a, &e);
        }
        QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, pointOf(p.previewWidth - 4, y));
    }
};

// Manual alignment from the Generate HDR dialog: the first pin of the photo
// to align dragged aside, Apply (the pairs left unset are asked about: the
// window's message answer becomes Yes).
void alignByDraggingTheFirstPin(generateHDR *d, int &messageAnswer)
{
    manualAlignment::setExecHook([&messageAnswer](manualAlignment *m) {
        m->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m));
        manualAlignmentArea *a = probe::find<manualAlignmentWorkspace>(*m, "alignView")->area;
        const QPointF pin = a->pinList()[0];
        const QPoint from = a->imageToView(int(pin.x()), int(pin.y()));
        QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 4; i++) {
            const QPoint at = from + QPoint(4 * i, 3 * i);
            QMouseEvent e(QEvent::MouseMove, at, a->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(a, &e);
        }
        QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, from + QPoint(16, 12));
        messageAnswer = styledMessageBox::Yes;
        QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
        EXPECT_TRUE(waitFor([m] { return !m->isVisible(); }));
        return m->result();
    });
    QTest::mouseClick(probe::find<QPushButton>(*d, "alignManualButton"), Qt::LeftButton);
    manualAlignment::setExecHook(nullptr);
}

const char *const UNKNOWN_LENS_TEXT =
    "Camera and lens models cannot be determined, because of lack of this information in EXIF. Please select them "
    "from the lists to use the correction parameters from the database, or set the distortion and chromatic "
    "aberration correction parameters manually.";

} // namespace

TEST_F(lensDialogTest, aCorrectedBarrelGridIsStraightInThePhotosAndTheMerge)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        processingProject &p = *w.project;
        const double before = photoBend(p, 0);
        EXPECT_GT(before, 4.0) << "the synthetic lens bends the top line";
        inLensDialog(d, [&](lensCorrection *lc) {
            // Photos without EXIF: the Part's message, the simple mode, both corrections on.
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back().text, UNKNOWN_LENS_TEXT);
            EXPECT_EQ(probe::find<QComboBox>(*lc, "modeCombo")->currentIndex(), 1);
            EXPECT_TRUE(probe::find<QGroupBox>(*lc, "distortionGroup")->isChecked());
            EXPECT_EQ(probe::find<QComboBox>(*lc, "distortionModelCombo")->currentData().toInt(), LENS_DIST_POLY3);
            EXPECT_TRUE(probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->hasImage()) << "the preview shows a photo";
            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
            EXPECT_DOUBLE_EQ(lc->parameters().lens.poly3.k1, GRID_K1);
            QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
        });
        EXPECT_EQ(d->lensCorrectionDialog()->result(), QDialog::Accepted);
        EXPECT_TRUE(p.hdrState.lensCorrected);
        EXPECT_EQ(p.photos[0].tempFiles[PHOTO_SLOT_UNCORRECTED] != nullptr, true) << "the uncorrected copy is kept";
        for (int k = 0; k < p.photos.size(); ++k)
            EXPECT_LT(photoBend(p, k), 1.5) << "photo " << k << " (was " << before << ")";
        EXPECT_FALSE(probe::find<QPushButton>(*d, "lensManualButton")->isEnabled()) << "corrected once";
        EXPECT_TRUE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled());

        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        QTest::mouseClick(probe::find<QPushButton>(*d, "generateButton"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([d] { return !d->running(); }));
        ASSERT_TRUE(p.hdrState.hdrPresent);
        const float *hdr = static_cast<const float *>(p.hdrImage.levels[0].data);
        float white = 0;
        for (size_t i = 0; i < size_t(p.width) * p.height * 3; ++i)
            white = std::max(white, hdr[i]);
        const double merged = topLineBend(p.width, p.height, [&](int x, int y) {
            return hdr[(size_t(y) * p.width + x) * 3 + 1] / white;
        });
        EXPECT_LT(merged, 1.5) << "the merged image keeps the lines straight (photos bent by " << before << ")";
        // Lens "Automatic" ticked now, while the photos are corrected.
        const QSignalBlocker quiet(probe::find<QCheckBox>(*d, "lensAutoCheck"));
        probe::find<QCheckBox>(*d, "lensAutoCheck")->setChecked(true);
    });

    // Saved with its photos, which are stored corrected, the project does
    // not ask for the correction again: merged after reopening, it bent the
    // lines a second time, the other way.
    const QString path = testSupport::freshDir("lensProject") + "/grid.lmpx";
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    w.projectFiles->saveProjectSlot(path, false);
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    ASSERT_TRUE(saved.first().first().toBool());
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    mainWindow reopened;
    QSignalSpy loaded(reopened.projectFiles.get(), &windowProjectFiles::projectLoaded);
    reopened.projectFiles->loadProjectSlot(path);
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(loaded.first().first().toBool());
    generateHDR *again = reopened.generateHdrDialog();
    EXPECT_FALSE(probe::find<QCheckBox>(*again, "lensAutoCheck")->isChecked())
        << "the stored photos are corrected already";
    EXPECT_LT(photoBend(*reopened.project, 0), 1.5) << "the stored photo is the corrected one";

    // The reopened project knows its photos are corrected, also after a
    // second save: the lens buttons stay off (ticked by hand, the box bent
    // the photos a second time), and a photo added would be merged
    // uncorrected with them.
    const QString second = testSupport::freshDir("lensProjectAgain") + "/grid-again.lmpx";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        mainWindow again;
        const QString from = round == 0 ? path : second;
        QSignalSpy loadedAgain(again.projectFiles.get(), &windowProjectFiles::projectLoaded);
        again.projectFiles->loadProjectSlot(from);
        ASSERT_TRUE(waitFor([&] { return loadedAgain.count() > 0; }));
        ASSERT_TRUE(loadedAgain.first().first().toBool());
        ASSERT_TRUE(again.project->hdrState.lensCorrectedAsLoaded);
        generateHDR *d = again.generateHdrDialog();
        d->show();
        QApplication::processEvents();
        EXPECT_FALSE(probe::find<QCheckBox>(*d, "lensAutoCheck")->isEnabled());
        EXPECT_FALSE(probe::find<QPushButton>(*d, "lensManualButton")->isEnabled());
        EXPECT_FALSE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled());
        d->hide();
        messages.clear();
        const int photos = int(again.project->photos.size());
        EXPECT_FALSE(again.photos->addImages(barrelGridBracket().mid(0, 1)));
        EXPECT_EQ(int(again.project->photos.size()), photos);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().kind, styledMessageBox::Error);
        EXPECT_TRUE(messages.back().text.contains("saved aligned or lens-corrected")) << messages.back().text.toStdString();
        if (round == 0) {
            QSignalSpy savedAgain(again.projectFiles.get(), &windowProjectFiles::projectSaved);
            again.projectFiles->saveProjectSlot(second, false);
            ASSERT_TRUE(waitFor([&] { return savedAgain.count() > 0; }));
            ASSERT_TRUE(savedAgain.first().first().toBool());
        }
    }
}

// The photo chosen in the window stays chosen when a correction is
// applied (it used to jump to the project's first photo); and with a RAW
// first photo, whose warning line is hidden, Apply and Cancel keep their
// size instead of filling the row (Cancel lay where Apply usually is).
TEST_F(lensDialogTest, theChosenPhotoStaysAndTheButtonsKeepTheirPlace)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        processingProject &p = *w.project;
        ASSERT_GE(p.photos.size(), 3);
        const int chosen = p.photos[1].id;
        w.photos->imageItemChanged(chosen);
        auto selectedId = [&] {
            for (imageItem *row : w.photos->imageItems())
                if (reinterpret_cast<QObject *>(row)->property("imageItemSelected").toBool())
                    return row->id();
            return -1;
        };
        ASSERT_EQ(selectedId(), chosen);

        p.photos[0].isRaw = true; // only the warning line looks at it
        inLensDialog(d, [&](lensCorrection *lc) {
            EXPECT_FALSE(probe::find<QLabel>(*lc, "warningLabel")->isVisible());
            for (QPushButton *b : {probe::find<QPushButton>(*lc, "applyButton"), probe::find<QPushButton>(*lc, "cancelButton")})
                EXPECT_LE(b->width(), 2 * b->sizeHint().width()) << qPrintable(b->text());
            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
            QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
        });
        p.photos[0].isRaw = false;
        ASSERT_TRUE(p.hdrState.lensCorrected);
        EXPECT_EQ(selectedId(), chosen);
    });
}

// Cancel, and a correction that fails half-way (a photo's stored image can
// no longer be read), leave the photos exactly as they were; the failure
// is said and the dialog stays open. A correction that then succeeds is
// taken back exactly by the lens "Undo".
TEST_F(lensDialogTest, cancelAndAFailedCorrectionLeaveThePhotosAndUndoRestoresThem)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        processingProject &p = *w.project;
        std::vector<std::vector<uint16_t>> original, originalPreview;
        const size_t previewSamples = size_t(p.previewWidth) * p.previewHeight * 3;
        for (const photoInfo_t &photo : p.photos) {
            original.push_back(photoPixels(photo, p.width, p.height));
            originalPreview.emplace_back(photo.preview, photo.preview + previewSamples);
        }
        auto unchanged = [&](const char *when) {
            ASSERT_EQ(p.width, GRID_W) << when;
            ASSERT_EQ(p.height, GRID_H) << when;
            for (int k = 0; k < p.photos.size(); ++k) {
                EXPECT_TRUE(photoPixels(p.photos[k], p.width, p.height) == original[size_t(k)])
                    << when << ": photo " << k;
                EXPECT_TRUE(std::equal(originalPreview[size_t(k)].begin(), originalPreview[size_t(k)].end(),
                                       p.photos[k].preview))
                    << when << ": preview " << k;
            }
        };

        inLensDialog(d, [&](lensCorrection *lc) {
            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
            QTest::mouseClick(probe::find<QPushButton>(*lc, "cancelButton"), Qt::LeftButton);
        });
        EXPECT_EQ(d->lensCorrectionDialog()->result(), QDialog::Rejected);
        EXPECT_FALSE(p.hdrState.lensCorrected);
        unchanged("after Cancel");

        // The last photo's stored image is cut short while the dialog is open.
        QTemporaryFile *last = p.photos.last().tempFiles[PHOTO_SLOT_CURRENT];
        ASSERT_NE(last, nullptr);
        ASSERT_TRUE(last->seek(0));
        const QByteArray kept = last->readAll();
        inLensDialog(d, [&](lensCorrection *lc) {
            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
            ASSERT_TRUE(last->resize(kept.size() / 2));
            messages.clear();
            QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
            EXPECT_TRUE(lc->isVisible()) << "not accepted";
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
            EXPECT_EQ(messages[0].text, lc->failureText());
            EXPECT_TRUE(lc->failureText().contains("left as they were")) << qPrintable(lc->failureText());
            EXPECT_TRUE(probe::find<QPushButton>(*lc, "applyButton")->isEnabled()) << "the person can try again";
            ASSERT_TRUE(last->seek(0));
            ASSERT_EQ(last->write(kept), kept.size());
            ASSERT_TRUE(last->flush());
        });
        EXPECT_FALSE(p.hdrState.lensCorrected);
        EXPECT_FALSE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled());
        unchanged("after the failed correction");

        inLensDialog(d, [&](lensCorrection *lc) {
            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
            QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
        });
        ASSERT_TRUE(p.hdrState.lensCorrected);
        ASSERT_TRUE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled());

        // Undo asks first: No keeps the correction, Yes takes it back.
        messageAnswer = styledMessageBox::No;
        QTest::mouseClick(probe::find<QPushButton>(*d, "lensUndoButton"), Qt::LeftButton);
        EXPECT_TRUE(p.hdrState.lensCorrected);
        EXPECT_EQ(messages.back().kind, styledMessageBox::Confirmation);
        messageAnswer = styledMessageBox::Yes;
        QTest::mouseClick(probe::find<QPushButton>(*d, "lensUndoButton"), Qt::LeftButton);
        EXPECT_FALSE(p.hdrState.lensCorrected);
        unchanged("after Undo");
        for (const photoInfo_t &photo : p.photos)
            EXPECT_EQ(photo.tempFiles[PHOTO_SLOT_UNCORRECTED], nullptr);
        EXPECT_FALSE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled());
        EXPECT_TRUE(probe::find<QPushButton>(*d, "lensManualButton")->isEnabled())
            << "the photos can be corrected again";
    });
}

// The focal-length slider's range: the calibrated one, else the lens's own,
// else the control is off (never a range from a calibration that failed).
TEST_F(lensDialogTest, theFocalLengthFollowsTheChosenLens)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) {
            QTest::keyClick(probe::find<QComboBox>(*lc, "modeCombo"), Qt::Key_Up); // "Advanced, with auto detection"
            ASSERT_EQ(probe::find<QComboBox>(*lc, "modeCombo")->currentIndex(), 0);
            QTest::mouseClick(probe::find<QCheckBox>(*lc, "mountFilterCheck"), Qt::LeftButton);
            ASSERT_FALSE(probe::find<QCheckBox>(*lc, "mountFilterCheck")->isChecked());
            const struct {
                const char *model;
                double minimum, maximum;
                bool enabled;
                const char *focalText; // in the lens button's tool tip
            } cases[] = {
                {"Test Zoom 10-20mm f/4", 12, 18, true, "12-18 mm"},  // the calibrated focal lengths
                {"Test Uncalibrated 35-70mm f/4", 35, 70, true, "35-70 mm"},
                {"Test Uncalibrated Prime 50mm f/2", 50, 50, false, "50 mm"},
            };
            for (const auto &c : cases) {
                ASSERT_TRUE(chooseFromMenu(probe::find<QPushButton>(*lc, "lensButton"), probe::find<QMenu>(*lc, "lensMenu"), "Testmaker", c.model)) << c.model;
                EXPECT_EQ(lc->currentLens().model, c.model);
                EXPECT_DOUBLE_EQ(probe::find<slider>(*lc, "focalSlider")->minimum(), c.minimum) << c.model;
                EXPECT_DOUBLE_EQ(probe::find<slider>(*lc, "focalSlider")->maximum(), c.maximum) << c.model;
                EXPECT_EQ(probe::find<slider>(*lc, "focalSlider")->isEnabled(), c.enabled) << c.model;
                EXPECT_TRUE(probe::find<QPushButton>(*lc, "lensButton")->toolTip().contains(c.focalText)) << qPrintable(probe::find<QPushButton>(*lc, "lensButton")->toolTip());
                EXPECT_GE(probe::find<slider>(*lc, "focalSlider")->value(), c.minimum);
                EXPECT_LE(probe::find<slider>(*lc, "focalSlider")->value(), c.maximum);
            }
            // A maker with "&" in its name is shown as written, in the menu
            // and on the button (in models the database reads "&" as "and").
            ASSERT_TRUE(chooseFromMenu(probe::find<QPushButton>(*lc, "lensButton"), probe::find<QMenu>(*lc, "lensMenu"), "Test & Co", "Macro and Close-up 60mm"));
            EXPECT_EQ(lc->currentLens().maker, "Test & Co");
            EXPECT_EQ(shown(probe::find<QPushButton>(*lc, "lensButton")->text()), "Test & Co, Macro and Close-up 60mm");
            // A lens the database knows no focal length of: the control is off.
            ASSERT_TRUE(chooseFromMenu(probe::find<QPushButton>(*lc, "lensButton"), probe::find<QMenu>(*lc, "lensMenu"), "Testmaker", "Test Nothing Known"));
            EXPECT_FALSE(probe::find<slider>(*lc, "focalSlider")->isEnabled());
            EXPECT_GE(probe::find<slider>(*lc, "focalSlider")->minimum(), 1.0);
            EXPECT_LE(probe::find<slider>(*lc, "focalSlider")->maximum(), 999.0);
            // An uncalibrated lens leaves the coefficients neutral.
            EXPECT_DOUBLE_EQ(probe::find<slider>(*lc, "poly3K1Slider")->value(), 0.0);
        });
    });
}

// The menus list the database's makers and models; the mount filter keeps
// only lenses that fit the camera; choosing a camera takes the first
// generic lens.
TEST_F(lensDialogTest, theMenusListTheDatabaseAndTheMountFilterNarrowsTheLenses)
{
    if (!QDir(LENSFUN_SYSTEM_FOLDER).exists())
        GTEST_SKIP() << "lensfun data not installed";
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) {
            QTest::keyClick(probe::find<QComboBox>(*lc, "modeCombo"), Qt::Key_Up);
            ASSERT_EQ(probe::find<QComboBox>(*lc, "modeCombo")->currentIndex(), 0);
            ASSERT_TRUE(chooseFromMenu(probe::find<QPushButton>(*lc, "cameraButton"), probe::find<QMenu>(*lc, "cameraMenu"), "Canon", "Canon EOS 550D"));
            EXPECT_EQ(shown(probe::find<QPushButton>(*lc, "cameraButton")->text()), "Canon, Canon EOS 550D");
            EXPECT_EQ(lc->currentLens().maker, "Generic") << "a camera chosen by hand starts with a generic lens";
            QStringList makers;
            for (QAction *a : probe::find<QMenu>(*lc, "cameraMenu")->actions())
                makers << a->text();
            EXPECT_TRUE(makers.contains("Nikon") && makers.contains("Sony")) << qPrintable(makers.join(","));
            EXPECT_TRUE(std::is_sorted(makers.begin(), makers.end()));

            ASSERT_TRUE(probe::find<QCheckBox>(*lc, "mountFilterCheck")->isChecked());
            QTest::mouseClick(probe::find<QPushButton>(*lc, "lensButton"), Qt::LeftButton);
            const QStringList canonFitting = menuEntries(probe::find<QMenu>(*lc, "lensMenu"), "Canon");
            const QStringList nikonFitting = menuEntries(probe::find<QMenu>(*lc, "lensMenu"), "Nikon");
            probe::find<QMenu>(*lc, "lensMenu")->hide();
            EXPECT_FALSE(canonFitting.isEmpty());
            EXPECT_TRUE(nikonFitting.isEmpty()) << "no Nikon lens fits a Canon EF-S camera";
            EXPECT_TRUE(menuEntries(probe::find<QMenu>(*lc, "lensMenu"), "Othermaker").isEmpty());

            QTest::mouseClick(probe::find<QCheckBox>(*lc, "mountFilterCheck"), Qt::LeftButton);
            QTest::mouseClick(probe::find<QPushButton>(*lc, "lensButton"), Qt::LeftButton);
            const QStringList canonAll = menuEntries(probe::find<QMenu>(*lc, "lensMenu"), "Canon");
            EXPECT_FALSE(menuEntries(probe::find<QMenu>(*lc, "lensMenu"), "Nikon").isEmpty());
            EXPECT_EQ(menuEntries(probe::find<QMenu>(*lc, "lensMenu"), "Othermaker"), QStringList({"Other Mount 24mm"}));
            probe::find<QMenu>(*lc, "lensMenu")->hide();
            EXPECT_GT(canonAll.size(), canonFitting.size());
        });
    });
}

// "Only lenses that match the camera" is a setting of the program: however
// the dialog ends, the choice is in the settings record, survives their
// writing and reading, and the next opening shows it. Apply used to leave
// the record as it was, so the choice ended with the session.
TEST_F(lensDialogTest, theMountFilterChoiceIsKeptHoweverTheDialogEnds)
{
    mainWindow w;
    runInGenerateHdr(w, flatBracket("mountFilter", 160, 160, QColor(200, 180, 160)), [&](generateHDR *d) {
        bool expected = options->misc.requireCameraAndLensMountsMatching;
        ASSERT_TRUE(expected) << "ticked by default";
        for (const std::string how : {"Apply", "Apply", "Cancel", "Escape"}) {
            SCOPED_TRACE(how + (expected ? ", unticking" : ", ticking"));
            inLensDialog(d, [&](lensCorrection *lc) {
                QCheckBox *check = probe::find<QCheckBox>(*lc, "mountFilterCheck");
                EXPECT_EQ(check->isChecked(), expected) << "the choice kept from before";
                QTest::mouseClick(check, Qt::LeftButton);
                ASSERT_EQ(check->isChecked(), !expected);
                if (how == "Apply") {
                    QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
                    EXPECT_TRUE(waitFor([lc] { return !lc->isVisible(); }));
                } else if (how == "Cancel") {
                    QTest::mouseClick(probe::find<QPushButton>(*lc, "cancelButton"), Qt::LeftButton);
                } else {
                    QTest::keyClick(lc, Qt::Key_Escape);
                }
                EXPECT_FALSE(lc->isVisible());
            });
            expected = !expected;
            EXPECT_EQ(options->misc.requireCameraAndLensMountsMatching, expected);
            ASSERT_TRUE(programOptionsSettings::writeSettings());
            EXPECT_EQ(programOptionsSettings().misc.requireCameraAndLensMountsMatching, expected)
                << "read afresh from the stored settings";
            if (w.project->hdrState.lensCorrected) {
                // Undone, so that the dialog can be opened again.
                messageAnswer = styledMessageBox::Yes;
                QTest::mouseClick(probe::find<QPushButton>(*d, "lensUndoButton"), Qt::LeftButton);
                messageAnswer = styledMessageBox::Ok;
                ASSERT_FALSE(w.project->hdrState.lensCorrected);
            }
        }
        inLensDialog(d, [&](lensCorrection *lc) {
            EXPECT_EQ(probe::find<QCheckBox>(*lc, "mountFilterCheck")->isChecked(), expected);
        });
    });
}

// The real airport bracket names its camera and lens: they are selected,
// with the EXIF focal length and the database's crop factor, and no
// warning is shown.
TEST_F(lensDialogTest, theAirportBracketIsIdentifiedFromItsExif)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!QDir(LENSFUN_SYSTEM_FOLDER).exists())
        GTEST_SKIP() << "lensfun data not installed";
    const QStringList files = testSupport::bracketFiles("airport_moving_people_3exp");
    if (files.isEmpty())
        GTEST_SKIP() << "airport bracket not in the sample folder";
    ASSERT_EQ(files.size(), 3);
    mainWindow w;
    runInGenerateHdr(w, files, [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) {
            for (const shownMessage_t &m : messages)
                EXPECT_NE(m.text, UNKNOWN_LENS_TEXT) << "camera and lens are known";
            EXPECT_EQ(probe::find<QComboBox>(*lc, "modeCombo")->currentIndex(), 0);
            EXPECT_EQ(lc->currentCamera().model, "Canon EOS REBEL T2i");
            EXPECT_TRUE(lc->currentLens().model.contains("EF-S 18-55mm")) << qPrintable(lc->currentLens().model);
            EXPECT_TRUE(probe::find<QPushButton>(*lc, "autoDetectButton")->toolTip().contains("Data read from EXIF"));
            EXPECT_GE(probe::find<slider>(*lc, "focalSlider")->value(), 18.0);
            EXPECT_LE(probe::find<slider>(*lc, "focalSlider")->value(), 55.0);
            EXPECT_TRUE(probe::find<QPushButton>(*lc, "autoDetectButton")->toolTip().contains(
                QString("%1 mm").arg(int(probe::find<slider>(*lc, "focalSlider")->value()))));
            EXPECT_NEAR(probe::find<slider>(*lc, "cropFactorSlider")->value(), 1.0, 0.05) << "lens and camera share the crop factor";
            EXPECT_TRUE(probe::find<QGroupBox>(*lc, "distortionGroup")->isChecked()) << "the kit lens has distortion data";
            EXPECT_TRUE(probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->hasImage());
        });
    });
}

// The preview opens on the photo chosen in the window's photo list (clicked
// there before Generate HDR was opened), not on the middle exposure; a
// second opening follows a new choice.
TEST_F(lensDialogTest, thePreviewOpensOnThePhotoChosenInTheWindow)
{
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.photos->addImages(barrelGridBracket()));
    ASSERT_TRUE(waitForLoading(w));
    processingProject &p = *w.project;
    ASSERT_EQ(p.photos.size(), 3);
    ASSERT_EQ(projectBasePhoto(&p), 1) << "the middle exposure";
    const int white[3] = {int(240 * 0.35), int(240 * 0.6), 240}; // the grid photos' white, darkest first
    for (int chosen : {0, 2, 1}) {
        SCOPED_TRACE(chosen);
        imageItem *row = nullptr;
        for (imageItem *r : w.photos->imageItems())
            if (r->id() == p.photos[chosen].id)
                row = r;
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->thumbnail, Qt::LeftButton);
        ASSERT_EQ(w.photos->currentPhotoId(), p.photos[chosen].id);
        bool opened = false;
        generateHDR::setExecHook([&](generateHDR *d) {
            d->show();
            inLensDialog(d, [&](lensCorrection *lc) {
                opened = true;
                EXPECT_EQ(probe::find<QComboBox>(*lc, "photoCombo")->currentIndex(), chosen);
                EXPECT_NEAR(middleGreen(lc), white[chosen], 3) << "the preview shows the chosen photo";
            });
            d->hide();
            return 0;
        });
        probe::action(w, "generateHdrAct")->trigger();
        EXPECT_TRUE(opened);
    }
}

// What was set for one project's photos stays out of the next project: a
// hand-set coefficient, "Crop automatically" off, another centre, 100 %
// zoom. After "New" the dialog opens as made, for other photos, for the
// same files loaded again and for a portrait pair: in the simple mode of
// photos without EXIF, with its 3rd-order coefficient (the second opening
// kept the mode but put the PanoTools model behind it), and corrects them.
TEST_F(lensDialogTest, aNewProjectOpensTheDialogAsNew)
{
    const QStringList first = barrelGridBracket();
    const QStringList other = flatBracket("otherPhotos", 360, 240, QColor(180, 200, 220));
    const QStringList portraitPair = flatBracket("portraitPhotos", 200, 300, QColor(200, 180, 160)).mid(0, 2);
    const struct {
        const char *what;
        QStringList files;
    } cases[] = {{"other photos", other}, {"the same files again", first}, {"a portrait pair", portraitPair}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        runInGenerateHdr(w, first, [&](generateHDR *d) {
            inLensDialog(d, [&](lensCorrection *lc) {
                typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
                probe::find<QCheckBox>(*lc, "cropCheck")->click();
                ASSERT_FALSE(probe::find<QCheckBox>(*lc, "cropCheck")->isChecked());
                lc->LCcenterMovedSlot(GRID_W / 4, GRID_H / 4);
                probe::find<zoomWidget>(*lc, "zoom")->set100();
                ASSERT_NE(probe::find<zoomWidget>(*lc, "zoom")->zoomSlider()->value(), fitStep(lc));
                QTest::mouseClick(probe::find<QPushButton>(*lc, "cancelButton"), Qt::LeftButton);
            });
        });
        ASSERT_FALSE(HasFatalFailure());
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        ASSERT_TRUE(w.project->photos.isEmpty());
        messageAnswer = styledMessageBox::Ok;
        runInGenerateHdr(w, c.files, [&](generateHDR *d) {
            inLensDialog(d, [&](lensCorrection *lc) {
                EXPECT_EQ(probe::find<QComboBox>(*lc, "photoCombo")->count(), w.project->photos.size());
                EXPECT_DOUBLE_EQ(probe::find<slider>(*lc, "poly3K1Slider")->value(), 0.0);
                EXPECT_DOUBLE_EQ(lc->parameters().lens.poly3.k1, 0.0);
                EXPECT_TRUE(probe::find<QCheckBox>(*lc, "cropCheck")->isChecked());
                EXPECT_DOUBLE_EQ(lc->centreX, 0.5);
                EXPECT_DOUBLE_EQ(lc->centreY, 0.5);
                EXPECT_EQ(probe::find<zoomWidget>(*lc, "zoom")->zoomSlider()->value(), fitStep(lc)) << "the whole photo in view";
                EXPECT_TRUE(probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->hasImage());
                // Photos without EXIF again: the simple mode, as on the
                // first opening, with its one distortion coefficient.
                EXPECT_EQ(probe::find<QComboBox>(*lc, "modeCombo")->currentIndex(), 1);
                EXPECT_EQ(probe::find<QComboBox>(*lc, "distortionModelCombo")->currentData().toInt(), LENS_DIST_POLY3);
                EXPECT_EQ(probe::find<QComboBox>(*lc, "tcaModelCombo")->currentData().toInt(), LENS_TCA_LINEAR);
                typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
                EXPECT_DOUBLE_EQ(lc->parameters().lens.poly3.k1, GRID_K1);
                EXPECT_EQ(lc->parameters().lens.model, LENS_DIST_POLY3);
                QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
                EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
            });
            const processingProject &p = *w.project;
            EXPECT_TRUE(p.hdrState.lensCorrected);
            EXPECT_EQ(p.width > p.height, QImage(c.files.first()).width() > QImage(c.files.first()).height())
                << p.width << " x " << p.height;
        });
    }
}

// With colour management on, the preview shows a photo in the colours of the
// main view: its pixels go through the display transform (here an Adobe
// RGB display, which pulls a saturated sRGB red well in), the background
// around the photo does not.
TEST_F(lensDialogTest, thePreviewShowsThePhotoInTheMainViewsColours)
{
    options->colorManagement.enabled = true;
    options->colorManagement.outputProfile = 2; // Adobe RGB (1998) display
    mainWindow w;
    w.resize(1100, 750);
    runInGenerateHdr(w, flatBracket("saturated", 300, 200, QColor(230, 40, 30)), [&](generateHDR *d) {
        processingProject &p = *w.project;
        ASSERT_TRUE(p.transformsAreValid()) << "colour management is set up for the photos";
        const int chosen = w.project->getImageInfoIdx(w.photos->currentPhotoId());
        ASSERT_GE(chosen, 0);
        // The photo's own colour in the middle, and as the display shows it.
        const uint16_t *preview = p.photos[chosen].preview;
        const size_t middle = (size_t(p.previewHeight / 2) * p.previewWidth + p.previewWidth / 2) * 3;
        const uint8_t raw[4] = {uint8_t(preview[middle + 2] >> 8), uint8_t(preview[middle + 1] >> 8),
                                uint8_t(preview[middle] >> 8), 255};
        uint8_t shown[4];
        ASSERT_TRUE(p.doTransform(processingProject::TRANSFORM_TO_MONITOR_BGRA, raw, shown, 1));
        ASSERT_GT(std::abs(int(shown[2]) - int(raw[2])), 8) << "the display transform changes the red";
        // The main view's picture of the photo.
        mainImageArea *mainCanvas = w.view->workspace()->canvas();
        mainCanvas->repaint();
        const QImage mainPicture = mainCanvas->grab().toImage();
        const QColor inMainView = mainPicture.pixelColor(mainPicture.width() / 2, mainPicture.height() / 2);
        inLensDialog(d, [&](lensCorrection *lc) {
            ASSERT_EQ(probe::find<QComboBox>(*lc, "photoCombo")->currentIndex(), chosen);
            showPreview(lc);
            const QImage &picture = probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->picture();
            ASSERT_FALSE(picture.isNull());
            const QColor inPreview = picture.pixelColor(picture.width() / 2, picture.height() / 2);
            EXPECT_NEAR(inPreview.red(), shown[2], 2);
            EXPECT_NEAR(inPreview.green(), shown[1], 2);
            EXPECT_NEAR(inPreview.blue(), shown[0], 2);
            EXPECT_NEAR(inPreview.red(), inMainView.red(), 3) << "as in the main view";
            EXPECT_NEAR(inPreview.green(), inMainView.green(), 3);
            EXPECT_NEAR(inPreview.blue(), inMainView.blue(), 3);
            // The checkerboard beside the photo is drawn as in the other views.
            const QColor corner = picture.pixelColor(1, 1);
            EXPECT_EQ(corner.red(), corner.green());
            EXPECT_EQ(corner.green(), corner.blue());
        });
    });
}

// "Live anti-aliasing" changed in the program options while the program
// runs reaches the views of the three manual HDR dialogs, which read it when
// they were made: off at first, each dialog's views are without it; the
// option turned on (the program options dialog, OK), each is with it when it
// opens next, and the lens preview's picture drawn during a zoom step is the
// smooth one at once.
TEST_F(lensDialogTest, liveAntiAliasingReachesTheDialogViewsWhileTheProgramRuns)
{
    options->performance.liveAntiAliasing = false;
    options->misc.zoomWithCtrl = false; // the wheel zooms
    mainWindow w;
    w.resize(1100, 750);
    struct seen_t {
        int lens = -1, align = -1, ghost = -1; // the views' switch: 0 off, 1 on, -1 not seen
        int zoomStepDifference = -1;           // pixels in which the zoom step's picture differs from the smooth one
    };
    // Opens the lens, alignment and ghost-removal dialogs from the Generate
    // HDR dialog and notes what their views use.
    auto look = [&](generateHDR *d) {
        seen_t seen;
        inLensDialog(d, [&](lensCorrection *lc) {
            seen.lens = probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->liveAntiAliasingOn();
            lensCorrectionArea *canvas = probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas();
            showPreview(lc);
            ASSERT_FALSE(canvas->picture().isNull());
            const QPoint centre(canvas->width() / 2, canvas->height() / 2);
            QWheelEvent wheel(QPointF(centre), QPointF(canvas->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(canvas, &wheel);
            const QImage during = canvas->picture().copy();
            canvas->redraw(false);
            const QImage smooth = canvas->picture().copy();
            int differing = 0;
            for (int y = 0; y < smooth.height(); ++y)
                for (int x = 0; x < smooth.width(); ++x)
                    differing += during.pixel(x, y) != smooth.pixel(x, y);
            seen.zoomStepDifference = differing;
        });
        manualAlignment::setExecHook([&](manualAlignment *m) {
            m->show();
            const int on = probe::find<manualAlignmentWorkspace>(*m, "baseView")->area->liveAntiAliasing + probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->liveAntiAliasing +
                           probe::find<manualAlignmentWorkspace>(*m, "previewView")->area->liveAntiAliasing;
            seen.align = on == 3 ? 1 : on == 0 ? 0 : 2; // 2: the three views disagree
            m->reject();
            return 0;
        });
        QTest::mouseClick(probe::find<QPushButton>(*d, "alignManualButton"), Qt::LeftButton);
        manualAlignment::setExecHook(nullptr);
        manualDeghost *g = ghostRemovalOf(d);
        EXPECT_TRUE(inGhostRemoval(
            d, g, [&] { seen.ghost = probe::find<ghostRemovalWorkspace>(*g, "view")->area->liveAntiAliasing; }));
        return seen;
    };

    seen_t before, after;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) { before = look(d); });
    EXPECT_EQ(before.lens, 0);
    EXPECT_EQ(before.align, 0);
    EXPECT_EQ(before.ghost, 0);
    EXPECT_GT(before.zoomStepDifference, 100) << "without the option a zoom step draws a coarse picture first";

    bool answered = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *o = qobject_cast<programOptions *>(QApplication::activeModalWidget());
        if (!o || !o->isVisible())
            return;
        answer.stop();
        probe::find<QCheckBox>(*o, "liveAntiAliasing")->setChecked(true);
        answered = true;
        QTest::mouseClick(probe::find<QPushButton>(*o, "okButton"), Qt::LeftButton);
    });
    answer.start();
    probe::action(w, "programOptionsAct")->trigger();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(options->performance.liveAntiAliasing);

    generateHDR::setExecHook([&](generateHDR *d) {
        d->show();
        QApplication::processEvents();
        after = look(d);
        d->hide();
        return 0;
    });
    probe::action(w, "generateHdrAct")->trigger();
    EXPECT_EQ(after.lens, 1);
    EXPECT_EQ(after.align, 1);
    EXPECT_EQ(after.ghost, 1);
    EXPECT_EQ(after.zoomStepDifference, 0) << "the zoom step draws the smooth picture at once";
}

// A key under the held button can open a box (a lens list by F4, a
// question) that takes the button's release: the preview's pan ends at the
// first move without a button instead of following the bare pointer, for
// the left and the right button alike.
TEST_F(lensDialogTest, aPanWhoseReleaseABoxTookEndsAtTheNextMove)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) {
            showPreview(lc);
            lensCorrectionWorkspace *view = probe::find<lensCorrectionWorkspace>(*lc, "view");
            lensCorrectionArea *canvas = view->canvas();
            zoomWidget *zoom = probe::find<zoomWidget>(*lc, "zoom");
            zoom->zoomSlider()->setValue(zoom->zoomSlider()->maximum());
            ASSERT_GT(view->horizontalBar()->maximum(), 0) << "zoomed in: the preview can scroll";
            const auto send = [canvas](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
                QMouseEvent e(type, pos, canvas->mapToGlobal(pos), button, held, Qt::NoModifier);
                QApplication::sendEvent(canvas, &e);
            };
            const auto bars = [view] { return QPoint(view->horizontalBar()->value(), view->verticalBar()->value()); };
            for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
                SCOPED_TRACE(button == Qt::LeftButton ? "left" : "right");
                const QPoint from(canvas->width() / 2, canvas->height() / 2);
                const QPoint panned = bars();
                send(QEvent::MouseButtonPress, from, button, button);
                send(QEvent::MouseMove, from + QPoint(12, 8), Qt::NoButton, button);
                const QPoint dropped = bars();
                ASSERT_NE(dropped, panned) << "the pan moved the preview";
                // The box has taken the release and is gone again.
                send(QEvent::MouseMove, from + QPoint(60, 40), Qt::NoButton, Qt::NoButton);
                send(QEvent::MouseMove, from + QPoint(-50, 70), Qt::NoButton, Qt::NoButton);
                EXPECT_EQ(bars(), dropped) << "the preview stays";
            }
        });
    });
}

// A lens correction redraws the photos: the ghost mask starts afresh on the
// corrected photos, and the undo steps of the mask painted on them as they
// were go with it. With "Crop automatically" off the photos kept their
// size, the steps stayed, and Undo in the next ghost removal brought back
// the strokes painted on the uncorrected photos.
TEST_F(lensDialogTest, aLensCorrectionEndsTheGhostMasksUndoSteps)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        processingProject &p = *w.project;
        manualDeghost *g = ghostRemovalOf(d);
        ASSERT_NE(g, nullptr);

        QByteArray stroked;
        EXPECT_TRUE(inGhostRemoval(d, g, [&] {
            strokeAcrossTheGhostView(g, p);
            EXPECT_TRUE(probe::find<QPushButton>(*g, "undoButton")->isEnabled()) << "the stroke is a step";
            stroked = ghostMaskOf(p);
        }));
        ASSERT_FALSE(HasFatalFailure());

        inLensDialog(d, [&](lensCorrection *lc) {
            probe::find<QCheckBox>(*lc, "cropCheck")->click();
            ASSERT_FALSE(probe::find<QCheckBox>(*lc, "cropCheck")->isChecked());
            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
            QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
        });
        ASSERT_TRUE(p.hdrState.lensCorrected);
        ASSERT_EQ(p.width, GRID_W) << "the correction kept the size";
        ASSERT_EQ(p.height, GRID_H);

        EXPECT_TRUE(inGhostRemoval(d, g, [&] {
            EXPECT_FALSE(probe::find<QPushButton>(*g, "undoButton")->isEnabled())
                << "nothing before the corrected photos' first mask";
            QTest::keyClick(g, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_NE(ghostMaskOf(p), stroked) << "the stroke on the uncorrected photos stays away";
        }));
    });
}

// Photos that fit the preview at every zoom step (the smallest photos
// taken, on a screen of two device pixels per point): the preview shows
// them at 100 %, in a fresh window and after a project of other photos
// alike (the second project's small photos kept the first photos' fitted
// zoom).
TEST_F(lensDialogTest, smallPhotosAfterLargeOnesOpenAsInAFreshWindow)
{
    options->devicePixelRatio = 2.0;
    const QStringList large = flatBracket("largePhotos", 1200, 800, QColor(180, 200, 220));
    const QStringList small = flatBracket("smallPhotos", 128, 128, QColor(200, 180, 160));
    const int step100 = int(zoomWidget::zoomSteps().indexOf(100));
    const auto zoomOf = [](lensCorrection *lc) { return probe::find<zoomWidget>(*lc, "zoom")->zoomSlider()->value(); };
    const auto scaleOf = [](lensCorrection *lc) { return probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->scale(); };
    int fresh = -1;
    double freshScale = 0.0;
    {
        mainWindow w;
        runInGenerateHdr(w, small, [&](generateHDR *d) {
            inLensDialog(d, [&](lensCorrection *lc) {
                ASSERT_GT(probe::find<lensCorrectionWorkspace>(*lc, "view")->fitScale(), zoomWidget::zoomSteps().last())
                    << "the photos fit at every step";
                fresh = zoomOf(lc);
                freshScale = scaleOf(lc);
            });
        });
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(fresh, step100);
    EXPECT_DOUBLE_EQ(freshScale, 1.0);

    mainWindow w;
    runInGenerateHdr(w, large, [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) { ASSERT_NE(zoomOf(lc), step100) << "the large photos fit at another step"; });
    });
    ASSERT_FALSE(HasFatalFailure());
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    ASSERT_TRUE(w.project->photos.isEmpty());
    messageAnswer = styledMessageBox::Ok;
    runInGenerateHdr(w, small, [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) {
            EXPECT_EQ(zoomOf(lc), fresh);
            EXPECT_DOUBLE_EQ(scaleOf(lc), freshScale);
        });
    });
}

// A ghost mask painted by hand, then a lens correction (or an alignment)
// tried and undone: the photos are again those the mask was painted on, and
// the mask comes back with its undo steps (Undo still takes the stroke
// back). The correction ended them, and undoing it left the photographer
// with a new automatic mask: the strokes were lost. With and without the
// correction's crop, and with the ghost removal opened on the corrected
// photos in between.
TEST_F(lensDialogTest, aLensCorrectionUndoneGivesThePaintedGhostMaskBack)
{
    const struct {
        const char *what;
        bool crop;
        double k1;
        bool openedBetween; // the ghost removal opened on the corrected photos too
        bool align;         // an alignment by hand instead of a lens correction
    } cases[] = {{"the size kept", false, GRID_K1, false, false},
                 {"cropped", true, -GRID_K1, false, false},
                 {"cropped, opened on the corrected photos", true, -GRID_K1, true, false},
                 {"aligned by hand and cropped, opened on the aligned photos", true, 0.0, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
            processingProject &p = *w.project;
            manualDeghost *g = ghostRemovalOf(d);
            ASSERT_NE(g, nullptr);

            QByteArray opened, stroked;
            EXPECT_TRUE(inGhostRemoval(d, g, [&] {
                opened = ghostMaskOf(p);
                strokeAcrossTheGhostView(g, p);
                stroked = ghostMaskOf(p);
            }));
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_NE(stroked, opened) << "the stroke painted";

            if (c.align) {
                alignByDraggingTheFirstPin(d, messageAnswer);
                ASSERT_TRUE(p.hdrState.aligned);
            } else {
                inLensDialog(d, [&](lensCorrection *lc) {
                    if (probe::find<QCheckBox>(*lc, "cropCheck")->isChecked() != c.crop)
                        probe::find<QCheckBox>(*lc, "cropCheck")->click();
                    typeValue(probe::find<slider>(*lc, "poly3K1Slider"), c.k1);
                    QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
                    EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
                });
                ASSERT_TRUE(p.hdrState.lensCorrected);
            }
            ASSERT_EQ(p.width != GRID_W, c.crop);
            if (c.openedBetween) {
                EXPECT_TRUE(inGhostRemoval(d, g, [&] {
                    EXPECT_NE(ghostMaskOf(p).size(), stroked.size()) << "the redrawn photos' own mask";
                }));
            }
            messageAnswer = styledMessageBox::Yes;
            QTest::mouseClick(probe::find<QPushButton>(*d, c.align ? "alignUndoButton" : "lensUndoButton"),
                              Qt::LeftButton);
            ASSERT_FALSE(p.hdrState.lensCorrected);
            ASSERT_FALSE(p.hdrState.aligned);
            ASSERT_EQ(p.width, GRID_W);

            EXPECT_TRUE(inGhostRemoval(d, g, [&] {
                EXPECT_EQ(ghostMaskOf(p), stroked) << "the painted mask is back";
                QPushButton *undo = probe::find<QPushButton>(*g, "undoButton");
                EXPECT_TRUE(undo->isEnabled());
                undo->click();
                EXPECT_EQ(ghostMaskOf(p), opened) << "Undo takes the stroke back";
            }));
        });
    }
}

// The lens dialog previews a photo at full size, 16-bit: for a large bracket
// a hundred megabytes and more. Once the dialog is closed that copy is given
// back; it was kept for the rest of the session (until photos of another
// size came), so that a merge of a large bracket under a memory limit could
// fail for want of memory only because the dialog had been opened. The
// dialog is first opened on a small bracket, so that what its first showing
// makes for good (the lens database, its widgets' buffers) is not counted.
TEST_F(lensDialogTest, aClosedDialogGivesThePreviewPhotoBack)
{
    const int W = 2400, H = 1600;
    const size_t photoBytes = size_t(W) * H * 3 * sizeof(quint16);
    mainWindow w;
    runInGenerateHdr(w, flatBracket("warmUp", 160, 160, QColor(200, 180, 160)), [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) { showPreview(lc); });
    });
    ASSERT_FALSE(HasFatalFailure());
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    ASSERT_TRUE(w.project->photos.isEmpty());
    messageAnswer = styledMessageBox::Ok;
    runInGenerateHdr(w, flatBracket("large", W, H, QColor(180, 200, 220)), [&](generateHDR *d) {
        for (const char *closing : {"Cancel", "Cancel again", "Apply"}) {
            SCOPED_TRACE(closing);
            const size_t before = settledHeapInUse();
            inLensDialog(d, [&](lensCorrection *lc) {
                showPreview(lc);
                EXPECT_GE(settledHeapInUse(), before + photoBytes) << "the photo is previewed at full size";
                if (closing[0] != 'A')
                    return;
                QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
                EXPECT_TRUE(waitFor([lc] { return !lc->isVisible(); }));
            });
            const size_t after = settledHeapInUse();
            EXPECT_LT(after, before + photoBytes / 4)
                << "still held after closing: " << (after - std::min(after, before)) / (1 << 20) << " MiB";
        }
        EXPECT_TRUE(w.project->hdrState.lensCorrected);
    });
}

// No memory for the previewed photo: the dialog says so instead of opening
// on an empty preview as if nothing were wrong. The correction itself can
// still be set and applied; with the memory back the next showing previews
// the photo.
TEST_F(lensDialogTest, aPreviewWithoutMemoryIsSaid)
{
    mainWindow w;
    runInGenerateHdr(w, flatBracket("shortPreview", 320, 240, QColor(180, 200, 220)), [&](generateHDR *d) {
        const auto errors = [this] {
            QStringList texts;
            for (const shownMessage_t &m : messages)
                if (m.kind == styledMessageBox::Error)
                    texts << m.text;
            return texts.join(" | ").toStdString();
        };
        const auto shown = [](lensCorrection *lc) {
            return probe::find<lensCorrectionWorkspace>(*lc, "view")->canvas()->hasImage();
        };
        messages.clear();
        simulateResourceShortage(resourceKind_t::memory, 1, true);
        inLensDialog(d, [&](lensCorrection *lc) {
            simulateResourceShortage(resourceKind_t::memory, 0);
            EXPECT_EQ(errors(), "Not enough memory!");
            EXPECT_FALSE(shown(lc));
        });
        simulateResourceShortage(resourceKind_t::memory, 0);
        messages.clear();
        inLensDialog(d, [&](lensCorrection *lc) {
            EXPECT_EQ(errors(), "");
            EXPECT_TRUE(shown(lc));
        });
    });
}

// Undoing the lens correction, or an alignment by hand, when memory runs
// short: whichever of the undo's large buffers is refused, the box says
// "Not enough memory!" (it used to say that the photos from before could
// not be read, which sent the person looking for a fault in the files), and
// the photos stay as the step left them, Undo still offered. Refused only
// the overview of the photos back, the undo stands and the box says that it
// cannot be shown. With the memory back the undo gives the original photos,
// and so does the undo of the step done a second time.
TEST_F(lensDialogTest, anUndoShortOfMemorySaysSoAndWorksWithTheMemoryBack)
{
    const struct {
        const char *what;
        const char *undoButton;
        bool align; // an alignment by hand instead of a lens correction
    } cases[] = {{"lens correction", "lensUndoButton", false}, {"alignment by hand", "alignUndoButton", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
            processingProject &p = *w.project;
            struct photos_t {
                int width = 0, height = 0;
                std::vector<std::vector<uint16_t>> pixels, previews;
                bool operator==(const photos_t &o) const
                {
                    return width == o.width && height == o.height && pixels == o.pixels && previews == o.previews;
                }
            };
            const auto photosOf = [&p] {
                photos_t s;
                s.width = p.width;
                s.height = p.height;
                const size_t previewSamples = size_t(p.previewWidth) * p.previewHeight * 3;
                for (const photoInfo_t &photo : p.photos) {
                    s.pixels.push_back(photoPixels(photo, p.width, p.height));
                    s.previews.emplace_back(photo.preview, photo.preview + previewSamples);
                }
                return s;
            };
            const auto errors = [this] {
                QStringList texts;
                for (const shownMessage_t &m : messages)
                    if (m.kind == styledMessageBox::Error)
                        texts << m.text;
                return texts.join(" | ").toStdString();
            };
            const auto stepDone = [&] { return c.align ? p.hdrState.aligned : p.hdrState.lensCorrected; };
            const photos_t original = photosOf();

            for (const char *round : {"the first time", "the second time"}) {
                SCOPED_TRACE(round);
                if (c.align) {
                    alignByDraggingTheFirstPin(d, messageAnswer);
                } else {
                    inLensDialog(d, [&](lensCorrection *lc) {
                        if (!probe::find<QCheckBox>(*lc, "cropCheck")->isChecked())
                            probe::find<QCheckBox>(*lc, "cropCheck")->click();
                        typeValue(probe::find<slider>(*lc, "poly3K1Slider"), -GRID_K1);
                        QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
                        EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
                    });
                }
                ASSERT_TRUE(stepDone());
                ASSERT_NE(p.width, GRID_W) << "the step cropped the photos";
                const photos_t changed = photosOf();
                QPushButton *undo = probe::find<QPushButton>(*d, c.undoButton);

                int refusals = 0;
                bool picturesRefused = false;
                for (int nth = 1;; nth++) {
                    SCOPED_TRACE(testing::Message() << "refusing large buffer " << nth);
                    ASSERT_LT(nth, 40) << "the undo never ran without a refusal";
                    ASSERT_TRUE(undo->isEnabled());
                    messages.clear();
                    messageAnswer = styledMessageBox::Yes;
                    const quint64 shortages = resourceShortageCount();
                    simulateResourceShortage(resourceKind_t::memory, nth, false);
                    QTest::mouseClick(undo, Qt::LeftButton);
                    simulateResourceShortage(resourceKind_t::memory, 0);
                    messageAnswer = styledMessageBox::Ok;
                    if (resourceShortageCount() == shortages || !stepDone()) {
                        // Undone: every buffer given, or one for the pictures
                        // of the photos now back (the overview) refused, which
                        // is said: the view would otherwise stay as it was.
                        QStringList warnings;
                        for (const shownMessage_t &m : messages)
                            if (m.kind == styledMessageBox::Warning)
                                warnings << m.text;
                        if (resourceShortageCount() != shortages) {
                            picturesRefused = true;
                            ASSERT_EQ(warnings.size(), 1);
                            EXPECT_TRUE(warnings[0].contains("Not enough memory!")) << qPrintable(warnings[0]);
                            EXPECT_TRUE(warnings[0].contains("undone")) << qPrintable(warnings[0]);
                        } else {
                            EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(" | "));
                        }
                        break;
                    }
                    ++refusals;
                    EXPECT_EQ(errors(), "Not enough memory!");
                    EXPECT_TRUE(photosOf() == changed) << "the photos stay as the step left them";
                    EXPECT_TRUE(undo->isEnabled());
                }
                EXPECT_GT(refusals, 1) << "the undo's buffers were each refused";
                EXPECT_TRUE(picturesRefused) << "the overview's buffer, the undo's last, was refused too";
                EXPECT_EQ(errors(), "");
                EXPECT_FALSE(stepDone());
                EXPECT_FALSE(undo->isEnabled());
                EXPECT_TRUE(photosOf() == original) << "the original photos are back";
            }
        });
    }
}

// The lens correction, or an alignment by hand, whose overview of the
// cropped photos finds no memory: the step stands and the Generate HDR
// dialog says that its pictures cannot be shown, as the undo does (the
// project's word used to be dropped, and the window showed nothing of the
// new photos without a word). Undone, the same step with the memory back
// goes through without a warning. After each undo, with no merge since, the
// larger picture keeps within its buffers while the window draws and saves.
TEST_F(lensDialogTest, aStepWithoutMemoryForItsPicturesSaysSo)
{
    const struct {
        const char *what;
        const char *undoButton;
        bool align; // an alignment by hand instead of a lens correction
    } cases[] = {{"lens correction", "lensUndoButton", false}, {"alignment by hand", "alignUndoButton", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
            processingProject &p = *w.project;
            const auto stepDone = [&] { return c.align ? p.hdrState.aligned : p.hdrState.lensCorrected; };
            const auto shownOf = [this](int kind) {
                QStringList texts;
                for (const shownMessage_t &m : messages)
                    if (m.kind == kind)
                        texts << m.text;
                return texts;
            };
            for (const bool refused : {true, false}) {
                SCOPED_TRACE(refused ? "the overview refused" : "memory back");
                messages.clear();
                {
                    testSupport::environmentScope testMode("LUMIDRA_TEST_MODE", refused ? QByteArray("1") : QByteArray());
                    testSupport::environmentScope shortage("LUMIDRA_SIMULATE_SHORTAGE",
                                                           refused ? QByteArray("memory@displayBuffer") : QByteArray());
                    if (c.align) {
                        alignByDraggingTheFirstPin(d, messageAnswer);
                    } else {
                        inLensDialog(d, [&](lensCorrection *lc) {
                            if (!probe::find<QCheckBox>(*lc, "cropCheck")->isChecked())
                                probe::find<QCheckBox>(*lc, "cropCheck")->click();
                            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), -GRID_K1);
                            QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
                            EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
                        });
                    }
                }
                ASSERT_TRUE(stepDone()) << "the step stands";
                ASSERT_NE(p.width, GRID_W) << "the step cropped the photos";
                EXPECT_EQ(p.displayBuffer != nullptr, !refused);
                EXPECT_TRUE(shownOf(styledMessageBox::Error).isEmpty()) << qPrintable(shownOf(styledMessageBox::Error).join(" | "));
                // (The lens dialog warns of the photos' missing camera data
                // on every opening.)
                const QStringList warnings = shownOf(styledMessageBox::Warning).filter("memory");
                if (refused) {
                    ASSERT_EQ(warnings.size(), 1) << qPrintable(shownOf(styledMessageBox::Warning).join(" | "));
                    EXPECT_TRUE(warnings[0].contains("Not enough memory!")) << qPrintable(warnings[0]);
                    EXPECT_TRUE(warnings[0].contains("applied")) << qPrintable(warnings[0]);
                } else {
                    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(" | "));
                }
                QPushButton *undo = probe::find<QPushButton>(*d, c.undoButton);
                ASSERT_TRUE(undo->isEnabled());
                messageAnswer = styledMessageBox::Yes;
                QTest::mouseClick(undo, Qt::LeftButton);
                messageAnswer = styledMessageBox::Ok;
                ASSERT_FALSE(stepDone());
                EXPECT_EQ(p.width, GRID_W);
                EXPECT_NE(p.displayBuffer, nullptr) << "the undo made the overview again";
                // The picture, larger again with no merge since, within the
                // buffers it is drawn from and saved with.
                std::vector<const pyramid *> full = {&p.hdrImage, &p.outputImage};
                for (const pyramid &lc : p.lcPyramids)
                    full.push_back(&lc);
                for (const pyramid *py : full) {
                    EXPECT_EQ(py->levels[0].width, p.width);
                    for (int l = 0; l < py->levelCount; ++l)
                        EXPECT_LE(py->levelBytes(l), py->levelCapacity(l)) << l;
                }
                w.grab();
                EXPECT_TRUE(saveWindowProject(w, testSupport::freshDir("undoneStep") + "/undone.lmpx"));
            }
        });
    }
}

// Apply when memory runs short: whichever of the correction's large buffers
// is refused, the box says "Not enough memory!" (not that the photos could
// not be stored, which blamed the disk), the dialog stays open with the
// photos as they were, and Apply with the memory back corrects them.
TEST_F(lensDialogTest, anApplyShortOfMemorySaysSoAndWorksWithTheMemoryBack)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        processingProject &p = *w.project;
        const auto pixelsOf = [&p] {
            std::vector<std::vector<uint16_t>> pixels;
            for (const photoInfo_t &photo : p.photos)
                pixels.push_back(photoPixels(photo, p.width, p.height));
            return pixels;
        };
        const std::vector<std::vector<uint16_t>> original = pixelsOf();
        int refusals = 0;
        bool corrected = false;
        for (int nth = 1; !corrected; nth++) {
            SCOPED_TRACE(testing::Message() << "refusing large buffer " << nth);
            ASSERT_LT(nth, 40) << "the correction never ran without a refusal";
            inLensDialog(d, [&](lensCorrection *lc) {
                if (!probe::find<QCheckBox>(*lc, "cropCheck")->isChecked())
                    probe::find<QCheckBox>(*lc, "cropCheck")->click();
                typeValue(probe::find<slider>(*lc, "poly3K1Slider"), -GRID_K1);
                messages.clear();
                const quint64 shortages = resourceShortageCount();
                simulateResourceShortage(resourceKind_t::memory, nth, false);
                QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
                EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
                simulateResourceShortage(resourceKind_t::memory, 0);
                corrected = p.hdrState.lensCorrected || !lc->isVisible();
                if (resourceShortageCount() == shortages || corrected)
                    return;
                ++refusals;
                EXPECT_EQ(lc->failureText().toStdString(), "Not enough memory!");
                EXPECT_TRUE(lc->isVisible());
                EXPECT_EQ(p.width, GRID_W);
                EXPECT_TRUE(pixelsOf() == original) << "the photos are left as they were";
            });
            corrected = p.hdrState.lensCorrected;
        }
        EXPECT_GT(refusals, 1) << "the correction's buffers were each refused";
        EXPECT_NE(p.width, GRID_W) << "corrected and cropped with the memory back";
    });
}

// Escape ends the dialog as "Cancel" does, also a second time and with the
// keyboard in a control: the photos stay as they were, and the next opening
// is the one that follows "Cancel": the crop choice as it was left, the
// coefficient as the identification of these photos (no EXIF: no lens data)
// sets it, the centre back in the middle.
TEST_F(lensDialogTest, escapeClosesTheDialogAsCancelDoes)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        processingProject &p = *w.project;
        const std::vector<uint16_t> before = photoPixels(p.photos[1], p.width, p.height);
        const char *const closings[] = {"Cancel", "Escape", "Escape again"};
        double k1AfterCancel = 1;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(closings[k]);
            const double k1 = GRID_K1 * (k + 1) / 3;
            inLensDialog(d, [&](lensCorrection *lc) {
                typeValue(probe::find<slider>(*lc, "poly3K1Slider"), k1);
                probe::find<QCheckBox>(*lc, "cropCheck")->click();
                lc->LCcenterMovedSlot(GRID_W / 4, GRID_H / 3);
                if (k == 0) {
                    QTest::mouseClick(probe::find<QPushButton>(*lc, "cancelButton"), Qt::LeftButton);
                } else {
                    QWidget *focused = QApplication::focusWidget();
                    QTest::keyClick(focused && lc->isAncestorOf(focused) ? focused : static_cast<QWidget *>(lc),
                                    Qt::Key_Escape);
                }
                EXPECT_FALSE(lc->isVisible());
            });
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(d->lensCorrectionDialog()->result(), QDialog::Rejected);
            EXPECT_FALSE(p.hdrState.lensCorrected);
            EXPECT_FALSE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled());
            EXPECT_TRUE(photoPixels(p.photos[1], p.width, p.height) == before) << "the photos were not touched";
            inLensDialog(d, [&](lensCorrection *lc) {
                if (k == 0)
                    k1AfterCancel = probe::find<slider>(*lc, "poly3K1Slider")->value();
                EXPECT_DOUBLE_EQ(probe::find<slider>(*lc, "poly3K1Slider")->value(), k1AfterCancel);
                EXPECT_DOUBLE_EQ(lc->parameters().lens.poly3.k1, k1AfterCancel);
                EXPECT_EQ(probe::find<QCheckBox>(*lc, "cropCheck")->isChecked(), k % 2 == 1);
                EXPECT_DOUBLE_EQ(lc->centreX, 0.5);
                EXPECT_DOUBLE_EQ(lc->centreY, 0.5);
                EXPECT_EQ(probe::find<zoomWidget>(*lc, "zoom")->zoomSlider()->value(), fitStep(lc));
            });
            ASSERT_FALSE(HasFatalFailure());
        }
    });
}

// A project corrected by hand and then closed by "New" leaves nothing for
// the next photos of another size: no lens undo offered, no correction
// claimed, the dialog as new; the next correction is of the new photos alone.
TEST_F(lensDialogTest, anAppliedCorrectionStaysWithItsProject)
{
    mainWindow w;
    runInGenerateHdr(w, barrelGridBracket(), [&](generateHDR *d) {
        inLensDialog(d, [&](lensCorrection *lc) {
            typeValue(probe::find<slider>(*lc, "poly3K1Slider"), GRID_K1);
            lc->LCcenterMovedSlot(GRID_W / 3, GRID_H / 3);
            QTest::mouseClick(probe::find<QPushButton>(*lc, "applyButton"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([lc] { return !lc->running(); }));
        });
        ASSERT_TRUE(w.project->hdrState.lensCorrected);
        ASSERT_TRUE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled());
    });
    ASSERT_FALSE(HasFatalFailure());
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    ASSERT_TRUE(w.project->photos.isEmpty());
    messageAnswer = styledMessageBox::Ok;
    const QStringList second = flatBracket("afterCorrected", 300, 200, QColor(170, 190, 210));
    runInGenerateHdr(w, second, [&](generateHDR *d) {
        processingProject &p = *w.project;
        ASSERT_EQ(QSize(p.width, p.height), QSize(300, 200));
        EXPECT_FALSE(p.hdrState.lensCorrected);
        EXPECT_FALSE(probe::find<QPushButton>(*d, "lensUndoButton")->isEnabled()) << "nothing of these photos to undo";
        EXPECT_TRUE(probe::find<QPushButton>(*d, "lensManualButton")->isEnabled());
        for (const photoInfo_t &photo : p.photos)
            EXPECT_EQ(photo.tempFiles[PHOTO_SLOT_UNCORRECTED], nullptr);
        const std::vector<uint16_t> before = photoPixels(p.photos[1], p.width, p.height);
        inLensDialog(d, [&](lensCorrection *lc) {
            EXPECT_DOUBLE_EQ(probe::find<slider>(*lc, "poly3K1Slider")->value(), 0.0);
            EXPECT_DOUBLE_EQ(lc->parameters().lens.poly3.k1, 0.0);
            EXPECT_DOUBLE_EQ(lc->centreX, 0.5);
            EXPECT_DOUBLE_EQ(lc->centreY, 0.5);
            EXPECT_EQ(probe::find<QComboBox>(*lc, "photoCombo")->count(), p.photos.size());
            QTest::mouseClick(probe::find<QPushButton>(*lc, "cancelButton"), Qt::LeftButton);
        });
        EXPECT_FALSE(p.hdrState.lensCorrected);
        EXPECT_TRUE(photoPixels(p.photos[1], p.width, p.height) == before);
    });
}

// The camera and lens that one project's EXIF named are not offered for the
// next project's photos without EXIF, and a third project of the first
// photos is identified again as on its first opening (the second time, not
// only the first).
TEST_F(lensDialogTest, anIdentifiedLensStaysWithItsProject)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!QDir(LENSFUN_SYSTEM_FOLDER).exists())
        GTEST_SKIP() << "lensfun data not installed";
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    if (airport.isEmpty())
        GTEST_SKIP() << "airport bracket not in the sample folder";
    const struct {
        const char *what;
        QStringList files;
        bool known;
    } rounds[] = {{"the airport bracket", airport, true},
                  {"photos without EXIF", barrelGridBracket(), false},
                  {"the airport bracket again", airport, true}};
    mainWindow w;
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.what);
        messages.clear();
        messageAnswer = styledMessageBox::Ok;
        runInGenerateHdr(w, r.files, [&](generateHDR *d) {
            inLensDialog(d, [&](lensCorrection *lc) {
                bool warned = false;
                for (const shownMessage_t &m : messages)
                    warned = warned || m.text == UNKNOWN_LENS_TEXT;
                EXPECT_EQ(warned, !r.known);
                EXPECT_EQ(probe::find<QComboBox>(*lc, "modeCombo")->currentIndex(), r.known ? 0 : 1);
                EXPECT_EQ(lc->currentCamera().model == "Canon EOS REBEL T2i", r.known)
                    << qPrintable(lc->currentCamera().model);
                EXPECT_EQ(lc->currentLens().model.contains("EF-S 18-55mm"), r.known)
                    << qPrintable(lc->currentLens().model);
                EXPECT_EQ(probe::find<QPushButton>(*lc, "cameraButton")->text().contains("REBEL T2i"), r.known);
                EXPECT_EQ(probe::find<QPushButton>(*lc, "autoDetectButton")->toolTip().contains("Data read from EXIF"),
                          r.known);
                if (!r.known) {
                    EXPECT_DOUBLE_EQ(lc->parameters().lens.poly3.k1, 0.0) << "no lens data for these photos";
                    EXPECT_DOUBLE_EQ(probe::find<slider>(*lc, "cropFactorSlider")->value(), 1.0);
                }
                QTest::keyClick(lc, Qt::Key_Escape);
            });
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(w.project->hdrState.lensCorrected);
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        ASSERT_TRUE(w.project->photos.isEmpty());
    }
}
