// A second project in a window that held another one: after File > New and
// the next photos, or a project file opened over the photos, the window must
// look and hold exactly what a fresh window shows for the same project. Real
// photos of different sizes and kinds in pairs, each pair gone through
// twice in one window.

#include "imageio/exiftoolDaemon.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/zoomWidget.h"
#include "windowFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>

#include <string>

namespace {

// What a kind of project is opened from.
enum class secondKind { photos, hdrFile, projectFile };

struct secondSource {
    const char *name;
    secondKind kind;
    QStringList files; // photos, an HDR file, or a project file
};

// Accepts each HDR or RAW load-options dialog a load brings up.
struct secondOptionsAccepter {
    secondOptionsAccepter()
    {
        QObject::connect(&poll, &QTimer::timeout, [] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->accept();
        });
        poll.start(20);
    }
    QTimer poll;
};

// A stable name of a widget: the chain of its object names (class names and
// the index among same-class siblings where a widget has none).
QString secondWidgetPath(const QWidget *w, const QWidget *top)
{
    QStringList parts;
    for (const QObject *o = w; o && o != top; o = o->parent()) {
        QString part = o->objectName();
        // Rows of a list are named by their place in it: the photos' rows
        // are made in the order their loads end.
        const auto *ow = qobject_cast<const QWidget *>(o);
        const QLayout *layout = ow && ow->parentWidget() ? ow->parentWidget()->layout() : nullptr;
        const int place = layout ? layout->indexOf(const_cast<QWidget *>(ow)) : -1;
        if (part.isEmpty() && place >= 0)
            part = QString("%1@%2").arg(o->metaObject()->className()).arg(place);
        if (part.isEmpty()) {
            int index = 0;
            if (o->parent())
                for (const QObject *sibling : o->parent()->children()) {
                    if (sibling == o)
                        break;
                    if (sibling->metaObject() == o->metaObject())
                        ++index;
                }
            part = QString("%1#%2").arg(o->metaObject()->className()).arg(index);
        }
        parts.prepend(part);
    }
    return parts.join('/');
}

// What every widget of the window shows: texts, values, check marks, tool
// tips and whether it is enabled.
QMap<QString, QString> secondWidgetState(const QWidget &top)
{
    QMap<QString, QString> out;
    for (const QWidget *w : top.findChildren<QWidget *>()) {
        if (w->window() != &top)
            continue;
        QString state = QString("enabled=%1 visible=%2 tip=%3 statusTip=%4")
                            .arg(w->isEnabled())
                            .arg(w->isVisible())
                            .arg(w->toolTip())
                            .arg(w->statusTip());
        if (auto *l = qobject_cast<const QLabel *>(w))
            state += " text=" + l->text();
        else if (auto *b = qobject_cast<const QAbstractButton *>(w))
            state += QString(" text=%1 checked=%2").arg(b->text()).arg(b->isChecked());
        else if (auto *s = qobject_cast<const QAbstractSlider *>(w))
            state += QString(" value=%1 range=%2..%3").arg(s->value()).arg(s->minimum()).arg(s->maximum());
        else if (auto *s = qobject_cast<const QAbstractSpinBox *>(w))
            state += " text=" + s->text();
        else if (auto *c = qobject_cast<const QComboBox *>(w))
            state += QString(" current=%1 count=%2").arg(c->currentText()).arg(c->count());
        else if (auto *e = qobject_cast<const QLineEdit *>(w))
            state += " text=" + e->text();
        else if (auto *list = qobject_cast<const QListWidget *>(w)) {
            state += QString(" rows=%1").arg(list->count());
            for (int i = 0; i < list->count(); ++i)
                state += " [" + list->item(i)->text() + "]";
        }
        out.insert(secondWidgetPath(w, &top), state);
    }
    return out;
}

// A stable name of an action: its parent's path and its object name, or
// the text it shows where it has none.
QString secondActionPath(const QAction *a, const QWidget *top)
{
    const QObject *parent = a->parent();
    QString owner = "?";
    if (parent == top)
        owner = "window";
    else if (auto *pw = qobject_cast<const QWidget *>(parent))
        owner = secondWidgetPath(pw, top);
    else if (parent)
        owner = parent->objectName().isEmpty() ? QString(parent->metaObject()->className()) : parent->objectName();
    return owner + "/action:" + (a->objectName().isEmpty() ? a->text() : a->objectName());
}

// Everything a person can read off the main window: each widget's state
// (above), each action of its menus and tool bars with its text, tips,
// shortcut, check mark, enabled and visible state, the window title and the
// status bar's message.
QMap<QString, QString> secondWindowState(const mainWindow &w)
{
    // Rows the window let go of (a list's item widgets) are deleted by the
    // event loop, which a test does not run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QMap<QString, QString> out = secondWidgetState(w);
    // A scroll bar's range follows the pages laid out so far, hidden ones
    // too; its position is what shows.
    for (auto it = out.begin(); it != out.end(); ++it)
        if (it.key().contains("qt_scrollarea_") && it.key().contains("QScrollBar"))
            it.value() = it.value().section(" range=", 0, 0);
    for (const QAction *a : w.findChildren<QAction *>())
        out.insert(secondActionPath(a, &w),
                   QString("text=%1 tip=%2 statusTip=%3 shortcut=%4 enabled=%5 visible=%6 checked=%7")
                       .arg(a->text(), a->toolTip(), a->statusTip(), a->shortcut().toString())
                       .arg(a->isEnabled())
                       .arg(a->isVisible())
                       .arg(a->isChecked()));
    out.insert("window title", w.windowTitle());
    out.insert("status message", w.statusBar()->currentMessage());
    return out;
}

// Parts of the window that are right to differ between two windows showing
// the same thing, each with its reason. A key is left out when it contains
// the text.
const struct {
    const char *key, *reason;
} secondNotCompared[] = {
    // The base image is current in both; a new project marks it in the
    // Layers menu (its entry disabled until layers are on), the fresh
    // window leaves the mark to the first picture.
    {"action:Base image", "marked by a new project, not by a fresh window"},
};

// The window's state without the parts that may rightly differ.
QMap<QString, QString> secondComparedWindowState(const mainWindow &w)
{
    QMap<QString, QString> out = secondWindowState(w);
    for (auto it = out.begin(); it != out.end();) {
        bool skip = false;
        for (const auto &n : secondNotCompared)
            skip = skip || it.key().contains(n.key);
        it = skip ? out.erase(it) : std::next(it);
    }
    return out;
}

// What the status bar says of the picture: its size, its profiles, the
// panorama mark and the zoom; which docks are shown (they set the view's
// size, and so the fitted zoom); the levels boxes with their tips.
QMap<QString, QString> secondStatusState(const mainWindow &w)
{
    QMap<QString, QString> out;
    if (const zoomWidget *zoom = probe::find<zoomWidget>(w, "zoomWidget"))
        out.insert("zoom", zoom->valueLabel()->text() +
                               QString(" view %1").arg(w.view->workspace()->canvas()->zoom(), 0, 'f', 3));
    for (const char *name : {"leftTabDock", "rightTabDock"})
        if (const QWidget *dock = probe::find<QWidget>(w, name))
            out.insert(name, QString("visible=%1").arg(dock->isVisible()));
    if (const histogramGroup *group = probe::find<histogramGroup>(w)) {
        const histogramTool *levels = group->editor();
        out.insert("black clip", levels->blackClipSpinBox()->text() + " tip=" + levels->blackClipSpinBox()->toolTip());
        out.insert("white clip", levels->whiteClipSpinBox()->text() + " tip=" + levels->whiteClipSpinBox()->toolTip());
    }
    for (const char *name : {"dimensionsLabel", "photoProfileButton", "monitorProfileButton", "panoramaMark"}) {
        const QWidget *widget = probe::find<QWidget>(w, name);
        if (!widget)
            continue;
        QString state = QString("visible=%1 tip=%2").arg(widget->isVisible()).arg(widget->toolTip());
        if (auto *l = qobject_cast<const QLabel *>(widget))
            state += " text=" + l->text();
        out.insert(name, state);
    }
    return out;
}

// The files of the window's session folder, by name.
QStringList secondSessionFiles(const mainWindow &w)
{
    QStringList out;
    const QString root = w.project->sessionDirPath();
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// What the window holds of its project, as text to compare.
QMap<QString, QString> secondProjectState(mainWindow &w)
{
    QMap<QString, QString> out;
    processingProject *p = w.project;
    out["size"] =
        QString("%1x%2 preview %3x%4").arg(p->width).arg(p->height).arg(p->previewWidth).arg(p->previewHeight);
    QString photos;
    for (const photoInfo_t &ph : p->photos)
        photos += QString("%1 ev=%2 exif=%3 included=%4 | ")
                      .arg(QFileInfo(ph.filePath).fileName())
                      .arg(ph.ev, 0, 'f', 3)
                      .arg(ph.evExif, 0, 'f', 3)
                      .arg(int(ph.included));
    out["photos"] = photos;
    out["profile"] = p->inputProfileDescription + " | " + p->inputProfileHtml + " | " +
                     QString::number(p->inputProfileData.size());
    out["hdr"] = QString("present=%1 valid=%2 panorama=%3 evFromExif=%4 ev %5..%6")
                     .arg(p->hdrState.hdrPresent)
                     .arg(p->hdrState.resultValid)
                     .arg(p->panoramaMode)
                     .arg(p->evFromExif)
                     .arg(p->evMin, 0, 'f', 3)
                     .arg(p->evMax, 0, 'f', 3);
    QString layers;
    for (int i = 0; i < LAYER_COUNT; ++i)
        layers += QString("%1%2 ").arg(int(p->layerExists[i])).arg(p->layerUndoCount[i]);
    out["layers"] = layers + QString(" current=%1 on=%2").arg(p->currentLayer).arg(p->layersOn);
    out["ghost"] = QString("undo=%1 mask=%2x%3")
                       .arg(p->ghostUndoIndex)
                       .arg(p->ghostLabelMask.levelCount ? p->ghostLabelMask.levels[0].width : 0)
                       .arg(p->ghostLabelMask.levelCount ? p->ghostLabelMask.levels[0].height : 0);
    out["history"] = historyTexts(w).join(" / ");
    out["crop"] = QString::number(w.transform->inCropMode());
    return out;
}

class secondProjectTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("secondProject");
        options->scratchpad.pathCurrent = dir + "/scratch";
        QDir().mkpath(options->scratchpad.pathCurrent);
        options->installer.userFolder = dir + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
        options->newProject.showFileOpen = false;
        options->colorManagement.enabled = true;
        // The Generate HDR dialog that follows the photos is cancelled; what
        // it showed is kept.
        generateHDR::setExecHook([this](generateHDR *d) {
            hdrDialogState = secondWidgetState(*d);
            return 0;
        });
    }

    // Opens source as the window's project (its Yes answered to "Close
    // current project?" or "start a new project?").
    bool open(mainWindow &w, const secondSource &source)
    {
        messageAnswer = styledMessageBox::Yes;
        bool ok = false;
        if (source.kind == secondKind::projectFile) {
            ok = loadWindowProject(w, source.files.first());
        } else {
            if (w.project->holdsPhotosOrImage())
                probe::action(w, "newAct")->trigger();
            ok = w.photos->addImages(source.files) && waitForLoading(w);
        }
        messageAnswer = styledMessageBox::Ok;
        return ok && waitFor([&] {
                   return loadingFinished(w) && w.preview->idle() && !w.preview->toneMappingPending() &&
                          !w.preview->toneMappingPreparing() && !w.projectFiles->projectLoadRunning() &&
                          zoomLabelSettled(w);
               });
    }

    // The status bar names a new zoom a moment after the view took it.
    static bool zoomLabelSettled(const mainWindow &w)
    {
        const zoomWidget *zoom = probe::find<zoomWidget>(w, "zoomWidget");
        const double shown = w.view->workspace()->canvas()->zoom() * 100.0;
        return !zoom || zoom->valueLabel()->text() == QString("%1%").arg(qRound(shown));
    }

    // Starts a new project in w (its question answered Yes) and waits for
    // the status bar to settle.
    void startNew(mainWindow &w)
    {
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        messageAnswer = styledMessageBox::Ok;
        EXPECT_TRUE(waitFor([&] { return zoomLabelSettled(w); })) << "the zoom label settles";
    }

    QString dir;
    QMap<QString, QString> hdrDialogState;
};

// A window as the program starts it: the start-up gives it its title.
void secondStartedWindow(mainWindow &w)
{
    w.resize(1100, 750);
    w.updateWindowTitle(QString());
    w.show();
}

// Compares two maps, one failure per entry that differs.
void expectSameSecondState(const QMap<QString, QString> &fresh, const QMap<QString, QString> &used,
                           const char *what)
{
    for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it) {
        if (!used.contains(it.key()))
            continue;
        EXPECT_EQ(used.value(it.key()).toStdString(), it.value().toStdString())
            << what << " " << it.key().toStdString();
    }
}

// Compares two whole windows: an entry that differs, and one that only one
// of them has (a row, an action), is a failure each.
void expectSameSecondWindow(const QMap<QString, QString> &fresh, const QMap<QString, QString> &used, const char *what)
{
    for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
        EXPECT_EQ(used.value(it.key(), "(missing)").toStdString(), it.value().toStdString())
            << what << " " << it.key().toStdString();
    for (auto it = used.constBegin(); it != used.constEnd(); ++it)
        EXPECT_TRUE(fresh.contains(it.key())) << what << " has more: " << it.key().toStdString() << " "
                                              << it.value().toStdString();
}

// Two flat JPEGs of the given size in a folder with the stock profile embedded by
// exiftool; fewer when one could not be made.
QStringList secondProfiledPair(const QString &folder, const QString &profile, QSize size)
{
    QStringList made;
    for (int i = 0; i < 2; ++i) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(qRgb(60 + 90 * i, 70 + 80 * i, 80 + 70 * i));
        const QString file = folder + QString("/profiled_%1.jpg").arg(i);
        const QString icc = processingProject::stockProfilePath(profile);
        if (!image.save(file, "JPEG", 95) ||
            QProcess::execute("exiftool", {"-q", "-overwrite_original", "-icc_profile<=" + icc, file}) != 0)
            return made;
        made << file;
    }
    return made;
}

} // namespace

// The photo-profile button names the profile of the photos on show. Set
// only when a colour menu was used, it went on naming the first project's
// profile over every later one (and over the empty window after New).
TEST_F(secondProjectTest, theProfileButtonNamesTheProfileOfTheProjectOnShow)
{
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString adobeDir = dir + "/adobe", wideDir = dir + "/wide";
    QDir().mkpath(adobeDir);
    QDir().mkpath(wideDir);
    const QStringList adobe = secondProfiledPair(adobeDir, "AdobeRGB1998.icc", {240, 160});
    const QStringList wide = secondProfiledPair(wideDir, "WideGamutRGB.icc", {160, 200});
    ASSERT_EQ(adobe.size(), 2);
    ASSERT_EQ(wide.size(), 2);
    const QString wideProject = dir + "/wide.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(wide) && waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, wideProject));
    }
    const secondSource sAdobe{"Adobe RGB photos", secondKind::photos, adobe};
    const secondSource sWide{"Wide Gamut photos", secondKind::photos, wide};
    const secondSource sWideProject{"Wide Gamut project", secondKind::projectFile, {wideProject}};
    const struct {
        const secondSource &source;
        const char *named, *notNamed;
    } steps[] = {
        {sAdobe, "Adobe", "Wide"},
        {sWide, "Wide", "Adobe"},
        {sAdobe, "Adobe", "Wide"},
        {sWideProject, "Wide", "Adobe"},
        {sAdobe, "Adobe", "Wide"},
    };
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    QPushButton *button = probe::find<QPushButton>(w, "photoProfileButton");
    ASSERT_NE(button, nullptr);
    bool menuUsed = false;
    for (int round = 1; round <= 2; ++round)
        for (const auto &step : steps) {
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " + step.source.name);
            ASSERT_TRUE(open(w, step.source));
            ASSERT_FALSE(w.project->photos.isEmpty());
            EXPECT_TRUE(button->toolTip().contains(step.named)) << button->toolTip().toStdString();
            EXPECT_FALSE(button->toolTip().contains(step.notNamed)) << button->toolTip().toStdString();
            if (!menuUsed) {
                // A colour menu used once (the intent chosen again).
                probe::action(w, "intent0Act")->trigger();
                menuUsed = true;
                EXPECT_TRUE(button->toolTip().contains(step.named)) << button->toolTip().toStdString();
            }
        }
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    EXPECT_FALSE(w.project->holdsPhotosOrImage());
    EXPECT_FALSE(button->toolTip().contains("Adobe")) << "the closed project's profile is named";
}

// Pairs of projects that differ on purpose (size, portrait after landscape,
// a RAW, an HDR file, a project file, photos moved away from their project):
// the second in a used window shows and holds what it shows in a fresh one,
// its session files are its own, and so again the second time through.
TEST_F(secondProjectTest, aSecondProjectLooksAsInAFreshWindow)
{
    LUMIDRA_REQUIRE_TESTDATA();
    secondOptionsAccepter accepter;
    const QStringList room = testSupport::bracketFiles("room_7exp");
    const QStringList canal = testSupport::bracketFiles("canal_aeb_misaligned_3exp");
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    const QString atrium = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    const QString exr = testSupport::testDataFile("openexr/comp_zip.exr");
    const QString raw = testSupport::testDataFile("raw/colorchart.dng");
    const QString canon = testSupport::testDataFile("exif_jpeg/canon_hdr_YES.jpg");
    if (room.size() != 7 || canal.size() != 3 || airport.size() != 3 || atrium.isEmpty() ||
        exr.isEmpty() || raw.isEmpty() || canon.isEmpty())
        GTEST_SKIP() << "sample photos missing";

    // A project file of the canal bracket, and one whose photos were moved
    // away after it was saved.
    const QString canalProject = dir + "/canal.lmpx";
    const QString movedProject = dir + "/moved.lmpx";
    {
        mainWindow w;
        ASSERT_TRUE(w.photos->addImages(canal) && waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, canalProject));
        const QString away = dir + "/away";
        QDir().mkpath(away);
        QStringList copies;
        for (const QString &f : airport) {
            copies << away + "/" + QFileInfo(f).fileName();
            ASSERT_TRUE(QFile::copy(f, copies.last()));
        }
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "newAct")->trigger();
        ASSERT_TRUE(w.photos->addImages(copies) && waitForLoading(w))
            << (messages.empty() ? std::string() : messages.back().text.toStdString());
        ASSERT_TRUE(saveWindowProject(w, movedProject));
        messageAnswer = styledMessageBox::Ok;
        ASSERT_TRUE(QDir(away).removeRecursively());
    }

    const secondSource sRoom{"room 640x427", secondKind::photos, room};
    const secondSource sCanal{"canal 720x1080", secondKind::photos, canal};
    const secondSource sAirport{"airport 900x600", secondKind::photos, airport};
    const secondSource sAtrium{"atrium.hdr", secondKind::hdrFile, {atrium}};
    const secondSource sExr{"comp_zip.exr", secondKind::hdrFile, {exr}};
    const secondSource sRaw{"colorchart.dng", secondKind::photos, {raw}};
    const secondSource sCanon{"canon_hdr_YES.jpg 2048x1536", secondKind::photos, {canon}};
    const secondSource sCanalProject{"canal.lmpx", secondKind::projectFile, {canalProject}};
    const secondSource sMoved{"moved.lmpx", secondKind::projectFile, {movedProject}};
    const struct {
        const secondSource &first, &second;
    } pairs[] = {
        {sRoom, sCanal},        {sRoom, sAtrium},       {sExr, sAirport}, {sCanon, sRaw},   {sRaw, sCanon},
        {sRoom, sCanalProject}, {sCanalProject, sRoom}, {sAtrium, sMoved}, {sMoved, sCanal},
    };
    // An empty window after New shows what a fresh one shows.
    QMap<QString, QString> freshEmpty, freshEmptyWindow;
    {
        mainWindow fresh;
        secondStartedWindow(fresh);
        ASSERT_TRUE(waitFor([&] { return zoomLabelSettled(fresh); }));
        freshEmpty = secondStatusState(fresh);
        freshEmptyWindow = secondComparedWindowState(fresh);
    }
    for (const auto &pair : pairs) {
        SCOPED_TRACE(std::string(pair.first.name) + " then " + pair.second.name);
        QMap<QString, QString> freshWidgets, freshProject, freshWindow;
        QStringList freshSession;
        QMap<QString, QString> freshDialog;
        {
            mainWindow fresh;
            secondStartedWindow(fresh);
            hdrDialogState.clear();
            ASSERT_TRUE(open(fresh, pair.second));
            freshWidgets = secondStatusState(fresh);
            freshWindow = secondComparedWindowState(fresh);
            freshProject = secondProjectState(fresh);
            freshSession = secondSessionFiles(fresh);
            freshDialog = hdrDialogState;
        }
        mainWindow used;
        secondStartedWindow(used);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(open(used, pair.first));
            hdrDialogState.clear();
            ASSERT_TRUE(open(used, pair.second));
            EXPECT_EQ(hdrDialogState.isEmpty(), freshDialog.isEmpty()) << "the Generate HDR dialog shown";
            expectSameSecondState(freshDialog, hdrDialogState, "HDR dialog");
            expectSameSecondState(freshProject, secondProjectState(used), "project");
            expectSameSecondState(freshWidgets, secondStatusState(used), "status bar, docks, levels");
            expectSameSecondWindow(freshWindow, secondComparedWindowState(used), "window");
            EXPECT_EQ(secondSessionFiles(used).join(' ').toStdString(), freshSession.join(' ').toStdString());
        }
        startNew(used);
        expectSameSecondState(freshEmpty, secondStatusState(used), "empty after New");
        expectSameSecondWindow(freshEmptyWindow, secondComparedWindowState(used), "empty window after New");
    }
}

// The empty window after File > New reads as a fresh one: every tip, text,
// check mark, enabled and visible state, every action, the title and the
// status message; and so again after a second project.
TEST_F(secondProjectTest, theWindowAfterNewReadsAsAFreshOne)
{
    const QString folder = dir + "/flat";
    QDir().mkpath(folder);
    QStringList photos;
    for (int i = 0; i < 2; ++i) {
        QImage image(QSize(240, 160), QImage::Format_RGB32);
        image.fill(qRgb(40 + 100 * i, 50 + 90 * i, 60 + 80 * i));
        photos << folder + QString("/flat_%1.jpg").arg(i);
        ASSERT_TRUE(image.save(photos.last(), "JPEG", 95));
    }
    const secondSource flat{"two flat photos", secondKind::photos, photos};
    QMap<QString, QString> freshEmpty, freshFlat;
    {
        mainWindow fresh;
        secondStartedWindow(fresh);
        ASSERT_TRUE(waitFor([&] { return zoomLabelSettled(fresh); }));
        freshEmpty = secondComparedWindowState(fresh);
        ASSERT_TRUE(open(fresh, flat)) << (messages.empty() ? std::string() : messages.back().text.toStdString());
        freshFlat = secondComparedWindowState(fresh);
    }
    ASSERT_FALSE(freshEmpty.isEmpty());
    mainWindow used;
    secondStartedWindow(used);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(open(used, flat));
        if (round == 2)
            expectSameSecondWindow(freshFlat, secondComparedWindowState(used), "the photos again");
        // The pointer over the picture when New is chosen by its key.
        used.showSampleValues(true, rgbDouble_t{0.5, 0.25, 0.125}, rgbDouble_t{0.5, 0.25, 0.125});
        ASSERT_EQ(probe::find<QLabel>(used, "sampleLabel")->text().toStdString(), "[R:050.0%, G:025.0%, B:012.5%]  ");
        startNew(used);
        expectSameSecondWindow(freshEmpty, secondComparedWindowState(used), "empty window after New");
    }
}
