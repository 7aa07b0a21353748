// mainWindow: moving through the photo list with the arrow keys, one filter
// panel open at a time, and the sampled colour in the status bar (the keys of
// the presets list are the settings role's, windowSettings.cpp).

#include "mainwindow/mainWindow.h"

#include "mainwindow/windowPhotos.h"
#include "panels/toolBox.h"
#include "project/processingProject.h"
#include "widgets/imageItem.h"
#include "widgets/myQTabWidget.h"
#include "widgets/myScrollArea.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

QString unsampledValuesText()
{
    return QStringLiteral("[R:000%, G:000%, B:000%]  ");
}

QString sampleValuesText(bool inImage, double r, double g, double b)
{
    // Per mille, truncated, shown as a percentage with one decimal.
    const int pr = int(r * 1000), pg = int(g * 1000), pb = int(b * 1000);
    const auto inRange = [](int v) { return v >= 0 && v <= 1000; };
    // Values far outside the range would not fit an int: test them first.
    const auto finite = [](double v) { return v > -1e6 && v < 1e6; };
    if (!inImage || !finite(r) || !finite(g) || !finite(b) || !inRange(pr) || !inRange(pg) || !inRange(pb))
        return QStringLiteral("[R:000.0%, G:000.0%, B:000.0%]  ");
    return QString::asprintf("[R:%05.1lf%%, G:%05.1lf%%, B:%05.1lf%%]  ", pr / 10.0, pg / 10.0, pb / 10.0);
}

void mainWindow::connectKeyboardNavigation()
{
    if (auto *photoArea = findChild<myScrollArea *>(QStringLiteral("photoListArea"))) {
        connect(photoArea, &myScrollArea::keyUp, this, &mainWindow::switchUp);
        connect(photoArea, &myScrollArea::keyLeft, this, &mainWindow::switchUp);
        connect(photoArea, &myScrollArea::keyDown, this, &mainWindow::switchDown);
        connect(photoArea, &myScrollArea::keyRight, this, &mainWindow::switchDown);
    }
}

void mainWindow::connectPanelGroups()
{
    for (toolBox *panel : toneMappingPanels())
        if (panel)
            connect(panel, &toolBox::toggled, this, &mainWindow::rightTab_2_groupToggle);
    for (toolBox *panel : postProcessingPanels())
        if (panel)
            connect(panel, &toolBox::toggled, this, &mainWindow::rightTab_3_groupToggle);
}

// isOpen: whether the panel was open when its header was clicked.
void mainWindow::showPanelGroup(QWidget *page, toolBox *panel, bool isOpen)
{
    setUpdatesEnabled(false);
    panel->setOpened(!isOpen);
    setUpdatesEnabled(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (auto *area = qobject_cast<QScrollArea *>(page))
        area->ensureWidgetVisible(panel, 0, 50);
}

void mainWindow::rightTab_2_groupToggle(toolBox *obj, bool isOpen)
{
    if (obj)
        showPanelGroup(toneMappingPage, obj, isOpen);
}

void mainWindow::rightTab_3_groupToggle(toolBox *obj, bool isOpen)
{
    if (!obj)
        return;
    // One filter panel open at a time.
    for (toolBox *other : postProcessingPanels())
        if (other && other != obj && other->isOpened())
            other->setClosedQuietly();
    showPanelGroup(postProcessingPage, obj, isOpen);
}

void mainWindow::switchPhotoBy(int direction)
{
    if (!rightTab || rightTab->currentIndex() != 0)
        return;
    const QList<imageItem *> rows = photos->rowsInListOrder();
    int selected = -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i]->property("imageItemSelected").toBool()) {
            selected = i;
            break;
        }
    }
    if (selected < 0)
        return;
    const int next = selected + direction;
    if (next < 0 || next >= rows.size())
        return;
    imageItem *row = rows[next];
    if (row->isHidden())
        return;
    if (auto *photoArea = findChild<myScrollArea *>(QStringLiteral("photoListArea")))
        photoArea->ensureWidgetVisible(row);
    photos->imageItemChanged(row->id());
}

void mainWindow::switchUp()
{
    switchPhotoBy(-1);
}

void mainWindow::switchDown()
{
    switchPhotoBy(1);
}

void mainWindow::showSampleValues(bool inImg, rgbDouble_t rgb, rgbDouble_t rgbHdr)
{
    Q_UNUSED(rgbHdr);
    if (sampleLabel)
        sampleLabel->setText(sampleValuesText(inImg, rgb.r, rgb.g, rgb.b));
}
