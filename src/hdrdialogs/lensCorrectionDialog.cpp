/*
 * Lets the user set a lens correction by hand or from a lens database, previews it on one photo
 * and applies it to the project. Camera and lens come from EXIF or from menus; calibrationFor
 * looks up their calibration and setParams puts it into the sliders. The controls hold the state:
 * parameters() reads them into one record, which paramsChanged hands to the preview and
 * applyCorrection to a worker. Code that sets several controls blocks their signals and updates
 * the preview once afterwards. placeColumns must run before connectControls, because it creates
 * the widgets to connect.
 */
#include "hdrdialogs/lensCorrectionDialog.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "app/sharedFlags.h"
#include "hdr/lensCorrectionWorker.h"
#include "hdr/lensIdentification.h"
#include "hdr/lensLookup.h"
#include "hdr/projectGeometry.h"
#include "imageio/exiftoolDaemon.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "views/lensCorrectionView.h"
#include "widgets/slider.h"
#include "widgets/styleSheet.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// The focal length the slider starts at (millimetres).
constexpr double LENS_DEFAULT_FOCAL = 50;

// The model choices remembered while "Simple, manual" overrides them; kept
// for the program's run, shared by every dialog.
int rememberedTcaModel = 0;
// Both variables hold combo positions, not model constants. The initial 0 stands for the linear
// and the PanoTools model, the first entries of their combos.
int rememberedDistortionModel = 0;

const int SLIDER_FLAGS = 6; // default button and edit mode

// Coefficient sliders differ only in name, range and default. The default has to be the neutral
// value, 1 for a scale and 0 for the other terms, because startAfresh returns each slider to
// defaultValue().
slider *coefficientSlider(const QString &name, double minimum, double maximum, double def)
{
    return new slider(name, SLIDER_FLAGS, nullptr, 6, QString(), minimum, maximum, def, 0.00002);
}

QWidget *transparentPage()
{
    auto *w = new QWidget;
    w->setStyleSheet("QWidget { background: transparent; }");
    return w;
}

// One page holds the coefficients of one model, so applySliderVisibility can show or hide them
// together. Adding a slider to the layout makes the page its parent, and the page then deletes it.
QWidget *sliderPage(const std::vector<slider *> &sliders)
{
    QWidget *page = transparentPage();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    for (slider *s : sliders)
        column->addWidget(s);
    return page;
}

// Numbers in their shortest form ("18", "3.5", "1.53").
QString shortNumber(double v)
{
    // Six significant digits without trailing zeros: 18.0 gives "18" and 1.5234567 gives
    // "1.52346".
    return QString::number(v, 'g', 6);
}

// The comparison ignores case. lensSelectedSlot gives a generic lens the full focal range and crop
// factor 1, whatever its record says.
bool isGeneric(const lensfunLens &l)
{
    return l.maker.compare(QLatin1String(LENS_GENERIC_MAKER), Qt::CaseInsensitive) == 0;
}

void selectByData(QComboBox *combo, int data)
{
    // findData returns -1 for a model the combo does not offer, such as LENS_TCA_NONE. The current
    // entry then stays, where setting -1 would leave the combo blank.
    const int i = combo->findData(data);
    if (i >= 0)
        combo->setCurrentIndex(i);
}

// The first photo stands for the whole project when camera and lens are detected. The result is
// empty without a project or photos, and setCameraAndLensFromExif then does not ask exiftool.
QString firstPhotoSource(const processingProject *project)
{
    if (!project || project->photos.isEmpty())
        return QString();
    return project->exifSourceOf(project->photos.first());
}

} // namespace

// The correction sliders, model combos and group boxes are not connected here; showEvent does that
// through connectParameterControls. Setting them up therefore causes no preview updates, and
// applySliderVisibility has to be called by hand to leave only the pages of the first models
// visible.
lensCorrection::lensCorrection(QWidget *parent, processingProject *project_)
    : toolDialog(parent, true, true), project(project_)
{
    setModal(true);
    setWindowTitle(tr("Lens correction"));
    if (titleLabel())
        titleLabel()->setText(tr("Lens correction"));
    setGeometrySettingsGroup("GenerateHDR/LensCorrection");

    auto *content = new QWidget;
    placeColumns(content);
    // If the base class has already installed a vertical layout, the content is added to it, since
    // Qt refuses a second layout on the same widget.
    if (auto *dialogLayout = qobject_cast<QVBoxLayout *>(layout()))
        dialogLayout->addWidget(content, 1);
    else
        (new QVBoxLayout(this))->addWidget(content);

    cameraMenu = named(new QMenu(this), "cameraMenu");
    cameraMenu->setProperty("popup", true);
    lensMenu = named(new QMenu(this), "lensMenu");
    lensMenu->setProperty("popup", true);

    connectControls();
    applySliderVisibility();
    view->clearImage();
    adjustSize();
}

lensCorrection::~lensCorrection()
{
    // A correction still running writes into the project: wait for it.
    waitForWork(-1);
}

QLayout *lensCorrection::buildModeRow()
{
    modeCombo = named(new QComboBox, "modeCombo");
    // changeMode and parameters() test the position, 0 for advanced and 1 for simple, so these two
    // entries must keep their order.
    modeCombo->addItem(tr("Advanced, with auto detection"));
    modeCombo->addItem(tr("Simple, manual"));
    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(tr("Mode") + ":"));
    modeRow->addWidget(modeCombo, 1);
    return modeRow;
}

QWidget *lensCorrection::buildDatabaseGroup()
{
    databaseGroup = named(new QGroupBox(tr("Lens database")), "databaseGroup");
    cameraButton = named(new QPushButton, "cameraButton");
    lensButton = named(new QPushButton, "lensButton");
    mountFilterCheck = named(new QCheckBox(tr("Only lenses that match the camera")), "mountFilterCheck");
    // Without program options the mount filter starts switched on.
    mountFilterCheck->setChecked(!optionsInstance || optionsInstance->misc.requireCameraAndLensMountsMatching);
    auto *dbGrid = new QGridLayout(databaseGroup);
    dbGrid->addWidget(new QLabel(tr("Camera") + ":"), 0, 0);
    dbGrid->addWidget(cameraButton, 0, 1);
    dbGrid->addWidget(new QLabel(tr("Lens") + ":"), 1, 0);
    dbGrid->addWidget(lensButton, 1, 1);
    dbGrid->addWidget(mountFilterCheck, 2, 0, 1, 2);
    dbGrid->setColumnStretch(1, 1);
    return databaseGroup;
}

QWidget *lensCorrection::buildFocalGroup()
{
    focalGroup = named(new QWidget, "focalGroup");
    focalSlider = named(new slider(tr("Focal length [mm]") + ":", SLIDER_FLAGS, nullptr, 0, QString(), 1, 999,
                                   LENS_DEFAULT_FOCAL, 1),
                        "focalSlider");
    // The 1 is only the first default. lensSelectedSlot replaces both value and default with the
    // ratio of the chosen lens, and the Apply button below returns to that default.
    cropFactorSlider = named(new slider(tr("Crop factor") + ":", SLIDER_FLAGS, nullptr, 2, QString(), 0, 8, 1, 0.01),
                             "cropFactorSlider");
    autoDetectButton = named(new QPushButton(tr("Auto detect from EXIF")), "autoDetectButton");
    databaseApplyButton = named(new QPushButton(tr("Apply")), "databaseApplyButton");
    auto *focalColumn = new QVBoxLayout(focalGroup);
    focalColumn->setContentsMargins(0, 0, 0, 0);
    focalColumn->addWidget(focalSlider);
    focalColumn->addWidget(cropFactorSlider);
    auto *dbButtons = new QHBoxLayout;
    dbButtons->addWidget(autoDetectButton);
    dbButtons->addWidget(databaseApplyButton);
    focalColumn->addLayout(dbButtons);
    return focalGroup;
}

QWidget *lensCorrection::buildTcaGroup()
{
    tcaGroup = named(new QGroupBox(tr("Chromatic aberration correction")), "tcaGroup");
    tcaGroup->setCheckable(true);
    tcaModelCombo = named(new QComboBox, "tcaModelCombo");
    tcaModelCombo->setStyleSheet("QWidget { background: transparent; }");
    // The item data is the model constant that parameters() puts into the record, while changeMode
    // and startAfresh select by position. Linear must stay first, because the simple mode uses
    // entry 0.
    tcaModelCombo->addItem(tr("Linear"), LENS_TCA_LINEAR);
    tcaModelCombo->addItem(tr("Polynomial"), LENS_TCA_POLY3);
    // The linear factors and VR and VB are neutral at 1, BR and BB at 0. resetParams writes these
    // numbers out itself, so a changed default has to be changed there too.
    blueYellowSlider = named(coefficientSlider(tr("Blue-yellow") + ":", 0.99, 1.01, 1), "blueYellowSlider");
    redCyanSlider = named(coefficientSlider(tr("Red-cyan") + ":", 0.99, 1.01, 1), "redCyanSlider");
    brSlider = named(coefficientSlider("BR:", -0.01, 0.01, 0), "brSlider");
    vrSlider = named(coefficientSlider("VR:", 0.99, 1.01, 1), "vrSlider");
    bbSlider = named(coefficientSlider("BB:", -0.01, 0.01, 0), "bbSlider");
    vbSlider = named(coefficientSlider("VB:", 0.99, 1.01, 1), "vbSlider");
    tcaLinearPage = named(sliderPage({blueYellowSlider, redCyanSlider}), "tcaLinearPage");
    tcaPolyPage = named(sliderPage({brSlider, vrSlider, bbSlider, vbSlider}), "tcaPolyPage");
    auto *tcaColumn = new QVBoxLayout(tcaGroup);
    tcaColumn->addWidget(tcaModelCombo);
    tcaColumn->addWidget(tcaLinearPage);
    tcaColumn->addWidget(tcaPolyPage);
    return tcaGroup;
}

QWidget *lensCorrection::buildDistortionGroup()
{
    distortionGroup = named(new QGroupBox(tr("Distortion correction")), "distortionGroup");
    distortionGroup->setCheckable(true);
    distortionModelCombo = named(new QComboBox, "distortionModelCombo");
    distortionModelCombo->setStyleSheet("QWidget { background: transparent; }");
    // The second entry has to remain the 3rd order polynomial, because changeMode selects position
    // 1 for the simple mode.
    distortionModelCombo->addItem(tr("PanoTools lens model"), LENS_DIST_PTLENS);
    distortionModelCombo->addItem(tr("3rd order polynomial"), LENS_DIST_POLY3);
    distortionModelCombo->addItem(tr("5th order polynomial"), LENS_DIST_POLY5);
    aSlider = named(coefficientSlider("a:", -0.2, 0.2, 0), "aSlider");
    bSlider = named(coefficientSlider("b:", -0.2, 0.2, 0), "bSlider");
    cSlider = named(coefficientSlider("c:", -0.2, 0.2, 0), "cSlider");
    // Both polynomial models have a k1, each with its own slider, so switching the model does not
    // carry a value from one into the other.
    poly3K1Slider = named(coefficientSlider("k1:", -0.2, 0.2, 0), "poly3K1Slider");
    poly5K1Slider = named(coefficientSlider("k1:", -0.2, 0.2, 0), "poly5K1Slider");
    poly5K2Slider = named(coefficientSlider("k2:", -0.2, 0.2, 0), "poly5K2Slider");
    ptlensPage = named(sliderPage({aSlider, bSlider, cSlider}), "ptlensPage");
    poly3Page = named(sliderPage({poly3K1Slider}), "poly3Page");
    poly5Page = named(sliderPage({poly5K1Slider, poly5K2Slider}), "poly5Page");
    auto *distColumn = new QVBoxLayout(distortionGroup);
    distColumn->addWidget(distortionModelCombo);
    distColumn->addWidget(ptlensPage);
    distColumn->addWidget(poly3Page);
    distColumn->addWidget(poly5Page);
    return distortionGroup;
}

// The correction's controls: mode, database, focal length, the two
// correction groups, the centre and reset buttons, and the credit.
QWidget *lensCorrection::buildLeftColumn()
{
    const double s = widgetSupport::uiScale();
    auto *hint = new QLabel(tr("Double click with right mouse button to set the center point."));
    hint->setWordWrap(true);
    hint->setStyleSheet(buildStyleSheet("QLabel { color: #686868; }"));
    resetCenterButton = named(new QPushButton(tr("Reset center point")), "resetCenterButton");
    resetParamsButton = named(new QPushButton(tr("Reset parameters")), "resetParamsButton");
    auto *resetRow = new QHBoxLayout;
    resetRow->addWidget(resetCenterButton);
    resetRow->addWidget(resetParamsButton);
    cropCheck = named(new QCheckBox(tr("Crop automatically")), "cropCheck");
    cropCheck->setChecked(true);
    auto *credit = new QLabel(tr("This program uses the lens database of the "
                                 "<a href=\"https://lensfun.github.io/\">LensFun project</a>, licensed under the "
                                 "Creative Commons Attribution-ShareAlike 3.0 license."));
    credit->setWordWrap(true);
    credit->setOpenExternalLinks(true);
    credit->setStyleSheet(buildStyleSheet("QLabel { color: #686868; }"));

    auto *leftWidget = new QWidget;
    // The column's width is fixed, 540 pixels at a scale of 1.5, so a wider window gives the
    // additional room to the preview.
    leftWidget->setFixedWidth(int(360 * s));
    auto *left = new QVBoxLayout(leftWidget);
    left->setContentsMargins(0, 0, 0, 0);
    left->addLayout(buildModeRow());
    left->addWidget(buildDatabaseGroup());
    left->addWidget(buildFocalGroup());
    left->addWidget(buildTcaGroup());
    left->addWidget(buildDistortionGroup());
    left->addWidget(hint);
    left->addLayout(resetRow);
    left->addWidget(cropCheck);
    left->addStretch(1);
    left->addWidget(credit);
    return leftWidget;
}

// The preview: the photo list and zoom above the view, gamma below.
QLayout *lensCorrection::buildPreview()
{
    photoCombo = named(new QComboBox, "photoCombo");
    zoom = named(new zoomWidget(tr("Zoom") + ":", false), "zoom");
    gammaSlider = named(new slider(tr("Gamma") + ":", SLIDER_FLAGS, nullptr, 2, QString(), 0.2, 4, 1, 0.01),
                        "gammaSlider");
    view = named(new lensCorrectionWorkspace, "view");
    view->setProject(project);
    // zoom has to exist before this line. connectControls later ties the two in both directions:
    // the scale goes from the control to the view, wheel steps from the view to the control.
    view->setZoomWidget(zoom);
    auto *right = new QVBoxLayout;
    auto *topRow = new QHBoxLayout;
    topRow->addWidget(photoCombo, 1);
    topRow->addWidget(zoom);
    right->addLayout(topRow);
    right->addWidget(view, 1);
    right->addWidget(gammaSlider);
    return right;
}

QLayout *lensCorrection::buildButtonRow()
{
    warningLabel = named(new QLabel(tr("When applying lens correction please make sure that it hasn't been applied "
                                       "before (i.e. by the camera itself or by other software).")),
                         "warningLabel");
    warningLabel->setWordWrap(true);
    // Two buttons are labelled Apply. This one corrects the project's photos; databaseApplyButton
    // only reloads the sliders from the lens database.
    applyButton = named(new QPushButton(tr("Apply")), "applyButton");
    applyButton->setStyleSheet("QWidget { font: bold; }");
    applyButton->setDefault(true);
    cancelButton = named(new QPushButton(tr("Cancel")), "cancelButton");
    auto *bottom = new QHBoxLayout;
    // Hidden for RAW photos, the warning keeps its room: the buttons stay
    // at their size and place.
    QSizePolicy warningPolicy = warningLabel->sizePolicy();
    warningPolicy.setRetainSizeWhenHidden(true);
    warningLabel->setSizePolicy(warningPolicy);
    bottom->addWidget(warningLabel, 1);
    bottom->addWidget(applyButton);
    bottom->addWidget(cancelButton);
    return bottom;
}

void lensCorrection::placeColumns(QWidget *content)
{
    const double s = widgetSupport::uiScale();
    auto *outer = new QVBoxLayout(content);
    auto *columns = new QHBoxLayout;
    columns->addWidget(buildLeftColumn());
    columns->addLayout(buildPreview(), 1);
    outer->addLayout(columns, 1);
    const QWidget *parent = parentWidget();
    // The parent's screen is asked first, since the dialog has not been placed yet. At 800 pixels
    // of usable height or less the gap above the buttons is left out, where it would take room
    // from the preview.
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen && screen->availableGeometry().height() > 800)
        outer->addSpacing(int(20 * s));
    outer->addLayout(buildButtonRow());
    outer->addWidget(workBar());
}

// Runs once, from the constructor. Controls connected here must stay out of the lists in
// connectParameterControls, which cuts every connection from a listed control to the dialog.
void lensCorrection::connectControls()
{
    connect(modeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &lensCorrection::changeMode);
    connect(cameraButton, &QPushButton::clicked, this, &lensCorrection::selectCameraSlot);
    connect(lensButton, &QPushButton::clicked, this, &lensCorrection::selectLensSlot);
    // A new focal length needs another calibration lookup, so it goes to setParams, which rewrites
    // the coefficient sliders and thereby replaces values set by hand. The crop factor is read
    // directly by parameters() and needs only paramsChanged.
    connect(focalSlider, &slider::valueChanged, this, &lensCorrection::setParams);
    connect(focalSlider, &slider::valueChangedLive, this, &lensCorrection::setParams);
    connect(cropFactorSlider, &slider::valueChanged, this, &lensCorrection::paramsChanged);
    connect(cropFactorSlider, &slider::valueChangedLive, this, &lensCorrection::paramsChanged);
    // The result is dropped here: the button fills the controls and its tooltip, while the message
    // about missing EXIF data is shown only by showEvent.
    connect(autoDetectButton, &QPushButton::clicked, this, [this] {
        const int r = setCameraAndLensFromExif();
        Q_UNUSED(r);
    });
    connect(databaseApplyButton, &QPushButton::clicked, this, &lensCorrection::setParams);
    connect(resetCenterButton, &QPushButton::clicked, this, qOverload<>(&lensCorrection::resetCenter));
    connect(resetParamsButton, &QPushButton::clicked, this, &lensCorrection::resetParams);
    // clicked is emitted for the user's clicks but not for setChecked, so setting the box from
    // code starts no recalculation.
    connect(cropCheck, &QCheckBox::clicked, this, &lensCorrection::paramsChanged);
    connect(zoom, &zoomWidget::zoomChanged, view, &lensCorrectionWorkspace::setScale);
    connect(view, &lensCorrectionWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(view, &lensCorrectionWorkspace::LCcenterMoved, this, &lensCorrection::LCcenterMovedSlot);
    connect(photoCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &lensCorrection::showImageChanged);
    connect(applyButton, &QPushButton::clicked, this, &lensCorrection::applyCorrection);
    connect(cancelButton, &QPushButton::clicked, this, &lensCorrection::reject);
}

lensfunDb *lensCorrection::database() const
{
    // Null without a project; callers have to test for it before use.
    return project ? project->lensDatabase() : nullptr;
}

// ---------------------------------------------------------------- showing

void lensCorrection::connectParameterControls(bool connectThem)
{
    const std::vector<slider *> sliders = {blueYellowSlider, redCyanSlider, brSlider,      vrSlider,
                                           bbSlider,         vbSlider,      aSlider,       bSlider,
                                           cSlider,          poly3K1Slider, poly5K1Slider, poly5K2Slider,
                                           gammaSlider};
    // The old connections are cut first, so calling this at each showing does not stack them up.
    // With two connections, one slider step would compute the crop rectangle and the preview
    // twice.
    for (QGroupBox *g : {tcaGroup, distortionGroup})
        disconnect(g, nullptr, this, nullptr);
    for (QComboBox *c : {tcaModelCombo, distortionModelCombo})
        disconnect(c, nullptr, this, nullptr);
    for (slider *sl : sliders)
        disconnect(sl, nullptr, this, nullptr);
    if (!connectThem)
        return;
    for (QGroupBox *g : {tcaGroup, distortionGroup})
        connect(g, &QGroupBox::toggled, this, &lensCorrection::paramsChanged);
    for (QComboBox *c : {tcaModelCombo, distortionModelCombo}) {
        connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, &lensCorrection::paramsChanged);
        connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, &lensCorrection::applySliderVisibility);
    }
    for (slider *sl : sliders) {
        connect(sl, &slider::valueChanged, this, &lensCorrection::paramsChanged);
        connect(sl, &slider::valueChangedLive, this, &lensCorrection::paramsChanged);
    }
}

void lensCorrection::showEvent(QShowEvent *event)
{
    // The window system also sends show events, for example when a minimised window comes back.
    // Running the set-up then would discard what the user has set.
    if (event->spontaneous()) {
        toolDialog::showEvent(event);
        return;
    }
    lastFailure.clear();
    // A camera, lens or hand-set correction of other photos must not be
    // offered (or applied) to these.
    const dialogPhotoSet_t photoSet = dialogPhotoSet(project);
    // The controls still hold the values of the previous showing. setUpFor tells which photos
    // those belonged to, and only a different set clears them.
    if (photoSet != setUpFor)
        startAfresh();
    setUpFor = photoSet;
    connectParameterControls(false);
    connectParameterControls(true);
    // Only the first photo is looked at. isEmpty comes before first(), which needs an element;
    // with no photos the warning is shown.
    warningLabel->setVisible(project->photos.isEmpty() || !project->photos.first().isRaw);
    {
        // Clearing and filling the combo changes its index. Blocked, this loads no photo, and the
        // single load is left to the showImageChanged call further down.
        const QSignalBlocker block(photoCombo);
        photoCombo->clear();
        for (const photoInfo_t &p : project->photos)
            photoCombo->addItem(QFileInfo(p.filePath).fileName() + QString(" [EV %1]").arg(p.ev, 0, 'f', 2));
        // The photo chosen in the window; without one, the middle exposure.
        int current = chosenPhotoId >= 0 ? project->getImageInfoIdx(chosenPhotoId) : -1;
        if (current < 0)
            current = projectBasePhoto(project);
        // std::clamp needs a lower bound that is not above the upper one, so max keeps the upper
        // bound at 0 for an empty list. The empty combo then stays at -1, for which
        // showImageChanged clears the view.
        photoCombo->setCurrentIndex(std::clamp(current, 0, std::max(0, int(project->photos.size()) - 1)));
    }
    {
        const QSignalBlocker block(gammaSlider);
        gammaSlider->setValue(1);
    }

    const QScreen *screen = parentWidget() && parentWidget()->screen() ? parentWidget()->screen()
                                                                       : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect a = screen->availableGeometry();
        const double s = widgetSupport::uiScale();
        const int w = a.width(), h = a.height();
        // At a scale of 1, a usable area of 1920 x 1040 counts as large and gives a minimum of
        // 1632 x 884. An area of 1366 x 768 does not: it gives 1161 x 729, and the rule for
        // heights below 800 then raises the minimum height to 753.
        const bool large = w >= 1024 * s && h >= 800 * s;
        setMinimumSize(int(0.85 * w), int((large ? 0.85 : 0.95) * h));
        view->setMinimumSize(w >= 1024 && h >= 800 ? QSize(500, 420) : QSize(450, 380));
        if (h < 800)
            setMinimumHeight(int(h - 15 * s));
        adjustSize();
    }

    showImageChanged(photoCombo->currentIndex());
    // Every showing starts with the whole photo in view.
    zoom->setScaleValueAfresh(view->fitScale());
    zoom->setFit();

    const int r = setCameraAndLensFromExif();
    if (r != LENS_IDENTIFIED) {
        styledMessageBox::show(
            this, styledMessageBox::Warning,
            tr("Camera and lens models cannot be determined, because of lack of this information in EXIF. Please "
               "select them from the lists to use the correction parameters from the database, or set the "
               "distortion and chromatic aberration correction parameters manually."));
        // With the camera known, the advanced mode is kept so that the user can pick the lens from
        // the database, starting from the linear and 3rd order models. In the other cases the
        // simple mode is selected, which hides the database and leaves the sliders.
        if (r == LENS_ONLY_CAMERA) {
            modeCombo->setCurrentIndex(0);
            const QSignalBlocker b1(tcaModelCombo), b2(distortionModelCombo);
            selectByData(tcaModelCombo, LENS_TCA_LINEAR);
            selectByData(distortionModelCombo, LENS_DIST_POLY3);
        } else {
            modeCombo->setCurrentIndex(1);
        }
        {
            // An unchecked group box disables its contents, so both are checked to make the
            // sliders usable at once. Their signals are blocked because paramsChanged below covers
            // all these changes in one update.
            const QSignalBlocker b1(tcaGroup), b2(distortionGroup);
            tcaGroup->setChecked(true);
            distortionGroup->setChecked(true);
        }
        applySliderVisibility();
        paramsChanged();
    } else {
        modeCombo->setCurrentIndex(0);
    }
    toolDialog::showEvent(event);
}

void lensCorrection::startAfresh()
{
    camera = lensfunCamera();
    lens = lensfunLens();
    // With -1 in either index, calibrationFor reports no calibration until a camera and a lens
    // have been chosen again.
    cameraIndex = lensIndex = -1;
    for (QPushButton *b : {cameraButton, lensButton}) {
        b->setText(QString());
        b->setToolTip(QString());
    }
    const QSignalBlocker g1(tcaGroup), g2(distortionGroup), c1(tcaModelCombo), c2(distortionModelCombo),
        c3(cropCheck), f1(focalSlider), f2(cropFactorSlider), m(modeCombo);
    // The advanced mode, as the dialog is made: the showing that follows
    // switches to the simple one (and its models) when the photos' lens is
    // unknown. Left in the simple mode, the models reset below stayed on
    // with the mode's controls off.
    modeCombo->setCurrentIndex(0);
    // Called directly, because the blocked modeCombo does not reach changeMode. changeMode would
    // also bring back the remembered models, which belong to the earlier photos.
    showModeControls(true);
    tcaGroup->setChecked(true);
    distortionGroup->setChecked(true);
    tcaModelCombo->setCurrentIndex(0);
    distortionModelCombo->setCurrentIndex(0);
    for (slider *sl : {blueYellowSlider, redCyanSlider, brSlider, vrSlider, bbSlider, vbSlider, aSlider, bSlider,
                       cSlider, poly3K1Slider, poly5K1Slider, poly5K2Slider}) {
        const QSignalBlocker block(sl);
        sl->setValue(sl->defaultValue());
    }
    // The range is opened before the value is set: one left by the last lens, say 18 to 35, does
    // not contain the default of 50.
    focalSlider->setRange(1, 999);
    focalSlider->setEnabled(true);
    focalSlider->setDefaultValue(LENS_DEFAULT_FOCAL);
    focalSlider->setValue(LENS_DEFAULT_FOCAL);
    cropFactorSlider->setDefaultValue(1);
    cropFactorSlider->setValue(1);
    cropCheck->setChecked(true);
    // true leaves the preview alone, since showEvent updates it later in the same showing.
    resetCenter(true);
    applySliderVisibility();
    setUpFor = dialogPhotoSet_t();
}

void lensCorrection::hideEvent(QHideEvent *event)
{
    // However the dialog ends (Apply, Cancel, Escape, the close button), the
    // mount filter's choice is kept for the next session too.
    if (!event->spontaneous())
        storeMountFilterChoice();
    // The previewed photo is a full-size 16-bit copy: closed, the dialog
    // gives it back for the merge (the next showing reads the photo again).
    if (!event->spontaneous() && !running()) {
        // The view was handed this pyramid by setImage, so it is cleared before the memory is
        // freed. An empty pyramid makes the next showImageChanged allocate a new one.
        view->clearImage();
        previewPhoto.freeAll();
    }
    toolDialog::hideEvent(event);
}

void lensCorrection::storeMountFilterChoice()
{
    if (optionsInstance)
        optionsInstance->misc.requireCameraAndLensMountsMatching = mountFilterCheck->isChecked();
}

void lensCorrection::closeEvent(QCloseEvent *event)
{
    // The filter choice is stored even when the close is refused. During a correction the event is
    // ignored and the dialog stays; workFinished closes it after a success.
    storeMountFilterChoice();
    if (running()) {
        event->ignore();
        return;
    }
    toolDialog::closeEvent(event);
}

void lensCorrection::reject()
{
    // Escape arrives here directly and not through closeEvent, so the test for running work is
    // needed in both methods.
    if (running())
        return;
    storeMountFilterChoice();
    toolDialog::reject();
}

// ---------------------------------------------------------------- the preview photo

void lensCorrection::showImageChanged(int i)
{
    // Covers the -1 of an empty combo and a project that has no picture size. The project itself
    // must not be null.
    if (i < 0 || i >= project->photos.size() || project->width <= 0 || project->height <= 0) {
        view->clearImage();
        return;
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const int W = project->width, H = project->height;
    int levels = 1;
    // Levels are added while halving the shorter side still leaves at least 64 pixels, up to 16
    // levels. For 6000 x 4000 the shorter side runs 4000, 2000, 1000, 500, 250, 125 and stops
    // there, because the next would be 62: six levels.
    for (int w = W, h = H; levels < 16 && std::min(w, h) / 2 >= 64; w /= 2, h /= 2)
        ++levels;
    bool ok = true;
    // The buffers are kept while the size stays the same, so switching between photos only reads
    // new pixels into them.
    if (previewPhoto.levelCount == 0 || previewPhoto.levels[0].width != W || previewPhoto.levels[0].height != H) {
        previewPhoto.freeAll();
        ok = previewPhoto.makePyramid(W, H, levels, 2, 3, true);
        if (!ok) {
            // Said, not left as an empty preview; the correction can still
            // be set and applied.
            previewPhoto.freeAll();
            // Override cursors form a stack. The busy cursor is taken off for the message box and
            // put back afterwards, so that the restore at the end of the method has one to remove.
            QApplication::restoreOverrideCursor();
            styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
            QApplication::setOverrideCursor(Qt::BusyCursor);
        }
    }
    // If the allocation failed, && skips the read, which would have no buffer to fill. The size is
    // three 16-bit channels per pixel, 144,000,000 bytes for 6000 x 4000; the first cast makes the
    // whole product 64-bit, so large photos do not overflow an int.
    ok = ok && project->readFromTempFile(project->photos[i], PHOTO_SLOT_CURRENT, previewPhoto,
                                         qint64(W) * H * 3 * qint64(sizeof(uint16_t)));
    if (ok) {
        previewPhoto.levels[0].valid = true;
        previewPhoto.buildLevelsFrom(0, idealThreadCount(false));
        // This has to be asked before setImage gives the canvas a picture. Only a first picture is
        // fitted to the view; changing to another photo leaves the zoom as the user set it.
        const bool firstImage = !view->canvas()->hasImage();
        view->setImage(previewPhoto);
        if (firstImage) {
            zoom->setScaleValueAfresh(view->fitScale());
            zoom->setFit();
        }
    } else {
        debugLog("%s: photo %d cannot be read\n", "lensCorrection::showImageChanged", i);
        view->clearImage();
    }
    view->canvas()->setImageShown(ok);
    paramsChanged();
    view->rememberScroll();
    QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------- the parameter record

bool lensCorrection::calibrationFor(double focal, lensCalibData &record, double &minFocal, double &maxFocal) const
{
    lensfunDb *db = database();
    // record is blanked on this path, but minFocal and maxFocal are not written, so callers have
    // to initialise them.
    if (!db || cameraIndex < 0 || lensIndex < 0) {
        record = lensCalibData();
        return false;
    }
    // parameters() asks at each slider step, so the last answer is kept and the database is
    // searched again only when camera, lens or focal length differ. The focal length is compared
    // exactly. A failed lookup is remembered as well, through cachedOk, and is not repeated for
    // the same key.
    if (cachedCamera != cameraIndex || cachedLens != lensIndex || cachedFocal != focal) {
        cachedCalib = lensCalibData();
        double mn = 0, mx = 0;
        cachedOk = db->getCalibData(cachedCalib, mn, mx, camera, lens, focal);
        cachedCamera = cameraIndex;
        cachedLens = lensIndex;
        cachedFocal = focal;
        cachedMinFocal = mn;
        cachedMaxFocal = mx;
    }
    record = cachedCalib;
    minFocal = cachedMinFocal;
    maxFocal = cachedMaxFocal;
    return cachedOk;
}

lensCalibData lensCorrection::parameters() const
{
    lensCalibData r;
    double mn = 0, mx = 0;
    // The return value is not needed: the record supplies the fields that no control shows, and is
    // blank when no camera or lens is chosen. The fields with a control are overwritten below in
    // either case.
    calibrationFor(focalSlider->value(), r, mn, mx);
    lensDistortionData &d = r.lens;
    d.enabled = distortionGroup->isChecked();
    d.model = distortionModelCombo->currentData().toInt();
    // In the simple mode the aspect ratio is 3:2, even if a lens chosen earlier left another one
    // in the record.
    if (modeCombo->currentIndex() == 1)
        d.aspectRatio = 1.5;
    // The coefficients of all three distortion models are filled in, shown or not; d.model carries
    // the choice between them.
    d.ptlens.a = aSlider->value();
    d.ptlens.b = bSlider->value();
    d.ptlens.c = cSlider->value();
    d.poly3.k1 = poly3K1Slider->value();
    d.poly5.k1 = poly5K1Slider->value();
    d.poly5.k2 = poly5K2Slider->value();
    lensTcaData &t = r.tca;
    t.enabled = tcaGroup->isChecked();
    t.model = tcaModelCombo->currentData().toInt();
    // The red factor comes from the red-cyan slider and the blue one from the blue-yellow slider.
    // setParams uses the same pairing in the other direction, and the two must stay in step.
    t.linear.kr = redCyanSlider->value();
    t.linear.kb = blueYellowSlider->value();
    t.poly3.br = brSlider->value();
    t.poly3.vr = vrSlider->value();
    t.poly3.bb = bbSlider->value();
    t.poly3.vb = vbSlider->value();
    r.cropFactorRatio = cropFactorSlider->value();
    return r;
}

lensCropRect_t lensCorrection::cropRectangle(const lensCalibData &record) const
{
    const int W = project->width, H = project->height;
    // Starts as the whole picture with inclusive edges: for 6000 x 4000, right is 5999 and bottom
    // 3999. It is narrowed only if cropping is on and at least one correction is enabled, since
    // otherwise there are no shifted borders to cut off.
    lensCropRect_t rect;
    rect.right = W - 1;
    rect.bottom = H - 1;
    if (cropCheck->isChecked() && (record.lens.enabled || record.tca.enabled) && W > 1 && H > 1)
        rect = computeLensCropRect(W, H, lensCropStep(W, H), record, centreX, centreY, idealThreadCount(false));
    return rect;
}

// Reads all controls anew and does not care which one changed, so it can serve any of them as a
// slot. Crop rectangle and record are made from the same reading, which keeps the preview's crop
// in line with its correction.
void lensCorrection::paramsChanged()
{
    lensPreviewCorrection_t c;
    c.calib = parameters();
    c.centreX = centreX;
    c.centreY = centreY;
    c.gamma = gammaSlider->value();
    c.cropOn = cropCheck->isChecked();
    c.crop = cropRectangle(c.calib);
    view->setCorrection(c);
}

// Sets the coefficients to their neutral values and leaves models, group check boxes, focal
// length, crop factor and centre as they are. setParams also uses it when no calibration is found,
// so that the numbers of the previous lens do not stay in the sliders.
void lensCorrection::resetParams()
{
    {
        const QSignalBlocker b0(tcaModelCombo), b1(blueYellowSlider), b2(redCyanSlider), b3(vrSlider), b4(vbSlider),
            b5(brSlider), b6(bbSlider);
        blueYellowSlider->setValue(1);
        redCyanSlider->setValue(1);
        vrSlider->setValue(1);
        vbSlider->setValue(1);
        brSlider->setValue(0);
        bbSlider->setValue(0);
    }
    {
        const QSignalBlocker b0(distortionModelCombo), b1(aSlider), b2(bSlider), b3(cSlider), b4(poly3K1Slider),
            b5(poly5K1Slider), b6(poly5K2Slider);
        for (slider *sl : {aSlider, bSlider, cSlider, poly3K1Slider, poly5K1Slider, poly5K2Slider})
            sl->setValue(0);
    }
    applySliderVisibility();
    paramsChanged();
}

// The centre is kept as a fraction of width and height, so 0.5 and 0.5 mean the middle at any
// picture size. With noSignal set, the caller has to see to the preview update.
void lensCorrection::resetCenter(bool noSignal)
{
    centreX = centreY = 0.5;
    if (!noSignal)
        paramsChanged();
}

void lensCorrection::resetCenter()
{
    resetCenter(false);
}

void lensCorrection::LCcenterMovedSlot(int x, int y)
{
    if (project->width <= 0 || project->height <= 0)
        return;
    // Picture pixels become fractions: x = 1500 in a photo 6000 wide gives 0.25. The test above
    // prevents a division by zero.
    centreX = double(x) / project->width;
    centreY = double(y) / project->height;
    paramsChanged();
}

void lensCorrection::applySliderVisibility()
{
    // Painting is held back while the pages are exchanged, so the column is not drawn halfway with
    // the pages of two models or of none.
    setUpdatesEnabled(false);
    const int t = tcaModelCombo->currentData().toInt();
    tcaLinearPage->setVisible(t == LENS_TCA_LINEAR);
    tcaPolyPage->setVisible(t == LENS_TCA_POLY3);
    const int d = distortionModelCombo->currentData().toInt();
    ptlensPage->setVisible(d == LENS_DIST_PTLENS);
    poly3Page->setVisible(d == LENS_DIST_POLY3);
    poly5Page->setVisible(d == LENS_DIST_POLY5);
    setUpdatesEnabled(true);
}

void lensCorrection::changeMode(int mode)
{
    {
        const QSignalBlocker b1(tcaModelCombo), b2(distortionModelCombo);
        if (mode == 1) {
            // The positions must be saved before the combos are changed, or the simple mode's own
            // models would be remembered. Example: polynomial and 5th order, positions 1 and 2,
            // become 0 and 1 in the simple mode and return as 1 and 2.
            rememberedTcaModel = tcaModelCombo->currentIndex();
            rememberedDistortionModel = distortionModelCombo->currentIndex();
            tcaModelCombo->setCurrentIndex(0);
            distortionModelCombo->setCurrentIndex(1);
        } else {
            tcaModelCombo->setCurrentIndex(rememberedTcaModel);
            distortionModelCombo->setCurrentIndex(rememberedDistortionModel);
        }
        showModeControls(mode == 0);
    }
    applySliderVisibility();
    paramsChanged();
}

// In the simple mode the database and focal length groups disappear, while the model combos stay
// visible but fixed. The coefficient sliders can be used in both modes.
void lensCorrection::showModeControls(bool advanced)
{
    databaseGroup->setVisible(advanced);
    focalGroup->setVisible(advanced);
    tcaModelCombo->setEnabled(advanced);
    distortionModelCombo->setEnabled(advanced);
}

// ---------------------------------------------------------------- camera and lens

void lensCorrection::selectCameraSlot()
{
    cameraMenu->clear();
    lensfunDb *db = database();
    if (!db)
        return;
    const QList<lensfunCamera> cameras = db->cameras();
    QStringList makers;
    // Grouping by the normalised name puts makers whose spellings normalise alike into one
    // submenu.
    for (const lensfunCamera &c : cameras)
        if (!makers.contains(c.normalizedMaker))
            makers << c.normalizedMaker;
    makers.sort();
    for (const QString &maker : makers) {
        QMenu *sub = cameraMenu->addMenu(menuText(maker));
        sub->setProperty("popup", true);
        // Each model name carries its database index, which sorting by name would otherwise lose.
        // The stable sort leaves equal names in database order.
        std::vector<std::pair<QString, int>> entries;
        for (int i = 0; i < cameras.size(); ++i)
            if (cameras[i].normalizedMaker == maker)
                entries.emplace_back(cameras[i].model, i);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &e : entries) {
            const int index = e.second;
            QAction *a = sub->addAction(menuText(e.first));
            // popup returns at once and the choice comes later, when the loop variables are gone,
            // so the index is captured by value.
            connect(a, &QAction::triggered, this, [this, index] { cameraSelectedSlot(index); });
        }
    }
    cameraMenu->popup(QCursor::pos());
}

void lensCorrection::selectLensSlot()
{
    lensMenu->clear();
    lensfunDb *db = database();
    if (!db)
        return;
    const QList<lensfunLens> lenses = db->lenses();
    // The check box is read at each opening, so a change takes effect the next time the menu is
    // shown. With the filter on, a lens is listed only if findMount finds a mount for it and the
    // current camera.
    const bool onlyMatching = mountFilterCheck->isChecked();
    QStringList makers;
    for (const lensfunLens &l : lenses)
        if (!makers.contains(l.maker))
            makers << l.maker;
    makers.sort();
    for (const QString &maker : makers) {
        QMenu *sub = lensMenu->addMenu(menuText(maker));
        sub->setProperty("popup", true);
        std::vector<std::pair<QString, int>> entries;
        for (int i = 0; i < lenses.size(); ++i)
            if (lenses[i].maker == maker && (!onlyMatching || db->findMount(camera, lenses[i])))
                entries.emplace_back(lenses[i].model, i);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &e : entries) {
            const int index = e.second;
            QAction *a = sub->addAction(menuText(e.first));
            connect(a, &QAction::triggered, this, [this, index] { lensSelectedSlot(index); });
        }
    }
    lensMenu->popup(QCursor::pos());
}

void lensCorrection::cameraSelectedSlot(int i)
{
    cameraSelectedSlot(i, true);
}

void lensCorrection::cameraSelectedSlot(int i, bool selectedByUser)
{
    lensfunDb *db = database();
    if (!db || i < 0 || i >= db->cameraCount())
        return;
    // The record and its index are set together: the index is the key of the calibration cache,
    // the record is what getCalibData receives.
    camera = db->cameraAt(i);
    cameraIndex = i;
    cameraButton->setText(menuText(camera.maker + ", " + camera.model));
    cameraButton->setToolTip(QString("<b>Maker:</b> %1<br><b>Model:</b> %2<br><b>Crop factor:</b> %3<br><b>Mount:</b> %4")
                                 .arg(htmlText(camera.maker), htmlText(camera.model), shortNumber(camera.cropFactor),
                                      htmlText(camera.mount)));
    if (!selectedByUser)
        return;
    // A camera picked by hand gets the first generic lens in the database, so the lens of the
    // former camera does not stay selected. Detection from EXIF passes false and chooses the lens
    // itself.
    const QList<lensfunLens> lenses = db->lenses();
    for (int k = 0; k < lenses.size(); ++k)
        if (isGeneric(lenses[k])) {
            lensSelectedSlot(k);
            return;
        }
    // Reached only if the database has no generic lens. The current lens then stays, and the
    // sliders are filled again for the new camera.
    setParams();
}

void lensCorrection::lensSelectedSlot(int i)
{
    lensfunDb *db = database();
    if (!db || i < 0 || i >= db->lensCount())
        return;
    lens = db->lensAt(i);
    lensIndex = i;
    lensCalibData record;
    double minFocal = 0, maxFocal = 0;
    // Uses the focal length the slider holds at this moment, which is why setCameraAndLensFromExif
    // sets the EXIF value before it selects the lens.
    const bool calibrated = calibrationFor(focalSlider->value(), record, minFocal, maxFocal);

    // Two mounts of a lens can share a name, so duplicates are left out of the tooltip.
    QStringList mounts;
    for (const QString &m : lens.mounts)
        for (const QString &name : db->listNames(m))
            if (!mounts.contains(name))
                mounts << name;

    // The focal range: the calibrated one; when the lens has no calibration
    // (or no usable range in it) the range the database gives for the lens;
    // when that is missing too, the focal length cannot be chosen.
    QString focalText;
    const bool generic = isGeneric(lens);
    // Turns away NaN, infinity, anything below 1 and reversed ranges. The starting values 0 and 0
    // fail this test, while 18 to 55 and a fixed 50 to 50 pass.
    auto usable = [](double mn, double mx) { return std::isfinite(mn) && std::isfinite(mx) && mn >= 1 && mx >= mn; };
    if (!calibrated || !usable(minFocal, maxFocal)) {
        minFocal = lens.focalMin;
        maxFocal = lens.focalMax;
    }
    if (!usable(minFocal, maxFocal)) {
        int mn = 0, mx = 0;
        // The last source is the text of the model name. If it yields nothing, the zeros fail the
        // test below and the focal length is shown as "?".
        parseFocalRange(lens.model, mn, mx);
        minFocal = mn;
        maxFocal = mx;
    }
    if (generic) {
        focalText = "1-1000";
        focalSlider->setRange(1, 999);
        focalSlider->setEnabled(true);
    } else if (usable(minFocal, maxFocal)) {
        // A range of 18 to 55 is shown as "18-55" with the slider enabled. A fixed 50 is shown as
        // "50", and the slider is disabled because there is only one value to choose.
        focalText = minFocal == maxFocal ? shortNumber(minFocal)
                                         : QString("%1-%2").arg(shortNumber(minFocal), shortNumber(maxFocal));
        focalSlider->setRange(minFocal, maxFocal);
        focalSlider->setEnabled(minFocal != maxFocal);
    } else {
        focalText = "?";
        focalSlider->setEnabled(false);
    }
    lensButton->setText(menuText(lens.maker + ", " + lens.model));
    lensButton->setToolTip(QString("<b>Maker:</b> %1<br><b>Model:</b> %2<br><b>Crop factor:</b> %3<br><b>Focal "
                                   "length:</b> %4 mm<br><b>Mounts:</b> %5")
                               .arg(htmlText(lens.maker), htmlText(lens.model),
                                    generic ? QString("1") : shortNumber(lens.cropFactor), focalText,
                                    htmlText(mounts.join(", "))));
    {
        const QSignalBlocker block(cropFactorSlider);
        // The slider takes the ratio from the calibration record, not the lens's own crop factor
        // that the tooltip shows, because parameters() writes the slider back into
        // cropFactorRatio. It becomes the default too, for the database's Apply button.
        const double crop = generic ? 1.0 : record.cropFactorRatio;
        cropFactorSlider->setValue(crop);
        cropFactorSlider->setDefaultValue(crop);
    }
    setParams();
}

void lensCorrection::setParams()
{
    // Only the database's Apply button goes back to the default focal length and crop factor.
    // Moving the focal slider or choosing a lens also leads here, and then the value just set has
    // to be kept.
    if (sender() == databaseApplyButton) {
        const QSignalBlocker b1(focalSlider), b2(cropFactorSlider);
        focalSlider->setValue(focalSlider->defaultValue());
        cropFactorSlider->setValue(cropFactorSlider->defaultValue());
    }
    lensCalibData record;
    double minFocal = 0, maxFocal = 0;
    // resetParams updates the sliders and the preview itself, so there is nothing left to do after
    // it.
    if (!calibrationFor(focalSlider->value(), record, minFocal, maxFocal)) {
        resetParams();
        return;
    }
    {
        // Without the blockers, the first changed control would call paramsChanged while the
        // others still hold the previous lens's values, and the preview would be recomputed for
        // each of them.
        const QSignalBlocker g1(tcaGroup), g2(distortionGroup), c1(tcaModelCombo), c2(distortionModelCombo);
        const QSignalBlocker s1(blueYellowSlider), s2(redCyanSlider), s3(brSlider), s4(vrSlider), s5(bbSlider),
            s6(vbSlider), s7(aSlider), s8(bSlider), s9(cSlider), s10(poly3K1Slider), s11(poly5K1Slider),
            s12(poly5K2Slider);
        // A calibration may lack one of the two corrections. Its group is then unchecked, and
        // selectByData leaves the combo on the entry it had.
        tcaGroup->setChecked(record.tca.model != LENS_TCA_NONE);
        distortionGroup->setChecked(record.lens.model != LENS_DIST_NONE);
        selectByData(tcaModelCombo, record.tca.model);
        selectByData(distortionModelCombo, record.lens.model);
        redCyanSlider->setValue(record.tca.linear.kr);
        blueYellowSlider->setValue(record.tca.linear.kb);
        vrSlider->setValue(record.tca.poly3.vr);
        vbSlider->setValue(record.tca.poly3.vb);
        bbSlider->setValue(record.tca.poly3.bb);
        brSlider->setValue(record.tca.poly3.br);
        aSlider->setValue(record.lens.ptlens.a);
        bSlider->setValue(record.lens.ptlens.b);
        cSlider->setValue(record.lens.ptlens.c);
        poly3K1Slider->setValue(record.lens.poly3.k1);
        poly5K1Slider->setValue(record.lens.poly5.k1);
        poly5K2Slider->setValue(record.lens.poly5.k2);
    }
    applySliderVisibility();
    paramsChanged();
}

int lensCorrection::setCameraAndLensFromExif()
{
    QString cameraText, lensText;
    double focal = 0;
    const QString source = firstPhotoSource(project);
    // exiftool is asked only if it exists and there is a source file. Otherwise both texts stay
    // empty and focal stays 0, and identification goes on with these.
    const bool ok = project->exiftool && !source.isEmpty() &&
                    project->exiftool->readCameraLens(source, cameraText, lensText, focal);
    const QString details = "<br><br><b>" + tr("Camera") + ":</b> %1<br><b>" + tr("Lens") + ":</b> %2<br><b>" +
                            tr("Focal length") + ":</b> %3 mm";
    // The tooltip is HTML, so the EXIF texts are escaped. All three are filled in by a single arg
    // call, so a "%2" inside a camera name is not taken for a placeholder.
    autoDetectButton->setToolTip(
        ((ok ? "<b>" + tr("Data read from EXIF") + "</b>" : tr("Failed to get camera and lens info from EXIF")) +
         details)
            .arg(htmlText(cameraText), htmlText(lensText), QString::number(int(focal))));
    resetCenter(true);

    lensfunDb *db = database();
    if (!db)
        return LENS_NOTHING_FOUND;
    const lensIdentification_t id = identifyCameraAndLens(*db, cameraText, lensText, focal);
    // The camera comes before the lens, because the calibration lookup in lensSelectedSlot needs
    // cameraIndex. Each is selected only if it was found, so a known camera is kept even when the
    // lens is unknown.
    if (id.camera >= 0)
        cameraSelectedSlot(id.camera, false);
    // A focal length below 1 means that EXIF gave none; the slider's present value is then used.
    const double exifFocal = focal >= 1 ? focal : focalSlider->value();
    {
        const QSignalBlocker block(focalSlider);
        // The full range is restored first, as the range of an earlier lens may not include the
        // new focal length. The signal is blocked so that setParams does not run with the old
        // lens.
        focalSlider->setRange(1, 999);
        focalSlider->setValue(exifFocal);
    }
    if (id.lens >= 0)
        lensSelectedSlot(id.lens);
    {
        const QSignalBlocker block(focalSlider);
        // Selecting the lens may have changed the range, so the value is set once more. As the
        // default, it is also what the database's Apply button returns to.
        focalSlider->setDefaultValue(exifFocal);
        focalSlider->setValue(exifFocal);
    }
    return id.result;
}

// ---------------------------------------------------------------- applying

void lensCorrection::setPreviewControlsEnabled(bool on)
{
    // Disabled while the correction runs, and enabled again by workFinished after success and
    // failure alike, so a failed correction can be tried again.
    for (QWidget *w : std::initializer_list<QWidget *>{tcaGroup, distortionGroup, view, zoom, photoCombo, gammaSlider,
                                                        applyButton, cancelButton})
        w->setEnabled(on);
}

void lensCorrection::applyCorrection()
{
    if (running())
        return;
    lastFailure.clear();
    appliedWithoutPictures = false;
    // One record, read once, serves both the crop rectangle and the worker, so the photos are
    // cropped for exactly the correction they receive.
    const lensCalibData record = parameters();
    setPreviewControlsEnabled(false);
    // Follows the conditions in cropRectangle: with both corrections off, nothing is cropped even
    // if the box is checked.
    const bool cropOn = cropCheck->isChecked() && (record.lens.enabled || record.tca.enabled);
    const lensCropRect_t rect = cropRectangle(record);
    // The job below captures this shared pointer, which keeps the worker alive after this method
    // has returned.
    auto worker = std::make_shared<lensCorrectionWorker>(project, record, cropOn, rect, centreX, centreY);
    const QString failure = tr("Lens correction failed: the photos could not be stored. They are left as they were.");
    // The total for the progress display, one step per row of each photo: 3 photos of 4000 rows
    // give 12000. The factors are widened first, so the product is computed in 64 bits.
    const uint64_t rows = uint64_t(std::max(0, int(project->photos.size()))) * uint64_t(std::max(0, project->height));
    paramsChanged();
    startWork(
        [worker, failure](const std::atomic<bool> &) {
            // All or nothing: a photo that cannot be read or written, or a
            // buffer refused, leaves every photo, and the project's size, as
            // they were. A refusal is said as such, not as photos that could
            // not be stored; a write that failed says why.
            const quint64 shortages = resourceShortageCount();
            // A correction whose pictures found no memory stands, and says so.
            if (worker->correct())
                return worker->viewsMade ? jobResult_t()
                                         : jobResult_t::fromResult(taskResult_t::done,
                                                                   jobResult_t::notEnoughMemory().message);
            // correct() tells only that it failed. A shortage count that has risen since the start
            // of the job shows that memory or another resource was refused.
            if (resourceShortageCount() != shortages)
                return jobResult_t::notEnoughMemory();
            return jobResult_t::failure(worker->writeError()
                                            ? failure + QLatin1Char(' ') + writeFailureText(worker->writeError())
                                            : failure);
        },
        rows, progressFrom_t::counter);
}

void lensCorrection::workFinished(jobResult_t result)
{
    setPreviewControlsEnabled(true);
    // After a failure the dialog stays open with its settings. The message is escaped, so
    // characters such as "<" in it appear as text.
    if (!result.done()) {
        lastFailure = result.message;
        debugLog("%s: %s\n", "lensCorrection::workFinished", qUtf8Printable(result.message));
        styledMessageBox::show(this, styledMessageBox::Error, result.message.toHtmlEscaped());
        return;
    }
    // A finished job with a message is the case where the photos were corrected but there was no
    // memory for their pictures; a plain success has an empty message.
    appliedWithoutPictures = !result.message.isEmpty();
    view->canvas()->setImageShown(true);
    view->canvas()->redraw(true);
    view->rememberScroll();
    // Closing gives the previewed photo back.
    accept();
}
