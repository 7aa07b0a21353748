// windowPhotos: adding photos (file dialog, drops, command line, a project's
// photos) on parallel load jobs, the photo list with its EV labels and
// "before" entries, the four EV sources, removing a photo, and stopping the
// loaders.

#include "mainwindow/windowPhotos.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "app/userFolders.h"
#include "app/utils.h"
#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/loadOptionDialogs.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/exiftoolOutput.h"
#include "platform/testPause.h"
#include "mainwindow/loadOptions.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowAutomatic.h"
#include "mainwindow/windowBatch.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "platform/inputFile.h"
#include "platform/systemMemory.h"
#include "project/projectMemory.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "platform/resourceShortage.h"
#include "project/loadPhotoWorker.h"
#include "project/processingProject.h"
#include "project/pyramid.h"
#include "views/layersTool.h"
#include "widgets/fileDialogs.h"
#include "widgets/imageItem.h"
#include "widgets/myQComboBox.h"
#include "widgets/myQTabWidget.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"
#include "platform/processorCount.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

const char *const PHOTO_FILTER =
    " (*.jpg *.jpeg *.tif *.tiff *.exr *.hdr *.bmp *.png *.fit *.fits *.fts *.lmpx *.3fr *.raw *.rw2 *.crw *.cr2 "
    "*.mrw *.nef *.orf *.dng *.pef *.arw *.dcr *.kdc *.srf *.sr2 *.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw "
    "*.srw);;Lumidra (*.lmpx);;JPEG (*.jpg *.jpeg);;TIFF 8/16/32-bit (*.tif *.tiff);;PNG (*.png);;BMP (*.bmp);;"
    "OpenEXR (*.exr);;Radiance RGBE (*.hdr);;FITS (*.fts *.fit *.fits);;Canon RAW (*.crw *.cr2);;Nikon RAW "
    "(*.nef *.nrw);;Fuji RAW (*.raf);;Olympus RAW (*.orf);;Sony RAW (*.srf *.sr2 *.arw);;Samsung RAW (*.srw);;"
    "Pentax RAW (*.pef);;Minolta RAW (*.mrw *.mdc);;Kodak RAW (*.dcr *.dcs *.kdc);;Leica RAW (*.raw *.dng);;"
    "Sigma RAW (*.x3f);;Hasselblad RAW (*.3fr);;Epson RAW (*.erf);;Panasonic RAW (*.raw *.rw2 *.rwl);;Adobe "
    "Digital Negative (*.dng);;All files (*.*)";

constexpr qint64 LARGE_PHOTO_FILE = 31457280; // 30 MB

bool exifTextEmpty(const char *text) { return !text || !*text; }

// What the loaders may take: the memory the system can still give, or less
// under a capped address space (the large buffers' headroom kept).
qint64 memoryForLoading()
{
    const qint64 available = availableMemoryBytes();
    const qint64 left = addressSpaceLeftBytes();
    if (left < 0)
        return available;
    const qint64 usable = std::max<qint64>(left - qint64(ALLOCATION_HEADROOM_BYTES), 1);
    return available > 0 ? std::min(available, usable) : usable;
}

// The size the photo at path would give a project, read from its header
// without asking anything (an HDR file's load options come later); false
// with the reason (rich text, may be empty) when the file does not say.
bool headerSizeOfAddedPhoto(processingProject *project, const QString &path, int &w, int &h, QString &reason)
{
    const QString problem = inputFileProblem(path, INPUT_FILE_ANY_SIZE);
    if (!problem.isEmpty()) {
        reason = htmlText(problem);
        return false;
    }
    const int type = fileTypeOf(path);
    bool ok = false;
    if (type == FILETYPE_EXR) {
        ok = imageLoader::getOpenEXRinfo(path, w, h, &reason);
    } else if (type == FILETYPE_HDR) {
        double primaries[8] = {};
        bool present = false;
        ok = imageLoader::getRadianceRGBEinfo(path, w, h, primaries, present, &reason);
    } else if (type < FILETYPE_PROJECT) {
        photoInfo_t scratch;
        scratch.filePath = path;
        const QString kept = project->lastErrorMessage;
        ok = project->probePhoto(scratch, type, w, h) == processingProject::LOAD_PREPARED;
        reason = project->lastErrorMessage;
        project->lastErrorMessage = kept;
    } else {
        reason = QObject::tr("Unsupported image format.");
    }
    if (!ok)
        reason = htmlText(reason);
    return ok && w > 0 && h > 0;
}

} // namespace

int loadThreadCount(int width, int height, int coreLimit, int idealThreads, const QList<qint64> &queuedFileSizes,
                    qint64 availableMemory)
{
    const int64_t megapixels = int64_t(width) * height / 1000000;
    int n = megapixels <= 10 ? 5 : megapixels <= 20 ? 3 : 2;
    // Fewer loaders for large photos keep the memory of the decoding buffers
    // low. Where the machine has plenty free, large photos load five at a
    // time as well: each further loader needs its own buffer (6 bytes a
    // pixel) and as much again while it works, with 1 GiB left over.
    const int cores = std::min(std::max(1, idealThreads), 64);
    // Small photos (up to 2 megapixels) load one per core when the memory
    // allows: a photo left waiting for a free loader can only start once the
    // window's thread takes the first results, which in an automatic run is
    // after the window is built, so a bracket of more than five small photos
    // would otherwise load in two rounds.
    const int ceiling = megapixels < 2 ? std::max(5, cores) : 5;
    if (availableMemory > 0) {
        const int64_t perLoader = int64_t(width) * height * 6 * 2;
        while (n < ceiling && int64_t(n + 1 - 2) * perLoader + (int64_t(1) << 30) <= availableMemory)
            ++n;
        // Under a capped address space the loaders that do not fit would
        // fail their photos: they wait for the first ones instead.
        while (n > 1 && int64_t(n) * perLoader > availableMemory)
            --n;
    }
    const int limit = coreLimit > 0 ? std::min(coreLimit, cores) : cores;
    n = std::min(n, limit);
    n = std::min(n, int(windowPhotos::LOAD_SLOT_COUNT));
    n = std::min(n, int(queuedFileSizes.size()));
    if (n > 2) {
        for (int i = 0; i < n; ++i)
            if (queuedFileSizes[i] > LARGE_PHOTO_FILE) {
                n = 2;
                break;
            }
    }
    return std::max(n, queuedFileSizes.isEmpty() ? 0 : 1);
}

partialExifReply_t parsePartialExifReply(const QStringList &lines)
{
    partialExifReply_t r;
    r.answered = !lines.isEmpty();
    if (!r.answered)
        return r;
    // A value the reply does not give counts as ISO 100 and f/1.0.
    r.iso = 100;
    r.fNumber = 1.0;
    for (const QString &line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QString label = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        bool ok = false;
        if (label == "ISO") {
            const int v = value.toInt(&ok);
            if (ok)
                r.iso = v;
        } else if (label == "Exposure Time") {
            if (value.contains('/')) {
                const int n = value.section('/', 0, 0).trimmed().toInt(&ok);
                bool ok2 = false;
                const int d = value.section('/', 1, 1).trimmed().toInt(&ok2);
                if (ok && ok2 && d != 0)
                    r.exposureTime = double(n) / d;
            } else {
                const double v = value.toDouble(&ok);
                if (ok)
                    r.exposureTime = v;
            }
        } else if (label == "Aperture Value") {
            const double v = value.toDouble(&ok);
            if (ok)
                r.fNumber = v;
        }
    }
    return r;
}

// --- the list ---------------------------------------------------------------

// The window makes its photos after its project, and lets them go before
// the project.
windowPhotos::windowPhotos(windowFrame &frame, windowRoles &roles) : window(frame), roles(roles), project(frame.project) {}

windowPhotos::~windowPhotos()
{
    // A loader writes into the project's files and images: it ends first.
    if (anyLoadRunning())
        stopLoading(backgroundJob::defaultStopWait);
}

void windowPhotos::windowBuiltNow()
{
    windowBuilt = true;
    showAutomaticLoading();
}

QList<imageItem *> windowPhotos::rowsInListOrder() const
{
    QList<imageItem *> rows;
    for (int i = 0; imageLayout && i < imageLayout->count(); ++i)
        if (auto *row = qobject_cast<imageItem *>(imageLayout->itemAt(i)->widget()))
            rows << row;
    return rows;
}

QMenu *windowPhotos::buildBeforeMenu(QWidget *parent)
{
    beforeMenu = new QMenu(parent);
    beforeMenu->setObjectName("beforeMenu");
    beforeMenu->setProperty("popup", "true");
    beforeGroup = new QActionGroup(parent);
    beforeGroup->setExclusive(true);
    return beforeMenu;
}

void windowPhotos::buildPhotoList(QVBoxLayout *photoListSlot, QVBoxLayout *evSelectionSlot)
{
    auto *list = new QWidget();
    list->setObjectName("photoList");
    imageLayout = new QVBoxLayout(list);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageLayout->setSpacing(int(2 * window.uiScale));
    photoListSlot->addWidget(list);

    photoInfo_t hdrRecord;
    hdrRecord.id = HDR_ITEM_ID;
    hdrRecord.filePath = "HDR";
    imageItemMarks_t marks;
    marks.hdrEntry = true;
    hdrRow = new imageItem(0, &hdrRecord, nullptr, marks);
    hdrRow->beforeAction->setText("HDR");
    imageLayout->addWidget(hdrRow);
    hdrRow->hide();
    connect(hdrRow, &imageItem::itemSelected, this, &windowPhotos::imageItemChanged);

    evChoice = new EVselection();
    evSelectionSlot->addWidget(evChoice);
    connect(evChoice, &EVselection::EVmanualSelect, this, &windowPhotos::EVmanualSelectSlot);
    connect(evChoice, &EVselection::EVsetFromExif, this, &windowPhotos::EVsetFromExifSlot);
    connect(evChoice, &EVselection::EVsetFromExifAEB, this, &windowPhotos::EVsetFromExifAEBslot);
    connect(evChoice, &EVselection::EVauto, this, &windowPhotos::EVautoSlot);
    connect(beforeGroup, &QActionGroup::triggered, this, [this] { showBeforeSlot(); });
}

imageItem *windowPhotos::findImageItem(int id) const
{
    if (id == HDR_ITEM_ID)
        return hdrRow;
    for (imageItem *row : items)
        if (row->id() == id)
            return row;
    return nullptr;
}

void windowPhotos::connectImageItem(const photoInfo_t &photo)
{
    auto *row = new imageItem(0, &photo);
    items.append(row);
    if (window.currentWindowState().projectWithoutInputs)
        row->setEnabled(false);
    connect(row, &imageItem::itemStateChanged, this, &windowPhotos::imageItemStateChanged);
    connect(row, &imageItem::itemSelected, this, &windowPhotos::imageItemChanged);
    if (row->evSlider) {
        {
            const QSignalBlocker blocker(row->evSlider);
            row->evSlider->setValue(photo.ev);
        }
        connect(row->evSlider, &slider::valueChanged, this, [this] { evChanged(); });
    }
    imageLayout->insertWidget(1, row);
    ++included;
}

bool windowPhotos::removeImageItem(int id)
{
    imageItem *row = nullptr;
    int index = -1;
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->id() == id) {
            row = items[i];
            index = i;
        }
    if (!row) {
        debugLog("%s: Id = %d not found\n", "windowPhotos::removeImageItem", id);
        return false;
    }
    debugLog("Removing photo: %s (id=%d, i=%d)\n", row->record().filePath.toLocal8Bit().constData(), id, index);
    imageLayout->removeWidget(row);
    items.removeAt(index);
    if (row->included())
        --included;
    if (beforeGroup)
        beforeGroup->removeAction(row->beforeAction);
    delete row;
    project->hdrState.resultValid = false;
    project->hdrState.hdrPresent = false;
    project->hdrState.ldrResult = false;
    project->hdrState.fourthFlag = false;
    project->hdrState.responseRecovered = false;
    project->removePhoto(id);
    return true;
}

void windowPhotos::setEvLabels(bool invalidate)
{
    QList<imageItem *> rows = items;
    auto evOf = [](imageItem *r) { return r->evSlider ? r->evSlider->value() : r->record().ev; };
    std::stable_sort(rows.begin(), rows.end(), [&](imageItem *a, imageItem *b) { return evOf(a) < evOf(b); });

    QList<photoInfo_t> &photos = project->photos;
    for (int i = 0; i < photos.size(); ++i)
        for (int j = i + 1; j < photos.size(); ++j)
            if (photos[j].ev < photos[i].ev)
                photos.swapItemsAt(i, j);

    for (QAction *a : beforeGroup->actions())
        beforeGroup->removeAction(a);
    beforeMenu->clear();

    const bool firstIsHdr = !photos.isEmpty() && photos.first().isFloat;
    const int n = rows.size();
    QAction *previous = nullptr;
    for (int i = 0; i < n; ++i) {
        imageItem *row = rows[i];
        imageLayout->removeWidget(row);
        imageLayout->insertWidget(0, row);
        const int idx = project->getImageInfoIdx(row->id());
        if (idx < 0) {
            debugLog("%s: Id = %d not found\n", "processingProject::getImageInfoIdx", row->id());
            continue;
        }
        const photoInfo_t &p = photos[idx];
        const QString name = QFileInfo(p.filePath).fileName();
        QAction *a = row->beforeAction;
        a->setText(menuText(firstIsHdr ? name : QString::number(p.ev, 'f', 2) + " EV: " + name));
        beforeGroup->addAction(a);
        beforeMenu->insertAction(previous, a);
        previous = a;
        a->setShortcut(n <= 9 ? QKeySequence(QString("Ctrl+%1").arg(n - i)) : QKeySequence());
    }
    // The HDR row stays above the photos.
    imageLayout->removeWidget(hdrRow);
    imageLayout->insertWidget(0, hdrRow);
    hdrRow->beforeAction->setText("HDR");
    hdrRow->setVisible(project->hdrState.hdrPresent);
    if (project->hdrState.hdrPresent) {
        beforeMenu->addSeparator();
        beforeGroup->addAction(hdrRow->beforeAction);
        beforeMenu->addAction(hdrRow->beforeAction);
        hdrRow->beforeAction->setShortcut(QKeySequence("Ctrl+0"));
    }
    if (invalidate) {
        project->evRange();
        debugLog("Invalidating response curve...\n");
        project->hdrState.responseRecovered = false;
    }
}

void windowPhotos::selectImageItem(int id, bool keepImage, bool force)
{
    imageItem *target = findImageItem(id);
    if (!force && target && target->property("imageItemSelected").toBool())
        return;
    QList<imageItem *> rows = items;
    rows.append(hdrRow);
    for (imageItem *row : rows) {
        const bool selected = row == target;
        row->setProperty("imageItemSelected", selected);
        row->beforeAction->setChecked(selected);
        QResizeEvent resize(row->size(), row->size());
        QApplication::sendEvent(row, &resize);
        widgetSupport::repolish(row);
    }
    if (!keepImage && target) {
        if (id == HDR_ITEM_ID) {
            caption = "HDR";
        } else {
            const int idx = project->getImageInfoIdx(id);
            if (idx < 0) {
                debugLog("%s: Id = %d not found\n", "processingProject::getImageInfoIdx", id);
            } else {
                const photoInfo_t &p = project->photos[idx];
                caption = p.isFloat ? QString("HDR")
                                    : QFileInfo(p.filePath).fileName() + " (" + QString::number(p.ev, 'f', 2) + " EV)";
            }
        }
        roles.view->showImageInView(id, force);
    }
    window.setControlsEnabled(true);
}

int windowPhotos::currentPhotoId() const
{
    for (imageItem *row : items)
        if (row->property("imageItemSelected").toBool() && project->getImageInfoIdx(row->id()) >= 0)
            return row->id();
    return project->photos.isEmpty() ? -1 : project->photos.first().id;
}

void windowPhotos::imageItemChanged(int id)
{
    selectImageItem(id, false, true);
}

void windowPhotos::imageItemStateChanged(int, int)
{
    included = 0;
    for (imageItem *row : items) {
        const bool in = row->included();
        included += in ? 1 : 0;
        const int idx = project->getImageInfoIdx(row->id());
        if (idx >= 0)
            project->photos[idx].included = in ? 1 : 0;
    }
    window.setControlsEnabled(true);
    setEvLabels(true);
}

void windowPhotos::evChanged()
{
    evChoice->reset();
    for (imageItem *row : items) {
        if (!row->evSlider)
            continue;
        const int idx = project->getImageInfoIdx(row->id());
        if (idx >= 0) {
            project->photos[idx].ev = row->evSlider->value();
            project->photos[idx].evLn = project->photos[idx].ev * M_LN2;
        }
    }
    setEvLabels(true);
}

namespace {

// Writes ev into every photo record and its row's slider (signals blocked).
template <typename F>
void applyEv(processingProject *project, const QList<imageItem *> &rows, F evOf)
{
    for (photoInfo_t &p : project->photos) {
        p.ev = evOf(p);
        p.evLn = p.ev * M_LN2;
        for (imageItem *row : rows)
            if (row->id() == p.id && row->evSlider) {
                const QSignalBlocker blocker(row->evSlider);
                row->evSlider->setValue(p.ev);
            }
    }
}

bool evSourcesApply(const processingProject *project)
{
    return !project->photos.isEmpty() && !project->photos.first().isFloat;
}

} // namespace

void windowPhotos::EVmanualSelectSlot(int idx)
{
    if (!evSourcesApply(project))
        return;
    const double step = EVselection::manualStep(idx);
    const int half = int(project->photos.size()) / 2;
    applyEv(project, items, [&](const photoInfo_t &p) { return (half - p.brightnessRank) * step; });
    setEvLabels(true);
}

void windowPhotos::EVsetFromExifSlot()
{
    if (!evSourcesApply(project))
        return;
    applyEv(project, items, [](const photoInfo_t &p) { return p.evExif; });
    setEvLabels(true);
}

void windowPhotos::EVsetFromExifAEBslot()
{
    if (!evSourcesApply(project))
        return;
    applyEv(project, items, [](const photoInfo_t &p) { return p.exifBias; });
    setEvLabels(true);
}

void windowPhotos::EVautoSlot()
{
    if (!evSourcesApply(project))
        return;
    applyEv(project, items, [](const photoInfo_t &p) { return p.evAuto; });
    setEvLabels(true);
}

evModeDecision_t chooseEvMode(bool exifComplete, bool aebPresent, bool batch, const batchEvChoice_t &choice,
                              int photoCount, bool automatic)
{
    evModeDecision_t d;
    auto colour = [](const char *c, const QString &text) { return QString("<font color=%1>%2</font>").arg(c, text); };
    if (batch && photoCount >= 2) {
        auto manualDefault = [&](const QString &why) {
            d.mode = evModeDecision_t::manual;
            d.manualIndex = 0;
            d.logLine = colour("#b0b060", why);
        };
        if (choice.manualEVoption != 0) {
            d.mode = evModeDecision_t::manual;
            d.manualIndex = choice.manualEVoption;
            d.logLine = colour("#c0c0c0", QObject::tr("EV: ") + QObject::tr("Manual"));
        } else if (choice.evAuto) {
            d.mode = evModeDecision_t::automatic;
            d.logLine = colour("#c0c0c0", QObject::tr("EV: ") + QObject::tr("Auto"));
        } else if (!choice.evAEB) {
            if (exifComplete) {
                d.mode = evModeDecision_t::exif;
                d.logLine = colour("#c0c0c0", "EV: EXIF");
            } else {
                manualDefault(QObject::tr("EV from EXIF is not available. Using defaults..."));
            }
        } else if (aebPresent) {
            d.mode = evModeDecision_t::exifAEB;
            d.logLine = colour("#c0c0c0", "EV: EXIF AEB");
        } else if (exifComplete) {
            d.mode = evModeDecision_t::exif;
            d.logLine = colour("#b0b060", QObject::tr("EV from EXIF-AEB is not available. Calculating from EXIF..."));
        } else {
            manualDefault(QObject::tr("EV from EXIF-AEB is not available. Using defaults..."));
        }
        return d;
    }
    if (exifComplete) {
        d.mode = evModeDecision_t::exif;
    } else if (aebPresent) {
        d.mode = evModeDecision_t::exifAEB;
    } else {
        d.mode = evModeDecision_t::automatic;
        if (!automatic) {
            d.noExifWarning = !batch || choice.hdrMethod == 0;
            if (batch && d.noExifWarning)
                d.logLine = colour("#b0b060", QObject::tr("No complete EXIF data found in input photos. Providing "
                                                          "correct EV values is necessary for proper calibration."));
        }
    }
    return d;
}

void windowPhotos::batchLogLine(const QString &html)
{
    debugLog("%s: %s\n", "batch", html.toLocal8Bit().constData());
    emit batchLogMessage(html);
}

void windowPhotos::setEV()
{
    evChoice->setSourceAvailable(evSourceExif, project->evFromExif);
    evChoice->setSourceAvailable(evSourceExifAEB, project->biasDistinct);
    const bool batch = project->batchRunning;
    const bool photosAreLdr = !project->photos.isEmpty() && !project->photos.first().isFloat;
    const evModeDecision_t d = chooseEvMode(project->evFromExif, project->biasDistinct, batch, batchEv,
                                            int(project->photos.size()), startParams.autoProcess);
    switch (d.mode) {
    case evModeDecision_t::exif:
        evChoice->setFromExifSlot(true);
        break;
    case evModeDecision_t::exifAEB:
        evChoice->setFromExifAEBslot(true);
        break;
    case evModeDecision_t::automatic:
        evChoice->setAutoSlot(true);
        break;
    case evModeDecision_t::manual:
        // Entry 0 ("-") falls back to the first source button still enabled.
        evChoice->selectManual(d.manualIndex);
        break;
    }
    if (!d.logLine.isEmpty() && batch)
        batchLogLine(d.logLine);
    else if (d.noExifWarning && !batch && photosAreLdr)
        window.photoMessage(styledMessageBox::Warning,
                     tr("No complete EXIF data found in input photos. Providing correct EV values is necessary "
                        "for proper calibration."));
}

void windowPhotos::updateThumbnails()
{
    for (photoInfo_t &p : project->photos) {
        project->makePhotoThumbnail(p);
        if (imageItem *row = findImageItem(p.id))
            row->setInfo(p);
    }
    setEvLabels(false);
}

void windowPhotos::showBeforeSlot()
{
    QAction *checked = beforeGroup ? beforeGroup->checkedAction() : nullptr;
    if (!checked)
        return;
    window.showingBefore = true;
    window.setControlsEnabled(true);
    selectImageItem(checked->property("id").toInt(), false, true);
}

void windowPhotos::showBefore_EV0()
{
    for (QAction *a : beforeGroup->actions())
        if (a->property("id").toInt() != HDR_ITEM_ID) {
            a->setChecked(true);
            showBeforeSlot();
            return;
        }
}

// --- adding -----------------------------------------------------------------

void windowPhotos::addImages() { addImages(QStringList()); }

bool windowPhotos::addImages(QStringList fnList)
{
    if (fnList.isEmpty() && startParams.plugin) {
        window.photoMessage(styledMessageBox::Warning,
                            tr("This function is unavailable when working in plug-in mode."));
        return false;
    }
    if (loading) {
        debugLog("%s: photos are still loading\n", "windowPhotos::addImages");
        return false;
    }
    roles.transform->leaveCropMode();

    if (fnList.isEmpty()) {
        QString startDir = optionsInstance ? optionsInstance->openSaveDialogs.openSavePhoto_LastDir : QString();
        debugLog("startDir1 = %s\n", startDir.toLocal8Bit().constData());
        if (startDir.isEmpty() || !QDir(startDir).exists()) {
            const QString examples = userExamplesFolder();
            startDir = QDir(examples).exists() ? examples : QString();
            debugLog("startDir2 = %s\n", startDir.toLocal8Bit().constData());
        }
        QString filter = optionsInstance ? optionsInstance->openSaveDialogs.openSavePhoto_LastFilter : QString();
        fnList = fileDialogs::openFileNames(window.windowWidget(), tr("Add images"), startDir,
                                            tr("All supported formats") + PHOTO_FILTER, &filter);
        if (fnList.isEmpty())
            return false;
        if (optionsInstance) {
            optionsInstance->openSaveDialogs.openSavePhoto_LastFilter = filter;
            optionsInstance->openSaveDialogs.openSavePhoto_LastDir = QFileInfo(fnList.first()).absolutePath();
        }
    }

    for (const QString &name : fnList) {
        if (fileSuffixOf(name).toLower() == "lmpx") {
            if (fnList.size() >= 2)
                window.photoMessage(styledMessageBox::Warning, tr("Loading just: %1.").arg(htmlText(name)));
            roles.projectFiles->loadProjectSlot(name);
            return true;
        }
    }

    if (project->holdsImageWithoutPhotos() && !giveUpImageForPhotos(fnList))
        return false;

    QList<photoInfo_t> prepared;
    uint64_t progressMaximum = 0;
    if (!preparePhotoLoads(fnList, prepared, progressMaximum))
        return false;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    loading = true;
    if (window.rightTab)
        window.rightTab->setCurrentIndex(0);
    window.setControlsEnabled(false);
    queuePhotoLoads(prepared, progressMaximum);
    return true;
}

bool windowPhotos::giveUpImageForPhotos(const QStringList &fnList)
{
    // The first photo sets the project's size and takes its buffers: the
    // image goes, and its layers, masks and history with it. The new photo's
    // memory is known to be there before anything is given up, and the
    // person is asked as for a project with photos.
    int w = 0, h = 0;
    QString reason;
    if (!headerSizeOfAddedPhoto(project, fnList.first(), w, h, reason)) {
        QString text = tr("Failed to load") + ": " + htmlText(fnList.first()) + ".";
        if (!reason.isEmpty())
            text += "<br><br>" + reason;
        window.photoMessage(styledMessageBox::Error, text);
        return false;
    }
    if (!openingBuffersFit(projectOpeningBytes(w, h, int(fnList.size()), 0), projectHeldBytes(*project))) {
        debugLog("%s: no memory for %d x %d, %d photos\n", "windowPhotos::giveUpImageForPhotos", w, h,
                 int(fnList.size()));
        window.photoMessage(styledMessageBox::Error, tr("Not enough memory!"));
        return false;
    }
    if (!project->batchRunning && !startParams.autoProcess &&
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Confirmation,
                               tr("Are you sure you want to start a new project?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return false;
    window.newProject(true);
    return !project->holdsImageWithoutPhotos();
}

bool windowPhotos::preparePhotoLoads(const QStringList &givenFiles, QList<photoInfo_t> &prepared,
                                   uint64_t &progressMaximum)
{
    // A photo named twice (or already in the project) would be merged twice:
    // it is loaded once, and the person is told.
    QStringList fnList, repeated;
    for (const QString &name : givenFiles) {
        bool seen = false;
        for (const QString &earlier : fnList)
            seen = seen || sameExistingFile(name, earlier);
        for (const photoInfo_t &p : project->photos)
            seen = seen || sameExistingFile(name, p.filePath);
        if (seen)
            repeated << name;
        else
            fnList << name;
    }
    if (!repeated.isEmpty())
        window.photoMessage(styledMessageBox::Warning,
                     tr("The same photo was given more than once; it is loaded only once: %1")
                         .arg(htmlText(repeated.join(", "))));
    if (fnList.isEmpty())
        return false;
    // A photo added to aligned or lens-corrected photos would be merged
    // with them as it was taken: the project's flags say the work is done,
    // so no later run aligns or corrects it (and a crop made by that work
    // refused it as "the wrong size" although it is the size of the others).
    const hdrGenerationState_t &done = project->hdrState;
    if (!project->photos.isEmpty() && (done.aligned || done.lensCorrected)) {
        window.photoMessage(styledMessageBox::Error,
                            tr("The photos have already been aligned or lens-corrected; a photo added now would "
                               "not be. Undo the alignment and the lens correction in the Generate HDR dialog "
                               "first, or start a new project."));
        return false;
    }
    // Nor would it be turned, mirrored or cropped as the others were: a
    // half turn or a mirror keeps the size, and it was merged upside down
    // or mirrored against them (another size was refused as "the wrong
    // size").
    if (!project->photos.isEmpty() && done.transformed) {
        window.photoMessage(styledMessageBox::Error,
                            tr("The photos have been rotated, flipped or cropped; a photo added now would not "
                               "be. Start a new project to merge it with them."));
        return false;
    }
    // Photos a project stored that way have nothing to undo it with.
    if (!project->photos.isEmpty() && (done.alignedAsLoaded || done.lensCorrectedAsLoaded)) {
        window.photoMessage(styledMessageBox::Error,
                            tr("The photos of this project were saved aligned or lens-corrected; a photo added "
                               "now would not be. Start a new project to merge it with them."));
        return false;
    }
    const bool optionsShown =
        optionsInstance && optionsInstance->optionsOnLoad.enabled && !startParams.plugin && !startParams.autoProcess;
    if (optionsShown && !project->batchRunning && !askImportOptions(fileTypeOf(fnList.first())))
        return false;
    const bool hdrFirst = !project->photos.isEmpty() && project->photos.first().isFloat;
    const bool autoRotate = optionsInstance ? optionsInstance->optionsOnLoad.autoRotation : true;
    // A TIFF first is offered at full resolution only: the photos added with
    // it are loaded so too, not at a reduction stored by an earlier load
    // (they would not match the TIFF's size).
    const bool tiffFirst = fileTypeOf(fnList.first()) == FILETYPE_TIFF;
    const int divisor =
        optionsShown && !tiffFirst ? std::max(1, optionsInstance->optionsOnLoad.resize) : 1;
    QList<int> rawRecords;
    // Photos without a readable colour profile are named in one notice for
    // the whole load, not in one box each (none when the load is refused).
    project->profileFallbacks.clear();
    project->gatherProfileFallbacks = true;
    struct profileNotice_t {
        processingProject *p;
        ~profileNotice_t()
        {
            p->gatherProfileFallbacks = false;
            p->profileFallbacks.clear();
        }
    } profileNotice{project};
    // The colour profiles written for the photos of an addition that ends
    // here (a later photo refused, the RAW dialog cancelled) go with it.
    struct unusedProfiles_t {
        QList<photoInfo_t> &records;
        bool kept = false;
        ~unusedProfiles_t()
        {
            if (!kept)
                for (const photoInfo_t &r : records)
                    if (!r.profilePath.isEmpty())
                        QFile::remove(r.profilePath);
        }
    } unusedProfiles{prepared};
    bool hdrAccepted = hdrFirst;
    for (int i = 0; i < fnList.size(); ++i) {
        photoInfo_t record;
        record.filePath = fnList[i];
        record.autoRotate = autoRotate;
        record.loadDivisor = fileTypeOf(record.filePath) == FILETYPE_TIFF ? 1 : divisor;
        // An HDR image accepted earlier in this addition counts as one in
        // the project: no photo may follow it.
        const int result = project->loadPhotoPrepare(record, i, int(fnList.size()), hdrAccepted);
        if (result != processingProject::LOAD_PREPARED && !record.profilePath.isEmpty())
            QFile::remove(record.profilePath);
        if (result == processingProject::LOAD_UNREADABLE) {
            // The reader's reason, when it gave one, follows the file name.
            QString text = tr("Failed to load") + ": " + htmlText(fnList[i]) + ".";
            if (!project->lastErrorMessage.isEmpty())
                text += "<br><br>" + project->lastErrorMessage;
            window.photoMessage(styledMessageBox::Error, text);
            return false;
        }
        if (result != processingProject::LOAD_PREPARED) {
            // The project has said why, unless it is quiet (a batch run):
            // then the reason goes to the run's log.
            if (project->quiet && !project->lastErrorMessage.isEmpty())
                window.photoMessage(styledMessageBox::Error, project->lastErrorMessage);
            return false;
        }
        if (record.isRaw)
            rawRecords.append(int(prepared.size()));
        hdrAccepted = hdrAccepted || record.isFloat;
        prepared.append(record);
    }
    project->gatherProfileFallbacks = false;
    project->reportProfileFallbacks();
    if (prepared.isEmpty())
        return false;
    if (!rawRecords.isEmpty() && !hdrFirst && !chooseRawOptions(prepared, rawRecords))
        return false;
    const bool hdrNow = prepared.first().isFloat || hdrFirst;
    progressMaximum = uint64_t(fnList.size()) * uint64_t(project->width + project->height) * 4;
    if (hdrNow)
        progressMaximum += uint64_t(project->width + 2 * project->height) * 15;
    unusedProfiles.kept = true;
    return true;
}

bool windowPhotos::startAutomaticLoading()
{
    const QStringList &files = startParams.inputPhoto;
    if (!startParams.autoProcess || files.isEmpty() || !windowAutomatic::automaticRunProblem(startParams).isEmpty())
        return false;
    // Projects, unknown files and anything that asks first take the usual way.
    for (const QString &name : files)
        if (fileSuffixOf(name).toLower() == "lmpx" || fileTypeOf(name) == FILETYPE_UNKNOWN)
            return false;
    QList<photoInfo_t> prepared;
    uint64_t progressMaximum = 0;
    if (!preparePhotoLoads(files, prepared, progressMaximum)) {
        earlyLoad = earlyLoadFailed;
        return false;
    }
    loading = true;
    earlyLoadProgressMaximum = progressMaximum;
    startPhotoLoads(prepared);
    // The first photo filed makes the colour transforms, on the window's
    // thread once it is built: made now beside the loading instead.
    if (optionsInstance && optionsInstance->colorManagement.enabled)
        project->prepareTransformsAhead(prepared.first().profilePath);
    earlyLoad = earlyLoadStarted;
    return true;
}

void windowPhotos::showAutomaticLoading()
{
    if (earlyLoad != earlyLoadStarted)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (window.rightTab)
        window.rightTab->setCurrentIndex(0);
    window.setControlsEnabled(false);
    // The loaders have counted since they started.
    const uint64_t done = progressCounter.load();
    window.startProgress(std::max<uint64_t>(earlyLoadProgressMaximum, 1), false);
    progressCounter += done;
}

void windowPhotos::loadProjectPhotos(const QList<photoInfo_t> &prepared)
{
    loading = true;
    window.setControlsEnabled(false);
    queuePhotoLoads(prepared, uint64_t(prepared.size()) * uint64_t(project->width + project->height) * 4);
}

void windowPhotos::queuePhotoLoads(const QList<photoInfo_t> &prepared, uint64_t progressMaximum)
{
    window.startProgress(std::max<uint64_t>(progressMaximum, 1), false);
    startPhotoLoads(prepared);
}

void windowPhotos::startPhotoLoads(const QList<photoInfo_t> &prepared)
{
    // An exiftool that ended since the last load (a crash, the memory killer)
    // would leave these photos without the values only it reads: exposure
    // data kept outside the EXIF block, a bracket's offsets in the maker
    // notes. A batch starts it again once per task itself.
    if (project->exiftool && !project->batchRunning &&
        project->exiftool->startAgainIfEnded(true) == exiftoolDaemon::restart_t::failed)
        debugLog("%s: exiftool had ended and could not be started again\n", "windowPhotos::startPhotoLoads");
    progressCounter = 0;
    displayId = -1;
    QMutexLocker lock(&loadMutex);
    loadingFiles.clear();
    failedFiles.clear();
    loadErrors.clear();
    photosBeforeAddition = int(project->photos.size());
    loadQueue = prepared;
    startLoadThreadsLocked();
}

bool windowPhotos::askImportOptions(int firstFileType)
{
    if (firstFileType == FILETYPE_FITS || firstFileType == FILETYPE_HDR || firstFileType == FILETYPE_EXR ||
        firstFileType == FILETYPE_PROJECT)
        return true;
    const bool tiff = firstFileType == FILETYPE_TIFF;
    loadOptions dialog(window.windowWidget(), firstFileType == FILETYPE_RAW, optionsInstance->optionsOnLoad.resize,
                       optionsInstance->optionsOnLoad.autoRotation);
    if (tiff)
        dialog.forceFullResolution();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (!tiff)
        optionsInstance->optionsOnLoad.resize = dialog.resizeCode();
    optionsInstance->optionsOnLoad.autoRotation = dialog.autoRotation();
    return true;
}

bool windowPhotos::chooseRawOptions(QList<photoInfo_t> &prepared, const QList<int> &rawRecords)
{
    rawLoadOptions *dialog = window.loadOptions() ? window.loadOptions()->rawDialog() : nullptr;
    QStringList rawFiles;
    for (int k : rawRecords)
        rawFiles << prepared[k].filePath;
    QList<int> left = rawRecords;
    int next = rawRecords.first();
    bool sameForAll = false;
    while (!left.isEmpty()) {
        if (!left.contains(next))
            next = left.first();
        photoInfo_t &record = prepared[next];
        // The probe measured the photo turned by the camera's orientation
        // only when the record said so; the decode (and the preview) must
        // turn it alike, or it has another size than its buffers and fails.
        const bool keepOrientation = record.autoRotate != 0;
        QStringList switches = record.rawArguments;
        if (!switches.isEmpty())
            switches.removeLast(); // the file path the stored choices ended with
        if (dialog && !sameForAll && !startParams.autoProcess && !project->batchRunning) {
            const rawInfo_t &raw = record.rawInfo;
            dialog->prepareImage(rawFiles, record.filePath, raw.halfWidth, raw.halfHeight,
                                 optionsInstance && optionsInstance->colorManagement.enabled, keepOrientation);
            if (raw.cameraMultipliers[1] > 0)
                dialog->setWhiteBalance(raw.cameraMultipliers[0] / raw.cameraMultipliers[1], 1.0,
                                        raw.cameraMultipliers[2] / raw.cameraMultipliers[1]);
            const int result = dialog->exec();
            if (result == 0)
                return false;
            if (result >= 100 && result - 100 < rawRecords.size()) {
                // The person picked another file of the sequence in the dialog.
                next = rawRecords[result - 100];
                continue;
            }
            sameForAll = rawFiles.size() > 1 && dialog->useSameSettings();
        }
        // A batch takes the run's RAW options, which it set in the dialog.
        if (dialog && (sameForAll || !startParams.autoProcess)) {
            dialog->setKeepOrientation(keepOrientation);
            switches = dialog->getDcrawArguments(false);
            record.rawInfo.scale = dialog->scaleFactor();
        }
        if (record.loadDivisor != 1 && !switches.contains("-h"))
            switches << "-h";
        record.rawArguments = switches << record.filePath;
        if (optionsInstance && optionsInstance->colorManagement.enabled &&
            (project->createInputProfile(record, FILETYPE_RAW) != 0 ||
             project->checkInputProfile(record, int(project->photos.size()), int(project->photos.size()) + next) != 0))
            return false;
        left.removeOne(next);
    }
    return true;
}

void windowPhotos::addImagesStartThreads()
{
    QMutexLocker lock(&loadMutex);
    startLoadThreadsLocked();
}

void windowPhotos::startLoadThreadsLocked()
{
    int busy = 0;
    for (const loadSlot_t &s : loadSlots)
        busy += s.worker ? 1 : 0;
    // Running loaders count as the first files of the list.
    QList<qint64> sizes;
    for (int i = 0; i < busy; ++i)
        sizes.append(0);
    for (int i = 0; i < loadQueue.size() && sizes.size() < LOAD_SLOT_COUNT; ++i)
        sizes.append(QFileInfo(loadQueue[i].filePath).size());
    const int coreLimit = optionsInstance ? optionsInstance->performance.coreCount : 0;
    const int wanted =
        loadThreadCount(project->width, project->height, coreLimit, processorCount(), sizes, memoryForLoading());
    if (busy == 0) {
        lastThreadCount = wanted;
        debugLog("Starting image load threads (n=%d)\n", wanted);
    }
    int running = busy;
    for (int e = 0; e < LOAD_SLOT_COUNT && running < wanted && !loadQueue.isEmpty(); ++e) {
        if (loadSlots[e].worker)
            continue;
        auto *buffer = new (std::nothrow) pyramid;
        const bool isFloat = loadQueue.first().isFloat;
        if (!buffer || (!isFloat && !buffer->makePyramid(project->width, project->height, 1, 2, 3, true))) {
            delete buffer;
            debugLog("Couldn't allocate buffer for image loading in more than %d threads. Load just %d now and "
                     "postpone the rest.\n",
                     running, running);
            if (running == 0) {
                // Not even one photo fits in memory: the whole queue fails.
                for (const photoInfo_t &p : loadQueue)
                    failedFiles.append(p.filePath);
                loadErrors.append(tr("Not enough memory!"));
                for (photoInfo_t &p : loadQueue) {
                    project->photos.append(p);
                    project->removePhoto(p.id);
                }
                loadQueue.clear();
                QMetaObject::invokeMethod(this, [this] { finishAddition(); }, Qt::QueuedConnection);
            }
            break;
        }
        loadSlot_t &slot = loadSlots[e];
        slot.buffer.reset(buffer);
        photoInfo_t record = loadQueue.takeFirst();
        loadingFiles.append(record.filePath);
        if (displayId < 0) {
            displayId = record.id;
            debugLog("To display: %s\n", record.filePath.toLocal8Bit().constData());
        }
        slot.worker = std::make_unique<loadPhotoWorker>(project, record, *buffer, e);
        slot.serial = ++loadSerial;
        if (!slot.job) {
            slot.job = std::make_unique<backgroundJob>();
            connect(slot.job.get(), &backgroundJob::finished, this,
                    [this, e](jobResult_t result) { addImagesFinished(e, result); });
        }
        // A photo's decoding does not watch the stop flag: it ends on its own.
        loadPhotoWorker *worker = slot.worker.get();
        slot.job->start([worker](const std::atomic<bool> &) {
            return worker->loadPhoto() == 0 ? jobResult_t{}
                                            : jobResult_t::failure(worker->lastMessage());
        });
        ++running;
    }
}

bool windowPhotos::anyLoadRunning() const
{
    for (const loadSlot_t &s : loadSlots)
        if (s.worker)
            return true;
    return false;
}

void windowPhotos::releaseLoadSlot(int e)
{
    loadSlot_t &slot = loadSlots[e];
    // The job goes with the slot's load, so a result still on its way is
    // not delivered; the next load of the slot makes a new one.
    slot.job.reset();
    slot.worker.reset();
    slot.buffer.reset();
}

void windowPhotos::addImagesFinished(int workerId, jobResult_t result)
{
    if (workerId < 0 || workerId >= LOAD_SLOT_COUNT || !loadSlots[workerId].worker)
        return;
    loadEnded(workerId, loadSlots[workerId].serial, result);
}

void windowPhotos::loadEnded(int workerId, uint64_t serial, const jobResult_t &result)
{
    // A held-back result whose load was given up meanwhile (a new project)
    // has nothing left to file.
    if (!loadSlots[workerId].worker || loadSlots[workerId].serial != serial)
        return;
    // Only the GUI thread takes the load lock, and this slot holds it while it
    // asks exiftool for missing EXIF values; a wait for exiftool keeps the
    // window painting, which can deliver another loader's result here. That
    // one comes back once the first is done instead of waiting for a lock its
    // own thread holds. So does one delivered while the window is still being
    // built (the automatic run's loaders start from the constructor).
    if (!windowBuilt || !loadMutex.tryLock()) {
        QTimer::singleShot(10, this, [this, workerId, serial, result] { loadEnded(workerId, serial, result); });
        return;
    }
    loadMutex.unlock();
    bool finished = false;
    {
        QMutexLocker lock(&loadMutex);
        testPauseAt("photoLoaded");
        loadSlot_t &slot = loadSlots[workerId];
        photoInfo_t record = slot.worker->photo;
        const QString name = record.filePath;
        loadingFiles.removeOne(name);
        if (!result.done()) {
            // A file that could not be decoded is listed with the reader's
            // reason (cut short, damaged, ...); a failure that is not the
            // file's (memory, the temporary file, a photo turned the other
            // way) is said in a box of its own.
            const bool fileDamaged = slot.worker->lastStatus() == 2;
            QString why = result.message;
            if (why.endsWith('.'))
                why.chop(1);
            failedFiles.append(fileDamaged && !why.isEmpty() ? name + " (" + why + ")" : name);
            if (!fileDamaged && !result.message.isEmpty())
                loadErrors.append(result.message);
            // The project owns the record's buffers; it frees them.
            project->photos.append(record);
            project->removePhoto(record.id);
        } else {
            const int type = fileTypeOf(name);
            const exifInfo_t &e = record.exif;
            const bool hasExif = !exifTextEmpty(e.make) || e.exposureTime > 0 || e.iso > 0 || e.fNumber > 0;
            if ((type == FILETYPE_JPEG || type == FILETYPE_TIFF) && hasExif &&
                (e.iso <= 0 || e.exposureTime <= 0 || e.fNumber <= 0) && project->exiftool) {
                debugLog("Partial EXIF found in JPEG/TIFF. Using Exiftool to try to get more from maker notes "
                         "(%s)...\n",
                         name.toLocal8Bit().constData());
                QStringList reply;
                exiftoolFileNames names;
                if (project->exiftool->run({"-v0", "-iso", "-exposureTime", "-apertureValue", names.of(name)},
                                           &reply)) {
                    const partialExifReply_t r = parsePartialExifReply(reply);
                    debugLog("-> ISO=%d, expTime='%f', fNumber=%f\n", r.iso, r.exposureTime, r.fNumber);
                    if (record.exif.iso <= 0)
                        record.exif.iso = r.iso;
                    if (record.exif.exposureTime <= 0)
                        record.exif.exposureTime = float(r.exposureTime);
                    if (record.exif.fNumber <= 0)
                        record.exif.fNumber = float(r.fNumber);
                }
            }
            // The bracketing summary: a photo of an automatic bracket whose EXIF
            // leaves the exposure offset at 0 may carry it in the maker notes
            // ("AEB Bracket Value"); only that missing value is filled.
            if ((type == FILETYPE_JPEG || type == FILETYPE_TIFF || type == FILETYPE_RAW) &&
                record.exif.exposureMode == 2 && record.exif.exposureBias == 0.0f && project->exiftool) {
                PartialExif_t summary;
                std::memset(&summary, 0, sizeof summary);
                if (exifFromExiftoolOutput(project->exiftool, name, &summary)) {
                    debugLog("AEB summary: aeb=%d, bracket=%.2f EV (%s)\n", int(summary.isAeb),
                             summary.aebBracketValue, name.toLocal8Bit().constData());
                    if (summary.isAeb && summary.aebBracketValue != 0.0)
                        record.exif.exposureBias = float(summary.aebBracketValue);
                }
            }
            if (optionsInstance && optionsInstance->colorManagement.enabled && project->photos.isEmpty() &&
                !project->setMonitorProfile(record) && !record.profilePath.isEmpty())
                QFile::remove(record.profilePath);
            record.included = 1;
            project->photos.append(record);
            project->finishLoadedThumbnail(project->photos.last());
            connectImageItem(project->photos.last());
            debugLog("Loaded: %s\n", name.toLocal8Bit().constData());
        }
        // The job has ended; the worker and its buffer go, the job stays
        // for the slot's next photo.
        slot.worker.reset();
        slot.buffer.reset();
        if (!loadQueue.isEmpty())
            startLoadThreadsLocked();
        finished = loadingFiles.isEmpty() && loadQueue.isEmpty();
    }
    // Messages are shown only after the lock is released: a file handed over
    // by the system while a box is open must not wait for the lock.
    if (finished)
        finishAddition();
}

void windowPhotos::finishAddition()
{
    if (!loading)
        return;
    if (!windowBuilt) {
        QTimer::singleShot(10, this, [this] { finishAddition(); });
        return;
    }
    const bool projectOpening = roles.projectFiles->projectLoadRunning();
    // Until this end is through, the photos count as loading: the rest of
    // an opened project's file waits for them, so its end (the merge
    // offered, the refusal that closes the project) comes after the boxes
    // here were answered, not inside their event loops.
    finishing = true;
    struct finishedGuard {
        bool &flag;
        ~finishedGuard() { flag = false; }
    } finishedAtReturn{finishing};
    QStringList failed, errors;
    {
        QMutexLocker lock(&loadMutex);
        failed = failedFiles;
        errors = loadErrors;
    }
    QApplication::restoreOverrideCursor();
    window.finishProgress();
    loading = false;
    // The names and the readers' reasons are plain text; the boxes (and the
    // batch log) show rich text.
    if (!errors.isEmpty())
        window.photoMessage(styledMessageBox::Error, errors.first().toHtmlEscaped());
    if (!failed.isEmpty()) {
        QStringList shownFailed;
        for (const QString &f : failed)
            shownFailed << htmlText(f);
        window.photoMessage(styledMessageBox::Error,
                            tr("Failed to load") + ": <br><br>" + shownFailed.join("<br>") + ".");
    }
    if (startParams.autoProcess && !failed.isEmpty()) {
        finishing = false;
        // A cause that is not the photos' own (the temporary files, memory)
        // ends the line, so the last word of the run names it.
        roles.automatic->endRun(2, tr("Failed to load") + ": " + failed.join(", ") + "." +
                                        (errors.isEmpty() ? QString() : " " + errors.first()));
        return;
    }
    // A batch task is merged from all of its photos or not at all (the
    // reasons are in the log).
    if (project->batchRunning && (!failed.isEmpty() || !errors.isEmpty() || project->photos.isEmpty())) {
        finishing = false;
        window.setControlsEnabled(true);
        roles.batchStep->endStep(false);
        return;
    }
    // An addition whose photos all failed leaves the photos there were as
    // they were: their EVs (the ones a project was saved with, or set by
    // hand) are not decided again, and nothing is offered again for them.
    const bool anyAdded = project->photos.size() > photosBeforeAddition;
    if (!project->photos.isEmpty() && anyAdded) {
        project->sortPhotosByEV();
        for (photoInfo_t &p : project->photos)
            if (imageItem *row = findImageItem(p.id))
                row->setInfo(p);
        roles.settings->invalidatePresets();
        setEV();
        // An HDR image takes no EV source; its row and entry still follow.
        if (project->photos.first().isFloat)
            setEvLabels(false);
        window.showImageSize();
        // An opened project shows its base photo, the exposure its result is
        // built around (its photos come in the order of their exposures:
        // the first one started is the darkest). Photos added by hand show
        // the first one added.
        if (projectOpening && project->idxMid >= 0
            && project->idxMid < project->photos.size() && !project->photos.first().isFloat)
            displayId = project->photos[project->idxMid].id;
        selectImageItem(displayId, false, true);
    }
    // The boxes are answered: what follows (the merge offered, the run's
    // end) sees the addition over.
    finishing = false;
    window.setControlsEnabled(true);
    if (project->photos.isEmpty()) {
        // A plug-in window can take no other photos (adding, loading and a
        // new project are refused there): one whose photos all failed ends,
        // as when a photo is missing at start, and the host learns it.
        if (startParams.autoProcess || startParams.plugin)
            roles.automatic->endRun(2, tr("Photos not loaded, Lumidra will exit."));
        return;
    }
    // The photos of a project being opened (in the window or the automatic
    // run): the project's loading goes on and its own end decides once the
    // rest of the file is read (its stored HDR image and layers, else the
    // merge); offering the merge here too opened the dialog a second time
    // inside the first, or after it when that end came while a box here
    // waited for its answer.
    if (projectOpening || !anyAdded)
        return;
    if (project->photos.first().isFloat) {
        debugLog("%s: HDR image loaded, tone mapping preparation follows\n", "windowPhotos::addImagesFinished");
        project->hdrState.resultValid = true;
        // An HDR image needs no merge: the automatic run goes straight to
        // its tone mapping and save, as after a generated one.
        if (startParams.autoProcess)
            roles.automatic->startAutomaticFinish();
        else
            roles.preview->toneMappingPrepare();
    } else {
        window.showGenerateHDR(true);
    }
}

void windowPhotos::removeImages()
{
    if (startParams.plugin) {
        window.photoMessage(styledMessageBox::Warning,
                            tr("This function is unavailable when working in plug-in mode."));
        return;
    }
    imageItem *selected = nullptr;
    for (imageItem *row : items)
        if (row->property("imageItemSelected").toBool())
            selected = row;
    if (!selected) {
        window.photoMessage(styledMessageBox::Error, tr("Choose an image to be removed."));
        return;
    }
    if (styledMessageBox::show(window.windowWidget(), styledMessageBox::Confirmation,
                               tr("Are you sure you want to remove <b>%1</b> from the sequence?")
                                   .arg(htmlText(selected->displayName())),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    removeImageItem(selected->id());
    roles.settings->invalidatePresets();
    if (project->photos.isEmpty()) {
        window.newProject(false);
    } else {
        project->sortPhotosByEV();
        selectImageItem(project->photos.first().id, false, true);
        setEV();
    }
    window.setControlsEnabled(true);
}

// --- stopping and clearing --------------------------------------------------

bool windowPhotos::loadLockHeld()
{
    if (!loadMutex.tryLock())
        return true;
    loadMutex.unlock();
    return false;
}

bool windowPhotos::stopLoading(int msecs)
{
    {
        QMutexLocker lock(&loadMutex);
        for (photoInfo_t &p : loadQueue) {
            project->photos.append(p);
            project->removePhoto(p.id);
        }
        loadQueue.clear();
    }
    // Every loader is asked at once; the time is shared among them.
    for (loadSlot_t &slot : loadSlots)
        if (slot.worker && slot.job)
            slot.job->requestStop();
    QElapsedTimer clock;
    clock.start();
    bool inTime = true;
    for (int e = 0; e < LOAD_SLOT_COUNT; ++e) {
        loadSlot_t &slot = loadSlots[e];
        if (!slot.worker)
            continue;
        if (slot.job && !slot.job->stop(int(std::max<qint64>(0, msecs - clock.elapsed())))) {
            inTime = false;
            debugLog("loadPhoto.worker[%d] did not stop within %d ms, waiting for it to finish\n", e, msecs);
            if (window.windowWidget()->statusBar())
                window.windowWidget()->statusBar()->showMessage(tr("Waiting for a photo to finish loading..."));
            slot.job->wait(-1);
        }
        // The record's buffers belong to the project, which frees them.
        {
            QMutexLocker lock(&loadMutex);
            loadingFiles.removeOne(slot.worker->photo.filePath);
        }
        project->photos.append(slot.worker->photo);
        project->removePhoto(slot.worker->photo.id);
        releaseLoadSlot(e);
    }
    if (loading) {
        QApplication::restoreOverrideCursor();
        window.finishProgress();
        loading = false;
    }
    return inTime;
}

void windowPhotos::clear()
{
    QList<int> ids;
    for (imageItem *row : items)
        ids.append(row->id());
    for (int id : ids)
        removeImageItem(id);
    included = 0;
    caption.clear();
    evChoice->reset();
    for (QAction *a : beforeGroup->actions())
        beforeGroup->removeAction(a);
    beforeMenu->clear();
    hdrRow->hide();
}
