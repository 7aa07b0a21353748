// The "Manual alignment" dialog, opened from the Generate HDR dialog of the
// real window: its lists and enabling rules, base-photo change, pins dragged
// on the views, automatic pins, applying (also when the photos can't be
// stored), undo, and a real misaligned bracket merged after "Auto all".

#include "../mainwindow/windowFixture.h"

#include "hdr/geometryPhotoFiles.h"
#include "hdr/projectGeometry.h"
#include "hdrdialogs/manualAlignment.h"
#include "platform/resourceShortage.h"
#include "views/manualAlignmentView.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"
#include "windowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QtTest/QTest>
#include <cmath>
#include <functional>
#include <random>

namespace {

class manualAlignmentTest : public mainWindowTest
{
protected:
    void TearDown() override
    {
        manualAlignment::setExecHook(nullptr);
        mainWindowTest::TearDown();
    }
};

// A textured scene of w x h pixels photographed n times, photo k shifted by
// shifts[k] and brightened by 2^(k - n/2) stops (8-bit PNG files).
QStringList writeBracket(const QString &name, int w, int h, const std::vector<QPoint> &shifts)
{
    const QString dir = testSupport::freshDir(name);
    const int margin = 40;
    QImage scene(w + 2 * margin, h + 2 * margin, QImage::Format_RGB32);
    scene.fill(QColor(90, 90, 90));
    {
        QPainter p(&scene);
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> px(0, scene.width()), py(0, scene.height()), size(6, 40), v(20, 200);
        for (int i = 0; i < w * h / 250; ++i) {
            const int g = v(rng);
            p.fillRect(px(rng), py(rng), size(rng), size(rng), QColor(g, g * 3 / 4, g / 2));
        }
    }
    QStringList files;
    const int n = int(shifts.size());
    for (int k = 0; k < n; ++k) {
        const double gain = std::pow(2.0, k - n / 2);
        QImage photo(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = scene.pixel(x + margin + shifts[size_t(k)].x(), y + margin + shifts[size_t(k)].y());
                auto f = [gain](int s) { return std::min(255, int(255 * std::pow(std::pow(s / 255.0, 2.2) * gain, 1 / 2.2))); };
                photo.setPixel(x, y, qRgb(f(qRed(c)), f(qGreen(c)), f(qBlue(c))));
            }
        const QString file = dir + QString("/photo%1.png").arg(k);
        photo.save(file);
        files << file;
    }
    return files;
}

// The bytes of a photo's current full-size image.
QByteArray photoBytes(processingProject *project, int k)
{
    QByteArray bytes(int(int64_t(project->width) * project->height * 6), 0);
    if (!readPhotoImage(project->photos[k], bytes.data(), bytes.size()))
        return QByteArray();
    return bytes;
}

void sendMouse(QWidget *to, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, to->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

// Drags pin n of a view to the widget position `to`.
void dragPin(manualAlignmentWorkspace *view, int n, QPoint to)
{
    manualAlignmentArea *a = view->area;
    const QPointF pin = a->pinList()[n];
    const QPoint from = a->imageToView(int(pin.x()), int(pin.y()));
    sendMouse(a, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(a, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    sendMouse(a, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(a, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Opens the window with the photos and hands the Generate HDR dialog to
// `body` (the dialog is then cancelled).
void withGenerateDialog(mainWindow &w, const QStringList &files, const std::function<void(generateHDR *)> &body)
{
    bool ran = false;
    generateHDR::setExecHook([&](generateHDR *d) {
        d->show();
        body(d);
        ran = true;
        d->hide();
        return 0;
    });
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(w.photos->addImages(files));
    ASSERT_TRUE(waitFor([&] { return ran || (!w.photos->loadingInProgress() && !w.photos->anyLoadRunning() && ran); }));
}

// Opens the manual alignment dialog with its button and hands it to `body`;
// returns the dialog's result (a dialog still open afterwards is cancelled).
int withAlignmentDialog(generateHDR *d, const std::function<void(manualAlignment *)> &body)
{
    int result = -1;
    manualAlignment::setExecHook([&](manualAlignment *m) {
        m->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m));
        QCoreApplication::processEvents();
        body(m);
        if (m->isVisible())
            m->reject();
        result = m->result();
        return result;
    });
    QTest::mouseClick(probe::find<QPushButton>(*d, "alignManualButton"), Qt::LeftButton);
    return result;
}

bool waitIdle(manualAlignment *m)
{
    return waitFor([m] { return !m->busy(); });
}

} // namespace

// Three photos: the lists, the enabling rules per method, the score of the
// default pins, a dragged pin, and a base change refused and then accepted.
TEST_F(manualAlignmentTest, listsMethodsPinsAndBaseChange)
{
    const QStringList files = writeBracket("three", 320, 240, {QPoint(0, 0), QPoint(3, 2), QPoint(-2, 4)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        ASSERT_TRUE(probe::find<QPushButton>(*d, "alignManualButton")->isEnabled());
        EXPECT_FALSE(probe::find<QPushButton>(*d, "alignUndoButton")->isEnabled()) << "nothing aligned yet";
        withAlignmentDialog(d, [&](manualAlignment *m) {
            ASSERT_EQ(probe::find<QComboBox>(*m, "baseCombo")->count(), 3);
            ASSERT_EQ(probe::find<QComboBox>(*m, "alignCombo")->count(), 2) << "every photo but the base";
            const int base = probe::find<QComboBox>(*m, "baseCombo")->currentData().toInt();
            for (int i = 0; i < 2; ++i)
                EXPECT_NE(probe::find<QComboBox>(*m, "alignCombo")->itemData(i).toInt(), base);
            EXPECT_EQ(m->pinList().size(), 2);
            for (QPushButton *b : {probe::find<QPushButton>(*m, "resetButton"), probe::find<QPushButton>(*m, "resetAllButton"), probe::find<QPushButton>(*m, "applyButton"), probe::find<QPushButton>(*m, "autoButton"), probe::find<QPushButton>(*m, "autoAllButton")})
                EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
            EXPECT_TRUE(probe::find<QPushButton>(*m, QString("previewButton%1").arg(1))->isChecked()) << "Difference is the first preview";

            // Per method: the pin buttons that are enabled and the pins shown.
            struct Case {
                int index;
                bool pinButtons[4];
                int pinCount;
            };
            const Case cases[] = {{0, {true, false, false, false}, 1},
                                  {1, {true, true, false, false}, 2},
                                  {2, {true, true, true, true}, 4}};
            for (const Case &c : cases) {
                probe::find<QComboBox>(*m, "methodCombo")->setCurrentIndex(c.index);
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(probe::find<QPushButton>(*m, QString("pinButton%1").arg(i + 1))->isEnabled(), c.pinButtons[i]) << c.index << " pin " << i;
                EXPECT_EQ(probe::find<manualAlignmentWorkspace>(*m, "baseView")->area->pinCount, c.pinCount);
                EXPECT_EQ(probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->pinCount, c.pinCount);
                EXPECT_TRUE(probe::find<QPushButton>(*m, QString("pinButton%1").arg(0))->isChecked());
            }
            EXPECT_EQ(m->currentScore(), 75) << "corner pins at 1/8 and 7/8: 3/8 of the diagonal, doubled";

            // Pin 1 dragged towards the centre on the base view: the pair is
            // set, and the score falls.
            const QPoint centre = probe::find<manualAlignmentWorkspace>(*m, "baseView")->area->imageToView(160, 120);
            dragPin(probe::find<manualAlignmentWorkspace>(*m, "baseView"), 0, centre + QPoint(-10, -10));
            const alignmentPins_t &pair = m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()];
            EXPECT_TRUE(pair.pinsSet);
            EXPECT_GT(pair.basePins[0].x(), 100);
            EXPECT_LT(m->currentScore(), 40);
            // Dragging past the border leaves the pin on the border pixel.
            dragPin(probe::find<manualAlignmentWorkspace>(*m, "alignView"), 3, probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->imageToView(400, 300) + QPoint(200, 200));
            EXPECT_EQ(m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()].alignPins[3], QPointF(319, 239));

            // Base change answered No: base and pins stay.
            const int baseIndex = probe::find<QComboBox>(*m, "baseCombo")->currentIndex();
            const QPointF moved = m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()].basePins[0];
            messageAnswer = styledMessageBox::No;
            probe::find<QComboBox>(*m, "baseCombo")->setCurrentIndex((baseIndex + 1) % 3);
            EXPECT_EQ(probe::find<QComboBox>(*m, "baseCombo")->currentIndex(), baseIndex);
            EXPECT_EQ(m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()].basePins[0], moved);
            // Answered Yes: the new base, the others listed, default pins.
            messageAnswer = styledMessageBox::Yes;
            probe::find<QComboBox>(*m, "baseCombo")->setCurrentIndex((baseIndex + 1) % 3);
            EXPECT_EQ(probe::find<QComboBox>(*m, "baseCombo")->currentIndex(), (baseIndex + 1) % 3);
            ASSERT_EQ(probe::find<QComboBox>(*m, "alignCombo")->count(), 2);
            for (int i = 0; i < 2; ++i)
                EXPECT_NE(probe::find<QComboBox>(*m, "alignCombo")->itemData(i).toInt(), (baseIndex + 1) % 3);
            for (const alignmentPins_t &p : m->pinList()) {
                EXPECT_FALSE(p.pinsSet);
                EXPECT_EQ(p.basePins[0], QPointF(40, 30));
            }
        });
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(w.project->hdrState.aligned);
}

// A photo whose session file can no longer be read gives a message and an
// empty view instead of a black photo with pins.
TEST_F(manualAlignmentTest, aPhotoThatCannotBeReadBackIsReported)
{
    const QStringList files = writeBracket("unreadable", 240, 160, {QPoint(0, 0), QPoint(2, 1)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        const int base = projectBasePhoto(w.project);
        // The photo's session file is swapped for an empty one (the window's
        // own view keeps its mapping of the real file).
        photoInfo_t &photo = w.project->photos[1 - base];
        QTemporaryFile *real = photo.tempFiles[PHOTO_SLOT_CURRENT];
        QTemporaryFile empty(w.project->sessionPath + "/XXXXXX");
        ASSERT_TRUE(empty.open());
        photo.tempFiles[PHOTO_SLOT_CURRENT] = &empty;
        messages.clear();
        withAlignmentDialog(d, [&](manualAlignment *m) {
            bool said = false;
            for (const shownMessage_t &msg : messages)
                said = said || (msg.kind == styledMessageBox::Error && msg.text.contains("cannot be read back"));
            EXPECT_TRUE(said);
            EXPECT_FALSE(probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->interactive) << "no black photo with pins";
            EXPECT_FALSE(probe::find<manualAlignmentWorkspace>(*m, "previewView")->area->interactive);
            EXPECT_TRUE(probe::find<manualAlignmentWorkspace>(*m, "baseView")->area->interactive);
        });
        photo.tempFiles[PHOTO_SLOT_CURRENT] = real;
    });
}

// "Auto all" places every pair's pins; "Apply" aligns and crops the photos;
// the Generate HDR dialog's undo brings back the unaligned photos byte for
// byte at their old size.
TEST_F(manualAlignmentTest, autoPinsApplyAndUndoRestoreThePhotosExactly)
{
    const QStringList files = writeBracket("applied", 480, 360, {QPoint(0, 0), QPoint(6, -4), QPoint(-5, 3)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        processingProject *p = w.project;
        const int W = p->width, H = p->height;
        std::vector<QByteArray> before;
        for (int k = 0; k < p->photos.size(); ++k)
            before.push_back(photoBytes(p, k));
        const int result = withAlignmentDialog(d, [&](manualAlignment *m) {
            QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
            ASSERT_TRUE(waitIdle(m));
            EXPECT_FALSE(m->autoPinsFailed);
            for (const alignmentPins_t &pair : m->pinList())
                EXPECT_TRUE(pair.pinsSet);
            EXPECT_EQ(probe::find<QComboBox>(*m, "methodCombo")->currentIndex(), 2);
            // The pins found carry the shift of each photo.
            for (int i = 0; i < probe::find<QComboBox>(*m, "alignCombo")->count(); ++i) {
                const int k = probe::find<QComboBox>(*m, "alignCombo")->itemData(i).toInt();
                const QPointF shift = m->pinList()[i].alignPins[0] - m->pinList()[i].basePins[0];
                const QPoint truth = k == 1 ? QPoint(6, -4) : k == 2 ? QPoint(-5, 3) : QPoint(0, 0);
                const QPoint baseShift = projectBasePhoto(p) == 1 ? QPoint(6, -4) : QPoint(0, 0);
                // The photo shows the base's scene point moved by the
                // difference of the two shifts.
                EXPECT_NEAR(shift.x(), baseShift.x() - truth.x(), 0.25) << k;
                EXPECT_NEAR(shift.y(), baseShift.y() - truth.y(), 0.25) << k;
            }
            QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
            ASSERT_TRUE(waitFor([m] { return !m->isVisible(); }));
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(result, int(QDialog::Accepted));
        EXPECT_TRUE(p->hdrState.aligned);
        EXPECT_LT(p->width, W) << "cropped to the common area";
        ASSERT_TRUE(probe::find<QPushButton>(*d, "alignUndoButton")->isEnabled());
        EXPECT_FALSE(probe::find<QCheckBox>(*d, "alignAutoCheck")->isEnabled());

        messageAnswer = styledMessageBox::Yes;
        QTest::mouseClick(probe::find<QPushButton>(*d, "alignUndoButton"), Qt::LeftButton);
        EXPECT_FALSE(p->hdrState.aligned);
        EXPECT_EQ(p->width, W);
        EXPECT_EQ(p->height, H);
        for (int k = 0; k < p->photos.size(); ++k)
            EXPECT_TRUE(photoBytes(p, k) == before[size_t(k)]) << "photo " << k;
        EXPECT_FALSE(probe::find<QPushButton>(*d, "alignUndoButton")->isEnabled());
        EXPECT_TRUE(probe::find<QCheckBox>(*d, "alignAutoCheck")->isEnabled());
    });
}

// Short of memory, "Auto all" and "Apply" say so, rather than blame the
// photos' features or leave the photographer to guess why the aligned photos
// could not be stored; nothing changes, and with the memory back the same
// buttons work.
TEST_F(manualAlignmentTest, aShortageOfMemoryIsNamedAndTheButtonsWorkAfterwards)
{
    const QStringList files = writeBracket("memory", 320, 240, {QPoint(0, 0), QPoint(5, -3)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        processingProject *p = w.project;
        const int W = p->width;
        const QByteArray before = photoBytes(p, 1);
        withAlignmentDialog(d, [&](manualAlignment *m) {
            auto errors = [this] {
                QStringList texts;
                for (const shownMessage_t &msg : messages)
                    if (msg.kind == styledMessageBox::Error)
                        texts << msg.text;
                return texts;
            };
            struct row_t {
                const char *button;
            } rows[] = {{"autoAllButton"}, {"applyButton"}};
            for (const row_t &row : rows) {
                SCOPED_TRACE(row.button);
                messageAnswer = styledMessageBox::Yes;
                messages.clear();
                simulateResourceShortage(resourceKind_t::memory, 1, true);
                QTest::mouseClick(probe::find<QPushButton>(*m, row.button), Qt::LeftButton);
                const bool idle = waitIdle(m);
                simulateResourceShortage(resourceKind_t::memory, 0);
                ASSERT_TRUE(idle);
                EXPECT_EQ(errors().join(" | ").toStdString(), "Not enough memory!");
                EXPECT_TRUE(m->isVisible());
                EXPECT_FALSE(p->hdrState.aligned);
                EXPECT_EQ(p->width, W);
                EXPECT_TRUE(photoBytes(p, 1) == before);
            }
            // The memory back: the pins are found and applied.
            messages.clear();
            QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
            ASSERT_TRUE(waitIdle(m));
            EXPECT_EQ(errors().join(" | ").toStdString(), "");
            EXPECT_FALSE(m->autoPinsFailed);
            QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
            ASSERT_TRUE(waitFor([m] { return !m->isVisible(); }));
        });
        EXPECT_TRUE(p->hdrState.aligned);
        EXPECT_LT(p->width, W);
    });
}

// "Manual" on aligned photos asks whether to undo the alignment first. When
// the photos from before it cannot be read back, the error says so and the
// manual alignment does not open on the aligned photos the person wanted to
// leave; with the copies readable the same answer undoes and opens it.
TEST_F(manualAlignmentTest, aFailedUndoFirstLeavesTheDialogClosed)
{
    const QStringList files = writeBracket("undoFirst", 320, 240, {QPoint(0, 0), QPoint(5, -3)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        processingProject *p = w.project;
        const int W = p->width;
        withAlignmentDialog(d, [&](manualAlignment *m) {
            QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
            ASSERT_TRUE(waitIdle(m));
            QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
            ASSERT_TRUE(waitFor([m] { return !m->isVisible(); }));
        });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(p->hdrState.aligned);
        const int alignedWidth = p->width;
        ASSERT_LT(alignedWidth, W);

        QTemporaryFile *kept = p->photos[0].tempFiles[PHOTO_SLOT_PRE_ALIGNMENT];
        ASSERT_NE(kept, nullptr);
        p->photos[0].tempFiles[PHOTO_SLOT_PRE_ALIGNMENT] = nullptr;
        messageAnswer = styledMessageBox::Yes; // undo first
        messages.clear();
        bool opened = false;
        withAlignmentDialog(d, [&](manualAlignment *) { opened = true; });
        p->photos[0].tempFiles[PHOTO_SLOT_PRE_ALIGNMENT] = kept;
        EXPECT_FALSE(opened);
        bool said = false;
        for (const shownMessage_t &msg : messages)
            said = said || (msg.kind == styledMessageBox::Error && msg.text.contains("cannot be read back"));
        EXPECT_TRUE(said);
        EXPECT_TRUE(p->hdrState.aligned);
        EXPECT_EQ(p->width, alignedWidth);

        withAlignmentDialog(d, [&](manualAlignment *) {
            opened = true;
            EXPECT_EQ(p->width, W) << "undone before the dialog opened";
        });
        EXPECT_TRUE(opened);
        EXPECT_FALSE(p->hdrState.aligned);
    });
}

// An apply whose new photo files can't be written says so, keeps the dialog
// open and leaves every photo and the project's size as they were.
TEST_F(manualAlignmentTest, aFailedApplyIsReportedAndChangesNothing)
{
    const QStringList files = writeBracket("failing", 240, 160, {QPoint(0, 0), QPoint(4, 2)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        processingProject *p = w.project;
        const int W = p->width, H = p->height;
        const QByteArray before = photoBytes(p, 1);
        QTemporaryFile *current = p->photos[1].tempFiles[PHOTO_SLOT_CURRENT];
        const QString session = p->sessionPath;
        const int result = withAlignmentDialog(d, [&](manualAlignment *m) {
            dragPin(probe::find<manualAlignmentWorkspace>(*m, "alignView"), 0, probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->imageToView(34, 22));
            messageAnswer = styledMessageBox::Yes;
            messages.clear();
            // The scratch folder is gone: no new photo file can be made.
            p->sessionPath = session + "/missing";
            QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
            waitIdle(m);
            p->sessionPath = session;
            EXPECT_TRUE(m->isVisible()) << "the dialog stays open";
            bool said = false;
            for (const shownMessage_t &msg : messages)
                said = said || (msg.kind == styledMessageBox::Error && msg.text.contains("unchanged"));
            EXPECT_TRUE(said);
            EXPECT_TRUE(probe::find<QPushButton>(*m, "applyButton")->isEnabled());
        });
        EXPECT_EQ(result, int(QDialog::Rejected));
        EXPECT_FALSE(p->hdrState.aligned);
        EXPECT_EQ(p->width, W);
        EXPECT_EQ(p->height, H);
        EXPECT_EQ(p->photos[1].tempFiles[PHOTO_SLOT_CURRENT], current);
        EXPECT_TRUE(photoBytes(p, 1) == before);
        EXPECT_FALSE(probe::find<QPushButton>(*d, "alignUndoButton")->isEnabled());
    });
}

namespace {

// Edge sharpness of the merged image: the mean absolute difference of the
// log luminance between neighbouring pixels over the middle 80 %, so a
// misaligned (doubled, blurred) merge scores lower.
double edgeSharpness(const pyramid &hdr)
{
    const pyramidLevel_t &l = hdr.levels[0];
    if (!l.data || hdr.bytesPerSample != 4 || hdr.channels < 3)
        return 0;
    const float *px = static_cast<const float *>(l.data);
    auto lum = [&](int x, int y) {
        const float *p = px + (size_t(y) * size_t(l.width) + size_t(x)) * size_t(hdr.channels);
        return std::log(std::max(1e-6, 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]));
    };
    double sum = 0;
    int64_t n = 0;
    for (int y = l.height / 10; y < l.height * 9 / 10; ++y)
        for (int x = l.width / 10; x < l.width * 9 / 10; ++x) {
            const double c = lum(x, y);
            sum += std::fabs(lum(x + 1, y) - c) + std::fabs(lum(x, y + 1) - c);
            ++n;
        }
    return n ? sum / double(n) : 0;
}

// Merges the files in a new window: with `manual` the photos are aligned by
// "Auto all" and "Apply" in the manual dialog (automatic alignment off),
// otherwise by the automatic alignment stage. Returns the edge sharpness of
// the merged image (0 when it did not come about); differenceBefore and
// differenceAfter receive the edges left in the Difference preview before
// and after "Auto all".
double mergeCanal(bool manual, double *differenceBefore = nullptr, double *differenceAfter = nullptr)
{
    double sharpness = 0;
    // Edges left in the Difference preview: the mean absolute step between
    // neighbouring pixels over the middle of the view (the exposure
    // difference itself is smooth and hardly counts).
    // With live anti-aliasing off (its default on one or two processors)
    // the view is first drawn unsmoothed; the smooth pass is the one measured.
    auto previewEdges = [](manualAlignment *m) {
        manualAlignmentWorkspace *view = probe::find<manualAlignmentWorkspace>(*m, "previewView");
        waitFor([view] { return !view->smoothPassPending(); });
        view->area->repaint();
        const QImage img = view->area->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        double sum = 0;
        int n = 0;
        for (int y = img.height() / 4; y < img.height() * 3 / 4; ++y)
            for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x) {
                const int c = qGray(img.pixel(x, y));
                sum += std::abs(qGray(img.pixel(x + 1, y)) - c) + std::abs(qGray(img.pixel(x, y + 1)) - c);
                ++n;
            }
        return n ? sum / n : 0.0;
    };
    generateHDR::setExecHook([&](generateHDR *d) {
        d->show();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(!manual);
        if (manual) {
            withAlignmentDialog(d, [&](manualAlignment *m) {
                if (differenceBefore)
                    *differenceBefore = previewEdges(m);
                QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
                waitIdle(m);
                EXPECT_FALSE(m->autoPinsFailed);
                probe::find<QPushButton>(*m, QString("previewButton%1").arg(1))->click();
                if (differenceAfter)
                    *differenceAfter = previewEdges(m);
                QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
                waitFor([m] { return !m->isVisible(); });
            });
        }
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitFor([d] { return !d->running(); });
        return d->result();
    });
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    if (!w.photos->addImages(testSupport::bracketFiles("canal_aeb_misaligned_3exp")))
        return 0;
    waitFor([&] {
        return loadingFinished(w) && w.project->hdrState.readyForToneMapping();
    });
    waitForLoading(w);
    if (w.project->hdrState.hdrPresent)
        sharpness = edgeSharpness(w.project->hdrImage);
    EXPECT_TRUE(w.project->hdrState.aligned);
    return sharpness;
}

} // namespace

// The canal bracket (three hand-held JPEGs): after "Auto all" the Difference
// preview darkens (edges cancel), and the merge of the manually applied
// alignment is as sharp as the automatic alignment's.
TEST_F(manualAlignmentTest, canalBracketAutoAllIsAsSharpAsTheAutomaticAlignment)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (testSupport::bracketFiles("canal_aeb_misaligned_3exp").size() != 3)
        GTEST_SKIP() << "canal bracket not found in the sample folder";
    double before = 0, after = 0;
    const double manual = mergeCanal(true, &before, &after);
    const double automatic = mergeCanal(false);
    std::printf("canal edge sharpness: manual Auto all %.5f, automatic %.5f; edges in the difference preview %.2f -> %.2f\n",
                manual, automatic, before, after);
    RecordProperty("manualSharpness", std::to_string(manual));
    RecordProperty("automaticSharpness", std::to_string(automatic));
    ASSERT_GT(automatic, 0);
    EXPECT_GT(manual, automatic * 0.97);
    EXPECT_LT(after, before * 0.7) << "aligned edges cancel in the difference";
}

// A search stopped while it runs ends without touching the pins and without
// the "failed" message, and leaves no Break behind for the next HDR stage:
// stopped by the window going away, or by the person with Break (a search
// over many photos runs long, and Cancel and Escape wait for it).
TEST_F(manualAlignmentTest, aStoppedSearchLeavesThePinsAsTheyWere)
{
    const struct {
        const char *how;
        std::function<void(manualAlignment *)> stop;
    } stops[] = {
        {"the window going away", [](manualAlignment *m) { m->stopWork(); }},
        {"Break", [](manualAlignment *m) {
             QPushButton *breakButton = probe::find<QPushButton>(*m, "breakButton");
             EXPECT_TRUE(breakButton->isVisible() && breakButton->isEnabled()) << "the search offers Break";
             breakButton->click();
         }},
    };
    const QStringList files = writeBracket("stopped", 480, 360, {QPoint(0, 0), QPoint(5, -3)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        for (const auto &s : stops) {
            SCOPED_TRACE(s.how);
            withAlignmentDialog(d, [&](manualAlignment *m) {
                const QVector<alignmentPins_t> before = m->pinList();
                messages.clear();
                QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
                EXPECT_TRUE(m->busy());
                EXPECT_FALSE(probe::find<QPushButton>(*m, "applyButton")->isEnabled())
                    << "no apply while the search runs";
                s.stop(m);
                ASSERT_TRUE(waitIdle(m));
                QCoreApplication::processEvents();
                EXPECT_FALSE(hdrBreakFlag.load()) << "the stop is not left for the next HDR stage";
                EXPECT_FALSE(m->autoPinsFailed);
                EXPECT_TRUE(messages.empty());
                for (int i = 0; i < before.size(); ++i) {
                    EXPECT_EQ(m->pinList()[i].pinsSet, before[i].pinsSet);
                    EXPECT_EQ(m->pinList()[i].alignPins[0], before[i].alignPins[0]);
                }
                EXPECT_TRUE(probe::find<QPushButton>(*m, "applyButton")->isEnabled());
            });
            hdrBreakFlag = false;
        }
    });
    EXPECT_FALSE(w.project->hdrState.aligned);
}

// A dialog destroyed while its search runs (the Generate HDR dialog going
// away) stops the search and leaves no Break behind for the next work that
// watches the flag.
TEST_F(manualAlignmentTest, aDialogDestroyedMidSearchLeavesNoBreakBehind)
{
    const QStringList files = writeBracket("destroyed", 480, 360, {QPoint(0, 0), QPoint(5, -3)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first dialog" : "a second one");
            auto *m = new manualAlignment(d, w.project);
            m->show();
            QCoreApplication::processEvents();
            QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
            EXPECT_TRUE(m->busy());
            delete m;
            EXPECT_FALSE(hdrBreakFlag.load()) << "the stop is not left for the next HDR stage";
        }
    });
    EXPECT_FALSE(w.project->hdrState.aligned);
}

// Keyboard pin mode: a right double click on a pin, then the arrow keys move
// it by one device pixel (ten with Shift), Escape ends the mode; the pair
// counts as set.
TEST_F(manualAlignmentTest, arrowKeysMoveAPinInKeyboardMode)
{
    const QStringList files = writeBracket("keys", 320, 240, {QPoint(0, 0), QPoint(2, 1)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            manualAlignmentArea *a = probe::find<manualAlignmentWorkspace>(*m, "alignView")->area;
            const QPointF start = a->pinList()[2];
            const double step = 1.0 / a->scale();
            QTest::mouseDClick(a, Qt::RightButton, Qt::NoModifier, a->imageToView(int(start.x()), int(start.y())));
            ASSERT_EQ(a->keyboardPin, 2);
            QTest::keyClick(a, Qt::Key_Right);
            QTest::keyClick(a, Qt::Key_Down, Qt::ShiftModifier);
            const QPointF moved = m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()].alignPins[2];
            EXPECT_NEAR(moved.x(), start.x() + step, 1e-9);
            EXPECT_NEAR(moved.y(), std::min(239.0, start.y() + 10 * step), 1e-9);
            EXPECT_TRUE(m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()].pinsSet);
            QTest::keyClick(a, Qt::Key_Escape);
            EXPECT_EQ(a->keyboardPin, -1);
            // Out of keyboard mode the keys leave the pin alone.
            QTest::keyClick(a, Qt::Key_Left);
            EXPECT_EQ(m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()].alignPins[2], moved);
            // The mode again, and the dialog closed by the program under it
            // (the program ending, say): the keyboard and the pointer go
            // back to the program, not to a hidden view.
            QTest::mouseDClick(a, Qt::RightButton, Qt::NoModifier, a->imageToView(int(moved.x()), int(moved.y())));
            ASSERT_EQ(a->keyboardPin, 2);
            ASSERT_EQ(QWidget::keyboardGrabber(), a);
            m->reject();
            EXPECT_EQ(a->keyboardPin, -1);
            EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
            EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        });
    });
}

// The dialog closed with Escape while a pin (or the view) was being dragged,
// the button still held: the drag ends with the dialog. Shown again, the
// pin and the view stay where they are while the pointer merely moves over
// the view (the pin used to jump to the pointer and follow it, the pair
// counting as set; the view scrolled along).
TEST_F(manualAlignmentTest, aDragCutShortByEscapeEndsWithTheDialog)
{
    const QStringList files = writeBracket("dragEscape", 320, 240, {QPoint(0, 0), QPoint(2, 1)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        const struct {
            const char *what;
            bool onPin;
        } drags[] = {{"the view", false}, {"a pin", true}};
        for (const auto &c : drags) {
            SCOPED_TRACE(c.what);
            withAlignmentDialog(d, [&](manualAlignment *m) {
                manualAlignmentWorkspace *view = probe::find<manualAlignmentWorkspace>(*m, "baseView");
                manualAlignmentArea *a = view->area;
                zoomWidget *zoom = probe::find<zoomWidget>(*m, "zoomPins");
                zoom->zoomSlider()->setValue(zoom->zoomSlider()->maximum());
                ASSERT_GT(view->horizontalBar()->maximum(), 0) << "zoomed in: the view can scroll";
                const QPointF pin = a->pinList()[0];
                const QPoint from = c.onPin ? a->imageToView(int(pin.x()), int(pin.y()))
                                            : QPoint(a->width() / 2, a->height() / 2);
                if (!c.onPin) {
                    ASSERT_LT(a->keyboardPin, 0);
                }
                sendMouse(a, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
                sendMouse(a, QEvent::MouseMove, from + QPoint(12, 8), Qt::NoButton, Qt::LeftButton);
                QTest::keyClick(m, Qt::Key_Escape);
                EXPECT_FALSE(m->isVisible());
            });
            withAlignmentDialog(d, [&](manualAlignment *m) {
                manualAlignmentWorkspace *view = probe::find<manualAlignmentWorkspace>(*m, "baseView");
                manualAlignmentArea *a = view->area;
                const alignmentPins_t before = m->pinList()[0];
                const QPoint bars(view->horizontalBar()->value(), view->verticalBar()->value());
                sendMouse(a, QEvent::MouseMove, QPoint(a->width() / 3, a->height() / 3), Qt::NoButton, Qt::NoButton);
                sendMouse(a, QEvent::MouseMove, QPoint(a->width() * 2 / 3, a->height() / 2), Qt::NoButton, Qt::NoButton);
                EXPECT_EQ(m->pinList()[0].basePins[0], before.basePins[0]) << "the pin stays";
                EXPECT_EQ(m->pinList()[0].pinsSet, before.pinsSet);
                EXPECT_EQ(QPoint(view->horizontalBar()->value(), view->verticalBar()->value()), bars) << "the view stays";
            });
        }
    });
}

// A key under the held button can open a box (the photo list's popup by
// F4, a question) that takes the button's release. The view's pan and a
// pin's drag then end at the first move without the button, as the
// release would have ended them: neither follows the bare pointer.
TEST_F(manualAlignmentTest, aDragWhoseReleaseABoxTookEndsAtTheNextMove)
{
    const QStringList files = writeBracket("dragTaken", 320, 240, {QPoint(0, 0), QPoint(2, 1)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            manualAlignmentWorkspace *view = probe::find<manualAlignmentWorkspace>(*m, "baseView");
            manualAlignmentArea *a = view->area;
            zoomWidget *zoom = probe::find<zoomWidget>(*m, "zoomPins");
            zoom->zoomSlider()->setValue(zoom->zoomSlider()->maximum());
            ASSERT_GT(view->horizontalBar()->maximum(), 0) << "zoomed in: the view can scroll";
            const struct {
                const char *what;
                bool onPin;
            } drags[] = {{"a pin", true}, {"the view", false}};
            for (const auto &c : drags) {
                SCOPED_TRACE(c.what);
                const QPointF pin = a->pinList()[0];
                const QPoint from = c.onPin ? a->imageToView(int(pin.x()), int(pin.y()))
                                            : QPoint(a->width() / 2, a->height() / 2);
                sendMouse(a, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
                sendMouse(a, QEvent::MouseMove, from + QPoint(12, 8), Qt::NoButton, Qt::LeftButton);
                // The box has taken the release and is gone again.
                const QPointF dropped = a->pinList()[0];
                const alignmentPins_t before = m->pinList()[0];
                const QPoint bars(view->horizontalBar()->value(), view->verticalBar()->value());
                sendMouse(a, QEvent::MouseMove, from + QPoint(40, 30), Qt::NoButton, Qt::NoButton);
                sendMouse(a, QEvent::MouseMove, from + QPoint(-30, 50), Qt::NoButton, Qt::NoButton);
                EXPECT_EQ(a->pinList()[0], dropped) << "the pin stays where the drag left it";
                EXPECT_EQ(m->pinList()[0].basePins[0], before.basePins[0]);
                EXPECT_EQ(QPoint(view->horizontalBar()->value(), view->verticalBar()->value()), bars)
                    << "the view stays";
                // The next drag works as ever.
                const QPoint again(a->width() / 3, a->height() / 3);
                sendMouse(a, QEvent::MouseButtonPress, again, Qt::LeftButton, Qt::LeftButton);
                sendMouse(a, QEvent::MouseMove, again + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
                sendMouse(a, QEvent::MouseButtonRelease, again + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
                EXPECT_NE(view->horizontalBar()->value(), bars.x()) << "a new pan moves the view";
            }
        });
    });
}

namespace {

// Opens the Generate HDR dialog of a window that holds photos already and
// hands it to `body` (then cancelled).
void reopenGenerateDialog(mainWindow &w, const std::function<void(generateHDR *)> &body)
{
    bool ran = false;
    generateHDR::setExecHook([&](generateHDR *d) {
        d->show();
        body(d);
        ran = true;
        d->hide();
        return 0;
    });
    w.showGenerateHDR();
    EXPECT_TRUE(ran);
}

// The dialog as it opens on photos it never saw: one unset pair of default
// pins per photo but the base, the project's base photo, the zoom at the
// fit of the new photos, automatic crop on; Apply asks about the unset
// pairs before it changes anything.
void expectFreshDialog(manualAlignment *m, processingProject *p)
{
    ASSERT_EQ(m->pinList().size(), p->photos.size() - 1);
    ASSERT_EQ(probe::find<QComboBox>(*m, "alignCombo")->count(), p->photos.size() - 1);
    const alignmentPins_t defaults = defaultAlignmentPins(p->width, p->height);
    for (const alignmentPins_t &pair : m->pinList()) {
        EXPECT_FALSE(pair.pinsSet);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pair.basePins[i], defaults.basePins[i]) << i;
            EXPECT_EQ(pair.alignPins[i], defaults.alignPins[i]) << i;
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(probe::find<manualAlignmentWorkspace>(*m, "baseView")->area->pinList()[i], defaults.basePins[i]) << "the base view's pin " << i;
        EXPECT_EQ(probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->pinList()[i], defaults.alignPins[i]) << "the other view's pin " << i;
    }
    EXPECT_EQ(probe::find<QComboBox>(*m, "baseCombo")->currentIndex(), projectBasePhoto(p)) << "the project's base photo";
    EXPECT_EQ(m->currentScore(), pinSpreadScore(m->engineMethod(), defaults.basePins, p->width, p->height))
        << "the default pins' score";
    EXPECT_GE(m->currentScore(), 74);
    EXPECT_EQ(probe::find<zoomWidget>(*m, "zoomPins")->zoomSlider()->value(),
              zoomWidget::fitStepIndex(zoomWidget::zoomSteps(), probe::find<manualAlignmentWorkspace>(*m, "baseView")->fitScale(), -1))
        << "the whole photo in view";
    EXPECT_TRUE(probe::find<QCheckBox>(*m, "cropCheck")->isChecked());
    EXPECT_TRUE(probe::find<QPushButton>(*m, QString("pinButton%1").arg(0))->isChecked()) << "the free view";
}

} // namespace

// One project's pins, base photo, zoom and crop choice stay out of the next
// project: the first bracket gets another base photo, pins by "Auto all", a
// 100 % zoom and no automatic crop, and is cancelled; after "New" the
// dialog opens as new, for other photos and for the same files loaded
// again (their ids and names are the old ones), and Apply asks before it
// warps anything.
TEST_F(manualAlignmentTest, aNewProjectOpensTheDialogAfresh)
{
    const QStringList first = writeBracket("firstProject", 480, 360, {QPoint(0, 0), QPoint(6, -4), QPoint(-5, 3)});
    const QStringList other = writeBracket("otherProject", 400, 300,
                                           {QPoint(0, 0), QPoint(1, 1), QPoint(2, 0), QPoint(0, 2), QPoint(1, 0)});
    const struct {
        const char *what;
        QStringList files;
    } cases[] = {{"other photos", other}, {"the same files again", first}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        withGenerateDialog(w, first, [&](generateHDR *d) {
            withAlignmentDialog(d, [&](manualAlignment *m) {
                const int base = probe::find<QComboBox>(*m, "baseCombo")->currentIndex();
                messageAnswer = styledMessageBox::Yes;
                probe::find<QComboBox>(*m, "baseCombo")->setCurrentIndex((base + 1) % 3);
                ASSERT_NE(probe::find<QComboBox>(*m, "baseCombo")->currentIndex(), projectBasePhoto(w.project));
                QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
                ASSERT_TRUE(waitIdle(m));
                for (const alignmentPins_t &pair : m->pinList())
                    ASSERT_TRUE(pair.pinsSet);
                probe::find<zoomWidget>(*m, "zoomPins")->set100();
                probe::find<QCheckBox>(*m, "cropCheck")->click();
                probe::find<QPushButton>(*m, QString("pinButton%1").arg(1))->click();
                QTest::mouseClick(probe::find<QPushButton>(*m, "cancelButton"), Qt::LeftButton);
            });
        });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(w.project->hdrState.aligned);

        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        ASSERT_TRUE(w.project->photos.isEmpty());
        withGenerateDialog(w, c.files, [&](generateHDR *d) {
            processingProject *p = w.project;
            const int W = p->width, H = p->height;
            withAlignmentDialog(d, [&](manualAlignment *m) {
                expectFreshDialog(m, p);
                messages.clear();
                messageAnswer = styledMessageBox::No;
                QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_TRUE(messages[0].text.contains("There are still photos for which the pins were not set."));
                EXPECT_TRUE(m->isVisible());
            });
            EXPECT_FALSE(p->hdrState.aligned);
            EXPECT_EQ(QSize(p->width, p->height), QSize(W, H)) << "no photo was warped";
        });
    }
}

// The photos change within a project: an alignment undone (the pins were
// moved with the aligned photos) and a photo removed; the dialog opens as
// new for the photos as they are now.
TEST_F(manualAlignmentTest, changedPhotosOpenTheDialogAfresh)
{
    const QStringList files =
        writeBracket("changing", 480, 360, {QPoint(0, 0), QPoint(6, -4), QPoint(-5, 3), QPoint(3, 3)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
            ASSERT_TRUE(waitIdle(m));
            QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
            ASSERT_TRUE(waitFor([m] { return !m->isVisible(); }));
        });
        ASSERT_TRUE(w.project->hdrState.aligned);
        // Reopened on the aligned photos, the pins are those that aligned them.
        withAlignmentDialog(d, [&](manualAlignment *m) {
            for (const alignmentPins_t &pair : m->pinList())
                EXPECT_TRUE(pair.pinsSet);
        });
        messageAnswer = styledMessageBox::Yes;
        QTest::mouseClick(probe::find<QPushButton>(*d, "alignUndoButton"), Qt::LeftButton);
        ASSERT_FALSE(w.project->hdrState.aligned);
        withAlignmentDialog(d, [&](manualAlignment *m) {
            SCOPED_TRACE("alignment undone");
            expectFreshDialog(m, w.project);
            // Pins again, for the removal below.
            QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
            ASSERT_TRUE(waitIdle(m));
        });
    });
    ASSERT_FALSE(HasFatalFailure());

    messageAnswer = styledMessageBox::Yes;
    w.photos->imageItemChanged(w.project->photos.last().id);
    w.photos->removeImages();
    ASSERT_EQ(w.project->photos.size(), 3);
    reopenGenerateDialog(w, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            SCOPED_TRACE("a photo removed");
            expectFreshDialog(m, w.project);
        });
    });
}

// The background button of any of the three views changes the background of
// all three at once (it is one setting), the first time and the next.
TEST_F(manualAlignmentTest, theBackgroundButtonChangesEveryView)
{
    const QStringList files = writeBracket("background", 320, 240, {QPoint(0, 0), QPoint(2, 1)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            ASSERT_TRUE(waitIdle(m));
            // Zoomed out as far as the views go: their corners show the background.
            for (zoomWidget *z : m->findChildren<zoomWidget *>())
                z->zoomSlider()->setValue(z->zoomSlider()->minimum());
            QCoreApplication::processEvents();
            const QStringList names = {"baseView", "alignView", "previewView"};
            auto corners = [&] {
                std::vector<QRgb> c;
                for (const QString &name : names) {
                    manualAlignmentArea *a = probe::find<manualAlignmentWorkspace>(*m, name)->area;
                    c.push_back(a->grab().toImage().pixel(1, 1));
                }
                return c;
            };
            for (const QString &clicked : {QString("baseView"), QString("previewView")}) {
                SCOPED_TRACE(clicked.toStdString());
                const std::vector<QRgb> before = corners();
                QPushButton *button = nullptr;
                for (QPushButton *b : probe::find<manualAlignmentWorkspace>(*m, clicked)->findChildren<QPushButton *>())
                    button = b;
                ASSERT_NE(button, nullptr);
                QTest::mouseClick(button, Qt::LeftButton);
                QCoreApplication::processEvents();
                const std::vector<QRgb> after = corners();
                for (size_t i = 0; i < after.size(); ++i)
                    EXPECT_NE(after[i], before[i]) << names[int(i)].toStdString() << " kept the old background";
            }
        });
    });
}

// Pins set on the photos, then the photos turned or mirrored in the window
// without a change of size: the pins no longer lie on what they were
// placed on. The dialog opens on fresh pins, as for other photos.
TEST_F(manualAlignmentTest, pinsStartAfreshAfterTheWindowTurnsThePhotos)
{
    const char *const actions[] = {"flipHorizontalAct", "flipVerticalAct", "rotate180Act"};
    const QStringList files = writeBracket("turned", 320, 240, {QPoint(0, 0), QPoint(3, 2), QPoint(-2, 4)});
    for (const char *actionName : actions) {
        SCOPED_TRACE(actionName);
        mainWindow w;
        withGenerateDialog(w, files, [&](generateHDR *d) {
            withAlignmentDialog(d, [&](manualAlignment *m) {
                manualAlignmentWorkspace *base = probe::find<manualAlignmentWorkspace>(*m, "baseView");
                dragPin(base, 0, base->area->imageToView(160, 120));
                const int pair = probe::find<QComboBox>(*m, "alignCombo")->currentIndex();
                ASSERT_TRUE(m->pinList()[pair].pinsSet);
            });
        });
        ASSERT_FALSE(HasFatalFailure());

        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        probe::action(w, actionName)->trigger();
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        ASSERT_TRUE(done.first().at(0).toBool());
        ASSERT_EQ(w.project->width, 320);

        bool opened = false;
        generateHDR::setExecHook([&](generateHDR *d) {
            opened = true;
            d->show();
            withAlignmentDialog(d, [&](manualAlignment *m) {
                ASSERT_EQ(m->pinList().size(), 2);
                for (const alignmentPins_t &p : m->pinList()) {
                    EXPECT_FALSE(p.pinsSet);
                    EXPECT_EQ(p.basePins[0], QPointF(40, 30));
                }
            });
            d->hide();
            return 0;
        });
        probe::action(w, "generateHdrAct")->trigger();
        EXPECT_TRUE(opened);
    }
}

namespace {

// The zoom steps of the two pin views and of the preview, and the scale the
// base view shows its photo at.
struct alignmentZoom_t {
    int pins = -1;
    int preview = -1;
    double baseScale = 0.0;
};

alignmentZoom_t alignmentZoomOf(manualAlignment *m)
{
    alignmentZoom_t z;
    z.pins = probe::find<zoomWidget>(*m, "zoomPins")->zoomSlider()->value();
    z.preview = probe::find<zoomWidget>(*m, "zoomPreview")->zoomSlider()->value();
    z.baseScale = probe::find<manualAlignmentWorkspace>(*m, "baseView")->area->scale();
    return z;
}

} // namespace

// Photos that fit the views at every zoom step (the smallest photos taken,
// on a screen of three device pixels per point): the views show them at
// 100 %, in a fresh window and after a project of other photos alike (the
// second project's small photos kept the first photos' fitted zoom).
TEST_F(manualAlignmentTest, smallPhotosAfterLargeOnesOpenAsInAFreshWindow)
{
    options->devicePixelRatio = 3.0;
    const QStringList large = writeBracket("largePhotos", 480, 360, {QPoint(0, 0), QPoint(6, -4), QPoint(-5, 3)});
    const QStringList small = writeBracket("smallPhotos", 128, 128, {QPoint(0, 0), QPoint(1, 0)});
    const int step100 = int(zoomWidget::zoomSteps().indexOf(100));
    alignmentZoom_t fresh;
    {
        mainWindow w;
        withGenerateDialog(w, small, [&](generateHDR *d) {
            withAlignmentDialog(d, [&](manualAlignment *m) {
                ASSERT_GT(probe::find<manualAlignmentWorkspace>(*m, "baseView")->fitScale(), zoomWidget::zoomSteps().last())
                    << "the photos fit at every step";
                fresh = alignmentZoomOf(m);
            });
        });
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(fresh.pins, step100);
    EXPECT_EQ(fresh.preview, step100);
    EXPECT_DOUBLE_EQ(fresh.baseScale, 1.0);

    mainWindow w;
    withGenerateDialog(w, large, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            ASSERT_NE(alignmentZoomOf(m).pins, step100) << "the large photos fit at another step";
        });
    });
    ASSERT_FALSE(HasFatalFailure());
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    ASSERT_TRUE(w.project->photos.isEmpty());
    withGenerateDialog(w, small, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            const alignmentZoom_t z = alignmentZoomOf(m);
            EXPECT_EQ(z.pins, fresh.pins);
            EXPECT_EQ(z.preview, fresh.preview);
            EXPECT_DOUBLE_EQ(z.baseScale, fresh.baseScale);
        });
    });
}

// The most photos a project holds: 99 pairs in the list, the last one's pins
// set by a drag, and Apply (the unset pairs asked about and kept) aligns all
// 100 photos, the dragged pair shifted, the others left in place.
TEST_F(manualAlignmentTest, theMostPhotosAreListedPinnedAndApplied)
{
    const int most = 100, side = 128;
    const QString dir = testSupport::freshDir("mostAligned");
    std::vector<double> gains;
    for (int i = 0; i < most; ++i)
        gains.push_back(std::pow(2.0, (i - most / 2) / 10.0));
    const QStringList files = testSupport::writeExposures(
        gains, side, side, [&](int i) { return dir + QString("/p_%1.png").arg(i, 3, 10, QChar('0')); },
        [&](int x, int y, int, double gain) {
            const double v = 0.05 + 0.6 * (((x / 8) + (y / 8)) % 2) + 0.2 * x / side;
            const int c = int(std::clamp(std::pow(std::min(1.0, v * gain), 1 / 2.2) * 255, 0.0, 255.0));
            return qRgb(c, c, c);
        });
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        ASSERT_EQ(w.project->photos.size(), most);
        const int result = withAlignmentDialog(d, [&](manualAlignment *m) {
            QComboBox *alignCombo = probe::find<QComboBox>(*m, "alignCombo");
            ASSERT_EQ(m->pinList().size(), most - 1);
            ASSERT_EQ(alignCombo->count(), most - 1);
            const int last = alignCombo->count() - 1;
            alignCombo->setCurrentIndex(last);
            QMetaObject::invokeMethod(alignCombo, "activated", Q_ARG(int, last));
            manualAlignmentWorkspace *view = probe::find<manualAlignmentWorkspace>(*m, "alignView");
            const QPointF pin = view->area->pinList()[0];
            dragPin(view, 0, view->area->imageToView(int(pin.x()) + 4, int(pin.y()) + 2));
            ASSERT_TRUE(m->pinList()[last].pinsSet);
            for (int i = 0; i < last; ++i)
                ASSERT_FALSE(m->pinList()[i].pinsSet) << i;
            messageAnswer = styledMessageBox::Yes;
            QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([m] { return !m->isVisible(); }));
        });
        EXPECT_EQ(result, QDialog::Accepted);
    });
    ASSERT_FALSE(HasFatalFailure());
    processingProject *p = w.project;
    EXPECT_TRUE(p->hdrState.aligned);
    ASSERT_EQ(p->photos.size(), most);
    EXPECT_LT(p->width, side) << "the shifted photo's border is cropped";
    for (int k = 0; k < most; ++k)
        ASSERT_FALSE(photoBytes(p, k).isEmpty()) << "photo " << k << " reads back at the new size";
}

// A pin moved by the arrow keys moves as far as the same move by a drag
// (six device pixels each way from where it is shown), and the pair counts
// as set with its "ok" icon; the keys work the same on the second pair.
TEST_F(manualAlignmentTest, arrowKeysMoveAPinAsADragDoes)
{
    const QStringList files = writeBracket("keysLikeDrag", 320, 240, {QPoint(0, 0), QPoint(2, 1), QPoint(-1, 2)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            QComboBox *alignCombo = probe::find<QComboBox>(*m, "alignCombo");
            manualAlignmentArea *a = probe::find<manualAlignmentWorkspace>(*m, "alignView")->area;
            const QPointF start = a->pinList()[3];
            const QPoint from = a->imageToView(int(start.x()), int(start.y()));
            const int steps = 6;
            for (int pair = 0; pair < 2; ++pair) {
                SCOPED_TRACE(pair);
                alignCombo->setCurrentIndex(pair);
                QMetaObject::invokeMethod(m, "toAlignSelectionChanged");
                ASSERT_EQ(a->pinList()[3], start);
                // By a drag, then reset, then by the keys.
                dragPin(probe::find<manualAlignmentWorkspace>(*m, "alignView"), 3, from + QPoint(-steps, -steps));
                const alignmentPins_t dragged = m->pinList()[pair];
                const QPointF dragStart = a->viewToImageF(QPointF(from));
                const QImage draggedIcon = alignCombo->itemIcon(pair).pixmap(12, 12).toImage();
                ASSERT_TRUE(dragged.pinsSet);
                messageAnswer = styledMessageBox::Yes;
                QTest::mouseClick(probe::find<QPushButton>(*m, "resetButton"), Qt::LeftButton);
                ASSERT_FALSE(m->pinList()[pair].pinsSet);
                ASSERT_EQ(a->pinList()[3], start);
                ASSERT_NE(alignCombo->itemIcon(pair).pixmap(12, 12).toImage(), draggedIcon);

                QTest::mouseDClick(a, Qt::RightButton, Qt::NoModifier, from);
                ASSERT_EQ(a->keyboardPin, 3);
                for (int i = 0; i < steps; ++i) {
                    QTest::keyClick(a, Qt::Key_Left);
                    QTest::keyClick(a, Qt::Key_Up);
                }
                QTest::keyClick(a, Qt::Key_Return);
                ASSERT_EQ(a->keyboardPin, -1);
                const alignmentPins_t keyed = m->pinList()[pair];
                EXPECT_TRUE(keyed.pinsSet);
                const QPointF keyMove = keyed.alignPins[3] - start, dragMove = dragged.alignPins[3] - dragStart;
                EXPECT_NEAR(keyMove.x(), dragMove.x(), 1e-6);
                EXPECT_NEAR(keyMove.y(), dragMove.y(), 1e-6);
                EXPECT_LT(keyMove.x(), 0);
                EXPECT_EQ(keyed.basePins[3], dragged.basePins[3]);
                EXPECT_EQ(alignCombo->itemIcon(pair).pixmap(12, 12).toImage(), draggedIcon) << "the pair shows as set";
                EXPECT_TRUE(m->isVisible()) << "Return ends the keyboard mode, not the dialog";
            }
        });
    });
}

// Escape ends the dialog as "Cancel" does: the pins, the method and the
// photos are as they were left, and the dialog opens again with them; the
// same holds for a second closing.
TEST_F(manualAlignmentTest, escapeClosesTheDialogAsCancelDoes)
{
    const QStringList files = writeBracket("escapeLikeCancel", 320, 240, {QPoint(0, 0), QPoint(3, 2), QPoint(-2, 4)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        const QByteArray before = photoBytes(w.project, 1);
        ASSERT_FALSE(before.isEmpty());
        const char *const closings[] = {"Cancel", "Escape", "Escape again"};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(closings[k]);
            alignmentPins_t left;
            int method = -1;
            const int result = withAlignmentDialog(d, [&](manualAlignment *m) {
                QComboBox *methodCombo = probe::find<QComboBox>(*m, "methodCombo");
                methodCombo->setCurrentIndex(k % 2 == 0 ? 1 : 0);
                method = methodCombo->currentIndex();
                manualAlignmentWorkspace *view = probe::find<manualAlignmentWorkspace>(*m, "alignView");
                const QPointF pin = view->area->pinList()[0];
                dragPin(view, 0, view->area->imageToView(int(pin.x()), int(pin.y())) + QPoint(5 + k, 4));
                left = m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()];
                ASSERT_TRUE(left.pinsSet);
                if (k == 0) {
                    QTest::mouseClick(probe::find<QPushButton>(*m, "cancelButton"), Qt::LeftButton);
                } else {
                    // The key goes where the keyboard is, the photo list
                    // holding it as the dialog opens.
                    QWidget *focused = QApplication::focusWidget();
                    QTest::keyClick(focused && m->isAncestorOf(focused) ? focused : static_cast<QWidget *>(m),
                                    Qt::Key_Escape);
                }
                EXPECT_FALSE(m->isVisible());
            });
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(result, int(QDialog::Rejected));
            EXPECT_FALSE(w.project->hdrState.aligned);
            EXPECT_EQ(photoBytes(w.project, 1), before) << "no photo was warped";
            withAlignmentDialog(d, [&](manualAlignment *m) {
                const alignmentPins_t now = m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()];
                EXPECT_TRUE(now.pinsSet);
                EXPECT_EQ(now.alignPins[0], left.alignPins[0]);
                EXPECT_EQ(probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->pinList()[0], left.alignPins[0]);
                EXPECT_EQ(probe::find<QComboBox>(*m, "methodCombo")->currentIndex(), method);
                EXPECT_EQ(probe::find<manualAlignmentWorkspace>(*m, "alignView")->area->pinCount, method == 0 ? 1 : 2);
            });
        }
    });
}

// A project aligned by hand and then closed by "New" leaves nothing for the
// next, smaller photos: no undo offered, no alignment claimed, the dialog
// as new with every pin inside the new photos.
TEST_F(manualAlignmentTest, anAppliedAlignmentStaysWithItsProject)
{
    const QStringList first = writeBracket("appliedFirst", 480, 360, {QPoint(0, 0), QPoint(6, -4), QPoint(-5, 3)});
    const QStringList second = writeBracket("appliedSecond", 200, 150, {QPoint(0, 0), QPoint(1, 1)});
    mainWindow w;
    withGenerateDialog(w, first, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            QTest::mouseClick(probe::find<QPushButton>(*m, "autoAllButton"), Qt::LeftButton);
            ASSERT_TRUE(waitIdle(m));
            probe::find<QPushButton>(*m, QString("pinButton%1").arg(2))->click();
            QTest::mouseClick(probe::find<QPushButton>(*m, "applyButton"), Qt::LeftButton);
            ASSERT_TRUE(waitFor([m] { return !m->isVisible(); }));
        });
        ASSERT_TRUE(w.project->hdrState.aligned);
        EXPECT_TRUE(probe::find<QPushButton>(*d, "alignUndoButton")->isEnabled());
    });
    ASSERT_FALSE(HasFatalFailure());
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    ASSERT_TRUE(w.project->photos.isEmpty());
    withGenerateDialog(w, second, [&](generateHDR *d) {
        processingProject *p = w.project;
        EXPECT_FALSE(p->hdrState.aligned);
        EXPECT_FALSE(probe::find<QPushButton>(*d, "alignUndoButton")->isEnabled()) << "nothing of these photos to undo";
        withAlignmentDialog(d, [&](manualAlignment *m) {
            expectFreshDialog(m, p);
            for (const char *name : {"baseView", "alignView"})
                for (int i = 0; i < 4; ++i) {
                    const QPointF pin = probe::find<manualAlignmentWorkspace>(*m, name)->area->pinList()[i];
                    EXPECT_GE(pin.x(), 0) << name;
                    EXPECT_LT(pin.x(), p->width) << name;
                    EXPECT_GE(pin.y(), 0) << name;
                    EXPECT_LT(pin.y(), p->height) << name;
                }
        });
    });
}

// With the view centred on a pin ("Center at" that pin), the pin moved by
// the keys is centred again when the keyboard mode ends, as a drag of it is
// at its release; the partner view stays on its own pin.
TEST_F(manualAlignmentTest, aCentredPinMovedByKeysIsCentredAgain)
{
    const QStringList files = writeBracket("keysCentred", 320, 240, {QPoint(0, 0), QPoint(2, 1)});
    mainWindow w;
    withGenerateDialog(w, files, [&](generateHDR *d) {
        withAlignmentDialog(d, [&](manualAlignment *m) {
            manualAlignmentArea *a = probe::find<manualAlignmentWorkspace>(*m, "alignView")->area;
            manualAlignmentArea *b = probe::find<manualAlignmentWorkspace>(*m, "baseView")->area;
            probe::find<QComboBox>(*m, "methodCombo")->setCurrentIndex(2);
            QPushButton *pin2 = probe::find<QPushButton>(*m, QString("pinButton%1").arg(2));
            ASSERT_TRUE(pin2->isEnabled());
            QTest::mouseClick(pin2, Qt::LeftButton);
            ASSERT_EQ(a->selectedPin, 1);
            const QPointF middle(a->width() / 2.0, a->height() / 2.0);
            auto shownAt = [](manualAlignmentArea *v, QPointF p) { return QPointF(v->imageToView(p.x(), p.y())); };
            const QPointF start = a->pinList()[1];
            ASSERT_LE((shownAt(a, start) - middle).manhattanLength(), 2.0);
            const QPointF baseShown = shownAt(b, b->pinList()[1]);

            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                const QPointF before = a->pinList()[1];
                QTest::mouseDClick(a, Qt::RightButton, Qt::NoModifier, shownAt(a, before).toPoint());
                ASSERT_EQ(a->keyboardPin, 1);
                for (int i = 0; i < 8; ++i)
                    QTest::keyClick(a, Qt::Key_Right, Qt::ShiftModifier);
                QTest::keyClick(a, Qt::Key_Space);
                ASSERT_EQ(a->keyboardPin, -1);
                const QPointF after = a->pinList()[1];
                EXPECT_GT(after.x(), before.x() + 10);
                EXPECT_EQ(m->pinList()[probe::find<QComboBox>(*m, "alignCombo")->currentIndex()].alignPins[1], after);
                EXPECT_LE((shownAt(a, after) - middle).manhattanLength(), 2.0) << "the moved pin is centred";
                EXPECT_EQ(shownAt(b, b->pinList()[1]), baseShown) << "the base view stays";
            }
        });
    });
}
